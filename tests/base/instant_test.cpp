/*
 * Tests for Instant, the timestamp type. They check the zero instant's text, parsing and
 * formatting of RFC 3339 timestamps with fractions and UTC offsets, and conversion to UTC. They
 * also cover rejection of incomplete or out-of-range timestamps and the compact human-readable
 * text of durations.
 */
#include "base/instant.h"

#include <gtest/gtest.h>

using base::Instant;

TEST(Instant, ZeroInstantText) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Text(), "0001-01-01T00:00:00Z");
}

TEST(Instant, TextAndParseRoundTrip) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-12-15T04:46:29Z", "2026-12-15T04:46:29Z"},
      {"2026-12-15T04:46:29.500Z", "2026-12-15T04:46:29.5Z"},
      {"2026-12-15T04:46:29.000000001Z", "2026-12-15T04:46:29.000000001Z"},
      {"2026-12-15T04:46:29.000Z", "2026-12-15T04:46:29Z"},
      {"2026-12-15T12:46:29+08:00", "2026-12-15T12:46:29+08:00"},
      {"1969-12-31T23:59:59.25-01:30", "1969-12-31T23:59:59.25-01:30"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  // Text trims trailing zeros from the fraction and drops it when it is all zeros: ".500" becomes
  // ".5" and ".000" vanishes. The original offset is kept rather than converted.
  for (const auto& c : cases) {
    auto t = Instant::Parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->Text(), c.out);
  }
  auto east = Instant::Parse("2026-12-15T12:46:29+08:00");
  EXPECT_EQ(east->UTC().Text(), "2026-12-15T04:46:29Z");
}

TEST(Instant, ParseRejectsMalformed) {
  for (const char* bad : {"", "2026-12-15", "2026-12-15T04:46:29", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-12-15T04:46:29.Z", "2026-12-15T04:46:29Zjunk",
                          "2026-12-15T24:00:00Z"}) {
    // Rejected cases: a missing time or zone, month 13, February 30, a dot with no digits,
    // trailing text after the zone, and hour 24.
    EXPECT_FALSE(Instant::Parse(bad)) << bad;
  }
}

TEST(DurationText, ReadsLikeAPerson) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},          {100ns, "100ns"},         {150us, "150µs"},
      {1500us, "1.5ms"},    {2003ms, "2.003s"},       {90s, "1m30s"},
      {3600s, "1h0m0s"},    {-1500us, "-1.5ms"},      {1234567ns, "1.234567ms"},
  };
  // Units cascade from hours down: 90s becomes "1m30s", 3600s keeps the zero lower units as
  // "1h0m0s", and sub-second values pick the largest unit that keeps an integer part, such as
  // 1500us giving "1.5ms".
  for (const auto& c : cases) EXPECT_EQ(base::DurationText(c.d), c.text);
}
