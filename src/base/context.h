// Cancellation and deadlines shared across threads, in the shape of a Go context:
// a tree of contexts where cancelling a parent cancels every child. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

inline const Error ErrCanceled = Error::New("context canceled");
inline const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // A context that is never done.
  static Context Background();
  // A child that ends when `cancel` is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends at `deadline` (ErrDeadlineExceeded).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; no error before.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done.
  void Wait() const;
  // Blocks until done or `timeout` passed; returns Done().
  bool WaitFor(Clock::duration timeout) const;

  // Calls `fn` once when the context ends (at once, on this thread, if it already has).
  // The callback runs without any context lock held. Returns a handle for Unregister.
  uint64_t OnDone(std::function<void()> fn) const;
  // Removes a callback that has not run yet.
  void Unregister(uint64_t handle) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelFunc> newChild(const Context& parent,
                                                 std::optional<Clock::time_point> deadline);
  std::shared_ptr<State> state_;  // null for Background
};

}  // namespace base
