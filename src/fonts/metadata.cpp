// Face records as JSON, opaque identifiers, entity tags and style-derived weights. Pure
// functions; safe from any thread.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/crypto.h"
#include "base/encoding.h"
#include "fonts/fonts.h"

namespace fonts {

std::string_view Text(Format f) {
  switch (f) {
    case Format::TTF:
      return "ttf";
    case Format::OTF:
      return "otf";
    case Format::TTC:
      return "ttc";
    case Format::WOFF:
      return "woff";
    case Format::WOFF2:
      return "woff2";
  }
  // Reached only for a value outside the enumerators, which gives an empty text.
  return "";
}

std::string_view Text(Source s) {
  // Any value but User reads as "system".
  return s == Source::User ? "user" : "system";
}

std::string_view Text(LoadFailureCode c) {
  switch (c) {
    case LoadFailureCode::CollectionNotSupported:
      return "collection_not_supported";
    case LoadFailureCode::UnsupportedFormat:
      return "unsupported_format";
    case LoadFailureCode::Unreadable:
      return "unreadable";
    case LoadFailureCode::Unknown:
      return "unknown";
  }
  // As in Text(Format), an out-of-range code yields an empty text.
  return "";
}

base::json::Value ToJSON(const Face& face) {
  base::json::Value v = base::json::Value::object();
  v["id"] = face.id;
  v["family"] = face.family;
  v["fullName"] = face.fullName;
  // An empty PostScript name drops the key entirely, while the optional fields below are written
  // as null when absent.
  if (!face.postscriptName.empty()) v["postscriptName"] = face.postscriptName;
  v["style"] = face.style;
  v["weight"] = face.weight;
  v["italic"] = face.italic;
  v["format"] = Text(face.format);
  v["source"] = Text(face.source);
  v["loadable"] = face.loadable;
  v["fileSizeBytes"] = face.fileSizeBytes ? base::json::Value(*face.fileSizeBytes) : nullptr;
  v["loadFailureCode"] =
      face.loadFailureCode ? base::json::Value(Text(*face.loadFailureCode)) : nullptr;
  if (!face.warnings.empty()) v["warnings"] = face.warnings;
  v["lastSeenAt"] = base::json::InstantUTC(face.lastSeenAt);
  return v;
}

base::json::Value ToJSON(const std::vector<Face>& faces) {
  base::json::Value list = base::json::Value::array();
  for (const Face& face : faces) list.push_back(ToJSON(face));
  return list;
}

std::string OpaqueID(std::string_view ns, std::string_view name, std::string_view style,
                     int weight) {
  const base::Sha256Digest digest =
      base::Sha256(fmt::format("{}|{}|{}|{}", ns, name, style, weight));
  // Twelve digest bytes make 24 hex digits, so every ID is 28 characters long.
  return "fnt_" + base::HexLower(std::span(digest).first(12));
}

std::string etagFromDigest(const base::Sha256Digest& digest) {
  // Sixteen bytes give 32 hex digits; with the quotes the tag is 34 characters.
  return "\"" + base::HexLower(std::span(digest).first(16)) + "\"";
}

// Shares the formatting with readForDownload, which hashes in pieces, so both give the same tag
// for the same bytes.
std::string ETagFor(std::string_view bytes) { return etagFromDigest(base::Sha256(bytes)); }

std::string ContentTypeFor(std::string_view format) {
  // Takes the text form, as from Text(Format); "ttc", "woff" and "woff2" all fall to the generic
  // type.
  if (format == "otf") return "font/otf";
  if (format == "ttf") return "font/ttf";
  return "application/octet-stream";
}

namespace {

// ASCII only: the words looked for are ASCII, and the locale must not change the result.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    // Only A to Z change, so other bytes pass through unchanged whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool contains(const std::string& s, std::string_view word) {
  // Without the empty check, finding an empty word returns 0 and every rule with no `other` word
  // would match.
  return !word.empty() && s.find(word) != std::string::npos;
}

}  // namespace

int weightFromStyle(std::string_view style) {
  // Plain substring tests in this order: the compound words ("extralight", "semibold") must be
  // tried before the words they contain ("light", "bold").
  struct Rule {
    std::string_view word, other;  // `other` may be empty
    int weight;
  };
  // Example: "SemiBold Italic" lowers to "semibold italic", misses thin, extralight, light and
  // medium, and hits semibold for 600; "Extra Light" with a space misses "extralight" and gets 300
  // from "light".
  static constexpr Rule rules[] = {
      {"thin", "", 100},
      {"extralight", "ultralight", 200},
      {"light", "", 300},
      {"medium", "", 500},
      {"semibold", "demibold", 600},
      {"extrabold", "ultrabold", 800},
      {"black", "heavy", 900},
      {"bold", "", 700},
  };
  const std::string s = lower(style);
  for (const Rule& rule : rules) {
    if (contains(s, rule.word) || contains(s, rule.other)) return rule.weight;
  }
  // No word matched, as for "Regular" or "Italic".
  return 400;
}

bool italicFromStyle(std::string_view style) {
  const std::string s = lower(style);
  // Both words count in any letter case, so "BoldItalic" gives true.
  return contains(s, "italic") || contains(s, "oblique");
}

}  // namespace fonts
