// Byte-level helpers shared by the JSON reader and writer. Internal to base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base::json::detail {

// Printable ASCII other than '"' and '\\': the bytes a JSON string holds as they are.
inline bool plainByte(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The end of the run of plain bytes that starts at p; eight bytes at a time while none of
// them needs a closer look.
inline const char* plainRun(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  // Non-zero when some byte of x is below n (n <= 128).
  auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if ((below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1) | below(x, 0x20) | (x & kHighs)) != 0) {
      break;
    }
    p += 8;
  }
  while (p != end && plainByte(*p)) ++p;
  return p;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at p (no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
inline size_t utf8Length(const char* p, const char* end) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char lead = byte(0), low = 0x80, high = 0xBF;
  size_t n;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size_t(end - p) < n || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace base::json::detail
