/*
 * Tests app::dumpDispatchPrinter, which calls its switch function on each Print and passes the job
 * to the real printer when the switch is false and to the dump printer when it is true. A counting
 * stub shows which printer was chosen and that its result comes back unchanged. A fixture then
 * runs a jobs::Queue over the dispatcher, with fake and dump printers and a temporary HOME, and
 * waits on bus events until each job ends. Flipping the atomic flag between jobs moves the output
 * from a fake spool ID to a file in HOME/Downloads.
 */
#include "app/jobbackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "jobs/backends.h"
#include "jobs/queue.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// A background context shared by calls that need no deadline or cancellation.
const base::Context bg = base::Context::Background();

// A printer stub that returns a fixed result and counts its calls, so the test can see which
// backend the dispatcher chose.
struct Counting final : jobs::Printer {
  explicit Counting(base::Result<std::string> r) : result(std::move(r)) {}
  base::Result<std::string> Print(const base::Context&, const jobs::Job&) override {
    ++calls;
    return result;
  }
  base::Result<std::string> result;
  int calls = 0;
};

// The switch is read on every Print and never cached. The sequence off, on, on, off gives four
// reads and two calls to each backend, and the last call returns the real backend's error again.
TEST(DumpDispatchPrinter, ReadsTheSwitchForEveryJob) {
  const base::Error jammed = base::Error::New("paper jam");
  auto real = std::make_shared<Counting>(jammed);
  auto dump = std::make_shared<Counting>(std::string("/home/u/Downloads/x.zpl"));
  bool on = false;
  int reads = 0;
  app::dumpDispatchPrinter backend(
      [&] {
        ++reads;
        return on;
      },
      real, dump);

  jobs::Job job;
  auto first = backend.Print(bg, job);
  EXPECT_TRUE(base::Is(first.error(), jammed));  // the chosen backend's result, unchanged
  on = true;
  EXPECT_EQ(*backend.Print(bg, job), "/home/u/Downloads/x.zpl");
  EXPECT_EQ(*backend.Print(bg, job), "/home/u/Downloads/x.zpl");
  on = false;
  EXPECT_FALSE(backend.Print(bg, job));
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(real->calls, 2);
  EXPECT_EQ(dump->calls, 2);
}

// The service's assembly with fake printing: a queue over the dump-aware backend, with the
// dump folder in a temporary HOME.
class DumpSwitchTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl must be a writable array. HOME is pointed at the
  // new folder so that the dump printer's Downloads folder lands inside it, and the old value is
  // saved for the destructor.
  DumpSwitchTest() {
    char tmpl[] = "/tmp/merivane-jobbackend-XXXXXX";
    home = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("HOME")) oldHome = old;
    ::setenv("HOME", home.c_str(), 1);
    // Reads HOME on every call, so the folder follows HOME as it is when a job is dumped.
    auto downloads = []() -> base::Result<std::string> {
      return std::string(std::getenv("HOME")) + "/Downloads";
    };
    // The switch reads the atomic member, so a test can change it while the queue is running.
    auto backend = std::make_shared<app::dumpDispatchPrinter>(
        [this] { return dumpJobsToDir.load(); }, std::make_shared<jobs::FakePrinter>(),
        std::make_shared<jobs::DumpPrinter>(downloads));
    queue = std::make_unique<jobs::Queue>(store, backend, bus);
    // Subscribes before the queue starts and before any job is enqueued, so printOne cannot miss
    // the events of its job.
    auto [s, u] = bus->Subscribe();
    sub.emplace(std::move(s));
    unsubscribe = std::move(u);
    auto [c, cancel] = base::Context::WithCancel(bg);
    stop = cancel;
    queue->Start(c);
  }
  // Cancels the queue's context and waits for the queue before dropping the subscription and
  // restoring HOME. The temporary folder is removed last, once no job can still be writing into
  // it.
  ~DumpSwitchTest() override {
    stop();
    queue->Wait(bg);
    unsubscribe();
    if (oldHome) {
      ::setenv("HOME", oldHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home);
  }

  // Prints one raw ZPL job and returns it as it finished.
  jobs::Job printOne(std::string name) {
    jobs::EnqueueRequest req;
    req.printerId = "fake-zebra-zpl";
    req.printerName = "Fake Zebra ZPL";
    req.name = std::move(name);
    req.copies = 2;
    req.payload.type = jobs::PayloadRaw;
    req.payload.language = "zpl";
    req.payload.data = jobs::Bytes("^XA^FDhello^FS^XZ");
    const std::string id = queue->Enqueue(std::move(req)).id;
    // Skips events of other jobs and events that are not final, such as job.created. Each wait is
    // capped at 30 s; after that the test fails and returns an empty Job.
    for (;;) {
      auto [wait, cancel] = base::Context::WithTimeout(bg, 30s);
      auto e = sub->Next(wait);
      cancel();
      if (!e) {
        ADD_FAILURE() << "job " << id << " did not finish";
        return {};
      }
      if (e->type == "job.completed" || e->type == "job.failed") {
        // Reads the finished job back from the store once its final event arrives.
        if ((*e->data)["job"]["id"] == id) return *store->Get(id);
      }
    }
  }

  fs::path home;
  std::optional<std::string> oldHome;
  std::atomic<bool> dumpJobsToDir = false;
  std::shared_ptr<eventbus::Bus> bus = std::make_shared<eventbus::Bus>(64);
  std::shared_ptr<jobs::Store> store = std::make_shared<jobs::Store>(200);
  std::unique_ptr<jobs::Queue> queue;
  std::optional<eventbus::Subscription> sub;
  std::function<void()> unsubscribe;
  base::CancelFunc stop;
};

// With the switch off, the fake printer returns a spool ID of 8 hex digits and no Downloads folder
// is created. With the switch on, the job's spoolJobId holds the path of the dump file.
TEST_F(DumpSwitchTest, DumpedJobRecordsTheFilePathAsItsSpoolID) {
  jobs::Job printed = printOne("Box label");
  EXPECT_EQ(printed.status, jobs::Status::Completed);
  EXPECT_TRUE(std::regex_match(*printed.spoolJobId, std::regex("fake-spool-[0-9a-f]{8}")));
  EXPECT_FALSE(fs::exists(home / "Downloads"));

  // The switch takes effect from the next job.
  dumpJobsToDir = true;
  jobs::Job dumped = printOne("Box label");
  ASSERT_EQ(dumped.status, jobs::Status::Completed) << dumped.error.value_or("");
  const fs::path file = *dumped.spoolJobId;
  EXPECT_EQ(file.parent_path(), home / "Downloads");
  // The file name is the job name with its space turned into an underscore, groups of 8 and 6
  // digits, the first 8 characters of the job ID, and the language as the extension.
  EXPECT_TRUE(
      std::regex_match(file.filename().string(),
                       std::regex("Box_label-\\d{8}-\\d{6}-" + dumped.id.substr(0, 8) + "\\.zpl")))
      << file;
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "^XA^FDhello^FS^XZ");  // one file, whatever the copies
  // Exactly one file exists, although the job asks for 2 copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "Downloads"), fs::directory_iterator()), 1);
}

}  // namespace
