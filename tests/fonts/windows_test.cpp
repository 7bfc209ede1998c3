/*
 * Checks the Windows-style provider against font folders built in a temporary directory: which
 * files are listed and in what order, the failure faces for unreadable or unsupported files,
 * serving under a size limit, one font present in both folders, rescans, folder paths taken from
 * WINDIR and LOCALAPPDATA, and the fontconfig listing used when those variables give no folder.
 * The environment is always set before a provider is built, since building it starts the first
 * scan.
 */
#include "fonts/windows.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "font_files.h"
#include "fonts/scan_internal.h"

// fontconfig loses a few hundred bytes while it parses its configuration files (seen when the
// configuration is reloaded); that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this text as suppression rules, one per line; this rule skips leaks whose
  // stack passes through the fontconfig shared library.
  return "leak:libfontconfig.so\n";
}

namespace fonts {
namespace {

using namespace fonts::testing;
using namespace std::chrono_literals;

const base::Context ctx = base::Context::Background();

// A machine-wide and a per-user font folder with real fonts and hand-made cases.
class FontFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& root = tmp_.path();
    system_ = root / "Windows" / "Fonts";
    user_ = root / "Local" / "Microsoft" / "Windows" / "Fonts";
    fs::create_directories(system_);
    fs::create_directories(user_);
    // The variables are set here because their values depend on the temporary folder; as the
    // last-declared members, the optionals are destroyed first, so the environment is restored
    // before the folder is removed.
    windir_.emplace("WINDIR", (root / "Windows").string());
    localAppData_.emplace("LOCALAPPDATA", (root / "Local").string());

    fs::copy_file(kDejaVuSans, system_ / "DejaVuSans.ttf");
    fs::copy_file(kDejaVuSansBold, system_ / "DejaVuSans-Bold.ttf");
    fs::copy_file(kCantarell, system_ / "Cantarell-Regular.otf");
    // A symbolic link is listed like the file it points to.
    fs::create_symlink(kNotoCJK, system_ / "NotoSansCJK-Regular.ttc");
    // Starts with the OpenType tag but holds garbage, so it is listed as OTF and then fails to
    // parse.
    writeAll(system_ / "Broken.otf", "OTTO" + std::string(200, '\x55'));
    // These extensions select the WOFF, WOFF2 and collection failures without parsing; Legacy.fon,
    // README and desktop.ini have no recognised extension and are not listed.
    writeAll(system_ / "Sample.woff", "wOFF0000");
    writeAll(system_ / "Sample.woff2", "wOF20000");
    writeAll(system_ / "Sample-Collection.TTC", "ttcf0000");
    writeAll(system_ / "Legacy.fon", "MZ");
    writeAll(system_ / "README", "not a font");
    writeAll(system_ / "desktop.ini", "[.ShellClassInfo]");
    fs::create_directories(system_ / "sub.ttf");  // a folder, even with a font's name
    // Nothing inside the folder is listed: DejaVu Serif is missing from the first scan.
    fs::copy_file(kDejaVuSerif, system_ / "sub.ttf" / "DejaVuSerif.ttf");
    // A named pipe must not stall the scan: nothing will ever write to it.
    ASSERT_EQ(::mkfifo((system_ / "Pipe.ttf").c_str(), 0644), 0);
    std::string noNames = readAll(kDejaVuSans);
    // Moving every record to platform 0 leaves no usable name.
    patchNames(noNames, [](NameRecord& r) { r.platform = 0; });
    writeAll(system_ / "NoNames.ttf", noNames);

    fs::copy_file(kDejaVuSans, user_ / "DejaVuSans.ttf");  // the same font again
    fs::copy_file(kCantarellBold, user_ / "Cantarell-Bold.otf");
  }

