#include <gtest/gtest.h>

#include <string>

#include "veva_varu/inline_text.h"

using veva_varu::FormatError;
using veva_varu::InlineText;

TEST(InlineText, WriteStrIsAllOrNothingAtCapacity) {
  InlineText<256> text;
  ASSERT_TRUE(text.write_str(std::string(256, 'a')));
  EXPECT_EQ(text.write_str("b").error(), FormatError{});
  EXPECT_EQ(text.size(), 256u);
  EXPECT_EQ(text.as_str(), std::string(256, 'a'));
}

TEST(InlineText, WriteCharEncodesEveryWidthAndRefusesWhatDoesNotFit) {
  InlineText<16> text;
  ASSERT_TRUE(text.write_char(U'A'));
  ASSERT_TRUE(text.write_char(U'\u00e9'));
  ASSERT_TRUE(text.write_char(U'\u20ac'));
  ASSERT_TRUE(text.write_char(U'\U0001F680'));
  EXPECT_EQ(text.as_str(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80");
  EXPECT_FALSE(text.write_char(0xD800)) << "a surrogate is not a character";

  InlineText<128> nearly_full;
  ASSERT_TRUE(nearly_full.write_str(std::string(126, 'x')));
  EXPECT_EQ(nearly_full.write_char(U'\u20ac').error(), FormatError{});
  EXPECT_EQ(nearly_full.size(), 126u);
}

TEST(InlineText, FormattingStopsAtTheFirstPieceThatDoesNotFit) {
  InlineText<128> text;
  const std::string big(200, 'z');
  EXPECT_EQ(text.write_fmt("ab", big, "cd").error(), FormatError{});
  EXPECT_EQ(text.as_str(), "ab");

  InlineText<128> numbers;
  ASSERT_TRUE(numbers.write_fmt("n=", 42, " x=", 0.1, " f=", 1.5f, " ", 'c'));
  EXPECT_EQ(numbers.as_str(), "n=42 x=0.1 f=1.5 c");
}

TEST(InlineText, FromStrRefusesInvalidUtf8AndOverlongText) {
  EXPECT_FALSE(InlineText<8>::from_str("\xC0\x80"));
  EXPECT_FALSE(InlineText<4>::from_str("hello"));
  const auto ok = InlineText<8>::from_str("hi");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_str(), "hi");
  EXPECT_EQ(ok->raw_bytes()[2], 0) << "the rest of the bytes is zero-filled";
}
