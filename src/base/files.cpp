/*
 * Wraps POSIX open, read, write, fsync and mkdir behind Error values. The Fd guard closes the
 * descriptor on early returns, while WriteWholeFile closes it explicitly so that a failing close
 * is reported. MakeDirs recurses toward the root before creating each level.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace base {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Error close(const std::string& path) {
    // Clearing fd first keeps the destructor from closing the same descriptor a second time,
    // whether or not this close succeeds.
    int f = std::exchange(fd, -1);
    return ::close(f) == 0 ? Error() : SystemError("close " + path, errno);
  }
};

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    // errno is tested here, before SystemError is built, while it still holds open's failure.
    if (missing) *missing = errno == ENOENT;
    return SystemError("open " + path, errno);
  }
  std::string data;
  struct stat st {};
  // The fstat size only reserves space; reading continues until read returns 0, so a file
  // reporting size 0 or growing meanwhile is still read whole.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) data.reserve(size_t(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read " + path, errno);
    if (n == 0) return data;
    data.append(buf, size_t(n));
  }
}

Error MakeDirs(const std::string& dir, mode_t mode) {
  std::filesystem::path p(dir);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return {};
  // The parent_path comparison stops the recursion at the root, whose parent is itself.
  if (p.has_parent_path() && p.parent_path() != p) {
    if (Error err = MakeDirs(p.parent_path().string(), mode)) return err;
  }
  if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return SystemError("mkdir " + dir, errno);
  // EEXIST also covers a file of that name, or a folder made by someone else meanwhile.
  if (!std::filesystem::is_directory(p, ec)) return SystemError("mkdir " + dir, ENOTDIR);
  return {};
}

Error WriteWholeFile(const std::string& path, std::string_view data, mode_t mode, Durability durability) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (f.fd < 0) return SystemError("open " + path, errno);
  while (!data.empty()) {
    ssize_t n = ::write(f.fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write " + path, errno);
    // A short write drops the bytes already taken and loops for the rest.
    data.remove_prefix(size_t(n));
  }
  if (durability == Durability::Synced && ::fsync(f.fd) != 0) return SystemError("sync " + path, errno);
  return f.close(path);
}

}  // namespace base
