#include <gtest/gtest.h>

#include <string>

#include "qorv_json/json.h"

using qorv_json::Kind;
using qorv_json::parse;
using qorv_json::ParseErrorKind;

TEST(Json, NumbersKeepTheirTextAsWritten) {
  const auto v = parse(R"([1E5, -0, 1e400, 0.10, 12345678901234567890123, -2.5E-999, 7e+0309, {"e1":1e99999}])");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->items.size(), 8u);
  const char* expected[] = {"1E5", "-0", "1e400", "0.10", "12345678901234567890123", "-2.5E-999", "7e+0309"};
  EXPECT_EQ(v->items[7].find("e1")->text, "1e99999");
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(v->items[i].kind, Kind::Number);
    EXPECT_EQ(v->items[i].text, expected[i]);
  }
}

TEST(Json, MembersAreOrderedByKeyBytesAndTheLastRepeatWins) {
  const auto v = parse(R"({"b":1,"\u00e9":2,"B":3,"a":{"x":1},"b":4})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].key, "B");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(v->members[3].key, "\xC3\xA9") << "bytes compare unsigned, so U+00E9 sorts last";
  EXPECT_EQ(v->find("b")->text, "4");
  EXPECT_TRUE(v->repeated_key);
  EXPECT_TRUE(v->members[2].repeated) << "the flag names the key that repeated";
  EXPECT_FALSE(v->members[0].repeated);
  EXPECT_FALSE(v->members[1].repeated);
  EXPECT_FALSE(v->find("a")->repeated_key);
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(Json, DepthLimitCountsTheRootAsLevelOne) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  const auto too_deep = parse(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, ParseErrorKind::TooDeep);
  EXPECT_TRUE(parse(nested(10), {.max_depth = 10}));
  EXPECT_FALSE(parse(nested(11), {.max_depth = 10}));
}

TEST(Json, AMillionOpenBracketsIsRefusedWithoutStackGrowth) {
  const auto v = parse(std::string(1'000'000, '['));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ParseErrorKind::TooDeep);
}

TEST(Json, RefusesMalformedInput) {
  struct Row {
    std::string input;
    ParseErrorKind kind;
  };
  const Row rows[] = {
      {"\"\xFF\"", ParseErrorKind::InvalidUtf8},
      {"\"\xC0\x80\"", ParseErrorKind::InvalidUtf8},
      {"\"\xED\xA0\x80\"", ParseErrorKind::InvalidUtf8},
      {R"("\udc00")", ParseErrorKind::InvalidUtf8},
      {R"({"\udc00":1})", ParseErrorKind::InvalidUtf8},
      {"", ParseErrorKind::Empty},
      {"   ", ParseErrorKind::Empty},
      {"1 2", ParseErrorKind::Syntax},
      {std::string("1\0", 2), ParseErrorKind::Syntax},
      {std::string("{}\0{}", 5), ParseErrorKind::Syntax},
      {std::string("[\"a\0\"]", 6), ParseErrorKind::Syntax},
      {"{\"a\":1,}", ParseErrorKind::Syntax},
      {"[01]", ParseErrorKind::Syntax},
      {"nul", ParseErrorKind::Syntax},
  };
  for (const auto& r : rows) {
    const auto v = parse(r.input);
    ASSERT_FALSE(v) << r.input;
    EXPECT_EQ(v.error().kind, r.kind) << r.input;
  }
}

TEST(Json, ReadsStringsWithEscapesAndEmbeddedNul) {
  const auto v = parse(R"(["a\"b\\c\/d\n", "\u0000x", "\ud83d\ude80"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items[0].text, "a\"b\\c/d\n");
  EXPECT_EQ(v->items[1].text, std::string("\0x", 2));
  EXPECT_EQ(v->items[2].text, "\xF0\x9F\x9A\x80");
}

TEST(Json, ReadsOnlyTheGivenBytes) {
  const std::string buffer = "[1]garbage";
  EXPECT_TRUE(parse(std::string_view(buffer).substr(0, 3)));
}
