// In-process fan-out of events with a bounded queue per subscriber. Publishing never waits:
// a subscriber whose queue is full loses the event. All operations are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace eventbus {

// An event's payload, shared read-only by every subscriber of one publication. It may be
// given as a function that writes its JSON text: the function then runs once, on the thread of
// the first subscriber that reads the payload, and never when every subscriber dropped the
// event. So a publisher only takes a snapshot, and the cost of the JSON falls on the streams
// that use it.
class Payload {
 public:
  // A ready value; implicit, so that Publish(type, value) reads as it always did.
  Payload(base::json::Value value = {});
  // A payload written by `write`; its value is parsed from that text only for a subscriber
  // that asks for it.
  static Payload FromText(std::function<std::string()> write);

  const base::json::Value& operator*() const;
  const base::json::Value* operator->() const { return &**this; }
  // The payload as one line of JSON (base::json::Dump), written once for all subscribers.
  const std::string& Text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Event {
  std::string type;  // "job.created", "config.updated", …
  Payload data;
};

// The receiving end of one subscriber's queue.
class Subscription {
 public:
  struct Queue;
  explicit Subscription(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  // Waits for the next event. Returns nothing when the queue has ended (after its buffered
  // events were taken) or when `ctx` is done.
  std::optional<Event> Next(const base::Context& ctx);
  // The next buffered event, if any, without waiting.
  std::optional<Event> TryNext();
  // Waits for the next event like Next, then keeps gathering until `gatherUntil` or until
  // `enough` events wait, whichever is first, and returns every waiting event. With
  // `gatherUntil` already past it returns at once with what waits. Empty when the queue has
  // ended or `ctx` is done. A busy reader thus wakes once per batch instead of once per event.
  std::vector<Event> NextBatch(const base::Context& ctx,
                               std::chrono::steady_clock::time_point gatherUntil, size_t enough);

 private:
  std::shared_ptr<Queue> queue_;
};

class Bus {
 public:
  explicit Bus(size_t bufLen);

  // A new subscriber and the function that removes it (safe to call any number of times).
  std::pair<Subscription, std::function<void()>> Subscribe();
  void Publish(std::string type, Payload data);

  size_t subscriberCount() const;
  size_t BufferLength() const { return bufLen_; }

 private:
  mutable std::shared_mutex mu_;  // guards nextID_ and subs_
  uint64_t nextID_ = 0;
  std::map<uint64_t, std::shared_ptr<Subscription::Queue>> subs_;
  const size_t bufLen_;
};

}  // namespace eventbus
