/*
 * Checks reading UTF-8 one code point at a time, and the helpers for finding character starts,
 * testing code points and counting UTF-16 units. A table fixes the edges of each sequence width
 * and the malformed forms; the encoder and the validator then serve as cross-checks on the
 * decoder. A decode yields a code point and the bytes it took, and a walk over text advances by
 * that length.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "veva_varu/utf8.h"

namespace utf8_decode_test {
namespace utf8 = veva_varu::utf8;

namespace {

// A refused row leaves length at 0, and the test does not read it.
struct DecodeRow {
  const char* name;
  std::string_view bytes;
  std::optional<char32_t> code_point;  // nothing: refused
  std::size_t length = 0;
};

// The rows come in pairs around each limit. E0 A0 80 is 0x20 << 6 = 0x800, the first value that
// needs three bytes; E0 9F BF would be 0x7FF, which fits in two, so it is refused as overlong.
const DecodeRow kDecodeRows[] = {
    {"ASCII", "A", U'A', 1},
    {"NUL", std::string_view("\0", 1), 0, 1},
    {"last one-byte", "\x7F", 0x7F, 1},
    {"first two-byte", "\xC2\x80", 0x80, 2},
    {"e acute", "\xC3\xA9", 0xE9, 2},
    {"last two-byte", "\xDF\xBF", 0x7FF, 2},
    {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
    {"euro sign", "\xE2\x82\xAC", 0x20AC, 3},
    {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
    {"after the surrogates", "\xEE\x80\x80", 0xE000, 3},
    {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
    {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
    {"rocket", "\xF0\x9F\x9A\x80", 0x1F680, 4},
    {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    {"only the first of two", "ab", U'a', 1},
    {"empty", "", std::nullopt},
    {"stray continuation", "\x80", std::nullopt},
    {"overlong two-byte C0", "\xC0\x80", std::nullopt},
    {"overlong two-byte C1", "\xC1\xBF", std::nullopt},
    {"overlong three-byte", "\xE0\x9F\xBF", std::nullopt},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", std::nullopt},
    {"high surrogate", "\xED\xA0\x80", std::nullopt},
    {"low surrogate", "\xED\xBF\xBF", std::nullopt},
    {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
    {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
    {"lead FF", "\xFF", std::nullopt},
    {"two-byte cut short", "\xC3", std::nullopt},
    {"four-byte cut short", "\xF0\x9F\x9A", std::nullopt},
    {"ASCII where a continuation belongs", "\xE2\x28\xA1", std::nullopt},
    {"third byte not a continuation", "\xE2\x82\x41", std::nullopt},
    {"fourth byte not a continuation", "\xF0\x9F\x9A\xC0", std::nullopt},
};

}  // namespace

TEST(Utf8Decode, ReadsEveryWidthAndRefusesEveryMalformedSequence) {
  for (const DecodeRow& row : kDecodeRows) {
    SCOPED_TRACE(row.name);
    const auto decoded = utf8::decode(row.bytes, 0);
    // Ends the test on a mismatch, so the lines below do not dereference an empty optional.
    ASSERT_EQ(decoded.has_value(), row.code_point.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->code_point, *row.code_point);
    EXPECT_EQ(decoded->length, row.length);
  }
}

TEST(Utf8Decode, ReadsAtAnOffsetAndNothingPastTheEnd) {
  // The e acute fills offsets 1 and 2 and the euro sign 3 to 5, so the text ends at 6.
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(utf8::decode(text, 1)->code_point, 0xE9u);
  EXPECT_EQ(utf8::decode(text, 3)->code_point, 0x20ACu);
  EXPECT_FALSE(utf8::decode(text, 2)) << "inside a character";
  EXPECT_FALSE(utf8::decode(text, 4)) << "a sequence cut short by the end of the view";
  EXPECT_FALSE(utf8::decode(text, text.size()));
  // An offset beyond the end must be refused as well as one exactly at it; there an unsigned size
  // minus offset would wrap to a huge count.
  EXPECT_FALSE(utf8::decode(text, text.size() + 7));
}

TEST(Utf8Decode, RoundTripsEveryScalarValueThroughTheEncoder) {
  char buffer[4];
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::size_t n = utf8::encode(c, buffer);
    // Surrogates are not scalar values and the decoder refuses their byte forms, so whatever the
    // encoder did with them goes unchecked.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Only the first n bytes belong to this code point; the rest of the buffer may be left from an
    // earlier round.
    const auto decoded = utf8::decode(std::string_view(buffer, n), 0);
    ASSERT_TRUE(decoded) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(decoded->code_point, c);
    ASSERT_EQ(decoded->length, n);
  }
}

// Walking random bytes with the decoder gets through exactly the texts that
// the validator accepts.
TEST(Utf8Decode, AgreesWithTheValidatorOnRandomBytes) {
  std::mt19937 random(15);
  const char pieces[] = {'a', '\x7F', '\x80', '\xBF', '\xC2', '\xDF', '\xE0', '\xED', '\xEF', '\xF0', '\xF4', '\xF5'};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 9);
    for (int k = 0; k < length; ++k) {
      // Two picks in three come from the lead, continuation and edge bytes above, as evenly random
      // bytes would seldom form longer sequences. sizeof equals the element count because the
      // elements are single chars.
      text += random() % 3 == 0 ? static_cast<char>(random()) : pieces[random() % sizeof(pieces)];
    }
    std::size_t at = 0;
    while (at < text.size()) {
      const auto decoded = utf8::decode(text, at);
      // Stopping here leaves `at` short of the end, so `at` equals the size only when the whole
      // text was decoded. An empty text gets there without a step.
      if (!decoded) break;
      at += decoded->length;
    }
    ASSERT_EQ(at == text.size(), utf8::is_valid(text)) << ::testing::PrintToString(text);
    // With a predicate that matches nothing, none_of can fail only because the text is malformed.
    ASSERT_EQ(utf8::none_of(text, [](char32_t) { return false; }), utf8::is_valid(text));
  }
}

TEST(Utf8Decode, CharacterStartStepsBackOverContinuationBytes) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x9A\x80z";  // a, U+00E9, U+1F680, z
  struct Row {
    std::size_t at, start;
  };
  // Offset 2 steps back to 1, and 4 and 6 step back to the rocket's lead byte at 3. The end, 8,
  // stays as it is, and 100 is brought down to 8.
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{2, 1}, Row{3, 3}, Row{4, 3}, Row{6, 3}, Row{7, 7}, Row{8, 8},
                        Row{100, 8}}) {
    EXPECT_EQ(utf8::character_start(text, row.at), row.start) << "at " << row.at;
  }
  EXPECT_EQ(utf8::character_start("", 0), 0u);
  EXPECT_EQ(utf8::character_start("\x80\x80", 1), 0u) << "never below the first byte";
}

TEST(Utf8Decode, NoneOfTestsEveryCodePoint) {
  const auto is_euro = [](char32_t c) { return c == 0x20AC; };
  EXPECT_TRUE(utf8::none_of("", is_euro));
  EXPECT_TRUE(utf8::none_of("price \xC2\xA3", is_euro));
  EXPECT_FALSE(utf8::none_of("price \xE2\x82\xAC", is_euro));
  EXPECT_FALSE(utf8::none_of("\xE2\x82\xAC price", is_euro));
  // False although no euro sign was decoded: a true result promises both valid text and no match,
  // so false alone does not mean a match was found.
  EXPECT_FALSE(utf8::none_of("price \xE2\x82", is_euro)) << "text that is not UTF-8";
}

// Four characters in ten bytes give 1 + 1 + 1 + 2 = 5 units, as only the four-byte one needs a
// surrogate pair.
TEST(Utf8Decode, Utf16LengthCountsTwoUnitsBeyondTheBasicPlane) {
  EXPECT_EQ(utf8::utf16_length(""), 0u);
  // One, two, three and four bytes: A, e-acute, euro, thumbs up.
  EXPECT_EQ(utf8::utf16_length("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x8D"), 5u);
}

}  // namespace utf8_decode_test
