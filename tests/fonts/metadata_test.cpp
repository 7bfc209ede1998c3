/*
 * Checks the face metadata helpers: style words to weight and italic, the hashed face ID, the
 * ETag, the content type for a format text, the JSON form of a face and the load-failure texts.
 * Most expectations are fixed strings, so any change to hashing, key order or formatting shows up
 * as a mismatch.
 */
#include <gtest/gtest.h>

#include "fonts/fonts.h"

namespace fonts {
namespace {

TEST(Style, WeightAndItalicFromTheFirstMatchingWord) {
  struct Case {
    const char* style;
    int weight;
    bool italic;
  };
  // The first matching word wins, so compound words are matched before their plain parts: SemiBold
  // Italic gives 600, not 700. Case is ignored, Oblique counts as italic, and an empty or unknown
  // style gives 400 upright.
  const Case cases[] = {
      {"Thin", 100, false},        {"Thin Italic", 100, true},
      {"ExtraLight", 200, false},  {"UltraLight", 200, false},
      {"Extra Light", 300, false},  // only "light" matches across the blank
      {"Light", 300, false},       {"Semilight", 300, false},
      {"Medium", 500, false},      {"SemiBold Italic", 600, true},
      {"DemiBold", 600, false},    {"ExtraBold", 800, false},
      {"UltraBold", 800, false},   {"Black", 900, false},
      {"Heavy", 900, false},       {"Bold", 700, false},
      {"Bold Oblique", 700, true}, {"BOLD ITALIC", 700, true},
      {"Regular", 400, false},     {"Book", 400, false},
      {"Normal", 400, false},      {"", 400, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weightFromStyle(c.style), c.weight) << c.style;
    EXPECT_EQ(italicFromStyle(c.style), c.italic) << c.style;
  }
}

TEST(OpaqueID, HashesTheJoinedInputs) {
  // SHA-256 of "A|B|Regular|400", first 12 bytes.
  EXPECT_EQ(OpaqueID("A", "B", "Regular", 400), "fnt_15cbca1150ae93eaaea3c2f0");
  // A negative weight is hashed as given and still yields a well-formed ID.
  EXPECT_EQ(OpaqueID("A", "B", "Regular", -5), "fnt_04618ed0d60af83ae6e835ff");
  EXPECT_NE(OpaqueID("A", "B", "Regular", 400), OpaqueID("A", "B", "Regular", 700));
}

TEST(ETagFor, QuotedPrefixOfTheDigest) {
  EXPECT_EQ(ETagFor(""), "\"e3b0c44298fc1c149afbf4c8996fb924\"");
  // 34 is 32 hex digits between two quotes.
  EXPECT_EQ(ETagFor("abc").size(), 34u);
  EXPECT_NE(ETagFor("abc"), ETagFor("abd"));
}

TEST(ContentTypeFor, OnlyTtfAndOtfHaveFontTypes) {
  EXPECT_EQ(ContentTypeFor("otf"), "font/otf");
  EXPECT_EQ(ContentTypeFor("ttf"), "font/ttf");
  // Collections and web formats fall back to the generic binary type.
  EXPECT_EQ(ContentTypeFor("ttc"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("woff2"), "application/octet-stream");
}

TEST(FaceJSON, KeysInOrderWithOptionalOnesLeftOutOrNull) {
  Face loadable;
  loadable.id = "fnt_000000000000000000000001";
  loadable.family = "Fake Sans";
  loadable.fullName = "Fake Sans Bold";
  loadable.postscriptName = "FakeSans-Bold";
  loadable.style = "Bold";
  loadable.weight = 700;
  loadable.format = Format::OTF;
  loadable.source = Source::User;
  loadable.loadable = true;
  loadable.fileSizeBytes = 5000000000;
  loadable.lastSeenAt = *base::Instant::Parse("2024-05-01T10:20:30.5Z");
  // Keys come in a fixed order; absent fileSizeBytes and loadFailureCode are written as null,
  // while an empty postscriptName or warnings list is left out. A size beyond 32 bits is written
  // exactly, and a fractional second is kept.
  EXPECT_EQ(
      base::json::Dump(ToJSON(loadable)),
      R"({"id":"fnt_000000000000000000000001","family":"Fake Sans","fullName":"Fake Sans Bold",)"
      R"("postscriptName":"FakeSans-Bold","style":"Bold","weight":700,"italic":false,)"
      R"("format":"otf","source":"user","loadable":true,"fileSizeBytes":5000000000,)"
      R"("loadFailureCode":null,"lastSeenAt":"2024-05-01T10:20:30.5Z"})");

  Face broken;
  broken.id = "fnt_000000000000000000000002";
  broken.family = "Broken";
  broken.fullName = "Broken.woff2";
  broken.style = "Regular";
  broken.format = Format::WOFF2;
  broken.loadFailureCode = LoadFailureCode::UnsupportedFormat;
  broken.warnings = {"WOFF2 is not supported in this version"};
  broken.lastSeenAt = *base::Instant::Parse("2024-05-01T12:20:30+02:00");
  // Unset fields give weight 400, upright, system source and not loadable; the +02:00 time is
  // written in UTC.
  EXPECT_EQ(base::json::Dump(ToJSON(broken)),
            R"({"id":"fnt_000000000000000000000002","family":"Broken","fullName":"Broken.woff2",)"
            R"("style":"Regular","weight":400,"italic":false,"format":"woff2","source":"system",)"
            R"("loadable":false,"fileSizeBytes":null,"loadFailureCode":"unsupported_format",)"
            R"("warnings":["WOFF2 is not supported in this version"],)"
            R"("lastSeenAt":"2024-05-01T10:20:30Z"})");

  // An empty list becomes an empty array, not null.
  EXPECT_EQ(base::json::Dump(ToJSON(std::vector<Face>{})), "[]");
}

TEST(LoadFailureCode, Texts) {
  EXPECT_EQ(Text(LoadFailureCode::CollectionNotSupported), "collection_not_supported");
  EXPECT_EQ(Text(LoadFailureCode::UnsupportedFormat), "unsupported_format");
  EXPECT_EQ(Text(LoadFailureCode::Unreadable), "unreadable");
  EXPECT_EQ(Text(LoadFailureCode::Unknown), "unknown");
}

}  // namespace
}  // namespace fonts
