// libFuzzer target for the SFNT path of the font scan: arbitrary bytes opened with FreeType
// and named from their naming table. Checks the face invariants and that every name decodes to
// valid UTF-8 (the strict JSON writer throws otherwise).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fonts/scan_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One scanner for all inputs, as one scan reuses it for every file.
  static fonts::Scanner scanner;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fonts::Face face =
      scanner.parseSFNT(bytes, {"/fuzz/input.ttf"}, fonts::Format::TTF, base::Instant::Now());
  if (face.loadable == face.loadFailureCode.has_value()) __builtin_trap();
  if (face.loadable != face.fileSizeBytes.has_value()) __builtin_trap();
  if (face.loadable && *face.fileSizeBytes != static_cast<int64_t>(size)) __builtin_trap();
  if (face.id.size() != 28 || face.style.empty()) __builtin_trap();
  (void)fonts::ToJSON(face).dump();
  return 0;
}
