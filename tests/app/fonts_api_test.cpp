// Font routes of a running service on the synthetic catalogue, over real HTTP.
#include <gtest/gtest.h>

#include "fonts/fonts.h"
#include "support/httpclient.h"
#include "support/service.h"

using testsupport::EventStream;
using testsupport::Get;
using testsupport::RunningService;
using testsupport::SendTo;

class FontsApi : public ::testing::Test {
 protected:
  // Adds the current token to each request. headers is taken by value so that the token can be
  // appended without changing the caller's list.
  testsupport::HttpResponse get(const std::string& path, std::vector<std::string> headers = {}) {
    headers.push_back(svc.auth());
    return Get(svc.port, path, headers);
  }
  // Returns the font IDs in the order GET /v1/fonts lists them. Tests index into this list, so
  // they rely on the fake catalogue listing four fonts in a fixed order.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto list = get("/v1/fonts").json();
    for (const auto& f : list["fonts"]) out.push_back(f["id"]);
    return out;
  }
  RunningService svc;
};

// Without a token even a made-up ID gets 401 rather than 404, so authentication is checked before
// the font lookup. POST /v1/fonts/refresh is refused as well.
TEST_F(FontsApi, EveryRouteNeedsTheToken) {
  for (const char* path : {"/v1/fonts", "/v1/fonts/x", "/v1/fonts/x/file"}) {
    EXPECT_EQ(Get(svc.port, path).status, 401) << path;
  }
  EXPECT_EQ(SendTo(svc.port, "POST", "/v1/fonts/refresh", std::nullopt).status, 401);
}

// The fake catalogue lists four fonts. An entry fetched by its ID must equal its list entry field
// for field, and an unknown ID gets a JSON 404.
TEST_F(FontsApi, ListGetAndRouting) {
  auto list = get("/v1/fonts");
  ASSERT_EQ(list.status, 200);
  auto fonts = list.json()["fonts"];
  ASSERT_EQ(fonts.size(), 4u);
  EXPECT_EQ(fonts[0]["family"], "Fake Sans");
  std::string id = fonts[1]["id"];
  auto one = get("/v1/fonts/" + id);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.json(), fonts[1]);
  auto unknown = get("/v1/fonts/fnt_unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["message"], "font not found");
  // GET of the refresh path is a lookup of the ID "refresh"; POST of an ID is not routed.
  EXPECT_EQ(get("/v1/fonts/refresh").status, 404);
  EXPECT_EQ(SendTo(svc.port, "POST", "/v1/fonts/abc", std::nullopt, {svc.auth()}).status, 405);
}

// A font file comes with a 34-character ETag, a 32-character value in quotes, equal to
// fonts::ETagFor of the bytes. If-None-Match must match it exactly: the bare value, a weak tag, a
// list with another tag and * all get the full 200 body. A 304 repeats the ETag and the content
// type but leaves out Cache-Control.
TEST_F(FontsApi, DownloadWithEntityTags) {
  auto all = ids();
  ASSERT_EQ(all.size(), 4u) << get("/v1/fonts").body;
  auto file = get("/v1/fonts/" + all[0] + "/file");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.header("content-type"), "font/ttf");
  EXPECT_EQ(file.header("cache-control"), "private, max-age=31536000");
  std::string etag = file.header("etag");
  EXPECT_EQ(etag.size(), 34u);
  // The first fake font file is 132 bytes long.
  EXPECT_EQ(file.body.size(), 132u);
  EXPECT_EQ(etag, fonts::ETagFor(file.body));

  auto revalidated = get("/v1/fonts/" + all[0] + "/file", {"If-None-Match: " + etag});
  EXPECT_EQ(revalidated.status, 304);
  EXPECT_TRUE(revalidated.body.empty());
  EXPECT_EQ(revalidated.header("etag"), etag);
  EXPECT_EQ(revalidated.header("content-type"), "font/ttf");
  EXPECT_EQ(revalidated.header("cache-control"), "");
  for (std::string other : {etag.substr(1, 32), "W/" + etag, etag + ", \"x\"", std::string("*")}) {
    EXPECT_EQ(get("/v1/fonts/" + all[0] + "/file", {"If-None-Match: " + other}).status, 200) << other;
  }
  EXPECT_EQ(get("/v1/fonts/" + all[2] + "/file").header("content-type"), "font/otf");

  // The fourth entry is listed but cannot be downloaded. It gets 422 font_not_loadable instead of
  // its bytes.
  auto collection = get("/v1/fonts/" + all[3] + "/file");
  EXPECT_EQ(collection.status, 422);
  EXPECT_EQ(collection.json()["code"], "font_not_loadable");
  EXPECT_EQ(collection.json()["message"], "font is not loadable in this version");
  EXPECT_EQ(get("/v1/fonts/fnt_unknown/file").status, 404);
}

// With allowFontFileAccess off, an unknown ID also gets 403, so the switch is checked before the
// font is looked up. The setting takes effect without a restart.
TEST_F(FontsApi, DownloadSwitchedOffAnswers403BeforeTheLookup) {
  ASSERT_EQ(SendTo(svc.port, "PUT", "/v1/config", R"({"allowFontFileAccess":false})", {svc.auth()}).status, 200);
  for (std::string id : {ids()[0], std::string("fnt_unknown")}) {
    auto res = get("/v1/fonts/" + id + "/file");
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.json()["code"], "font_file_access_disabled");
    EXPECT_EQ(res.json()["message"], "local font file access is disabled");
  }
}

// A refresh is accepted with 202 and runs after the response. The event stream then shows started
// and completed in that order, and completed carries all four fonts.
TEST_F(FontsApi, RefreshAnnouncesTheNewCatalogue) {
  EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  auto res = SendTo(svc.port, "POST", "/v1/fonts/refresh", std::nullopt, {svc.auth()});
  EXPECT_EQ(res.status, 202);
  EXPECT_EQ(res.json()["accepted"], true);
  auto started = stream.Next();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->event, "font.refresh.started");
  auto completed = stream.Next();
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->event, "font.refresh.completed");
  EXPECT_EQ(completed->data["fonts"].size(), 4u);
}
