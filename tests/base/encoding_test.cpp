/*
 * Tests for the Base64 codec and the crypto helpers. The codec tests round-trip known pairs and
 * check that decoding skips CR and LF. Malformed input is rejected with an error naming the
 * offending byte offset, both inside and around the decoder's whole-quantum fast path. The crypto
 * tests cover the SHA-256 hex digest, random 64-hex-digit tokens, version-4 UUID layout and
 * uniqueness, and constant-time comparison of unequal and unequal-length strings.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"

TEST(Base64, EncodesAndDecodes) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\x00\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base::Base64Encode(c.plain), c.encoded);
    auto d = base::Base64Decode(c.encoded);
    ASSERT_TRUE(d) << c.encoded;
    EXPECT_EQ(*d, c.plain);
  }
}

TEST(Base64, SkipsLineBreaks) {
  auto d = base::Base64Decode("Zm9v\r\nYg\n==\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "foob");
}

TEST(Base64, RejectsMalformed) {
  // Each text breaks a different rule: a final quantum without its padding, too much padding, data
  // after padding, characters outside the standard alphabet ('!' and '-'), and leading whitespace,
  // which unlike line breaks is not skipped.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm-v", "Zm9vYg=a", " Zm9v"}) {
    EXPECT_FALSE(base::Base64Decode(bad)) << bad;
  }
  // The reported offset is the zero-based index of the first bad byte: '!' is the fifth byte,
  // index 4.
  EXPECT_EQ(base::Base64Decode("Zm9v!").error().message(), "illegal base64 data at input byte 4");
}

TEST(Crypto, Sha256AndTokens) {
  auto d = base::Sha256("abc");
  EXPECT_EQ(base::HexLower(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto t1 = base::NewToken();
  auto t2 = base::NewToken();
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->size(), 64u);
  EXPECT_NE(*t1, *t2);
  EXPECT_EQ(t1->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Enough identifiers to cross several batches of random bytes.
TEST(Crypto, UUIDsAreDistinctVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = base::NewUUID();
    ASSERT_EQ(id.size(), 36u);
    // Dashes sit at offsets 8, 13, 18 and 23 of the 36-character text. Offset 14 holds the version
    // digit and offset 19 the variant digit, which must be one of 8, 9, a or b.
    for (size_t at : {8, 13, 18, 23}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(base::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(base::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(base::ConstantTimeEqual("abc", "ab"));
}

// Whole quanta take a fast path; line breaks, padding and errors after or between them must
// still be handled and located exactly.
TEST(Base64, DecodesAroundTheFastPath) {
  struct Case {
    std::string text;
    std::string plain;  // when it decodes
    std::string error;  // when it does not
  } cases[] = {
      {"Zm9vYmFyZm9v", "foobarfoo", ""},
      {"Zm9vYmFy\r\nZm9vYg==\n", "foobarfoob", ""},
      {"Zm9vY\nmFyZm9vYmE=", "foobarfooba", ""},
      {"Zm9vYmFyZg==", "foobarf", ""},
      {"Zm9vYmFyZm9v!mFy", "", "illegal base64 data at input byte 12"},
      {"Zm9vYmFyZm9vY!Fy", "", "illegal base64 data at input byte 13"},
      {"Zm9vYmFyZm9vYmF", "", "illegal base64 data at input byte 15"},
      {"Zm9vYmFyZg==Zm9v", "", "illegal base64 data at input byte 12"},
      {"Zm9vYmFyZg=a", "", "illegal base64 data at input byte 11"},
      {"Zm9vYmFyZ===", "", "illegal base64 data at input byte 9"},
  };
  // Worked positions: in "Zm9vYmFyZ===" the data character at index 8 is alone in its quantum, so
  // the first '=' at index 9 is the error. In "Zm9vYmFyZm9vYmF" the last quantum is short, so the
  // error lands at the end of the input, index 15. After "Zg==" ends at index 11, any further data
  // fails at index 12.
  for (const auto& c : cases) {
    auto d = base::Base64Decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << c.text << ": " << d.error().message();
      EXPECT_EQ(*d, c.plain) << c.text;
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message(), c.error) << c.text;
    }
  }
  std::string bytes;
  // Produces 3000 varied byte values, including values above 127 and zero.
  for (int i = 0; i < 3000; ++i) bytes += char(i * 7 + i / 256);
  // The lengths 0, 1, 2, 3, 2999 and 3000 cover every remainder mod 3, so each padding shape is
  // checked on short and long inputs.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(2999), size_t(3000)}) {
    std::string text = base::Base64Encode(bytes.substr(0, n));
    auto d = base::Base64Decode(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, bytes.substr(0, n));
  }
}
