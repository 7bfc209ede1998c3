// Test helpers for the HTTP core: a server on an ephemeral loopback port, served on a thread of
// its own, and a client on a plain socket whose answers Beast parses. Reads give up after a
// few seconds so a fault shows as a failure, never as a hung test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "http/http.h"

namespace httptest {

namespace bh = boost::beast::http;
using Response = bh::response<bh::string_body>;

class TestServer {
 public:
  explicit TestServer(http::Handler handler, http::ServerOptions options = {})
      : server(std::make_unique<http::Server>(std::move(handler), options)) {
    auto l = http::Listen("127.0.0.1", 0);
    if (!l) std::abort();
    port = l->Port();
    listener = std::make_unique<http::Listener>(std::move(*l));
    serving = std::thread([this] { serveErr = server->Serve(*listener); });
  }
  ~TestServer() {
    if (server) {
      auto [ctx, cancel] =
          base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
      (void)server->Shutdown(ctx);
      cancel();
    }
    if (serving.joinable()) serving.join();
  }
  // Waits for Serve to return and gives its error.
  base::Error JoinServe() {
    serving.join();
    return serveErr;
  }

  std::unique_ptr<http::Server> server;
  std::unique_ptr<http::Listener> listener;
  uint16_t port = 0;
  std::thread serving;
  base::Error serveErr;
};

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(size_t(n));
    }
  }
  // Reads one answer; a HEAD answer has no body whatever its headers say.
  Response Read(bool head = false) {
    bh::response_parser<bh::string_body> parser;
    // Beast 1.74 compares a length with boost::none as if it were a limit, which some answers
    // exceed; a real limit has no such surprise.
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    parser.skip(head);
    boost::system::error_code ec;
    bh::read(*this, buf_, parser, ec);
    lastError = ec;
    return parser.release();
  }
  Response Do(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& extraHeaders = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    Send(req + "\r\n" + body);
    return Read(method == "HEAD");
  }
  // Everything up to the server's close, or up to the read timeout.
  std::string ReadAll() {
    std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
    buf_.consume(buf_.size());
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) out.append(chunk, size_t(n));
    // A connection still waiting in the listen queue when the listener closes gets a reset.
    closedByPeer = n == 0 || (n < 0 && errno == ECONNRESET);
    return out;
  }
  // True when the server closed the connection (and sent nothing more).
  bool PeerClosed() { return ReadAll().empty() && closedByPeer; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Beast's SyncReadStream.
  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    auto b = *boost::asio::buffer_sequence_begin(buffers);
    ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n > 0) {
      ec = {};
      return size_t(n);
    }
    if (n == 0) {
      ec = boost::asio::error::eof;
    } else {
      ec = boost::asio::error::timed_out;
    }
    return 0;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    return read_some(buffers, ec);
  }

  boost::system::error_code lastError;
  bool closedByPeer = false;

 private:
  int fd_ = -1;
  boost::beast::flat_buffer buf_;
};

inline std::string Header(const Response& res, std::string_view name) {
  auto it = res.find(boost::beast::string_view(name.data(), name.size()));
  return it == res.end() ? "" : std::string(it->value());
}

}  // namespace httptest
