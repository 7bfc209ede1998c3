// The settings file: read, validated load, durable replacement, and first-start creation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/crypto.h"
#include "base/files.h"
#include "config/config.h"

namespace config {

namespace {

// Flushes the folder entry of a rename. A failure here cannot be undone any more (the new
// file is already in place), so it is not reported: the settings are written either way.
void syncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void appendMissing(std::vector<std::string>& list, const std::vector<std::string>& wanted) {
  for (const auto& w : wanted) {
    if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
  }
}

}  // namespace

base::Result<Stored> Load(const std::string& path) {
  bool missing = false;
  auto data = base::ReadWholeFile(path, &missing);
  if (missing) return ErrNoConfig;
  if (!data) return base::Errorf("read config: {}", data.error());
  return ParseStored(*data);
}

base::Result<Stored> ParseStored(std::string_view text) {
  Stored s;
  if (base::Error err = base::json::DecodeText(text, s, base::json::Mode::Lenient)) {
    return base::Errorf("parse config: {}", err);
  }
  // The desktop shell must always reach the agent, whatever the file lists.
  appendMissing(s.allowedOrigins, DesktopOrigins());
  if (base::Error err = Validate(s)) return base::Errorf("invalid config: {}", err);
  return s;
}

base::Error Save(const std::string& path, const Stored& s) {
  std::filesystem::path file(path);
  if (base::Error err = base::MakeDirs(file.parent_path().string(), 0700)) {
    return base::Errorf("create config dir: {}", err);
  }
  std::string data;
  try {
    data = ToJSON(s).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Errorf("marshal config: {}", e.what());
  }
  std::string tmp = path + ".tmp";
  if (base::Error err = base::WriteWholeFile(tmp, data, 0600, base::Durability::Synced)) {
    return base::Errorf("write temp config: {}", err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return base::Errorf("replace config: {}", base::SystemError("rename " + tmp + " " + path, errno));
  }
  syncDir(file.parent_path());
  return {};
}

base::Result<Stored> LoadOrInit(const std::string& path) {
  auto loaded = Load(path);
  if (loaded || !base::Is(loaded.error(), ErrNoConfig)) return loaded;
  Stored s = Defaults();
  auto token = base::NewToken();
  if (!token) return base::Errorf("generate token: {}", token.error());
  s.token = *token;
  s.tokenCreatedAt = base::Instant::Now();
  if (base::Error err = Save(path, s)) return err;
  return s;
}

}  // namespace config
