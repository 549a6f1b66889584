// The packaged arena catalogue: what a decoded catalogue holds, and every
// refusal by the rule that gives it.
#include "qorv_game_product/arena/arena_catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/catalogue_documents.h"

namespace arena_catalogue_test {
namespace {

namespace ac = qorv_game_product::arena_catalogue;
using Error = ac::GameArenaCatalogueError;
using qorv_game_product_testing::CatalogueDocument;
using qorv_game_product_testing::catalogue_entry;
using qorv_game_product_testing::default_first;
using qorv_game_product_testing::json_string;

constexpr const char* kPath = "/opt/game/content/MapCatalogue.json";

// Renders the fixture to text and decodes it, so a test edits members of a document instead of raw
// JSON. Tests that need exact bytes, such as a size or a repeated member, call
// GameArenaCatalogue::decode themselves.
std::expected<ac::GameArenaCatalogue, Error> decode(const CatalogueDocument& document,
                                                    const std::string& path = kPath) {
  const std::string text = document.text();
  return ac::GameArenaCatalogue::decode(text, path);
}

TEST(ArenaCatalogue, DecodesEntriesWithTheirPathsAndDigests) {
  // The first id listed becomes the document's default arena, and that mode wants the default in
  // first position. The ids after it are in lexical order, canyon before season-2/ridge, because
  // the order rule covers them.
  const auto catalogue = decode(default_first({"ridge-01", "canyon", "season-2/ridge"}));
  ASSERT_TRUE(catalogue) << ac::error_name(catalogue.error());
  ASSERT_EQ(catalogue->entries.size(), 3u);
  EXPECT_EQ(catalogue->default_index, 0u);
  const ac::GameArenaCatalogueEntry& first = catalogue->entries[0];
  EXPECT_EQ(first.path, "/opt/game/content/Maps/ridge-01.runtime-arena.json");
  EXPECT_EQ(first.filename, "ridge-01.runtime-arena.json");
  EXPECT_EQ(first.arena_id, "ridge-01");
  EXPECT_EQ(first.compiler_version, "arena-compiler-v2");
  EXPECT_EQ(first.generator_version, "arena-gen-v2");
  EXPECT_EQ(first.ruleset_version, "power-grid-v1");
  // The fixture hashes the words artifact and gameplay followed by the arena id. Entries with
  // different ids therefore get different digests and do not trip the duplicate rule by accident.
  EXPECT_EQ(first.artifact_sha256, veva_varu::sha256::digest("artifact ridge-01"));
  EXPECT_EQ(first.source_gameplay_sha256, veva_varu::sha256::digest("gameplay ridge-01"));
  EXPECT_EQ(first.schema_version, 1u);
  // An arena id may hold "/"; the file name of the fixture replaces it.
  EXPECT_EQ(catalogue->entries[2].arena_id, "season-2/ridge");
  EXPECT_EQ(catalogue->entries[2].path, "/opt/game/content/Maps/season-2-ridge.runtime-arena.json");
}

TEST(ArenaCatalogue, SizeBounds) {
  // The second argument makes the document exactly that many bytes long. One more space is white
  // space the JSON rules accept after a document, so the refusal below can come from the size
  // alone.
  const std::string exact = qorv_game_product_testing::numbered(3, ac::kMaxCatalogueBytes).text();
  ASSERT_EQ(exact.size(), ac::kMaxCatalogueBytes);
  EXPECT_TRUE(ac::GameArenaCatalogue::decode(exact, kPath));
  EXPECT_EQ(ac::GameArenaCatalogue::decode(exact + " ", kPath).error(), Error::TooLarge);
  // An empty text shares the error of an oversized one; it does not reach the parser and come back
  // as Json.
  EXPECT_EQ(ac::GameArenaCatalogue::decode("", kPath).error(), Error::TooLarge);
  // The size is judged before the path.
  EXPECT_EQ(ac::GameArenaCatalogue::decode("", "relative").error(), Error::TooLarge);
}

TEST(ArenaCatalogue, CataloguePaths) {
  struct Row {
    std::string path;
    std::optional<std::string> first_entry;  // none: InvalidPath
  };
  // A path needs a root, either / or a drive with /, and a directory for Maps/ to sit in.
  // /MapCatalogue.json is refused for having none, while D:/MapCatalogue.json passes. Control
  // characters have to be judged as decoded characters: U+0085 and é are both two bytes above
  // 0x7F, yet the first is refused and the second kept unchanged in the entry path.
  const Row rows[] = {
      {"/MapCatalogue.json", std::nullopt},
      {"D:/games/MapCatalogue.json", "D:/games/Maps/ridge-01.runtime-arena.json"},
      {"D:/MapCatalogue.json", "D:/Maps/ridge-01.runtime-arena.json"},
      {"/games\\MapCatalogue.json", std::nullopt},
      {"games/MapCatalogue.json", std::nullopt},
      {"D:MapCatalogue.json", std::nullopt},
      {"/games/tab\there/MapCatalogue.json", std::nullopt},
      {"/games/\xC2\x85/MapCatalogue.json", std::nullopt},  // U+0085, a C1 control
      {"/games/caf\xC3\xA9/MapCatalogue.json", "/games/caf\xC3\xA9/Maps/ridge-01.runtime-arena.json"},
      {"/" + std::string(4095, 'a'), std::nullopt},  // a file directly in the root
      {"/a/" + std::string(4094, 'b'), std::nullopt},  // 4,097 bytes
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    // The document is the same valid one in every row, so a refusal can come from the path alone.
    const auto catalogue = decode(default_first({"ridge-01"}), row.path);
    if (row.first_entry) {
      ASSERT_TRUE(catalogue) << row.path;
      EXPECT_EQ(catalogue->entries[0].path, *row.first_entry);
    } else {
      ASSERT_FALSE(catalogue) << row.path;
      EXPECT_EQ(catalogue.error(), Error::InvalidPath) << row.path;
    }
  }
}

// The accepted range is 1 to 128 entries. Both ends outside it, 129 and none, answer Unsupported
// rather than an entry error.
TEST(ArenaCatalogue, EntryCounts) {
  EXPECT_TRUE(decode(qorv_game_product_testing::numbered(128)));
  EXPECT_EQ(decode(qorv_game_product_testing::numbered(129)).error(), Error::Unsupported);
  CatalogueDocument empty = default_first({"ridge-01"});
  empty.maps.clear();
  EXPECT_EQ(decode(empty).error(), Error::Unsupported);
}

// The document edited, and the refusal it must give (none: accepted).
struct Case {
  const char* name;
  // Receives a valid document and changes it in place. Values in header and maps are raw JSON
  // text, so numbers and null are written as they stand and strings go through json_string for
  // their quotes.
  std::function<void(CatalogueDocument&)> edit;
  std::optional<Error> error;
};

// Runs a table of edits, each on a fresh valid document, so no case sees the edit of another. A
// failed ASSERT here returns from this helper only: the remaining cases of the list are skipped,
// but the calling test goes on.
void expect_cases(const std::vector<std::string>& ids, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    CatalogueDocument document = default_first(ids);
    c.edit(document);
    const auto catalogue = decode(document);
    if (c.error) {
      ASSERT_FALSE(catalogue) << c.name;
      // Names are compared instead of enum values so that a failure prints readable words.
      EXPECT_EQ(ac::error_name(catalogue.error()), ac::error_name(*c.error)) << c.name;
    } else {
      // The streamed message is evaluated only when the expectation fails, which is when error()
      // may be read; on an accepted catalogue there is no error to read.
      EXPECT_TRUE(catalogue) << c.name << ": " << ac::error_name(catalogue.error());
    }
  }
}

TEST(ArenaCatalogue, JsonShape) {
  // These refusals concern the form: member names, types and number ranges. 4294967296 is 2^32,
  // one above the largest 32-bit unsigned value, so it is a Json error, while schema 2 fits and is
  // refused later as Unsupported.
  expect_cases({"ridge-01", "canyon"},
               {
                   {"unknown top-level member", [](auto& d) { d.header["extra"] = "1"; }, Error::Json},
                   {"unknown entry member", [](auto& d) { d.maps[1]["title"] = json_string("x"); }, Error::Json},
                   {"missing source", [](auto& d) { d.maps[1].erase("source"); }, Error::Json},
                   {"missing sourceMode", [](auto& d) { d.header.erase("sourceMode"); }, Error::Json},
                   {"negative order", [](auto& d) { d.maps[1]["order"] = "-1"; }, Error::Json},
                   {"fractional order", [](auto& d) { d.maps[1]["order"] = "1.0"; }, Error::Json},
                   {"schema beyond 32 bits", [](auto& d) { d.header["schemaVersion"] = "4294967296"; }, Error::Json},
                   {"order as text", [](auto& d) { d.maps[1]["order"] = json_string("1"); }, Error::Json},
                   {"text after the document", [](auto& d) { d.trailing = " x"; }, Error::Json},
                   {"white space around", [](auto& d) { d.trailing = " \n\t"; }, std::nullopt},
                   {"optional members as null",
                    [](auto& d) {
                      // Lexical mode refuses a default arena, so acceptance here shows that null
                      // counts as an absent member.
                      d.header["order"] = json_string("lexical-relative-path");
                      d.header["defaultArenaId"] = "null";
                      d.header["orderAuthoritySha256"] = "null";
                      // Canyon has to come before ridge-01 in lexical mode. Swapping the entries
                      // carries their order numbers along, so these are rewritten to match the new
                      // positions 0 and 1.
                      std::swap(d.maps[0], d.maps[1]);
                      d.maps[0]["order"] = "0";
                      d.maps[1]["order"] = "1";
                    },
                    std::nullopt},
               });
  // A repeated member is refused whatever it repeats.
  const std::string repeated =
      default_first({"ridge-01"}).text().insert(1, "\"schemaVersion\":1,");
  // The member is inserted right after the opening brace. It has the same value as the original,
  // so the repetition itself is what gets refused.
  EXPECT_EQ(ac::GameArenaCatalogue::decode(repeated, kPath).error(), Error::Json);
  std::string repeated_entry = default_first({"ridge-01"}).text();
  // The search relies on arenaId being the first member the fixture writes in an entry; the
  // insertion goes just inside that entry's brace.
  repeated_entry.insert(repeated_entry.find("{\"arenaId\"") + 1, "\"order\":0,");
  EXPECT_EQ(ac::GameArenaCatalogue::decode(repeated_entry, kPath).error(), Error::Json);
  EXPECT_EQ(ac::GameArenaCatalogue::decode("[]", kPath).error(), Error::Json);
  EXPECT_EQ(ac::GameArenaCatalogue::decode(
                R"({"maps":{},"order":"lexical-relative-path","schemaVersion":1,"sourceMode":"published"})", kPath)
                .error(),
            Error::Json);
  // A text that breaks off inside the array is a Json error like any other malformed form.
  EXPECT_EQ(ac::GameArenaCatalogue::decode("{\"maps\":[", kPath).error(), Error::Json);
}

TEST(ArenaCatalogue, Header) {
  // The members are present and of the right type, but their values are not ones the decoder
  // knows. That separates Unsupported from the Json error a missing sourceMode gives.
  expect_cases({"ridge-01"},
               {
                   {"schema 2", [](auto& d) { d.header["schemaVersion"] = "2"; }, Error::Unsupported},
                   {"unknown order mode", [](auto& d) { d.header["order"] = json_string("by-size"); }, Error::Unsupported},
                   {"source mode", [](auto& d) { d.header["sourceMode"] = json_string("local"); }, Error::Unsupported},
               });
}

TEST(ArenaCatalogue, OrderModes) {
  // Gives entry i the directory dirs[i], which lets a case choose the lexical order freely. There
  // must be no more directories than entries.
  const auto sources = [](CatalogueDocument& d, std::initializer_list<const char*> dirs) {
    std::size_t i = 0;
    for (const char* dir : dirs) {
      auto& entry = d.maps[i++];
      std::string file = entry["filename"];
      // The file name is kept as the last piece, since a source ending in another name is an
      // InvalidEntry. The stored filename is JSON text, so substr cuts off its two quotes:
      // "canyon.runtime-arena.json" under a becomes a/canyon.runtime-arena.json.
      entry["source"] = json_string(std::string(dir) + "/" + file.substr(1, file.size() - 2));
    }
  };
  // Already quoted JSON text, so the cases assign it to the header directly.
  const std::string authority = json_string(qorv_game_product_testing::hex_digest("authority"));
  // With b, a, c the default sits in b and is not compared; the rest, a/canyon and c/delta,
  // ascend. With b, c, a the rest is c/canyon and a/delta, which descends and is refused.
  expect_cases(
      {"ridge-01", "canyon", "delta"},
      {
          {"only the entries after the default are ordered", [&](auto& d) { sources(d, {"b", "a", "c"}); },
           std::nullopt},
          {"the last two swapped", [&](auto& d) { sources(d, {"b", "c", "a"}); }, Error::InvalidOrder},
          {"default not first",
           [](auto& d) { d.header["defaultArenaId"] = json_string("canyon"); }, Error::InvalidOrder},
          {"default missing", [](auto& d) { d.header.erase("defaultArenaId"); }, Error::InvalidOrder},
          {"malformed default", [](auto& d) { d.header["defaultArenaId"] = json_string("Ridge-01"); },
           Error::InvalidOrder},
          {"authority in this mode", [&](auto& d) { d.header["orderAuthoritySha256"] = authority; },
           Error::InvalidOrder},
          {"explicit list in any order",
           [&](auto& d) {
             // The directories descend on purpose. In this mode the sources need not be sorted,
             // but the authority digest must be there, as the next case shows.
             d.header["order"] = json_string("explicit-arena-id-list-v1");
             d.header["orderAuthoritySha256"] = authority;
             sources(d, {"z", "y", "x"});
           },
           std::nullopt},
          {"explicit list without authority",
           [](auto& d) { d.header["order"] = json_string("explicit-arena-id-list-v1"); }, Error::InvalidOrder},
          {"explicit list with an upper-case authority",
           [&](auto& d) {
             d.header["order"] = json_string("explicit-arena-id-list-v1");
             std::string upper = authority;
             // The quotes pass through toupper unchanged, so the text stays a valid JSON string.
             // The cast matters because toupper is undefined for negative char values.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             d.header["orderAuthoritySha256"] = upper;
           },
           Error::InvalidOrder},
          {"lexical with a default", [](auto& d) { d.header["order"] = json_string("lexical-relative-path"); },
           Error::InvalidOrder},
          {"lexical out of order",
           [](auto& d) {
             d.header["order"] = json_string("lexical-relative-path");
             // The default has to go, or the refusal would be the one of the case above instead of
             // the one for ridge-01 standing before canyon.
             d.header.erase("defaultArenaId");
           },
           Error::InvalidOrder},
      });
  // Lexical order over every entry; no default, so the first is the default.
  CatalogueDocument lexical = default_first({"alpha", "beta", "gamma"});
  lexical.header["order"] = json_string("lexical-relative-path");
  lexical.header.erase("defaultArenaId");
  const auto catalogue = decode(lexical);
  ASSERT_TRUE(catalogue) << ac::error_name(catalogue.error());
  EXPECT_EQ(catalogue->default_index, 0u);
}

TEST(ArenaCatalogue, EntryRules) {
  // With two ids there is a single entry after the default, so changing its source cannot break
  // the order rule and hide the entry error.
  expect_cases(
      {"ridge-01", "canyon"},
      {
          {"order 1 in first position", [](auto& d) { d.maps[0]["order"] = "1"; }, Error::InvalidEntry},
          {"arena id beginning with -",
           [](auto& d) {
             // The whole entry is rebuilt from the new id; the first argument is its order number
             // and must equal its position in maps.
             d.maps[1] = catalogue_entry(1, "-canyon");
           },
           Error::InvalidEntry},
          {"upper-case arena id", [](auto& d) { d.maps[1]["arenaId"] = json_string("Canyon"); }, Error::InvalidEntry},
          {"arena id of 97 bytes", [](auto& d) { d.maps[1]["arenaId"] = json_string(std::string(97, 'a')); },
           Error::InvalidEntry},
          {"source with a . piece",
           [](auto& d) { d.maps[1]["source"] = json_string("maps/./canyon.runtime-arena.json"); }, Error::InvalidEntry},
          {"source with a .. piece",
           [](auto& d) { d.maps[1]["source"] = json_string("maps/../canyon.runtime-arena.json"); }, Error::InvalidEntry},
          {"source ending in /", [](auto& d) { d.maps[1]["source"] = json_string("maps/canyon.runtime-arena.json/"); },
           Error::InvalidEntry},
          {"source beginning with /", [](auto& d) { d.maps[1]["source"] = json_string("/canyon.runtime-arena.json"); },
           Error::InvalidEntry},
          {"doubled /", [](auto& d) { d.maps[1]["source"] = json_string("maps//canyon.runtime-arena.json"); },
           Error::InvalidEntry},
          {"source with a drive", [](auto& d) { d.maps[1]["source"] = json_string("C:/canyon.runtime-arena.json"); },
           Error::InvalidEntry},
          {"last piece differing in case",
           [](auto& d) { d.maps[1]["source"] = json_string("maps/Canyon.runtime-arena.json"); }, Error::InvalidEntry},
          {"bare file name as source", [](auto& d) { d.maps[1]["source"] = json_string("canyon.runtime-arena.json"); },
           std::nullopt},
          {"file name without the suffix", [](auto& d) { d.maps[1]["filename"] = json_string("canyon.json"); },
           Error::InvalidEntry},
          {"file name with a space",
           [](auto& d) {
             // File name and source both get the space, so they still agree and the mismatch rule
             // cannot be what refuses the entry.
             d.maps[1]["filename"] = json_string("can yon.runtime-arena.json");
             d.maps[1]["source"] = json_string("maps/can yon.runtime-arena.json");
           },
           Error::InvalidEntry},
          {"generator version with a space", [](auto& d) { d.maps[1]["generatorVersion"] = json_string("arena gen"); },
           Error::InvalidEntry},
          {"empty ruleset version", [](auto& d) { d.maps[1]["rulesetVersion"] = json_string(""); }, Error::InvalidEntry},
          {"another compiler", [](auto& d) { d.maps[1]["compilerVersion"] = json_string("arena-compiler-v3"); },
           Error::InvalidEntry},
          {"entry schema 2", [](auto& d) { d.maps[1]["schemaVersion"] = "2"; }, Error::InvalidEntry},
          {"upper-case digest",
           [](auto& d) {
             // 64 characters is the right length, which leaves the upper case as the reason. The
             // next case is the reverse: valid letters, one character short.
             d.maps[1]["artifactSha256"] = json_string(std::string(64, 'A'));
           },
           Error::InvalidEntry},
          {"short digest", [](auto& d) { d.maps[1]["sourceGameplaySha256"] = json_string(std::string(63, 'a')); },
           Error::InvalidEntry},
      });
}

TEST(ArenaCatalogue, DuplicatesAndTheOrderEntriesAreJudgedIn) {
  // Builds an edit that copies one member of the second entry over the third, so the document
  // needs at least three entries. The captured pointer stays valid because the callers pass string
  // literals.
  const auto same = [](const char* member) {
    return [member](CatalogueDocument& d) { d.maps[2][member] = d.maps[1][member]; };
  };
  expect_cases({"ridge-01", "canyon", "delta"},
               {
                   {"file names differing only in case",
                    [](auto& d) {
                      d.maps[2]["filename"] = json_string("CANYON.runtime-arena.json");
                      // The source follows the new file name, and its directory keeps the order
                      // rule satisfied: upper case sorts before lower case, so maps/CANYON would
                      // come before maps/canyon, whereas nmaps sorts after maps.
                      d.maps[2]["source"] = json_string("nmaps/CANYON.runtime-arena.json");
                    },
                    Error::Duplicate},
                   {"same arena id", same("arenaId"), Error::Duplicate},
                   {"same gameplay digest", same("sourceGameplaySha256"), Error::Duplicate},
                   {"same artifact digest", same("artifactSha256"), Error::Duplicate},
                   {"invalid entry after a duplicate pair",
                    [&](auto& d) {
                      // This case and the next one together fix the order of judging: entries are
                      // taken one after another, each against the entry rules and against those
                      // before it. Checking all entry rules first would give InvalidEntry in both
                      // cases, and checking all duplicates first would give Duplicate in both.
                      same("arenaId")(d);
                      d.maps.push_back(catalogue_entry(3, "zulu"));
                      d.maps[3]["schemaVersion"] = "2";
                    },
                    Error::Duplicate},
                   {"duplicate pair after an invalid entry",
                    [&](auto& d) {
                      // The invalid entry now stands at index 1, ahead of the pair at 2 and 3, so
                      // it is reported first.
                      d.maps[1]["schemaVersion"] = "2";
                      d.maps.push_back(catalogue_entry(3, "zulu"));
                      d.maps[3]["arenaId"] = d.maps[2]["arenaId"];
                    },
                    Error::InvalidEntry},
               });
  // The same source twice passes the lexical order rule (equal neighbours)
  // and is then a duplicate.
  CatalogueDocument lexical = default_first({"alpha", "beta"});
  lexical.header["order"] = json_string("lexical-relative-path");
  lexical.header.erase("defaultArenaId");
  // File name and source are copied together so that the entry stays valid by itself; arena ids
  // and digests still differ.
  lexical.maps[1]["filename"] = lexical.maps[0]["filename"];
  lexical.maps[1]["source"] = lexical.maps[0]["source"];
  EXPECT_EQ(decode(lexical).error(), Error::Duplicate);
}

TEST(ArenaCatalogue, Helpers) {
  // Two equal sources and a longer one that starts with them: equal neighbours count as ordered, a
  // prefix comes before its extension, and an empty list is ordered.
  ac::PackagedEntry a, b, c;
  a.source = "maps/a";
  b.source = "maps/a";
  c.source = "maps/ab";
  EXPECT_TRUE(ac::lexically_ordered(std::vector<ac::PackagedEntry>{a, b, c}));
  EXPECT_FALSE(ac::lexically_ordered(std::vector<ac::PackagedEntry>{c, a}));
  EXPECT_TRUE(ac::lexically_ordered({}));
  const std::string hex = qorv_game_product_testing::hex_digest("x");
  EXPECT_EQ(ac::decode_sha256(hex), veva_varu::sha256::digest("x"));
  // Dropping one digit and adding G keeps the length at 64, so the letter is what fails. The next
  // line has valid digits but 65 of them.
  EXPECT_FALSE(ac::decode_sha256(hex.substr(1) + "G"));
  EXPECT_FALSE(ac::decode_sha256(hex + "0"));
  // A document without a default id is refused by valid_default; a well-formed id, here with a
  // slash, an underscore and a dot, is handed back unchanged.
  ac::PackagedCatalogue document;
  EXPECT_EQ(ac::valid_default(document).error(), Error::InvalidOrder);
  document.default_arena_id = "season-2/ridge_a.b";
  EXPECT_EQ(ac::valid_default(document), "season-2/ridge_a.b");
}

}  // namespace

}  // namespace arena_catalogue_test
