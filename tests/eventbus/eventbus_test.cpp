#include "eventbus/eventbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(Bus, PublishWithoutSubscribersDoesNothing) {
  eventbus::Bus bus(32);
  bus.Publish("job.created", base::json::Value::object());
  EXPECT_EQ(bus.subscriberCount(), 0u);
}

TEST(Bus, StalledSubscriberKeepsTheFirstEventsAndLosesTheRest) {
  eventbus::Bus bus(32);
  auto [stalled, unsubStalled] = bus.Subscribe();
  for (int i = 0; i < 40; ++i) bus.Publish("n", base::json::Value(i));
  for (int i = 0; i < 32; ++i) {
    auto e = stalled.TryNext();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->data, i);
  }
  EXPECT_FALSE(stalled.TryNext());
  // Once it reads again, it gets new events.
  bus.Publish("n", base::json::Value(99));
  EXPECT_EQ(*stalled.TryNext()->data, 99);
  unsubStalled();
}

TEST(Bus, UnsubscribeEndsTheQueueAfterBufferedEvents) {
  eventbus::Bus bus(4);
  auto [sub, unsubscribe] = bus.Subscribe();
  bus.Publish("a", {});
  unsubscribe();
  unsubscribe();  // harmless
  bus.Publish("b", {});
  auto ctx = base::Context::Background();
  EXPECT_EQ(sub.Next(ctx)->type, "a");
  EXPECT_FALSE(sub.Next(ctx));
  EXPECT_EQ(bus.subscriberCount(), 0u);
}

TEST(Bus, NextReturnsWhenTheContextEnds) {
  eventbus::Bus bus(4);
  auto [sub, unsubscribe] = bus.Subscribe();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_FALSE(sub.Next(ctx));
  t.join();
  unsubscribe();
}

TEST(Bus, DeliversInPublicationOrderAcrossThreads) {
  eventbus::Bus bus(1000);
  auto [sub, unsubscribe] = bus.Subscribe();
  std::thread publisher([&bus] {
    for (int i = 0; i < 500; ++i) bus.Publish("n", base::json::Value(i));
  });
  auto ctx = base::Context::Background();
  for (int i = 0; i < 500; ++i) EXPECT_EQ(*sub.Next(ctx)->data, i);
  publisher.join();
  unsubscribe();
}

// A payload given as a writer is written once, on first read, for every subscriber together,
// and not at all when nobody takes the event.
TEST(Bus, BuildsALazyPayloadOnceOnFirstRead) {
  eventbus::Bus bus(1);
  std::atomic<int> builds = 0;
  auto lazy = [&builds](int n) {
    return eventbus::Payload::FromText([&builds, n] {
      ++builds;
      return R"({"n":)" + std::to_string(n) + "}";
    });
  };
  bus.Publish("unheard", lazy(0));
  auto [a, unsubA] = bus.Subscribe();
  auto [b, unsubB] = bus.Subscribe();
  bus.Publish("kept", lazy(1));
  bus.Publish("dropped", lazy(2));  // both buffers are full
  EXPECT_EQ(builds, 0);
  auto fromA = a.TryNext();
  auto fromB = b.TryNext();
  ASSERT_TRUE(fromA && fromB);
  std::thread other([&] { EXPECT_EQ((*fromB->data)["n"], 1); });
  EXPECT_EQ((*fromA->data)["n"], 1);
  other.join();
  EXPECT_EQ(&*fromA->data, &*fromB->data);
  EXPECT_EQ(fromB->data.Text(), R"({"n":1})");
  EXPECT_EQ(builds, 1);
  unsubA();
  unsubB();
}

// A payload given as text is written once; its value is parsed from that text on request.
TEST(Bus, WritesATextPayloadOnceAndParsesItOnRequest) {
  std::atomic<int> writes = 0;
  auto payload = eventbus::Payload::FromText([&writes] {
    ++writes;
    return std::string(R"({"n":1,"s":"é"})");
  });
  eventbus::Payload copy = payload;
  std::thread other([&] { EXPECT_EQ(copy.Text(), R"({"n":1,"s":"é"})"); });
  EXPECT_EQ((*payload)["s"], "é");
  other.join();
  EXPECT_EQ(payload.Text(), copy.Text());
  EXPECT_EQ(writes, 1);
}

// A busy reader gathers events until its deadline or until enough wait; an idle one takes the
// first event at once.
TEST(Bus, NextBatchGathersUntilEnoughOrTheDeadline) {
  using Clock = std::chrono::steady_clock;
  eventbus::Bus bus(32);
  auto [sub, unsubscribe] = bus.Subscribe();
  auto ctx = base::Context::Background();

  bus.Publish("n", base::json::Value(0));
  EXPECT_EQ(sub.NextBatch(ctx, Clock::time_point{}, 4).size(), 1u);  // deadline long past

  std::thread publisher([&bus] {
    for (int i = 1; i <= 4; ++i) {
      std::this_thread::sleep_for(2ms);
      bus.Publish("n", base::json::Value(i));
    }
  });
  auto batch = sub.NextBatch(ctx, Clock::now() + 10s, 4);  // ends once four wait
  ASSERT_EQ(batch.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*batch[size_t(i)].data, i + 1);
  publisher.join();

  bus.Publish("n", base::json::Value(5));
  bus.Publish("n", base::json::Value(6));
  auto start = Clock::now();
  batch = sub.NextBatch(ctx, start + 30ms, 4);  // two wait: the deadline ends the gathering
  EXPECT_EQ(batch.size(), 2u);
  bus.Publish("n", base::json::Value(7));
  batch = sub.NextBatch(ctx, Clock::now() + 20ms, 4);
  EXPECT_GE(Clock::now() - start, 20ms);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(*batch[0].data, 7);

  unsubscribe();
  EXPECT_TRUE(sub.NextBatch(ctx, Clock::now() + 10s, 4).empty());  // the queue ended
}
