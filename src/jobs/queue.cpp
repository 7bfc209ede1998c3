// The job queue and its worker. Enqueue and Cancel run on request threads; process, fail and
// the copy loop run on the single worker thread.
#include "jobs/queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/crypto.h"

namespace jobs {

struct Queue::State {
  std::shared_ptr<Store> store;
  std::shared_ptr<Printer> backend;
  std::shared_ptr<eventbus::Bus> bus;

  std::mutex mu;                  // guards the fields below
  std::condition_variable work;   // an ID was added for an idle worker, or a context ended
  std::condition_variable ended;  // the worker ended, or a context ended
  std::deque<std::string> ids;
  bool workerIdle = false;  // the worker waits for IDs and nobody has woken it yet
  size_t wakeAt = 1;        // how many waiting IDs the idle worker wants to be woken for
  bool started = false;
  bool done = false;
};

namespace {

// A worker that runs out of jobs soon after the last one waits this long for the next few
// before it is woken for each single job: under a stream of small jobs it then wakes once per
// batch, each wake-up costing as much as printing a job to a fast printer. A job waits no
// longer than this for it, and an idle worker is woken at once.
constexpr auto kGatherTime = std::chrono::milliseconds(1);
constexpr size_t kGatherJobs = 16;

// Wakes the waiters of `s` when a context ends; holds only a weak reference.
template <class S>
std::function<void()> waker(const std::shared_ptr<S>& s) {
  return [weak = std::weak_ptr<S>(s)] {
    if (auto st = weak.lock()) {
      std::lock_guard lock(st->mu);
      st->work.notify_all();
      st->ended.notify_all();
    }
  };
}

}  // namespace

Queue::Queue(std::shared_ptr<Store> store, std::shared_ptr<Printer> backend,
             std::shared_ptr<eventbus::Bus> bus)
    : state_(std::make_shared<State>()) {
  state_->store = std::move(store);
  state_->backend = std::move(backend);
  state_->bus = std::move(bus);
}

Queue::~Queue() {
  if (!worker_.joinable()) return;
  bool done;
  {
    std::lock_guard lock(state_->mu);
    done = state_->done;
  }
  // A worker still inside a print keeps the shared state alive and ends on its own.
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

void Queue::Start(const base::Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->started) return;
    state_->started = true;
  }
  worker_ = std::thread([s = state_, ctx] { run(s, ctx); });
}

void Queue::Wait(const base::Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->started) return;
  }
  uint64_t handle = ctx.OnDone(waker(state_));
  {
    std::unique_lock lock(state_->mu);
    state_->ended.wait(lock, [&] { return state_->done || ctx.Done(); });
  }
  ctx.Unregister(handle);
}

void Queue::run(const std::shared_ptr<State>& s, const base::Context& ctx) {
  uint64_t handle = ctx.OnDone(waker(s));
  base::Clock::time_point gatherUntil;
  for (;;) {
    std::string id;
    {
      std::unique_lock lock(s->mu);
      if (s->ids.empty() && base::Clock::now() < gatherUntil) {
        s->wakeAt = kGatherJobs;
        s->workerIdle = true;
        s->work.wait_until(lock, gatherUntil,
                           [&] { return ctx.Done() || s->ids.size() >= kGatherJobs; });
        s->wakeAt = 1;
      }
      while (!ctx.Done() && s->ids.empty()) {
        s->workerIdle = true;
        s->work.wait(lock);
      }
      s->workerIdle = false;
      // The context is looked at only between jobs; IDs left behind stay queued.
      if (ctx.Done()) break;
      id = std::move(s->ids.front());
      s->ids.pop_front();
    }
    process(*s, ctx, id);
    gatherUntil = base::Clock::now() + kGatherTime;
  }
  ctx.Unregister(handle);
  {
    std::lock_guard lock(s->mu);
    s->done = true;
  }
  s->ended.notify_all();
}

