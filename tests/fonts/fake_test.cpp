/*
 * Checks the built-in fake provider: its four seeded faces and their JSON, the generated files it
 * serves under a size limit, and that IDs and file bytes match between separate provider
 * instances. Every ID is compared with OpaqueID under the fake namespace, so the seeds' names,
 * styles and weights fix the IDs.
 */
#include "fonts/fake.h"

#include <gtest/gtest.h>

#include "fonts/scan_internal.h"

namespace fonts {
namespace {

const base::Context ctx = base::Context::Background();

TEST(FakeProvider, ListsTheFourSeedsInOrder) {
  FakeProvider p;
  auto faces = p.List(ctx);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 4u);
  const char* names[] = {"FakeSans-Regular", "FakeSans-Bold", "FakeSerif-Italic", "FakeCJK"};
  for (size_t i = 0; i < 4; ++i) {
    const Face& f = (*faces)[i];
    EXPECT_EQ(f.postscriptName, names[i]);
    EXPECT_EQ(f.id, OpaqueID(kFakeNamespace, f.postscriptName, f.style, f.weight));
    // Four characters of prefix plus 24 hex digits of a 12-byte digest make 28.
    EXPECT_EQ(f.id.size(), 28u);
    EXPECT_EQ(f.lastSeenAt, (*faces)[0].lastSeenAt);
    // Only the loadable faces report a size.
    EXPECT_EQ(f.fileSizeBytes.has_value(), f.loadable);
  }
  // Same family, different faces.
  EXPECT_EQ((*faces)[0].family, (*faces)[1].family);
  EXPECT_NE((*faces)[0].id, (*faces)[1].id);
  EXPECT_EQ((*faces)[2].source, Source::User);
  EXPECT_TRUE((*faces)[2].italic);

  auto json = ToJSON((*faces)[3]);
  EXPECT_EQ(json["loadable"], false);
  EXPECT_TRUE(json["fileSizeBytes"].is_null());
  EXPECT_EQ(json["loadFailureCode"], "collection_not_supported");
  EXPECT_EQ(json["warnings"], base::json::Value::array(
                                  {"TrueType Collection (.ttc) is not supported in this version"}));
  EXPECT_EQ(json["format"], "ttc");
}

TEST(FakeProvider, ServesGeneratedFilesWithinTheLimit) {
  FakeProvider p;
  auto faces = *p.List(ctx);
  struct Case {
    size_t face;
    int64_t limit;
    const char* want;  // content type, or the error's text
  };
  // Every served file is 132 bytes, so 132 is the largest limit that passes and 131 is refused;
  // limits of 0 and -1 did not refuse any file.
  const Case cases[] = {
      {0, 0, "font/ttf"},
      {0, 132, "font/ttf"},
      {0, 131, "font file too large"},
      {1, -1, "font/ttf"},
      {1, 131, "font file too large"},
      {2, 132, "font/otf"},
      {2, 131, "font file too large"},
      {3, 0, "font not loadable"},
      {3, 1, "font not loadable"},  // not loadable is reported before the size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.face << " limit " << c.limit);
    auto file = p.File(ctx, faces[c.face].id, c.limit);
    if (!file.ok()) {
      EXPECT_EQ(file.error().message(), c.want);
      continue;
    }
    EXPECT_EQ(file->contentType, c.want);
    ASSERT_EQ(file->data->size(), 132u);
    // The first four bytes are the sfnt tag for the face's format: OTTO for OTF, and the four
    // bytes given here for the TrueType ones.
    EXPECT_EQ(file->data->substr(0, 4), faces[c.face].format == Format::OTF
                                            ? std::string("OTTO")
                                            : std::string("\0\1\0\0", 4));
    // The ETag depends only on the served bytes, which is why two providers give the same one.
    EXPECT_EQ(file->etag, ETagFor(*file->data));
  }
  EXPECT_TRUE(base::Is(p.File(ctx, faces[3].id, 0).error(), ErrFontNotLoadable));
  EXPECT_TRUE(base::Is(p.File(ctx, faces[0].id, 131).error(), ErrFontFileTooLarge));
  EXPECT_TRUE(base::Is(p.File(ctx, "fnt_nope", 0).error(), ErrFontNotFound));
  EXPECT_TRUE(base::Is(p.Get(ctx, "fnt_nope").error(), ErrFontNotFound));
  EXPECT_EQ(p.Get(ctx, faces[2].id)->fullName, "Fake Serif Italic");
}

TEST(FakeProvider, StableAcrossCatalogues) {
  FakeProvider a;
  auto before = *a.List(ctx);
  // A successful refresh returns an error whose message is empty.
  ASSERT_TRUE(a.Refresh(ctx).message().empty());
  FakeProvider b;
  auto after = *b.List(ctx);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(before[i].id, after[i].id);
    // A refresh keeps the IDs already handed out.
    EXPECT_EQ(a.List(ctx)->at(i).id, before[i].id);
    if (!before[i].loadable) continue;
    auto fa = *a.File(ctx, before[i].id, 0);
    auto fb = *b.File(ctx, before[i].id, 0);
    EXPECT_EQ(*fa.data, *fb.data);
    EXPECT_EQ(fa.etag, fb.etag);
  }
  // Known values: labels saved by the designer refer to these IDs across versions.
  EXPECT_EQ(before[0].id, "fnt_4679085d4db22ccab63af53f");
  EXPECT_EQ(a.File(ctx, before[0].id, 0)->etag, "\"56bc54deffc2d0e6f1d1b67d53ca94d5\"");
  // The namespace texts feed every ID hash, so their lengths are pinned alongside the known ID.
  EXPECT_EQ(kFakeNamespace.size(), 33u);
  EXPECT_EQ(kWindowsNamespace.size(), 35u);
}

}  // namespace
}  // namespace fonts
