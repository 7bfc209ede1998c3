// Internals of the font folder catalogue, shared with its tests, fuzz target and benchmark:
// where font files are found, how one file becomes a face, and the file reads. A Scanner
// belongs to one scan on one thread; the free functions are safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/instant.h"
#include "fonts/fonts.h"

namespace fonts {

// Namespace texts for OpaqueID; the two catalogues differ so that equal names never collide.
inline constexpr std::string_view kWindowsNamespace = "merivane.fonts.windows-catalogue.v1";
inline constexpr std::string_view kFakeNamespace = "merivane.fonts.synthetic-seeds.v1";

// A file to scan and where it counts as coming from.
struct FontFile {
  std::string path;
  fonts::Source source = fonts::Source::System;
};

// The font folders from WINDIR and LOCALAPPDATA, machine-wide first; unset or empty
// variables drop their folder.
std::vector<std::string> fontDirs();

// The files one scan looks at, in scan order: the entries of fontDirs() sorted by name within
// each folder (subfolders not entered), or, when neither variable is set, the files the
// system's font configuration knows (systemFontFiles()).
std::vector<FontFile> fontFiles();

// The font files the system's font configuration knows: machine-wide files first, then the
// files under the user's home folder (Source::User), each group sorted by path.
std::vector<FontFile> systemFontFiles();

// The entity tag of bytes with this SHA-256 digest (see ETagFor).
std::string etagFromDigest(const base::Sha256Digest& digest);

// A font file read for download, with the entity tag of its bytes.
struct DownloadedFile {
  std::shared_ptr<const std::string> data;
  std::string etag;
};

// Reads a regular file whole, at most `maxBytes` + 1 bytes (no cap when maxBytes <= 0), so a
// caller can tell "larger than the cap" without reading a huge file, and hashes it piece by
// piece while the bytes are still in the cache. Anything but a regular file (a pipe, a device,
// a folder) is an error rather than a read that may never end. The bytes live in a buffer
// that goes back to a small pool when the last holder lets go, so repeated downloads of large
// fonts do not pay for fresh memory each time.
base::Result<DownloadedFile> readForDownload(const std::string& path, int64_t maxBytes);

// A read buffer kept across the files of one scan. It grows to the largest file and never
// shrinks: on these machines fresh memory (page faults) costs far more than the reads.
class ReadBuffer {
 public:
  // Reads a regular file whole; the view stays valid until the next call.
  base::Result<std::string_view> ReadFile(const std::string& path);

 private:
  std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
};

// One scan worker's reusable state: a read buffer that grows to the largest file and is kept
// across files, and a FreeType library. Not thread-safe; one per scanning thread.
class Scanner {
 public:
  Scanner();
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The face of one file by its extension: .ttf/.otf are parsed, .ttc/.woff/.woff2 become
  // faces that are not loadable, anything else gives no face.
  std::optional<Face> parseFontFile(const FontFile& file, base::Instant scanTime);

  // The face of SFNT bytes read from `path`: loadable with names from the naming table, or
  // not loadable with code "unknown" when the bytes are not a single TrueType/OpenType font.
  Face parseSFNT(std::string_view bytes, const FontFile& file, fonts::Format format,
                 base::Instant scanTime);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A face that cannot be downloaded, named after its file.
Face nonLoadable(const FontFile& file, fonts::Format format, fonts::LoadFailureCode code,
                 std::string warning, base::Instant scanTime);

// The extension of the path's last element from its last '.', lower-cased; empty without one.
std::string extensionOf(std::string_view path);

}  // namespace fonts
