// Base64 (standard alphabet, padding required) and hexadecimal text. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

std::string Base64Encode(std::span<const uint8_t> bytes);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}
// Decodes standard Base64 with padding; CR and LF anywhere are skipped. Any other byte outside
// the alphabet, a missing or misplaced '=', or stray bits after the last character is an error
// naming the offending input offset.
Result<std::string> Base64Decode(std::string_view text);

// Lower-case hexadecimal, high nibble first.
std::string HexLower(std::span<const uint8_t> bytes);

}  // namespace base
