// One client connection: reads request headers without blocking as input arrives, runs the
// handler and sends the answer, parking the connection in the poll set between requests.
// Start, Resume and the helpers belong to the thread holding the connection; PeerGone,
// CloseIfIdle, ForceClose and ExpireHeader come from the watcher and from Shutdown.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <cerrno>
#include <limits>

#include "http/request_internal.h"

namespace http {

namespace bh = boost::beast::http;
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// How long and how much a closing connection keeps reading what the client still sends.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kMaxLingerBytes = 4 << 20;
// How long a thread stays with its connection for the next request (awaitNext).
constexpr long kStayNanos = 1'000'000;
// Room for a typical request, head and body, in one read.
constexpr size_t kReadBufferBytes = 16 << 10;

// Whether the request line ends in "HTTP/<digit>.<digit>", so that a version we do not speak
// can be told apart from a line that is not HTTP at all.
bool wellFormedVersion(const boost::beast::flat_buffer& buf) {
  std::string_view input(static_cast<const char*>(buf.data().data()), buf.size());
  std::string_view line = input.substr(0, input.find("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  return version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(uint8_t(version[5])) &&
         version[6] == '.' && std::isdigit(uint8_t(version[7]));
}

bool isParseError(const error_code& ec) {
  static const auto& category = bh::make_error_code(bh::error::bad_method).category();
  return ec.category() == category && ec != bh::error::end_of_stream &&
         ec != bh::error::partial_message;
}

}  // namespace

Conn::Conn(Core& core, uint64_t id, int fd, std::string remoteAddr)
    : core_(core), id_(id), fd_(fd), remoteAddr_(std::move(remoteAddr)) {
  // The parser reads no more than the buffer's free room (512 bytes when it is empty), so a
  // request of a few kilobytes would take a dozen reads.
  buf_.reserve(kReadBufferBytes);
}

void Conn::Start() {
  if (beginWait() && park(EPOLL_CTL_ADD)) return;
  close();
}

void Conn::Resume() {
  { std::lock_guard lock(mu_); }  // see park
  bool keep = false;
  try {
    keep = serve();
  } catch (const std::exception&) {
    // Only allocation failures get here; the connection simply ends.
  }
  if (keep && park(EPOLL_CTL_MOD)) return;
  close();
}

// Serves the requests whose input has arrived. Returns true to park the connection until more
// arrives, false to close it.
bool Conn::serve() {
  // A client that always has its next request ready would otherwise keep this thread from the
  // other connections with input when no other thread is free for them; after this many it
  // queues up behind them again.
  constexpr int kTurn = 16;
  for (int served = 1;; ++served) {
    switch (readHeader()) {
      case Step::Wait:
        return true;
      case Step::Close:
        return false;
      case Step::Ready:
        break;
    }
    if (!serveRequest() || !beginWait()) return false;
    // Requests already buffered are served in any case: no poll event would announce them.
    if (served >= kTurn && buf_.size() == 0 && core_.waiting.load() == 0) return true;
    awaitNext();
  }
}

// Most clients send their next request right after reading an answer. Parked at once, the
// connection would have another pool thread woken for it (and this one put to sleep), a
// hand-off that costs more than the request itself. So while another thread waits on the poll
// set for the other connections, this one stays a moment for the next request; readHeader then
// reads it, or parks the connection when none came.
void Conn::awaitNext() {
  if (buf_.size() > 0 || core_.waiting.load() == 0) return;
  pollfd p{fd_, POLLIN, 0};
  timespec stay{0, kStayNanos};
  (void)::ppoll(&p, 1, &stay, nullptr);
}

// Reads as much of the next request's header as has arrived. Answers what cannot be parsed.
Conn::Step Conn::readHeader() {
  if (!parser_) {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // ReadBody applies the handler's limit. (Beast 1.74 mistakes boost::none for a zero limit.)
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
  }
  if (buf_.size() > 0 && !active_ && !markActive()) return Step::Close;
  phase_ = Phase::Header;
  SocketStream stream{this};
  error_code ec;
  bh::read_header(stream, buf_, *parser_, ec);
  if (ec == asio::error::would_block) return Step::Wait;
  phase_ = Phase::Body;
  if (ec == bh::error::header_limit) {
    replyError(431, "431 Request Header Fields Too Large");
  } else if (ec == bh::error::bad_version && wellFormedVersion(buf_)) {
    replyError(505, "505 HTTP Version Not Supported");  // Beast reads HTTP/1.0 and 1.1 only
  } else if (isParseError(ec)) {
    replyError(400, "400 Bad Request");
  }
  return ec ? Step::Close : Step::Ready;
}

// Runs the handler on the request whose header was read and sends its answer; returns whether
// the connection stays open for another request.
bool Conn::serveRequest() {
  RequestParser& parser = *parser_;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ConnRequest req(*this, parser, buf_, ctx);
  if (!fillRequest(req, parser)) return false;

  // The context ends when the client goes away (the watcher), when the server force-closes the
  // connection, or when the handler is done, whichever comes first.
  bool endNow;
  {
    std::lock_guard lock(mu_);
    headerDeadline_.reset();
    endNow = peerGone_ || shut_;
    if (!endNow) cancel_ = cancel;
  }
  if (endNow) cancel();
  struct EndContext {
    Conn& conn;
    base::CancelFunc& cancel;
    ~EndContext() {
      {
        std::lock_guard lock(conn.mu_);
        conn.cancel_ = nullptr;
      }
      cancel();
    }
  } endContext{*this, cancel};

  // The handler may block for as long as it likes; other connections need a thread meanwhile.
  core_.mayBlock();
  ConnWriter w(*this, req.method == "HEAD", parser.get().version() == 10);
  try {
    core_.handler(w, req);
  } catch (...) {
    // Handlers report errors as values; this only keeps a stray exception from ending the
    // process. Whatever was written may be partial, so the connection ends here.
    if (!w.started()) replyError(500, "500 Internal Server Error");
    return false;
  }
  if (req.bodyBlocksReuse()) {
    closeAfter_ = true;
    linger_ = true;
  }
  (void)w.Finish();
  if (!closing() && !req.discardBody()) {
    closeAfter_ = true;
    linger_ = true;
  }
  return !closing();
}

// Copies the parsed header into `req`, or answers a request we must refuse.
bool Conn::fillRequest(ConnRequest& req, const RequestParser& parser) {
  const auto& msg = parser.get();
  std::string_view target(msg.target().data(), msg.target().size());
  std::string_view authority;
  auto raw = rawPath(target, &authority);
  auto path = raw ? percentDecode(*raw) : std::nullopt;
  size_t hosts = msg.count(bh::field::host);
  if (!path || hosts > 1 || (msg.version() == 11 && hosts == 0 && authority.empty())) {
    replyError(400, "400 Bad Request");
    return false;
  }
  // A transfer coding we cannot undo would leave the body's end unknown.
  if (msg.count(bh::field::transfer_encoding) > 0 && !parser.chunked()) {
    replyError(501, "501 Not Implemented");
    return false;
  }

  req.method = std::string(msg.method_string());
  req.target = std::string(target);
  req.path = std::move(*path);
  if (size_t q = target.find('?'); q != std::string_view::npos) req.query = target.substr(q + 1);
  for (const auto& field : msg) {
    req.header.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                   std::string(field.value()));
  }
  // In absolute form the target's authority stands in for the Host header.
  req.host = authority.empty() ? req.header.Get("Host") : std::string(authority);
  req.remoteAddr = remoteAddr_;
  req.expectContinue =
      msg.version() == 11 && equalsIgnoringCase(req.header.Get("Expect"), "100-continue");
  closeAfter_ = !parser.keep_alive();
  return true;
}

bool Conn::closing() const {
  return closeAfter_ || core_.closing.load();
}

// Starts waiting for the next request, with the read-header deadline counted from now; false
// when the server is closing or has shut the socket.
bool Conn::beginWait() {
  parser_.reset();
  active_ = false;
  std::optional<base::Clock::time_point> deadline;
  if (core_.options.readHeaderTimeout.count() > 0) {
    deadline = base::Clock::now() + core_.options.readHeaderTimeout;
  }
  {
    std::lock_guard lock(mu_);
    if (shut_ || core_.closing.load()) return false;
    state_ = State::Idle;
    headerDeadline_ = deadline;
  }
  if (deadline) core_.deadlineSet();
  return true;
}

bool Conn::markActive() {
  std::lock_guard lock(mu_);
  if (shut_) return false;
  state_ = State::Active;
  active_ = true;
  return true;
}

// Hands the connection to the poll set until input arrives (or the socket is shut down). The
// holder must not touch it afterwards: another thread may already have taken it.
bool Conn::park(int op) {
  std::lock_guard lock(mu_);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = this;
  return ::epoll_ctl(core_.pollFd, op, fd_, &ev) == 0;
}

void Conn::PeerGone() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    peerGone_ = true;
    cancel = cancel_;
  }
  if (cancel) cancel();
}

