/*
 * Checks lower-case hex in both directions: which texts count as hex, decoding into a buffer of
 * fixed size, and a round trip over every byte value. Upper case, stray characters and wrong
 * lengths must be refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veva_varu/hex.h"

namespace hex_test {
namespace hex = veva_varu::hex;

TEST(Hex, LowerHexTextIsDigitsAndLowerCaseAToF) {
  struct Row {
    std::string_view text;
    bool lower_hex;
  };
  // The slash, colon, backquote and g are the ASCII neighbours of 0, 9, a and f, so a range check
  // that is off by one fails here.
  const Row rows[] = {
      {"", true},          {"0123456789abcdef", true}, {"a", true},   {"ABCDEF", false}, {"00fF", false},
      {"0x12", false},     {"12 34", false},           {"g0", false}, {"12/", false},    {"9:", false},
      {"`a", false},       {"\xC3\xA9", false},
  };
  for (const Row& row : rows) EXPECT_EQ(hex::is_lower_hex(row.text), row.lower_hex) << row.text;

  const std::string digest(64, 'e');
  EXPECT_TRUE(hex::is_lower_hex(digest, 64));
  EXPECT_FALSE(hex::is_lower_hex(digest, 63));
  EXPECT_FALSE(hex::is_lower_hex(digest.substr(1), 64));
  EXPECT_FALSE(hex::is_lower_hex("E" + digest.substr(1), 64));
  EXPECT_TRUE(hex::is_lower_hex("", 0));
}

TEST(Hex, DecodesIntoAFixedBufferOnlyTheExactLength) {
  std::array<std::uint8_t, 4> out{};
  EXPECT_TRUE(hex::decode_lower_into("00ff7a10", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x00, 0xFF, 0x7A, 0x10}));
  // One digit short, one byte too long, upper case, a bad last digit, empty, and a trailing space
  // at the right length.
  for (const std::string_view bad : {"00ff7a1", "00ff7a1000", "00FF7a10", "00ff7a1g", "", "00ff7a1 "}) {
    EXPECT_FALSE(hex::decode_lower_into(bad, out)) << bad;
  }
  EXPECT_TRUE(hex::decode_lower_into("", std::span<std::uint8_t>()));
}

TEST(Hex, EncodeAndDecodeRoundTripEveryByte) {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex::encode(bytes);
  EXPECT_TRUE(hex::is_lower_hex(text, 512));
  EXPECT_EQ(hex::decode_lower(text), bytes);
  // An odd digit count leaves half a byte over.
  EXPECT_EQ(hex::decode_lower("abc"), std::nullopt);
  EXPECT_EQ(hex::decode_lower("AB"), std::nullopt);
}

}  // namespace hex_test
