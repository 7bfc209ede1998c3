// The threads behind the connections: a pool that waits on the poll set of parked connections
// and serves whichever has input, and the watcher that notices clients going away, expires
// read-header deadlines and grows the pool. mayBlock and deadlineSet are called by whichever
// thread holds a connection; the rest by the server's own threads.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "http/internal.h"

namespace http {

namespace {

// Threads kept however long they idle: about one per core, so that requests from many
// connections are served in parallel, but no more than a local service needs. Those above it
// leave after idling this long.
const int kMinWorkers = std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
constexpr int kWorkerIdleMs = 5000;
// When every pool thread is busy and none came back to the poll set for this long, one more
// starts: longer than a busy machine keeps a runnable thread off the processor, so that threads
// merely kept busy do not add threads, and short enough that a connection behind blocked
// handlers hardly notices.
constexpr auto kStallTime = std::chrono::milliseconds(10);

}  // namespace

bool Core::spawnWorkerLocked() {
  if (stopping) return false;
  // The new thread counts as waiting from now on, so the watcher does not start another.
  waiting.fetch_add(1);
  try {
    std::thread t([this] { work(); });
    threads.emplace(t.get_id(), std::move(t));
    ++workers;
    return true;
  } catch (const std::system_error&) {
    // Out of threads: the busy ones serve the poll set when they are done.
    waiting.fetch_sub(1);
    return false;
  }
}

void Core::holdForStream() {
  std::lock_guard lock(mu);
  ++streams;
  if (workers - streams < kMinWorkers) spawnWorkerLocked();
}

void Core::streamEnded() {
  std::lock_guard lock(mu);
  --streams;
  // Threads idle above the minimum would leave only after kWorkerIdleMs, and a few extra
  // threads taking turns on two cores slow short requests down: one leaves as it comes back.
  if (workers - streams > kMinWorkers) ++surplus;
}

bool Core::startWorkersLocked() {
  while (workers < kMinWorkers && spawnWorkerLocked()) {
  }
  return workers > 0;
}

void Core::mayBlock() {
  if (waiting.load() > 0 || poolWatched.load(std::memory_order_relaxed) ||
      poolWatched.exchange(true)) {
    return;
  }
  if (wakeFd < 0) {
    // No watcher to tell whether the busy threads come back: start one at once.
    std::lock_guard lock(mu);
    spawnWorkerLocked();
    poolWatched = false;
    return;
  }
  wakeWatcher();
}

// A pool thread: counted in `waiting` while it waits, it takes one ready connection at a time so
// that none waits behind a handler that blocks.
void Core::work() {
  while (true) {
    epoll_event ev;
    int n = ::epoll_wait(pollFd, &ev, 1, kWorkerIdleMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (retire()) return;
      continue;
    }
    if (ev.data.ptr == nullptr) return;  // stopWorkers joins us
    waiting.fetch_sub(1);
    static_cast<Conn*>(ev.data.ptr)->Resume();
    returns.fetch_add(1, std::memory_order_relaxed);
    if (leaveAsSurplus()) return;
    waiting.fetch_add(1);
  }
}

bool Core::leaveAsSurplus() {
  if (surplus.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(mu);
  // Another thread must still wait on the poll set.
  if (surplus == 0 || stopping || waiting.load() == 0) return false;
  if (workers - streams <= kMinWorkers) {
    surplus = 0;  // idle threads retired meanwhile: none is left over
    return false;
  }
  --surplus;
  leaveLocked();
  return true;
}

// Lets an idle thread leave when more than the minimum exist and another one still waits.
bool Core::retire() {
  std::lock_guard lock(mu);
  if (stopping || workers - streams <= kMinWorkers) return false;
  int w = waiting.load();
  do {
    if (w < 2) return false;
  } while (!waiting.compare_exchange_weak(w, w - 1));
  leaveLocked();
  return true;
}

void Core::leaveLocked() {
  --workers;
  auto it = threads.find(std::this_thread::get_id());
  finished.push_back(std::move(it->second));
  threads.erase(it);
}

void Core::stopWorkers() {
  std::unordered_map<std::thread::id, std::thread> all;
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu);
    stopping = true;
    all.swap(threads);
    done.swap(finished);
  }
  if (stopFd >= 0) {
    // Never read back: every thread waiting on the poll set sees it.
    uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
  }
  for (auto& [id, t] : all) t.join();
  for (auto& t : done) t.join();
}

void Core::wakeWatcher() {
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

void Core::deadlineSet() {
  if (watcherIdle.load(std::memory_order_relaxed) && watcherIdle.exchange(false)) wakeWatcher();
}

// Shuts down the connections whose read-header deadline passed; returns the earliest one left.
std::optional<base::Clock::time_point> Core::expireHeaders(base::Clock::time_point now) {
  std::optional<base::Clock::time_point> next;
  std::lock_guard lock(mu);
  for (auto& [id, conn] : conns) {
    auto deadline = conn->ExpireHeader(now);
    if (deadline && (!next || *deadline < *next)) next = deadline;
  }
  return next;
}

void Core::watch() {
  using Clock = base::Clock;
  epoll_event events[64];
  std::optional<Clock::time_point> due;        // when to look at the header deadlines again
  std::optional<Clock::time_point> poolCheck;  // when to look at the pool's progress
  uint64_t returnsSeen = 0;
  bool scan = true;
  while (true) {
    Clock::time_point now = Clock::now();
    if (scan || (due && now >= *due)) {
      // Every deadline is set a fixed time after it started, so ones set after this scan come
      // later than those it finds; only when it finds none must a new one wake us (deadlineSet).
      scan = false;
      watcherIdle = true;
      due = expireHeaders(now);
      if (due) watcherIdle = false;
    }
    if (poolCheck && now >= *poolCheck) {
      // No thread waits, and none came back since the last look: they are all stuck in
      // handlers, and the connections with input need another.
      if (waiting.load() == 0 && returns.load() == returnsSeen) {
        std::lock_guard lock(mu);
        spawnWorkerLocked();
      }
      poolCheck.reset();
      // Cleared before looking again, so that a thread finding no waiter after this look wakes
      // us (mayBlock) rather than trusting a check that is over.
      poolWatched = false;
      if (waiting.load() == 0 && !poolWatched.exchange(true)) {
        returnsSeen = returns.load();
        poolCheck = now + kStallTime;
      }
    } else if (!poolCheck && poolWatched.load()) {
      returnsSeen = returns.load();
      poolCheck = now + kStallTime;
    }

    int timeout = -1;
    for (auto at : {due, poolCheck}) {
      if (!at) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
      int ms = int(std::clamp<int64_t>(left.count(), 0, 60'000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    int n = ::epoll_wait(epollFd, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == 0) {
        uint64_t count;
        (void)!::read(wakeFd, &count, sizeof count);
        if (watcherStop.load()) return;
        // Woken by deadlineSet, or by mayBlock (seen at the top of the loop).
        if (!due && !watcherIdle.load()) scan = true;
        continue;
      }
      std::shared_ptr<Conn> conn;
      {
        std::lock_guard lock(mu);
        if (auto it = conns.find(id); it != conns.end()) conn = it->second;
      }
      if (conn) conn->PeerGone();
    }
  }
}

}  // namespace http
