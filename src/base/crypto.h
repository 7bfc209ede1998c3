// SHA-256, the operating system's random source, random UUIDs and access tokens.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view bytes);

// SHA-256 over data given in pieces, e.g. while a file is being read.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view bytes);
  Sha256Digest Final();

 private:
  struct Impl;
  Impl* impl_;
};

// Fills `out` from the operating system's cryptographic random source.
Error RandomBytes(std::span<uint8_t> out);

// A random (version 4) UUID in its 36-character lower-case form.
std::string NewUUID();

// 64 lower-case hexadecimal characters from 32 random bytes.
Result<std::string> NewToken();

// Compares in time that depends only on the lengths, not on where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace base
