// Unpadded base64url: the published vectors in the URL alphabet, every byte
// string of a few lengths through a round trip, and the strict refusals.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "veva_varu/base64url.h"

namespace base64url_test {
namespace {

namespace b64 = veva_varu::base64url;
using Bytes = std::vector<std::uint8_t>;

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each pair is checked in both directions, and the length computed from the byte count must match
// the real text: four zero bytes are 32 bits, which need six characters.
TEST(Base64Url, EncodesAndDecodesTheKnownAnswers) {
  struct Row {
    Bytes bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{}, ""},
      {ascii("f"), "Zg"},
      {ascii("fo"), "Zm8"},
      {ascii("foo"), "Zm9v"},
      {ascii("foob"), "Zm9vYg"},
      {ascii("fooba"), "Zm9vYmE"},
      {ascii("foobar"), "Zm9vYmFy"},
      // The two characters where the URL alphabet differs from the standard one.
      {{0xfb, 0xff}, "-_8"},
      {{0xff, 0xff, 0xff}, "____"},
      {{0x00, 0x00, 0x00, 0x00}, "AAAAAA"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(b64::encode(row.bytes), row.text);
    EXPECT_EQ(b64::encoded_length(row.bytes.size()), row.text.size());
    const auto decoded = b64::decode(row.text);
    // Stops the test here on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(decoded.has_value()) << row.text;
    EXPECT_EQ(*decoded, row.bytes) << row.text;
  }
}

TEST(Base64Url, EveryLengthRoundTripsWithItsCharacterCount) {
  // The fixed seed gives the same bytes on every run.
  std::uint32_t state = 12345;
  for (std::size_t n = 0; n <= 70; ++n) {
    Bytes bytes(n);
    for (auto& b : bytes) {
      state = state * 1664525u + 1013904223u;
      // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
      // periods.
      b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string text = b64::encode(bytes);
    // Six bits per character, rounded up: n = 3 gives 29 / 6 = 4 and n = 4 gives 37 / 6 = 6.
    EXPECT_EQ(text.size(), (n * 8 + 5) / 6) << n;
    EXPECT_TRUE(b64::is_alphabet(text));
    EXPECT_EQ(b64::decoded_length(text.size()), n);
    EXPECT_EQ(b64::decode(text), bytes) << text;
    EXPECT_TRUE(b64::is_valid(text)) << text;
  }
}

// Two characters carry 12 bits for one byte, so the last four must be zero: g is 100000 and
// passes, while h (100001) and I (001000) do not. Three characters leave two spare bits, and 9
// (111101) sets one. A single character, alone or after a full group, has too few bits for a byte.
TEST(Base64Url, RefusesEveryTextThatIsNotStrict) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"padding", "Zg=="},
      {"padding after a full group", "Zm9v="},
      {"standard alphabet plus", "Zm9+"},
      {"standard alphabet slash", "Zm9/"},
      {"a space", "Zm 9v"},
      {"a line feed at the end", "Zm9v\n"},
      {"a byte above ASCII", "Zm9\xc3\xa9"},
      {"a NUL", std::string("Zm\0v", 4)},
      {"one character", "Z"},
      {"five characters", "Zm9vY"},
      {"non-zero bits after two characters", "Zh"},
      {"non-zero bits after three characters", "Zm9"},
      {"the highest leftover bit after two characters", "ZI"},
  };
  // All three entry points must give the same verdict. The 16-byte buffer is larger than any row
  // needs, so a refusal cannot come from lack of room.
  for (const auto& [name, text] : rows) {
    EXPECT_FALSE(b64::decode(text).has_value()) << name;
    EXPECT_FALSE(b64::is_valid(text)) << name;
    std::array<std::uint8_t, 16> out{};
    EXPECT_FALSE(b64::decode_into(text, out).has_value()) << name;
  }
}

TEST(Base64Url, FixedBuffersBoundBothDirections) {
  // "Zm9vYmFy" is six bytes: five do not hold it, six do.
  std::array<std::uint8_t, 6> six{};
  EXPECT_EQ(b64::decode_into("Zm9vYmFy", six), 6u);
  EXPECT_EQ(six[5], 'r');
  EXPECT_FALSE(b64::decode_into("Zm9vYmFy", std::span<std::uint8_t>(six).first(5)).has_value());

  std::array<char, 8> text{};
  // This filler is outside the base64url alphabet, so a write by the refused call would show.
  text.fill('#');
  EXPECT_FALSE(b64::encode_into(ascii("foobar"), std::span<char>(text).first(7)).has_value());
  EXPECT_EQ(text[0], '#');  // nothing written
  EXPECT_EQ(b64::encode_into(ascii("foobar"), text), 8u);
  EXPECT_EQ(std::string(text.data(), 8), "Zm9vYmFy");
}

}  // namespace
}  // namespace base64url_test
