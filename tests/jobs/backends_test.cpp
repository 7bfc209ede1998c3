/*
 * Tests the print backends by giving them lambdas that record each submission or compositing call.
 * The raw, image and PDF backends submit once per copy and refuse other payload types before
 * submitting anything. DispatchPrinter routes a job by its exact payload type to one of three
 * shared backends. FakePrinter builds a spool ID from the job ID. When several backends share one
 * Recorder, its call count runs across all of them, so spool numbers keep rising from one backend
 * to the next.
 */
#include "jobs/backends.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/crypto.h"

namespace {

const base::Context bg = base::Context::Background();

// Only type, copies and data vary between tests, so every recorded call can be compared as the
// string "Printer 1|Doc|<data>".
jobs::Job jobWith(std::string type, int32_t copies, std::string data = "DATA") {
  jobs::Job job;
  job.id = "0123456789abcdef-rest-of-the-id-xyzw";
  job.printerName = "Printer 1";
  job.name = "Doc";
  job.copies = copies;
  job.payload.type = std::move(type);
  job.payload.data = jobs::Bytes(std::move(data));
  return job;
}

// Records every submission and fails the submission whose number is `failAt` (from 1).
struct Recorder {
  std::vector<std::string> calls;
  int failAt = 0;
  base::Error failure = base::Error::New("StartDocPrinter: access denied");

  // The spool number is the call count after the push, so with failAt = 2 the first call gives
  // "spool-1" and the second gives failure. failAt = 0 never matches, because the count is at
  // least 1.
  base::Result<std::string> submit(std::string call) {
    calls.push_back(std::move(call));
    if (int(calls.size()) == failAt) return failure;
    return "spool-" + std::to_string(calls.size());
  }
};

TEST(CopyLoop, SubmitsOncePerCopyAndReturnsTheFirstSpoolID) {
  struct Case {
    int32_t copies;
    int failAt;
    size_t wantCalls;
    std::string wantSpool;  // empty when the job fails
  };
  // A copy count of 0 or -2 still submits once. A failure at call 2 of 3 stops the loop after two
  // calls, so the third copy is never tried, and the first spool ID is what a successful job
  // returns.
  for (const Case& c :
       {Case{3, 0, 3, "spool-1"}, Case{1, 0, 1, "spool-1"}, Case{0, 0, 1, "spool-1"},
        Case{-2, 0, 1, "spool-1"}, Case{3, 2, 2, ""}, Case{3, 1, 1, ""}}) {
    SCOPED_TRACE(::testing::Message() << "copies " << c.copies << " failAt " << c.failAt);
    // failure keeps its default message, which the error checks below compare against.
    Recorder rec{.calls = {}, .failAt = c.failAt};
    jobs::RawPrinter raw(
        [&](const std::string& printer, const std::string& doc, std::string_view data) {
          return rec.submit(printer + "|" + doc + "|" + std::string(data));
        });
    auto got = raw.Print(bg, jobWith("raw", c.copies));
    EXPECT_EQ(rec.calls, std::vector<std::string>(c.wantCalls, "Printer 1|Doc|DATA"));
    if (c.wantSpool.empty()) {
      // The submission's error reaches the job unchanged; earlier copies stay submitted.
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), rec.failure));
      EXPECT_EQ(got.error().message(), "StartDocPrinter: access denied");
    } else {
      EXPECT_EQ(*got, c.wantSpool);
    }
  }
}

// The two PNG copies take "spool-1" and "spool-2" from the shared recorder, so the single PDF
// submission is the third call and reports "spool-3".
TEST(CopyLoop, ImageAndPdfBackendsPassTheirPayloadFields) {
  Recorder rec;
  jobs::ImagePrinter image(
      [&](const std::string& printer, const std::string& doc, std::string_view png, int32_t dpi) {
        return rec.submit(fmt::format("{}|{}|{}|{}", printer, doc, png, dpi));
      });
  jobs::Job png = jobWith("png", 2, "PNGDATA");
  png.payload.dpi = 300;
  EXPECT_EQ(*image.Print(bg, png), "spool-1");

  jobs::PdfPrinter pdf([&](const std::string& printer, const std::string& doc,
                           std::string_view data, int32_t renderDpi, double left, double top) {
    return rec.submit(fmt::format("{}|{}|{}|{}|{}|{}", printer, doc, data, renderDpi, left, top));
  });
  jobs::Job doc = jobWith("pdf", 1, "%PDF");
  doc.payload.renderDpi = 203;
  doc.payload.offsetLeftMm = 1.5;
  doc.payload.offsetTopMm = -2;
  EXPECT_EQ(*pdf.Print(bg, doc), "spool-3");
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"Printer 1|Doc|PNGDATA|300", "Printer 1|Doc|PNGDATA|300",
                                      "Printer 1|Doc|%PDF|203|1.5|-2"}));
}

