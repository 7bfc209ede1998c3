// Errors as values: an empty Error means success; a non-empty one holds a message,
// an optional wrapped cause and an identity. Safe to copy and share between threads.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with its own identity, e.g. `inline const Error ErrNotFound = Error::New("...")`.
  static Error New(std::string message);
  // A new error whose text is `message` and whose cause (reachable by Is) is `cause`.
  static Error Wrap(std::string message, const Error& cause);

  explicit operator bool() const { return impl_ != nullptr; }
  // The full text; empty for no error.
  const std::string& message() const;
  // The wrapped error, or no error.
  Error cause() const;

  // True when both are the same error value (not merely the same text).
  bool SameAs(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// True when `err` or any error it wraps is `target` itself (identity, never text).
bool Is(const Error& err, const Error& target);

namespace detail {
inline const Error& firstError() {
  static const Error none;
  return none;
}
template <class A, class... Rest>
const Error& firstError(const A& a, const Rest&... rest) {
  if constexpr (std::is_same_v<std::decay_t<A>, Error>) {
    if (a) return a;
  }
  return firstError(rest...);
}
}  // namespace detail

// An operating-system error as text: "<context>: <system message>", e.g.
// "open /x/config.json: permission denied". The system message starts in lower case.
Error SystemError(std::string_view context, int errnum);

// Formats a message; the first Error argument becomes the wrapped cause:
// Errorf("load config: {}", err) reads "load config: <err>" and Is(result, err) holds.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  const Error& cause = detail::firstError(args...);
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), cause);
}

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}     // NOLINT: must hold an error

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; empty when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};
