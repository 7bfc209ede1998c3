// The catalogue of installed fonts: the Windows font folders (WINDIR, LOCALAPPDATA) or, where
// neither is set, the files the system's font configuration knows. Safe from any thread.
#pragma once

#include <functional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fonts/fonts.h"

namespace fonts {

class WindowsProvider final : public Provider {
 public:
  struct Options {
    // Called with a file's path just before a scan handles it or a download reads it, on the
    // thread doing so. Lets tests hold a read open; empty in the agent.
    std::function<void(const std::string& path)> onFile;
  };

  // Starts the first scan in the background and returns at once; until it has finished the
  // catalogue is empty. Never fails.
  WindowsProvider();
  explicit WindowsProvider(Options options);
  // Stops a first scan still running at its next file and waits for it.
  ~WindowsProvider() override;

  // Reads the file on the caller's thread without holding the catalogue lock.
  base::Result<FileResult> File(const base::Context& ctx, std::string_view id,
                                int64_t limit) override;
  base::Result<Face> Get(const base::Context& ctx, std::string_view id) override;
  base::Result<std::vector<Face>> List(const base::Context& ctx) override;
  // Scans on the caller's thread and one helper, without the lock, then swaps the catalogue
  // in. Scans are not serialised: of two at the same time, the one that finishes last sets the
  // catalogue.
  base::Error Refresh(const base::Context& ctx) override;

 private:
  struct winFace {
    Face face;
    std::string path;
  };
  void scan(const std::stop_token& stop);

  const Options options_;
  mutable std::shared_mutex mu_;  // guards faces_ and byID_
  std::vector<winFace> faces_;
  std::unordered_map<std::string, size_t> byID_;
  std::jthread firstScan_;  // declared last: joined before the fields it uses go away
};

}  // namespace fonts
