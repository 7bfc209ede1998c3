// The font files the system's font configuration (fontconfig) knows, for scans without the
// Windows font folder variables. Safe from any thread.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>

#include "fonts/scan_internal.h"

namespace fonts {

std::vector<FontFile> systemFontFiles() {
  if (FcInit() != FcTrue) return {};
  // A rescan should see fonts installed since the configuration was loaded.
  if (FcConfigUptoDate(nullptr) != FcTrue) FcInitReinitialize();

  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr) home = h;
  while (!home.empty() && home.back() == '/') home.pop_back();

  std::vector<FontFile> files;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  // Listing only the file name gives one entry per file, not one per face of a collection.
  FcFontSet* set = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    std::string path(reinterpret_cast<const char*>(file));
    const bool underHome = !home.empty() && path.size() > home.size() + 1 &&
                           path.compare(0, home.size(), home) == 0 && path[home.size()] == '/';
    files.push_back({std::move(path), underHome ? Source::User : Source::System});
  }
  if (set != nullptr) FcFontSetDestroy(set);
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);

  // Machine-wide files first, so that where the same face is installed both ways the
  // machine-wide one is listed, as with the Windows folders.
  std::sort(files.begin(), files.end(), [](const FontFile& a, const FontFile& b) {
    if (a.source != b.source) return a.source == Source::System;
    return a.path < b.path;
  });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const FontFile& a, const FontFile& b) { return a.path == b.path; }),
              files.end());
  return files;
}

}  // namespace fonts
