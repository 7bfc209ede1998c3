// Job request bodies: the body reader, the strict request decoder and the lenient payload
// envelope with its Base64 data and overlays.
#include <cstdint>

#include "httpapi/internal.h"
#include "httpapi/payload.h"

namespace {

class FuzzRequest : public http::Request {
 public:
  explicit FuzzRequest(std::string body) : body_(std::move(body)) {}
  base::Context Context() const override { return base::Context::Background(); }
  base::Result<std::string> ReadBody(size_t limit) override {
    if (body_.size() > limit) return http::ErrBodyTooLarge;
    return body_;
  }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRequest r(std::string(reinterpret_cast<const char*>(data), size));
  httpapi::createJobRequest req;
  if (httpapi::decodeJSON(r, req)) return 0;
  auto payload = httpapi::decodePayload(req.payload);
  (void)payload;
  return 0;
}
