// The settings file: read, validated load, durable replacement, and first-start creation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/crypto.h"
#include "config/config.h"

namespace config {

namespace {

base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ErrNoConfig;
    return base::SystemError("open " + path, errno);
  }
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::SystemError("read " + path, err);
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

// Creates `dir` and its parents with owner-only permissions.
base::Error makeDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (base::Error err = makeDirs(dir.parent_path())) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::SystemError("mkdir " + dir.string(), errno);
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return base::SystemError("mkdir " + dir.string(), ENOTDIR);
  }
  return {};
}

// Writes all of `data` to a new or truncated file and flushes it to disk.
base::Error writeSynced(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::SystemError("open " + path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::SystemError("write " + path, err);
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::SystemError("sync " + path, err);
  }
  if (::close(fd) != 0) return base::SystemError("close " + path, errno);
  return {};
}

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
  auto data = readFile(path);
  if (!data) {
    if (base::Is(data.error(), ErrNoConfig)) return ErrNoConfig;
    return base::Errorf("read config: {}", data.error());
  }
  Stored s;
  if (base::Error err = base::json::DecodeText(*data, s, base::json::Mode::Lenient)) {
    return base::Errorf("parse config: {}", err);
  }
  // The desktop shell must always reach the agent, whatever the file lists.
  appendMissing(s.allowedOrigins, DesktopOrigins());
  if (base::Error err = Validate(s)) return base::Errorf("invalid config: {}", err);
  return s;
}

base::Error Save(const std::string& path, const Stored& s) {
  std::filesystem::path file(path);
  if (base::Error err = makeDirs(file.parent_path())) return base::Errorf("create config dir: {}", err);
  std::string data;
  try {
    data = ToJSON(s).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Errorf("marshal config: {}", e.what());
  }
  std::string tmp = path + ".tmp";
  if (base::Error err = writeSynced(tmp, data)) return base::Errorf("write temp config: {}", err);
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
