/*
 * Builds errors as immutable shared nodes. New starts a chain with no cause, Wrap points a new
 * node at the cause's node, and Is walks that chain by cause(), comparing node pointers rather
 * than text.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace base {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), nullptr}));
}

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), cause.impl_}));
}

const std::string& Error::message() const {
  // A function-local static lets an empty Error hand out a reference that outlives the call.
  static const std::string empty;
  return impl_ ? impl_->message : empty;
}

Error Error::cause() const { return impl_ ? Error(impl_->cause) : Error(); }

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

Error SystemError(std::string_view context, int errnum) {
  char buf[256];
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Only the first byte is lowered, so the system text reads naturally after the colon.
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return Error::New(fmt::format("{}: {}", context, text));
}

}  // namespace base
