// The package map catalogue: the reading rules, every entry rule and order
// rule in its order with its kind and path, and the digest of the exact
// bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_community_contract/package_catalogue/validation.h"
#include "test_json.h"
#include "veva_varu/sha256.h"

namespace package_catalogue_test {
namespace {

namespace catalogue = qorv_community_contract::package_catalogue;
using catalogue::CommunityPackageCatalogueCodec;
using catalogue::CommunityPackageCatalogueError;
using Kind = catalogue::CommunityPackageCatalogueErrorKind;
using community_test::Json;
using community_test::raw;
using community_test::all;
using community_test::Change;
using community_test::set;
using community_test::set_text;

// Sets an entry's filename and its source together.
Change filename(int entry, std::string name) {
  // The two fields have to agree: the row "a source unlike its filename" expects
  // invalid("maps.filename"), so a row that changed the filename alone would be refused for the
  // mismatch and never reach the rule it is about.
  const std::string at = "maps." + std::to_string(entry);
  return all({set_text(at + ".filename", name), set_text(at + ".source", name)});
}

// One case of a table: the change is applied to a new copy of the catalogue fixture, and the
// outcome is compared by kind and path together.
struct Row {
  std::string name;
  Change change;
  std::optional<CommunityPackageCatalogueError> expected;  // nothing: decodes
};

// An empty optional, which check takes to mean that the changed document must decode.
const std::optional<CommunityPackageCatalogueError> kDecodes;
// Reading failures carry an empty path, so a malformed error that named a place would not compare
// equal to this one.
const CommunityPackageCatalogueError kMalformed{Kind::Malformed, {}};
// The path is taken as a view; the callers here pass string literals, which outlive any error
// built from them.
CommunityPackageCatalogueError invalid(std::string_view path) { return {Kind::Invalid, path}; }
CommunityPackageCatalogueError inconsistent(std::string_view path) { return {Kind::Inconsistent, path}; }

// Runs every row through the same route: copy the parsed fixture, change it, render it to text and
// decode that text. The change thus reaches the codec as bytes, which is what lets rows hold
// repeated keys or odd number forms.
void check(const std::vector<Row>& rows) {
  const Json full = community_test::fixture(community_test::kCatalogueFixture);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new copy for each row, so that no change leaks into the rows after it.
    Json document = full;
    row.change(document);
    const auto decoded = CommunityPackageCatalogueCodec::decode(community_test::render(document));
    if (!row.expected) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(decoded.has_value()) << catalogue::kind_name(decoded.error().kind) << " " << decoded.error().path;
      continue;
    }
    // Stops the table at the first row that decodes against expectation, because error() below
    // must not be called on a result that holds a value. The rows after it are then not run.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), *row.expected)
        << catalogue::kind_name(decoded.error().kind) << " " << decoded.error().path;
  }
}

// Builds an entry that passes the entry rules by itself: source equals filename, and both digests
// have 64 lower-case hex digits. The last digit, 0 or 1, keeps the two digests of one entry apart;
// for digit '3' they are sixty-three 3s and then 0 or 1.
Json entry(int order, const std::string& stem, char digit) {
  Json map = Json::object();
  map.append("", "order", Json::number(order));
  map.append("", "filename", Json::string(stem + ".runtime-arena.json"));
  map.append("", "arenaId", Json::string("arena-" + stem));
  map.append("", "sourceGameplaySha256", Json::string(std::string(63, digit) + "0"));
  map.append("", "artifactSha256", Json::string(std::string(63, digit) + "1"));
  map.append("", "schemaVersion", Json::number(1));
  map.append("", "compilerVersion", Json::string("1"));
  map.append("", "generatorVersion", Json::string("1"));
  map.append("", "rulesetVersion", Json::string("1"));
  map.append("", "source", Json::string(stem + ".runtime-arena.json"));
  return map;
}

