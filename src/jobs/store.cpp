// The job store. Any thread: reads share the lock, Put and update hold it exclusively.
#include "jobs/store.h"

#include <algorithm>
#include <mutex>

namespace jobs {

Store::Store(int retention) : retention_(retention > 0 ? size_t(retention) : 0) {}

void Store::Put(const Job& job) {
  // The copy is made before the lock is taken and what leaves the table is freed after it is
  // released, so that writers hold it for less time.
  Job copy = job;
  Evicted evicted;
  std::unique_lock lock(mu_);
  auto it = jobs_.find(job.id);
  if (it == jobs_.end()) {
    it = jobs_.emplace(job.id, std::move(copy)).first;
  } else {
    untrackLocked(*it);
    std::swap(it->second, copy);
  }
  trackLocked(*it);
  evicted = evictLocked();
}

base::Result<Job> Store::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return ErrJobNotFound;
  return it->second;
}

std::vector<Job> Store::List(int limit) const {
  std::vector<Job> out;
  {
    std::shared_lock lock(mu_);
    // Order pointers first so only the jobs that are handed out get copied.
    std::vector<const Job*> order;
    order.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) order.push_back(&job);
    size_t n = order.size();
    if (limit > 0 && size_t(limit) < n) n = size_t(limit);
    auto newestFirst = [](const Job* a, const Job* b) { return a->createdAt > b->createdAt; };
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(n), order.end(), newestFirst);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(*order[i]);
  }
  return out;
}

base::Result<Job> Store::update(std::string_view id, const std::function<void(Job&)>& change) {
  std::unique_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return ErrJobNotFound;
  untrackLocked(*it);
  change(it->second);
  it->second.updatedAt = base::Instant::Now();
  trackLocked(*it);
  return it->second;
}

void Store::trackLocked(const Entry& entry) {
  const Job& job = entry.second;
  if (Terminal(job.status)) finished_.emplace(job.createdAt, entry.first);
}

void Store::untrackLocked(const Entry& entry) {
  const Job& job = entry.second;
  if (Terminal(job.status)) finished_.erase({job.createdAt, entry.first});
}

Store::Evicted Store::evictLocked() {
  Evicted evicted;
  // Unfinished jobs are never evicted, so the table may stay above retention.
  while (jobs_.size() > retention_ && !finished_.empty()) {
    auto oldest = finished_.begin();
    auto it = jobs_.find(oldest->second);
    finished_.erase(oldest);  // before the key it views goes
    evicted.push_back(jobs_.extract(it));
  }
  return evicted;
}

}  // namespace jobs
