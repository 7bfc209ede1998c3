// The synthetic font catalogue: four fixed faces with generated file bytes, for running the
// agent without reading font files. IDs, bytes and entity tags are the same on every run.
// Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "fonts/fonts.h"

namespace fonts {

class FakeProvider final : public Provider {
 public:
  FakeProvider();

  base::Result<FileResult> File(const base::Context& ctx, std::string_view id,
                                int64_t limit) override;
  base::Result<Face> Get(const base::Context& ctx, std::string_view id) override;
  base::Result<std::vector<Face>> List(const base::Context& ctx) override;
  // Rebuilds the faces; only lastSeenAt changes.
  base::Error Refresh(const base::Context& ctx) override;

 private:
  void rebuild();  // the caller holds the write lock or owns the catalogue alone

  mutable std::shared_mutex mu_;  // guards faces_, bytes_ and etag_
  std::vector<Face> faces_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bytes_;
  std::map<std::string, std::string, std::less<>> etag_;
};

// The 132-byte stand-in font file of a face: an SFNT version tag ("OTTO" for "otf", else
// 00 01 00 00) and the SHA-256 of the ID four times. Not a usable font.
std::string syntheticSFNT(std::string_view id, Format format);

}  // namespace fonts
