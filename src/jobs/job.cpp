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

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // plain ASCII keys need no escaping
  out += "\":";
}

void appendInstant(std::string& out, const base::Instant& t) {
  out += '"';
  t.UTC().AppendText(out);
  out += '"';
}

void appendOptional(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    base::json::AppendString(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

void AppendJSON(std::string& out, const Job& job) {
  out += '{';
  appendKey(out, "id");
  base::json::AppendString(out, job.id);
  out += ',';
  appendKey(out, "printerId");
  base::json::AppendString(out, job.printerId);
  if (!job.printerName.empty()) {
    out += ',';
    appendKey(out, "printerName");
    base::json::AppendString(out, job.printerName);
  }
  out += ',';
  appendKey(out, "name");
  base::json::AppendString(out, job.name);
  out += ',';
  appendKey(out, "status");
  out += '"';
  out += Text(job.status);
  out += "\",";
  appendKey(out, "copies");
  out += std::to_string(job.copies);
  out += ',';
  appendKey(out, "spoolJobId");
  appendOptional(out, job.spoolJobId);
  out += ',';
  appendKey(out, "error");
  appendOptional(out, job.error);
  out += ',';
  appendKey(out, "createdAt");
  appendInstant(out, job.createdAt);
  out += ',';
  appendKey(out, "updatedAt");
  appendInstant(out, job.updatedAt);
  out += ',';
  appendKey(out, "completedAt");
  if (job.completedAt) {
    appendInstant(out, *job.completedAt);
  } else {
    out += "null";
  }
  out += '}';
}

std::string JSONText(const Job& job) {
  std::string out;
  out.reserve(384);
  AppendJSON(out, job);
  return out;
}

std::string JSONText(const std::vector<Job>& list) {
  std::string out;
  out.reserve(2 + list.size() * 384);
  out += '[';
  for (const Job& job : list) {
    if (out.size() > 1) out += ',';
    AppendJSON(out, job);
  }
  out += ']';
  return out;
}

}  // namespace jobs
