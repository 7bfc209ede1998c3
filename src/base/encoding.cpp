#include "base/encoding.h"

#include <array>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

Error corruptAt(size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4] = {};
  int n = 0;          // characters collected in the current quantum
  int padding = 0;    // '=' seen in the current quantum
  bool ended = false; // a padded quantum closed the data
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (ended) return corruptAt(i);
    if (c == '=') {
      // Padding may only fill the last one or two places of a quantum.
      if (n < 2) return corruptAt(i);
      quad[n++] = 0;
      ++padding;
      if (n == 4) ended = true;
      continue;
    }
    if (padding > 0 || kDecode[c] < 0) return corruptAt(i);
    quad[n++] = uint32_t(kDecode[c]);
    if (n == 4) {
      uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out += char(v >> 16);
      out += char((v >> 8) & 0xff);
      out += char(v & 0xff);
      n = 0;
    }
  }
  if (ended) {
    // Like common decoders, unused low bits of the last character are ignored.
    uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6;
    out += char(v >> 16);
    if (padding == 1) out += char((v >> 8) & 0xff);
    return out;
  }
  if (n != 0) return corruptAt(text.size());
  return out;
}

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace base
