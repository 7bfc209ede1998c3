/*
 * Tests for the error value: a default Error means success, Errorf wraps one error inside another,
 * and Result holds either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

const base::Error ErrSample = base::Error::New("sample failure");

TEST(Error, EmptyMeansSuccess) {
  base::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
}

TEST(Error, WrapKeepsTextAndIdentity) {
  // Errorf splices the argument's text into its "{}" slot and keeps a link to it, so Is finds both
  // inner and ErrSample through outer. Is matches by identity, not by equal text.
  base::Error inner = base::Errorf("read config: {}", ErrSample);
  base::Error outer = base::Errorf("load config: {}", inner);
  EXPECT_EQ(outer.message(), "load config: read config: sample failure");
  EXPECT_TRUE(base::Is(outer, ErrSample));
  EXPECT_TRUE(base::Is(outer, inner));
  // Same text is not the same error.
  EXPECT_FALSE(base::Is(outer, base::Error::New("sample failure")));
}

TEST(Result, HoldsValueOrError) {
  base::Result<int> good = 7;
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(good.error());
  base::Result<int> bad = ErrSample;
  EXPECT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), ErrSample));
}

}  // namespace