Job Queue::Enqueue(EnqueueRequest req) {
  const base::Instant now = base::Instant::Now();
  Job job;
  job.id = base::NewUUID();
  job.printerId = std::move(req.printerId);
  job.printerName = std::move(req.printerName);
  job.name = std::move(req.name);
  job.status = Status::Queued;
  job.copies = req.copies;
  job.createdAt = now;
  job.updatedAt = now;
  job.payload = std::move(req.payload);

  State& s = *state_;
  s.store->Put(job);
  publish(s, "job.created", job);

  bool queued = false;
  bool wake = false;  // a busy worker finds the ID without a wake-up, which costs a system call
  {
    std::lock_guard lock(s.mu);
    if (s.ids.size() < kCapacity) {
      s.ids.push_back(job.id);
      queued = true;
      wake = s.workerIdle && s.ids.size() >= s.wakeAt;
      if (wake) s.workerIdle = false;
    }
  }
  if (wake) s.work.notify_one();
  if (!queued) {
    if (auto failed = fail(s, job.id, "queue is full")) job = std::move(*failed);
  }

  // The worker may already have moved the job on. Should it have been evicted meanwhile
  // (only possible with retention-many unfinished jobs), hand back its last known state.
  auto stored = s.store->Get(job.id);
  return stored ? std::move(*stored) : job;
}

base::Result<Job> Queue::Cancel(std::string_view id) {
  State& s = *state_;
  auto current = s.store->Get(id);
  if (!current) return current.error();
  if (current->status != Status::Queued) return ErrJobNotCancellable;

  // The worker may take the job between the read above and this change, so the test is
  // repeated under the store's write lock.
  bool cancelled = false;
  auto updated = s.store->update(id, [&](Job& job) {
    if (job.status != Status::Queued) return;
    job.status = Status::Cancelled;
    job.completedAt = base::Instant::Now();
    cancelled = true;
  });
  if (!updated) return updated.error();
  if (!cancelled) return ErrJobNotCancellable;
  publish(s, "job.updated", *updated);
  return updated;
}

void Queue::process(State& s, const base::Context& ctx, const std::string& id) {
  // A cancelled or evicted job is dropped silently; its ID was still in the queue.
  auto current = s.store->Get(id);
  if (!current || current->status != Status::Queued) return;

  bool taken = false;
  auto printing = s.store->update(id, [&](Job& job) {
    if (job.status != Status::Queued) return;
    job.status = Status::Printing;
    taken = true;
  });
  if (!printing || !taken) return;
  publish(s, "job.updated", *printing);

  auto spoolID = s.backend->Print(ctx, *printing);
  if (!spoolID) {
    fail(s, id, spoolID.error().message());
    return;
  }
  auto completed = s.store->update(id, [&](Job& job) {
    job.status = Status::Completed;
    if (!spoolID->empty()) job.spoolJobId = *spoolID;
    job.completedAt = base::Instant::Now();
  });
  if (completed) publish(s, "job.completed", *completed);
}

std::optional<Job> Queue::fail(State& s, std::string_view id, const std::string& message) {
  auto failed = s.store->update(id, [&](Job& job) {
    job.status = Status::Failed;
    job.error = message;
    job.completedAt = base::Instant::Now();
  });
  if (!failed) return std::nullopt;
  publish(s, "job.failed", *failed);
  return std::move(*failed);
}

void Queue::publish(State& s, std::string_view event, const Job& job) {
  if (!s.bus) return;
  // The event's text is written from a snapshot when a subscriber first reads it, so the
  // worker and the request threads only take the copy and the time. The payload bytes are left
  // out of the snapshot: events must not keep them alive.
  Job snapshot = job;
  snapshot.payload = {};
  s.bus->Publish(std::string(event),
                 eventbus::Payload::FromText([type = std::string(event), at = base::Instant::Now(),
                                              job = std::move(snapshot)] {
                   std::string text;
                   text.reserve(448);
                   text += R"({"type":")";
                   text += type;  // event names need no escaping
                   text += R"(","occurredAt":")";
                   at.UTC().AppendText(text);
                   text += R"(","job":)";
                   AppendJSON(text, job);
                   text += '}';
                   return text;
                 }));
}

}  // namespace jobs
