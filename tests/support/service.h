// Builds a Service host for in-process tests: a temporary settings file on a free port, a
// captured log and a serving thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "app/app.h"
#include "support/tempdir.h"

namespace testsupport {

// A port that was free a moment ago.
inline uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class CapturingLogger : public base::Logger {
 public:
  std::string text() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 protected:
  void write(const std::string& line) override {
    std::lock_guard lock(mu_);
    lines_ += line;
  }

 private:
  mutable std::mutex mu_;
  std::string lines_;
};

// Writes a settings file with `port` and the given token.
inline std::string WriteSettings(const TempDir& dir, uint16_t port, const std::string& token) {
  config::Stored s = config::Defaults();
  s.port = port;
  s.token = token;
  s.tokenCreatedAt = base::Instant::Now();
  std::string path = dir / "Tolvaric/config.json";
  (void)config::Save(path, s);
  return path;
}

// A running service on a free port, shut down at the end.
class RunningService {
 public:
  explicit RunningService(app::FakeMode fake = app::FakeMode::On)
      : port(FreePort()), token(std::string(64, 'a')), log(std::make_shared<CapturingLogger>()) {
    cfgPath = WriteSettings(dir, port, token);
    auto s = app::Service::New(base::Context::Background(), "1.2.3", cfgPath, log, fake);
    if (!s) throw std::runtime_error(s.error().message());
    service = std::move(*s);
    serving = std::thread([this] { (void)service->Serve(); });
  }
  ~RunningService() { Stop(); }
  void Stop() {
    if (!serving.joinable()) return;
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
    (void)service->Shutdown(ctx);
    cancel();
    serving.join();
  }
  std::string auth() const { return "Authorization: Bearer " + token; }

  TempDir dir;
  uint16_t port;
  std::string token;
  std::string cfgPath;
  std::shared_ptr<CapturingLogger> log;
  std::unique_ptr<app::Service> service;
  std::thread serving;
};

}  // namespace testsupport
