// The print backends: per-type copy loops over the print functions, dispatch by payload type,
// the fake backend and the dump-to-folder backend. Small immutable values; called from the
// queue's worker thread only. None looks at the context it is given.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "jobs/job.h"

namespace jobs {

// Sends "raw" payloads through `submit`, once per copy; returns the first copy's spool ID.
struct RawPrinter final : Printer {
  explicit RawPrinter(RawPrintFunc f = {}) : submit(std::move(f)) {}
  RawPrintFunc submit;
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Sends "png" payloads through `submit`, once per copy.
struct ImagePrinter final : Printer {
  explicit ImagePrinter(ImagePrintFunc f = {}) : submit(std::move(f)) {}
  ImagePrintFunc submit;
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Sends "pdf" payloads through `submit`, once per copy, after stamping the overlays once
// when `composite` is set.
struct PdfPrinter final : Printer {
  explicit PdfPrinter(PdfPrintFunc f = {}, CompositeFunc c = {})
      : submit(std::move(f)), composite(std::move(c)) {}
  PdfPrintFunc submit;
  CompositeFunc composite;  // may be empty: the PDF is then printed as received
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Hands the job to the backend for its payload type; each may be null.
struct DispatchPrinter final : Printer {
  std::shared_ptr<Printer> raw;
  std::shared_ptr<Printer> image;
  std::shared_ptr<Printer> pdf;
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Prints nothing and never fails: "fake-spool-" and the job ID's first eight characters.
struct FakePrinter final : Printer {
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Writes the payload as one file into the folder `dir` returns (created 0700 when missing),
// named "<cleaned job name>-<local YYYYMMDD-hhmmss>-<short ID><extension>" with permissions
// 0644; returns the file's full path. Copies play no part.
struct DumpPrinter final : Printer {
  using DirFunc = std::function<base::Result<std::string>()>;
  explicit DumpPrinter(DirFunc d = {}, CompositeFunc c = {})
      : dir(std::move(d)), composite(std::move(c)) {}
  DirFunc dir;              // the folder to write into, e.g. the user's Downloads folder
  CompositeFunc composite;  // may be empty: a PDF is then written as received
  base::Result<std::string> Print(const base::Context& ctx, const Job& job) override;
};

// Letters and decimal digits of any script, "-" and "_" kept, spaces made "_", all else
// dropped; cut to 60 characters, "_" and "-" trimmed at both ends; "job" when nothing is left.
std::string sanitizeFilename(std::string_view name);
// The first eight characters of the ID, or the whole ID when shorter.
std::string shortID(std::string_view id);
// ".pdf", ".png", ".zpl", ".tspl", ".pcle", else ".bin"; compared exactly, case included.
std::string payloadExt(const Payload& payload);

}  // namespace jobs
