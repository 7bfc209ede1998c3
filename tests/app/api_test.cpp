// The HTTP API of a running service, driven over real HTTP.
#include <gtest/gtest.h>

#include "support/httpclient.h"
#include "support/service.h"

using testsupport::EventStream;
using testsupport::Get;
using testsupport::HttpResponse;
using testsupport::RunningService;
using testsupport::SendTo;

namespace {

// Checks the framing of a JSON body: the content type is exactly application/json, and the body
// ends in exactly one newline, because the last byte is a newline and the byte before it is not.
void expectJSON(const HttpResponse& res) {
  EXPECT_EQ(res.header("content-type"), "application/json");
  ASSERT_FALSE(res.body.empty());
  EXPECT_EQ(res.body.back(), '\n');
  EXPECT_NE(res.body[res.body.size() - 2], '\n');
}

// Checks a JSON error response: its status, its machine-readable code, and a message that starts
// with messagePrefix. rfind at position 0 only tests for a prefix, so an empty prefix accepts any
// message. Error bodies must not carry a requestId field.
void expectError(const HttpResponse& res, int status, const std::string& code,
                 const std::string& messagePrefix) {
  EXPECT_EQ(res.status, status) << res.body;
  expectJSON(res);
  auto j = res.json();
  EXPECT_EQ(j["code"], code);
  EXPECT_EQ(j["message"].get<std::string>().rfind(messagePrefix, 0), 0u) << j["message"];
  EXPECT_FALSE(j.contains("requestId"));
}

}  // namespace

// gtest builds a new fixture for each test, so each test gets its own RunningService and token,
// and config changes and token rotations in one test do not reach another.
class Api : public ::testing::Test {
 protected:
  RunningService svc;
};

// Health needs no token, because no Authorization header is sent. The keys are compared as an
// ordered list, so the test fixes both the set of fields and the order in which the parsed object
// yields them.
TEST_F(Api, HealthReportsTheService) {
  auto res = Get(svc.port, "/v1/health");
  ASSERT_EQ(res.status, 200);
  expectJSON(res);
  auto j = res.json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "version", "startedAt", "uptimeSeconds", "os",
                                            "arch", "port", "configPath", "lastError"}));
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["version"], "1.2.3");
  // A service that has just started reports zero whole seconds of uptime.
  EXPECT_EQ(j["uptimeSeconds"], 0);
  EXPECT_EQ(j["port"], svc.port);
  EXPECT_EQ(j["configPath"], svc.cfgPath);
  EXPECT_TRUE(j["lastError"].is_null());
  std::string startedAt = j["startedAt"];
  EXPECT_EQ(startedAt.size(), 20u) << startedAt;  // whole seconds, "Z"
  EXPECT_EQ(startedAt.back(), 'Z');
}

// The router answers unknown paths and unsupported methods itself, in plain text rather than the
// JSON error shape. DELETE on /v1/config gets 405 with an Allow header that lists the methods the
// route takes. HEAD on a GET route gets the GET status and content type with an empty body.
TEST_F(Api, RouterAnswersUnknownPathsAndMethodsInPlainText) {
  auto missing = Get(svc.port, "/v1/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("content-type").rfind("text/plain", 0), 0u);
  auto wrongMethod = SendTo(svc.port, "DELETE", "/v1/config", std::nullopt);
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.header("allow"), "GET, HEAD, PUT");
  auto head = SendTo(svc.port, "HEAD", "/v1/health", std::nullopt);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("content-type"), "application/json");
}

// A Host header that does not name loopback on the service port gets 421 in plain text. This
// covers a foreign host, localhost on another port, and a preflight that carries an allowed
// Origin, so the Host check answers before the origin layer. The last request shows that Host
// matching ignores case and a trailing dot.
TEST_F(Api, HostMustNameLoopback) {
  auto rebound = Get(svc.port, "/v1/health", {"Host: attacker.test:" + std::to_string(svc.port)});
  EXPECT_EQ(rebound.status, 421);
  EXPECT_EQ(rebound.header("content-type").rfind("text/plain", 0), 0u);
  auto otherPort = Get(svc.port, "/v1/config", {"Host: localhost:1"});
  EXPECT_EQ(otherPort.status, 421);
  auto preflight = SendTo(svc.port, "OPTIONS", "/v1/config", std::nullopt,
                          {"Host: attacker.test", "Origin: http://localhost:5175"});
  EXPECT_EQ(preflight.status, 421);
  EXPECT_EQ(Get(svc.port, "/v1/health", {"Host: LocalHost.:" + std::to_string(svc.port)}).status, 200);
}

