// Micro-benchmarks of what one submitted job costs inside the agent, piece by piece: the
// request body's JSON, the payload envelope and its Base64 data, the job's JSON, a Put into a
// full store, and the queue worker's round of one job with one event subscriber.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "eventbus/eventbus.h"
#include "httpapi/payload.h"
#include "jobs/backends.h"
#include "jobs/queue.h"
#include "jobs/store.h"

namespace {

// The raw 4 KiB ZPL label the service benchmark posts.
std::string label() {
  std::string zpl = "^XA";
  while (zpl.size() < 4096 - 3) zpl += "^FO50,50^A0N,30,30^FDLabel^FS";
  zpl.resize(4096 - 3);
  return zpl + "^XZ";
}

std::string jobBody() {
  return R"({"printerId":"fake-zebra-zpl","name":"bench","payload":{"type":"raw","language":"zpl","dataBase64":")" +
         base::Base64Encode(label()) + "\"}}";
}

jobs::Job sampleJob() {
  jobs::Job job;
  job.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  job.printerId = "fake-zebra-zpl";
  job.printerName = "Fake Zebra ZPL";
  job.name = "bench";
  job.status = jobs::Status::Completed;
  job.spoolJobId = "fake-spool-0f8fad5b";
  job.createdAt = job.updatedAt = base::Instant::Now();
  job.completedAt = base::Instant::Now();
  return job;
}

void ParseJobBody(benchmark::State& state) {
  std::string body = jobBody();
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Parse(body));
  state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}
BENCHMARK(ParseJobBody);

// What the job endpoint does with a body before it looks up the printer.
void DecodeJobRequest(benchmark::State& state) {
  std::string body = jobBody();
  for (auto _ : state) {
    httpapi::createJobRequest req;
    auto v = base::json::Parse(body);
    if (!v || base::json::ReadValue(*v, req, base::json::Mode::Strict))
      state.SkipWithError("decode");
    auto payload = httpapi::decodePayload(req.payload);
    if (!payload) state.SkipWithError("payload");
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(DecodeJobRequest);

void Base64Decode4K(benchmark::State& state) {
  std::string text = base::Base64Encode(label());
  for (auto _ : state) benchmark::DoNotOptimize(base::Base64Decode(text));
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(Base64Decode4K);

void JobJSONDumped(benchmark::State& state) {
  jobs::Job job = sampleJob();
  for (auto _ : state) benchmark::DoNotOptimize(jobs::JSONText(job));
}
BENCHMARK(JobJSONDumped);

// A Put into a store at its retention of 200 with every stored job finished: each Put evicts.
void StorePutEvicting(benchmark::State& state) {
  jobs::Store store(200);
  jobs::Job job = sampleJob();
  int64_t n = 0;
  auto put = [&](jobs::Status status) {
    job.id = std::to_string(n++);
    job.status = status;
    job.createdAt.nanos = int32_t(n % 1000000000);
    job.createdAt.unixSeconds = 1700000000 + n / 1000000000;
    store.Put(job);
  };
  for (int i = 0; i < 200; ++i) put(jobs::Status::Completed);
  // Completed rather than queued, so the next Put finds a finished job to evict again.
  for (auto _ : state) put(jobs::Status::Completed);
}
BENCHMARK(StorePutEvicting);

// Enqueue of one job, with one event subscriber that is not reading.
void Enqueue(benchmark::State& state) {
  auto store = std::make_shared<jobs::Store>(200);
  auto bus = std::make_shared<eventbus::Bus>(32);
  auto [sub, unsubscribe] = bus->Subscribe();
  jobs::Queue queue(store, std::make_shared<jobs::FakePrinter>(), bus);
  jobs::Bytes data(label());
  for (auto _ : state) {
    jobs::Payload p;
    p.type = "raw";
    p.language = "zpl";
    p.data = data;
    benchmark::DoNotOptimize(
        queue.Enqueue({"fake-zebra-zpl", "Fake Zebra ZPL", "bench", 1, std::move(p)}));
  }
  unsubscribe();
}
BENCHMARK(Enqueue);

// The worker's round through 200 waiting jobs, with one subscriber whose buffer holds every
// event; the time is the worker's alone.
void WorkerRound(benchmark::State& state) {
  const int kJobs = 200;
  jobs::Bytes data(label());
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<jobs::Store>(kJobs);
    auto bus = std::make_shared<eventbus::Bus>(4 * kJobs);
    auto [sub, unsubscribe] = bus->Subscribe();
    jobs::Queue queue(store, std::make_shared<jobs::FakePrinter>(), bus);
    std::string last;
    for (int i = 0; i < kJobs; ++i) {
      jobs::Payload p;
      p.type = "raw";
      p.language = "zpl";
      p.data = data;
      last = queue.Enqueue({"fake-zebra-zpl", "Fake Zebra ZPL", "bench", 1, std::move(p)}).id;
    }
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    state.ResumeTiming();
    queue.Start(ctx);
    while (store->Get(last)->status != jobs::Status::Completed)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    state.PauseTiming();
    cancel();
    queue.Wait(base::Context::Background());
    unsubscribe();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(WorkerRound)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
