// UTF-8 decoding, letter classification and Go-style quoting of text. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacement for a malformed sequence
  size_t width;    // bytes consumed; 1 for a malformed sequence, 0 only for empty input
};

// The first code point of `s`.
Rune decodeRune(std::string_view s);
void appendUTF8(std::string& out, char32_t c);
// A letter (categories L*) or decimal digit (Nd) of any script.
bool isLetterOrDigit(char32_t c);

// `s` double-quoted: quotes, backslashes and control characters escaped, malformed UTF-8
// bytes written as \xNN, other text kept as it is.
std::string Quote(std::string_view s);

}  // namespace base