// A preflight from an allowed origin gets 204 at once. The response echoes that origin instead of
// a wildcard, adds Vary: Origin because the answer depends on the request's Origin, and allows
// credentials. A max-age of 600 lets a browser cache the preflight for ten minutes.
TEST_F(Api, OriginLayer) {
  const std::string allowed = "Origin: http://localhost:5175";
  auto preflight = SendTo(svc.port, "OPTIONS", "/v1/config", std::nullopt, {allowed});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(preflight.body.empty());
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:5175");
  EXPECT_EQ(preflight.header("vary"), "Origin");
  EXPECT_EQ(preflight.header("access-control-allow-credentials"), "true");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "Authorization, Content-Type, If-None-Match");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET, POST, PUT, OPTIONS");
  EXPECT_EQ(preflight.header("access-control-max-age"), "600");

  // A preflight of a protected route needs no token; a foreign origin gets no headers.
  auto foreign = SendTo(svc.port, "OPTIONS", "/v1/auth/token/rotate", std::nullopt,
                        {"Origin: http://evil.test"});
  // A foreign origin still gets 204 on preflight, only without an allow-origin header, so the
  // browser blocks the real request. Plain requests from that origin still run and get no CORS
  // headers.
  EXPECT_EQ(foreign.status, 204);
  EXPECT_EQ(foreign.header("access-control-allow-origin"), "");
  auto health = Get(svc.port, "/v1/health", {"Origin: http://evil.test"});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("access-control-allow-origin"), "");

  // Without Origin, OPTIONS goes to the router.
  EXPECT_EQ(SendTo(svc.port, "OPTIONS", "/v1/config", std::nullopt).status, 405);
  // The answers are 405 for a known route and 404 for an unknown one, the same as for any other
  // unsupported method.
  EXPECT_EQ(SendTo(svc.port, "OPTIONS", "/v1/nothing", std::nullopt).status, 404);

  // The desktop shell stays admitted after the settings dropped every origin.
  auto put = SendTo(svc.port, "PUT", "/v1/config", R"({"allowedOrigins":[]})", {svc.auth()});
  // Clearing allowedOrigins takes effect at once, without a restart. The desktop shell's own
  // origin is still echoed back while the loopback dev origin loses its CORS headers, so the
  // shell's origin is admitted apart from the setting.
  ASSERT_EQ(put.status, 200);
  auto shell = Get(svc.port, "/v1/health", {"Origin: tauri://localhost"});
  EXPECT_EQ(shell.header("access-control-allow-origin"), "tauri://localhost");
  auto dropped = Get(svc.port, "/v1/health", {allowed});
  EXPECT_EQ(dropped.header("access-control-allow-origin"), "");
}

// The token must arrive as exactly "Bearer <token>". Another scheme, a wrong or missing value, or
// a second space before the token all get 401. Rotation returns a 64-character token, its
// fingerprint and the time of rotation.
TEST_F(Api, ProtectedRoutesNeedTheCurrentToken) {
  for (std::vector<std::string> headers : std::vector<std::vector<std::string>>{
           {}, {"Authorization: Basic " + svc.token}, {"Authorization: Bearer wrong"},
           {"Authorization: Bearer"}, {"Authorization: Bearer  " + svc.token}}) {
    expectError(SendTo(svc.port, "PUT", "/v1/config", "{}", headers), 401, "unauthorized", "");
  }
  auto rotated = SendTo(svc.port, "POST", "/v1/auth/token/rotate", std::nullopt, {svc.auth()});
  ASSERT_EQ(rotated.status, 200);
  expectJSON(rotated);
  auto j = rotated.json();
  std::string newToken = j["token"];
  EXPECT_EQ(newToken.size(), 64u);
  // The fingerprint matches config::Fingerprint of the new token, so a client can compare it with
  // tokenFingerprint from GET /v1/config.
  EXPECT_EQ(j["tokenFingerprint"], config::Fingerprint(newToken));
  EXPECT_EQ(j["rotatedAt"].get<std::string>().size(), 20u);

  // The token the fixture started with is rejected as soon as the rotation returns.
  expectError(SendTo(svc.port, "PUT", "/v1/config", "{}", {svc.auth()}), 401, "unauthorized", "");
  EXPECT_EQ(SendTo(svc.port, "PUT", "/v1/config", "{}", {"Authorization: Bearer " + newToken}).status, 200);
  // The file holds the new token, so it survives a restart.
  EXPECT_EQ(config::Load(svc.cfgPath)->token, newToken);
}

// Each malformed config body gets 400 bad_request. For decode errors only the fixed start of the
// message is pinned, because parser details follow it. Unknown fields are refused, and that
// includes token. The size limit counts raw bytes, whitespace included: 6*1024*1024+1 = 6291457
// spaces fail with the too-large message.
TEST_F(Api, BodyReaderErrors) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "invalid JSON body: "},
      {"{", "invalid JSON body: "},
      {R"({"token":"x"})", "invalid JSON body: json: unknown field \"token\""},
      {R"({"port":"1"})", "invalid JSON body: "},
      {R"({"port":1.5})", "invalid JSON body: "},
      {R"({} {})", "unexpected trailing data in body"},
      {R"({"port":80})", "port 80 out of range [1024, 65535]"},
      {R"({"logLevel":"INFO"})", "invalid logLevel \"INFO\""},
      {std::string(6 * 1024 * 1024 + 1, ' '), "invalid JSON body: http: request body too large"},
  };
  std::string before = testsupport::ReadFile(svc.cfgPath);
  for (const auto& c : cases) {
    expectError(SendTo(svc.port, "PUT", "/v1/config", c.body, {svc.auth()}), 400, "bad_request",
                c.message);
  }
  // No rejected body may change the settings file. The test checks this by comparing the file's
  // bytes before and after.
  EXPECT_EQ(testsupport::ReadFile(svc.cfgPath), before);
  // Exactly 6 MiB is still read.
  std::string padded = R"({"defaultPrinterId":"p1"})";
  // Pads a small valid body with trailing spaces to exactly 6291456 bytes. Trailing whitespace is
  // legal JSON, so only the size decides the outcome.
  padded += std::string(6 * 1024 * 1024 - padded.size(), ' ');
  EXPECT_EQ(SendTo(svc.port, "PUT", "/v1/config", padded, {svc.auth()}).status, 200);
}

