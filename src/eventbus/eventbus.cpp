// The event bus: per-subscriber bounded queues and payloads built on first read. Any thread.
#include "eventbus/eventbus.h"

namespace eventbus {

// A plain mutex rather than std::call_once: glibc's once makes a futex call on every first
// run, and every event runs it once.
struct Payload::State {
  std::mutex mu;  // guards the fields below
  std::function<std::string()> write;  // cleared once it has run
  bool fromText = false;
  bool parsed = false;
  base::json::Value value;
  bool written = false;
  std::string text;
};

Payload::Payload(base::json::Value value) : state_(std::make_shared<State>()) {
  state_->value = std::move(value);
}

Payload Payload::FromText(std::function<std::string()> write) {
  Payload p;
  p.state_->write = std::move(write);
  p.state_->fromText = true;
  return p;
}

// Both accessors hand out references to fields that never change once they are set.
const base::json::Value& Payload::operator*() const {
  State& s = *state_;
  if (!s.fromText) return s.value;
  const std::string& text = Text();
  std::lock_guard lock(s.mu);
  if (!s.parsed) {
    if (auto parsed = base::json::Parse(text)) s.value = std::move(*parsed);
    s.parsed = true;
  }
  return s.value;
}

const std::string& Payload::Text() const {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (!s.written) {
    if (s.fromText) {
      s.text = s.write();
      s.write = nullptr;  // let go of the snapshot it held
    } else {
      s.text = base::json::Dump(s.value);
    }
    s.written = true;
  }
  return s.text;
}

struct Subscription::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> events;
  size_t capacity = 0;
  size_t wakeAt = 1;  // a waiting reader wants to hear of this many events, not fewer
  bool closed = false;

  void offer(const Event& e) {
    {
      std::lock_guard lock(mu);
      if (closed || events.size() >= capacity) return;  // full: this subscriber loses it
      events.push_back(e);
      if (events.size() < wakeAt) return;
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

namespace {

// Wakes the queue's waiting reader when `ctx` ends; the callback holds only a weak reference
// and touches nothing but the queue. Returns the handle for ctx.Unregister.
uint64_t wakeWhenDone(const std::shared_ptr<Subscription::Queue>& queue, const base::Context& ctx) {
  return ctx.OnDone([weak = std::weak_ptr<Subscription::Queue>(queue)] {
    if (auto q = weak.lock()) {
      std::lock_guard lock(q->mu);
      q->cv.notify_all();
    }
  });
}

}  // namespace

std::optional<Event> Subscription::Next(const base::Context& ctx) {
  // A busy stream usually finds an event waiting: take it without registering for the
  // context's end, which costs an allocation and the context's lock.
  if (ctx.Done()) return std::nullopt;
  if (auto e = TryNext()) return e;
  uint64_t handle = wakeWhenDone(queue_, ctx);
  std::unique_lock lock(queue_->mu);
  queue_->cv.wait(lock, [&] { return !queue_->events.empty() || queue_->closed || ctx.Done(); });
  std::optional<Event> out;
  if (!queue_->events.empty() && !ctx.Done()) {
    out = std::move(queue_->events.front());
    queue_->events.pop_front();
  }
  lock.unlock();
  ctx.Unregister(handle);
  return out;
}

std::optional<Event> Subscription::TryNext() {
  std::lock_guard lock(queue_->mu);
  if (queue_->events.empty()) return std::nullopt;
  Event e = std::move(queue_->events.front());
  queue_->events.pop_front();
  return e;
}

std::vector<Event> Subscription::NextBatch(const base::Context& ctx,
                                           std::chrono::steady_clock::time_point gatherUntil,
                                           size_t enough) {
  std::vector<Event> out;
  if (ctx.Done()) return out;
  Queue& q = *queue_;
  auto takeAll = [&] {
    out.reserve(q.events.size());
    for (auto& e : q.events) out.push_back(std::move(e));
    q.events.clear();
  };
  const bool gather = std::chrono::steady_clock::now() < gatherUntil;
  {
    std::lock_guard lock(q.mu);
    if (!q.events.empty() && (!gather || q.events.size() >= enough)) {
      takeAll();
      return out;
    }
  }
  uint64_t handle = wakeWhenDone(queue_, ctx);
  {
    std::unique_lock lock(q.mu);
    auto ended = [&] { return q.closed || ctx.Done(); };
    q.cv.wait(lock, [&] { return !q.events.empty() || ended(); });
    if (gather && !ended()) {
      q.wakeAt = enough;
      q.cv.wait_until(lock, gatherUntil, [&] { return q.events.size() >= enough || ended(); });
      q.wakeAt = 1;
    }
    if (!ctx.Done()) takeAll();
  }
  ctx.Unregister(handle);
  return out;
}

Bus::Bus(size_t bufLen) : bufLen_(bufLen) {}

std::pair<Subscription, std::function<void()>> Bus::Subscribe() {
  auto queue = std::make_shared<Subscription::Queue>();
  queue->capacity = bufLen_;
  uint64_t id;
  {
    std::unique_lock lock(mu_);
    id = nextID_++;
    subs_.emplace(id, queue);
  }
  auto unsubscribe = [this, id] {
    std::unique_lock lock(mu_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    it->second->close();
    subs_.erase(it);
  };
  return {Subscription(std::move(queue)), std::move(unsubscribe)};
}

void Bus::Publish(std::string type, Payload data) {
  Event e{std::move(type), std::move(data)};
  std::shared_lock lock(mu_);
  for (auto& [id, queue] : subs_) queue->offer(e);
}

size_t Bus::subscriberCount() const {
  std::shared_lock lock(mu_);
  return subs_.size();
}

}  // namespace eventbus
