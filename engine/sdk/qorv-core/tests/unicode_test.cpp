/*
 * Checks how code points are classed as white space or control characters, and how a UTF-8 text is
 * judged by its two ends. The classifiers take bare code points; the last test goes through
 * encoded text, so it depends on decoding as well as on the white space set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "veva_varu/unicode.h"

namespace unicode_test {
namespace unicode = veva_varu::unicode;

TEST(Unicode, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  constexpr std::uint32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const std::uint32_t c : kWhiteSpace) EXPECT_TRUE(unicode::is_white_space(c)) << std::hex << c;
  // Neighbours, and look-alikes outside the property (zero-width space, word
  // joiner, byte order mark, Mongolian vowel separator).
  constexpr std::uint32_t kOthers[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                       0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                                       0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};
  for (const std::uint32_t c : kOthers) {
    EXPECT_FALSE(unicode::is_white_space(c)) << std::hex << c;
  }
  int count = 0;
  // Goes through the whole code space, surrogates included. With the 25 listed values already
  // shown to be white space, a count of 25 proves there are no others.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += unicode::is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
}

TEST(Unicode, ControlIsC0DeleteAndC1) {
  // The values sit at the edges of the ranges. The two classes overlap but differ: 0x09 and 0x85
  // are also white space, while 0x2028 is white space and no control.
  for (const std::uint32_t c : {0x00u, 0x09u, 0x1Fu, 0x7Fu, 0x80u, 0x85u, 0x9Fu}) {
    EXPECT_TRUE(unicode::is_control(c)) << std::hex << c;
  }
  for (const std::uint32_t c : {0x20u, 0x7Eu, 0xA0u, 0x2028u, 0xFFFDu}) {
    EXPECT_FALSE(unicode::is_control(c)) << std::hex << c;
  }
}

TEST(Unicode, SurroundingWhiteSpaceLooksAtTheFirstAndLastCodePoints) {
  struct Row {
    std::string_view text;
    bool surrounded;
  };
  // A lone U+2028 counts as it is both first and last. The final row starts with a space and still
  // gives false, because malformed text is not reported as surrounded.
  const Row rows[] = {
      {"", false},
      {"a", false},
      {"a b", false},
      {"a\xE3\x80\x80z", false},  // U+3000 inside
      {" a", true},
      {"a\t", true},
      {"\xC2\xA0x", true},        // U+00A0 first
      {"x\xE3\x80\x80", true},    // U+3000 last
      {"\xE2\x80\xA8", true},     // U+2028 alone
      {"x\xE2\x80\x8B", false},   // zero-width space last
      {"\xF0\x9F\x9A\x80", false},
      {" \xFF", false},           // not UTF-8
  };
  for (const Row& row : rows) {
    EXPECT_EQ(unicode::has_surrounding_white_space(row.text), row.surrounded) << ::testing::PrintToString(row.text);
  }
}

}  // namespace unicode_test
