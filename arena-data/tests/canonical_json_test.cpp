/*
 * Checks the canonical JSON writer by parsing a text, writing its root value back and comparing
 * bytes. Most tests go through two helpers: one returns the rewritten text, the other asks whether
 * a text survives the round trip unchanged. A text therefore counts as canonical only if it is
 * already exactly what the writer would produce.
 */
#include "qorv_arena_data/canonical_json.h"

#include <gtest/gtest.h>

#include <string>

#include "qorv_json/json.h"

namespace canonical_json_test {
namespace {

// A failed parse records a test failure but does not stop the test; the guard below then skips the
// write and returns an empty string.
std::string canonical(std::string_view text) {
  const auto value = qorv_json::parse(text);
  EXPECT_TRUE(value) << text;
  std::string out;
  if (value) qorv_arena_data::write_canonical(value->root(), out);
  return out;
}

bool is_canonical(std::string_view text) { return canonical(text) == text; }

TEST(CanonicalJson, SortsMembersAndDropsWhiteSpace) {
  EXPECT_EQ(canonical(R"({ "b": 1, "a": [true, null] })"), R"({"a":[true,null],"b":1})");
  EXPECT_TRUE(is_canonical(R"({"a":[true,null],"b":1})"));
  EXPECT_FALSE(is_canonical(R"({"a": [true,null],"b":1})"));
  // Even one trailing newline breaks the byte comparison, though the parsed value is the same.
  EXPECT_FALSE(is_canonical("{\"a\":[true,null],\"b\":1}\n"));
  // A shorter key that is a prefix of a longer one sorts first; bytes compare unsigned.
  EXPECT_EQ(canonical(R"({"ab":1,"a":2,"\u00e9":3,"Z":4})"), "{\"Z\":4,\"a\":2,\"ab\":1,\"\xC3\xA9\":3}");
  EXPECT_EQ(canonical(R"([ ])"), "[]");
  EXPECT_EQ(canonical(R"({ })"), "{}");
}

TEST(CanonicalJson, EscapesOnlyQuoteBackslashAndControlBytes) {
  EXPECT_EQ(canonical(R"("\u001f")"), R"("\u001f")");
  EXPECT_EQ(canonical(R"("\b\t\n\f\r")"), R"("\b\t\n\f\r")");
  EXPECT_EQ(canonical(R"("\u0001\u0000x")"), R"("\u0001\u0000x")");
  EXPECT_EQ(canonical(R"("q\"b\\")"), R"("q\"b\\")");
  // Solidus, 0x7F and non-ASCII stay raw, so their escaped forms are not canonical.
  EXPECT_EQ(canonical(R"("a\/b")"), R"("a/b")");
  EXPECT_EQ(canonical(R"("\u007f")"), "\"\x7f\"");
  // The surrogate pair d83d, de00 joins into one code point, U+1F600, written as four UTF-8 bytes.
  EXPECT_EQ(canonical(R"("\u00e9\ud83d\ude00")"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_FALSE(is_canonical(R"("\u0041")"));
  EXPECT_TRUE(is_canonical("\"a/b\x7f\""));
}

TEST(CanonicalJson, NumbersKeepTheirTextButTheExponentGetsLowerCaseAndASign) {
  EXPECT_EQ(canonical("1E5"), "1e+5");
  // Passing through a double would lose the trailing zero of 12.50 and overflow on 1e400.
  EXPECT_EQ(canonical("[1e+5,12.50,-0,1e-7,2E-3,1E+9,1e400]"), "[1e+5,12.50,-0,1e-7,2e-3,1e+9,1e+400]");
  EXPECT_FALSE(is_canonical("1E5"));
  EXPECT_FALSE(is_canonical("1e5"));
  EXPECT_TRUE(is_canonical("1e+5"));
  EXPECT_TRUE(is_canonical("12.50"));
}

TEST(CanonicalJson, WordsAreWrittenAsWords) { EXPECT_EQ(canonical(R"([true,false,null])"), "[true,false,null]"); }

TEST(CanonicalJson, ARepeatedKeyIsNeverCanonical) {
  EXPECT_EQ(canonical(R"({"a":1,"a":2})"), R"({"a":2})");
  EXPECT_FALSE(is_canonical(R"({"a":1,"a":2})"));
  // Equal values don't help: one member is dropped, so the output is shorter than the input.
  EXPECT_FALSE(is_canonical(R"({"a":2,"a":2})"));
}

TEST(CanonicalJson, WritesTheDeepestNestingTheReaderAccepts) {
  // 128 levels is the last depth the parser accepts, so these two counts must move with its limit.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(is_canonical(deepest));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(qorv_json::parse(too_deep));
}

TEST(CanonicalJson, AppendsToWhatTheBufferHolds) {
  std::string out = "prefix:";
  qorv_arena_data::write_canonical(qorv_json::parse("[1]")->root(), out);
  EXPECT_EQ(out, "prefix:[1]");
}

}  // namespace

}  // namespace canonical_json_test
