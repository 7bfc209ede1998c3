// Turning one font file into a face: the extension decides the kind, SFNT files are opened
// from memory with FreeType and named from their naming table. A Scanner is used by one
// thread at a time (one per scanning thread).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <cstdint>
#include <iterator>
#include <optional>

#include "fonts/scan_internal.h"

namespace fonts {
namespace {

// Apple's Mac OS Roman, bytes 0x80-0xFF as Unicode code points.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

constexpr char32_t kReplacement = 0xFFFD;

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string decodeMacRoman(const uint8_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) appendUTF8(out, s[i] < 0x80 ? s[i] : kMacRomanHigh[s[i] - 0x80]);
  return out;
}

// UTF-16 big-endian; unpaired surrogates and an odd last byte become U+FFFD.
std::string decodeUTF16BE(const uint8_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    char32_t c = static_cast<char32_t>(s[i] << 8 | s[i + 1]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
      const char32_t lo = static_cast<char32_t>(s[i + 2] << 8 | s[i + 3]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    appendUTF8(out, c);
  }
  if (i < n) appendUTF8(out, kReplacement);
  return out;
}

// The names a face is listed by: for each wanted name ID, the first naming-table record with
// that ID in Mac Roman or Windows Unicode BMP, in table order and whatever its language;
// records of other platforms and encodings are passed over. One pass over the table, which
// stops once every wanted ID is found (FreeType loads a record's text when it is asked for).
struct Names {
  static constexpr FT_UShort kIDs[] = {TT_NAME_ID_FONT_FAMILY, TT_NAME_ID_FONT_SUBFAMILY,
                                       TT_NAME_ID_FULL_NAME, TT_NAME_ID_PS_NAME};
  std::optional<std::string> text[std::size(kIDs)];

  explicit Names(FT_Face face) {
    size_t missing = std::size(kIDs);
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count && missing > 0; ++i) {
      FT_SfntName name;
      if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
      const bool mac =
          name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN;
      const bool win =
          name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id == TT_MS_ID_UNICODE_CS;
      if (!mac && !win) continue;
      for (size_t k = 0; k < std::size(kIDs); ++k) {
        if (kIDs[k] != name.name_id || text[k]) continue;
        text[k] = mac ? decodeMacRoman(name.string, name.string_len)
                      : decodeUTF16BE(name.string, name.string_len);
        --missing;
      }
    }
  }

  // nameOr: the text found for `nameID`, or `fallback` when there was none or it is empty.
  std::string nameOr(FT_UShort nameID, std::string_view fallback) const {
    for (size_t k = 0; k < std::size(kIDs); ++k) {
      if (kIDs[k] == nameID && text[k] && !text[k]->empty()) return *text[k];
    }
    return std::string(fallback);
  }
};

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

uint32_t tagOf(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

struct Scanner::Impl {
  FT_Library library = nullptr;
  FT_Module truetype = nullptr;
  FT_Module cff = nullptr;
  ReadBuffer buffer;

  // Opens the bytes as one TrueType or CFF-flavoured OpenType face, or null. The version tag
  // picks the one FreeType driver that can read them, so other formats FreeType knows
  // (collections, WOFF, Type 1, bitmap fonts) are refused and no driver probes garbage.
  FT_Face open(std::string_view bytes) const {
    if (library == nullptr || bytes.size() < 12) return nullptr;
    FT_Module driver = nullptr;
    switch (tagOf(bytes)) {
      case 0x00010000:
      case 0x74727565:  // 'true'
        driver = truetype;
        break;
      case 0x4F54544F:  // 'OTTO'
        driver = cff;
        break;
      default:
        return nullptr;
    }
    if (driver == nullptr) return nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY | FT_OPEN_DRIVER;
    args.memory_base = reinterpret_cast<const FT_Byte*>(bytes.data());
    args.memory_size = static_cast<FT_Long>(bytes.size());
    args.driver = driver;
    FT_Face face = nullptr;
    if (FT_Open_Face(library, &args, 0, &face) != 0) return nullptr;
    return face;
  }
};

Scanner::Scanner() : impl_(std::make_unique<Impl>()) {
  // Without a library every SFNT file becomes "unknown"; the scan itself still completes.
  if (FT_Init_FreeType(&impl_->library) != 0) {
    impl_->library = nullptr;
    return;
  }
  impl_->truetype = FT_Get_Module(impl_->library, "truetype");
  impl_->cff = FT_Get_Module(impl_->library, "cff");
}

Scanner::~Scanner() {
  if (impl_->library != nullptr) FT_Done_FreeType(impl_->library);
}

std::string extensionOf(std::string_view path) {
  const std::string_view name = baseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

Face nonLoadable(const FontFile& file, fonts::Format format, fonts::LoadFailureCode code,
                 std::string warning, base::Instant scanTime) {
  const std::string_view base = baseName(file.path);
  Face f;
  f.id = OpaqueID(kWindowsNamespace, base, Text(format), 400);
  f.family = std::string(base.substr(0, base.size() - extensionOf(base).size()));
  f.fullName = std::string(base);
  f.style = "Regular";
  f.weight = 400;
  f.italic = false;
  f.format = format;
  f.source = file.source;
  f.loadable = false;
  f.loadFailureCode = code;
  f.warnings.push_back(std::move(warning));
  f.lastSeenAt = scanTime;
  return f;
}

std::optional<Face> Scanner::parseFontFile(const FontFile& file, base::Instant scanTime) {
  const std::string ext = extensionOf(file.path);
  if (ext == ".ttf" || ext == ".otf") {
    const fonts::Format format = ext == ".otf" ? Format::OTF : Format::TTF;
    auto bytes = impl_->buffer.ReadFile(file.path);
    if (!bytes) {
      return nonLoadable(file, format, LoadFailureCode::Unreadable, "font file could not be read",
                         scanTime);
    }
    return parseSFNT(*bytes, file, format, scanTime);
  }
  if (ext == ".ttc") {
    return nonLoadable(file, Format::TTC, LoadFailureCode::CollectionNotSupported,
                       "TrueType Collection (.ttc) is not supported in this version", scanTime);
  }
  if (ext == ".woff") {
    return nonLoadable(file, Format::WOFF, LoadFailureCode::UnsupportedFormat,
                       "WOFF is not supported in this version", scanTime);
  }
  if (ext == ".woff2") {
    return nonLoadable(file, Format::WOFF2, LoadFailureCode::UnsupportedFormat,
                       "WOFF2 is not supported in this version", scanTime);
  }
  return std::nullopt;
}

Face Scanner::parseSFNT(std::string_view bytes, const FontFile& file, fonts::Format format,
                        base::Instant scanTime) {
  FT_Face ft = impl_->open(bytes);
  if (ft == nullptr) {
    return nonLoadable(file, format, LoadFailureCode::Unknown, "font metadata could not be parsed",
                       scanTime);
  }
  const Names names(ft);
  FT_Done_Face(ft);
  Face f;
  f.family = names.nameOr(TT_NAME_ID_FONT_FAMILY, baseName(file.path));
  f.fullName = names.nameOr(TT_NAME_ID_FULL_NAME, f.family);
  f.postscriptName = names.nameOr(TT_NAME_ID_PS_NAME, "");
  f.style = names.nameOr(TT_NAME_ID_FONT_SUBFAMILY, "Regular");

  f.weight = weightFromStyle(f.style);
  f.italic = italicFromStyle(f.style);
  f.id = OpaqueID(kWindowsNamespace, f.postscriptName.empty() ? f.fullName : f.postscriptName,
                  f.style, f.weight);
  f.format = format;
  f.source = file.source;
  f.loadable = true;
  f.fileSizeBytes = static_cast<int64_t>(bytes.size());
  f.lastSeenAt = scanTime;
  return f;
}

}  // namespace fonts
