// Helpers for the font tests: real font files from the installed Debian font packages,
// temporary folders, environment variables set for one test, and naming-table patches.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace fonts::testing {

namespace fs = std::filesystem;

// Installed by fonts-dejavu-core, fonts-cantarell and fonts-noto-cjk.
inline const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const fs::path kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const fs::path kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline const fs::path kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
inline const fs::path kCantarellBold = "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf";
inline const fs::path kNotoCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "merivane-fonts-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline uint16_t be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
inline uint32_t be32(const std::string& b, size_t at) {
  return uint32_t{be16(b, at)} << 16 | be16(b, at + 2);
}
inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xFF);
}

// One naming-table record as stored; the callback may change the platform and encoding and
// the string bytes in place (not their length).
struct NameRecord {
  uint16_t platform, encoding, nameID;
  char* text;
  size_t length;
};

// Calls `edit` for every record of the font's naming table, in table order, and writes the
// changed platform and encoding IDs back.
inline void patchNames(std::string& font, const std::function<void(NameRecord&)>& edit) {
  const uint16_t numTables = be16(font, 4);
  for (size_t t = 0; t < numTables; ++t) {
    const size_t dir = 12 + 16 * t;
    if (font.compare(dir, 4, "name") != 0) continue;
    const size_t table = be32(font, dir + 8);
    const uint16_t count = be16(font, table + 2);
    const size_t storage = table + be16(font, table + 4);
    for (size_t i = 0; i < count; ++i) {
      const size_t rec = table + 6 + 12 * i;
      NameRecord r{be16(font, rec), be16(font, rec + 2), be16(font, rec + 6),
                   font.data() + storage + be16(font, rec + 10), be16(font, rec + 8)};
      edit(r);
      put16(font, rec, r.platform);
      put16(font, rec + 2, r.encoding);
    }
    return;
  }
  ADD_FAILURE() << "no naming table";
}

}  // namespace fonts::testing