// The fixture's three maps followed by `count - 3` more, in lexical order.
Change maps_to(int count) {
  // Captures the count by value, since the change runs long after maps_to has returned. Indexes
  // start at 3 because the fixture already fills 0 to 2, and each new entry's order equals its
  // index, as the position rule wants.
  return [count](Json& d) {
    for (int i = 3; i < count; ++i) {
      char stem[16];
      // Two digits with a leading zero keep the names in byte order: "zz-09" sorts before "zz-10",
      // while "zz-9" would sort after it and break the order rule.
      std::snprintf(stem, sizeof stem, "zz-%02d", i);
      d.at("maps").items.push_back(entry(i, stem, "0123456789abcdef"[i % 16]));
      // The digit passed to entry repeats after sixteen values (3 and 19 both give '3'), which
      // would make two digests equal. These two lines replace the digests with 62 fixed letters
      // and the two digits at stem + 3, so index 19 ends in "19" and each stays 64 long and
      // unique.
      d.set("maps." + std::to_string(i) + ".sourceGameplaySha256", Json::string(std::string(62, 'e') + (stem + 3)));
      d.set("maps." + std::to_string(i) + ".artifactSha256", Json::string(std::string(62, 'f') + (stem + 3)));
    }
  };
}

// The digest is taken over the input as it came, so the expected value is computed here from the
// same bytes and not from a rendered form.
TEST(CommunityPackageCatalogue, TheFixtureDecodesWithTheDigestOfItsBytes) {
  const std::string bytes = community_test::fixture_text(community_test::kCatalogueFixture);
  const auto decoded = CommunityPackageCatalogueCodec::decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->digest.to_hex(), veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)));
  EXPECT_EQ(decoded->digest.to_hex().size(), 64u);
  const auto& document = decoded->document;
  EXPECT_EQ(document.order, catalogue::CommunityPackageOrder::DefaultFirstThenLexical);
  ASSERT_EQ(document.maps.size(), 3u);
  // This name sorts after the ash-basin entry behind it, so a decoder that sorted the maps would
  // fail here.
  EXPECT_EQ(document.maps[0].filename, "rift-crucible.runtime-arena.json") << "document order is kept";
  EXPECT_EQ(document.default_arena_id, "rift_crucible");
  EXPECT_FALSE(document.order_authority_sha256) << "null reads as absent";

  // White space changes the digest and nothing else.
  const std::string compact = community_test::render(community_test::fixture(community_test::kCatalogueFixture));
  const auto other = CommunityPackageCatalogueCodec::decode(compact);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->document, document);
  // Holds only while the fixture file is laid out differently from what render writes; a fixture
  // saved in exactly the rendered form would give equal digests.
  EXPECT_NE(other->digest, decoded->digest);
  EXPECT_EQ(other->digest.to_hex(), veva_varu::sha256::to_hex(veva_varu::sha256::digest(compact)));
}

// What the writer makes reads back as the same document, in either order
// form, and a text that needs escaping survives the trip (the reader then
// refuses it by its own rules, not as malformed JSON).
TEST(CommunityPackageCatalogue, WrittenCataloguesReadBackAsTheSameDocument) {
  // Starts from a decoded document rather than a hand-made one, so that the first writing begins
  // with values the reader has accepted.
  const auto fixture = CommunityPackageCatalogueCodec::decode(
      community_test::fixture_text(community_test::kCatalogueFixture));
  ASSERT_TRUE(fixture.has_value());
  const std::string written = CommunityPackageCatalogueCodec::encode(fixture->document);
  const auto again = CommunityPackageCatalogueCodec::decode(written);
  ASSERT_TRUE(again.has_value()) << written;
  EXPECT_EQ(again->document, fixture->document);
  // Writing the document read back must give the same bytes, so the writer's output is a fixed
  // point and its digest does not drift from one trip to the next.
  EXPECT_EQ(CommunityPackageCatalogueCodec::encode(again->document), written);

  // Turns the default-first document into a valid lexical one. Each step is needed: a default
  // arena left in place is refused under this order, the names must ascend, and the order fields
  // must match the new positions.
  catalogue::CommunityPackageCatalogueDocument lexical = fixture->document;
  lexical.order = catalogue::CommunityPackageOrder::LexicalRelativePath;
  lexical.default_arena_id.reset();
  std::sort(lexical.maps.begin(), lexical.maps.end(),
            [](const auto& a, const auto& b) { return a.filename < b.filename; });
  // Sorting moves the entries with their old numbers: the ash-basin entry comes first but still
  // holds 1, which would be refused as inconsistent("maps.order").
  for (std::uint32_t i = 0; i < lexical.maps.size(); ++i) lexical.maps[i].order = i;
  const auto plain = CommunityPackageCatalogueCodec::decode(CommunityPackageCatalogueCodec::encode(lexical));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->document, lexical);

  catalogue::CommunityPackageCatalogueDocument odd = lexical;
  odd.maps[0].compiler_version = "a\"b\\c\n";
  const std::string text = CommunityPackageCatalogueCodec::encode(odd);
  EXPECT_NE(text.find(R"("a\"b\\c\u000a")"), std::string::npos) << text;
  const auto refused = CommunityPackageCatalogueCodec::decode(text);
  // A refusal is expected to come from the rules on versions; a malformed error here would mean
  // that the writer's escapes did not parse. The check on the result comes first because error()
  // needs a failed decode.
  if (!refused) {
    EXPECT_NE(refused.error().kind, catalogue::CommunityPackageCatalogueErrorKind::Malformed);
  }
}

