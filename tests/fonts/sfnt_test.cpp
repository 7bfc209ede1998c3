/*
 * Checks how the scanner parses one in-memory sfnt font: names from real fonts, decoding of Mac
 * Roman and UTF-16 name records, the file-name fallback when no record is usable, and the failure
 * face for damaged or unsupported bytes. Inputs are real font files patched in place, so each case
 * starts from valid bytes and changes one thing. One fixed scan time makes lastSeenAt comparable.
 */
#include <gtest/gtest.h>

#include "font_files.h"
#include "fonts/scan_internal.h"

namespace fonts {
namespace {

using namespace fonts::testing;

const base::Instant kScanTime = *base::Instant::Parse("2024-05-01T10:00:00Z");

// Builds a fresh Scanner for each call and treats the path as a system font file, so parses do not
// affect one another.
Face parse(const std::string& bytes, const char* path = "/fonts/Test.ttf",
           Format format = Format::TTF) {
  Scanner scanner;
  return scanner.parseSFNT(bytes, FontFile{path, Source::System}, format, kScanTime);
}

TEST(ParseSFNT, NamesFromRealFonts) {
  struct Case {
    fs::path file;
    Format format;
    const char* family;
    const char* fullName;
    const char* postscript;
    const char* style;
    int weight;
  };
  const Case cases[] = {
      {kDejaVuSans, Format::TTF, "DejaVu Sans", "DejaVu Sans", "DejaVuSans", "Book", 400},
      {kDejaVuSansBold, Format::TTF, "DejaVu Sans", "DejaVu Sans Bold", "DejaVuSans-Bold", "Bold",
       700},
      {kCantarell, Format::OTF, "Cantarell", "Cantarell Regular", "Cantarell-Regular", "Regular",
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const std::string bytes = readAll(c.file);
    const Face f = parse(bytes, c.file.c_str(), c.format);
    EXPECT_TRUE(f.loadable);
    EXPECT_EQ(f.family, c.family);
    EXPECT_EQ(f.fullName, c.fullName);
    EXPECT_EQ(f.postscriptName, c.postscript);
    EXPECT_EQ(f.style, c.style);
    EXPECT_EQ(f.weight, c.weight);
    EXPECT_EQ(f.format, c.format);
    // The size is the byte count of the input.
    EXPECT_EQ(f.fileSizeBytes, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(f.loadFailureCode.has_value());
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(f.lastSeenAt, kScanTime);
    // The ID hashes the PostScript name, style and weight, so renaming the file does not change
    // it.
    EXPECT_EQ(f.id, OpaqueID(kWindowsNamespace, c.postscript, c.style, c.weight));
  }
}

TEST(ParseSFNT, DecodesMacRomanAndUTF16Names) {
  // DejaVu lists Mac Roman records before Windows ones, so its Mac family name is used.
  std::string dejavu = readAll(kDejaVuSans);
  patchNames(dejavu, [](NameRecord& r) {
    if (r.platform == 1 && r.nameID == 1) r.text[1] = '\x8E';  // é in Mac Roman
  });
  EXPECT_EQ(parse(dejavu).family, "D\u00e9jaVu Sans");

  // Cantarell has Windows records only: "Cantarell" is 9 UTF-16 code units.
  struct Case {
    std::string units;  // big-endian code units written over the start of "antarell"
    const char* family;
  };
  const Case cases[] = {
      {std::string("\xD8\x3D\xDE\x00", 4), "C\U0001F600tarell"},  // a surrogate pair
      {std::string("\xD8\x00", 2), "C\uFFFDntarell"},             // a lone high surrogate
      {std::string("\xDC\x00", 2), "C\uFFFDntarell"},             // a lone low surrogate
      {std::string("\x00\xE9", 2), "C\u00e9ntarell"},
  };
  for (const Case& c : cases) {
    std::string font = readAll(kCantarell);
    patchNames(font, [&](NameRecord& r) {
      // Writing at offset 2 replaces the second code unit; the four-byte pair covers two units,
      // which is why that case also drops the n.
      if (r.platform == 3 && r.nameID == 1) std::copy(c.units.begin(), c.units.end(), r.text + 2);
    });
    // A lone surrogate becomes U+FFFD instead of failing the whole name.
    EXPECT_EQ(parse(font, "/f/C.otf", Format::OTF).family, c.family);
  }
}

TEST(ParseSFNT, OtherPlatformsOnlyFallBackToTheFileName) {
  std::string font = readAll(kDejaVuSans);
  // Unicode platform (0) and Windows symbol encoding (3, 0) are both passed over.
  patchNames(font, [](NameRecord& r) {
    if (r.platform == 1) r.platform = 0;
    if (r.platform == 3) r.encoding = 0;
  });
  // With every record passed over, the names fall back to the file name.
  const Face f = parse(font, "/fonts/Odd Names.ttf");
  EXPECT_TRUE(f.loadable);
  // Here family keeps the extension, unlike the damaged-bytes fallback, where family drops it.
  EXPECT_EQ(f.family, "Odd Names.ttf");
  EXPECT_EQ(f.fullName, "Odd Names.ttf");
  EXPECT_EQ(f.postscriptName, "");
  EXPECT_EQ(f.style, "Regular");
  EXPECT_EQ(f.weight, 400);
  // The file name takes the PostScript name's place in the ID.
  EXPECT_EQ(f.id, OpaqueID(kWindowsNamespace, "Odd Names.ttf", "Regular", 400));
}

TEST(ParseSFNT, DamagedBytesGiveAnUnknownFaceNamedAfterTheFile) {
  const std::string dejavu = readAll(kDejaVuSans);
  const std::string cantarell = readAll(kCantarell);
  std::string noTables = dejavu;
  put16(noTables, 4, 0);
  std::string noHead = dejavu;
  noHead.replace(noHead.find("head"), 4, "hexd");  // in the table directory
  std::string tablesOutside = dejavu;
  // The offset field sits 8 bytes into each 16-byte directory record after the 12-byte header;
  // every offset is overwritten.
  for (size_t t = 0; t < be16(dejavu, 4); ++t) put16(tablesOutside, 12 + 16 * t + 8, 0x7FFF);
  const std::string collection = readAll(kNotoCJK).substr(0, 4096);

  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"tag only", dejavu.substr(0, 4)},
      {"header only", dejavu.substr(0, 12)},
      {"truncated table directory", dejavu.substr(0, 100)},
      {"truncated CFF font", cantarell.substr(0, 2000)},
      {"no tables", noTables},
      {"no font header table", noHead},
      {"tables beyond the file", tablesOutside},
      {"garbage after an OTTO tag", "OTTO" + std::string(300, '\x7F')},
      {"a collection", collection},
      {"WOFF data", "wOFF" + dejavu.substr(4)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The format passed in is kept even for collection or WOFF bytes.
    const Face f = parse(bytes, "/fonts/Broken Font.otf", Format::OTF);
    EXPECT_FALSE(f.loadable);
    EXPECT_EQ(f.loadFailureCode, LoadFailureCode::Unknown);
    EXPECT_EQ(f.warnings, std::vector<std::string>{"font metadata could not be parsed"});
    EXPECT_FALSE(f.fileSizeBytes.has_value());
    EXPECT_EQ(f.family, "Broken Font");
    EXPECT_EQ(f.fullName, "Broken Font.otf");
    EXPECT_EQ(f.format, Format::OTF);
    // The ID of a failure face takes the file name, the format text in the style's place and
    // weight 400.
    EXPECT_EQ(f.id, OpaqueID(kWindowsNamespace, "Broken Font.otf", "otf", 400));
  }
}

TEST(ParseSFNT, EveryTruncationOfARealFontIsHandled) {
  // Whatever FreeType makes of a cut-off file, the result is a well-formed face.
  const std::string font = readAll(kCantarell);
  Scanner scanner;
  // A step of 997 bytes cuts the file at many places, starting at length 0, without parsing every
  // length.
  for (size_t len = 0; len < font.size(); len += 997) {
    const Face f = scanner.parseSFNT(std::string_view(font).substr(0, len), {"/f/C.otf"},
                                     Format::OTF, kScanTime);
    // Only consistency is checked: loadable exactly when no failure code is set and a size is
    // recorded.
    EXPECT_EQ(f.loadable, !f.loadFailureCode.has_value()) << len;
    EXPECT_EQ(f.loadable, f.fileSizeBytes.has_value()) << len;
  }
}

TEST(Extension, FromTheLastDotOfTheLastElementLowerCased) {
  EXPECT_EQ(extensionOf("/a/Sample-Collection.TTC"), ".ttc");
  // A dot in a folder name does not count.
  EXPECT_EQ(extensionOf("/a.b/README"), "");
  EXPECT_EQ(extensionOf("x.tar.WOFF2"), ".woff2");
  // A name that is only an extension still yields that extension.
  EXPECT_EQ(extensionOf("/a/.ttf"), ".ttf");
}

}  // namespace
}  // namespace fonts
