/*
 * Tests DumpPrinter, which writes a job's payload to a file in a folder instead of sending it to a
 * printer, and tests the naming helpers it uses: sanitizeFilename, payloadExt and shortID. For
 * each test, the DumpTest fixture points HOME at a new temporary directory and sets umask 022,
 * then restores both afterward. This makes HOME/Downloads the default folder and keeps file modes
 * predictable. The tests check the file name, the folder and file modes, PDF stamping through an
 * optional compositor, and that each failure's message names the step that failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "jobs/backends.h"

namespace {

namespace fs = std::filesystem;
const base::Context bg = base::Context::Background();

// Builds multi-byte input, so the length cut can be checked in characters rather than bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Kept as is: letters and digits of any script, "-" and "_". Each U+0020 space becomes "_".
// Everything else is dropped, including control characters, the no-break space, emoji and invalid
// bytes. The result is cut to 60 characters, then "-" and "_" are trimmed from both ends, and an
// empty result becomes "job".
TEST(SanitizeFilename, KeepsLettersDigitsHyphensAndUnderscores) {
  struct Case {
    std::string in;
    std::string want;
  };
  // One hundred letters are cut to sixty.
  const std::string hundred(100, 'a');
  const std::vector<Case> cases = {
      {"Shipping Label", "Shipping_Label"},
      {"a/b\\c.d:e*f?g\"h<i>j|k", "abcdefghijk"},
      {"订单 2024", "订单_2024"},
      {"Ärger-Übung_ß", "Ärger-Übung_ß"},
      {"٣٤ café", "٣٤_café"},  // digits and letters of any script
      {hundred, std::string(60, 'a')},
      {"__--name--__", "name"},
      {"  padded  ", "padded"},  // spaces become "_", then the ends are trimmed
      {"", "job"},
      {"...///!!!", "job"},
      {"-_-", "job"},
      {"tab\there\nnew", "tabherenew"},
      {"a\u00A0b", "ab"},  // only U+0020 becomes "_"
      {"emoji 🙂 ok", "emoji__ok"},
      {"bad\xff byte", "bad_byte"},  // an invalid byte is the replacement character: dropped
      // The cut comes before the trim: 59 letters and a space keep 59 letters and no "_".
      {std::string(59, 'b') + " tail", std::string(59, 'b')},
      {std::string(60, '_') + "late", "job"},
      // Characters are counted, not bytes.
      {std::string(30, 'x') + repeat("字", 40), std::string(30, 'x') + repeat("字", 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(jobs::sanitizeFilename(c.in), c.want) << c.in;
}

// pdf and png types give their own extension. A raw payload uses its language only when that is
// lower-case zpl, tspl or pcle, and every other type or language gives ".bin". shortID keeps at
// most eight characters, so shorter IDs pass through unchanged.
TEST(DumpNames, ExtensionsAndShortIDs) {
  struct Case {
    std::string type;
    std::string language;
    std::string want;
  };
  for (const Case& c :
       {Case{"pdf", "", ".pdf"}, Case{"png", "zpl", ".png"}, Case{"raw", "zpl", ".zpl"},
        Case{"raw", "tspl", ".tspl"}, Case{"raw", "pcle", ".pcle"}, Case{"raw", "ZPL", ".bin"},
        Case{"raw", "escpos", ".bin"}, Case{"raw", "", ".bin"}, Case{"PDF", "", ".bin"},
        Case{"svg", "", ".bin"}}) {
    jobs::Payload p;
    p.type = c.type;
    p.language = c.language;
    EXPECT_EQ(jobs::payloadExt(p), c.want) << c.type << "/" << c.language;
  }
  EXPECT_EQ(jobs::shortID("0123456789abcdef"), "01234567");
  EXPECT_EQ(jobs::shortID("abc"), "abc");
  EXPECT_EQ(jobs::shortID(""), "");
}

// Gives the local YYYYMMDD-HHMMSS stamp used in dump names. Its fixed-width digits make string
// order follow time order, so stamps taken before and after a Print bracket the one in the name.
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local));
}

// Reads in binary, so embedded NUL and 0xff bytes come back intact for the byte comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Masks st_mode down to permission and special bits so it compares directly with values like 0700.
// A failed stat counts as a test failure and returns 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A temporary HOME whose Downloads folder does not exist yet.
class DumpTest : public ::testing::Test {
 protected:
  DumpTest() {
    // mkdtemp fills in the X's in place, and home copies the result, so the buffer can go out of
    // scope.
    char tmpl[] = "/tmp/merivane-dump-XXXXXX";
    home = ::mkdtemp(tmpl);
    // Kept as an optional so the destructor can tell an unset HOME, which it unsets again, from
    // one that had a value.
    if (const char* old = std::getenv("HOME")) oldHome = old;
    ::setenv("HOME", home.c_str(), 1);
    // With umask 022, the checks for 0644 files and 0700 folders reflect the modes the backend
    // asks for.
    oldMask = ::umask(022);
  }
  ~DumpTest() override {
    ::umask(oldMask);
    if (oldHome) {
      ::setenv("HOME", oldHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home);
  }

  // Reads HOME on each call, so it sees the fixture's temporary HOME. An unset or empty HOME is an
  // error.
  static base::Result<std::string> downloads() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return base::Error::New("$HOME is not defined");
    return std::string(h) + "/Downloads";
  }

  static jobs::Job rawJob(std::string name, std::string data) {
    jobs::Job job;
    job.id = "1f2e3d4c-5b6a-4789-8abc-def012345678";
    job.name = std::move(name);
    // Three copies, so the tests can show that a dump still writes only one file.
    job.copies = 3;
    job.payload.type = jobs::PayloadRaw;
    job.payload.language = "zpl";
    job.payload.data = jobs::Bytes(std::move(data));
    return job;
  }

  fs::path home;
  std::optional<std::string> oldHome;
  mode_t oldMask = 0;
};

TEST_F(DumpTest, WritesOneFileNamedAfterTheJob) {
  jobs::DumpPrinter dump(downloads);
  const std::string before = localStamp();
  // The explicit length of 8 keeps the embedded NUL and the trailing 0xff as part of the data.
  auto path = dump.Print(bg, rawJob("Shipping Label: #42", std::string("^XA\0^XZ\xff", 8)));
  const std::string after = localStamp();
  ASSERT_TRUE(path) << path.error().message();

  const fs::path folder = home / "Downloads";
  std::smatch m;
  const std::string name = fs::path(*path).filename().string();
  ASSERT_TRUE(
      std::regex_match(name, m, std::regex(R"(Shipping_Label_42-(\d{8}-\d{6})-1f2e3d4c\.zpl)")))
      << name;
  // The stamp in the name must fall between the two stamps taken around the call.
  EXPECT_GE(m[1].str(), before);
  EXPECT_LE(m[1].str(), after);
  EXPECT_EQ(*path, (folder / name).string());  // the full path is the spool job ID

  // One file whatever the copies, with the exact bytes; folder 0700, file 0644.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(readFile(*path), std::string("^XA\0^XZ\xff", 8));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(*path), 0644u);
}

// Each missing parent is created with mode 0700. An existing folder keeps its own mode of 0755.
TEST_F(DumpTest, CreatesMissingParentsAndKeepsAnExistingFolder) {
  const fs::path deep = home / "a" / "b" / "c";
  jobs::DumpPrinter dump([&]() -> base::Result<std::string> { return deep.string(); });
  ASSERT_TRUE(dump.Print(bg, rawJob("x", "1")));
  EXPECT_EQ(modeOf(home / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);

  fs::create_directory(home / "open");
  fs::permissions(home / "open", fs::perms(0755));
  jobs::DumpPrinter existing(
      [&]() -> base::Result<std::string> { return (home / "open").string(); });
  auto path = existing.Print(bg, rawJob("", "1"));
  ASSERT_TRUE(path);
  EXPECT_EQ(modeOf(home / "open"), 0755u);
  // An empty job name sanitizes to "job", so the file name starts with "job-".
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("job-"));
}

TEST_F(DumpTest, WritesTheStampedPdf) {
  int composites = 0;
  jobs::DumpPrinter dump(
      downloads,
      [&](std::string_view pdf, const std::vector<jobs::PdfOverlay>&) -> base::Result<std::string> {
        ++composites;
        return std::string(pdf) + " stamped";
      });
  jobs::Job job = rawJob("doc", "%PDF");
  job.payload.type = jobs::PayloadPDF;
  job.payload.overlays.resize(1);
  auto path = dump.Print(bg, job);
  ASSERT_TRUE(path);
  // The extension follows the payload type, so this file is ".pdf".
  EXPECT_TRUE(path->ends_with(".pdf"));
  EXPECT_EQ(readFile(*path), "%PDF stamped");
  EXPECT_EQ(composites, 1);

  // No overlays: written as received.
  job.payload.overlays.clear();
  EXPECT_EQ(readFile(*dump.Print(bg, job)), "%PDF");
  EXPECT_EQ(composites, 1);
}

TEST_F(DumpTest, FailuresNameTheStep) {
  const base::Error noHome = base::Error::New("$HOME is not defined");
  jobs::DumpPrinter noDir([&]() -> base::Result<std::string> { return noHome; });
  auto got = noDir.Print(bg, rawJob("x", "1"));
  EXPECT_EQ(got.error().message(), "resolve dump dir: $HOME is not defined");
  EXPECT_TRUE(base::Is(got.error(), noHome));

  jobs::DumpPrinter dump(downloads);
  // An empty payload is refused before the folder is resolved or created.
  EXPECT_EQ(dump.Print(bg, rawJob("x", "")).error().message(), "empty print payload");
  EXPECT_FALSE(fs::exists(home / "Downloads"));  // nothing is created for an empty payload

  jobs::DumpPrinter failingStamp(downloads, [](auto&&...) -> base::Result<std::string> {
    return base::Error::New("open pdf: bad");
  });
  jobs::Job pdf = rawJob("x", "%PDF");
  pdf.payload.type = jobs::PayloadPDF;
  pdf.payload.overlays.resize(1);
  EXPECT_EQ(failingStamp.Print(bg, pdf).error().message(), "composite pdf overlays: open pdf: bad");
  // A compositor that yields nothing leaves nothing to write.
  jobs::DumpPrinter emptyStamp(
      downloads, [](auto&&...) -> base::Result<std::string> { return std::string(); });
  // An empty compositor result is refused with the same message as an empty payload.
  EXPECT_EQ(emptyStamp.Print(bg, pdf).error().message(), "empty print payload");

  std::ofstream(home / "file") << "x";
  jobs::DumpPrinter notAFolder(
      [&]() -> base::Result<std::string> { return (home / "file").string(); });
  // The error gives the step, the syscall and the path.
  EXPECT_EQ(notAFolder.Print(bg, rawJob("x", "1")).error().message(),
            "create dump dir: mkdir " + (home / "file").string() + ": not a directory");

  // procfs refuses new files even to root.
  jobs::DumpPrinter unwritable(
      []() -> base::Result<std::string> { return std::string("/proc/self"); });
  auto write = unwritable.Print(bg, rawJob("x", "1"));
  ASSERT_FALSE(write);
  // Only the name's prefix is checked, because the rest of it holds the timestamp.
  EXPECT_TRUE(write.error().message().starts_with("write dump file: open /proc/self/x-"))
      << write.error().message();
}

}  // namespace