  // Waits for the scan started by the constructor; the folders are never empty here.
  static std::vector<Face> waitForFirstScan(WindowsProvider& p) {
    // Up to 2000 polls 5 ms apart, about ten seconds in all.
    for (int i = 0; i < 2000; ++i) {
      auto faces = *p.List(ctx);
      if (!faces.empty()) return faces;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the first scan did not finish";
    return {};
  }

  static std::map<std::string, Face> byFullName(const std::vector<Face>& faces) {
    std::map<std::string, Face> out;
    // A later face with the same full name overwrites an earlier one.
    for (const Face& f : faces) out[f.fullName] = f;
    return out;
  }

  TempDir tmp_;
  fs::path system_, user_;
  std::optional<ScopedEnv> windir_, localAppData_;
};

TEST_F(FontFolders, ListsRecognisedFilesInFolderAndNameOrder) {
  WindowsProvider p;
  const std::vector<Face> faces = waitForFirstScan(p);
  std::vector<std::string> names;
  for (const Face& f : faces) names.push_back(f.fullName);
  // The machine-wide folder comes first and the per-user one second; within a folder, files are in
  // byte order of their names, so DejaVuSans-Bold.ttf comes before DejaVuSans.ttf because '-'
  // precedes '.'. The per-user copy of DejaVu Sans is not listed again.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Broken.otf", "Cantarell Regular", "DejaVu Sans Bold", "DejaVu Sans",
                       "NoNames.ttf", "NotoSansCJK-Regular.ttc", "Pipe.ttf",
                       "Sample-Collection.TTC", "Sample.woff", "Sample.woff2", "Cantarell Bold"}));
  for (const Face& f : faces) {
    EXPECT_EQ(f.source, Source::System) << f.fullName;  // the user's folder included
    // One scan stamps every face with the same time.
    EXPECT_EQ(f.lastSeenAt, faces[0].lastSeenAt);
    EXPECT_EQ(p.Get(ctx, f.id)->fullName, f.fullName);
  }

  struct Want {
    const char* family;
    Format format;
    std::optional<LoadFailureCode> code;
    const char* warning;
  };
  const std::map<std::string, Want> want = {
      {"Broken.otf",
       {"Broken", Format::OTF, LoadFailureCode::Unknown, "font metadata could not be parsed"}},
      {"Cantarell Regular", {"Cantarell", Format::OTF, std::nullopt, nullptr}},
      {"DejaVu Sans", {"DejaVu Sans", Format::TTF, std::nullopt, nullptr}},
      {"NoNames.ttf", {"NoNames.ttf", Format::TTF, std::nullopt, nullptr}},
      {"NotoSansCJK-Regular.ttc",
       {"NotoSansCJK-Regular", Format::TTC, LoadFailureCode::CollectionNotSupported,
        "TrueType Collection (.ttc) is not supported in this version"}},
      {"Pipe.ttf",
       {"Pipe", Format::TTF, LoadFailureCode::Unreadable, "font file could not be read"}},
      {"Sample-Collection.TTC",
       {"Sample-Collection", Format::TTC, LoadFailureCode::CollectionNotSupported,
        "TrueType Collection (.ttc) is not supported in this version"}},
      {"Sample.woff",
       {"Sample", Format::WOFF, LoadFailureCode::UnsupportedFormat,
        "WOFF is not supported in this version"}},
      {"Sample.woff2",
       {"Sample", Format::WOFF2, LoadFailureCode::UnsupportedFormat,
        "WOFF2 is not supported in this version"}},
  };
  const auto faceOf = byFullName(faces);
  for (const auto& [fullName, w] : want) {
    SCOPED_TRACE(fullName);
    const Face& f = faceOf.at(fullName);
    EXPECT_EQ(f.family, w.family);
    EXPECT_EQ(f.format, w.format);
    EXPECT_EQ(f.loadFailureCode, w.code);
    // A failure code makes the face not loadable and leaves out its size.
    EXPECT_EQ(f.loadable, !w.code);
    EXPECT_EQ(f.fileSizeBytes.has_value(), !w.code);
    if (w.code) {
      EXPECT_EQ(f.warnings, std::vector<std::string>{w.warning});
      EXPECT_EQ(f.style, "Regular");
      // Failure faces are hashed from the file name, with the format text where the style would
      // go.
      EXPECT_EQ(f.id, OpaqueID(kWindowsNamespace, fullName, Text(w.format), 400));
    } else {
      EXPECT_TRUE(f.warnings.empty());
    }
  }
  // NoNames parsed but has no usable name, so it is loadable under its file name.
  EXPECT_EQ(faceOf.at("NoNames.ttf").postscriptName, "");
  EXPECT_EQ(faceOf.at("NoNames.ttf").style, "Regular");
  EXPECT_EQ(faceOf.at("DejaVu Sans").fileSizeBytes,
            static_cast<int64_t>(fs::file_size(kDejaVuSans)));
}

