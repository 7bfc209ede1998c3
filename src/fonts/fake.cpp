// The synthetic font catalogue. Readers share the lock; Refresh rebuilds under the write lock.
// Safe from any thread.
#include "fonts/fake.h"

#include <mutex>

#include "base/crypto.h"
#include "fonts/scan_internal.h"

namespace fonts {
namespace {

// Every face field but id, fileSizeBytes and lastSeenAt; weights and italic flags are as
// given, not derived from the style.
struct Seed {
  const char* family;
  const char* fullName;
  const char* postscriptName;
  const char* style;
  int weight;
  bool italic;
  Format format;
  Source source;
  std::optional<LoadFailureCode> failure;  // absent for loadable faces
  // Read only when failure is set, where it becomes the face's one warning; loadable seeds leave
  // it null.
  const char* warning;
};

// The array order is the catalogue order that List returns, and every ID comes from these fixed
// texts, so IDs are the same on every run.
const Seed fakeSeeds[] = {
    {"Fake Sans", "Fake Sans Regular", "FakeSans-Regular", "Regular", 400, false, Format::TTF,
     Source::System, std::nullopt, nullptr},
    {"Fake Sans", "Fake Sans Bold", "FakeSans-Bold", "Bold", 700, false, Format::TTF,
     Source::System, std::nullopt, nullptr},
    {"Fake Serif", "Fake Serif Italic", "FakeSerif-Italic", "Italic", 400, true, Format::OTF,
     Source::User, std::nullopt, nullptr},
    {"Fake CJK Collection", "Fake CJK Collection", "FakeCJK", "Regular", 400, false, Format::TTC,
     Source::System, LoadFailureCode::CollectionNotSupported,
     "TrueType Collection (.ttc) is not supported in this version"},
};

}  // namespace

std::string syntheticSFNT(std::string_view id, Format format) {
  // The length argument is needed because the four-byte tag holds null bytes that a C-string
  // constructor would stop at; every format but OTF, TTC included, gets this tag.
  std::string out = format == Format::OTF ? std::string("OTTO") : std::string("\0\1\0\0", 4);
  const base::Sha256Digest digest = base::Sha256(id);
  // Four tag bytes plus four 32-byte digests give 132 bytes, which depend only on the ID.
  for (int i = 0; i < 4; ++i)
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

FakeProvider::FakeProvider() {
  // No lock is taken because the object is not yet shared.
  rebuild();
}

void FakeProvider::rebuild() {
  // One instant serves every face, so all faces of one rebuild share lastSeenAt.
  const base::Instant now = base::Instant::Now();
  std::vector<Face> faces;
  decltype(bytes_) bytes;
  decltype(etag_) etag;
  for (const Seed& seed : fakeSeeds) {
    Face f;
    // Family and full name do not enter the ID, so two seeds differing only there would get the
    // same ID.
    f.id = OpaqueID(kFakeNamespace, seed.postscriptName, seed.style, seed.weight);
    f.family = seed.family;
    f.fullName = seed.fullName;
    f.postscriptName = seed.postscriptName;
    f.style = seed.style;
    f.weight = seed.weight;
    f.italic = seed.italic;
    f.format = seed.format;
    f.source = seed.source;
    f.loadable = !seed.failure;
    f.lastSeenAt = now;
    if (f.loadable) {
      // Held by shared pointer so File hands the bytes out without copying; fileSizeBytes becomes
      // 132.
      auto data = std::make_shared<const std::string>(syntheticSFNT(f.id, f.format));
      f.fileSizeBytes = static_cast<int64_t>(data->size());
      etag[f.id] = ETagFor(*data);
      bytes[f.id] = std::move(data);
    } else {
      // Only unloadable faces get a code and exactly one warning, keeping the Face rule that
      // loadable faces carry a size instead.
      f.loadFailureCode = seed.failure;
      f.warnings.emplace_back(seed.warning);
    }
    faces.push_back(std::move(f));
  }
  faces_ = std::move(faces);
  bytes_ = std::move(bytes);
  etag_ = std::move(etag);
}

base::Error FakeProvider::Refresh(const base::Context&) {
  // The write lock keeps readers from seeing the new faces_ while bytes_ or etag_ are still the
  // old ones.
  std::unique_lock lock(mu_);
  rebuild();
  return {};
}

base::Result<std::vector<Face>> FakeProvider::List(const base::Context&) {
  std::shared_lock lock(mu_);
  return faces_;
}

base::Result<Face> FakeProvider::Get(const base::Context&, std::string_view id) {
  std::shared_lock lock(mu_);
  for (const Face& f : faces_) {
    if (f.id == id) return f;
  }
  return ErrFontNotFound;
}

base::Result<FileResult> FakeProvider::File(const base::Context&, std::string_view id,
                                            int64_t limit) {
  std::shared_lock lock(mu_);
  const Face* face = nullptr;
  for (const Face& f : faces_) {
    if (f.id == id) face = &f;
  }
  if (face == nullptr) return ErrFontNotFound;
  if (!face->loadable) return ErrFontNotLoadable;
  // The lookups always find an entry because rebuild adds both a bytes_ and an etag_ entry for
  // each loadable face in the same pass.
  const auto& data = bytes_.find(id)->second;
  // A limit of zero or less means no limit; a limit of 100 against the 132 synthetic bytes gives
  // ErrFontFileTooLarge.
  if (limit > 0 && static_cast<int64_t>(data->size()) > limit) return ErrFontFileTooLarge;
  // The bytes are shared, not copied; callers treat them as read-only.
  return FileResult{data, ContentTypeFor(Text(face->format)), etag_.find(id)->second};
}

}  // namespace fonts
