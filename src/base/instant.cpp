/*
 * Converts between Instant values and text by hand. appendCivil turns seconds plus an offset into
 * a calendar date through std::chrono day counts, and Parse reads RFC 3339 through a Cursor, then
 * subtracts the offset. Both share the digit and offset writers. LocalLogTime reuses those writers
 * with the zone offset from localtime_r, while DurationText picks its unit by magnitude.
 */
#include "base/instant.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace base {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, not 0, so instants before 1970 fall
// on the previous day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Appends `value` in decimal, zero-padded to `width` digits.
void appendDigits(std::string& out, int64_t value, int width) {
  char digits[24];
  // Only the magnitude becomes digits, and the sign goes before the zero padding, so -5 at width 2
  // gives "-05".
  auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
  if (value < 0) out += '-';
  for (int n = int(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}

// Appends the civil date and time of `unixSeconds` shifted by `offset`. Written by hand rather
// than through fmt: job records and events carry several instants each.
void appendCivil(std::string& out, int64_t unixSeconds, int32_t offset) {
  int64_t local = unixSeconds + offset;
  int64_t dayNumber = floorDiv(local, kSecondsPerDay);
  // Because dayNumber was floored, secOfDay is always in [0, 86400).
  int64_t secOfDay = local - dayNumber * kSecondsPerDay;
  year_month_day ymd{sys_days{days{dayNumber}}};
  appendDigits(out, int(ymd.year()), 4);
  out += '-';
  appendDigits(out, unsigned(ymd.month()), 2);
  out += '-';
  appendDigits(out, unsigned(ymd.day()), 2);
  out += 'T';
  appendDigits(out, secOfDay / 3600, 2);
  out += ':';
  appendDigits(out, (secOfDay / 60) % 60, 2);
  out += ':';
  appendDigits(out, secOfDay % 60, 2);
}

// "Z" for UTC, else "+hh:mm" or "-hh:mm".
void appendOffset(std::string& out, int32_t offsetSeconds) {
  if (offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  int32_t abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  out += offsetSeconds < 0 ? '-' : '+';
  appendDigits(out, abs / 3600, 2);
  out += ':';
  appendDigits(out, (abs / 60) % 60, 2);
}

struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Reads exactly n decimal digits; on any failure neither i nor out changes.
  bool digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  bool litAnyCase(char c) {
    // Accepts c or the byte 32 above it, which is its lower-case form only for an upper-case
    // letter; the callers pass 'T' and 'Z'.
    if (i < s.size() && (s[i] == c || s[i] == c + ('a' - 'A'))) return ++i, true;
    return false;
  }
};

}  // namespace

Instant Instant::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Flooring keeps nanos in [0, 1e9) before 1970: -1ns becomes second -1 with 999999999 nanos.
  int64_t secs = floorDiv(ns, 1'000'000'000);
  return {secs, int32_t(ns - secs * 1'000'000'000), 0};
}

Instant Instant::Now() { return FromSystem(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Instant::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(nanos)));
}

std::string Instant::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

void Instant::AppendText(std::string& out) const {
  appendCivil(out, unixSeconds, offsetSeconds);
  if (nanos != 0) {
    int32_t fraction = nanos;
    int width = 9;
    // The loop always ends because nanos is non-zero here; 500000000 stops at fraction 5 and width
    // 1, giving ".5".
    for (; fraction % 10 == 0; fraction /= 10) --width;  // trailing zeros are dropped
    out += '.';
    appendDigits(out, fraction, width);
  }
  appendOffset(out, offsetSeconds);
}

Result<Instant> Instant::Parse(std::string_view text) {
  auto fail = [&] { return Error::New(fmt::format("parsing time \"{}\" as RFC 3339", text)); };
  Cursor c{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, mo) || !c.lit('-') || !c.digits(2, d) ||
      !c.litAnyCase('T') || !c.digits(2, h) || !c.lit(':') || !c.digits(2, mi) || !c.lit(':') ||
      !c.digits(2, s)) {
    return fail();
  }
  int32_t nanos = 0;
  if (c.lit('.')) {
    size_t start = c.i;
    int64_t scale = 100'000'000;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      // Digits beyond the ninth must still be digits but add nothing, so the fraction is
      // truncated, not rounded.
      if (scale > 0) nanos += int32_t((text[c.i] - '0') * scale);
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return fail();
  }
  int32_t offset = 0;
  if (!c.litAnyCase('Z')) {
    bool negative = c.lit('-');
    if (!negative && !c.lit('+')) return fail();
    int oh, om;
    // Offsets are limited to 23 hours 59 minutes in either direction.
    if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || oh > 23 || om > 59) return fail();
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  }
  if (c.i != text.size()) return fail();
  year_month_day ymd{std::chrono::year{y}, std::chrono::month{unsigned(mo)},
                     std::chrono::day{unsigned(d)}};
  // Calendar checks come after the whole text has been read. ymd.ok() rejects dates such as
  // February 30, and a second of 60 is refused.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return fail();
  int64_t dayNumber = sys_days{ymd}.time_since_epoch().count();
  // Subtracting the offset yields UTC seconds, so 10:00+02:00 becomes 08:00Z, while the offset
  // itself is kept for display.
  int64_t secs = dayNumber * kSecondsPerDay + h * 3600 + mi * 60 + s - offset;
  return Instant{secs, nanos, offset};
}

std::string LocalLogTime(std::chrono::system_clock::time_point tp) {
  Instant utc = Instant::FromSystem(tp);
  std::time_t t = std::time_t(utc.unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff is the zone offset in effect at that very instant, including daylight saving.
  int32_t offset = int32_t(local.tm_gmtoff);
  std::string out;
  appendCivil(out, utc.unixSeconds, offset);
  out += '.';
  // Milliseconds are always written, truncated from nanos rather than rounded.
  appendDigits(out, utc.nanos / 1'000'000, 3);
  appendOffset(out, offset);
  return out;
}

std::string LocalPlainTime(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped ("1.5", "2.003", "150").
std::string fixedTrimmed(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // The fraction is zero-padded to prec digits before trimming, so frac 3 with prec 3 gives
    // "003" and the result "2.003".
    std::string f = fmt::format("{:0{}}", frac, prec);
    while (f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  return out;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating ns + 1 and then adding 1 keeps the most negative int64 from overflowing.
  uint64_t u = ns < 0 ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  if (u < 1'000) return sign + std::to_string(u) + "ns";
  if (u < 1'000'000) return sign + fixedTrimmed(u, 3) + "µs";
  if (u < 1'000'000'000) return sign + fixedTrimmed(u, 6) + "ms";
  // At a second and above: hours and minutes as whole units, seconds with a fraction.
  uint64_t totalSeconds = u / 1'000'000'000;
  // Only the remainder below a minute is printed as seconds. For 90.5s, u % 60e9 is 30.5e9,
  // written "30.5s" after "1m". A whole hour prints as "1h0m0s".
  std::string seconds = fixedTrimmed(u % 60'000'000'000, 9) + "s";
  if (totalSeconds < 60) return sign + seconds;
  uint64_t minutes = totalSeconds / 60;
  if (minutes < 60) return sign + std::to_string(minutes) + "m" + seconds;
  return sign + std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m" + seconds;
}

}  // namespace base