TEST(CommunityPackageCatalogue, Reading) {
  // Makes an array from bare JSON tokens, not texts, so "1" becomes the number 1.
  const auto array_of = [](std::initializer_list<const char*> items) {
    Json a = Json::array();
    for (const char* item : items) a.items.push_back(Json::literal(item));
    return a;
  };
  // The other accepted spelling of an enumeration: an object whose single key names the choice and
  // whose value is null.
  const Json object_form = [] {
    Json o = Json::object();
    o.append("", "lexical-relative-path", raw("null"));
    return o;
  }();
  // Three stages show in these rows. Structure and value kinds come first and give the malformed
  // error, then the schema version, then the other rules: version 2 together with a wrong entry
  // order still reports the version. The row with the order as an object also drops the default
  // arena and renames the first map, because the lexical order it selects would refuse the fixture
  // otherwise.
  check({
      {"an unknown key", [](Json& d) { d.append("", "extra", raw("1")); }, kMalformed},
      {"an unknown key in an entry", [](Json& d) { d.append("maps.1", "extra", raw("1")); }, kMalformed},
      {"a repeated key", [](Json& d) { d.append("", "sourceMode", Json::string("published")); }, kMalformed},
      {"no maps", [](Json& d) { d.remove("maps"); }, kMalformed},
      {"no order", [](Json& d) { d.remove("order"); }, kMalformed},
      {"an entry without its source", [](Json& d) { d.remove("maps.2.source"); }, kMalformed},
      {"an unknown order", set_text("order", "random"), kMalformed},
      {"an unknown source mode", set_text("sourceMode", "local"), kMalformed},
      {"the source mode as an object", set("sourceMode", community_test::parse(R"({"published":null})")), kDecodes},
      {"the order as an object", all({set("order", object_form), [](Json& d) { d.remove("defaultArenaId"); },
                                      filename(0, "a.runtime-arena.json")}),
       kDecodes},
      {"schemaVersion as a text", set_text("schemaVersion", "1"), kMalformed},
      {"an entry's order negative", set("maps.0.order", raw("-1")), kMalformed},
      {"an entry's order with a fraction", set("maps.0.order", raw("0.0")), kMalformed},
      {"the authority absent", [](Json& d) { d.remove("orderAuthoritySha256"); }, kDecodes},
      {"the default arena null", set("defaultArenaId", raw("null")), invalid("defaultArenaId")},
      {"the default arena a number", set("defaultArenaId", raw("1")), kMalformed},
      {"the authority a number", set("orderAuthoritySha256", raw("7")), kMalformed},
      {"the document as an array", [](Json& d) {
         // An array form carries values by position, so they are taken in the fixture's member
         // order. The array is built beside d and assigned last, since the loop still reads d's
         // members.
         Json a = Json::array();
         for (auto& [key, value] : d.members) a.items.push_back(value);
         d = a;
       },
       kDecodes},
      {"the document as an array of four", [](Json& d) {
         // With four values the default arena is simply absent, so reading succeeds and the
         // default-first order then refuses it as invalid("defaultArenaId").
         Json a = Json::array();
         for (std::size_t i = 0; i < 4; ++i) a.items.push_back(d.members[i].second);
         d = a;
       },
       invalid("defaultArenaId")},
      {"the document as an array of three", [](Json& d) {
         // One value fewer leaves out something that has no absent form, so this fails in reading
         // already.
         Json a = Json::array();
         for (std::size_t i = 0; i < 3; ++i) a.items.push_back(d.members[i].second);
         d = a;
       },
       kMalformed},
      {"an entry as an array", [](Json& d) {
         // Entries have the array form too, on their own, while the document around them stays an
         // object.
         Json a = Json::array();
         for (auto& [key, value] : d.at("maps.1").members) a.items.push_back(value);
         d.at("maps").items[1] = a;
       },
       kDecodes},
      {"an entry as a short array", set("maps.1", array_of({"1"})), kMalformed},
      {"schemaVersion 2", set("schemaVersion", raw("2")), CommunityPackageCatalogueError{Kind::UnsupportedVersion, {}}},
      {"schemaVersion 2 and a bad entry", all({set("schemaVersion", raw("2")), set("maps.0.order", raw("5"))}),
       CommunityPackageCatalogueError{Kind::UnsupportedVersion, {}}},
  });

  const std::string plain = community_test::render(community_test::fixture(community_test::kCatalogueFixture));
  // True only for the malformed error with its empty path. A false result therefore says that the
  // bytes were readable, not that the catalogue passed the later rules.
  const auto refused = [](const std::string& bytes) {
    const auto decoded = CommunityPackageCatalogueCodec::decode(bytes);
    return !decoded && decoded.error() == kMalformed;
  };
  EXPECT_TRUE(refused(""));
  EXPECT_TRUE(refused(" \n"));
  EXPECT_TRUE(refused(plain + "x"));
  EXPECT_TRUE(refused("\"" + plain + "\""));
  EXPECT_TRUE(refused("\f" + plain)) << "form feed is not a blank";
  // Space, tab, carriage return and line feed are the JSON blanks, accepted on both sides of the
  // document.
  EXPECT_FALSE(refused(" \t\r\n" + plain + " "));
  // Guards the subtraction below: sizes are unsigned, so a fixture above the limit would wrap to a
  // huge padding length.
  ASSERT_LT(plain.size(), CommunityPackageCatalogueCodec::kMaxDocumentBytes);
  // Fills up with blanks to exactly the limit. That size is still read and one blank more is
  // refused, so the limit is inclusive and counts trailing white space.
  const std::string padded = plain + std::string(CommunityPackageCatalogueCodec::kMaxDocumentBytes - plain.size(), ' ');
  EXPECT_FALSE(refused(padded));
  EXPECT_TRUE(refused(padded + " "));
}

