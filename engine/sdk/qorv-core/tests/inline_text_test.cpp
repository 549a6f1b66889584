#include <gtest/gtest.h>

#include <random>
#include <string>

#include "veva_varu/inline_text.h"
#include "veva_varu/utf8.h"

namespace inline_text_test {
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

TEST(InlineText, WritesRefuseBytesThatAreNotUtf8AndKeepWhatTheTextHeld) {
  InlineText<8> text;
  ASSERT_TRUE(text.write_str("abc"));
  const char* const refused[] = {
      "\xFF",              // never a UTF-8 byte
      "\xC0\x80",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "x\x80",             // a lone continuation byte after valid text
      "\xE2\x82",          // a character cut short at the end of the piece
  };
  for (const char* piece : refused) {
    EXPECT_EQ(text.write_str(piece).error(), FormatError{}) << testing::PrintToString(piece);
    EXPECT_EQ(text.as_str(), "abc");
  }
  // The two halves of one character, written as two pieces, are each refused.
  EXPECT_FALSE(text.write_str("\xC3"));
  EXPECT_FALSE(text.write_str("\xA9"));
  EXPECT_EQ(text.as_str(), "abc");

  // At the capacity edge: the start of a 3-byte character would fit in the
  // room left, but only the whole character counts, and it does not fit.
  ASSERT_TRUE(text.write_str("defg"));
  EXPECT_FALSE(text.write_str("\xE2"));
  EXPECT_FALSE(text.write_str("\xE2\x82\xAC"));
  ASSERT_TRUE(text.write_str("h"));
  EXPECT_EQ(text.as_str(), "abcdefgh");

  EXPECT_FALSE(InlineText<8>::from_str("ok\xFE"));
}

TEST(InlineText, FormattingStopsAtAPieceThatIsNotUtf8) {
  InlineText<64> text;
  const std::string bad("\xE2\x28\xA1");
  EXPECT_EQ(text.write_fmt("id=", 7, " name=", bad, " tail").error(), FormatError{});
  EXPECT_EQ(text.as_str(), "id=7 name=");
  // A single byte above 0x7F is a Latin-1 character, written in two bytes.
  InlineText<8> latin;
  ASSERT_TRUE(latin.write_fmt('\xE9'));
  EXPECT_EQ(latin.as_str(), "\xC3\xA9");
}

// Random writes of every kind, valid or not, into a small text: each either
// appends its piece whole or leaves the text as it was, and the text can
// always be read.
TEST(InlineText, NoSequenceOfWritesMakesTheTextUnreadable) {
  std::mt19937 random(1234);
  const auto random_bytes = [&](std::size_t count) {
    std::string piece;
    for (std::size_t i = 0; i < count; ++i) {
      // Mostly bytes that start or continue multi-byte sequences.
      piece.push_back(static_cast<char>(random() % 3 == 0 ? 'a' + random() % 26 : 0x80 + random() % 0x80));
    }
    return piece;
  };
  for (int round = 0; round < 200; ++round) {
    InlineText<24> text;
    std::string model;
    for (int step = 0; step < 40; ++step) {
      std::string piece;
      bool written = false;
      switch (random() % 3) {
        case 0:
          piece = random_bytes(random() % 6);
          written = text.write_str(piece).has_value();
          break;
        case 1: {
          const char32_t c = static_cast<char32_t>(random() % 0x110010);
          char encoded[4];
          piece.assign(encoded, veva_varu::utf8::encode(c, encoded));
          written = text.write_char(c).has_value();
          break;
        }
        default: {
          const std::string first = random_bytes(random() % 3);
          const std::string second = random_bytes(random() % 3);
          const std::string before = model;
          const bool ok = text.write_fmt(first, second).has_value();
          // Pieces before the failing one stay; rebuild the model from them.
          for (const std::string& p : {first, second}) {
            if (p.size() > text.kCapacity - model.size() || !veva_varu::utf8::is_valid(p)) break;
            model += p;
          }
          EXPECT_EQ(ok, model.size() == before.size() + first.size() + second.size());
          break;
        }
      }
      if (written) model += piece;
      ASSERT_NO_THROW(EXPECT_EQ(text.as_str(), model));
      EXPECT_TRUE(veva_varu::utf8::is_valid(text.as_str()));
    }
  }
}

}  // namespace inline_text_test