bool Conn::CloseIfIdle() {
  std::lock_guard lock(mu_);
  if (state_ != State::Idle || fdClosed_) return false;
  ::shutdown(fd_, SHUT_RDWR);
  shut_ = true;
  return true;
}

void Conn::ForceClose() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    shut_ = true;
    if (!fdClosed_) ::shutdown(fd_, SHUT_RDWR);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

std::optional<base::Clock::time_point> Conn::ExpireHeader(base::Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!headerDeadline_ || fdClosed_) return std::nullopt;
  if (*headerDeadline_ > now) return headerDeadline_;
  // The holder, or the pool thread the shutdown wakes, sees the end of input and closes.
  headerDeadline_.reset();
  if (!shut_) ::shutdown(fd_, SHUT_RDWR);
  shut_ = true;
  return std::nullopt;
}

size_t Conn::recvSome(void* data, size_t size, error_code& ec) {
  // A header is read as far as it has arrived and the connection then parked; a body belongs to
  // a handler, which may block on it for as long as the client takes.
  const bool header = phase_ == Phase::Header;
  while (true) {
    ssize_t n = ::recv(fd_, data, size, header ? MSG_DONTWAIT : 0);
    if (n > 0) {
      if (header && !active_ && !markActive()) {
        ec = asio::error::operation_aborted;
        return 0;
      }
      ec = {};
      return size_t(n);
    }
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (header && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ec = asio::error::would_block;
      return 0;
    }
    ec = error_code(errno, boost::system::system_category());
    return 0;
  }
}

