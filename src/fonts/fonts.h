// Font face records, their identifiers and entity tags, and the interface every font catalogue
// implements. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"

namespace fonts {

enum class Format { TTF, OTF, TTC, WOFF, WOFF2 };  // "ttf", "otf", "ttc", "woff", "woff2"
enum class Source { System, User };                // "system", "user"
enum class LoadFailureCode { CollectionNotSupported, UnsupportedFormat, Unreadable, Unknown };

std::string_view Text(Format f);
std::string_view Text(Source s);
std::string_view Text(LoadFailureCode c);  // "collection_not_supported", …

// One font face. A loadable face has fileSizeBytes and no loadFailureCode; one that is not
// loadable has a loadFailureCode, no fileSizeBytes and exactly one warning.
struct Face {
  std::string id;  // "fnt_" + 24 lower-case hexadecimal digits
  std::string family;
  std::string fullName;
  std::string postscriptName;
  std::string style;
  int weight = 400;
  bool italic = false;
  Format format = Format::TTF;
  Source source = Source::System;
  bool loadable = false;
  std::optional<int64_t> fileSizeBytes;
  std::optional<LoadFailureCode> loadFailureCode;
  std::vector<std::string> warnings;
  base::Instant lastSeenAt;
};

// The JSON record: keys in field order; postscriptName and warnings left out when empty,
// fileSizeBytes and loadFailureCode null when absent.
base::json::Value ToJSON(const Face& face);
// A JSON array of records; empty input gives [] (never null).
base::json::Value ToJSON(const std::vector<Face>& faces);

// The bytes of one font file as served.
struct FileResult {
  std::shared_ptr<const std::string> data;  // never null on success; read-only, may be shared
  std::string contentType;
  std::string etag;  // strong entity tag, quotes included
};

inline const base::Error ErrFontNotFound = base::Error::New("font not found");
inline const base::Error ErrFontNotLoadable = base::Error::New("font not loadable");
inline const base::Error ErrFontFileTooLarge = base::Error::New("font file too large");

// A font catalogue. Every operation hands out copies and is safe from any thread.
class Provider {
 public:
  virtual ~Provider() = default;
  // The file of a face: ErrFontNotFound for an unknown ID (or a vanished file),
  // ErrFontNotLoadable, or ErrFontFileTooLarge when limit > 0 and the file is larger.
  virtual base::Result<FileResult> File(const base::Context& ctx, std::string_view id,
                                        int64_t limit) = 0;
  // A copy of the face, or ErrFontNotFound.
  virtual base::Result<Face> Get(const base::Context& ctx, std::string_view id) = 0;
  // All faces in catalogue order.
  virtual base::Result<std::vector<Face>> List(const base::Context& ctx) = 0;
  // Rebuilds the catalogue and replaces it as a whole.
  virtual base::Error Refresh(const base::Context& ctx) = 0;
};

// "fnt_" + the first 12 bytes of SHA-256("<ns>|<name>|<style>|<weight>") in hexadecimal.
std::string OpaqueID(std::string_view ns, std::string_view name, std::string_view style,
                     int weight);
// The first 16 bytes of SHA-256(bytes) as 32 hexadecimal digits in double quotes.
std::string ETagFor(std::string_view bytes);
// "font/otf", "font/ttf", otherwise "application/octet-stream".
std::string ContentTypeFor(std::string_view format);
// 100…900 from words in the style name ("ExtraLight" 200, "SemiBold" 600, none 400).
int weightFromStyle(std::string_view style);
// The style name mentions "italic" or "oblique".
bool italicFromStyle(std::string_view style);

}  // namespace fonts
