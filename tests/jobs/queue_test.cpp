/*
 * Tests jobs::Queue. Enqueue stores a job and announces it. A worker started by Start prints
 * queued jobs one at a time and publishes each status change on the bus. Cancel moves only queued
 * jobs to cancelled, and Wait returns when the worker ends or when its own context is done.
 * GateBackend can hold the worker inside Print until the test opens the gate, which fixes what is
 * queued at each step. QueueTest subscribes before anything is enqueued, and on teardown it opens
 * the gate, stops the worker and waits, so no worker is left blocked.
 */
#include "jobs/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using jobs::Status;

const base::Context bg = base::Context::Background();

// A backend whose outcome follows the job name ("fail:<message>" fails, "empty" returns no
// spool ID) and which can hold every print until the test opens its gate.
class GateBackend final : public jobs::Printer {
 public:
  // The job is recorded and announced before blocking, so WaitForPrints(n) can return while the
  // nth print is still held. The outcome is read from the name only after the gate opens:
  // "fail:paper out" fails with "paper out".
  base::Result<std::string> Print(const base::Context&, const jobs::Job& job) override {
    std::unique_lock lock(mu_);
    printed_.push_back(job.id);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    if (job.name.starts_with("fail:")) return base::Error::New(job.name.substr(5));
    if (job.name == "empty") return std::string();
    return "spool-" + job.name;
  }

  // Wakes every held print and every waiter, and each rechecks its own condition.
  void SetOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    cv_.notify_all();
  }
  void WaitForPrints(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return printed_.size() >= n; });
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(mu_);
    return printed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Starts open, so a test that never closes the gate never blocks.
  bool open_ = true;
  std::vector<std::string> printed_;
};

struct Seen {
  std::string type;
  std::string id;
  std::string status;
};

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() {
    // Subscribing before any Enqueue means the job.created events are not missed.
    auto [s, u] = bus->Subscribe();
    sub.emplace(std::move(s));
    unsubscribe = std::move(u);
    auto [c, cancel] = base::Context::WithCancel(bg);
    ctx = c;
    stop = cancel;
  }
  ~QueueTest() override {
    // The gate opens first. Otherwise a worker held in Print would never return, and Wait(bg)
    // would block.
    backend->SetOpen(true);
    stop();
    queue->Wait(bg);
    unsubscribe();
  }

  jobs::Job enqueue(std::string name) {
    jobs::Payload payload;
    payload.type = jobs::PayloadRaw;
    payload.language = "zpl";
    payload.data = jobs::Bytes("^XA^XZ");
    return queue->Enqueue({.printerId = "fake-zebra-zpl",
                           .printerName = "Fake Zebra ZPL",
                           .name = std::move(name),
                           .copies = 1,
                           .payload = std::move(payload)});
  }

  // The next event; fails the test rather than hanging when none comes.
  Seen next() {
    // Fails the test after 30 seconds instead of hanging, and returns an empty Seen so callers can
    // stop.
    auto [wait, cancel] = base::Context::WithTimeout(bg, 30s);
    auto e = sub->Next(wait);
    cancel();
    if (!e) {
      ADD_FAILURE() << "no event";
      return {};
    }
    const base::json::Value& data = *e->data;
    // Each event's payload repeats its type and carries a UTC time ending in "Z".
    EXPECT_EQ(data.at("type"), e->type);
    EXPECT_TRUE(data.at("occurredAt").get<std::string>().ends_with("Z"));
    return {e->type, data.at("job").at("id"), data.at("job").at("status")};
  }

  // Events, per job ID in arrival order, until `type` arrives for `id`.
  std::map<std::string, std::vector<std::string>> eventsUntil(const std::string& type,
                                                              const std::string& id) {
    std::map<std::string, std::vector<std::string>> byJob;
    for (;;) {
      Seen e = next();
      // An empty type means next gave up, so the events gathered so far are returned.
      if (e.type.empty()) return byJob;
      byJob[e.id].push_back(e.type + "/" + e.status);
      if (e.type == type && e.id == id) return byJob;
    }
  }

  std::shared_ptr<eventbus::Bus> bus = std::make_shared<eventbus::Bus>(4096);
  std::shared_ptr<jobs::Store> store = std::make_shared<jobs::Store>(1000);
  std::shared_ptr<GateBackend> backend = std::make_shared<GateBackend>();
  std::unique_ptr<jobs::Queue> queue = std::make_unique<jobs::Queue>(store, backend, bus);
  std::optional<eventbus::Subscription> sub;
  std::function<void()> unsubscribe;
  base::Context ctx = bg;
  base::CancelFunc stop;
};

