// Community map admission over the fixture maps and a resource source in
// memory: the refusal of every check in its order with its text and start-up
// code, the admitted set and its rotation, and the helpers admission rests on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qorv_protocol/module_pack_set.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/qorv_match_runtime.h"
#include "server_fixtures.h"
#include "veva_varu/panic.h"

namespace community_maps_test {
namespace {

namespace maps = qorv_server::community_maps;
namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;
using server_test::MemoryResources;

// The same JSON with a line break and two blanks of indentation after every
// "{", "[" and ",", outside strings.
std::string reindented(const std::string& json) {
  std::string out;
  // Two flags are enough because the JSON is only copied, not parsed. For example {"a,b":[1,2]}
  // gains a break after "{", after "[" and after the comma between 1 and 2, while the comma inside
  // "a,b" is left alone. A break added inside a string would change its value and not just the
  // layout.
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    // The character goes out before it is classified, so the added blanks land behind the bracket
    // or comma and nothing from the input is dropped.
    out.push_back(c);
    if (in_string) {
      if (escaped) {
        // An escape covers exactly one character. So \" does not end the string, while in \\" the
        // second backslash uses up the escape and the quote does end it.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[' || c == ',') {
      out.append("\n  ");
    }
  }
  return out;
}

// One case of the admission: the fixture configuration (and the catalogue
// with `package`) after `change`, over the fixture maps after `change_files`.
struct AdmissionRow {
  const char* name;
  // True passes the catalogue to admission, false passes a null pointer. A row that changes the
  // catalogue therefore has to set this to true, or its change is never looked at.
  bool package;
  // Runs before admission on this row's own copies of the configuration and the catalogue. The
  // catalogue is changed even when `package` is false and it is not handed over.
  std::function<void(server_config::CommunityGameplay&, package_catalogue::DecodedCommunityPackageCatalogue&)> change;
  std::function<void(MemoryResources&)> change_files;
  // The exact message expected. All mismatch rows share start-up code 28, so only this text tells
  // which check refused.
  std::string text;
  std::uint32_t code;
};

// Rows that change nothing still need something to call, since the loop invokes both functions
// unconditionally and calling an empty std::function throws.
void no_change(server_config::CommunityGameplay&, package_catalogue::DecodedCommunityPackageCatalogue&) {}
void no_file_change(MemoryResources&) {}

// The map configured for "harbor.runtime-arena.json" (the first by id).
server_config::CommunityMap& harbor(server_config::CommunityGameplay& gameplay) { return gameplay.maps.at(0); }

// Rows start from fixtures that admission accepts and usually break one thing, so the expected
// text names the check that must catch it. A new check in admission needs a row here with its own
// text and code.
TEST(CommunityMapAdmission, EachCheckRefusesWithItsTextAndCode) {
  const std::string harbor_bytes = server_test::data_file("maps/harbor.runtime-arena.json");
  // Sixty-four lower-case hex characters, so it passes the check on the digest's form and is
  // refused only where digests are compared. The upper-case and shortened digests stop earlier,
  // with "sha256".
  const auto other_digest = std::string(64, 'e');
  // The over-long locator is built from its parts: a root of 4097 - 1 - file length, one slash and
  // the file name make 4,097 bytes, one over the limit. The row without maps leaves the rotation's
  // ids unknown as well, yet expects "initialMapId", which fixes that the initial map is checked
  // before the rotation's ids are looked up.
  const AdmissionRow rows[] = {
      {"host read failure", false, no_change,
       [](MemoryResources& r) { r.refuse({qorv_host_api::HostResourceError::Kind::HostRejected, 0, 0, 7}); },
       "Community arena host read failed", 24},
      {"absent file", false, no_change, [](MemoryResources& r) { r.remove(3, "maps/harbor.runtime-arena.json"); },
       "Community arena is unavailable", 25},
      {"4,097-byte locator", false,
       [](auto& g, auto&) { g.content_root = std::string(4097 - 1 - harbor(g).file.size(), 'r'); }, no_file_change,
       "logical resource locator is invalid", 26},
      {"locator with a backslash", false, [](auto& g, auto&) { g.content_root = "maps\\win"; }, no_file_change,
       "logical resource locator is invalid", 26},
      {"re-indented map", false, no_change,
       [&](MemoryResources& r) { r.put(3, "maps/harbor.runtime-arena.json", reindented(harbor_bytes)); },
       "Community arena mismatch: canonicalBytes", 28},
      {"arena id", false, [](auto& g, auto&) { harbor(g).arena_id = "harbour"; }, no_file_change,
       "Community arena mismatch: arenaId", 28},
      {"upper-case digest", false,
       [](auto& g, auto&) {
         for (char& c : harbor(g).gameplay_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       no_file_change, "Community arena mismatch: sha256", 28},
      {"short artifact digest", false, [](auto& g, auto&) { harbor(g).artifact_sha256.pop_back(); }, no_file_change,
       "Community arena mismatch: sha256", 28},
      {"gameplay digest", false, [&](auto& g, auto&) { harbor(g).gameplay_sha256 = other_digest; }, no_file_change,
       "Community arena mismatch: gameplaySha256", 28},
      {"artifact digest", false, [&](auto& g, auto&) { harbor(g).artifact_sha256 = other_digest; }, no_file_change,
       "Community arena mismatch: artifactSha256", 28},
      {"ruleset version", false, [](auto& g, auto&) { g.ruleset_version = "power-grid-v2"; }, no_file_change,
       "Community arena mismatch: rulesetVersion", 28},
      {"package lacks the file", true, [](auto&, auto& c) { c.document.maps.at(0).filename = "harbour.json"; },
       no_file_change, "Community arena mismatch: packageMember", 28},
      {"package schema version", true, [](auto&, auto& c) { c.document.maps.at(0).schema_version = 2; },
       no_file_change, "Community arena mismatch: schemaVersion", 28},
      {"package compiler", true, [](auto&, auto& c) { c.document.maps.at(0).compiler_version = "kelc-2.4.1"; },
       no_file_change, "Community arena mismatch: compilerVersion", 28},
      {"package generator", true, [](auto&, auto& c) { c.document.maps.at(0).generator_version = "arena-gen-v3"; },
       no_file_change, "Community arena mismatch: generatorVersion", 28},
      {"package ruleset", true, [](auto&, auto& c) { c.document.maps.at(0).ruleset_version = "power-grid-v0"; },
       no_file_change, "Community arena mismatch: packageRulesetVersion", 28},
      {"initial map outside the rotation", false, [](auto& g, auto&) { g.rotation = {"harbor", "two-hangar"}; },
       no_file_change, "Community arena mismatch: initialMapId", 28},
      {"initial map not configured", false, [](auto& g, auto&) { g.initial_map_id = "lagoon"; }, no_file_change,
       "Community arena mismatch: initialMapId", 28},
      {"no maps", false, [](auto& g, auto&) { g.maps.clear(); }, no_file_change,
       "Community arena mismatch: initialMapId", 28},
      {"empty rotation", false, [](auto& g, auto&) { g.rotation.clear(); }, no_file_change,
       "Community arena mismatch: initialMapId", 28},
      {"unknown rotation id", false, [](auto& g, auto&) { g.rotation.push_back("lagoon"); }, no_file_change,
       "Community arena mismatch: rotation", 28},
  };
  for (const AdmissionRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Configuration, catalogue and resources are made anew for each row, so one row's damage
    // cannot cause the refusal expected of the next.
    auto config = server_test::fixture_config();
    auto catalogue = server_test::fixture_catalogue();
    row.change(config.document.gameplay, catalogue);
    auto resources = MemoryResources::with_fixture_maps();
    row.change_files(resources);
    const auto admitted =
        maps::admit_community_maps(resources, config.document.gameplay, row.package ? &catalogue : nullptr);
    // ASSERT leaves the whole test, so the rows after a wrongly admitted one do not run. It has to
    // come before error(), which may only be read when there is no value.
    ASSERT_FALSE(admitted.has_value());
    EXPECT_EQ(maps::message(admitted.error()), row.text);
    EXPECT_EQ(maps::startup_code(admitted.error()), row.code);
  }
}

TEST(CommunityMapAdmission, AnInvalidArenaCarriesTheArenasOwnText) {
  const std::string broken = R"({"arenaId":"harbor","schemaVersion":1})";
  // The expected text comes from preparing the same bytes directly, so the test follows the arena
  // library's wording and fixes only the prefix that admission puts before it.
  const auto expected = qorv_arena_data::arena::prepare(broken);
  ASSERT_FALSE(expected.has_value());
  auto config = server_test::fixture_config();
  auto resources = MemoryResources::with_fixture_maps();
  // Replaces the second configured map and leaves the first intact. Admission stops at the first
  // refusal, so the third map is never requested and the request count below is 2, not 3.
  resources.put(3, "maps/minimal.runtime-arena.json", broken);
  const auto admitted = maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  ASSERT_FALSE(admitted.has_value());
  EXPECT_EQ(maps::message(admitted.error()), "Community arena is invalid: " + std::string(expected.error().message));
  EXPECT_EQ(maps::startup_code(admitted.error()), 27u);
  // The first map was read and verified before the second refused.
  EXPECT_EQ(resources.requests().size(), 2u);
}

TEST(CommunityMapAdmission, AnArenaOfSchemaZeroCannotBeOffered) {
  // Arena admission refuses schema 0 itself, so the prepared arena is made by hand.
  auto config = server_test::fixture_config();
  const std::string bytes = server_test::data_file("maps/harbor.runtime-arena.json");
  auto arena = server_test::fixture_arena("harbor.runtime-arena.json");
  arena.schema_version = 0;
  // Calls the verification step directly, with the file's real bytes and the altered arena. The
  // byte and digest checks still match, and with no catalogue there is no packaged schema version
  // to compare, so the zero gets as far as building the offer.
  const auto verified = maps::verify_map(config.document.gameplay.maps.at(0), "power-grid-v1", nullptr, bytes, arena);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(maps::message(verified.error()), "Community arena mismatch: mapOffer");
  EXPECT_EQ(maps::startup_code(verified.error()), 28u);
}

TEST(CommunityMapAdmission, AdmitsEveryConfiguredMapThroughItsResourceKind) {
  // Both routes run through the same expectations, so apart from the resource kind and the
  // locator, the admitted set must not depend on where the bytes came from.
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "sealed package" : "content root");
    const auto config = server_test::fixture_config();
    const auto catalogue = server_test::fixture_catalogue();
    auto resources = MemoryResources::with_fixture_maps();
    const auto admitted =
        maps::admit_community_maps(resources, config.document.gameplay, package ? &catalogue : nullptr);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(admitted.has_value()) << maps::message(admitted.error());

    // One read for each configured map, in configuration order. Reading a map twice would fail
    // here.
    ASSERT_EQ(resources.requests().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& [kind, locator] = resources.requests()[i];
      // The content root reads kind 3 with the root joined on, as in
      // "maps/harbor.runtime-arena.json". The package reads kind 4 with the bare file name, so the
      // configured root must not appear in that locator.
      EXPECT_EQ(kind, package ? 4u : 3u);
      EXPECT_EQ(locator, (package ? "" : "maps/") + server_test::kMapFiles[i]);
    }
    EXPECT_EQ(resources.largest_capacity(), 33'554'432u);

    ASSERT_EQ(admitted->maps.size(), 3u);
    ASSERT_EQ(admitted->arenas.size(), 3u);
    // The configuration lists the rotation by id, and admission turns the ids into indices into
    // `maps`. `maps` and `arenas` run in parallel, so one index serves both.
    EXPECT_EQ((admitted->rotation), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(admitted->initial, 1u);  // "minimal"
    // `initial` is an index into `maps`, but the cursor is an index into `rotation`. They agree
    // here only because this rotation lists the maps in configuration order. With the rotation
    // {"minimal"} the cursor is 0 while the map index is still 1.
    EXPECT_EQ(admitted->cursor, 1u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& map = admitted->maps[i];
      const auto& configured = config.document.gameplay.maps[i];
      // Admission fills every slot, the initial map's included. A slot becomes empty only when its
      // arena is taken out for play.
      ASSERT_TRUE(admitted->arenas[i].has_value());
      EXPECT_EQ(map.id, configured.id);
      EXPECT_EQ(map.file, configured.file);
      EXPECT_EQ(map.arena_id, admitted->arenas[i]->arena_id);
      const auto& offer = map.offer.fields();
      EXPECT_EQ(offer.arena_id.as_str(), configured.arena_id);
      EXPECT_EQ(offer.gameplay_digest.as_str(), configured.gameplay_sha256);
      EXPECT_EQ(offer.artifact_digest.as_str(), configured.artifact_sha256);
      EXPECT_EQ(offer.transfer_policy, qorv_protocol::MapTransferPolicy::Preinstalled);
      // Holds for the package route too: admission through a catalogue still offers the map as
      // preinstalled, without a package digest.
      EXPECT_FALSE(offer.package_digest.has_value());
      EXPECT_EQ(offer.compatibility.ruleset_version.as_str(), "power-grid-v1");
      EXPECT_EQ(offer.compatibility.generator_version.as_str(), "arena-gen-v2");
      EXPECT_EQ(offer.compatibility.compiler_version.as_str(), "arena-compiler-v2");
    }
  }
}

// The round restart's side of the rotation: switch to the next map unless it
// is the one in play, handing the runtime's arena back.
void restart_round(maps::VerifiedCommunityServerMaps& verified, qorv_arena_data::PreparedArena& runtime) {
  // With minimal in play the cursor is 1 and slot 1 is empty. The next map is 2, so slot 2 is
  // emptied, minimal goes back to slot 1, the cursor moves to 2 and two-hangar becomes the
  // runtime's arena.
  const auto next = maps::next_rotation_map(verified);
  if (!next) return;
  auto taken = maps::take_arena(verified, *next);
  // In this helper ASSERT returns only from the helper. The calling test carries on with the old
  // arena in play, and its own expectations then fail as well.
  ASSERT_TRUE(taken.has_value());
  // Must come before the assignment below, which would overwrite the arena being handed back. The
  // arena goes into the slot of the map the cursor still names, and then the cursor advances.
  maps::commit_rotation(verified, std::move(runtime));
  runtime = std::move(*taken);
}

// Whether each admitted map can host the configured match, asked of the
// real runtime as a rotation asks it before it plays a map: the fixture's
// one-hangar maps cannot, and the first in configuration order is named; the
// two-hangar map can, at any roster size.
TEST(CommunityMapHosting, AMapThatCannotHostAMatchIsAnInvalidArena) {
  const qorv_server::QorvMatchRuntime runtime(std::nullopt);
  auto resources = MemoryResources::with_fixture_maps();
  const auto all = maps::admit_community_maps(resources, server_test::fixture_config().document.gameplay, nullptr);
  // Admission accepts the one-hangar maps. Whether a map can host a match is a separate question,
  // put to the runtime afterwards, and a refusal there shares start-up code 27 with an arena that
  // cannot be prepared.
  ASSERT_TRUE(all.has_value());
  const auto refused = maps::check_maps_host_matches(*all, runtime, 24);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, maps::CommunityServerMapAdmissionErrorKind::InvalidArena);
  EXPECT_EQ(maps::message(refused.error()),
            "Community arena is invalid: harbor cannot host a match: power-grid topology requires two hangars, "
            "found 1");
  EXPECT_EQ(maps::startup_code(refused.error()), 27u);

  auto config = server_test::fixture_config();
  auto& gameplay = config.document.gameplay;
  // Dropping maps alone would make admission fail, because the initial map "minimal" and two ids
  // of the rotation would no longer be configured. The rotation and the initial map are therefore
  // narrowed along with the list.
  std::erase_if(gameplay.maps, [](const server_config::CommunityMap& map) { return map.id != "two-hangar"; });
  gameplay.rotation = {"two-hangar"};
  gameplay.initial_map_id = "two-hangar";
  const auto hosting = maps::admit_community_maps(resources, gameplay, nullptr);
  ASSERT_TRUE(hosting.has_value());
  // The element type is spelled out because a plain braced list of these numbers would deduce int.
  for (const std::uint8_t ships : std::initializer_list<std::uint8_t>{2, 12, 24}) {
    const auto hosts = maps::check_maps_host_matches(*hosting, runtime, ships);
    // The conversion to int makes the roster size print as a number, since a stream writes a
    // std::uint8_t as a character.
    EXPECT_TRUE(hosts.has_value()) << int{ships} << ": " << maps::message(hosts.error());
  }
}

TEST(CommunityMapRotation, PlaysTheRotationFromTheInitialMapAndKeepsOneSlotEmpty) {
  // Maps X, Y, Z (harbor, minimal, two-hangar), rotation X, Y, Z, initial Y.
  auto resources = MemoryResources::with_fixture_maps();
  auto verified = *maps::admit_community_maps(resources, server_test::fixture_config().document.gameplay, nullptr);
  // Taking the initial arena empties slot 1 before the first restart. From then on the runtime
  // holds one arena and the set holds the others.
  qorv_arena_data::PreparedArena runtime = *maps::take_arena(verified, verified.initial);

  // Starts with the initial map, so three restarts give four names, enough to see the rotation
  // wrap and come back to where it began.
  std::vector<std::string> played{runtime.arena_id};
  for (int round = 0; round < 3; ++round) {
    restart_round(verified, runtime);
    played.push_back(runtime.arena_id);
    // Two steps: the cursor picks an entry of the rotation, and that entry is the index of the map
    // and of its arena slot.
    const std::size_t in_play = verified.rotation[verified.cursor];
    for (std::size_t i = 0; i < verified.arenas.size(); ++i) {
      SCOPED_TRACE(i);
      // The invariant of the rotation: the slot of the map in play is empty and all others are
      // full. A restart that lost an arena, or kept a second copy of one, would break it.
      EXPECT_EQ(verified.arenas[i].has_value(), i != in_play);
      if (verified.arenas[i]) {
        // A full slot is not enough. The returned arena must be back under its own map, or a later
        // turn would play the wrong one.
        EXPECT_EQ(verified.arenas[i]->arena_id, verified.maps[i].arena_id);
      }
    }
    EXPECT_EQ(verified.maps[in_play].arena_id, runtime.arena_id);
  }
  // The cursor goes 1, 2, 0, 1: after the last entry it returns to the front of the rotation, not
  // to the initial map.
  EXPECT_EQ(played, (std::vector<std::string>{"minimal", "two-hangar", "harbor", "minimal"}));
}

TEST(CommunityMapRotation, AOneMapRotationNeverMoves) {
  auto config = server_test::fixture_config();
  // "minimal" is also the configured initial map, so admission still finds it in the shortened
  // rotation.
  config.document.gameplay.rotation = {"minimal"};
  auto resources = MemoryResources::with_fixture_maps();
  auto verified = *maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  qorv_arena_data::PreparedArena runtime = *maps::take_arena(verified, verified.initial);
  for (int round = 0; round < 3; ++round) {
    // With one entry the next map would be the one in play, so there is no value and restart_round
    // returns before it takes or commits anything.
    EXPECT_FALSE(maps::next_rotation_map(verified).has_value());
    restart_round(verified, runtime);
    EXPECT_EQ(verified.cursor, 0u);
    EXPECT_EQ(runtime.arena_id, "minimal");
    EXPECT_FALSE(verified.arenas[1].has_value());
  }
  // The slot of the map in play is already empty, so taking from it gives no value instead of a
  // second arena.
  EXPECT_FALSE(maps::take_arena(verified, 1).has_value());
  // Harbor is outside this rotation but was still admitted and holds its arena. take_arena goes by
  // map index and does not consult the rotation.
  EXPECT_TRUE(maps::take_arena(verified, 0).has_value());
  EXPECT_FALSE(verified.arenas[0].has_value());
}

TEST(CommunityMapRotation, ACursorOutOfRangeIsABrokenInvariant) {
  // A default set has an empty rotation, so no cursor value can name an entry. The commit has no
  // slot to return the arena to and must throw.
  maps::VerifiedCommunityServerMaps verified;
  EXPECT_THROW(maps::commit_rotation(verified, server_test::fixture_arena("harbor.runtime-arena.json")),
               veva_varu::InvariantViolation);
}

TEST(CommunityMapHelpers, DecodeSha256TakesOnlyLowerCaseHexOfSixtyFourCharacters) {
  // Two characters make one byte, so these 64 give 32 bytes: "00" is byte 0, "ff" is byte 1 and
  // the last "aa" is byte 31.
  const std::string valid = "00ff" + std::string(60, 'a');
  const auto decoded = maps::decode_sha256(valid);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ((*decoded)[0], 0x00);
  EXPECT_EQ((*decoded)[1], 0xff);
  EXPECT_EQ((*decoded)[31], 0xaa);
  // In order: upper-case letters, one character short, one too many, a last character that is not
  // hex, and nothing at all. All of them are refused with the same text, so callers cannot tell
  // length from content.
  for (const std::string& bad : {"00FF" + std::string(60, 'a'), std::string(63, 'a'), std::string(65, 'a'),
                                std::string(63, 'a') + "g", std::string()}) {
    SCOPED_TRACE(bad);
    const auto refused = maps::decode_sha256(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(maps::message(refused.error()), "Community arena mismatch: sha256");
  }
}

TEST(CommunityMapHelpers, ConfiguredLocatorJoinsWithOneSlashUpToFourKilobytes) {
  EXPECT_EQ(maps::configured_locator("content/maps", "a.json"), "content/maps/a.json");
  EXPECT_EQ(maps::configured_locator("content/maps/", "a.json"), "content/maps/a.json");
  // An empty root gets its slash like any other root without one, so the locator starts with "/".
  EXPECT_EQ(maps::configured_locator("", "a.json"), "/a.json");
  // Roots of both shapes joined to exactly 4,096 bytes, and one byte more.
  const std::string file = "f.json";
  // The file name has 6 bytes, so this root has 4,089, and with the added slash the join is 4,096.
  // The slashed root below has 4,090 bytes and gets no second slash, so it reaches the same total.
  const std::string bare_root(4096 - 1 - file.size(), 'r');
  const std::string slashed_root = std::string(4096 - 1 - file.size(), 'r') + "/";
  // The extra byte goes in front of the slashed root. Put at the end, it would follow the slash
  // and make the join add another, giving 4,098 bytes.
  for (const auto& [root, length] : {std::pair{bare_root, 4096u}, std::pair{slashed_root, 4096u},
                                     std::pair{bare_root + "r", 4097u}, std::pair{"r" + slashed_root, 4097u}}) {
    SCOPED_TRACE(length);
    const auto joined = maps::configured_locator(root, file);
    if (length <= 4096) {
      ASSERT_TRUE(joined.has_value());
      EXPECT_EQ(joined->size(), length);
    } else {
      ASSERT_FALSE(joined.has_value());
      EXPECT_EQ(joined.error().kind, maps::CommunityServerMapAdmissionErrorKind::InvalidLocator);
    }
  }
}

TEST(CommunityMapHelpers, PreinstalledOfferNeedsEveryVersionAndAProtocolArenaId) {
  const auto base = server_test::fixture_arena("harbor.runtime-arena.json");
  const veva_varu::sha256::Digest artifact{};
  const auto offer = maps::preinstalled_map_offer(base, artifact);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->fields().compatibility.arena_schema_version, 1u);
  EXPECT_EQ(offer->fields().compatibility.package_version, 1u);
  EXPECT_EQ(offer->fields().compatibility.module_pack_set_digest.to_bytes(),
            *qorv_protocol::module_pack_set_sha256(base.data.artifact.module_packs));
  // The artifact digest is the caller's argument written as hex, not something worked out from the
  // arena.
  EXPECT_EQ(offer->fields().artifact_digest.as_str(), std::string(64, '0'));
  EXPECT_EQ(offer->fields().package_bytes, 0u);
  EXPECT_EQ(offer->fields().content_port, 0u);

  struct Row {
    const char* name;
    std::function<void(qorv_arena_data::PreparedArena&)> change;
    // The field name the refusal must carry. A missing version and an empty one report the same
    // field.
    const char* field;
  };
  const Row rows[] = {
      {"no generator", [](auto& a) { a.data.artifact.generator_version.reset(); }, "generatorVersion"},
      {"no ruleset", [](auto& a) { a.data.artifact.ruleset_version.reset(); }, "rulesetVersion"},
      {"long arena id", [](auto& a) { a.arena_id = std::string(129, 'h'); }, "arenaId"},
      {"blank compiler", [](auto& a) { a.data.artifact.compiler_version = " c"; }, "compilerVersion"},
      {"empty ruleset", [](auto& a) { a.data.artifact.ruleset_version = ""; }, "rulesetVersion"},
      {"long generator", [](auto& a) { a.data.artifact.generator_version = std::string(129, 'g'); },
       "generatorVersion"},
      {"schema 0", [](auto& a) { a.schema_version = 0; }, "mapOffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto arena = server_test::fixture_arena("harbor.runtime-arena.json");
    row.change(arena);
    const auto refused = maps::preinstalled_map_offer(arena, artifact);
    ASSERT_FALSE(refused.has_value());
    // Compares whole error values and not their text, so the kind of refusal has to match as well
    // as the field.
    EXPECT_EQ(refused.error(), maps::CommunityServerMapAdmissionError::mismatch(row.field));
  }
}

}  // namespace

}  // namespace community_maps_test
