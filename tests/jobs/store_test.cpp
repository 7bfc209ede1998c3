/*
 * Tests jobs::Store, an in-memory job table: lookup by ID, replacement on Put, eviction of
 * finished jobs once the count passes the retention given to the constructor, newest-first listing
 * with a limit, and that Get and List hand out copies. makeJob builds jobs that differ only by a
 * seconds offset on createdAt, so each test orders its jobs by that offset alone. idsOf reduces a
 * list to its IDs for comparison. Each test builds its own store, so the tests share no state.
 */
#include "jobs/store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using jobs::Status;

jobs::Job makeJob(std::string id, int64_t createdSecond, Status status) {
  jobs::Job job;
  job.id = std::move(id);
  job.status = status;
  // createdAt is the only ordering key these tests rely on, and the live jobs in each test get
  // distinct offsets, so no two of them tie.
  job.createdAt = {1700000000 + createdSecond, 0, 0};
  job.updatedAt = job.createdAt;
  return job;
}

std::vector<std::string> idsOf(const std::vector<jobs::Job>& list) {
  std::vector<std::string> out;
  for (const auto& j : list) out.push_back(j.id);
  return out;
}

TEST(Store, GetOfUnknownIDIsJobNotFound) {
  jobs::Store store(200);
  auto got = store.Get("missing");
  ASSERT_FALSE(got);
  // The error must match the ErrJobNotFound sentinel through base::Is, and its message text is
  // fixed too.
  EXPECT_TRUE(base::Is(got.error(), jobs::ErrJobNotFound));
  EXPECT_EQ(got.error().message(), "job not found");
}

TEST(Store, PutReplacesAJobWithTheSameID) {
  jobs::Store store(200);
  store.Put(makeJob("a", 0, Status::Queued));
  store.Put(makeJob("a", 5, Status::Failed));
  // A limit of 0 lists every job, so a size of 1 shows that the second Put replaced the first job
  // rather than adding one.
  EXPECT_EQ(store.List(0).size(), 1u);
  EXPECT_EQ(store.Get("a")->status, Status::Failed);
}

TEST(Store, EvictsTheOldestFinishedJobsOnPut) {
  jobs::Store store(200);
  // Finished jobs put in shuffled creation order: eviction goes by createdAt, not by arrival.
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 share no factor, so i*37 mod 200 reaches each second from 0 to 199 exactly once,
    // in scrambled order: i=1 gives 37 and i=2 gives 74.
    int second = (i * 37) % 200;
    store.Put(makeJob("done-" + std::to_string(second), second, Status::Completed));
  }
  // The 201st job passes retention 200 by one, so only the finished job with the smallest
  // createdAt goes, done-0, even though it was not the first one put.
  store.Put(makeJob("new", 500, Status::Queued));
  EXPECT_EQ(store.List(0).size(), 200u);
  EXPECT_FALSE(store.Get("done-0"));
  EXPECT_TRUE(store.Get("done-1"));
  EXPECT_TRUE(store.Get("new"));
}

TEST(Store, NeverEvictsUnfinishedJobs) {
  jobs::Store store(200);
  // 250 queued jobs already pass retention 200, but none of them is finished, so there is nothing
  // to evict and the count grows to 251.
  for (int i = 0; i < 250; ++i) store.Put(makeJob("q-" + std::to_string(i), i, Status::Queued));
  store.Put(makeJob("printing", 250, Status::Printing));
  EXPECT_EQ(store.List(0).size(), 251u);

  // With unfinished jobs above retention, every finished job goes at the next Put, whatever
  // its status, and the unfinished ones stay.
  jobs::Store mixed(3);
  mixed.Put(makeJob("failed", 1, Status::Failed));
  mixed.Put(makeJob("cancelled", 2, Status::Cancelled));
  mixed.Put(makeJob("completed", 3, Status::Completed));
  // Each Put beyond retention 3 evicts the oldest finished job: q0 removes failed, q1 removes
  // cancelled, q2 removes completed, and q3 finds none left, so four queued jobs remain.
  for (int i = 0; i < 4; ++i) mixed.Put(makeJob("q" + std::to_string(i), 10 + i, Status::Queued));
  auto ids = idsOf(mixed.List(0));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"q0", "q1", "q2", "q3"}));
}

// Eviction follows a job's current status, also when Put replaced it.
TEST(Store, ReplacedJobsAreEvictedByTheirCurrentStatus) {
  jobs::Store store(2);
  store.Put(makeJob("a", 1, Status::Completed));
  store.Put(makeJob("a", 1, Status::Queued));  // no longer finished
  store.Put(makeJob("b", 2, Status::Queued));
  store.Put(makeJob("b", 3, Status::Failed));  // finished, created later than it first was
  // The third ID passes retention 2. a is queued now, so the finished candidates are b (created 3)
  // and c (created 5), and b goes even though a is older.
  store.Put(makeJob("c", 5, Status::Completed));
  auto ids = idsOf(store.List(0));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

TEST(Store, EvictionStopsAtRetention) {
  jobs::Store store(3);
  store.Put(makeJob("f1", 1, Status::Failed));
  store.Put(makeJob("f2", 2, Status::Completed));
  store.Put(makeJob("q", 3, Status::Queued));
  store.Put(makeJob("f0", 0, Status::Cancelled));  // the oldest goes, even the one just put
  auto ids = idsOf(store.List(0));
  // f0 was the oldest finished job and went. The rest list newest first by createdAt: q at 3, f2
  // at 2, f1 at 1.
  EXPECT_EQ(ids, (std::vector<std::string>{"q", "f2", "f1"}));
}

TEST(Store, ListIsNewestFirstAndCutAfterSorting) {
  jobs::Store store(200);
  store.Put(makeJob("middle", 2, Status::Queued));
  store.Put(makeJob("newest", 3, Status::Completed));
  store.Put(makeJob("oldest", 1, Status::Failed));
  struct Case {
    int limit;
    std::vector<std::string> want;
  };
  // Limits of zero or below return every job, and so do limits at or above the count. Smaller
  // limits are cut after sorting: limit 1 yields newest even though middle was put first.
  for (const Case& c :
       {Case{0, {"newest", "middle", "oldest"}}, Case{-1, {"newest", "middle", "oldest"}},
        Case{5, {"newest", "middle", "oldest"}}, Case{3, {"newest", "middle", "oldest"}},
        Case{2, {"newest", "middle"}}, Case{1, {"newest"}}}) {
    EXPECT_EQ(idsOf(store.List(c.limit)), c.want) << "limit " << c.limit;
  }
  // A fresh store lists an empty vector instead of failing.
  EXPECT_TRUE(jobs::Store(10).List(0).empty());
}

TEST(Store, HandsOutCopiesThatShareOnlyThePayloadBytes) {
  jobs::Store store(200);
  jobs::Job job = makeJob("a", 0, Status::Queued);
  job.payload.data = jobs::Bytes("^XA^XZ");
  store.Put(job);

  auto first = store.Get("a");
  // Changing the received copy must leave the stored job as it was, as the next two checks show.
  first->status = Status::Completed;
  first->name = "changed by the receiver";
  auto second = store.Get("a");
  EXPECT_EQ(second->status, Status::Queued);
  EXPECT_EQ(second->name, "");
  // The copy points at the same byte buffer as the job given to Put, so the payload bytes are
  // shared while status and name are not.
  EXPECT_EQ(second->payload.data.view().data(), job.payload.data.view().data());
  EXPECT_EQ(store.List(0)[0].payload.data.view().data(), job.payload.data.view().data());
}

}  // namespace
