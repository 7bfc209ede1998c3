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

// The response to one request; only for the thread holding the connection. Buffered with
// Content-Length until the handler flushes, chunked from then on.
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

// One client connection. Between requests it waits in the server's poll set and no thread holds
// it; when input arrives a pool thread takes it (Resume), serves the requests that come (staying
// a moment for a quick client's next one) and parks it again or closes it. PeerGone, CloseIfIdle,
// ForceClose and ExpireHeader may be called from any thread; everything else belongs to the thread
// that holds the connection.
class Conn {
 public:
  Conn(Core& core, uint64_t id, int fd, std::string remoteAddr);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Puts a new connection into the poll set (or closes it when the server is closing).
  void Start();
  // Serves what has arrived, then parks or closes the connection. Called by the pool thread that
  // received its poll event; the connection may be gone when this returns.
  void Resume();

  // The client closed or reset its side: ends the running request's context.
  void PeerGone();
  // Closes the socket if the connection waits for a request; returns whether it did.
  bool CloseIfIdle();
  // Shuts the socket down so blocked reads and writes return, and ends the request context.
  void ForceClose();
  // Shuts the socket down if the read-header deadline passed by `now`; otherwise returns the
  // deadline still pending, if any.
  std::optional<base::Clock::time_point> ExpireHeader(base::Clock::time_point now);

  // Helpers for the request and the response writer (holding thread only).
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
  Core& core() { return core_; }

 private:
  enum class State { Idle, Active };
  enum class Phase { Header, Body };
  enum class Step { Ready, Wait, Close };

  bool serve();
  Step readHeader();
  void awaitNext();
  bool serveRequest();
  bool fillRequest(ConnRequest& req, const RequestParser& parser);
  bool beginWait();
  bool markActive();
  bool park(int op);
  void replyError(int status, std::string_view text);
  void close();

  Core& core_;
  const uint64_t id_;
  const int fd_;
  const std::string remoteAddr_;

  // Guarded by mu_: shared with the watcher and Shutdown. A connection is also parked under mu_
  // and taken by locking it, so that the hand-off through the poll set (a system call, which the
  // thread sanitizer cannot see) orders everything the last holder did before the next one.
  std::mutex mu_;
  State state_ = State::Idle;
  bool shut_ = false;      // socket shut down by the server
  bool peerGone_ = false;  // the client closed or reset
  bool fdClosed_ = false;
  std::optional<base::Clock::time_point> headerDeadline_;  // while waiting for a request header
  base::CancelFunc cancel_;                                // the running request's context

  // Holding thread only.
  Phase phase_ = Phase::Header;
  bool active_ = false;  // a byte of the current request has arrived
  bool closeAfter_ = false;
  bool linger_ = false;
  boost::beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;  // the request being read, kept while parked
  std::string head_;
  std::string body_;
};

// What the server, its connections, the pool and the watcher share. One lock guards it all.
struct Core {
  Core(Handler h, ServerOptions o);
  ~Core();

  void startConn(int fd, std::string remoteAddr);
  // Called by a connection's holder as its last step.
  void connDone(uint64_t id);
  // Joins pool threads that have left.
  void reap();

  // The pool (pool.cpp). Starts pool threads up to the minimum; false when there is none at all.
  // Needs `mu`.
  bool startWorkersLocked();
  // Called by a thread that left the pool before something that may block it for long (a
  // handler): when no other thread waits on the poll set, the watcher starts one unless some
  // thread comes back soon.
  void mayBlock();
  // A streaming response (an event stream) holds its thread for as long as the client listens.
  // The pool counts such threads out and starts a replacement at once, so that short requests
  // keep the minimum number of threads; once the stream ends, one thread leaves as it comes
  // back to the poll set.
  void holdForStream();
  void streamEnded();
  // Ends and joins every pool thread; for the destructor, once no connection is left.
  void stopWorkers();
  // A connection set a read-header deadline: wakes the watcher if it sleeps without a timeout.
  void deadlineSet();

  const Handler handler;
  const ServerOptions options;
  std::atomic<bool> closing{false};

  std::mutex mu;
  std::condition_variable cv;
  uint64_t nextId = 1;  // 0 is the watcher's wake-up
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<int> listeners;  // fds Serve is accepting on
  int serving = 0;

  // Connections waiting for input sit in one poll set (EPOLLIN | EPOLLONESHOT, so one thread
  // takes each). Pool threads wait on it and serve one connection at a time. The pool grows when
  // every thread is busy and none has come back for a moment, so a handler that blocks never
  // holds up other connections while quick handlers under load do not multiply the threads.
  int pollFd = -1;
  int pollError = 0;                     // why there is no poll set
  int stopFd = -1;                       // in the poll set; once written, every pool thread leaves
  std::atomic<int> waiting{0};           // pool threads waiting on the poll set, or starting to
  std::atomic<uint64_t> returns{0};      // times a pool thread came back to the poll set
  std::atomic<bool> poolWatched{false};  // the watcher checks that the pool makes progress
  int workers = 0;
  int streams = 0;  // pool threads held by streaming responses
  // Threads to leave as they come back, one for each stream that ended; changed under `mu`.
  std::atomic<int> surplus{0};
  bool stopping = false;
  std::unordered_map<std::thread::id, std::thread> threads;
  std::vector<std::thread> finished;

  // The watcher: one epoll instance notices clients that go away while their handler runs
  // (EPOLLRDHUP); the same thread closes connections whose read-header deadline passed and
  // grows the pool.
  int epollFd = -1;
  int wakeFd = -1;
  std::atomic<bool> watcherIdle{false};  // it sleeps with no header deadline to wait for
  std::atomic<bool> watcherStop{false};
  std::thread watcher;

 private:
  bool spawnWorkerLocked();
  void work();
  bool retire();
  bool leaveAsSurplus();
  void leaveLocked();
  void watch();
  void wakeWatcher();
  std::optional<base::Clock::time_point> expireHeaders(base::Clock::time_point now);
};

}  // namespace http
