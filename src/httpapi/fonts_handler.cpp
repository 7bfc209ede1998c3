// Font endpoints: list, read, rescan and download, with the download switch and size limit.
#include "fonts/fonts.h"
#include "httpapi/internal.h"

namespace httpapi {

// A failing provider is reported as 500 with its own message text.
void Endpoints::handleListFonts(http::ResponseWriter& w, http::Request& r) const {
  auto faces = deps_.fonts->List(r.Context());
  if (!faces) {
    writeError(w, 500, "internal_error", faces.error().message());
    return;
  }
  base::json::Value body = base::json::Value::object();
  body["fonts"] = fonts::ToJSON(*faces);
  writeJSON(w, 200, body);
}

// Every failure of Get, whatever its cause, is answered as 404.
void Endpoints::handleGetFont(http::ResponseWriter& w, http::Request& r) const {
  auto face = deps_.fonts->Get(r.Context(), r.PathValue("id"));
  if (!face) {
    writeError(w, 404, "not_found", "font not found");
    return;
  }
  writeJSON(w, 200, fonts::ToJSON(*face));
}

// The started event is published before the refresh. If the refresh fails, no completed event
// follows.
void Endpoints::handleRefreshFonts(http::ResponseWriter& w, http::Request& r) const {
  publishEvent("font.refresh.started", base::json::Value::object());
  if (base::Error err = deps_.fonts->Refresh(r.Context())) {
    writeError(w, 500, "internal_error", err.message());
    return;
  }
  auto faces = deps_.fonts->List(r.Context());
  base::json::Value fields = base::json::Value::object();
  // A List failure after a successful refresh is not reported; the completed event then carries an
  // empty list.
  fields["fonts"] = fonts::ToJSON(faces ? *faces : std::vector<fonts::Face>{});
  publishEvent("font.refresh.completed", fields);
  // The answer is 202 even though the refresh has already finished by this point.
  writeJSON(w, 202, base::json::Value{{"accepted", true}});
}

void Endpoints::handleGetFontFile(http::ResponseWriter& w, http::Request& r) const {
  // Settings are read once, so the switch and the size limit come from the same snapshot.
  config::Stored settings = deps_.config->Get();
  if (!settings.allowFontFileAccess) {
    writeError(w, 403, "font_file_access_disabled", "local font file access is disabled");
    return;
  }
  auto file = deps_.fonts->File(r.Context(), r.PathValue("id"), settings.maxFontFileBytes);
  if (!file) {
    const base::Error& err = file.error();
    if (base::Is(err, fonts::ErrFontNotFound)) {
      writeError(w, 404, "not_found", "font not found");
    } else if (base::Is(err, fonts::ErrFontNotLoadable)) {
      writeError(w, 422, "font_not_loadable", "font is not loadable in this version");
    } else if (base::Is(err, fonts::ErrFontFileTooLarge)) {
      writeError(w, 413, "font_file_too_large", "font file exceeds the configured size limit");
    } else {
      writeError(w, 500, "internal_error", err.message());
    }
    return;
  }
  // Content-Type and ETag are set before the 304 check, so a 304 answer carries them too.
  w.Header().Set("Content-Type", file->contentType);
  if (!file->etag.empty()) {
    w.Header().Set("ETag", file->etag);
    std::string ifNoneMatch = r.header.Get("If-None-Match");
    // Only an exact string match with the stored ETag gives 304. A list of tags, "*", or a weak
    // tag falls through to a full 200.
    if (!ifNoneMatch.empty() && ifNoneMatch == file->etag) {
      w.WriteHeader(304);
      return;
    }
  }
  // The long cache lifetime is set only on the 200 path.
  w.Header().Set("Cache-Control", "private, max-age=31536000");
  w.WriteHeader(200);
  (void)w.Write(*file->data);
}

}  // namespace httpapi
