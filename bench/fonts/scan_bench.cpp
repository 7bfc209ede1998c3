// Rescan speed of the font folder catalogue against fc-scan over the same files, in one run.
// Usage: fonts_scan_bench <folder holding a Fonts/ folder of font files> [rounds [scan-only]]
// (scan-only skips fc-scan, for profiling the rescan alone)
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/scan_internal.h"
#include "fonts/windows.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs fc-scan over `files` with its output thrown away; the wall time, or a negative value
// when it could not be run.
double timeFcScan(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"fc-scan", "--format", "%{family}\n"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "fc-scan", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto took = Clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(took) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <folder with Fonts/> [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  ::setenv("WINDIR", argv[1], 1);
  ::unsetenv("LOCALAPPDATA");

  std::vector<std::string> files;
  uint64_t bytes = 0;
  for (const fonts::FontFile& f : fonts::fontFiles()) {
    const std::string ext = fonts::extensionOf(f.path);
    if (ext != ".ttf" && ext != ".otf") continue;
    files.push_back(f.path);
    bytes += fs::file_size(f.path);
  }
  if (files.empty()) {
    fmt::print(stderr, "no .ttf or .otf files under {}/Fonts\n", argv[1]);
    return 1;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  const double n = static_cast<double>(files.size());
  const auto ctx = base::Context::Background();

  // The constructor's scan and one more warm the page cache; both tools then read from it.
  // The rounds alternate between the two so that both see the same load on the machine.
  fonts::WindowsProvider provider;
  (void)provider.Refresh(ctx);
  const bool scanOnly = argc > 3 && std::string_view(argv[3]) == "scan-only";
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    (void)provider.Refresh(ctx);
    ours.push_back(seconds(Clock::now() - start));
    if (scanOnly) continue;
    const double t = timeFcScan(files);
    if (t < 0) {
      fmt::print(stderr, "fc-scan could not be run\n");
      return 1;
    }
    theirs.push_back(t);
  }
  const auto faces = *provider.List(ctx);
  const auto loadable =
      std::count_if(faces.begin(), faces.end(), [](auto& f) { return f.loadable; });

  const double a = median(ours), b = scanOnly ? 0 : median(theirs);
  fmt::print("corpus: {} font files (.ttf/.otf), {:.1f} MB; {} faces listed, {} loadable\n",
             files.size(), mb, faces.size(), loadable);
  fmt::print(
      "rescan   median {:8.1f} ms  {:8.0f} files/s  {:7.1f} MB/s  (min {:.1f} ms, {} rounds)\n",
      a * 1e3, n / a, mb / a, *std::min_element(ours.begin(), ours.end()) * 1e3, ours.size());
  if (scanOnly) return 0;
  fmt::print(
      "fc-scan  median {:8.1f} ms  {:8.0f} files/s  {:7.1f} MB/s  (min {:.1f} ms, {} rounds)\n",
      b * 1e3, n / b, mb / b, *std::min_element(theirs.begin(), theirs.end()) * 1e3, theirs.size());
  fmt::print("ratio rescan/fc-scan: {:.2f} (target <= 0.50)\n", a / b);
  return 0;
}
