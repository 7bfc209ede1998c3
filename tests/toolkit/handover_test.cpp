/*
 * Tests the hand-over message codec, the private-folder check, the runtime-folder choice and the
 * backend choice. The codec cases are built byte by byte with be32 and text, so the expected
 * layout can be read from them: a count, a length-prefixed folder, then that many length-prefixed
 * arguments. Every malformed body must fail with a message starting "malformed hand-over". The
 * folder tests work inside a RuntimeDirEnv scratch folder that is removed when each test ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "toolkit/backend.h"
#include "toolkit/single_instance.h"
#include "toolkit_test_util.h"

namespace {

using toolkit::HandOver;

// Encodes v most significant byte first; 258 gives the bytes 0, 0, 1, 2.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// A length-prefixed string: text("ab") is be32(2) followed by 'a' and 'b', six bytes in all.
std::string text(std::string_view s) {
  return be32(static_cast<uint32_t>(s.size())) + std::string(s);
}

TEST(HandOverCodec, RoundTripKeepsEveryByte) {
  // The arguments cover an empty one, bytes that are not UTF-8, and quotes, all of which must come
  // back unchanged.
  HandOver h{{"merivane", "", "two words", "\xff\xfe not utf-8", "--x=\"q\""},
             "/home/u/dir with space"};
  auto back = toolkit::decodeHandOver(toolkit::encodeHandOver(h));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->workingDir, h.workingDir);

  // A default HandOver must still encode to a body that decodes, with no arguments.
  auto empty = toolkit::decodeHandOver(toolkit::encodeHandOver({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->args.empty());
}

TEST(HandOverCodec, RefusesMalformedMessages) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"count only", be32(1)},
      {"count far beyond the body", be32(0xffffffff) + text("/")},
      {"argument length beyond the body", be32(1) + text("/") + be32(100) + "abc"},
      {"missing argument", be32(2) + text("/") + text("a")},
      {"trailing bytes", be32(1) + text("/") + text("a") + "x"},
      {"NUL in argument", be32(1) + text("/") + text(std::string("a\0b", 3))},
      {"NUL in folder", be32(0) + text(std::string("/\0", 2))},
      {"longer than the limit", be32(0) + text(std::string(toolkit::kMaxHandOverBytes, 'a'))},
  };
  for (const auto& c : cases) {
    auto r = toolkit::decodeHandOver(c.body);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error().message(), testing::StartsWith("malformed hand-over")) << c.name;
  }
}

class PrivateDir : public testing::Test {
 protected:
  toolkit_test::RuntimeDirEnv tmp;  // only as a scratch folder here
  // Joins with a plain slash, so names must not start with one.
  std::string at(const char* name) { return tmp.path + "/" + name; }
};

TEST_F(PrivateDir, CreatesAMissingFolderClosedToOthers) {
  ::umask(0);  // the folder's mode must not depend on the caller's umask
  EXPECT_FALSE(toolkit::ensurePrivateDir(at("new")));
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::lstat(at("new").c_str(), &st), 0);
  // Only the permission bits are compared; 0700 means the owner alone can read, write and enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(toolkit::ensurePrivateDir(at("new")));  // existing and fine
}

TEST_F(PrivateDir, RefusesWhatAnotherUserCouldUse) {
  ASSERT_EQ(::mkdir(at("open").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(at("open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("target").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  ASSERT_TRUE(std::ofstream(at("file")).good());
  // ensurePrivateDir reports failure as a true value, so all three must be refused: a folder
  // others can read, a symlink even to a private folder, and a plain file.
  for (const char* name : {"open", "link", "file"}) {
    EXPECT_TRUE(toolkit::ensurePrivateDir(at(name))) << name;
  }
}

TEST(RuntimeDir, UsesAbsoluteXdgRuntimeDirElseAPrivateTmpFolder) {
  toolkit_test::RuntimeDirEnv env;
  // An absolute XDG_RUNTIME_DIR is returned unchanged.
  auto dir = toolkit::runtimeDir("merivane");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, env.path);

  // A relative value is ignored, like an unset one.
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // The pid keeps parallel runs apart; for pid 42 and euid 1000 the expected folder is
  // /tmp/merivane-test-42-1000.
  std::string id = "merivane-test-" + std::to_string(::getpid());
  dir = toolkit::runtimeDir(id);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, "/tmp/" + id + "-" + std::to_string(::geteuid()));
  std::filesystem::remove(*dir);

  // Ids that are empty, contain a slash or start with a dot are refused.
  for (const char* bad : {"", "../x", "a/b", ".hidden"})
    EXPECT_FALSE(toolkit::runtimeDir(bad).ok()) << bad;
}

TEST(ChooseBackend, HeadlessOnlyWithoutAnyDisplay) {
  struct Case {
    const char* display;
    const char* wayland;
    toolkit::BackendKind want;
  };
  using enum toolkit::BackendKind;
  // Headless is expected only when both variables are unset or empty; any non-empty value picks
  // Window.
  const Case cases[] = {
      {nullptr, nullptr, Headless},   {"", "", Headless},          {":0", nullptr, Window},
      {nullptr, "wayland-0", Window}, {":0", "wayland-0", Window}, {"", "wayland-0", Window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit::chooseBackend(c.display, c.wayland), c.want)
        << (c.display ? c.display : "unset") << " / " << (c.wayland ? c.wayland : "unset");
  }
}

}  // namespace
