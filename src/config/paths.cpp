// The folders of the agent: settings under the user's configuration folder (XDG rules) and
// the dump folder under the home folder.
#include <cstdlib>
#include <filesystem>

#include "config/config.h"

namespace config {

namespace {

// An environment variable that holds an absolute path (relative ones are ignored, as the
// XDG base directory rules ask).
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return "";
  return v;
}

}  // namespace

base::Result<std::string> AppDataDir() {
  std::string base = absoluteEnv("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = absoluteEnv("HOME");
    if (home.empty()) return base::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = (std::filesystem::path(home) / ".config").string();
  }
  return (std::filesystem::path(base) / "Tolvaric").string();
}

base::Result<std::string> DefaultConfigPath() {
  auto dir = AppDataDir();
  if (!dir) return dir.error();
  return (std::filesystem::path(*dir) / "config.json").string();
}

base::Result<std::string> DownloadsDir() {
  std::string home = absoluteEnv("HOME");
  if (home.empty()) return base::Error::New("$HOME is not defined");
  return (std::filesystem::path(home) / "Downloads").string();
}

}  // namespace config
