/*
 * Exercises the reader through its public surface: parse a text, then walk the Values from the
 * document's root, or compare the error's kind and offset. The cases cover number text and float
 * range, key order and repeats, nesting, malformed input, borrowed storage and the conversions to
 * and from a Tree. A document refers to the bytes it was parsed from, so the inputs are named
 * variables or literals that outlive it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "qorv_json/json.h"
#include "qorv_json/tree.h"

namespace json_test {
using qorv_json::Kind;
using qorv_json::parse;
using qorv_json::ParseErrorKind;

namespace {

// The deduced form matters: a plain std::string asks about a temporary, while const std::string&
// asks about a named string.
template <typename Bytes>
concept parses = requires(Bytes&& bytes) { parse(std::forward<Bytes>(bytes)); };

// True when `text` lies inside `bytes`.
bool points_into(std::string_view text, const std::string& bytes) {
  // Both ends are checked, so a view that starts inside the buffer but runs past it does not
  // count.
  return text.data() >= bytes.data() && text.data() + text.size() <= bytes.data() + bytes.size();
}

}  // namespace

// Integer, fraction and exponent parts far beyond what a double holds must come back digit for
// digit, since the reader checks the grammar and never converts.
TEST(Json, NumbersKeepTheirTextAsWritten) {
  const std::string long_integer = "-" + std::string(400, '7');
  const std::string long_fraction = "0." + std::string(1000, '3') + "E-" + std::string(500, '9');
  const std::string bytes = R"([1E5, -0, 1e400, 0.10, 12345678901234567890123, -2.5E-999, 7e+0309, {"e1":1e99999}, )" +
                            long_integer + ", " + long_fraction + "]";
  const auto doc = parse(bytes);
  ASSERT_TRUE(doc);
  const auto items = doc->root().items();
  ASSERT_EQ(items.size(), 10u);
  // Slot 7 is a placeholder: that item is the object, which has no text and is checked through its
  // member instead.
  const std::string expected[] = {"1E5",      "-0",      "1e400", "0.10", "12345678901234567890123", "-2.5E-999",
                                  "7e+0309", "",        long_integer, long_fraction};
  EXPECT_EQ(items[7].find("e1")->text(), "1e99999");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i == 7) continue;
    EXPECT_EQ(items[i].kind(), Kind::Number) << i;
    EXPECT_EQ(items[i].text(), expected[i]) << i;
  }
}

// Covers the three ways to get no float: not a number, text outside the float range, and a
// magnitude too small to represent.
TEST(Json, NumbersReadAsFiniteFloatsOnlyWithinTheFloatRange) {
  // 3.4028234e38 still fits a float, 1e39 does not, and -1e-50 is refused rather than rounded to
  // zero. The string "1" has digits for text but fails the kind check first.
  const auto doc = parse(R"([1E5, -0, 0.10, 3.4028234e38, 1e39, 1e400, -1e-50, "1", true, [2]])");
  ASSERT_TRUE(doc);
  const auto items = doc->root().items();
  ASSERT_EQ(items.size(), 10u);
  const std::optional<float> expected[] = {100000.0f, -0.0f, 0.1f, 3.4028234e38f, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].finite_f32(), expected[i]) << i;
  // The comparison above cannot see this, because -0.0f == 0.0f.
  EXPECT_TRUE(std::signbit(*items[1].finite_f32())) << "-0 keeps its sign";
}

// The expected order follows the first bytes: 0x42 for B, 0x61 for a, 0x62 for b and 0xC3 for the
// escaped key. Signed bytes would put the last one first.
TEST(Json, MembersAreOrderedByKeyBytesAndTheLastRepeatWins) {
  const auto doc = parse(R"({"b":1,"\u00e9":2,"B":3,"a":{"x":1},"b":4})");
  ASSERT_TRUE(doc);
  const qorv_json::Value v = doc->root();
  const auto members = v.members();
  // Five members are written and four remain, because the two "b" entries fold into one.
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].key(), "B");
  EXPECT_EQ(members[1].key(), "a");
  EXPECT_EQ(members[2].key(), "b");
  EXPECT_EQ(members[3].key(), "\xC3\xA9") << "bytes compare unsigned, so U+00E9 sorts last";
  EXPECT_EQ(v.find("b")->text(), "4");
  EXPECT_TRUE(v.repeated_key());
  EXPECT_TRUE(members[2].repeated()) << "the flag names the key that repeated";
  EXPECT_FALSE(members[0].repeated());
  EXPECT_FALSE(members[1].repeated());
  // The flag belongs to the object that holds the repeat and does not spread to nested objects.
  EXPECT_FALSE(v.find("a")->repeated_key());
  EXPECT_FALSE(v.find("missing"));
  EXPECT_EQ(v.find("a")->find("x")->text(), "1");
}

// Aims at the lookup's comparison, which takes eight bytes at a time and then single bytes:
// differences at 0 to 20 fall into both whole words and into the tail.
TEST(Json, FindsEveryKeyAmongKeysWithLongSharedPrefixes) {
  // Keys that differ first at byte 0 to 20, some in a byte above 0x7F (which
  // sorts after every ASCII byte), some a prefix of another.
  std::vector<std::string> keys;
  const std::string stem = "abcdefghijklmnopqrstu";
  // 21 positions with three keys each give 63 distinct keys; at position 0 the bare prefix is the
  // empty key.
  for (std::size_t at = 0; at <= 20; ++at) {
    keys.push_back(stem.substr(0, at) + "Z");
    // Written as a JSON escape, six characters here, which the reader decodes to two bytes.
    keys.push_back(stem.substr(0, at) + "\\u00e9");
    keys.push_back(stem.substr(0, at));
  }
  std::string text = "{";
  // Each value is its key's index in the list, so a lookup that lands on a neighbour shows up as a
  // wrong number.
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  text += "}";
  const auto doc = parse(text);
  ASSERT_TRUE(doc);
  const qorv_json::Members members = doc->root().members();
  // Strictly less also rules out duplicates; the order is what the binary search relies on.
  for (std::size_t i = 1; i < members.size(); ++i) EXPECT_LT(members[i - 1].key(), members[i].key());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string key = keys[i];
    // Looks up the decoded form, since the document stores key bytes and not their escapes.
    if (const auto escape = key.find("\\u00e9"); escape != std::string::npos) key.replace(escape, 6, "\xC3\xA9");
    const auto found = doc->root().find(key);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->text(), std::to_string(i)) << i;
    // The extended key shares the whole of a real key as its prefix, so only the length comparison
    // or the next byte can tell them apart.
    EXPECT_FALSE(doc->root().find(key + "!")) << i;
  }
  EXPECT_FALSE(doc->root().find("abcdefghijklmnopqrstuv"));
  // 0xFF sorts after every key here, so the search runs to the upper end and finds nothing.
  EXPECT_FALSE(doc->root().find("\xFF"));
}

TEST(Json, ARepeatedKeyKeepsItsLastValueWhereverTheRepeatsStand) {
  // Three repeats, unsorted, with a prefix key between them; then the same
  // keys already in order.
  for (const char* text : {R"({"k":1,"a":0,"kk":9,"k":2,"k":3})", R"({"a":0,"k":1,"k":2,"k":3,"kk":9})"}) {
    const auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    const auto members = doc->root().members();
    // Five members fold to a, k and kk; "k" comes before "kk" because a prefix sorts first.
    ASSERT_EQ(members.size(), 3u) << text;
    EXPECT_EQ(members[1].key(), "k");
    EXPECT_EQ(members[1].value().text(), "3") << text;
    EXPECT_TRUE(members[1].repeated());
    EXPECT_FALSE(members[0].repeated());
    EXPECT_FALSE(members[2].repeated());
    EXPECT_TRUE(doc->root().repeated_key());
  }
}

// The document as compact JSON, a repeated key marked with '*' and an object
// with a repeated key with '!'.
std::string compact(const qorv_json::Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.boolean() ? "true" : "false";
    case Kind::Number: return std::string(value.text());
    // The text goes in without being escaped again, so the rows that use this helper keep to
    // strings that need no escapes.
    case Kind::String: return "\"" + std::string(value.text()) + "\"";
    case Kind::Array: {
      std::string out = "[";
      // A size above one means an item already follows the opening bracket.
      for (const qorv_json::Value item : value.items()) out += (out.size() > 1 ? "," : "") + compact(item);
      return out + "]";
    }
    case Kind::Object: {
      std::string out = value.repeated_key() ? "!{" : "{";
      for (const qorv_json::Member member : value.members()) {
        // Testing the last character works for both "{" and "!{"; a finished member value never
        // ends in an opening brace.
        if (out.back() != '{') out += ",";
        out += "\"" + std::string(member.key()) + (member.repeated() ? "*" : "") + "\":" + compact(member.value());
      }
      return out + "}";
    }
  }
  return "?";
}

// Siblings before and after a nested container must end up in the right parent once the inner one
// closes, and objects must sort at each level on their own.
TEST(Json, ContainersNestedAnywhereKeepTheirChildrenInOrder) {
  // Each row pairs an input with its compact form. In the fourth, the first "k" and its array [1]
  // are dropped and [2,3] takes the place, with the star on the key and the exclamation mark on
  // the object.
  const std::pair<std::string, std::string> rows[] = {
      {"[1,2,[3,[4,5],6],7]", "[1,2,[3,[4,5],6],7]"},
      {R"({"b":[1,{"d":1,"c":2}],"a":{"z":[],"y":{}}})", R"({"a":{"y":{},"z":[]},"b":[1,{"c":2,"d":1}]})"},
      {R"([{"b":1,"a":2},{"a":1,"a":2},{"a":1,"b":2}])", R"([{"a":2,"b":1},!{"a*":2},{"a":1,"b":2}])"},
      {R"({"k":[1],"x":{"y":[{"z":0}]},"k":[2,3]})", R"(!{"k*":[2,3],"x":{"y":[{"z":0}]}})"},
      {"[[[]],[[1]],[[],[2]],[]]", "[[[]],[[1]],[[],[2]],[]]"},
      {R"({"a":{"b":{"c":{"d":[true,false,null,"s"]}}},"e":"\u0041"})", R"({"a":{"b":{"c":{"d":[true,false,null,"s"]}}},"e":"A"})"},
  };
  for (const auto& [input, expected] : rows) {
    const auto doc = parse(input);
    ASSERT_TRUE(doc) << input;
    EXPECT_EQ(compact(doc->root()), expected) << input;
  }
}

// The limit is compared with the number of containers already open, so a limit of 128 admits 128
// levels and refuses the next bracket.
TEST(Json, DepthLimitCountsTheRootAsLevelOne) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deepest = nested(128);
  EXPECT_TRUE(parse(deepest));
  const std::string one_more = nested(129);
  const auto too_deep = parse(one_more);
  ASSERT_FALSE(too_deep);
  // The 128 accepted brackets stand at offsets 0 to 127, which puts the refused one at 128.
  EXPECT_EQ(too_deep.error(), (qorv_json::ParseError{ParseErrorKind::TooDeep, 128}))
      << "reading stops at the bracket that opens level 129";
  const std::string ten = nested(10), eleven = nested(11);
  EXPECT_TRUE(parse(ten, {.max_depth = 10}));
  EXPECT_FALSE(parse(eleven, {.max_depth = 10}));
  // Four objects deep, the innermost empty. With a limit of 3 the fourth brace is refused, because
  // the depth check comes before the shortcut for empty containers.
  const std::string objects = R"({"a":{"a":{"a":{}}}})";
  EXPECT_TRUE(parse(objects, {.max_depth = 4}));
  EXPECT_EQ(parse(objects, {.max_depth = 3}).error().kind, ParseErrorKind::TooDeep) << "an empty container counts";
}

// The first input is refused by the default limit after a few brackets; the second raises the
// limit so that the reader really goes 100'000 levels down.
TEST(Json, AMillionOpenBracketsIsRefusedWithoutStackGrowth) {
  const std::string brackets(1'000'000, '[');
  const auto v = parse(brackets);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ParseErrorKind::TooDeep);
  const std::string deep_but_allowed = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_TRUE(parse(deep_but_allowed, {.max_depth = 100'000})) << "nesting costs heap, not native stack";
}

TEST(Json, RefusesMalformedInputWhereReadingStops) {
  struct Row {
    // A std::string built with an explicit length can carry a NUL byte, which some rows need.
    std::string input;
    ParseErrorKind kind;
    // Counted in bytes from the start of the input, opening quote included.
    std::size_t offset;
  };
  // Syntax errors point at the byte that cannot continue, or at the end of the input; errors in an
  // escape point at its backslash, and bad UTF-8 at the first byte of the broken sequence. In the
  // fourth row the quote, a and b take offsets 0 to 2, so the cut-off sequence is reported at 3.
  // Where raw bytes are bad and a control byte or the end follows, the UTF-8 error wins, because a
  // run is validated before the byte that stopped it is judged.
  const Row rows[] = {
      {"\"\xFF\"", ParseErrorKind::InvalidUtf8, 1},
      {"\"\xC0\x80\"", ParseErrorKind::InvalidUtf8, 1},
      {"\"\xED\xA0\x80\"", ParseErrorKind::InvalidUtf8, 1},
      {"\"ab\xE2\x82\"", ParseErrorKind::InvalidUtf8, 3},
      {"\"0123456789\xF4\x90\x80\x80\"", ParseErrorKind::InvalidUtf8, 11},
      {"\"\xC3", ParseErrorKind::InvalidUtf8, 1},
      {"\"\xFF\x01\"", ParseErrorKind::InvalidUtf8, 1},
      {R"("\udc00")", ParseErrorKind::InvalidUtf8, 1},
      {R"("\ud800")", ParseErrorKind::InvalidUtf8, 1},
      {R"("ab\ud800\u0041")", ParseErrorKind::InvalidUtf8, 3},
      {R"("\ud800\n")", ParseErrorKind::InvalidUtf8, 1},
      {R"("\ud800\u12")", ParseErrorKind::Syntax, 1},
      {R"({"\udc00":1})", ParseErrorKind::InvalidUtf8, 2},
      {R"({"\ud800":1})", ParseErrorKind::InvalidUtf8, 2},
      {"", ParseErrorKind::Empty, 0},
      {"   ", ParseErrorKind::Empty, 3},
      {"1 2", ParseErrorKind::Syntax, 2},
      {std::string("1\0", 2), ParseErrorKind::Syntax, 1},
      {std::string("{}\0{}", 5), ParseErrorKind::Syntax, 2},
      {std::string("[\"a\0\"]", 6), ParseErrorKind::Syntax, 3},
      {"\"a\tb\"", ParseErrorKind::Syntax, 2},
      {"{\"a\":1,}", ParseErrorKind::Syntax, 7},
      {"[1,]", ParseErrorKind::Syntax, 3},
      {"[01]", ParseErrorKind::Syntax, 2},
      {"nul", ParseErrorKind::Syntax, 3},
      {"[tRue]", ParseErrorKind::Syntax, 2},
      {"-", ParseErrorKind::Syntax, 1},
      {"-x", ParseErrorKind::Syntax, 1},
      {"1.", ParseErrorKind::Syntax, 2},
      {"1.e5", ParseErrorKind::Syntax, 2},
      {"1e+", ParseErrorKind::Syntax, 3},
      {"+1", ParseErrorKind::Syntax, 0},
      {".5", ParseErrorKind::Syntax, 0},
      {"]", ParseErrorKind::Syntax, 0},
      {"{\"a\" 1}", ParseErrorKind::Syntax, 5},
      {"{\"a\":1 \"b\":2}", ParseErrorKind::Syntax, 7},
      {"{1:2}", ParseErrorKind::Syntax, 1},
      {"[1 2]", ParseErrorKind::Syntax, 3},
      {"[", ParseErrorKind::Syntax, 1},
      {"{\"a\":", ParseErrorKind::Syntax, 5},
      {"\"abc", ParseErrorKind::Syntax, 4},
      {R"("\x")", ParseErrorKind::Syntax, 1},
      {R"("\u12G4")", ParseErrorKind::Syntax, 1},
      {"\"\\", ParseErrorKind::Syntax, 1},
  };
  for (const auto& r : rows) {
    const auto v = parse(r.input);
    ASSERT_FALSE(v) << r.input;
    // Compares kind and offset together, so the right refusal at the wrong place still fails.
    EXPECT_EQ(v.error(), (qorv_json::ParseError{r.kind, r.offset})) << r.input;
  }
}

// Covers the short escapes, hex digits in both cases, a surrogate pair, and raw text that needs no
// decoding.
TEST(Json, ReadsStringsWithEscapesAndEmbeddedNul) {
  const std::string bytes = R"(["a\"b\\c\/d\n\b\f\r\t", "\u0000x", "\ud83d\ude80", "\u00e9\u20AC", "plain", "é"])";
  const auto doc = parse(bytes);
  ASSERT_TRUE(doc);
  const auto items = doc->root().items();
  EXPECT_EQ(items[0].text(), "a\"b\\c/d\n\b\f\r\t");
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(items[1].text(), std::string("\0x", 2));
  // The pair D83D DE80 gives 0x10000 + (0x3D << 10) + 0x280 = 0x1F680, which takes four bytes in
  // UTF-8.
  EXPECT_EQ(items[2].text(), "\xF0\x9F\x9A\x80");
  EXPECT_EQ(items[3].text(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(items[4].text(), "plain");
  EXPECT_EQ(items[5].text(), "\xC3\xA9");
}

TEST(Json, RefusesADocumentLargerThanItsNodesCanAddressWithoutReadingIt) {
  // Only the length is looked at: the view's bytes past the buffer are never
  // read.
  const std::string small = "[1]";
  // The size check has to come before the parser touches the bytes, since the buffer holds only
  // three.
  const auto refused = parse(std::string_view(small.data(), qorv_json::kMaxDocumentBytes + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (qorv_json::ParseError{ParseErrorKind::TooLarge, 0}));
  EXPECT_EQ(qorv_json::message(ParseErrorKind::TooLarge), "document exceeds the reader's size limit");
}

// Both inputs have more bytes behind the view, which must neither be read as trailing content nor
// complete an open string.
TEST(Json, ReadsOnlyTheGivenBytes) {
  const std::string buffer = "[1]garbage";
  EXPECT_TRUE(parse(std::string_view(buffer).substr(0, 3)));
  const std::string unterminated = "\"abcdefghijklmnop\"";
  // The view holds the quote and eleven letters. The scan takes eight letters as one word and the
  // other three singly, then reports the missing quote at offset 12, the end of the view.
  EXPECT_EQ(parse(std::string_view(unterminated).substr(0, 12)).error(),
            (qorv_json::ParseError{ParseErrorKind::Syntax, 12}))
      << "the string scan stops at the end of the view, not at the quote behind it";
}

// Accessors may be called without checking the kind first: the wrong kind gives false, empty text,
// an empty list or no member.
TEST(Json, ValuesOtherThanTheirKindReadAsEmpty) {
  const std::string bytes = R"([null, true, false, "s", 5, [1], {"k":0}])";
  const auto doc = parse(bytes);
  ASSERT_TRUE(doc);
  const auto items = doc->root().items();
  const Kind kinds[] = {Kind::Null, Kind::Bool, Kind::Bool, Kind::String, Kind::Number, Kind::Array, Kind::Object};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].kind(), kinds[i]);
    // Only the literal true, at index 1, gives true; a null or a number does not.
    EXPECT_EQ(items[i].boolean(), i == 1);
    // Text is shared by two kinds, the string at 3 and the number at 4.
    EXPECT_EQ(items[i].text().empty(), i != 3 && i != 4);
    EXPECT_EQ(items[i].items().size(), i == 5 ? 1u : 0u);
    EXPECT_EQ(items[i].members().size(), i == 6 ? 1u : 0u);
    EXPECT_EQ(items[i].find("k").has_value(), i == 6);
  }
  EXPECT_TRUE(qorv_json::Value().is_null());
}

// A document borrows the parsed bytes: numbers and plain strings are views of
// them, unescaped strings live in the document. Moving the document keeps
// every view valid; parsing a temporary string does not compile.
TEST(Json, DocumentsBorrowTheirBytesAndMoveWithoutInvalidatingViews) {
  // A document made from a temporary would refer to bytes that are already gone, so the ban is
  // checked at compile time.
  static_assert(!parses<std::string>, "a temporary string cannot be parsed");
  static_assert(parses<const std::string&> && parses<std::string&> && parses<std::string_view>);
  const std::string bytes = R"({"plain":"abc","escaped":"a\nb","number":12.5,"list":[1,2,3]})";
  auto parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  // Taken before the moves on purpose and read again after them.
  const qorv_json::Value root = parsed->root();
  EXPECT_TRUE(points_into(root.find("plain")->text(), bytes));
  EXPECT_TRUE(points_into(root.find("number")->text(), bytes));
  // Decoding \n changes the text, so it cannot be a slice of the input.
  EXPECT_FALSE(points_into(root.find("escaped")->text(), bytes));

  qorv_json::Document moved = std::move(*parsed);
  EXPECT_TRUE(parsed->root().is_null()) << "the moved-from document holds nothing";
  EXPECT_EQ(root.find("escaped")->text(), "a\nb") << "views taken before the move still read";
  EXPECT_EQ(root.find("list")->items()[2].text(), "3");
  qorv_json::Document assigned;
  // Move assignment is a separate path from the move construction above, here onto a document that
  // was default-constructed.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.root().find("plain")->text(), "abc");
}

// Each number equals its own index, so a child lost or shifted where storage grows would show as a
// wrong value.
TEST(Json, LargeDocumentsKeepEveryValue) {
  // Enough values and members to spread children over many storage blocks,
  // with both long arrays and many small objects.
  std::string bytes = "{\"numbers\":[";
  for (int i = 0; i < 200'000; ++i) bytes += (i ? "," : "") + std::to_string(i);
  bytes += "],\"objects\":[";
  // The explicit std::string is needed: without it the expression would add two character
  // pointers, which does not compile.
  for (int i = 0; i < 20'000; ++i) bytes += std::string(i ? "," : "") + "{\"id\":\"o" + std::to_string(i) + "\",\"n\":[" + std::to_string(i) + "]}";
  bytes += "]}";
  const auto doc = parse(bytes);
  ASSERT_TRUE(doc);
  const auto numbers = doc->root().find("numbers")->items();
  ASSERT_EQ(numbers.size(), 200'000u);
  EXPECT_EQ(numbers[123'456].text(), "123456");
  const auto objects = doc->root().find("objects")->items();
  ASSERT_EQ(objects.size(), 20'000u);
  // Samples both ends, where an off-by-one shows, and one object in the middle.
  for (int i : {0, 1, 9'999, 19'999}) {
    EXPECT_EQ(objects[static_cast<std::size_t>(i)].find("id")->text(), "o" + std::to_string(i));
    EXPECT_EQ(objects[static_cast<std::size_t>(i)].find("n")->items()[0].text(), std::to_string(i));
  }
}

// Compares a tree with its JSON text by reading both through the same helper, then takes the
// parsed side through a tree and back.
TEST(JsonTree, ADocumentMadeFromATreeReadsLikeTheTreesJsonText) {
  // Built out of order with a repeated key: the document sorts and folds as
  // the reader does for the same text.
  qorv_json::Tree tree;
  tree.kind = Kind::Object;
  const auto number = [](std::string text) {
    qorv_json::Tree t;
    t.kind = Kind::Number;
    t.text = std::move(text);
    return t;
  };
  qorv_json::Tree list;
  list.kind = Kind::Array;
  // A default Tree is a null, matching the third item of the text below.
  list.items = {number("1"), number("-2.5e+3"), qorv_json::Tree{}};
  qorv_json::Tree text;
  text.kind = Kind::String;
  text.text = "caf\xC3\xA9";
  qorv_json::Tree flag;
  flag.kind = Kind::Bool;
  flag.boolean = true;
  qorv_json::Tree empty;
  empty.kind = Kind::Object;
  // "z" comes first and again third, so the test needs both the sort and the fold.
  tree.members = {{"z", number("1")}, {"list", list}, {"z", number("2")}, {"a", text}, {"empty", empty},
                  {"flag", flag}};
  const std::string same_text = R"({"z":1,"list":[1,-2.5e+3,null],"z":2,"a":"café","empty":{},"flag":true})";
  const auto parsed = parse(same_text);
  ASSERT_TRUE(parsed);
  const qorv_json::Document made = qorv_json::to_document(tree);

  // Flattens one object to a line with each key, a star for a repeat, the kind, the text, T for
  // true, and the items' texts in brackets. It goes one level into arrays, which is as deep as
  // this tree nests.
  const auto describe = [](const qorv_json::Value& root) {
    std::string out;
    for (const auto& m : root.members()) {
      out += std::string(m.key()) + (m.repeated() ? "*" : "") + "=" + std::string(qorv_json::kind_name(m.value().kind())) +
             ":" + std::string(m.value().text()) + (m.value().boolean() ? "T" : "") + ";";
      for (const auto& item : m.value().items()) out += "[" + std::string(item.text()) + "]";
    }
    return out + (root.repeated_key() ? "repeated" : "");
  };
  EXPECT_EQ(describe(made.root()), describe(parsed->root()));
  // The fixed text catches a mistake that both routes share, which comparing them with each other
  // would not. The null item has no text and prints as an empty pair of brackets.
  EXPECT_EQ(describe(made.root()),
            "a=string:café;empty=object:;flag=boolean:T;list=array:;[1][-2.5e+3][]z*=number:2;repeated");

  // A tree keeps the values, not the flags: the repeat is gone from it.
  const qorv_json::Tree back = qorv_json::to_tree(parsed->root());
  // Only one "z" reaches the tree, so rebuilding meets no repeat and sets neither the star nor the
  // object's flag.
  EXPECT_EQ(describe(qorv_json::to_document(back).root()),
            "a=string:café;empty=object:;flag=boolean:T;list=array:;[1][-2.5e+3][]z=number:2;");
  EXPECT_EQ(back.find("z")->text, "2");
}

// A tree comes from code and not from input, so bad bytes panic where the reader would return
// InvalidUtf8; the test relies on that panic arriving as an exception.
TEST(JsonTree, AStringThatIsNotUtf8IsAnInvariantViolation) {
  qorv_json::Tree tree;
  tree.kind = Kind::String;
  tree.text = "\xFF";
  EXPECT_ANY_THROW(qorv_json::to_document(tree));
}

}  // namespace json_test
