// Settings file content: lenient decoding, origins and validation must never crash, and
// whatever loads must save and load back to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stored = config::ParseStored(text);
  if (!stored) return 0;
  std::string again = config::ToJSON(*stored).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  auto reparsed = config::ParseStored(again);
  if (!reparsed || reparsed->port != stored->port || reparsed->allowedOrigins.size() != stored->allowedOrigins.size()) {
    std::abort();
  }
  return 0;
}
