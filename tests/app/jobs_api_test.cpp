// Job and printer routes of a running service in fake mode, over real HTTP.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/httpclient.h"
#include "support/service.h"

using testsupport::EventStream;
using testsupport::Get;
using testsupport::RunningService;
using testsupport::SendTo;

namespace {

// Builds a valid job for the fake ZPL printer with a base64 raw payload. extra is inserted inside
// the payload object just before its closing brace, so callers pass a leading comma, as in
// ",\"x\":1".
std::string rawJob(const std::string& extra = "") {
  return R"({"printerId":"fake-zebra-zpl","name":"Shelf labels","payload":{"type":"raw","language":"zpl","dataBase64":")" +
         base::Base64Encode("^XA^FDhello^FS^XZ") + "\"" + extra + "}}";
}

}  // namespace

class JobsApi : public ::testing::Test {
 protected:
  // Posts a job body with the current token.
  testsupport::HttpResponse post(const std::string& body) {
    return SendTo(svc.port, "POST", "/v1/jobs", body, {svc.auth()});
  }
  RunningService svc;
};

// Each invalid body gets 400 bad_request with the given message prefix. The cases show the order
// of the checks: unknown top-level fields fail at decode, a missing printerId is reported before
// any payload problem, the payload type before an unknown printer (nope with type bogus reports
// the type), and base64 errors name the byte offset and the overlay index. Printer IDs and payload
// types are matched case-sensitively.
TEST_F(JobsApi, EveryInvalidRequestIsRefusedAndChangesNothing) {
  const std::string pdf = base::Base64Encode("%PDF-1.4 test");
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"printerId":"fake-zebra-zpl","extra":1})", "invalid JSON body: json: unknown field \"extra\""},
      {R"({"printerId":"","payload":{"type":"bogus"}})", "printerId is required"},
      {R"({"payload":{}})", "printerId is required"},
      {R"({"printerId":"fake-zebra-zpl"})", "payload is required"},
      {R"({"printerId":"fake-zebra-zpl","payload":[]})", "invalid payload: "},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"raw","language":"zpl","dataBase64":5}})", "invalid payload: "},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"svg","dataBase64":"QQ=="}})", "unsupported payload type \"svg\""},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"PDF","dataBase64":"QQ=="}})", "unsupported payload type \"PDF\""},
      {R"({"printerId":"fake-zebra-zpl","payload":{}})", "unsupported payload type \"\""},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"raw","language":"ZPL"}})", "unsupported raw language \"ZPL\""},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"raw","language":"zpl"}})", "dataBase64 is required"},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"png","dataBase64":"QQ="}})", "dataBase64 is not valid base64: illegal base64 data at input byte 3"},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"png","dataBase64":"\r\n"}})", "dataBase64 decoded to empty data"},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"pdf","dataBase64":")" + pdf + R"(","overlays":[{"pdfBase64":""}]}})", "overlay[0].pdfBase64 decoded to empty data"},
      {R"({"printerId":"fake-zebra-zpl","payload":{"type":"pdf","dataBase64":")" + pdf + R"(","overlays":[{"pdfBase64":"QQ=="},{"pdfBase64":"*"}]}})", "overlay[1].pdfBase64 is not valid base64: illegal base64 data at input byte 0"},
      {R"({"printerId":"nope","payload":{"type":"bogus"}})", "unsupported payload type \"bogus\""},
      {R"({"printerId":"nope","payload":{"type":"png","dataBase64":"QQ=="}})", "unknown printerId"},
      {R"({"printerId":"FAKE-ZEBRA-ZPL","payload":{"type":"png","dataBase64":"QQ=="}})", "unknown printerId"},
      {R"({"printerId":"fake-zebra-zpl","copies":0,"payload":{"type":"png","dataBase64":"QQ=="}})", "copies out of range [1, 999]"},
      {R"({"printerId":"fake-zebra-zpl","copies":-1,"payload":{"type":"png","dataBase64":"QQ=="}})", "copies out of range [1, 999]"},
      {R"({"printerId":"fake-zebra-zpl","copies":1000,"payload":{"type":"png","dataBase64":"QQ=="}})", "copies out of range [1, 999]"},
  };
  // Subscribes directly on the bus, so the TryNext below can show that no rejected body published
  // an event.
  auto [events, unsubscribe] = svc.service->Bus()->Subscribe();
  for (const auto& c : cases) {
    auto res = post(c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    auto j = res.json();
    EXPECT_EQ(j["code"], "bad_request");
    EXPECT_EQ(j["message"].get<std::string>().rfind(c.message, 0), 0u) << j["message"] << " for " << c.body;
  }
  // The job list can be read without a token, and it is still empty.
  EXPECT_EQ(Get(svc.port, "/v1/jobs").json()["jobs"].size(), 0u);
  EXPECT_FALSE(events.TryNext());
  unsubscribe();
  // Even a valid body is refused without a token.
  EXPECT_EQ(SendTo(svc.port, "POST", "/v1/jobs", rawJob(), {}).status, 401);
}

