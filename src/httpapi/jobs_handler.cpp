// Job endpoints: submit, list, read and cancel, with the payload envelope decoding.
#include <charconv>
#include <optional>

#include "base/encoding.h"
#include "base/unicode.h"
#include "httpapi/internal.h"
#include "httpapi/payload.h"
#include "jobs/queue.h"
#include "jobs/store.h"
#include "printer/printer.h"

namespace httpapi {

namespace {

// Copies accepted per job, inclusive at both ends; the error text in handleCreateJob states the
// same range, so change both together.
constexpr int64_t kMinCopies = 1;
constexpr int64_t kMaxCopies = 999;
// The default and the cap for the "limit" query of the job list; the error text in handleListJobs
// repeats the cap.
constexpr int kDefaultLimit = 50;
constexpr int kMaxLimit = 200;

// "limit" as Atoi reads it (optional sign, digits) in [1, 200]; 50 when missing or empty.
std::optional<int> parseLimit(const std::string& text) {
  if (text.empty()) return kDefaultLimit;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars takes an optional leading "-", and the "+" is stripped above, so "+20" and "20"
  // both give 20 while "-3" and "0" fail the range test; "12abc" stops early and fails the end
  // check.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > kMaxLimit) {
    return std::nullopt;
  }
  return int(value);
}

}  // namespace

void Endpoints::handleCreateJob(http::ResponseWriter& w, http::Request& r) const {
  createJobRequest req;
  if (base::Error err = decodeJSON(r, req)) {
    writeError(w, 400, "bad_request", err.message());
    return;
  }
  if (req.printerId.empty()) {
    writeError(w, 400, "bad_request", "printerId is required");
    return;
  }
  // The checks run in this order, so a body with a bad payload and an unknown printer reports the
  // payload; the printer lookup only happens for a well-formed body.
  auto payload = decodePayload(req.payload);
  if (!payload) {
    writeError(w, 400, "bad_request", payload.error().message());
    return;
  }
  auto printer = deps_.printers->GetPrinter(r.Context(), req.printerId);
  if (!printer) {
    writeError(w, 400, "bad_request", "unknown printerId");
    return;
  }
  // A missing "copies" means one; the range check also keeps the narrowing to int32_t below
  // lossless.
  int64_t copies = req.copies.value_or(1);
  if (copies < kMinCopies || copies > kMaxCopies) {
    writeError(w, 400, "bad_request", "copies out of range [1, 999]");
    return;
  }
  jobs::Job job = deps_.jobs->Enqueue(jobs::EnqueueRequest{
      printer->id, printer->name, req.name.empty() ? "Label Print Job" : req.name,
      int32_t(copies), std::move(*payload)});
  // 202 because the job is only queued at this point; the body is the job as Enqueue returned it.
  writeJSONText(w, 202, jobs::JSONText(job));
}

void Endpoints::handleListJobs(http::ResponseWriter& w, http::Request& r) const {
  auto limit = parseLimit(queryValue(r.query, "limit"));
  if (!limit) {
    writeError(w, 400, "bad_request", "limit must be in [1, 200]");
    return;
  }
  writeJSONText(w, 200, R"({"jobs":)" + jobs::JSONText(deps_.jobStore->List(*limit)) + "}");
}

void Endpoints::handleGetJob(http::ResponseWriter& w, http::Request& r) const {
  auto job = deps_.jobStore->Get(r.PathValue("id"));
  if (!job) {
    writeError(w, 404, "not_found", "job not found");
    return;
  }
  writeJSONText(w, 200, jobs::JSONText(*job));
}

void Endpoints::handleCancelJob(http::ResponseWriter& w, http::Request& r) const {
  auto job = deps_.jobs->Cancel(r.PathValue("id"));
  if (!job) {
    // Only the not-cancellable error maps to 409; every other cancel failure is answered as a
    // missing job.
    if (base::Is(job.error(), jobs::ErrJobNotCancellable)) {
      writeError(w, 409, "job_not_cancellable", "job can no longer be cancelled");
    } else {
      writeError(w, 404, "not_found", "job not found");
    }
    return;
  }
  writeJSONText(w, 202, jobs::JSONText(*job));
}

}  // namespace httpapi