TEST(CopyLoop, BackendsRefuseOtherPayloadTypes) {
  int calls = 0;
  // A generic lambda accepts any submit signature, so one body fits all three constructors.
  jobs::RawPrinter raw([&](auto&&...) -> base::Result<std::string> {
    ++calls;
    return std::string("x");
  });
  jobs::ImagePrinter image([&](auto&&...) -> base::Result<std::string> {
    ++calls;
    return std::string("x");
  });
  jobs::PdfPrinter pdf([&](auto&&...) -> base::Result<std::string> {
    ++calls;
    return std::string("x");
  });
  struct Case {
    jobs::Printer* backend;
    std::string type;
    std::string want;
  };
  // Type names are case-sensitive, so "RAW" is refused. The last case shows that the quoted type
  // in the message is escaped, including a quote and a newline.
  for (const Case& c : {Case{&raw, "png", R"(raw backend cannot print "png" payload)"},
                        Case{&raw, "RAW", R"(raw backend cannot print "RAW" payload)"},
                        Case{&image, "pdf", R"(image backend cannot print "pdf" payload)"},
                        Case{&pdf, "raw", R"(pdf backend cannot print "raw" payload)"},
                        Case{&pdf, "", R"(pdf backend cannot print "" payload)"},
                        Case{&pdf, "a\"b\n", R"(pdf backend cannot print "a\"b\n" payload)"}}) {
    auto got = c.backend->Print(bg, jobWith(c.type, 1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Zero calls shows that the type check happens before any submission.
  EXPECT_EQ(calls, 0);
}

// Compositing runs once per job, not per copy: three copies with two overlays print the single
// result "%PDF+2 stamps" three times.
TEST(PdfPrinter, StampsOnceAndPrintsTheStampedDocument) {
  std::vector<std::string> printed;
  int composites = 0;
  auto submit = [&](const std::string&, const std::string&, std::string_view data, int32_t, double,
                    double) -> base::Result<std::string> {
    printed.emplace_back(data);
    return std::string("7");
  };
  auto composite = [&](std::string_view pdf,
                       const std::vector<jobs::PdfOverlay>& overlays) -> base::Result<std::string> {
    ++composites;
    return std::string(pdf) + "+" + std::to_string(overlays.size()) + " stamps";
  };

  jobs::Job withOverlays = jobWith("pdf", 3, "%PDF");
  withOverlays.payload.overlays.resize(2);
  jobs::PdfPrinter stamping(submit, composite);
  EXPECT_EQ(*stamping.Print(bg, withOverlays), "7");
  EXPECT_EQ(composites, 1);
  EXPECT_EQ(printed, std::vector<std::string>(3, "%PDF+2 stamps"));

  // Without overlays, or without a compositor, the document goes out as received.
  printed.clear();
  EXPECT_TRUE(stamping.Print(bg, jobWith("pdf", 1, "%PDF")));
  // A printer built without a compositor ignores overlays and prints the data as given.
  jobs::PdfPrinter plain(submit);
  EXPECT_TRUE(plain.Print(bg, withOverlays));
  EXPECT_EQ(composites, 1);
  // The four entries are the one overlay-free job from stamping plus the three copies from plain.
  // The composite count is still 1.
  EXPECT_EQ(printed, std::vector<std::string>(1 + 3, "%PDF"));

  // A compositor error is wrapped and nothing is printed.
  printed.clear();
  const base::Error broken = base::Error::New("open pdf: not a PDF");
  jobs::PdfPrinter failing(submit, [&](auto&&...) -> base::Result<std::string> { return broken; });
  auto got = failing.Print(bg, withOverlays);
  ASSERT_FALSE(got);
  // The compositor's error is prefixed with the step name and still matches the original through
  // base::Is.
  EXPECT_EQ(got.error().message(), "composite pdf overlays: open pdf: not a PDF");
  EXPECT_TRUE(base::Is(got.error(), broken));
  EXPECT_TRUE(printed.empty());
}

// A backend that names itself in its result.
struct Named final : jobs::Printer {
  // Returns its own name as the spool ID, so the result shows which backend the dispatcher chose.
  explicit Named(std::string n) : name(std::move(n)) {}
  base::Result<std::string> Print(const base::Context&, const jobs::Job&) override { return name; }
  std::string name;
};

// An unknown or differently-cased type fails as "unsupported payload". A known type whose backend
// pointer is unset fails as that kind of printing being unavailable.
TEST(DispatchPrinter, ChoosesTheBackendByPayloadType) {
  jobs::DispatchPrinter full;
  full.raw = std::make_shared<Named>("raw");
  full.image = std::make_shared<Named>("image");
  full.pdf = std::make_shared<Named>("pdf");
  jobs::DispatchPrinter empty;
  struct Case {
    jobs::DispatchPrinter* dispatch;
    std::string type;
    std::string wantSpool;
    std::string wantError;
  };
  for (const Case& c :
       {Case{&full, "raw", "raw", ""}, Case{&full, "png", "image", ""},
        Case{&full, "pdf", "pdf", ""}, Case{&full, "zip", "", R"(unsupported payload "zip")"},
        Case{&full, "PDF", "", R"(unsupported payload "PDF")"},
        Case{&empty, "raw", "", "raw printing unavailable"},
        Case{&empty, "png", "", "image printing unavailable"},
        Case{&empty, "pdf", "", "pdf printing unavailable"}}) {
    auto got = c.dispatch->Print(bg, jobWith(c.type, 1));
    if (c.wantError.empty()) {
      EXPECT_EQ(*got, c.wantSpool);
    } else {
      ASSERT_FALSE(got) << c.type;
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }

  // The chosen backend's error comes back unchanged.
  jobs::DispatchPrinter failing;
  failing.raw = std::make_shared<jobs::RawPrinter>(
      [](auto&&...) -> base::Result<std::string> { return jobs::ErrJobNotFound; });
  // ErrJobNotFound comes back unchanged from the chosen backend, so base::Is still matches it.
  EXPECT_TRUE(base::Is(failing.Print(bg, jobWith("raw", 1)).error(), jobs::ErrJobNotFound));
}

// The payload type and copy count play no part. The spool ID is "fake-spool-" followed by the
// first eight characters of the job ID, which here is a fresh UUID.
TEST(FakePrinter, CompletesWithTheShortJobID) {
  jobs::FakePrinter fake;
  jobs::Job job = jobWith("anything", 5);
  job.id = base::NewUUID();
  auto got = fake.Print(bg, job);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::regex_match(*got, std::regex("fake-spool-[0-9a-f]{8}"))) << *got;
  EXPECT_EQ(*got, "fake-spool-" + job.id.substr(0, 8));
}

}  // namespace
