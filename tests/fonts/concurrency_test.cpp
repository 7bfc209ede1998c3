// Downloads and scans read files outside the catalogue lock: while one of them is held in the
// middle of a read, listings, look-ups and other downloads still answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string_view>
#include <thread>

#include "font_files.h"
#include "fonts/windows.h"

namespace fonts {
namespace {

using namespace fonts::testing;
using namespace std::chrono_literals;

const base::Context ctx = base::Context::Background();

// Holds the first read of a file whose name ends in `suffix`, once armed, until released.
struct ReadGate {
  std::atomic<bool> armed{false};
  std::string suffix = "DejaVuSans.ttf";
  std::latch entered{1};
  std::latch release{1};

  void operator()(const std::string& path) {
    if (path.ends_with(suffix) && armed.exchange(false)) {
      entered.count_down();
      release.wait();
    }
  }
};

class HeldReads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "Fonts");
    fs::copy_file(kDejaVuSans, tmp_.path() / "Fonts" / "DejaVuSans.ttf");
    fs::copy_file(kCantarell, tmp_.path() / "Fonts" / "Cantarell-Regular.otf");
  }

  // Runs `fn` on another thread; it must finish while the gate holds a read.
  template <class F>
  static auto whileHeld(F fn) {
    auto f = std::async(std::launch::async, fn);
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready) << "blocked by a held read";
    return f.get();
  }

  static std::vector<Face> waitForFaces(WindowsProvider& p, size_t n) {
    for (int i = 0; i < 2000; ++i) {
      auto faces = *p.List(ctx);
      if (faces.size() == n) return faces;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the first scan did not finish";
    return {};
  }

  TempDir tmp_;
  ScopedEnv windir_{"WINDIR", tmp_.path().string()};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
};

TEST_F(HeldReads, FirstScanInProgressShowsAnEmptyCatalogue) {
  ReadGate gate;
  gate.suffix = "Cantarell-Regular.otf";  // the first file in name order
  gate.armed = true;
  WindowsProvider p({.onFile = std::ref(gate)});
  gate.entered.wait();
  whileHeld([&] {
    EXPECT_TRUE(p.List(ctx)->empty());
    EXPECT_TRUE(base::Is(p.Get(ctx, "fnt_000000000000000000000000").error(), ErrFontNotFound));
    EXPECT_TRUE(base::Is(p.File(ctx, "fnt_000000000000000000000000", 0).error(), ErrFontNotFound));
  });
  gate.release.count_down();
  EXPECT_EQ(waitForFaces(p, 2).size(), 2u);
}

TEST_F(HeldReads, DownloadDoesNotHoldUpOthers) {
  ReadGate gate;
  WindowsProvider p({.onFile = std::ref(gate)});
  const auto faces = waitForFaces(p, 2);  // Cantarell, DejaVu
  gate.armed = true;
  auto download = std::async(std::launch::async, [&] { return p.File(ctx, faces[1].id, 0); });
  gate.entered.wait();
  whileHeld([&] {
    EXPECT_EQ(p.List(ctx)->size(), 2u);
    EXPECT_EQ(p.Get(ctx, faces[1].id)->fullName, "DejaVu Sans");
    EXPECT_TRUE(p.File(ctx, faces[0].id, 0).ok());
    EXPECT_FALSE(p.Refresh(ctx));  // even a rescan, which takes the write lock to swap
  });
  gate.release.count_down();
  auto file = download.get();
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file->data, readAll(kDejaVuSans));
}

TEST_F(HeldReads, RescanDoesNotHoldUpReaders) {
  ReadGate gate;
  WindowsProvider p({.onFile = std::ref(gate)});
  const auto faces = waitForFaces(p, 2);
  fs::copy_file(kDejaVuSansBold, tmp_.path() / "Fonts" / "DejaVuSans-Bold.ttf");
  gate.armed = true;
  auto rescan = std::async(std::launch::async, [&] { return p.Refresh(ctx); });
  gate.entered.wait();
  whileHeld([&] {
    EXPECT_EQ(p.List(ctx)->size(), 2u);  // still the old catalogue
    EXPECT_EQ(p.Get(ctx, faces[0].id)->fullName, "Cantarell Regular");
    EXPECT_TRUE(p.File(ctx, faces[0].id, 0).ok());
  });
  gate.release.count_down();
  EXPECT_FALSE(rescan.get());
  EXPECT_EQ(p.List(ctx)->size(), 3u);
}

}  // namespace
}  // namespace fonts
