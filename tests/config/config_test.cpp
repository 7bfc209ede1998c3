/*
 * Tests for the settings store. Validate checks bounds in a fixed order, and Apply merges a
 * partial Update and validates the result. ToView hides the token behind a fingerprint. LoadOrInit
 * creates a default file on first start and reads it back later. Load reports bad files without
 * touching them and fills in desktop origins. Save writes through a temporary file then renames
 * it, so a failed step leaves the old file. Rotate issues a new token, and the path helpers follow
 * XDG rules. Files live in TempDir folders.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tempdir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The defaults plus a 64-character token, so each test changes only the fields it is checking.
config::Stored validSettings() {
  config::Stored s = config::Defaults();
  s.token = std::string(64, 'a');
  return s;
}

}  // namespace

TEST(Validate, ChecksBoundsInOrder) {
  struct Case {
    int32_t port;
    std::string level;
    int64_t maxFont;
    std::string error;
  } cases[] = {
      {1024, "info", 1048576, ""},
      {65535, "error", 134217728, ""},
      {1023, "info", 1048576, "port 1023 out of range [1024, 65535]"},
      {65536, "info", 1048576, "port 65536 out of range [1024, 65535]"},
      {80, "INFO", 0, "port 80 out of range [1024, 65535]"},
      {2000, "INFO", 0, "invalid logLevel \"INFO\""},
      {2000, "", 1048576, "invalid logLevel \"\""},
      {2000, "debug", 1048575, "maxFontFileBytes 1048575 out of range [1048576, 134217728]"},
      {2000, "warn", 134217729, "maxFontFileBytes 134217729 out of range [1048576, 134217728]"},
  };
  // Only the first failing check is reported, in port, logLevel, maxFontFileBytes order. Port 80
  // with "INFO" and 0 names only the port. Both bounds are inclusive, and logLevel is
  // case-sensitive.
  for (const auto& c : cases) {
    config::Stored s = validSettings();
    s.port = c.port;
    s.logLevel = c.level;
    s.maxFontFileBytes = c.maxFont;
    EXPECT_EQ(config::Validate(s).message(), c.error) << c.port << " " << c.level;
  }
}

TEST(Apply, ReplacesPresentFieldsAndValidates) {
  config::Stored s = validSettings();
  config::Update u;
  u.port = 18000;
  u.allowedOrigins = std::vector<std::string>{"http://example.test"};
  // Only fields set in the Update replace values, so logLevel keeps "info". The merged settings
  // are validated, so an invalid level makes Apply fail.
  auto next = config::Apply(s, u);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->port, 18000);
  EXPECT_EQ(next->allowedOrigins, std::vector<std::string>{"http://example.test"});
  EXPECT_EQ(next->logLevel, "info");
  u.logLevel = "loud";
  EXPECT_EQ(config::Apply(s, u).error().message(), "invalid logLevel \"loud\"");
}

TEST(View, HidesTheTokenBehindAFingerprint) {
  config::Stored s = validSettings();
  s.token = "abc";
  auto j = config::ToJSON(config::ToView(s));
  // The expected value is "tok_" followed by the first 12 hex digits of the SHA-256 of "abc"
  // checked in the crypto test. A zero tokenCreatedAt shows as null.
  EXPECT_EQ(j["tokenFingerprint"], "tok_ba7816bf8f01");
  EXPECT_TRUE(j["tokenConfigured"].get<bool>());
  EXPECT_TRUE(j["tokenCreatedAt"].is_null());
  EXPECT_FALSE(j.contains("token"));
  s.token.clear();
  auto empty = config::ToJSON(config::ToView(s));
  EXPECT_TRUE(empty["tokenFingerprint"].is_null());
  EXPECT_FALSE(empty["tokenConfigured"].get<bool>());
  // An empty token has no fingerprint: it shows as null and tokenConfigured is false.
  EXPECT_EQ(config::Fingerprint(""), "");
}

TEST(LoadOrInit, CreatesTheFileWithDefaultsOnFirstStart) {
  TempDir dir;
  std::string path = dir / "Tolvaric/config.json";
  auto s = config::LoadOrInit(path);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->port, 17632);
  EXPECT_EQ(s->allowedOrigins.size(), 7u);
  EXPECT_EQ(s->token.size(), 64u);
  EXPECT_FALSE(s->tokenCreatedAt.IsZero());
  EXPECT_TRUE(s->tokenRotatedAt.IsZero());

  std::string text = ReadFile(path);
  // The file is indented by two spaces with port as the first key and token second. A zero instant
  // is written out as its year-one text rather than left out, and the file has no final newline.
  EXPECT_EQ(text.rfind("{\n  \"port\": 17632,\n  \"token\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("\"tokenRotatedAt\": \"0001-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is readable by its owner only, and the created folder is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "Tolvaric").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second start reads the same settings back.
  auto again = config::LoadOrInit(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, s->token);
  EXPECT_EQ(again->tokenCreatedAt, s->tokenCreatedAt);
}

TEST(Load, ReportsBadFilesAndNeverReplacesThem) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {R"({"port":17632,"logLevel":"info"})",
       "invalid config: maxFontFileBytes 0 out of range [1048576, 134217728]"},
      {R"({"port":80,"logLevel":"info","maxFontFileBytes":1048576})",
       "invalid config: port 80 out of range [1024, 65535]"},
      {"{not json", "parse config: "},
      {R"({"port":"17632"})", "parse config: "},
  };
  // A fresh folder per case. Keys absent from the file load as zero, so the first case fails on
  // maxFontFileBytes 0. Non-JSON text and a string port fail as parse errors, and in every case
  // the file is left byte for byte as written.
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir / "config.json";
    WriteFile(path, c.content);
    auto s = config::LoadOrInit(path);
    ASSERT_FALSE(s) << c.content;
    EXPECT_EQ(s.error().message().rfind(c.error, 0), 0u) << s.error().message();
    EXPECT_EQ(ReadFile(path), c.content);
  }
}

TEST(Load, AppendsDesktopOriginsReadsKeysInAnyCaseIgnoresUnknownKeys) {
  TempDir dir;
  std::string path = dir / "config.json";
  WriteFile(path, R"({"PORT":2000,"loglevel":"warn","maxFontFileBytes":1048576,"extra":1,)"
                  R"("allowedOrigins":["https://tauri.localhost","http://a.test"]})");
  auto s = config::Load(path);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->port, 2000);
  EXPECT_EQ(s->logLevel, "warn");
  // Keys match in any case and unknown keys are ignored. The file's own origins come first and two
  // further desktop origins follow. A null list loads as exactly DesktopOrigins().
  EXPECT_EQ(s->allowedOrigins,
            (std::vector<std::string>{"https://tauri.localhost", "http://a.test",
                                      "http://tauri.localhost", "tauri://localhost"}));

  WriteFile(path, R"({"port":2000,"logLevel":"warn","maxFontFileBytes":1048576,"allowedOrigins":null})");
  EXPECT_EQ(config::Load(path)->allowedOrigins, config::DesktopOrigins());
}

TEST(Load, MissingFileIsErrNoConfigItself) {
  TempDir dir;
  auto s = config::Load(dir / "absent.json");
  ASSERT_FALSE(s);
  // SameAs checks that the error is ErrNoConfig itself, not an error wrapping it.
  EXPECT_TRUE(s.error().SameAs(config::ErrNoConfig));
}

TEST(Save, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  std::string path = dir / "cfg/config.json";
  config::Stored s = validSettings();
  ASSERT_FALSE(config::Save(path, s));
  std::string before = ReadFile(path);
  // A folder where the temporary file should go makes the write fail, even for root.
  std::filesystem::create_directories(path + ".tmp");
  s.port = 3000;
  base::Error err = config::Save(path, s);
  EXPECT_EQ(err.message().rfind("write temp config: open ", 0), 0u) << err.message();
  EXPECT_EQ(ReadFile(path), before);
}

TEST(Save, ReportsEachFailingStep) {
  TempDir dir;
  config::Stored s = validSettings();
  // The folder cannot be created where a file stands.
  WriteFile(dir / "blocker", "x");
  EXPECT_EQ(config::Save(dir / "blocker/config.json", s).message().rfind("create config dir: ", 0), 0u);
  // The rename cannot replace a folder; the old content stays and the temp file is left.
  std::filesystem::create_directories(dir / "cfg/config.json/inner");
  base::Error err = config::Save(dir / "cfg/config.json", s);
  EXPECT_EQ(err.message().rfind("replace config: ", 0), 0u) << err.message();
  EXPECT_TRUE(std::filesystem::exists(dir / "cfg/config.json.tmp"));
}

TEST(Rotate, SetsNewTokenAndInstants) {
  config::Stored s = validSettings();
  auto r = config::Rotate(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token.size(), 64u);
  EXPECT_EQ(r->settings.token, r->token);
  EXPECT_NE(r->token, s.token);
  EXPECT_FALSE(r->settings.tokenCreatedAt.IsZero());
  EXPECT_LE(r->settings.tokenCreatedAt, r->settings.tokenRotatedAt);
  // A second rotation keeps the first creation instant and changes only the token and the rotation
  // instant.
  auto again = config::Rotate(r->settings);
  EXPECT_EQ(again->settings.tokenCreatedAt, r->settings.tokenCreatedAt);
  EXPECT_NE(again->token, r->token);
}

TEST(Paths, FollowXdgRules) {
  using testsupport::ScopedEnv;
  {
    // XDG_CONFIG_HOME wins over HOME when set. Without it the file goes under HOME/.config, and
    // without HOME neither path can be built, so both return errors.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*config::DefaultConfigPath(), "/x/cfg/Tolvaric/config.json");
    EXPECT_EQ(*config::DownloadsDir(), "/home/u/Downloads");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*config::DefaultConfigPath(), "/home/u/.config/Tolvaric/config.json");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(config::DefaultConfigPath());
    EXPECT_FALSE(config::DownloadsDir());
  }
}
