// The in-memory job table with a retention limit. Thread-safe: any number of request threads
// and the queue's worker call it at once; everything it hands out is a copy.
#pragma once

#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jobs/job.h"

namespace jobs {

class Queue;

class Store {
 public:
  // Once more than `retention` jobs are stored, finished jobs are evicted, oldest first.
  explicit Store(int retention);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stores a copy under job.id (replacing any job with that ID), then evicts.
  void Put(const Job& job);
  // A copy of the job, or ErrJobNotFound.
  base::Result<Job> Get(std::string_view id) const;
  // Copies of all jobs, newest createdAt first, cut to `limit` when 0 < limit < count.
  std::vector<Job> List(int limit) const;

 private:
  // The queue is the only writer of job state.
  friend class Queue;

  // Looks IDs up as string views, so that a lookup copies no ID.
  struct IDHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using Table = std::unordered_map<std::string, Job, IDHash, std::equal_to<>>;
  using Entry = Table::value_type;
  using Evicted = std::vector<Table::node_type>;

  // Runs `change` on the stored job under the write lock, stamps updatedAt (also when nothing
  // changed) and returns a copy; ErrJobNotFound when there is no such job. `change` must be
  // short and must not call the store.
  base::Result<Job> update(std::string_view id, const std::function<void(Job&)>& change);
  // Removes finished jobs, oldest first, while more than retention_ are stored, and hands them
  // back to be freed once the lock is released. Write lock held.
  Evicted evictLocked();
  // Keep finished_ in step with a stored job (before and after each change). Write lock held.
  void trackLocked(const Entry& entry);
  void untrackLocked(const Entry& entry);

  mutable std::shared_mutex mu_;  // guards jobs_ and finished_
  Table jobs_;
  // (createdAt, id) of the finished jobs in jobs_, oldest first: eviction runs on every Put once
  // the table is full and must not look at every job each time. The IDs view the table's keys,
  // which stay in place for as long as their entries.
  std::set<std::pair<base::Instant, std::string_view>> finished_;
  const size_t retention_;
};

}  // namespace jobs
