// The copy-loop backends, dispatch by payload type and the fake backend. Called from the
// queue's worker thread only.
#include "jobs/backends.h"

#include "base/unicode.h"

namespace jobs {

namespace {

// Submits once per copy (once when copies is 0 or less) and returns the first copy's spool
// ID. The first failure ends the loop; copies already submitted stay submitted.
template <class Submit>
base::Result<std::string> submitCopies(int32_t copies, Submit&& submit) {
  const int32_t n = copies > 0 ? copies : 1;
  std::string first;
  for (int32_t i = 0; i < n; ++i) {
    base::Result<std::string> id = submit();
    if (!id) return id.error();
    if (i == 0) first = std::move(*id);
  }
  return first;
}

base::Error wrongType(std::string_view backend, const Payload& p) {
  return base::Error::New(
      fmt::format("{} backend cannot print {} payload", backend, base::Quote(p.type)));
}

}  // namespace

base::Result<std::string> RawPrinter::Print(const base::Context&, const Job& job) {
  const Payload& p = job.payload;
  if (p.type != PayloadRaw) return wrongType("raw", p);
  return submitCopies(job.copies, [&] { return submit(job.printerName, job.name, p.data.view()); });
}

base::Result<std::string> ImagePrinter::Print(const base::Context&, const Job& job) {
  const Payload& p = job.payload;
  if (p.type != PayloadPNG) return wrongType("image", p);
  return submitCopies(job.copies,
                      [&] { return submit(job.printerName, job.name, p.data.view(), p.dpi); });
}

base::Result<std::string> PdfPrinter::Print(const base::Context&, const Job& job) {
  const Payload& p = job.payload;
  if (p.type != PayloadPDF) return wrongType("pdf", p);
  // Stamp once, not once per copy.
  std::string stamped;
  std::string_view pdf = p.data.view();
  if (composite && !p.overlays.empty()) {
    auto result = composite(pdf, p.overlays);
    if (!result) return base::Errorf("composite pdf overlays: {}", result.error());
    stamped = std::move(*result);
    pdf = stamped;
  }
  return submitCopies(job.copies, [&] {
    return submit(job.printerName, job.name, pdf, p.renderDpi, p.offsetLeftMm, p.offsetTopMm);
  });
}

base::Result<std::string> DispatchPrinter::Print(const base::Context& ctx, const Job& job) {
  const PayloadType& type = job.payload.type;
  if (type == PayloadPDF) {
    if (!pdf) return base::Error::New("pdf printing unavailable");
    return pdf->Print(ctx, job);
  }
  if (type == PayloadPNG) {
    if (!image) return base::Error::New("image printing unavailable");
    return image->Print(ctx, job);
  }
  if (type == PayloadRaw) {
    if (!raw) return base::Error::New("raw printing unavailable");
    return raw->Print(ctx, job);
  }
  return base::Error::New(fmt::format("unsupported payload {}", base::Quote(type)));
}

base::Result<std::string> FakePrinter::Print(const base::Context&, const Job& job) {
  return "fake-spool-" + shortID(job.id);
}

}  // namespace jobs