base::Error Conn::sendAll(iovec* parts, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      closeAfter_ = true;
      return base::Errorf("http: write response: {}", systemText(errno));
    }
    size_t sent = size_t(n);
    while (count > 0 && sent >= parts->iov_len) {
      sent -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
      parts->iov_len -= sent;
    }
  }
  return {};
}

void Conn::replyError(int status, std::string_view text) {
  core_.mayBlock();  // a client that sends without reading can make even this wait
  std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Date: {}\r\nConnection: close\r\n\r\n{}",
      status, statusText(status), text.size(), httpDate(), text);
  iovec part{answer.data(), answer.size()};
  (void)sendAll(&part, 1);
  closeAfter_ = true;
  linger_ = true;
}

// Closes the socket and drops the connection; the holder's last step.
void Conn::close() {
  if (linger_) {
    // Closing with unread input makes the kernel send a reset, which can destroy our answer
    // before the client reads it. Stop sending and drain the input for a moment first.
    core_.mayBlock();
    ::shutdown(fd_, SHUT_WR);
    auto until = base::Clock::now() + kLingerTime;
    char scratch[16 << 10];
    size_t total = 0;
    while (total < kMaxLingerBytes) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - base::Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      total += size_t(n);
    }
  }
  {
    std::lock_guard lock(mu_);
    fdClosed_ = true;
  }
  // Removed explicitly: a child process between fork and exec could keep the socket, and with it
  // the registrations, alive after close.
  ::epoll_ctl(core_.pollFd, EPOLL_CTL_DEL, fd_, nullptr);
  if (core_.epollFd >= 0) ::epoll_ctl(core_.epollFd, EPOLL_CTL_DEL, fd_, nullptr);
  ::close(fd_);
  core_.connDone(id_);  // may destroy this connection
}

}  // namespace http
