// UTF-8 validation, whose ASCII runs are checked 8 bytes at a time: a
// sequence is judged the same wherever it falls against those 8-byte steps.
#include <gtest/gtest.h>

#include <string>

#include "veva_varu/utf8.h"

namespace utf8_validation_test {
namespace {

struct Sequence {
  std::string bytes;
  bool valid;
};

const Sequence kSequences[] = {
    {"a", true},
    {"\xC2\x80", true},
    {"\xDF\xBF", true},
    {"\xE0\xA0\x80", true},
    {"\xED\x9F\xBF", true},
    {"\xEE\x80\x80", true},
    {"\xF0\x90\x80\x80", true},
    {"\xF4\x8F\xBF\xBF", true},
    {"\x80", false},          // a continuation byte alone
    {"\xC0\x80", false},      // overlong
    {"\xC1\xBF", false},      // overlong
    {"\xE0\x9F\xBF", false},  // overlong
    {"\xED\xA0\x80", false},  // a surrogate
    {"\xF0\x8F\xBF\xBF", false},
    {"\xF4\x90\x80\x80", false},  // above U+10FFFF
    {"\xF5\x80\x80\x80", false},
    {"\xFF", false},
    {"\xC3", false},          // cut short
    {"\xE2\x82", false},
    {"\xF0\x9F\x9A", false},
    {"\xC3\x41", false},      // a lead byte before ASCII
};

TEST(Utf8Validation, ASequenceIsJudgedTheSameAtEveryPositionOfAnAsciiRun) {
  for (const Sequence& sequence : kSequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0u, 1u, 7u, 8u, 9u, 16u}) {
        const std::string text = std::string(before, 'x') + sequence.bytes + std::string(after, 'y');
        EXPECT_EQ(veva_varu::utf8::is_valid(text), sequence.valid) << before << " " << after;
      }
    }
  }
}

TEST(Utf8Validation, AHighByteAnywhereInALongAsciiTextIsFound) {
  const std::string ascii(64, 'a');
  EXPECT_TRUE(veva_varu::utf8::is_valid(ascii));
  EXPECT_TRUE(veva_varu::utf8::is_valid(""));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string text = ascii;
    text[at] = '\x80';
    EXPECT_FALSE(veva_varu::utf8::is_valid(text)) << at;
  }
}

}  // namespace

}  // namespace utf8_validation_test
