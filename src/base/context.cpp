#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once when done
  std::optional<Clock::time_point> deadline;
  uint64_t nextHandle = 1;
  std::map<uint64_t, std::function<void()>> callbacks;

  // Ends the context with `reason` unless it already ended, then runs the callbacks.
  void finish(const Error& reason) {
    std::map<uint64_t, std::function<void()>> toRun;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = reason;
      toRun.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [handle, fn] : toRun) fn();
  }
};

// Creates a child of `parent` that ends when the parent does. The parent's callback holds
// the child only weakly, so a child that is dropped without being cancelled costs nothing.
std::pair<Context, CancelFunc> Context::newChild(const Context& parent,
                                                 std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->deadline = deadline;
  if (auto parentDeadline = parent.Deadline()) {
    if (!state->deadline || *parentDeadline < *state->deadline) state->deadline = parentDeadline;
  }
  std::weak_ptr<State> weak = state;
  std::weak_ptr<State> weakParent = parent.state_;
  uint64_t handle = parent.OnDone([weak, weakParent] {
    auto s = weak.lock();
    auto p = weakParent.lock();
    if (!s || !p) return;
    Error reason;
    {
      std::lock_guard lock(p->mu);
      reason = p->err;
    }
    s->finish(reason);
  });
  CancelFunc cancel = [weak, parent, handle] {
    if (auto s = weak.lock()) s->finish(ErrCanceled);
    parent.Unregister(handle);
  };
  return {Context(state), std::move(cancel)};
}

Context Context::Background() { return Context(nullptr); }

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return newChild(parent, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point deadline) {
  auto child = newChild(parent, deadline);
  std::shared_ptr<State> state = child.first.state_;
  // A small timer thread ends the context at its deadline, or leaves as soon as it ends earlier.
  std::thread([state] {
    std::unique_lock lock(state->mu);
    bool ended = state->cv.wait_until(lock, *state->deadline, [&] { return bool(state->err); });
    lock.unlock();
    if (!ended) state->finish(ErrDeadlineExceeded);
  }).detach();
  return child;
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent,
                                                    Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const { return bool(Err()); }

Error Context::Err() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

void Context::Wait() const {
  if (!state_) {
    // Background never ends; block forever as the caller asked.
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable().wait(lock, [] { return false; });
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return bool(state_->err); });
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return bool(state_->err); });
}

uint64_t Context::OnDone(std::function<void()> fn) const {
  if (!state_) return 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      uint64_t handle = state_->nextHandle++;
      state_->callbacks.emplace(handle, std::move(fn));
      return handle;
    }
  }
  fn();
  return 0;
}

void Context::Unregister(uint64_t handle) const {
  if (!state_ || handle == 0) return;
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(handle);
}

}  // namespace base