// Unknown fields inside the payload are ignored, unlike unknown top-level fields. The job's events
// come in a fixed order: created while queued, updated while printing, then completed. The fake
// spool ID is built from the first 8 characters of the job ID.
TEST_F(JobsApi, PrintedJobIsAnnouncedInOrderAndListed) {
  EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  auto res = post(rawJob(R"(,"unknownInsidePayload":true)"));
  ASSERT_EQ(res.status, 202) << res.body;
  auto job = res.json();
  std::string id = job["id"];
  EXPECT_EQ(job["printerName"], "Fake Zebra ZPL");
  EXPECT_EQ(job["name"], "Shelf labels");
  EXPECT_EQ(job["copies"], 1);

  std::vector<std::pair<std::string, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    auto frame = stream.Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data["job"]["id"], id);
    seen.emplace_back(frame->event, frame->data["job"]["status"]);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"job.created", "queued"}, {"job.updated", "printing"}, {"job.completed", "completed"}}));

  auto stored = Get(svc.port, "/v1/jobs/" + id).json();
  EXPECT_EQ(stored["status"], "completed");
  EXPECT_EQ(stored["spoolJobId"], "fake-spool-" + id.substr(0, 8));
  EXPECT_EQ(stored["completedAt"].get<std::string>().back(), 'Z');
  EXPECT_EQ(Get(svc.port, "/v1/jobs").json()["jobs"][0]["id"], id);
  auto missing = Get(svc.port, "/v1/jobs/unknown");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["message"], "job not found");
  // A finished job can no longer be cancelled.
  auto cancel = SendTo(svc.port, "POST", "/v1/jobs/" + id + "/cancel", std::nullopt, {svc.auth()});
  // Cancelling a finished job is a 409 conflict with its own code, and an unknown job ID gets 404.
  EXPECT_EQ(cancel.status, 409);
  EXPECT_EQ(cancel.json()["code"], "job_not_cancellable");
  EXPECT_EQ(SendTo(svc.port, "POST", "/v1/jobs/unknown/cancel", std::nullopt, {svc.auth()}).status, 404);
}

// An empty name falls back to a default name and a null copies to 1. 999, the upper bound, is
// accepted.
TEST_F(JobsApi, CopiesDefaultAndNameFallback) {
  auto res = post(R"({"printerId":"fake-tsc-tspl","name":"","copies":null,"payload":{"type":"png","dataBase64":"iVBORw0KGgo=","dpi":203}})");
  ASSERT_EQ(res.status, 202) << res.body;
  EXPECT_EQ(res.json()["copies"], 1);
  EXPECT_EQ(res.json()["name"], "Label Print Job");
  EXPECT_EQ(post(R"({"printerId":"fake-tsc-tspl","copies":999,"payload":{"type":"png","dataBase64":"QQ=="}})").status, 202);
}

// Builds a body of exactly 6 MiB. The base64 data fills the room that prefix and suffix leave, cut
// down to whole 4-character groups: room/4*3 raw bytes encode to room/4*4 characters. Spaces
// inserted between the last two closing braces make up the rest. One more space makes 6291457
// bytes and gets the too-large error.
TEST_F(JobsApi, SixMebibytePayloadIsTheLimit) {
  std::string prefix = R"({"printerId":"fake-zebra-zpl","payload":{"type":"raw","language":"zpl","dataBase64":")";
  std::string suffix = "\"}}";
  size_t room = 6 * 1024 * 1024 - prefix.size() - suffix.size();
  std::string data = base::Base64Encode(std::string(room / 4 * 3, 'Z'));
  std::string body = prefix + data + suffix;
  body.insert(body.size() - 1, std::string(6 * 1024 * 1024 - body.size(), ' '));
  ASSERT_EQ(body.size(), 6u * 1024 * 1024);
  EXPECT_EQ(post(body).status, 202);
  body.insert(body.size() - 1, " ");
  auto over = post(body);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.json()["message"], "invalid JSON body: http: request body too large");
}

// limit must be a whole number in [1, 200]. Zero, 201, non-numeric, fractional, negative and
// overflowing values all get the same message. A URL-encoded plus sign (%2B2) reads as 2, and an
// empty limit is treated like no limit, so all three jobs come back.
TEST_F(JobsApi, ListLimits) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(post(rawJob()).status, 202);
  for (const char* bad : {"0", "201", "abc", "1.5", "-1", "99999999999999999999"}) {
    auto res = Get(svc.port, std::string("/v1/jobs?limit=") + bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.json()["message"], "limit must be in [1, 200]");
  }
  EXPECT_EQ(Get(svc.port, "/v1/jobs?limit=2").json()["jobs"].size(), 2u);
  EXPECT_EQ(Get(svc.port, "/v1/jobs?limit=%2B2").json()["jobs"].size(), 2u);
  EXPECT_EQ(Get(svc.port, "/v1/jobs?limit=").json()["jobs"].size(), 3u);
  EXPECT_EQ(Get(svc.port, "/v1/jobs?limit=200").json()["jobs"].size(), 3u);
}

// The fake provider lists four printers in a fixed order. The list needs no token, but refresh
// does. Refresh answers 202 with a fixed body, and the stream then shows started, whose data has
// exactly two fields, followed by completed with all four printers.
TEST_F(JobsApi, PrintersListAndRefresh) {
  auto list = Get(svc.port, "/v1/printers");
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> ids;
  auto printers = list.json();
  for (const auto& p : printers["printers"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"fake-zebra-zpl", "fake-tsc-tspl", "fake-zmin-pcle", "fake-office-pdf"}));

  EXPECT_EQ(SendTo(svc.port, "POST", "/v1/printers/refresh", std::nullopt).status, 401);
  EventStream stream(svc.port);
  ASSERT_TRUE(stream.WaitOpen());
  auto refresh = SendTo(svc.port, "POST", "/v1/printers/refresh", std::nullopt, {svc.auth()});
  EXPECT_EQ(refresh.status, 202);
  EXPECT_EQ(refresh.body, "{\"accepted\":true}\n");
  auto started = stream.Next();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->event, "printer.refresh.started");
  EXPECT_EQ(started->data.size(), 2u);
  auto completed = stream.Next();
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->event, "printer.refresh.completed");
  EXPECT_EQ(completed->data["printers"].size(), 4u);
}