TEST_F(FontFolders, ServesFilesWithinTheLimit) {
  WindowsProvider p;
  const auto faceOf = byFullName(waitForFirstScan(p));
  const Face& sans = faceOf.at("DejaVu Sans");
  const Face& cantarell = faceOf.at("Cantarell Regular");
  const int64_t size = *sans.fileSizeBytes;

  auto file = p.File(ctx, sans.id, size);  // exactly the limit is served
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(*file->data, readAll(kDejaVuSans));
  EXPECT_EQ(file->contentType, "font/ttf");
  EXPECT_EQ(file->etag, ETagFor(readAll(kDejaVuSans)));
  // A limit of 0 is served too.
  EXPECT_EQ(p.File(ctx, cantarell.id, 0)->contentType, "font/otf");

  struct Case {
    std::string id;
    int64_t limit;
    base::Error want;
  };
  const Case cases[] = {
      {sans.id, size - 1, ErrFontFileTooLarge},
      {"fnt_000000000000000000000000", 0, ErrFontNotFound},
      {faceOf.at("Sample.woff2").id, 1, ErrFontNotLoadable},  // before the size check
      {faceOf.at("Broken.otf").id, 0, ErrFontNotLoadable},
      {faceOf.at("NotoSansCJK-Regular.ttc").id, 0, ErrFontNotLoadable},
  };
  for (const Case& c : cases) {
    auto r = p.File(ctx, c.id, c.limit);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_TRUE(base::Is(r.error(), c.want)) << c.id << ": " << r.error().message();
  }
  EXPECT_TRUE(base::Is(p.Get(ctx, "fnt_000000000000000000000000").error(), ErrFontNotFound));
}

TEST_F(FontFolders, FileChecksTheRecordedSizeThenTheBytesRead) {
  WindowsProvider p;
  const auto faceOf = byFullName(waitForFirstScan(p));
  const Face& bold = faceOf.at("DejaVu Sans Bold");
  const Face& cantarell = faceOf.at("Cantarell Regular");

  // Recorded size over the limit: refused without reading, so even a deleted file is "too
  // large" rather than "not found".
  fs::remove(system_ / "DejaVuSans-Bold.ttf");
  EXPECT_TRUE(base::Is(p.File(ctx, bold.id, *bold.fileSizeBytes - 1).error(), ErrFontFileTooLarge));
  // Within the limit, the vanished file is not found.
  EXPECT_TRUE(base::Is(p.File(ctx, bold.id, 0).error(), ErrFontNotFound));

  // A file that grew beyond the limit since the scan is refused after reading it.
  {
    // Appending four bytes makes the file exceed its recorded size, so a limit equal to that size
    // fails only after the read.
    std::ofstream grow(system_ / "Cantarell-Regular.otf", std::ios::app | std::ios::binary);
    grow << "more";
  }
  EXPECT_TRUE(
      base::Is(p.File(ctx, cantarell.id, *cantarell.fileSizeBytes).error(), ErrFontFileTooLarge));
  auto grown = p.File(ctx, cantarell.id, 0);  // the current content is served
  ASSERT_TRUE(grown.ok());
  // Serving does not update the recorded size; the bytes are read from disk on each request.
  EXPECT_EQ(grown->data->size(), static_cast<size_t>(*cantarell.fileSizeBytes) + 4);
}

TEST_F(FontFolders, SameFontInBothFoldersIsListedOnceWithTheMachineWidePath) {
  WindowsProvider p;
  const auto faceOf = byFullName(waitForFirstScan(p));
  const Face& sans = faceOf.at("DejaVu Sans");
  ASSERT_TRUE(p.File(ctx, sans.id, 0).ok());
  // The per-user copy is still there; the listed face reads the machine-wide one.
  fs::remove(system_ / "DejaVuSans.ttf");
  EXPECT_TRUE(base::Is(p.File(ctx, sans.id, 0).error(), ErrFontNotFound));

  // After a rescan the per-user copy takes its place, with the same ID.
  ASSERT_FALSE(p.Refresh(ctx));
  auto file = p.File(ctx, sans.id, 0);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file->data, readAll(kDejaVuSans));
}

