// Request bodies: the 6 MiB body reader and the strict decoder of a settings change.
#include <cstdint>
#include <string_view>

#include "fuzz_request.h"
#include "httpapi/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRequest r(std::string(reinterpret_cast<const char*>(data), size));
  config::Update update;
  base::Error err = httpapi::decodeJSON(r, update);
  (void)err;
  return 0;
}
