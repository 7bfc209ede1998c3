// The job queue: turns accepted print requests into stored jobs, prints them one at a time on
// a single worker thread through a print backend, and announces every change on the bus.
// Enqueue and Cancel may be called from any thread; neither ever waits for printing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "eventbus/eventbus.h"
#include "jobs/job.h"
#include "jobs/store.h"

namespace jobs {

// What Enqueue takes; the job endpoint fills it from the printer record and the request.
struct EnqueueRequest {
  std::string printerId;
  std::string printerName;
  std::string name;
  int32_t copies = 1;
  Payload payload;
};

class Queue {
 public:
  // Room for this many waiting jobs; one more fails at once with "queue is full".
  static constexpr size_t kCapacity = 256;

  // `bus` may be null: jobs are then processed the same, without events.
  Queue(std::shared_ptr<Store> store, std::shared_ptr<Printer> backend,
        std::shared_ptr<eventbus::Bus> bus);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Starts the worker; it ends at its next wait after `ctx` ends (a print in progress is not
  // interrupted, and jobs still waiting stay queued). Call once.
  void Start(const base::Context& ctx);
  // Returns when the worker has ended or `ctx` ends, whichever is first; at once without Start.
  void Wait(const base::Context& ctx);

  // Stores a new queued job, publishes "job.created" and queues it without waiting. With the
  // queue full the job fails at once with "queue is full". Returns the job as now stored,
  // which may already be printing or finished.
  Job Enqueue(EnqueueRequest req);
  // Cancels a queued job and publishes "job.updated"; ErrJobNotFound, or ErrJobNotCancellable
  // once the job is printing or finished.
  base::Result<Job> Cancel(std::string_view id);

 private:
  struct State;

  static void run(const std::shared_ptr<State>& s, const base::Context& ctx);
  static void process(State& s, const base::Context& ctx, const std::string& id);
  static std::optional<Job> fail(State& s, std::string_view id, const std::string& message);
  static void publish(State& s, std::string_view event, const Job& job);

  // Shared with the worker thread, which may outlive the queue if it is stuck in a print.
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace jobs
