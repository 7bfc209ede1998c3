// The loopback HTTP API: the route table behind a loopback-host check and the origin layer,
// with the access-token check on protected routes. Handlers run on connection threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/instant.h"
#include "config/config.h"
#include "eventbus/eventbus.h"
#include "http/http.h"

namespace fonts {
class Provider;
}
namespace jobs {
class Queue;
class Store;
}  // namespace jobs
namespace printer {
class Provider;
}

namespace httpapi {

struct RotatedToken {
  std::string token;
  config::View view;
};

// The live settings as the handlers use them.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual config::Stored Get() const = 0;
  virtual base::Result<RotatedToken> RotateToken() = 0;
  virtual std::string Token() const = 0;
  virtual base::Result<config::Stored> Update(const config::Update& update) = 0;
};

// Everything the handlers need.
struct Deps {
  std::string version;
  base::Instant startedAt;
  std::string configPath;
  std::shared_ptr<ConfigStore> config;
  std::shared_ptr<printer::Provider> printers;
  std::shared_ptr<fonts::Provider> fonts;
  std::shared_ptr<jobs::Queue> jobs;
  std::shared_ptr<jobs::Store> jobStore;
  std::shared_ptr<eventbus::Bus> bus;  // may be absent
};

class Server {
 public:
  explicit Server(Deps deps);

  // The complete handler. `port` is the listener's port, which a request's Host must name.
  http::Handler Handler(uint16_t port) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace httpapi