// The three events, as type/status, of a job that prints successfully.
const std::vector<std::string> kPrinted = {"job.created/queued", "job.updated/printing",
                                           "job.completed/completed"};

TEST_F(QueueTest, PrintsInOrderAndAnnouncesEveryChange) {
  queue->Start(ctx);
  jobs::Job a = enqueue("a");
  jobs::Job b = enqueue("fail:paper out");
  jobs::Job c = enqueue("empty");
  EXPECT_EQ(a.printerName, "Fake Zebra ZPL");

  // The worker prints in order, so once c has completed, all of a's and b's events have arrived.
  auto events = eventsUntil("job.completed", c.id);
  EXPECT_EQ(events[a.id], kPrinted);
  EXPECT_EQ(events[b.id], (std::vector<std::string>{"job.created/queued", "job.updated/printing",
                                                    "job.failed/failed"}));
  EXPECT_EQ(events[c.id], kPrinted);
  EXPECT_EQ(backend->printed(), (std::vector<std::string>{a.id, b.id, c.id}));

  auto doneA = store->Get(a.id);
  EXPECT_EQ(doneA->status, Status::Completed);
  EXPECT_EQ(doneA->spoolJobId, "spool-a");
  EXPECT_EQ(doneA->error, std::nullopt);
  EXPECT_TRUE(doneA->completedAt);
  EXPECT_GE(doneA->updatedAt, doneA->createdAt);

  // A backend error fails only its job, with the error's text, and the worker goes on.
  auto doneB = store->Get(b.id);
  EXPECT_EQ(doneB->status, Status::Failed);
  EXPECT_EQ(doneB->error, "paper out");
  EXPECT_EQ(doneB->spoolJobId, std::nullopt);
  EXPECT_TRUE(doneB->completedAt);

  // An empty spool ID leaves spoolJobId null on success.
  auto doneC = store->Get(c.id);
  EXPECT_EQ(doneC->status, Status::Completed);
  EXPECT_EQ(doneC->spoolJobId, std::nullopt);
  EXPECT_EQ(doneC->error, std::nullopt);
  EXPECT_TRUE(doneC->completedAt);
}

TEST_F(QueueTest, NewJobFailsAtOnceWhenTheQueueIsFull) {
  backend->SetOpen(false);
  queue->Start(ctx);
  jobs::Job first = enqueue("first");
  backend->WaitForPrints(1);  // the worker holds it, so the queue itself is empty

  std::vector<jobs::Job> waiting;
  // The worker already holds first, so kCapacity more jobs exactly fill the queue and the next one
  // overflows.
  for (size_t i = 0; i < jobs::Queue::kCapacity; ++i) {
    waiting.push_back(enqueue("w" + std::to_string(i)));
    EXPECT_EQ(waiting.back().status, Status::Queued);
  }
  jobs::Job over = enqueue("over");
  // An overflowing job is returned already failed, with completedAt set and no spool ID.
  EXPECT_EQ(over.status, Status::Failed);
  EXPECT_EQ(over.error, "queue is full");
  EXPECT_TRUE(over.completedAt);
  EXPECT_EQ(over.spoolJobId, std::nullopt);

  backend->SetOpen(true);
  auto events = eventsUntil("job.completed", waiting.back().id);
  EXPECT_EQ(events[over.id], (std::vector<std::string>{"job.created/queued", "job.failed/failed"}));
  EXPECT_EQ(events[first.id], kPrinted);
  for (const jobs::Job& w : waiting) EXPECT_EQ(events[w.id], kPrinted);
  auto printed = backend->printed();
  // kCapacity + 1 is first plus the waiting jobs. The overflowing job never reached the backend.
  EXPECT_EQ(printed.size(), jobs::Queue::kCapacity + 1);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), over.id), 0);
}

