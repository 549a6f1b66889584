// The strict manifest parser and the canonical writer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qorv_json/json.h"
#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/messages.h"

namespace vevo_daza_dove_canonical_test {
namespace {

using namespace vevo_daza_dove;
using canonical::CanonicalKind;
using canonical::CanonicalValue;
using canonical::Parser;

// The message of a failed parse, or "" with the canonical form appended after
// "ok:" when the value parses.
std::string outcome(std::string_view input) {
  // Only one value is read and the rest of the input is not looked at. That is why rows such as
  // "01" and "truex" succeed here, although a whole document with such a tail is refused
  // elsewhere.
  Parser parser(input);
  auto v = parser.value();
  if (!v) {
    // Checking the kind here lets the table rows name the message alone; a parser failure of
    // another kind fails the row that caused it.
    EXPECT_EQ(v.error().kind, ShipDataErrorKind::InvalidJson);
    return std::string(v.error().message);
  }
  return "ok:" + canonical::canonical_bytes(*v);
}

TEST(CanonicalParser, FailuresAndAcceptedFormsOfEveryRule) {
  struct Row {
    // The rows hold owning strings because some inputs are computed, such as the number of 500
    // sevens, which shows that number texts are kept at full length instead of passing through a
    // double.
    std::string input;
    std::string expected;  // a message, or "ok:" and the canonical form
  };
  const Row rows[] = {
      // No value where one is required.
      {"", std::string(msg::kInvalidSyntax)},
      {" \t\r\n", std::string(msg::kInvalidSyntax)},
      {".5", std::string(msg::kInvalidSyntax)},
      {"+1", std::string(msg::kInvalidSyntax)},
      {"\xEF\xBB\xBF{}", std::string(msg::kInvalidSyntax)},  // a byte-order mark is no whitespace
      {"\f1", std::string(msg::kInvalidSyntax)},
      {"[1,]", std::string(msg::kInvalidSyntax)},
      {"[", std::string(msg::kInvalidSyntax)},
      // Literals.
      {"tru", std::string(msg::kInvalidLiteral)},
      {"nul", std::string(msg::kInvalidLiteral)},
      {"falsy", std::string(msg::kInvalidLiteral)},
      {"True", std::string(msg::kInvalidSyntax)},
      {"truex", "ok:true"},  // the byte after a literal is the caller's
      {"null", "ok:null"},
      // Numbers.
      {"-", std::string(msg::kInvalidNumber)},
      {"-a", std::string(msg::kInvalidNumber)},
      {"1.", std::string(msg::kInvalidFraction)},
      {"1.e5", std::string(msg::kInvalidFraction)},
      {"1e", std::string(msg::kInvalidExponent)},
      {"1e+", std::string(msg::kInvalidExponent)},
      {"1E-", std::string(msg::kInvalidExponent)},
      {"01", "ok:0"},  // the 1 is left for the caller
      {"1e400", "ok:1e400"},
      {"-0", "ok:-0"},
      {"0.000", "ok:0.000"},
      {"1E+007", "ok:1E+007"},
      {std::string(500, '7'), "ok:" + std::string(500, '7')},
      // Arrays.
      {"[1 2]", std::string(msg::kInvalidArraySeparator)},
      {"[1", std::string(msg::kInvalidArraySeparator)},
      {"[1}", std::string(msg::kInvalidArraySeparator)},
      {"[ ]", "ok:[]"},
      {" [ 1 , [ ] , { } ] ", "ok:[1,[],{}]"},
      // Objects.
      {"{", std::string(msg::kInvalidObjectKey)},
      {"{\"a\":1,}", std::string(msg::kInvalidObjectKey)},
      {"{1:2}", std::string(msg::kInvalidObjectKey)},
      {"{\"a\" 1}", std::string(msg::kInvalidObjectSeparator)},
      {"{\"a\":1", std::string(msg::kInvalidObjectSeparator)},
      {"{\"a\":1]", std::string(msg::kInvalidObjectSeparator)},
      {"{\"a\"", std::string(msg::kInvalidObjectSeparator)},
      {"{\"a\":1,\"a\":2}", std::string(msg::kDuplicateKey)},
      {"{\"a\":1,\"\\u0061\":2}", std::string(msg::kDuplicateKey)},  // keys compare decoded
      {"{\"a\":1,\"a\" 2}", std::string(msg::kDuplicateKey)},         // before the missing colon
      {"{\"a\":{\"a\":1},\"b\":{\"a\":2}}", "ok:{\"a\":{\"a\":1},\"b\":{\"a\":2}}"},
      {"{\"a\":1,\"A\":2}", "ok:{\"A\":2,\"a\":1}"},
      // Strings.
      {"\"a\tb\"", std::string(msg::kInvalidString)},
      {"\"a\\tb\"", "ok:\"a\\tb\""},
      {"\"abc", std::string(msg::kInvalidString)},
      {"\"abc\\", std::string(msg::kIncompleteEscape)},
      {"\"\\x\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\\u12\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\\uD83D\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\\uDE00\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\\uD83D\\u0041\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\xFF\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\xC0\x80\"", std::string(msg::kInvalidStringEncoding)},
      {"\"\xED\xA0\x80\"", std::string(msg::kInvalidStringEncoding)},  // a surrogate in raw UTF-8
      {"\"\\uD83D\\uDE00\"", "ok:\"\xF0\x9F\x98\x80\""},
      {"\"\\u0041\\/\"", "ok:\"A\\/\""},
      {"\"\\u001F\\u007f\\u2028\"", "ok:\"\\u001f\x7F\xE2\x80\xA8\""},
      {"\"\\b\\f\\n\\r\\t\\\"\\\\\\u0001\"", "ok:\"\\b\\f\\n\\r\\t\\\"\\\\\\u0001\""},
  };
  // A success carries the "ok:" prefix, so an accepted value cannot be mistaken for an error
  // message, and a row expecting a message fails if the input is accepted.
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(row.input), row.expected) << "input: " << row.input;
  }
}