// Rows with two faults fix the order of the rules: an entry's position before its filename, one
// entry completely before the next, all entries before the order rule, and the order rule before
// uniqueness. Within uniqueness, filenames come before arena ids. Moving a check in the validator
// changes which error these rows get.
TEST(CommunityPackageCatalogue, Entries) {
  const std::string hex64(64, 'a');
  // The ending ".runtime-arena.json" has 19 bytes, so a name of 19 has an empty stem and one of 20
  // the shortest valid stem. At the top, 1 + 191 + 19 = 211 bytes pass and 212 do not. Replacement
  // names also keep the entries after the first ascending, so that a row expected to decode is not
  // stopped by the order rule. The last two rows show that the authority digest is not checked
  // under the default-first order.
  check({
      {"no entries", set("maps", Json::array()), invalid("maps")},
      {"32 entries", maps_to(32), kDecodes},
      {"33 entries", maps_to(33), invalid("maps")},
      {"the first entry's order 1 with a bad filename", all({set("maps.0.order", raw("1")), filename(0, "x")}),
       inconsistent("maps.order")},
      {"the last entry's order 1", set("maps.2.order", raw("1")), inconsistent("maps.order")},
      {"a filename of 19 bytes", filename(1, ".runtime-arena.json"), invalid("maps.filename")},
      {"a filename of 20 bytes", filename(1, "b.runtime-arena.json"), kDecodes},
      {"a filename of 211 bytes", filename(2, "c" + std::string(191, 'x') + ".runtime-arena.json"), kDecodes},
      {"a filename of 212 bytes", filename(2, "c" + std::string(192, 'x') + ".runtime-arena.json"),
       invalid("maps.filename")},
      {"a filename with another ending", filename(1, "ash-basin.runtime-arena.jsn"), invalid("maps.filename")},
      {"a filename beginning with a hyphen", filename(1, "-ash.runtime-arena.json"), invalid("maps.filename")},
      {"a filename with a slash", filename(1, "maps/ash.runtime-arena.json"), invalid("maps.filename")},
      {"a filename with a blank", filename(1, "ash basin.runtime-arena.json"), invalid("maps.filename")},
      {"a filename with dots and underscores", filename(1, "b.2_x.runtime-arena.json"), kDecodes},
      {"a source unlike its filename", set_text("maps.1.source", "other.runtime-arena.json"), invalid("maps.filename")},
      {"an arena id with a dot", set_text("maps.1.arenaId", "ash.2"), invalid("maps.arenaId")},
      {"an arena id of 128", set_text("maps.1.arenaId", std::string(128, 'A')), kDecodes},
      {"an arena id of 129", set_text("maps.1.arenaId", std::string(129, 'A')), invalid("maps.arenaId")},
      {"an upper-case gameplay digest", set_text("maps.1.sourceGameplaySha256", std::string(64, 'A')),
       invalid("maps.sourceGameplaySha256")},
      {"an upper-case hex digit in the artifact digest", set_text("maps.1.artifactSha256", std::string(63, 'a') + "F"),
       invalid("maps.artifactSha256")},
      {"an arena schema version 2", set("maps.1.schemaVersion", raw("2")), invalid("maps.compatibility")},
      {"a compiler version with a plus", set_text("maps.1.compilerVersion", "1+2"), invalid("maps.compatibility")},
      {"an empty generator version", set_text("maps.1.generatorVersion", ""), invalid("maps.compatibility")},
      {"a ruleset version of 65", set_text("maps.1.rulesetVersion", std::string(65, 'v')), invalid("maps.compatibility")},
      {"a ruleset version of 64", set_text("maps.1.rulesetVersion", std::string(64, 'v')), kDecodes},
      {"entries are checked one after the other",
       all({set_text("maps.1.artifactSha256", "x"), set_text("maps.2.arenaId", "")}), invalid("maps.artifactSha256")},
      {"entry rules before the order rule", all({filename(1, "zz.runtime-arena.json"), set_text("maps.2.arenaId", "")}),
       invalid("maps.arenaId")},
      {"order before uniqueness", all({filename(2, "ash-basin.runtime-arena.json"), set_text("defaultArenaId", "x")}),
       inconsistent("defaultArenaId")},
      {"two entries with one filename", filename(2, "ash-basin.runtime-arena.json"), invalid("maps.filename")},
      {"two entries with one arena id", set_text("maps.2.arenaId", "ash-basin-02"), invalid("maps.arenaId")},
      {"two entries with one gameplay digest",
       [](Json& d) { d.set("maps.2.sourceGameplaySha256", d.at("maps.1.sourceGameplaySha256")); },
       invalid("maps.sourceGameplaySha256")},
      {"two entries with one artifact digest",
       [](Json& d) { d.set("maps.2.artifactSha256", d.at("maps.0.artifactSha256")); }, invalid("maps.artifactSha256")},
      {"filenames before arena ids",
       all({filename(2, "ash-basin.runtime-arena.json"), set_text("maps.2.arenaId", "ash-basin-02")}),
       invalid("maps.filename")},
      {"an authority digest of upper-case hex", set_text("orderAuthoritySha256", std::string(64, 'A')), kDecodes},
      {"an authority digest with the default-first order", set_text("orderAuthoritySha256", hex64), kDecodes},
  });
}