TEST_F(QueueTest, CancelsOnlyQueuedJobs) {
  backend->SetOpen(false);
  queue->Start(ctx);
  jobs::Job blocker = enqueue("blocker");
  backend->WaitForPrints(1);
  jobs::Job victim = enqueue("victim");
  auto before = store->Get(victim.id);

  // victim is still queued, because the worker is held on blocker.
  auto cancelled = queue->Cancel(victim.id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, Status::Cancelled);
  EXPECT_TRUE(cancelled->completedAt);
  EXPECT_EQ(cancelled->error, std::nullopt);
  // A copy taken before the change keeps the old state.
  EXPECT_EQ(before->status, Status::Queued);
  EXPECT_EQ(before->updatedAt, victim.createdAt);
  EXPECT_FALSE(before->completedAt);

  struct Case {
    std::string id;
    base::Error want;
  };
  // A job can be cancelled only while queued, and an unknown ID gives ErrJobNotFound instead.
  for (const Case& c : {Case{victim.id, jobs::ErrJobNotCancellable},   // already cancelled
                        Case{blocker.id, jobs::ErrJobNotCancellable},  // printing
                        Case{"no-such-job", jobs::ErrJobNotFound}}) {
    auto res = queue->Cancel(c.id);
    ASSERT_FALSE(res) << c.id;
    EXPECT_TRUE(base::Is(res.error(), c.want)) << res.error().message();
  }

  backend->SetOpen(true);
  jobs::Job after = enqueue("after");
  auto events = eventsUntil("job.completed", after.id);
  // The worker reached the cancelled job's ID and skipped it without printing or events.
  EXPECT_EQ(events[victim.id],
            (std::vector<std::string>{"job.created/queued", "job.updated/cancelled"}));
  EXPECT_EQ(backend->printed(), (std::vector<std::string>{blocker.id, after.id}));
  EXPECT_EQ(store->Get(victim.id)->status, Status::Cancelled);

  // blocker has finished printing, so it is terminal and can no longer be cancelled.
  auto again = queue->Cancel(blocker.id);  // completed by now
  EXPECT_TRUE(base::Is(again.error(), jobs::ErrJobNotCancellable));
  EXPECT_EQ(jobs::ErrJobNotCancellable.message(), "job not cancellable");
}

