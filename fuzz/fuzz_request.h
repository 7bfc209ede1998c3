// An HTTP request whose body is the fuzzer's input, for the body-reading fuzz targets.
#pragma once

#include <string>

#include "http/http.h"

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
