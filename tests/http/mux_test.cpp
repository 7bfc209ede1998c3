// The router over a real server: patterns, path values, 404, 405 with Allow, HEAD for GET.
#include <gtest/gtest.h>

#include "http/http.h"
#include "testclient.h"

namespace {

using httptest::Client;
using httptest::Header;

// Each answer names its route and the `{id}` path value, so a case can tell which pattern matched
// and what was captured; routes without `{id}` give an empty value, as in "health id=".
http::Handler answer(std::string name) {
  return [name](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(name + " id=" + r.PathValue("id"));
  };
}

// Some patterns overlap: "GET /v1/fonts/{id}" and "POST /v1/fonts/refresh" share a path, so
// "/v1/fonts/refresh" reaches the font route by GET and the literal route by POST, and a PUT there
// gets 405 listing both.
std::shared_ptr<http::ServeMux> routes() {
  auto mux = std::make_shared<http::ServeMux>();
  mux->Handle("GET /v1/health", answer("health"));
  mux->Handle("GET /v1/jobs", answer("list"));
  mux->Handle("POST /v1/jobs", answer("create"));
  mux->Handle("GET /v1/jobs/{id}", answer("job"));
  mux->Handle("POST /v1/jobs/{id}/cancel", answer("cancel"));
  mux->Handle("GET /v1/config", answer("config"));
  mux->Handle("PUT /v1/config", answer("put-config"));
  mux->Handle("GET /v1/fonts/{id}", answer("font"));
  mux->Handle("POST /v1/fonts/refresh", answer("refresh"));
  return mux;
}

TEST(ServeMux, RoutesByMethodAndPath) {
  auto mux = routes();
  httptest::TestServer srv(
      [mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); });
  struct Case {
    std::string method, target;
    int status;
    std::string body, allow;
  };
  // Allow is empty except on 405, where it lists the path's registered methods sorted, with HEAD
  // added wherever GET is registered: "/v1/config" has GET and PUT, giving "GET, HEAD, PUT", while
  // the POST-only cancel route gives just "POST".
  const Case cases[] = {
      {"GET", "/v1/health", 200, "health id=", ""},
      {"GET", "/v1/health?verbose=1", 200, "health id=", ""},
      {"GET", "/v1/jobs/abc", 200, "job id=abc", ""},
      {"GET", "/v1/jobs/a%20b", 200, "job id=a b", ""},
      {"GET", "/v1/jobs/a%2Fb", 200, "job id=a/b", ""},  // an escaped slash stays in its segment
      {"POST", "/v1/jobs/abc/cancel", 200, "cancel id=abc", ""},
      {"GET", "/v1/fonts/refresh", 200, "font id=refresh", ""},
      {"POST", "/v1/fonts/refresh", 200, "refresh id=", ""},
      {"POST", "/v1/jobs", 200, "create id=", ""},
      {"GET", "/v1/jobs/", 404, "404 page not found\n", ""},  // {id} needs a non-empty segment
      {"GET", "/v1/jobs/abc/", 404, "404 page not found\n", ""},
      {"GET", "/v1//health", 404, "404 page not found\n", ""},
      {"GET", "/V1/HEALTH", 404, "404 page not found\n", ""},
      {"GET", "/v1/health/", 404, "404 page not found\n", ""},
      {"GET", "/nope", 404, "404 page not found\n", ""},
      {"PUT", "/v1/health", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"OPTIONS", "/v1/health", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"DELETE", "/v1/jobs", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"GET", "/v1/jobs/abc/cancel", 405, "Method Not Allowed\n", "POST"},
      {"HEAD", "/v1/jobs/abc/cancel", 405, "", "POST"},
      {"POST", "/v1/config", 405, "Method Not Allowed\n", "GET, HEAD, PUT"},
      {"PUT", "/v1/fonts/refresh", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
  };
  // All on one connection, which also shows that 404 and 405 answers keep it open.
  Client c(srv.port);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    // POST cases carry "{}" as a body and other methods none.
    auto res = c.Do(tc.method, tc.target, tc.method == "POST" ? "{}" : "");
    // ASSERT, not EXPECT: after a transport error the shared connection is out of step, and every
    // later case would fail too.
    ASSERT_FALSE(c.lastError) << c.lastError.message();
    EXPECT_EQ(res.result_int(), unsigned(tc.status));
    EXPECT_EQ(res.body(), tc.body);
    EXPECT_EQ(Header(res, "Allow"), tc.allow);
    // 404 and 405 answers are plain-text errors with a charset, unlike the handlers' own
    // "text/plain".
    if (tc.status >= 400) {
      EXPECT_EQ(Header(res, "Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(ServeMux, HeadAnswersLikeGetWithoutBody) {
  auto mux = routes();
  httptest::TestServer srv(
      [mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); });
  Client c(srv.port);
  auto get = c.Do("GET", "/v1/jobs/j1");
  // No route registers HEAD; it is served through the GET route, so its headers must match what
  // GET sends.
  auto head = c.Do("HEAD", "/v1/jobs/j1");
  EXPECT_EQ(head.result_int(), 200u);
  // For "/v1/jobs/j1" the GET body "job id=j1" is 9 bytes, so the HEAD answer must state
  // Content-Length 9 while sending no body.
  EXPECT_EQ(Header(head, "Content-Length"), std::to_string(get.body().size()));
  EXPECT_EQ(Header(head, "Content-Type"), "text/plain");
  EXPECT_EQ(head.body(), "");
  // Had the HEAD answer carried a body, it would now be read as the next answer's start.
  auto after = c.Do("GET", "/v1/health");
  EXPECT_EQ(after.result_int(), 200u);
  EXPECT_EQ(after.body(), "health id=");
}

}  // namespace