TEST_F(QueueTest, CancelRacingTheWorkerDecidesEachJobOnce) {
  backend->SetOpen(false);
  queue->Start(ctx);
  std::vector<std::string> ids;
  // Two hundred queued jobs behind one held print give the cancellers and the worker plenty of
  // jobs to contend over.
  for (int i = 0; i < 200; ++i) ids.push_back(enqueue("r" + std::to_string(i)).id);
  backend->WaitForPrints(1);

  // One canceller goes front to back behind the worker, the other back to front; the worker
  // is let go at the same moment.
  std::mutex mu;
  std::map<std::string, int> wins;
  auto canceller = [&](bool reverse) {
    for (size_t k = 0; k < ids.size(); ++k) {
      const std::string& id = ids[reverse ? ids.size() - 1 - k : k];
      auto res = queue->Cancel(id);
      if (res) {
        EXPECT_EQ(res->status, Status::Cancelled);
        std::lock_guard lock(mu);
        ++wins[id];
      } else {
        EXPECT_TRUE(base::Is(res.error(), jobs::ErrJobNotCancellable));
      }
    }
  };
  std::thread forward(canceller, false);
  std::thread backward(canceller, true);
  backend->SetOpen(true);
  forward.join();
  backward.join();

  jobs::Job last = enqueue("last");
  auto events = eventsUntil("job.completed", last.id);
  auto printed = backend->printed();
  for (const std::string& id : ids) {
    // A job is decided exactly once. Either one canceller won it, so it was never printed, stayed
    // cancelled and got no printing event. Or the worker took it, printed it and completed it.
    const bool wasPrinted = std::count(printed.begin(), printed.end(), id) == 1;
    const Status status = store->Get(id)->status;
    if (wins.count(id)) {
      EXPECT_EQ(wins[id], 1) << id;
      EXPECT_FALSE(wasPrinted) << id;
      EXPECT_EQ(status, Status::Cancelled);
      EXPECT_EQ(events[id],
                (std::vector<std::string>{"job.created/queued", "job.updated/cancelled"}));
    } else {
      EXPECT_TRUE(wasPrinted) << id;
      EXPECT_EQ(status, Status::Completed);
      EXPECT_EQ(events[id], kPrinted);
    }
  }
}

TEST_F(QueueTest, StopsBetweenJobsAndLeavesTheRestQueued) {
  backend->SetOpen(false);
  queue->Start(ctx);
  jobs::Job inProgress = enqueue("one");
  jobs::Job second = enqueue("two");
  backend->WaitForPrints(1);
  // Stopping while one print is held, with a second job still queued.
  stop();

  // Wait gives up with its own context while the print goes on.
  auto [gone, cancelWait] = base::Context::WithCancel(bg);
  cancelWait();
  queue->Wait(gone);
  EXPECT_EQ(store->Get(inProgress.id)->status, Status::Printing);

  backend->SetOpen(true);
  // The worker finishes the job it is printing and then stops without starting the second one.
  queue->Wait(bg);
  EXPECT_EQ(store->Get(inProgress.id)->status, Status::Completed);
  EXPECT_EQ(store->Get(second.id)->status, Status::Queued);
  // Jobs enqueued after the worker ended stay queued too; Enqueue never waits for it.
  EXPECT_EQ(enqueue("three").status, Status::Queued);
}

// With no worker started, Wait has nothing to wait for. The null bus is accepted.
TEST(Queue, WaitWithoutStartReturnsAtOnce) {
  jobs::Queue queue(std::make_shared<jobs::Store>(10), std::make_shared<GateBackend>(), nullptr);
  queue.Wait(bg);
}

TEST(Queue, WorksTheSameWithoutABus) {
  auto store = std::make_shared<jobs::Store>(10);
  auto backend = std::make_shared<GateBackend>();
  jobs::Queue queue(store, backend, nullptr);
  auto [ctx, stop] = base::Context::WithCancel(bg);
  backend->SetOpen(false);
  queue.Start(ctx);
  // A request with only a name set, to show the queue works with defaults for everything else.
  auto named = [](std::string name) {
    jobs::EnqueueRequest req;
    req.name = std::move(name);
    return req;
  };
  jobs::Job a = queue.Enqueue(named("a"));
  jobs::Job b = queue.Enqueue(named("fail:jammed"));
  auto id = queue.Enqueue(named("c")).id;
  backend->WaitForPrints(1);
  // c is still queued, because the worker is held on a, so the cancel succeeds.
  ASSERT_TRUE(queue.Cancel(id));
  backend->SetOpen(true);
  // Two prints means b has entered the backend, so stopping now cannot leave b unprinted.
  backend->WaitForPrints(2);
  stop();
  queue.Wait(bg);  // the worker finishes b before it looks at the context again
  EXPECT_EQ(store->Get(a.id)->spoolJobId, "spool-a");
  EXPECT_EQ(store->Get(b.id)->error, "jammed");
  EXPECT_EQ(store->Get(id)->status, Status::Cancelled);
}

}  // namespace
