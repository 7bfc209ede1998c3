// The job store. Any thread: reads share the lock, Put and update hold it exclusively.
#include "jobs/store.h"

#include <algorithm>
#include <mutex>

namespace jobs {

Store::Store(int retention) : retention_(retention > 0 ? size_t(retention) : 0) {}

void Store::Put(const Job& job) {
  std::unique_lock lock(mu_);
  jobs_.insert_or_assign(job.id, job);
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
  std::vector<std::pair<base::Instant, std::string>> finished;
  for (const auto& [id, job] : jobs_) {
    if (Terminal(job.status)) finished.emplace_back(job.createdAt, id);
  }
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Unfinished jobs are never evicted, so the table may stay above retention.
  for (const auto& [createdAt, id] : finished) {
    if (jobs_.size() <= retention_) break;
    jobs_.erase(id);
  }
}

}  // namespace jobs
