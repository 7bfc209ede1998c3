// Where the folder catalogue finds font files, and the reads of whole font files. Safe from
// any thread (a ReadBuffer belongs to one scan).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/crypto.h"
#include "fonts/scan_internal.h"

namespace fonts {
namespace {

namespace fs = std::filesystem;

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Regular files only: opening a named pipe or a device found in a font folder must not hang
// or stream forever, so the open does not wait and anything else is refused.
class RegularFile {
 public:
  static base::Result<RegularFile> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::Errorf("open {}: {}", path, std::strerror(errno));
    RegularFile f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::Errorf("stat {}: {}", path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return base::Errorf("read {}: not a regular file", path);
    f.size_ = static_cast<size_t>(st.st_size);
    return f;
  }
  RegularFile(RegularFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The size when opened; the file may still grow or shrink while it is read.
  size_t size() const { return size_; }

  // Reads into [p, p+n); 0 at the end of the file.
  base::Result<size_t> Read(char* p, size_t n) const {
    for (;;) {
      const ssize_t r = ::read(fd_, p, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return base::Errorf("read: {}", std::strerror(errno));
    }
  }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace

std::vector<std::string> fontDirs() {
  std::vector<std::string> dirs;
  if (const std::string windir = envOrEmpty("WINDIR"); !windir.empty()) {
    dirs.push_back((fs::path(windir) / "Fonts").lexically_normal().string());
  }
  if (const std::string local = envOrEmpty("LOCALAPPDATA"); !local.empty()) {
    dirs.push_back(
        (fs::path(local) / "Microsoft" / "Windows" / "Fonts").lexically_normal().string());
  }
  return dirs;
}

std::vector<FontFile> fontFiles() {
  const std::vector<std::string> dirs = fontDirs();
  if (dirs.empty()) return systemFontFiles();

  std::vector<FontFile> files;
  for (const std::string& dir : dirs) {
    // A folder that cannot be listed (missing, unreadable, failing part-way) adds nothing.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    std::vector<std::string> names;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeErr;
      if (it->is_directory(typeErr)) continue;  // subfolders are not entered
      names.push_back(it->path().filename().string());
    }
    if (ec) continue;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      files.push_back({(fs::path(dir) / name).string(), Source::System});
    }
  }
  return files;
}

namespace {

// Download buffers kept for reuse. Fresh memory costs a page fault and zeroing per page, more
// than reading the file from the page cache, so one buffer of each recent size class is kept.
class BufferPool {
 public:
  static BufferPool& Instance() {
    static auto* pool = new BufferPool();  // never destroyed: buffers may return at exit
    return *pool;
  }
  std::shared_ptr<std::string> Take() {
    std::unique_ptr<std::string> buf;
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        buf = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buf) buf = std::make_unique<std::string>();
    return std::shared_ptr<std::string>(buf.release(), [this](std::string* s) { give(s); });
  }

 private:
  static constexpr size_t kKept = 2;
  void give(std::string* s) {
    std::unique_ptr<std::string> buf(s);
    std::lock_guard lock(mu_);
    if (free_.size() < kKept) free_.push_back(std::move(buf));
  }
  std::mutex mu_;
  std::vector<std::unique_ptr<std::string>> free_;
};

constexpr size_t kHashChunk = 1 << 20;

}  // namespace

base::Result<DownloadedFile> readForDownload(const std::string& path, int64_t maxBytes) {
  auto file = RegularFile::Open(path);
  if (!file) return file.error();
  const size_t cap = maxBytes > 0 ? static_cast<size_t>(maxBytes) + 1 : SIZE_MAX;
  std::shared_ptr<std::string> out = BufferPool::Instance().Take();
  base::Sha256Hasher hasher;
  try {
    // Growing a reused buffer to the size it had before writes nothing; only new room is filled.
    out->resize(std::min(cap, file->size() + 1));
    size_t n = 0;
    for (;;) {
      if (n == out->size()) {
        if (n >= cap) break;  // more than maxBytes: the caller refuses it, no need to read on
        out->resize(std::min(cap, std::max<size_t>(out->size() * 2, 64 * 1024)));
      }
      auto r = file->Read(out->data() + n, std::min(kHashChunk, out->size() - n));
      if (!r) return base::Errorf("{}: {}", path, r.error());
      if (*r == 0) break;
      hasher.Update(std::string_view(out->data() + n, *r));
      n += *r;
    }
    out->resize(n);
  } catch (const std::bad_alloc&) {
    return base::Errorf("read {}: out of memory", path);
  }
  return DownloadedFile{std::move(out), etagFromDigest(hasher.Final())};
}

base::Result<std::string_view> ReadBuffer::ReadFile(const std::string& path) {
  auto file = RegularFile::Open(path);
  if (!file) return file.error();
  // One byte of room beyond the expected size shows the end of the file without a second
  // buffer; the buffer only grows when a file is larger than any before it.
  auto grow = [&](size_t need, size_t keep) {
    if (need <= cap_) return;
    const size_t cap = std::max(need, cap_ + cap_ / 2);
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (keep > 0) std::memcpy(data.get(), data_.get(), keep);
    data_ = std::move(data);
    cap_ = cap;
  };
  try {
    grow(file->size() + 1, 0);
    size_t n = 0;
    for (;;) {
      if (n == cap_) grow(cap_ + 1, n);
      auto r = file->Read(data_.get() + n, cap_ - n);
      if (!r) return base::Errorf("{}: {}", path, r.error());
      if (*r == 0) break;
      n += *r;
      // A short read that brought exactly the size seen when opening is the end of the file;
      // skipping the read that would return 0 saves a system call per file.
      if (n == file->size() && n < cap_) break;
    }
    return std::string_view(data_.get(), n);
  } catch (const std::bad_alloc&) {
    return base::Errorf("read {}: out of memory", path);
  }
}

}  // namespace fonts
