// The job request body and its payload envelope: type, Base64 data and PDF overlays.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "jobs/job.h"

namespace httpapi {

struct overlayEnvelope {
  std::string pdfBase64;
  int32_t pageIndex = 0;
  double xMm = 0;
  double yMm = 0;
  double widthMm = 0;
  double heightMm = 0;
  double rotationDeg = 0;
};

// The body of POST /v1/jobs; the payload is decoded in a second, lenient step.
struct createJobRequest {
  std::string printerId;
  std::string name;
  std::optional<int64_t> copies;
  std::optional<base::json::Value> payload;
};
std::span<const base::json::Field<createJobRequest>> jsonFields(const createJobRequest*);

// The payload for a job; errors carry the texts the job endpoint answers with, e.g.
// "payload is required", "unsupported raw language \"ZPL\"".
base::Result<jobs::Payload> decodePayload(const std::optional<base::json::Value>& raw);
// Standard Base64 that must decode to at least one byte.
base::Result<std::string> decodeB64(const std::string& text);
// The overlays in order; the first failing element ends the decoding.
base::Error decodeOverlays(const std::vector<overlayEnvelope>& in,
                           std::vector<jobs::PdfOverlay>& out);

}  // namespace httpapi
