// A small HTTP/1.1 server core: requests, response writers, a pattern router and a server
// whose pool of threads serves ready connections (idle ones wait in epoll). Handlers run on a
// pool thread and may block; the pool grows so other connections are still served.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace http {

// Header fields with case-insensitive names, in arrival order.
class Headers {
 public:
  // The first value of `name`, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value of `name` with one.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

inline const base::Error ErrBodyTooLarge = base::Error::New("http: request body too large");
inline const base::Error ErrServerClosed = base::Error::New("http: Server closed");

class Request {
 public:
  virtual ~Request() = default;

  std::string method;      // "GET", "POST", …
  std::string target;      // as sent: path and query
  std::string path;        // target without the query
  std::string query;       // after '?', without it
  std::string host;        // the Host header
  std::string remoteAddr;  // "127.0.0.1:54321"
  Headers header;

  // Set by the router for `{name}` segments of the matched pattern.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);

  // Ends when the client closes the connection, the server force-closes it, or the handler
  // has returned.
  virtual base::Context Context() const = 0;

  // Reads the whole body, at most `limit` bytes. A larger body fails with ErrBodyTooLarge
  // (and the connection is closed after the response). Call at most once.
  virtual base::Result<std::string> ReadBody(size_t limit) = 0;

 private:
  std::vector<std::pair<std::string, std::string>> pathValues_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Headers to send; changes after WriteHeader have no effect.
  virtual Headers& Header() = 0;
  // Sends the status line with Header(); later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (WriteHeader(200) first if no status was sent). Before Flush the whole
  // response is buffered and sent with Content-Length when the handler returns.
  virtual base::Error Write(std::string_view data) = 0;
  // Sends what is buffered now and switches the response to chunked streaming.
  virtual base::Error Flush() = 0;
  // Whether Flush can stream to this client.
  virtual bool CanFlush() const = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Routes "METHOD /path/{name}/…" patterns. A GET pattern also answers HEAD. Unknown paths
// get a plain-text 404; a known path with another method a plain-text 405 with `Allow`.
class ServeMux {
 public:
  void Handle(std::string pattern, Handler handler);
  void ServeHTTP(ResponseWriter& w, Request& r) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{id}" marks a path value
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Plain-text error body as the router writes it: "404 page not found\n" and the like.
void WritePlainError(ResponseWriter& w, int status, std::string_view text);

// A bound TCP listening socket.
class Listener {
 public:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // "127.0.0.1:17632"
  std::string Addr() const;
  uint16_t Port() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds host:port (port 0 picks a free one). The error holds the system's text, e.g.
// "listen tcp 127.0.0.1:17632: bind: address already in use".
base::Result<Listener> Listen(const std::string& host, uint16_t port);

struct ServerOptions {
  std::chrono::milliseconds readHeaderTimeout{10'000};
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves connections until Shutdown; then returns ErrServerClosed. Any other
  // error is an accept failure.
  base::Error Serve(Listener& listener);

  // Closes the listener and idle connections, then waits for active connections to finish
  // until `ctx` ends. Returns ctx's error when the deadline came first; the connections
  // left are then closed so their threads end.
  base::Error Shutdown(const base::Context& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