TEST_F(FontFolders, RefreshReplacesTheCatalogue) {
  WindowsProvider p;
  const size_t before = waitForFirstScan(p).size();
  // One face is added and one removed, so the count after the rescan equals the count before.
  fs::copy_file(kDejaVuSerif, user_ / "DejaVuSerif.ttf");
  fs::remove(system_ / "Sample.woff");
  EXPECT_EQ(p.List(ctx)->size(), before);  // nothing changes between scans

  ASSERT_FALSE(p.Refresh(ctx));
  const auto faceOf = byFullName(*p.List(ctx));
  EXPECT_EQ(faceOf.size(), before);
  EXPECT_TRUE(faceOf.count("DejaVu Serif"));
  EXPECT_FALSE(faceOf.count("Sample.woff"));
}

TEST(FontDirs, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> windir, local;
    std::vector<std::string> want;
  };
  // Trailing slashes and ./.. segments are normalised, and an empty variable counts as unset,
  // giving no folder.
  const Case cases[] = {
      {"C:/Windows",
       "/home/u/AppData/Local/",
       {"C:/Windows/Fonts", "/home/u/AppData/Local/Microsoft/Windows/Fonts"}},
      {"/w/./x/../", std::nullopt, {"/w/Fonts"}},
      {std::nullopt, "/l", {"/l/Microsoft/Windows/Fonts"}},
      {"", "", {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ScopedEnv w("WINDIR", c.windir);
    ScopedEnv l("LOCALAPPDATA", c.local);
    EXPECT_EQ(fontDirs(), c.want);
  }
}

TEST(FontDirs, MissingFoldersGiveAnEmptyCatalogue) {
  TempDir tmp;
  ScopedEnv w("WINDIR", (tmp.path() / "nowhere").string());
  ScopedEnv l("LOCALAPPDATA", std::nullopt);
  WindowsProvider p;
  // A missing folder is no error: the refresh succeeds with an empty catalogue.
  ASSERT_FALSE(p.Refresh(ctx));
  auto faces = p.List(ctx);
  ASSERT_TRUE(faces.ok());
  EXPECT_TRUE(faces->empty());
}

// Without the Windows variables the catalogue lists what fontconfig knows; files under the
// home folder count as the user's.
TEST(SystemFonts, FontconfigFilesWithTheirSource) {
  TempDir tmp;
  const fs::path sys = tmp.path() / "share" / "fonts";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(sys);
  fs::create_directories(home / ".fonts");
  fs::copy_file(kDejaVuSans, sys / "DejaVuSans.ttf");
  fs::create_symlink(kNotoCJK, sys / "NotoSansCJK-Regular.ttc");
  fs::copy_file(kCantarell, home / ".fonts" / "C.otf");
  // Lists the shared folder and ~/.fonts, with the cache kept under the temporary folder.
  writeAll(tmp.path() / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" +
                                          sys.string() + "</dir>\n<dir>~/.fonts</dir>\n<cachedir>" +
                                          (tmp.path() / "cache").string() +
                                          "</cachedir>\n</fontconfig>\n");
  ScopedEnv w("WINDIR", std::nullopt);
  // Unset WINDIR and empty LOCALAPPDATA give no Windows folder, so the provider falls back to
  // fontconfig.
  ScopedEnv l("LOCALAPPDATA", "");
  // fontconfig expands ~ with HOME, and files under HOME are counted as the user's.
  ScopedEnv h("HOME", home.string());
  std::vector<Face> faces;
  {
    ScopedEnv conf("FONTCONFIG_FILE", (tmp.path() / "fonts.conf").string());
    // Reloads fontconfig so it reads the file named by FONTCONFIG_FILE.
    ASSERT_EQ(FcInitReinitialize(), FcTrue);
    WindowsProvider p;
    ASSERT_FALSE(p.Refresh(ctx));
    faces = *p.List(ctx);
  }
  FcInitReinitialize();  // back to the machine's own configuration

  // The shared folder's two files come first, then the home folder's font.
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0].fullName, "DejaVu Sans");
  EXPECT_EQ(faces[0].source, Source::System);
  EXPECT_EQ(faces[1].fullName, "NotoSansCJK-Regular.ttc");  // once, not once per face
  EXPECT_EQ(faces[1].loadFailureCode, LoadFailureCode::CollectionNotSupported);
  EXPECT_EQ(faces[2].fullName, "Cantarell Regular");
  EXPECT_EQ(faces[2].source, Source::User);
}

}  // namespace
}  // namespace fonts
