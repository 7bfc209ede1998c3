#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/encoding.h"

namespace base {

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest;
}

struct Sha256Hasher::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
};

Sha256Hasher::Sha256Hasher() : impl_(new Impl) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

void Sha256Hasher::Update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

Sha256Digest Sha256Hasher::Final() {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  return digest;
}

Error RandomBytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("getrandom: {}", std::strerror(errno));
    }
    filled += size_t(n);
  }
  return {};
}

std::string NewUUID() {
  // Each thread draws its identifiers from a batch of the kernel's random bytes: one system
  // call per 16 identifiers instead of one each (every print job takes one).
  thread_local std::array<uint8_t, 256> batch;
  thread_local size_t used = batch.size();
  if (used == batch.size()) {
    if (Error err = RandomBytes(batch)) {
      // The kernel's random source does not fail once the system is up; stop rather than
      // hand out a predictable identifier.
      std::abort();
    }
    used = 0;
  }
  std::span<uint8_t> b(batch.data() + used, 16);
  used += 16;
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string id = HexLower(b);
  for (size_t at : {8, 13, 18, 23}) id.insert(at, 1, '-');
  return id;
}

Result<std::string> NewToken() {
  std::array<uint8_t, 32> b{};
  if (Error err = RandomBytes(b)) return err;
  return HexLower(b);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base