// One PUT should save the settings file, return the new view and publish config.updated to open
// event streams. The stream is opened before the PUT so that it can receive the event, and its SSE
// headers are checked first.
TEST_F(Api, ConfigUpdatesAreSavedShownAndPublished) {
  EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.header("content-type"), "text/event-stream");
  EXPECT_EQ(stream.header("cache-control"), "no-cache");

  // Picks a port that differs from the one the service listens on, so the check of the new value
  // cannot pass by chance.
  int newPort = svc.port == 65000 ? 65001 : 65000;
  auto put = SendTo(svc.port, "PUT", "/v1/config",
                    R"({"port":)" + std::to_string(newPort) + R"(,"dumpJobsToDir":true,"logLevel":null})",
                    {svc.auth()});
  ASSERT_EQ(put.status, 200) << put.body;
  expectJSON(put);
  EXPECT_EQ(put.json()["port"], newPort);
  // A null logLevel is accepted, and the response shows info for it.
  EXPECT_EQ(put.json()["logLevel"], "info");
  // The response leaves out the token itself. GET /v1/config shows only its fingerprint.
  EXPECT_FALSE(put.json().contains("token"));

  auto frame = stream.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->event, "config.updated");
  EXPECT_EQ(frame->data["type"], "config.updated");
  EXPECT_EQ(frame->data["config"]["port"], newPort);
  EXPECT_EQ(frame->data["config"]["dumpJobsToDir"], true);
  EXPECT_EQ(frame->data["occurredAt"].get<std::string>().back(), 'Z');
  // The raw stream starts with the event line, followed straight by a data line that holds the
  // JSON object.
  EXPECT_EQ(stream.raw().rfind("event: config.updated\ndata: {", 0), 0u);

  // Health shows the new port at once; the listener stays where it is.
  EXPECT_EQ(Get(svc.port, "/v1/health").json()["port"], newPort);
  // The new port is also saved to the settings file, while every request in this test still
  // reaches svc.port.
  EXPECT_EQ(config::Load(svc.cfgPath)->port, newPort);
  auto view = Get(svc.port, "/v1/config").json();
  // No rotation has happened, so the fingerprint is of the fixture's token and tokenRotatedAt is
  // null.
  EXPECT_EQ(view["tokenFingerprint"], config::Fingerprint(svc.token));
  EXPECT_TRUE(view["tokenRotatedAt"].is_null());
}

// A subscriber taken directly on the bus is never drained while 40 config updates are published.
// The HTTP stream is read after each PUT and receives all 40, and every PUT still returns 200, so
// a stalled subscriber does not hold up publishing or other readers.
TEST_F(Api, StalledSubscriberLosesEventsOthersKeepUp) {
  auto [stalled, unsubscribe] = svc.service->Bus()->Subscribe();
  EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  for (int i = 0; i < 40; ++i) {
    auto body = R"({"defaultPrinterId":"p)" + std::to_string(i) + R"("})";
    ASSERT_EQ(SendTo(svc.port, "PUT", "/v1/config", body, {svc.auth()}).status, 200);
    auto frame = stream.Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data["config"]["defaultPrinterId"], "p" + std::to_string(i));
  }
  int received = 0;
  while (auto e = stalled.TryNext()) {
    EXPECT_EQ((*e->data)["config"]["defaultPrinterId"], "p" + std::to_string(received));
    ++received;
  }
  // The stalled subscriber keeps 32 of the 40 events, p0 through p31 in order. The 8 events that
  // came after its buffer filled are the ones lost, not the earliest.
  EXPECT_EQ(received, 32);
  unsubscribe();
}

// Leaving the block destroys the EventStream and closes its connection, and the service must then
// drop its subscription. Both counts are polled for up to 100 x 10 ms = 1 s, because the server
// subscribes and unsubscribes after the matching client-side step.
TEST_F(Api, ClosedStreamUnsubscribes) {
  {
    EventStream stream(svc.port);
    ASSERT_TRUE(stream.WaitOpen());
    // The stream subscribes right after its headers went out.
    for (int i = 0; i < 100 && svc.service->Bus()->subscriberCount() != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(svc.service->Bus()->subscriberCount(), 1u);
  }
  for (int i = 0; i < 100 && svc.service->Bus()->subscriberCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(svc.service->Bus()->subscriberCount(), 0u);
}
