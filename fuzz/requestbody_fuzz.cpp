// Request bodies: the 6 MiB body reader and the strict decoder of a settings change.
#include <cstdint>
#include <string_view>

#include "httpapi/internal.h"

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
  config::Update update;
  base::Error err = httpapi::decodeJSON(r, update);
  (void)err;
  return 0;
}
