// The print job, its payload and JSON form, the functions through which print work leaves the
// module, and the print backend interface. Values; safe to copy and share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"

namespace jobs {

// Immutable bytes shared read-only by a job and all its copies; copying is cheap.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
  std::string_view view() const { return data_ ? std::string_view(*data_) : std::string_view(); }
  size_t size() const { return data_ ? data_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const std::string> data_;
};

enum class Status { Queued, Printing, Completed, Failed, Cancelled };
// "queued", "printing", "completed", "failed", "cancelled".
std::string_view Text(Status s);
// True for completed, failed and cancelled.
bool Terminal(Status s);

// "raw", "png" or "pdf"; kept as text because jobs made inside the system may carry others.
using PayloadType = std::string;
inline constexpr std::string_view PayloadRaw = "raw";
inline constexpr std::string_view PayloadPNG = "png";
inline constexpr std::string_view PayloadPDF = "pdf";

struct PdfOverlay {
  Bytes pdf;              // a PDF document holding the overlay
  int32_t pageIndex = 0;  // page of that document, from 0
  double xMm = 0;         // left edge of the target page to the overlay's left edge
  double yMm = 0;         // top edge of the target page down to the overlay's top edge
  double widthMm = 0;
  double heightMm = 0;
  double rotationDeg = 0;
};

struct Payload {
  PayloadType type;
  std::string language;  // raw: "zpl", "tspl" or "pcle"
  Bytes data;
  std::string pageSizing;   // pdf: kept with the payload, read by no backend
  int32_t renderDpi = 0;    // pdf: used when the printer's resolution is unknown; 0 = not given
  int32_t dpi = 0;          // png: image resolution; 0 = not given
  double offsetLeftMm = 0;  // pdf
  double offsetTopMm = 0;   // pdf
  std::vector<PdfOverlay> overlays;  // pdf: stamps put on before printing
};

struct Job {
  std::string id;  // random UUID, canonical lower-case form
  std::string printerId;
  std::string printerName;  // the print functions address the printer by this name
  std::string name;         // also the document name given to the spooler
  Status status = Status::Queued;
  int32_t copies = 1;
  std::optional<std::string> spoolJobId;  // what the backend returned, when not empty
  std::optional<std::string> error;       // set only when the job fails
  base::Instant createdAt;
  base::Instant updatedAt;
  std::optional<base::Instant> completedAt;
  Payload payload;  // not serialised
};

// The job as a JSON object with the keys id, printerId, printerName (left out when empty),
// name, status, copies, spoolJobId, error, createdAt, updatedAt, completedAt; absent optionals
// are null; instants in UTC. Written straight to text, in the bytes base::json::Dump would give:
// every answer and event about a job carries it.
void AppendJSON(std::string& out, const Job& job);
std::string JSONText(const Job& job);
// A JSON array, also when empty.
std::string JSONText(const std::vector<Job>& list);

inline const base::Error ErrJobNotFound = base::Error::New("job not found");
inline const base::Error ErrJobNotCancellable = base::Error::New("job not cancellable");

// Where print work leaves the module. Each returns the spool job ID text.
using RawPrintFunc = std::function<base::Result<std::string>(
    const std::string& printerName, const std::string& docName, std::string_view data)>;
using ImagePrintFunc = std::function<base::Result<std::string>(
    const std::string& printerName, const std::string& docName, std::string_view png, int32_t dpi)>;
using PdfPrintFunc = std::function<base::Result<std::string>(
    const std::string& printerName, const std::string& docName, std::string_view pdf,
    int32_t renderDpi, double offsetLeftMm, double offsetTopMm)>;
// The stamped PDF.
using CompositeFunc = std::function<base::Result<std::string>(
    std::string_view pdf, const std::vector<PdfOverlay>& overlays)>;

// A print backend. Called only from the queue's worker thread, one job at a time; `job` is
// the copy taken when the job was marked printing.
class Printer {
 public:
  virtual ~Printer() = default;
  // The spool job ID text (may be empty) or the error that fails the job.
  virtual base::Result<std::string> Print(const base::Context& ctx, const Job& job) = 0;
};

}  // namespace jobs
