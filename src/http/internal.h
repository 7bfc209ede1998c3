// Private parts of the server core shared by its source files: the connection, the server's
// shared state and small text helpers. Each type states which threads may call it.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "http/http.h"

struct sockaddr;

namespace http {

// Larger request headers get 431; 1 MiB like common servers.
inline constexpr uint32_t kMaxHeaderBytes = 1 << 20;
// An unread request body up to this size is read and dropped to keep the connection; a larger
// one closes it instead.
inline constexpr uint64_t kMaxDiscardBytes = 256 << 10;

// The path part of a request target: origin form "/a/b?q", absolute form "http://h/a/b?q"
// (authority returned in `authority`), or "*". Nothing when the target has another shape.
std::optional<std::string_view> rawPath(std::string_view target, std::string_view* authority);
// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view s);
// "Date" header value for now, e.g. "Mon, 02 Jan 2006 15:04:05 GMT"; cached per second.
std::string_view httpDate();
// "OK", "Not Found", … or empty for an unknown code.
std::string_view statusText(int status);
bool bodyAllowedForStatus(int status);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The system's text for an errno value, lower-case like "address already in use".
std::string systemText(int err);
// "127.0.0.1:54321" or "[::1]:54321".
std::string sockaddrText(const sockaddr* addr);

struct Listener::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();
  int fd = -1;  // closed by Serve when it returns
  std::string addr;
  uint16_t port = 0;
};

struct Core;
class Conn;
class ConnRequest;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The response to one request; connection thread only. Buffered with Content-Length until the
// handler flushes, chunked from then on.
class ConnWriter final : public ResponseWriter {
 public:
  ConnWriter(Conn& conn, bool head, bool http10);
  ~ConnWriter() override;

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  base::Error Write(std::string_view data) override;
  base::Error Flush() override;
  bool CanFlush() const override { return true; }

  // Sends whatever the handler left unsent; called once after it returned.
  base::Error Finish();
  // Whether any byte of the response went out.
  bool started() const { return headerSent_; }

 private:
  bool chunked() const;
  void appendFraming();
  base::Error emit(bool withHead, bool last);

  Conn& conn_;
  const bool head_;    // a HEAD request: headers only
  const bool http10_;  // no chunked encoding for HTTP/1.0 clients
  Headers header_;
  int status_ = 0;
  std::string& wireHead_;                     // status line and headers, reused per connection
  std::string& body_;                         // buffered body, or the pending chunk once streaming
  std::optional<std::string> handlerLength_;  // Content-Length the handler set
  std::optional<std::string> handlerConnection_;
  uint64_t headLength_ = 0;  // body bytes a HEAD response would have had
  bool headerSent_ = false;
  bool streaming_ = false;
  base::Error failed_;
};

// One client connection, served on its own thread by Run. PeerGone, CloseIfIdle and ForceClose
// may be called from any thread; everything else belongs to the connection's thread.
class Conn {
 public:
  Conn(Core& core, uint64_t id, int fd, std::string remoteAddr);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void Run();

  // The client closed or reset its side: ends the running request's context.
  void PeerGone();
  // Closes the socket if the connection waits for a request; returns whether it did.
  bool CloseIfIdle();
  // Shuts the socket down so blocked reads and writes return, and ends the request context.
  void ForceClose();

  // Helpers for the request and the response writer (connection thread only).
  size_t recvSome(void* data, size_t size, boost::system::error_code& ec);
  base::Error sendAll(iovec* parts, int count);
  // The connection ends after the current response.
  void closeAfterResponse() { closeAfter_ = true; }
  // Lets the client see an error answer rather than a reset when it is still sending.
  void lingerOnClose() { linger_ = true; }
  // Whether the connection ends after the current response.
  bool closing() const;
  std::string& headScratch() { return head_; }
  std::string& bodyScratch() { return body_; }

 private:
  enum class State { Idle, Active };
  enum class Phase { Header, Body };

  bool serveOne(boost::beast::flat_buffer& buf);
  bool readHeader(boost::beast::flat_buffer& buf, RequestParser& parser);
  bool fillRequest(ConnRequest& req, const RequestParser& parser);
  bool enterIdle();
  bool markActive();
  void replyError(int status, std::string_view text);
  void closeSocket();

  Core& core_;
  const uint64_t id_;
  const int fd_;
  const std::string remoteAddr_;

  // Guarded by mu_: shared with the watcher and Shutdown.
  std::mutex mu_;
  State state_ = State::Idle;
  bool shut_ = false;      // socket shut down by the server
  bool peerGone_ = false;  // the client closed or reset
  bool fdClosed_ = false;
  base::CancelFunc cancel_;  // the running request's context

  // Connection thread only.
  Phase phase_ = Phase::Header;
  bool active_ = false;
  bool firstHeaderRead_ = false;
  std::optional<base::Clock::time_point> headerDeadline_;
  bool closeAfter_ = false;
  bool linger_ = false;
  std::string head_;
  std::string body_;
};

// What the server, its connections and the watcher share. One lock guards it all.
struct Core {
  Core(Handler h, ServerOptions o);
  ~Core();

  void startConn(int fd, std::string remoteAddr);
  // Called by a connection's thread as its last step.
  void connDone(uint64_t id);
  // Joins connection threads that have finished.
  void reap();
  void watch();

  const Handler handler;
  const ServerOptions options;
  std::atomic<bool> closing{false};

  std::mutex mu;
  std::condition_variable cv;
  uint64_t nextId = 1;  // 0 is the watcher's wake-up
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;
  std::unordered_map<uint64_t, std::thread> threads;
  std::vector<std::thread> finished;
  std::vector<int> listeners;  // fds Serve is accepting on
  int serving = 0;

  // One epoll instance notices clients that go away while their handler runs (EPOLLRDHUP),
  // so no connection needs a reader of its own.
  int epollFd = -1;
  int wakeFd = -1;
  std::thread watcher;
};

}  // namespace http
