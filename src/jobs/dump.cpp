// The dump backend: writes a job's payload as a file instead of printing it, with a name built
// from the cleaned job name, the local time and the job ID. Called from the worker thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "jobs/backends.h"
#include "base/files.h"
#include "base/unicode.h"

namespace jobs {

namespace {

constexpr size_t kMaxNameChars = 60;

// The current local date and time as "YYYYMMDD-hhmmss".
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return std::string(buf, n);
}

bool trimmable(char c) {
  return c == '_' || c == '-';
}

}  // namespace

std::string sanitizeFilename(std::string_view name) {
  std::string out;
  size_t kept = 0;
  while (!name.empty() && kept < kMaxNameChars) {
    const base::Rune r = base::decodeRune(name);
    name.remove_prefix(r.width);
    if (r.value == ' ') {
      out += '_';
    } else if (r.value == '-' || r.value == '_' || base::isLetterOrDigit(r.value)) {
      base::appendUTF8(out, r.value);
    } else {
      continue;
    }
    ++kept;
  }
  // Trimming comes after the cut, so a name may end up shorter than the limit.
  size_t begin = 0;
  size_t end = out.size();
  while (begin < end && trimmable(out[begin])) ++begin;
  while (end > begin && trimmable(out[end - 1])) --end;
  out = out.substr(begin, end - begin);
  return out.empty() ? "job" : out;
}

std::string shortID(std::string_view id) {
  return std::string(id.substr(0, 8));
}

std::string payloadExt(const Payload& payload) {
  if (payload.type == PayloadPDF) return ".pdf";
  if (payload.type == PayloadPNG) return ".png";
  if (payload.type == PayloadRaw) {
    if (payload.language == "zpl") return ".zpl";
    if (payload.language == "tspl") return ".tspl";
    if (payload.language == "pcle") return ".pcle";
  }
  return ".bin";
}

base::Result<std::string> DumpPrinter::Print(const base::Context&, const Job& job) {
  auto folder = dir();
  if (!folder) return base::Errorf("resolve dump dir: {}", folder.error());

  const Payload& p = job.payload;
  std::string stamped;
  std::string_view bytes = p.data.view();
  if (p.type == PayloadPDF && composite && !p.overlays.empty()) {
    auto result = composite(bytes, p.overlays);
    if (!result) return base::Errorf("composite pdf overlays: {}", result.error());
    stamped = std::move(*result);
    bytes = stamped;
  }
  if (bytes.empty()) return base::Error::New("empty print payload");

  const std::filesystem::path folderPath(*folder);
  if (base::Error err = base::MakeDirs(folderPath.string(), 0700)) return base::Errorf("create dump dir: {}", err);

  // The cleaned name holds only letters, digits, "-" and "_", so it cannot leave the folder.
  const std::string fileName = fmt::format("{}-{}-{}{}", sanitizeFilename(job.name), localStamp(),
                                           shortID(job.id), payloadExt(p));
  const std::string path = (folderPath / fileName).lexically_normal().string();
  if (base::Error err = base::WriteWholeFile(path, bytes, 0644, base::Durability::Buffered)) return base::Errorf("write dump file: {}", err);
  return path;
}

}  // namespace jobs
