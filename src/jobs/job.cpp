// Job status texts and the job's JSON form. Pure functions; safe from any thread.
#include "jobs/job.h"

namespace jobs {

std::string_view Text(Status s) {
  switch (s) {
    case Status::Queued:
      return "queued";
    case Status::Printing:
      return "printing";
    case Status::Completed:
      return "completed";
    case Status::Failed:
      return "failed";
    case Status::Cancelled:
      return "cancelled";
  }
  return "failed";
}

bool Terminal(Status s) {
  return s == Status::Completed || s == Status::Failed || s == Status::Cancelled;
}

namespace {

template <class T, class F>
base::json::Value orNull(const std::optional<T>& v, F&& write) {
  return v ? base::json::Value(write(*v)) : base::json::Value(nullptr);
}

}  // namespace

base::json::Value ToJSON(const Job& job) {
  auto same = [](const std::string& s) { return s; };
  base::json::Value v = base::json::Value::object();
  // One allocation for the eleven keys instead of one per growth step.
  v.get_ref<base::json::Value::object_t&>().reserve(11);
  v["id"] = job.id;
  v["printerId"] = job.printerId;
  if (!job.printerName.empty()) v["printerName"] = job.printerName;
  v["name"] = job.name;
  v["status"] = Text(job.status);
  v["copies"] = job.copies;
  v["spoolJobId"] = orNull(job.spoolJobId, same);
  v["error"] = orNull(job.error, same);
  v["createdAt"] = base::json::InstantUTC(job.createdAt);
  v["updatedAt"] = base::json::InstantUTC(job.updatedAt);
  v["completedAt"] = orNull(job.completedAt, base::json::InstantUTC);
  return v;
}

base::json::Value ToJSON(const std::vector<Job>& list) {
  base::json::Value out = base::json::Value::array();
  for (const Job& job : list) out.push_back(ToJSON(job));
  return out;
}

}  // namespace jobs
