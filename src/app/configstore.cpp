/*
 * Holds the settings file's one in-memory copy: reads copy current_ under a shared lock, while
 * Update and RotateToken compute the next settings, save them and only then replace current_.
 */
#include "app/configstore.h"

#include <mutex>

namespace app {

ConfigStore::ConfigStore(std::string path, config::Stored current)
    : path_(std::move(path)), current_(std::move(current)) {}

config::Stored ConfigStore::Get() const {
  std::shared_lock lock(mu_);
  return current_;
}

std::string ConfigStore::Token() const {
  std::shared_lock lock(mu_);
  return current_.token;
}

base::Result<config::Stored> ConfigStore::Update(const config::Update& update) {
  std::unique_lock lock(mu_);
  auto next = config::Apply(current_, update);
  if (!next) return next.error();
  // A failed save returns before current_ changes, so memory and file stay in step.
  if (base::Error err = config::Save(path_, *next)) return err;
  current_ = *next;
  return next;
}

base::Result<httpapi::RotatedToken> ConfigStore::RotateToken() {
  std::unique_lock lock(mu_);
  auto rotated = config::Rotate(current_);
  if (!rotated) return rotated.error();
  if (base::Error err = config::Save(path_, rotated->settings)) return err;
  current_ = rotated->settings;
  return httpapi::RotatedToken{rotated->token, config::ToView(current_)};
}

}  // namespace app
