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
  // Reached only for a value outside the named enumerators, which is then reported as "failed".
  return "failed";
}

// Completed, failed and cancelled are final; queued and printing are not.
bool Terminal(Status s) {
  return s == Status::Completed || s == Status::Failed || s == Status::Cancelled;
}

namespace {

// Writes one object's members in order: each call adds the separator and the key.
struct ObjectWriter {
  std::string& out;
  // Holds '{' until the first key is written, then ','.
  char sep = '{';

  void key(std::string_view name) {
    out += sep;
    sep = ',';
    out += '"';
    out += name;  // plain ASCII keys need no escaping
    out += "\":";
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    base::json::AppendString(out, value);
  }
  void optionalString(std::string_view name, const std::optional<std::string>& value) {
    if (value) return string(name, *value);
    key(name);
    out += "null";
  }
  void instant(std::string_view name, const std::optional<base::Instant>& value) {
    key(name);
    if (!value) {
      out += "null";
      return;
    }
    out += '"';
    value->UTC().AppendText(out);
    out += '"';
  }
  // Writes "{}" when no member was written, otherwise just the closing brace.
  void end() { out += sep == '{' ? "{}" : "}"; }
};

}  // namespace

void AppendJSON(std::string& out, const Job& job) {
  ObjectWriter w{out};
  w.string("id", job.id);
  w.string("printerId", job.printerId);
  // printerName is left out entirely when empty, while missing optional strings and instants are
  // written as null.
  if (!job.printerName.empty()) w.string("printerName", job.printerName);
  w.string("name", job.name);
  w.string("status", Text(job.status));
  w.key("copies");
  out += std::to_string(job.copies);
  w.optionalString("spoolJobId", job.spoolJobId);
  w.optionalString("error", job.error);
  w.instant("createdAt", job.createdAt);
  w.instant("updatedAt", job.updatedAt);
  w.instant("completedAt", job.completedAt);
  w.end();
}

std::string JSONText(const Job& job) {
  std::string out;
  // 384 is only a size guess to avoid reallocations; the text can be longer.
  out.reserve(384);
  AppendJSON(out, job);
  return out;
}

std::string JSONText(const std::vector<Job>& list) {
  std::string out;
  out.reserve(2 + list.size() * 384);
  out += '[';
  for (const Job& job : list) {
    // Right after "[" the size is 1, so a comma goes only before the second and later jobs; an
    // empty list gives "[]".
    if (out.size() > 1) out += ',';
    AppendJSON(out, job);
  }
  out += ']';
  return out;
}

}  // namespace jobs
