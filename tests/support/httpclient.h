// A real HTTP client for tests (libcurl): one-shot requests and an event-stream reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace testsupport {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
  base::json::Value json() const { return base::json::Value::parse(body); }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;                  // full URL
  std::vector<std::string> headers; // "Name: value"
  std::optional<std::string> body;
};

HttpResponse Send(const HttpRequest& req);

// Shorthands against http://127.0.0.1:<port>.
HttpResponse Get(uint16_t port, const std::string& path, std::vector<std::string> headers = {});
HttpResponse SendTo(uint16_t port, const std::string& method, const std::string& path,
                    std::optional<std::string> body, std::vector<std::string> headers = {});

// Reads "GET /v1/events" frames on a background thread.
class EventStream {
 public:
  struct Frame {
    std::string event;
    base::json::Value data;
  };
  explicit EventStream(uint16_t port, std::vector<std::string> headers = {});
  ~EventStream();

  // Waits until the status and headers arrived.
  bool WaitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int status() const;
  std::string header(const std::string& lowerName) const;
  // The next frame, or nothing after the timeout.
  std::optional<Frame> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Raw bytes received so far.
  std::string raw() const;
  // Closes the connection.
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace testsupport
