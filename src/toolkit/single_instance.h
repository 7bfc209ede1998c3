// Single-instance lock and hand-over over a Unix socket in the runtime folder. Internal to the
// toolkit. A SingleInstance is used from one thread; its hand-over handler runs on its own thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace toolkit {

// What a later start hands to the running instance.
struct HandOver {
  std::vector<std::string> args;
  std::string workingDir;
};

// Upper bound of an encoded hand-over; longer messages are refused unread.
inline constexpr size_t kMaxHandOverBytes = 1 << 20;

// Big-endian u32 argument count, then the working folder and each argument as a big-endian u32
// length followed by the bytes (any bytes but NUL, as in a real command line).
std::string encodeHandOver(const HandOver& h);
base::Result<HandOver> decodeHandOver(std::string_view body);

// The exchange on a connected socket, each side giving up after a few seconds: the later start
// sends the encoded hand-over behind its big-endian u32 length and waits for a one-byte
// acknowledgement, which the running instance sends once the message decoded.
base::Error sendHandOver(int fd, const HandOver& h);
base::Result<HandOver> receiveHandOver(int fd);

// The folder for the lock and socket: $XDG_RUNTIME_DIR when it is an absolute path, else
// /tmp/<id>-<uid>, created private to the user when missing.
base::Result<std::string> runtimeDir(std::string_view id);
// Creates `path` with mode 0700 when missing, then checks that it is a real folder (not a
// symlink) owned by this user and closed to everyone else.
base::Error ensurePrivateDir(const std::string& path);

// A later start found the lock held but could not hand its command line over.
inline const base::Error ErrHandOverFailed = base::Error::New("hand-over failed");

class SingleInstance {
 public:
  using Handler = std::function<void(HandOver)>;

  // Lock file and socket are "<dir>/<id>.lock" and "<dir>/<id>.sock".
  SingleInstance(std::string dir, std::string id);
  // Stops serving, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True: this process holds the lock and serves hand-overs, calling `onHandOver` on a thread
  // of its own for each accepted one. False: the instance holding the lock accepted `mine`.
  // ErrHandOverFailed (wrapped) when the lock is held but the holder did not take `mine`.
  base::Result<bool> Request(const HandOver& mine, Handler onHandOver);

 private:
  base::Error becomeOwner(Handler onHandOver);
  void serve(const Handler& onHandOver);

  std::string lockPath_, socketPath_;
  bool ownsSocket_ = false;  // the file at socketPath_ is this instance's listener
  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd that ends serve()
  std::thread server_;
};

}  // namespace toolkit
