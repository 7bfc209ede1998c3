// The one in-memory copy of the settings while the service runs. Every change is saved to the
// settings file before it takes effect. Thread-safe: reads share a lock; changes hold it
// exclusively across validation, the file write and the swap.
#pragma once

#include <shared_mutex>
#include <string>

#include "config/config.h"
#include "httpapi/httpapi.h"

namespace app {

class ConfigStore final : public httpapi::ConfigStore {
 public:
  ConfigStore(std::string path, config::Stored current);

  config::Stored Get() const override;
  std::string Token() const override;
  // The new settings, or the validation or save error (nothing changes then).
  base::Result<config::Stored> Update(const config::Update& update) override;
  // A new token, saved; on failure the old token stays valid.
  base::Result<httpapi::RotatedToken> RotateToken() override;

 private:
  mutable std::shared_mutex mu_;  // guards current_ and serialises file writes
  const std::string path_;
  config::Stored current_;
};

}  // namespace app