TEST(CommunityPackageCatalogue, Orders) {
  const std::string hex64(64, 'a');
  // Changes the order alone; the fixture's default arena stays, and a lexical catalogue must not
  // have one, so most rows pair this with no_default.
  const Change lexical = set_text("order", "lexical-relative-path");
  const Change explicit_order = set_text("order", "explicit-arena-id-list-v1");
  const Change no_default = [](Json& d) { d.remove("defaultArenaId"); };
  // The fixture opens with a "rift" name, which is out of place in a sorted list. "a-rift" goes
  // before "ash-basin" because the hyphen (0x2D) is below 's' (0x73).
  const Change first_sorted = filename(0, "a-rift.runtime-arena.json");
  // Names compare by byte: 'B' (0x42) precedes 'a' (0x61), and "a." precedes "ab" because '.'
  // (0x2E) is below 'b' (0x62). Equal neighbours pass the order rule and are caught by uniqueness,
  // hence invalid("maps.filename"). Default-first wants the first entry's arena id to equal the
  // default and only the rest sorted. The explicit order leaves the names unsorted but needs both
  // a default and a lower-case authority digest, the default being checked first.
  check({
      {"lexical with a default arena", all({lexical, first_sorted}), inconsistent("order.lexical")},
      {"lexical with a null default arena", all({lexical, first_sorted, set("defaultArenaId", raw("null"))}), kDecodes},
      {"lexical, sorted", all({lexical, first_sorted, no_default}), kDecodes},
      {"lexical, not sorted", all({lexical, no_default}), inconsistent("order.lexical")},
      {"lexical on bytes: upper case first",
       all({lexical, no_default, filename(0, "B.runtime-arena.json"), filename(1, "a.runtime-arena.json")}), kDecodes},
      {"lexical on bytes: lower case before upper case",
       all({lexical, no_default, filename(0, "a.runtime-arena.json"), filename(1, "B.runtime-arena.json")}),
       inconsistent("order.lexical")},
      {"lexical on bytes: the shorter stem first",
       all({lexical, no_default, filename(0, "a.runtime-arena.json"), filename(1, "ab.runtime-arena.json")}), kDecodes},
      {"lexical with equal filenames", all({lexical, no_default, filename(0, "ash-basin.runtime-arena.json")}),
       invalid("maps.filename")},
      {"default first: without a default", no_default, invalid("defaultArenaId")},
      {"default first: a default that is no arena id", set_text("defaultArenaId", "rift crucible"),
       inconsistent("defaultArenaId")},
      {"default first: a default of another entry", set_text("defaultArenaId", "ash-basin-02"),
       inconsistent("defaultArenaId")},
      {"default first: the rest not sorted", filename(2, "a.runtime-arena.json"), inconsistent("order.defaultFirst")},
      {"default first: the default sorted first too", first_sorted, kDecodes},
      {"explicit with an authority", all({explicit_order, set_text("orderAuthoritySha256", hex64),
                                          filename(1, "z.runtime-arena.json")}),
       kDecodes},
      {"explicit without an authority", explicit_order, invalid("orderAuthoritySha256")},
      {"explicit with an upper-case authority", all({explicit_order, set_text("orderAuthoritySha256", std::string(64, 'A'))}),
       invalid("orderAuthoritySha256")},
      {"explicit with a short authority", all({explicit_order, set_text("orderAuthoritySha256", std::string(63, 'a'))}),
       invalid("orderAuthoritySha256")},
      {"explicit: the default before the authority", all({explicit_order, no_default}), invalid("defaultArenaId")},
  });
}

TEST(CommunityPackageCatalogue, ValidationFunctions) {
  namespace validation = catalogue::validation;
  EXPECT_TRUE(validation::valid_version("1"));
  EXPECT_TRUE(validation::valid_version("v2.0_rc-1"));
  EXPECT_FALSE(validation::valid_version(""));
  EXPECT_FALSE(validation::valid_version(".1"));
  EXPECT_FALSE(validation::valid_version(std::string(65, '1')));
  // The repeated value is not next to its twin, so comparing neighbours only would miss it. The
  // path passed in comes back in the error, and the first two values alone pass.
  const std::string_view values[] = {"a", "b", "a"};
  EXPECT_EQ(validation::unique(values, "maps.arenaId"), std::unexpected(invalid("maps.arenaId")));
  EXPECT_TRUE(validation::unique(std::span(values).first(2), "maps.arenaId"));
  EXPECT_EQ(catalogue::kind_name(Kind::UnsupportedVersion), "unsupported-version");
}

}  // namespace

}  // namespace package_catalogue_test
