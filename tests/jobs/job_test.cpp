/*
 * Tests how Job is written as JSON and the status helpers. The JSON text is built with a fixed key
 * order, so the tests compare whole strings, and each string field is checked against
 * base::json::Dump of the same value. Instants are seconds plus nanoseconds plus an offset. They
 * are written in UTC with a "Z" suffix, with a fraction only when the nanoseconds are nonzero and
 * with trailing zeros dropped.
 */
#include "jobs/job.h"

#include <gtest/gtest.h>

namespace {

// Unset optionals are written as null, status defaults to "queued" and copies is written as set.
TEST(Job, JSONHasKeysInOrderWithNullsForUnsetValues) {
  jobs::Job job;
  job.id = "8c6b5a1e-0000-4000-8000-000000000000";
  job.printerId = "fake-zebra-zpl";
  job.name = "Label";
  job.copies = 2;
  job.createdAt = {1700000000, 0, 0};
  job.updatedAt = {1700000000, 0, 0};
  job.payload.type = jobs::PayloadRaw;
  job.payload.data = jobs::Bytes("^XA^XZ");
  // printerName is left out when empty; the payload is never written.
  EXPECT_EQ(jobs::JSONText(job),
            R"({"id":"8c6b5a1e-0000-4000-8000-000000000000","printerId":"fake-zebra-zpl",)"
            R"("name":"Label","status":"queued","copies":2,"spoolJobId":null,"error":null,)"
            R"("createdAt":"2023-11-14T22:13:20Z","updatedAt":"2023-11-14T22:13:20Z",)"
            R"("completedAt":null})");
}

TEST(Job, JSONWritesSetValuesAndInstantsInUTC) {
  jobs::Job job;
  job.id = "j";
  job.printerId = "p";
  job.printerName = "Printer P";
  job.name = "n";
  job.status = jobs::Status::Failed;
  job.spoolJobId = "12";
  // The error is set but empty, so it is written as "" rather than null.
  job.error = "";
  // 500000000 nanoseconds is written as ".5".
  job.createdAt = {1700000000, 500000000, 0};
  job.updatedAt = {1700000000, 123456789, 3600};  // read in +01:00, written in UTC
  job.completedAt = base::Instant{1700000001, 0, -7200};
  EXPECT_EQ(
      jobs::JSONText(job),
      R"({"id":"j","printerId":"p","printerName":"Printer P","name":"n","status":"failed",)"
      R"("copies":1,"spoolJobId":"12","error":"","createdAt":"2023-11-14T22:13:20.5Z",)"
      R"("updatedAt":"2023-11-14T22:13:20.123456789Z","completedAt":"2023-11-14T22:13:21Z"})");
  // An empty job list is written as an empty array.
  EXPECT_EQ(jobs::JSONText(std::vector<jobs::Job>{}), "[]");
}

// The text is written directly, so it must match what the JSON writer makes of the same
// strings: escapes, UTF-8 kept, invalid bytes replaced.
TEST(Job, JSONEscapesStringsAsTheJSONWriterDoes) {
  // Each search includes the comma after the value, which fixes where name and error sit in the
  // object. Parsing the whole text then confirms it is valid JSON.
  for (std::string name : {"plain", "quote \" and \\ slash", "tab\tnew\nline\x01\x1f",
                           "ünïcødé 标签", "bad \xff\xc3 bytes"}) {
    jobs::Job job;
    job.id = "j";
    job.name = name;
    job.error = name;
    std::string text = jobs::JSONText(job);
    std::string quoted = base::json::Dump(base::json::Value(name));
    EXPECT_NE(text.find(R"("name":)" + quoted + ","), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error":)" + quoted + ","), std::string::npos) << text;
    ASSERT_TRUE(base::json::Parse(text)) << text;
  }
  jobs::Job a, b;
  a.id = "a";
  b.id = "b";
  auto list = base::json::Parse(jobs::JSONText(std::vector<jobs::Job>{a, b}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["id"], "b");
}

// Only Queued and Printing are non-terminal.
TEST(Job, StatusTextsAndTerminal) {
  struct Case {
    jobs::Status status;
    std::string_view text;
    bool terminal;
  };
  for (const Case& c : {Case{jobs::Status::Queued, "queued", false},
                        Case{jobs::Status::Printing, "printing", false},
                        Case{jobs::Status::Completed, "completed", true},
                        Case{jobs::Status::Failed, "failed", true},
                        Case{jobs::Status::Cancelled, "cancelled", true}}) {
    EXPECT_EQ(jobs::Text(c.status), c.text);
    EXPECT_EQ(jobs::Terminal(c.status), c.terminal) << c.text;
  }
}

// Copying a Job shares the bytes rather than duplicating them: the payload and overlay views point
// at the same memory. A default Bytes is empty.
TEST(Job, CopiesShareThePayloadBytes) {
  jobs::Job job;
  job.payload.data = jobs::Bytes(std::string(1024, 'x'));
  job.payload.overlays.resize(1);
  job.payload.overlays[0].pdf = jobs::Bytes("%PDF-1.7");
  jobs::Job copy = job;
  EXPECT_EQ(copy.payload.data.view().data(), job.payload.data.view().data());
  EXPECT_EQ(copy.payload.overlays[0].pdf.view().data(), job.payload.overlays[0].pdf.view().data());
  EXPECT_TRUE(jobs::Bytes().empty());
  EXPECT_EQ(jobs::Bytes().view(), "");
}

}  // namespace
