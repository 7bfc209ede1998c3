/*
 * Turns the raw "payload" value of a job request into a jobs::Payload and checks it along the way.
 * The field tables map JSON keys to members for the base::json reader. The request body is read
 * with them first, and decodePayload then reads the kept payload value a second time, in lenient
 * mode, into a private envelope. The envelope's type decides which fields are copied and which are
 * ignored, and Base64 fields become byte buffers through decodeB64 and decodeOverlays. Each
 * failure comes back as an error whose text the job endpoint sends to the client as a 400.
 */
#include "httpapi/payload.h"

#include "base/encoding.h"
#include "base/unicode.h"
#include "printer/printer.h"

namespace httpapi {

namespace {

struct payloadEnvelope {
  std::string type;
  std::string language;
  std::string dataBase64;
  std::string pageSizing;
  int32_t renderDpi = 0;
  int32_t dpi = 0;
  double offsetLeftMm = 0;
  double offsetTopMm = 0;
  // Decoded only for "pdf" payloads; the other types ignore it.
  std::vector<overlayEnvelope> overlays;
};

}  // namespace

std::span<const base::json::Field<createJobRequest>> jsonFields(const createJobRequest*) {
  using base::json::F;
  // Function-local static: built once, and the returned span points at storage that lives for the
  // rest of the program.
  static const base::json::Field<createJobRequest> fields[] = {
      F("printerId", &createJobRequest::printerId),
      F("name", &createJobRequest::name),
      F("copies", &createJobRequest::copies),
      F("payload", &createJobRequest::payload),
  };
  return fields;
}

std::span<const base::json::Field<overlayEnvelope>> jsonFields(const overlayEnvelope*) {
  using base::json::F;
  static const base::json::Field<overlayEnvelope> fields[] = {
      F("pdfBase64", &overlayEnvelope::pdfBase64), F("pageIndex", &overlayEnvelope::pageIndex),
      F("xMm", &overlayEnvelope::xMm),             F("yMm", &overlayEnvelope::yMm),
      F("widthMm", &overlayEnvelope::widthMm),     F("heightMm", &overlayEnvelope::heightMm),
      F("rotationDeg", &overlayEnvelope::rotationDeg),
  };
  return fields;
}

namespace {

// Stays in the unnamed namespace because the envelope type it describes is private to this file.
std::span<const base::json::Field<payloadEnvelope>> jsonFields(const payloadEnvelope*) {
  using base::json::F;
  static const base::json::Field<payloadEnvelope> fields[] = {
      F("type", &payloadEnvelope::type),
      F("language", &payloadEnvelope::language),
      F("dataBase64", &payloadEnvelope::dataBase64),
      F("pageSizing", &payloadEnvelope::pageSizing),
      F("renderDpi", &payloadEnvelope::renderDpi),
      F("dpi", &payloadEnvelope::dpi),
      F("offsetLeftMm", &payloadEnvelope::offsetLeftMm),
      F("offsetTopMm", &payloadEnvelope::offsetTopMm),
      F("overlays", &payloadEnvelope::overlays),
  };
  return fields;
}

}  // namespace

base::Result<std::string> decodeB64(const std::string& text) {
  // An empty field is reported as missing instead of being passed to the decoder; text that
  // decodes to zero bytes is rejected separately below.
  if (text.empty()) return base::Error::New("dataBase64 is required");
  auto bytes = base::Base64Decode(text);
  if (!bytes) return base::Errorf("dataBase64 is not valid base64: {}", bytes.error());
  if (bytes->empty()) return base::Error::New("dataBase64 decoded to empty data");
  return bytes;
}

base::Error decodeOverlays(const std::vector<overlayEnvelope>& in,
                           std::vector<jobs::PdfOverlay>& out) {
  // Cleared first, so after a failure out holds only the overlays before the failing index.
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    auto bytes = base::Base64Decode(in[i].pdfBase64);
    if (!bytes) return base::Errorf("overlay[{}].pdfBase64 is not valid base64: {}", i, bytes.error());
    if (bytes->empty()) return base::Errorf("overlay[{}].pdfBase64 decoded to empty data", i);
    const overlayEnvelope& o = in[i];
    out.push_back(jobs::PdfOverlay{jobs::Bytes(std::move(*bytes)), o.pageIndex, o.xMm, o.yMm,
                                   o.widthMm, o.heightMm, o.rotationDeg});
  }
  return {};
}

base::Result<jobs::Payload> decodePayload(const std::optional<base::json::Value>& raw) {
  // A request body without "payload" arrives here as an empty optional.
  if (!raw) return base::Error::New("payload is required");
  payloadEnvelope env;
  if (base::Error err = base::json::ReadValue(*raw, env, base::json::Mode::Lenient)) {
    return base::Errorf("invalid payload: {}", err);
  }
  jobs::Payload p;
  p.type = env.type;
  // Only the fields of the chosen type are copied; a "png" payload that also carries "renderDpi",
  // for example, keeps renderDpi at its default.
  if (env.type == jobs::PayloadPDF) {
    auto data = decodeB64(env.dataBase64);
    if (!data) return data.error();
    // Overlays are decoded only after the main data succeeded, so a bad dataBase64 is reported
    // before any overlay error.
    if (base::Error err = decodeOverlays(env.overlays, p.overlays)) return err;
    p.data = jobs::Bytes(std::move(*data));
    p.pageSizing = env.pageSizing;
    p.renderDpi = env.renderDpi;
    p.offsetLeftMm = env.offsetLeftMm;
    p.offsetTopMm = env.offsetTopMm;
  } else if (env.type == jobs::PayloadPNG) {
    auto data = decodeB64(env.dataBase64);
    if (!data) return data.error();
    p.data = jobs::Bytes(std::move(*data));
    p.dpi = env.dpi;
  } else if (env.type == jobs::PayloadRaw) {
    // The language is checked before the data, so a raw payload with an unknown language and bad
    // Base64 reports the language.
    if (!printer::ParseLanguage(env.language)) {
      return base::Errorf("unsupported raw language {}", base::Quote(env.language));
    }
    auto data = decodeB64(env.dataBase64);
    if (!data) return data.error();
    p.language = env.language;
    p.data = jobs::Bytes(std::move(*data));
  } else {
    return base::Errorf("unsupported payload type {}", base::Quote(env.type));
  }
  return p;
}

}  // namespace httpapi
