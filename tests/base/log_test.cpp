/*
 * Tests for the key=value logger. The captured output is one line per record with time, level,
 * message and fields. Values are quoted only when they need it, and records below the logger's
 * level are dropped.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;

namespace {

class CapturingLogger : public base::Logger {
 public:
  std::string lines;

 protected:
  // Collects the finished lines instead of printing them, so the tests can match the exact output.
  void write(const std::string& line) override { lines += line; }
};

}  // namespace

TEST(Logger, WritesOneKeyValueLine) {
  CapturingLogger log;
  log.Info("config loaded", {{"path", "/tmp/a b/config.json"}, {"port", 17632},
                             {"tokenConfigured", true}, {"took", 1500us}});
  std::regex line(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO msg="config loaded" )"
      R"(path="/tmp/a b/config.json" port=17632 tokenConfigured=true took=1.5ms\n)");
  // The message and path contain spaces and are quoted, while port, bool and the duration, written
  // in DurationText form, are bare.
  EXPECT_TRUE(std::regex_match(log.lines, line)) << log.lines;
}

TEST(Logger, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"}, {"", "\"\""}, {"a b", "\"a b\""}, {"k=v", "\"k=v\""},
               {"say \"hi\"", R"("say \"hi\"")"}, {"line\nbreak", R"("line\nbreak")"},
               {"正在初始化", "正在初始化"}};
  // Quoting is needed for empty text, spaces, '=', quotes and line breaks. Inner quotes and
  // newlines are escaped, while non-ASCII text stays bare.
  for (const auto& c : cases) EXPECT_EQ(base::QuoteIfNeeded(c.in), c.out);
}

TEST(Logger, DropsRecordsBelowItsLevel) {
  CapturingLogger log;
  log.Debug("hidden");
  log.Warn("shown", {{"error", base::Error::New("bind: in use")}});
  EXPECT_EQ(log.lines.find("hidden"), std::string::npos);
  EXPECT_NE(log.lines.find(R"(level=WARN msg=shown error="bind: in use")"), std::string::npos);
}
