#include "base/encoding.h"

#include <gtest/gtest.h>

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
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm-v", "Zm9vYg=a", " Zm9v"}) {
    EXPECT_FALSE(base::Base64Decode(bad)) << bad;
  }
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

TEST(Crypto, UUIDIsVersion4) {
  std::string id = base::NewUUID();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, base::NewUUID());
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(base::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(base::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(base::ConstantTimeEqual("abc", "ab"));
}
