// Single-instance lock: flock() on "<id>.lock" decides ownership without races; the owner listens
// on "<id>.sock" and a later start connects and hands its command line over. Request and the
// destructor run on the owner's thread; hand-overs are read on the server thread.
#include "toolkit/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/log.h"

namespace toolkit {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A later start keeps trying this long while the holder of the lock is not listening yet.
constexpr auto kConnectPatience = 3s;

// Connecting found nobody listening: the holder is starting up, or has just ended.
const base::Error errNotListening = base::Error::New("no instance is listening");

base::Error sysError(std::string_view what, int err = errno) {
  return base::Error::New(fmt::format("{}: {}", what, std::generic_category().message(err)));
}

// Closes its descriptor on every way out unless released.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

base::Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    return base::Error::New(fmt::format("socket path {} is too long", path));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Folder permissions already keep other users out; the peer's credentials make sure of it on
// both ends, so neither side trusts a socket another user could have put in place.
base::Error checkPeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return sysError("SO_PEERCRED");
  if (cred.uid != ::geteuid()) {
    return base::Error::New(fmt::format("peer belongs to user {}, not to this user", cred.uid));
  }
  return {};
}

base::Error handOverTo(const std::string& socketPath, const HandOver& mine) {
  auto addr = socketAddress(socketPath);
  if (!addr) return addr.error();
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return sysError("socket");
  // Non-blocking, so a full backlog answers EAGAIN instead of stalling; it is retried like a
  // listener that is not there yet.
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return base::Error::Wrap(sysError(fmt::format("connect {}", socketPath)).message(),
                             errNotListening);
  }
  if (auto err = checkPeerIsUs(s.fd)) return err;
  return sendHandOver(s.fd, mine);
}

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

base::Result<std::string> runtimeDir(std::string_view id) {
  if (!validID(id)) return base::Error::New(fmt::format("invalid application id \"{}\"", id));
  // Relative values are ignored, as the base directory rules ask.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  std::string dir = fmt::format("/tmp/{}-{}", id, ::geteuid());
  if (auto err = ensurePrivateDir(dir)) return err;
  return dir;
}

base::Error ensurePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return sysError(fmt::format("create {}", path));
  }
  // lstat, so a symlink planted under the name is refused rather than followed. In a sticky
  // folder such as /tmp, nobody else can rename or remove a folder this user owns.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sysError(fmt::format("stat {}", path));
  if (!S_ISDIR(st.st_mode)) return base::Error::New(fmt::format("{} is not a folder", path));
  if (st.st_uid != ::geteuid()) {
    return base::Error::New(fmt::format("{} belongs to another user", path));
  }
  if ((st.st_mode & 077) != 0) {
    return base::Error::New(fmt::format("{} is open to other users", path));
  }
  return {};
}

SingleInstance::SingleInstance(std::string dir, std::string id)
    : lockPath_(fmt::format("{}/{}.lock", dir, id)),
      socketPath_(fmt::format("{}/{}.sock", dir, id)) {}

SingleInstance::~SingleInstance() {
  if (server_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    server_.join();
  }
  // The socket goes before the lock is released, so the next owner never finds a live one.
  // The lock file itself stays: removing it would let two processes lock different files.
  if (ownsSocket_) ::unlink(socketPath_.c_str());
  for (int fd : {listenFd_, stopFd_, lockFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

base::Result<bool> SingleInstance::Request(const HandOver& mine, Handler onHandOver) {
  if (lockFd_ >= 0) return base::Error::New("single-instance lock requested twice");
  lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return sysError(fmt::format("open {}", lockPath_));
  auto giveUp = Clock::now() + kConnectPatience;
  for (;;) {
    // The kernel drops the lock when its holder ends in any way, so a crashed instance never
    // blocks the next start; CLOEXEC keeps child processes from inheriting it.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
      if (auto err = becomeOwner(std::move(onHandOver))) return err;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return sysError(fmt::format("lock {}", lockPath_));
    auto err = handOverTo(socketPath_, mine);
    if (!err) return false;
    // The holder may be between taking the lock and listening, or may just have ended and
    // released it; either settles quickly, so try both again for a little while.
    if (!base::Is(err, errNotListening) || Clock::now() >= giveUp) {
      return base::Error::Wrap(fmt::format("hand over to the running instance: {}", err),
                               ErrHandOverFailed);
    }
    std::this_thread::sleep_for(20ms);
  }
}

base::Error SingleInstance::becomeOwner(Handler onHandOver) {
  auto addr = socketAddress(socketPath_);
  if (!addr) return addr.error();
  // Holding the lock means whatever is left at the socket path belongs to an instance that
  // ended without cleaning up.
  if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) {
    return sysError(fmt::format("remove stale {}", socketPath_));
  }
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return sysError("socket");
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return sysError(fmt::format("bind {}", socketPath_));
  }
  ownsSocket_ = true;
  if (::chmod(socketPath_.c_str(), 0600) != 0)
    return sysError(fmt::format("chmod {}", socketPath_));
  if (::listen(s.fd, 16) != 0) return sysError("listen");
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.fd < 0) return sysError("eventfd");
  listenFd_ = s.release();
  stopFd_ = stop.release();
  server_ = std::thread([this, handler = std::move(onHandOver)] { serve(handler); });
  return {};
}

// Serves one hand-over at a time; each is bounded by the receive time-out, so a stuck client
// delays the next one by seconds at most.
void SingleInstance::serve(const Handler& onHandOver) {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      base::PlainLog(fmt::format("single instance: {}", sysError("poll")));
      return;
    }
    if (fds[1].revents != 0) return;
    Fd conn(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the listener stays readable, so pause instead of spinning.
      base::PlainLog(fmt::format("single instance: {}", sysError("accept")));
      pollfd stopOnly{stopFd_, POLLIN, 0};
      ::poll(&stopOnly, 1, 200);
      continue;
    }
    base::Result<HandOver> h = [&]() -> base::Result<HandOver> {
      if (auto err = checkPeerIsUs(conn.fd)) return err;
      return receiveHandOver(conn.fd);
    }();
    if (!h) {
      base::PlainLog(fmt::format("single instance: refused a hand-over: {}", h.error()));
      continue;
    }
    onHandOver(std::move(*h));
  }
}

}  // namespace toolkit
