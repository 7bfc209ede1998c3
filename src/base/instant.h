// Wall-clock instants with nanoseconds and the UTC offset they were read with, and their
// RFC 3339 text. Plain values; safe anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct Instant {
  // Seconds since 1970-01-01T00:00:00Z; the zero instant (year 1) is far below.
  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // [0, 1e9)
  int32_t offsetSeconds = 0;  // zone offset the instant is shown in; 0 = UTC ("Z")

  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  static Instant Now();  // in UTC
  static Instant FromSystem(std::chrono::system_clock::time_point tp);
  // Parses RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"); keeps the offset.
  static Result<Instant> Parse(std::string_view text);

  bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  Instant UTC() const { return {unixSeconds, nanos, 0}; }
  Instant TruncateToSeconds() const { return {unixSeconds, 0, offsetSeconds}; }
  std::chrono::system_clock::time_point ToSystem() const;

  // RFC 3339 with a fraction only when non-zero (trailing zeros dropped), "Z" for offset 0.
  std::string Text() const;
  void AppendText(std::string& out) const;

  // Same point in time, whatever the offset.
  bool operator==(const Instant& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }
  auto operator<=>(const Instant& o) const {
    if (auto c = unixSeconds <=> o.unixSeconds; c != 0) return c;
    return nanos <=> o.nanos;
  }
};

// Local time as "2006-01-02T15:04:05.000Z07:00" (milliseconds), for log records.
std::string LocalLogTime(std::chrono::system_clock::time_point tp);
// Local time as "2006/01/02 15:04:05", for the plain line logger.
std::string LocalPlainTime(std::chrono::system_clock::time_point tp);

// Durations written the way people read them: "1.5ms", "2.003s", "150µs", "1m30s", "0s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace base
