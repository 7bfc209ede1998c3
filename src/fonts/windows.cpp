// The font folder catalogue: scans without the lock and swaps the result in under it; readers
// copy under a shared lock. Safe from any thread.
#include "fonts/windows.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "fonts/scan_internal.h"

namespace fonts {

WindowsProvider::WindowsProvider() : WindowsProvider(Options{}) {}

WindowsProvider::WindowsProvider(Options options)
    : options_(std::move(options)),
      firstScan_([this](const std::stop_token& stop) { scan(stop); }) {}

WindowsProvider::~WindowsProvider() = default;

void WindowsProvider::scan(const std::stop_token& stop) {
  const base::Instant scanTime = base::Instant::Now();
  const std::vector<FontFile> files = fontFiles();

  // Copying whole files out of the page cache is most of a scan, and one core cannot use all
  // the memory bandwidth, so two workers take the files in turn, each with its own read buffer
  // and FreeType library. The results keep the order of `files`.
  std::vector<std::optional<Face>> parsed(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    Scanner scanner;
    for (size_t i = next++; i < files.size() && !stop.stop_requested(); i = next++) {
      if (options_.onFile) options_.onFile(files[i].path);
      parsed[i] = scanner.parseFontFile(files[i], scanTime);
    }
  };
  {
    std::jthread helper;
    if (files.size() > 1) helper = std::jthread(work);
    work();
  }
  if (stop.stop_requested()) return;

  std::vector<winFace> faces;
  std::unordered_map<std::string, size_t> byID;
  faces.reserve(files.size());
  byID.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // The first file with an ID wins: a face installed machine-wide hides the same face
    // installed for the user.
    if (!parsed[i] || !byID.emplace(parsed[i]->id, faces.size()).second) continue;
    faces.push_back({std::move(*parsed[i]), files[i].path});
  }
  std::unique_lock lock(mu_);
  faces_.swap(faces);
  byID_.swap(byID);
  lock.unlock();
  // The old catalogue is freed here, after the lock is released.
}

base::Error WindowsProvider::Refresh(const base::Context&) {
  scan(std::stop_token());
  return {};
}

base::Result<std::vector<Face>> WindowsProvider::List(const base::Context&) {
  std::shared_lock lock(mu_);
  std::vector<Face> out;
  out.reserve(faces_.size());
  for (const winFace& f : faces_) out.push_back(f.face);
  return out;
}

base::Result<Face> WindowsProvider::Get(const base::Context&, std::string_view id) {
  std::shared_lock lock(mu_);
  const auto it = byID_.find(std::string(id));
  if (it == byID_.end()) return ErrFontNotFound;
  return faces_[it->second].face;
}

base::Result<FileResult> WindowsProvider::File(const base::Context&, std::string_view id,
                                               int64_t limit) {
  std::string path;
  bool loadable = false;
  std::optional<int64_t> recordedSize;
  fonts::Format format{};
  {
    std::shared_lock lock(mu_);
    const auto it = byID_.find(std::string(id));
    if (it == byID_.end()) return ErrFontNotFound;
    const winFace& entry = faces_[it->second];
    path = entry.path;
    loadable = entry.face.loadable;
    recordedSize = entry.face.fileSizeBytes;
    format = entry.face.format;
  }
  if (!loadable) return ErrFontNotLoadable;
  // The size seen by the scan refuses a file without reading it; the bytes read decide for a
  // file that has grown since.
  if (limit > 0 && recordedSize && *recordedSize > limit) return ErrFontFileTooLarge;
  if (options_.onFile) options_.onFile(path);
  auto file = readForDownload(path, limit);
  if (!file) return ErrFontNotFound;  // removed or unreadable since the scan
  if (limit > 0 && static_cast<int64_t>(file->data->size()) > limit) return ErrFontFileTooLarge;
  return FileResult{std::move(file->data), ContentTypeFor(Text(format)), std::move(file->etag)};
}

}  // namespace fonts
