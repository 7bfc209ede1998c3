// Job request bodies: the body reader, the strict request decoder and the lenient payload
// envelope with its Base64 data and overlays.
#include <cstdint>

#include "fuzz_request.h"
#include "httpapi/internal.h"
#include "httpapi/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRequest r(std::string(reinterpret_cast<const char*>(data), size));
  httpapi::createJobRequest req;
  if (httpapi::decodeJSON(r, req)) return 0;
  auto payload = httpapi::decodePayload(req.payload);
  (void)payload;
  return 0;
}
