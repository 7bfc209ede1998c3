/*
 * Tests for cancellable and deadline contexts. Cancelling a parent also ends a child made from it,
 * and done callbacks run once. A deadline ends the context with its own error. A Wait blocked on
 * one thread wakes when another thread cancels.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using base::Context;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  std::atomic<int> calls = 0;
  (void)child.OnDone([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  cancelParent();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(base::Is(child.Err(), base::ErrCanceled));
  EXPECT_EQ(calls, 1);
  cancelChild();  // harmless after the end
  (void)child.OnDone([&] { ++calls; });  // runs at once on an ended context
  EXPECT_EQ(calls, 2);
}

TEST(Context, DeadlineEndsTheContext) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  // With a 20ms deadline, a 1ms wait times out and returns false, while a 2s wait returns true
  // once the deadline passes.
  EXPECT_FALSE(ctx.WaitFor(1ms));
  EXPECT_TRUE(ctx.WaitFor(2s));
  EXPECT_TRUE(base::Is(ctx.Err(), base::ErrDeadlineExceeded));
  auto [child, cancelChild] = Context::WithCancel(ctx);
  EXPECT_TRUE(child.Done());
  cancel();
  cancelChild();
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  t.join();
}
