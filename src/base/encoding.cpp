// Base64 and lower-case hexadecimal text. Pure functions; safe from any thread.
#include "base/encoding.h"

#include <array>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit values of the alphabet; kNotBase64 for every other byte, so that or-ing the
// values of a quantum tells whether all four characters belong to it.
constexpr uint8_t kNotBase64 = 0x80;
constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotBase64;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

// For whole quanta: each character's bits already in their place among the three output
// bytes (first byte lowest); any byte outside the alphabet sets bit 24.
constexpr uint32_t kNotInQuantum = 1u << 24;
constexpr std::array<std::array<uint32_t, 256>, 4> makePlacedTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int c = 0; c < 256; ++c) {
    uint32_t v = kDecode[size_t(c)];
    if (v == kNotBase64) {
      for (auto& table : t) table[size_t(c)] = kNotInQuantum;
      continue;
    }
    t[0][size_t(c)] = v << 2;
    t[1][size_t(c)] = v >> 4 | (v & 15) << 12;
    t[2][size_t(c)] = (v >> 2) << 8 | (v & 3) << 22;
    t[3][size_t(c)] = v << 16;
  }
  return t;
}
constexpr auto kPlaced = makePlacedTables();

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
  // Sized once for the most the text can hold (three bytes per four characters) and cut to
  // what was written at the end.
  std::string out(text.size() / 4 * 3, '\0');
  char* dst = out.data();
  auto put3 = [&dst](uint32_t v) {
    dst[0] = char(v >> 16);
    dst[1] = char((v >> 8) & 0xff);
    dst[2] = char(v & 0xff);
    dst += 3;
  };
  auto placed = [&text](int k, size_t i) {
    return kPlaced[size_t(k)][static_cast<unsigned char>(text[i])];
  };
  uint32_t quad[4] = {};
  int n = 0;          // characters collected in the current quantum
  int padding = 0;    // '=' seen in the current quantum
  bool ended = false; // a padded quantum closed the data
  for (size_t i = 0; i < text.size(); ++i) {
    // Whole quanta of alphabet characters, the bulk of any input, go four at a time; line
    // breaks, padding and errors take the character steps below.
    while (n == 0 && i + 4 <= text.size()) {
      uint32_t w = placed(0, i) | placed(1, i + 1) | placed(2, i + 2) | placed(3, i + 3);
      if (w & kNotInQuantum) break;
      dst[0] = char(w & 0xff);
      dst[1] = char((w >> 8) & 0xff);
      dst[2] = char((w >> 16) & 0xff);
      dst += 3;
      i += 4;
    }
    if (i == text.size()) break;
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
    if (padding > 0 || kDecode[c] == kNotBase64) return corruptAt(i);
    quad[n++] = kDecode[c];
    if (n == 4) {
      put3(quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3]);
      n = 0;
    }
  }
  if (!ended && n != 0) return corruptAt(text.size());
  if (ended) {
    // Like common decoders, unused low bits of the last character are ignored.
    uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6;
    *dst++ = char(v >> 16);
    if (padding == 1) *dst++ = char((v >> 8) & 0xff);
  }
  out.resize(size_t(dst - out.data()));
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
