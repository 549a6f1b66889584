// The integer forms and the shared field readers.
#include <gtest/gtest.h>

#include <deque>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "qorv_arena_data/value_forms.h"

namespace readers_test {
namespace {

namespace forms = qorv_arena_data::value_forms;
namespace validation = qorv_arena_data::arena;
namespace preparation = qorv_arena_data::prepared::tables;

// The parsed root of a literal; its document is kept for the whole test run.
qorv_json::Value json(std::string_view literal) {
  // The returned value refers into its document, so documents must neither move nor die. A deque
  // keeps its elements in place when it grows at the end; a vector would move them.
  static std::deque<qorv_json::Document> documents;
  // The parse result is dereferenced unchecked, so each literal has to be valid JSON.
  return documents.emplace_back(*qorv_json::parse(literal)).root();
}

TEST(ValueForms, IntegersAreJudgedFromTheirText) {
  EXPECT_EQ(forms::parse_nonnegative("+7"), 7u);
  EXPECT_EQ(forms::parse_nonnegative("18446744073709551615"), 18446744073709551615u);
  // Leading zeros do not count towards the size, so overflow cannot be judged from the length of
  // the text.
  EXPECT_EQ(forms::parse_nonnegative("0000000000000000000000018446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(forms::parse_nonnegative("9999999999999999999"), 9999999999999999999u);
  EXPECT_EQ(forms::parse_nonnegative("0"), 0u);
  // The first entry is 2^64, one above the maximum. The letter in the last place checks that
  // reading does not stop early, and 7.0 and 7e0 are refused although their value is whole.
  for (const char* bad : {"18446744073709551616", "99999999999999999999", "100000000000000000000", "1844674407370955161a", "-1", "-0", "+", "", "7.0", "7e0", "1.5", " 7"}) {
    EXPECT_FALSE(forms::parse_nonnegative(bad)) << bad;
  }
  EXPECT_EQ(forms::parse_integer("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(forms::parse_integer("9223372036854775807"), INT64_MAX);
  // The signed form takes -0 as 0, while the nonnegative form above refuses any minus sign.
  EXPECT_EQ(forms::parse_integer("-0"), 0);
  EXPECT_EQ(forms::parse_integer("+5"), 5);
  for (const char* bad : {"-9223372036854775809", "9223372036854775808", "-", "1e3", "0.0"}) {
    EXPECT_FALSE(forms::parse_integer(bad)) << bad;
  }
  const auto numbers = json(R"([32767, -32768, 32768, 4294967295, 4294967296, -1, 18446744073709551615])");
  EXPECT_EQ(forms::i16(numbers.items()[0]), 32767);
  EXPECT_EQ(forms::i16(numbers.items()[1]), -32768);
  EXPECT_FALSE(forms::i16(numbers.items()[2]));
  EXPECT_EQ(forms::u32(numbers.items()[3]), 4294967295u);
  EXPECT_FALSE(forms::u32(numbers.items()[4]));
  // A word is 64 raw bits and may be written signed or unsigned, so -1 and 18446744073709551615
  // give the same pattern.
  EXPECT_EQ(forms::word(numbers.items()[5]), UINT64_MAX);
  EXPECT_EQ(forms::word(numbers.items()[6]), UINT64_MAX);
  EXPECT_FALSE(forms::integer(std::nullopt));
  const auto text = json(R"("7")");
  // The digit sits in a JSON string, and strings are not converted to numbers.
  EXPECT_FALSE(forms::nonnegative(text));
}

TEST(PreparationReaders, U32RefusesAbsentTooLargeAndNonIntegerAlike) {
  const auto object = json(R"({"big":4294967296,"plus":7,"fraction":7.0,"exponent":7e0})");
  EXPECT_EQ(preparation::required_u32(object, "plus"), 7u);
  for (const char* key : {"absent", "big", "fraction", "exponent"}) {
    const auto r = preparation::required_u32(object, key);
    ASSERT_FALSE(r) << key;
    // A missing key reports the same text as a value that is too large, so the message alone does
    // not tell which happened.
    EXPECT_EQ(r.error().message, "runtime nonnegative integer exceeds u32");
  }
}

// Here value() is the success of the read, and the optional inside it is what must be empty: null
// is no error.
TEST(PreparationReaders, OptionalReadersTreatNullAsAbsent) {
  const auto object = json(R"({"n":null})");
  EXPECT_FALSE(preparation::optional_i32(object, "n").value());
  EXPECT_FALSE(preparation::optional_i64(object, "n").value());
  EXPECT_FALSE(preparation::optional_string(object, "n").value());
  EXPECT_FALSE(preparation::optional_u32(object, "n").value());
  EXPECT_FALSE(preparation::optional_bool(object, "n").value());
  EXPECT_TRUE(preparation::optional_array(object, "n")->empty());
  // The two array readers differ: preparation turns null into an empty array, while validation
  // keeps an absent array apart from an empty one.
  EXPECT_FALSE(validation::optional_array(object, "n")->has_value());
  EXPECT_FALSE(validation::optional_array(object, "absent")->has_value());
}

TEST(ValidationReaders, PermilleAndIndexTables) {
  const auto object = json(R"({"full":1000,"over":1001,"text":"5"})");
  EXPECT_TRUE(validation::validate_permille(object, "full"));
  EXPECT_EQ(validation::validate_permille(object, "over").error().message, "runtime permille value is outside 0..1000");
  // A value of the wrong type gets the general integer message, not the range message.
  EXPECT_EQ(validation::validate_permille(object, "text").error().message, "runtime arena integer field is missing or invalid");
  const auto gap = json(R"([{"index":0},{"index":2}])");
  // The second entry has index 2 at position 1. Entries must count up from 0 without gaps, and a
  // breach is reported in the caller's words.
  EXPECT_EQ(validation::validate_index_table(gap.items(), "caller message").error().message, "caller message");
  const auto number = json("[0]");
  // An entry that is not an object has its own message, and the caller's text is not used.
  EXPECT_EQ(validation::validate_index_table(number.items(), "caller message").error().message,
            "runtime indexed table entry must be an object");
  EXPECT_TRUE(validation::validate_index_table({}, "caller message"));
}

TEST(ValidationReaders, Sha256IsExactlyLowerCaseHex) {
  const std::string good(64, 'a');
  // Two characters make one byte, so 64 give the 32 bytes of a digest and the pair aa becomes
  // 0xAA.
  EXPECT_EQ(validation::decode_sha256(good)->at(0), 0xAA);
  EXPECT_EQ(validation::decode_sha256("00" + std::string(62, 'f'))->at(0), 0x00);
  EXPECT_FALSE(validation::decode_sha256(std::string(63, 'a')));
  EXPECT_FALSE(validation::decode_sha256(std::string(65, 'a')));
  EXPECT_FALSE(validation::decode_sha256("A" + std::string(63, 'a')));
  EXPECT_FALSE(validation::decode_sha256("g" + std::string(63, 'a')));
}

// One element out of range refuses the whole array, with a message that names the target type.
TEST(PreparationReaders, ArraysAreReadWholeOrRefused) {
  EXPECT_EQ(*preparation::prepare_i16_array(json("[32767,-32768]").items()), (std::vector<std::int16_t>{32767, -32768}));
  EXPECT_EQ(preparation::prepare_i16_array(json("[32768]").items()).error().message, "runtime integer exceeds i16");
  EXPECT_EQ(preparation::prepare_i32_array(json("[2147483648]").items()).error().message, "runtime integer exceeds i32");
  EXPECT_EQ(preparation::prepare_u32_array(json("[-1]").items()).error().message, "runtime integer exceeds u32");
  // Planes follow the word rule, so -1 is accepted here although the u32 array above refuses it.
  EXPECT_EQ(*preparation::prepare_word_plane(json("[-1,0,18446744073709551615]").items()),
            (std::vector<std::uint64_t>{UINT64_MAX, 0, UINT64_MAX}));
  EXPECT_EQ(preparation::prepare_word_plane(json("[18446744073709551616]").items()).error().message,
            "runtime navigation word is invalid");
  EXPECT_TRUE(preparation::prepare_u32_array({})->empty());
  const auto vectors = json(R"({"ok":[1,-2,3],"two":[1,2],"big":[1,2,2147483648]})");
  EXPECT_EQ(*preparation::required_i32_vector3(vectors, "ok"), (std::array<std::int32_t, 3>{1, -2, 3}));
  // The length and the range of the elements are checked separately, each with its own message.
  EXPECT_EQ(preparation::required_i32_vector3(vectors, "two").error().message,
            "runtime practical-light vector must contain three values");
  EXPECT_EQ(preparation::required_i32_vector3(vectors, "big").error().message,
            "runtime practical-light vector value must fit i32");
}

}  // namespace

}  // namespace readers_test