TEST(CanonicalParser, StopsRightAfterTheValue) {
  Parser parser("  {\"a\":[1]}  x");
  ASSERT_TRUE(parser.value());
  // Two leading spaces and the nine bytes of the object give 11. The spaces after the object are
  // not consumed by value(); at_end_after_whitespace skips them and then meets the x.
  EXPECT_EQ(parser.position(), 11u);
  EXPECT_FALSE(parser.at_end_after_whitespace());

  Parser tail("[0] \n\t\r");
  ASSERT_TRUE(tail.value());
  EXPECT_TRUE(tail.at_end_after_whitespace());
}

TEST(CanonicalParser, KeepsDocumentOrderInTheTree) {
  Parser parser(R"({"b":1,"a":2,"B":3})");
  const auto v = parser.value();
  ASSERT_TRUE(v);
  // The size is asserted first because the next lines index the members. The tree keeps b, a, B as
  // written; sorting belongs to the writer, which gives a, B, b from the same tree.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "B");
  EXPECT_EQ(canonical::canonical_bytes(*v), R"({"a":2,"B":3,"b":1})");
}

TEST(CanonicalParser, NestingIsBoundedWithoutRecursion) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit counts open containers: 127 arrays pass and the 128th is refused. Here the first
  // array is level 1, with no object around it.
  EXPECT_EQ(outcome(nested(127)), "ok:" + nested(127));
  EXPECT_EQ(outcome(nested(128)), msg::kNotStrictJson);
  EXPECT_EQ(outcome(std::string(1'000'000, '[')), msg::kNotStrictJson);
  // The second brace stands where a key must be, so parsing fails at depth one and the nesting
  // limit is not reached, however long the input is.
  EXPECT_EQ(outcome(std::string(500'000, '{') ), msg::kInvalidObjectKey) << "an object needs a key first";
  std::string objects;
  // Each repetition supplies a key and a colon, so the next brace is a legal value and the depth
  // really grows. The limit is met at the 128th object, long before the unfinished end of the
  // text.
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(outcome(objects), msg::kNotStrictJson);
}

TEST(CanonicalWriter, ReproducesTheWorkedExample) {
  const std::string input = "{\"b\":[1,2.50,-0e+3],\"A\":\"x\\/y\\u00e9\",\"a\":null}";
  EXPECT_EQ(outcome(input), "ok:{\"A\":\"x\\/y\xC3\xA9\",\"a\":null,\"b\":[1,2.50,-0e+3]}");
}

TEST(CanonicalWriter, OrdersKeysByFullLowerCaseThenBytes) {
  struct Row {
    // The lower-case form is compared first and the original bytes only break ties. In the second
    // row "shield" precedes "ship" because e sorts before p, and "SHIP" precedes "shipID" because
    // it is a prefix of it in lower case.
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {R"({"b":0,"B":0,"a":0})", R"({"a":0,"B":0,"b":0})"},
      {R"({"shipID":0,"shield":0,"SHIP":0})", R"({"shield":0,"SHIP":0,"shipID":0})"},
      {R"({"ab":0,"a":0,"A":0})", R"({"A":0,"a":0,"ab":0})"},
      // U+0130 lower-cases to "i" and a combining dot: after "i", before "j".
      {"{\"j\":0,\"\\u0130\":0,\"i\":0}", "{\"i\":0,\"\xC4\xB0\":0,\"j\":0}"},
      // A final capital sigma lower-cases to the final small sigma (U+03C2),
      // which sorts before the small sigma (U+03C3) of the lower-case key.
      {"{\"\\u03c3\\u03c3\":0,\"\\u03a3\\u03a3\":0}", "{\"\xCE\xA3\xCE\xA3\":0,\"\xCF\x83\xCF\x83\":0}"},
      // U+1E9E (capital sharp s) folds to U+00DF, which sorts before "\xC3\xA0" (U+00E0).
      {"{\"\\u00e0\":0,\"\\u1e9e\":0}", "{\"\xE1\xBA\x9E\":0,\"\xC3\xA0\":0}"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome(row.input), "ok:" + row.expected) << row.input;
}

TEST(CanonicalWriter, WritesEveryByteByTheEscapeTable) {
  std::string all;
  // The loop starts at 1, so the byte at index i has the value i + 1. The first 0x2F characters
  // are therefore 0x01 to 0x2F, and the remainder starts at 0x30.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string out;
  // The length is given explicitly because a view made from the literal alone would end at the NUL
  // and be empty.
  canonical::write_string(std::string_view("\0", 1), out);
  EXPECT_EQ(out, "\"\\u0000\"");
  out.clear();
  canonical::write_string(all.substr(0, 0x2F), out);
  EXPECT_EQ(out,
            "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f !\\\"#$%&'()*+,-.\\/\"");
  out.clear();
  canonical::write_string(all.substr(0x2F), out);
  std::string tail = all.substr(0x2F);
  const auto backslash = tail.find('\\');
  // The expected text is the input with its single backslash doubled. Bytes 0x80 to 0xFF in
  // sequence are not valid UTF-8, yet they come out unchanged: write_string copies them and leaves
  // checking the encoding to the parser.
  tail.insert(backslash, "\\");
  EXPECT_EQ(out, "\"" + tail + "\"") << "everything from 0x30 up is written raw but the backslash";
}

TEST(CanonicalWriter, HandlesAnyDepthOfAHandBuiltTree) {
  CanonicalValue root;
  CanonicalValue* v = &root;
  for (int i = 0; i < 2000; ++i) {
    v->kind = CanonicalKind::Array;
    // Each vector receives one element before the pointer moves into it and is not grown
    // afterwards, so the pointer stays valid. The innermost value keeps its default kind, which is
    // written as null.
    v->items.emplace_back();
    v = &v->items.back();
  }
  // A depth of 2000 lies far beyond what the parser accepts, so the tree has to be built by hand;
  // the writer has no such limit.
  const std::string out = canonical::canonical_bytes(root);
  EXPECT_EQ(out, std::string(2000, '[') + "null" + std::string(2000, ']'));
}

// Random documents written twice: compact with plain spellings, and indented
// with escapes wherever JSON allows them.
class RandomJson {
 public:
  // Results depend on the seed and on the order of the draws, so adding or moving a call to
  // below() changes the documents that follow.
  explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

  struct Texts {
    std::string compact;
    std::string pretty;
  };

  // The root is an object at depth 0, and both spellings are produced in the same pass. They
  // therefore share member order and values, and differ only in whitespace and string escapes.
  Texts document() {
    Texts t;
    object(t, 0);
    return t;
  }

 private:
  // Draws from 0 to n - 1 inclusive. n must be positive, because n - 1 would wrap to the largest
  // size for zero.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void value(Texts& t, int depth) {
    // Above depth 4 only the first four cases can be drawn, all of them scalars, which ends the
    // nesting. Containers thus occur at depths 0 to 5, well within the parser's limit.
    switch (below(depth > 4 ? 4 : 6)) {
      case 0: both(t, below(2) ? "true" : (below(2) ? "false" : "null")); break;
      case 1: both(t, number()); break;
      case 2: string(t, text()); break;
      case 3: string(t, key()); break;
      case 4: array(t, depth + 1); break;
      default: object(t, depth + 1); break;
    }
  }

  void array(Texts& t, int depth) {
    both(t, "[");
    const std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) both(t, ",");
      space(t);
      value(t, depth);
      space(t);
    }
    both(t, "]");
  }

  void object(Texts& t, int depth) {
    both(t, "{");
    std::vector<std::string> keys;
    const std::size_t n = below(6);
    // n counts attempts, not members, since a key drawn twice is dropped. The parser refuses
    // repeated keys, so keeping one would make the document invalid.
    for (std::size_t i = 0; i < n; ++i) {
      std::string k = key();
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      // The comma is written after the duplicate test, so a skipped key leaves no stray comma
      // behind.
      if (!keys.empty()) both(t, ",");
      keys.push_back(k);
      space(t);
      string(t, k);
      space(t);
      both(t, ":");
      space(t);
      value(t, depth);
      space(t);
    }
    both(t, "}");
  }

  // Used for punctuation, literals and numbers, which must be spelled alike on both sides. A
  // number written as 1 in one text and 1.0 in the other would give two different canonical forms.
  void both(Texts& t, std::string_view s) {
    t.compact += s;
    t.pretty += s;
  }
  // Whitespace goes to the indented text alone, and only between tokens, where JSON ignores it.
  void space(Texts& t) {
    static constexpr std::string_view kSpaces[] = {"", " ", "\n  ", "\t", "\r\n"};
    t.pretty += kSpaces[below(5)];
  }

  // Follows the JSON grammar piece by piece: an optional minus, either a lone 0 or a first digit
  // from 1 to 9, then an optional fraction and exponent with at least one digit each. Up to 25
  // integer digits appear, more than a 64-bit integer or a double can hold exactly.
  std::string number() {
    std::string s;
    if (below(3) == 0) s += '-';
    if (below(4) == 0) {
      s += '0';
    } else {
      s += static_cast<char>('1' + below(9));
      for (std::size_t i = below(25); i > 0; --i) s += static_cast<char>('0' + below(10));
    }
    if (below(2)) {
      s += '.';
      for (std::size_t i = 1 + below(6); i > 0; --i) s += static_cast<char>('0' + below(10));
    }
    if (below(3) == 0) {
      s += below(2) ? 'e' : 'E';
      if (below(2)) s += below(2) ? '+' : '-';
      for (std::size_t i = 1 + below(4); i > 0; --i) s += static_cast<char>('0' + below(10));
    }
    return s;
  }

  // Keys that collide under case folding, and a few that fold unusually.
  std::string key() {
    static const std::string kPieces[] = {"a", "A", "b", "B", "ship", "SHIP", "Id", "id", "\xCE\xA3", "\xCF\x83",
                                          "\xCF\x82", "\xC4\xB0", "i", "\xC3\x9F", "\xE1\xBA\x9E", "/", "_", "0"};
    std::string k;
    // Zero to two pieces are joined, so the empty key occurs too. With so few pieces, keys that
    // differ only in case are frequent, which exercises the writer's tie-breaking.
    for (std::size_t i = below(3); i > 0; --i) k += kPieces[below(std::size(kPieces))];
    return k;
  }

  std::string text() {
    // The pieces reach every branch of string(): quote and backslash, control bytes, solidus,
    // plain ASCII, multi-byte characters and the one four-byte character.
    static const std::string kPieces[] = {"x", " ", "\"", "\\", "/", "\x01", "\x1F", "\t", "\n", "\x7F",
                                          "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "models/ship"};
    std::string s;
    for (std::size_t i = below(6); i > 0; --i) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  // Compact: the shortest escapes. Pretty: \u escapes and escaped solidus
  // wherever possible.
  void string(Texts& t, const std::string& s) {
    t.compact += '"';
    t.pretty += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      char buffer[16];
      // This test must precede the plain ASCII branch, which would copy a quote or backslash
      // unescaped into the compact text and end or corrupt the string.
      if (c == '"' || c == '\\') {
        t.compact += '\\';
        t.compact += s[i];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
        t.pretty += below(2) ? buffer : std::string{'\\', s[i]};
      } else if (c < 0x20) {
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        t.compact += buffer;
        t.pretty += buffer;
      } else if (c == 0xF0) {  // the emoji: a surrogate pair on the pretty side
        // All four bytes are copied at once, and i += 3 together with the loop's own step passes
        // over them. The branch relies on the emoji being the only piece with the lead byte 0xF0.
        t.compact += s.substr(i, 4);
        t.pretty += "\\uD83D\\ude00";
        i += 3;
      } else if (c < 0x80) {
        t.compact += s[i];
        if (c == '/') {
          t.pretty += "\\/";
        } else {
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          t.pretty += below(2) ? std::string(buffer) : std::string(1, s[i]);
        }
      } else {
        // Bytes of the other multi-byte characters pass through one at a time, raw on both sides,
        // so their UTF-8 sequences stay whole.
        t.compact += s[i];
        t.pretty += s[i];
      }
    }
    t.compact += '"';
    t.pretty += '"';
  }

  std::mt19937 rng_;
};

CanonicalValue parse_whole(const std::string& text) {
  Parser parser(text);
  auto v = parser.value();
  EXPECT_TRUE(v) << text << "\n" << (v ? "" : v.error().message);
  // value() stops after the first value, so the end has to be checked separately for the text to
  // count as a whole document.
  EXPECT_TRUE(parser.at_end_after_whitespace()) << text;
  // The general reader gets the same nesting limit, so a difference between the two readers cannot
  // come from depth alone.
  EXPECT_TRUE(qorv_json::parse(text, {.max_depth = canonical::kMaxNesting})) << "the general reading agrees";
  // After a failed parse an empty value is returned instead of dereferencing the error; the failed
  // expectation above has already recorded the problem.
  return v ? std::move(*v) : CanonicalValue{};
}

TEST(CanonicalRoundTrip, SpellingAndWhitespaceNeverChangeTheCanonicalForm) {
  RandomJson random(20240611);
  for (int i = 0; i < 3000; ++i) {
    const auto texts = random.document();
    const CanonicalValue compact = parse_whole(texts.compact);
    const CanonicalValue pretty = parse_whole(texts.pretty);
    // Compares trees before any sorting takes place. Both texts list their members in the same
    // order, so this also checks that escapes decode alike.
    EXPECT_EQ(compact, pretty) << texts.compact << "\n" << texts.pretty;
    const std::string canonical_form = canonical::canonical_bytes(compact);
    ASSERT_EQ(canonical::canonical_bytes(pretty), canonical_form) << texts.pretty;
    // Parsing the canonical text and writing it again must give the same bytes. A writer whose key
    // order or escapes were not stable would drift on this second pass.
    ASSERT_EQ(canonical::canonical_bytes(parse_whole(canonical_form)), canonical_form) << "a fixed point";
  }
}

TEST(CanonicalRoundTrip, NumberSpellingChangesTheSemanticIdentity) {
  const auto identity = [](std::string_view text) {
    auto root = Parser(text).value();
    EXPECT_TRUE(root);
    // The identity is taken from the parsed tree, so both dereferences need well-formed input with
    // an object at the root, as the four texts below are.
    return document::to_hex(*document::semantic_identity(*root));
  };
  // The canonical form keeps number texts, so 1 and 1.0 give different identities although their
  // values are equal.
  EXPECT_NE(identity(R"({"artifactID":"","x":1})"), identity(R"({"artifactID":"","x":1.0})"));
  EXPECT_EQ(identity(R"({"artifactID":"0","x":1})"), identity("{ \"x\" : 1 ,\n \"artifactID\" : \"ffff\" }"))
      << "the identity does not depend on the artifactID's own value, whitespace or key order";
}

}  // namespace

}  // namespace vevo_daza_dove_canonical_test
