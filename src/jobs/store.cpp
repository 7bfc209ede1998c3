// The job store. Any thread: reads share the lock, Put and update hold it exclusively.
#include "jobs/store.h"

#include <algorithm>
#include <mutex>

namespace jobs {

Store::Store(int retention) : retention_(retention > 0 ? size_t(retention) : 0) {}

void Store::Put(const Job& job) {
  // The copy is made before the lock is taken, so that writers hold it for less time.
  Job copy = job;
  std::string id = job.id;
  std::unique_lock lock(mu_);
  jobs_.insert_or_assign(std::move(id), std::move(copy));
  evictLocked();
}

base::Result<Job> Store::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = jobs_.find(std::string(id));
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
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return ErrJobNotFound;
  change(it->second);
  it->second.updatedAt = base::Instant::Now();
  return it->second;
}

void Store::evictLocked() {
  if (jobs_.size() <= retention_) return;
  // Runs on every Put once the table is full, so it only picks out the few oldest finished
  // jobs that must go (usually one) instead of sorting them all.
  using Entry = decltype(jobs_)::iterator;
  std::vector<Entry> finished;
  finished.reserve(jobs_.size());
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (Terminal(it->second.status)) finished.push_back(it);
  }
  // Unfinished jobs are never evicted, so the table may stay above retention.
  size_t excess = std::min(jobs_.size() - retention_, finished.size());
  auto olderFirst = [](Entry a, Entry b) { return a->second.createdAt < b->second.createdAt; };
  auto cut = finished.begin() + std::ptrdiff_t(excess);
  if (cut != finished.end()) std::nth_element(finished.begin(), cut, finished.end(), olderFirst);
  for (auto it = finished.begin(); it != cut; ++it) jobs_.erase(*it);
}

}  // namespace jobs
