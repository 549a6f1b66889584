// The match document and its hash: a fixture match's document against its
// golden bytes, the optional keys and edge values of each part, and the hash
// of a real runtime's match.
#include "qorv_server/power_grid_match_hash.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_json/json.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/replication_snapshot.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_config.h"
#include "server_fixtures.h"
#include "veva_varu/sha256.h"

namespace power_grid_match_hash_test {
namespace {

namespace hash = qorv_server::power_grid_match_hash;
namespace sim = qorv_simulation;
using sim::Team;
using sim::test_support::apply;
using sim::test_support::register_ship;

// The runtime's own document carries this same digest, as the last test checks, so fixture
// documents and real ones name one ruleset.
constexpr std::string_view kRuleset = qorv_server::community_config::CommunityServerShippingPolicy::kRulesetSha256;

// Gives 32 different bytes, from a0 up to 0xa0 + 31 = 0xbf, so a swapped, skipped or repeated byte
// would show in the written digest.
std::array<std::uint8_t, 32> arena_digest() {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xa0 + i);
  return digest;
}

// Everything but the match is constant here, so two documents can differ only through their
// matches. The arena digest is written into the document, so changing it changes the golden bytes
// too.
qorv_runtime::RuntimeStrategicReplicationSnapshot view_of(const sim::PowerGridMatch& match) {
  return {match, nullptr, nullptr, "pad-grid", arena_digest(), 3, 0};
}

// A failed build is reported here and an empty tree is returned, so the caller goes on and its own
// checks fail as well. The message is streamed into the expectation and so is evaluated only on
// failure, when there is an error to read.
qorv_json::Tree document_of(const sim::PowerGridMatch& match) {
  auto document = hash::match_document(view_of(match), kRuleset);
  EXPECT_TRUE(document) << hash::message(document.error());
  return document ? std::move(*document) : qorv_json::Tree{};
}

// An encoding failure becomes an empty string, which cannot equal a golden document.
std::string text_of(const sim::PowerGridMatch& match) {
  const auto text = hash::encode(document_of(match));
  EXPECT_TRUE(text);
  return text.value_or("");
}

// Three ships (one at negative coordinates), a relay built and powered, a
// hangar designation, a guided launch held and a flare in the air, and
// events naming a socket, a hangar, nothing and a ship no longer known.
sim::PowerGridMatch fixture_match() {
  // The order of registration matters: handles count up from 0, so a1 is 0, a2 is 1 and b1 is 2.
  // The handles used further down rely on this.
  sim::PowerGridMatch match = sim::test_support::new_match();
  EXPECT_TRUE(apply(match, register_ship("a1", Team::A, {90, -30})));
  EXPECT_TRUE(apply(match, register_ship("a2", Team::A, {-50, 40})));
  EXPECT_TRUE(apply(match, register_ship("b1", Team::B, {1050, 0})));
  EXPECT_TRUE(sim::test_support::run_ticks(match, 3));
  EXPECT_TRUE(apply(match, sim::test_support::build("a1", Team::A, 1)));
  EXPECT_TRUE(sim::test_support::run_ticks(match, 400));
  EXPECT_TRUE(match.request_tactical_designation("a1", Team::A, false, 0, 1));
  // The launch and flare are set directly on a2 instead of through commands. Their ticks are
  // chosen around the 403 ticks run so far: the launch was requested at 400 and commits at 411,
  // and the flare lasts from 398 to 518.
  auto& a2 = *match.fleet_mut().ship_by_handle_mut(1);
  a2.guided_launch = sim::GuidedLaunchTransaction{.sequence = 4,
                                                  .payload = sim::GuidedPayload::Emp,
                                                  .cell_index = 2,
                                                  .reserved_energy_milli = 8000,
                                                  .requested_tick = 400,
                                                  .commit_tick = 411,
                                                  .expiry_tick = 430};
  // Nothing reserves the energy when the launch is set by hand, so this must be kept equal to the
  // launch's reserved_energy_milli.
  a2.reserved_energy = 8000;
  a2.active_flare = sim::ActiveDecoyFlare{.sequence = 2, .launch_tick = 398, .end_tick = 518};
  // Actor handle 2 is b1 and 0 is a1, while 99 was never given out and stands for the ship no
  // longer known.
  match.emit(sim::MatchEventKind::SocketDamaged, Team::B, 2, sim::EventTarget::at_socket(1));
  match.emit(sim::MatchEventKind::CaptureStarted, Team::A, 0, sim::EventTarget::at_hangar(1));
  match.emit(sim::MatchEventKind::HangarDamaged, Team::None, 99, sim::EventTarget::none());
  return match;
}

// Three properties are pinned: the exact bytes, their canonical form, and that a second fixture
// built from scratch gives the same text. The last would fail if anything outside the match state,
// such as a clock or an address, reached the document.
TEST(MatchDocument, AFixtureMatchWritesItsGoldenBytes) {
  const std::string text = text_of(fixture_match());
  EXPECT_EQ(text, server_test::data_file("match-document.json"));
  // The bytes are their own canonical form: compact, keys in byte order.
  const auto parsed = qorv_json::parse(text);
  ASSERT_TRUE(parsed);
  std::string again;
  qorv_arena_data::write_canonical(parsed->root(), again);
  EXPECT_EQ(again, text);
  // A new or removed top-level key needs this count changed together with the golden file.
  EXPECT_EQ(parsed->root().members().size(), 32u);
  // The same state gives the same bytes every time.
  EXPECT_EQ(text_of(fixture_match()), text);
}

// Returns a reference into the given tree, so the tree must outlive its use. A missing key is
// reported and yields an empty static tree, which stays valid after the return and lets the test
// carry on.
const qorv_json::Tree& at(const qorv_json::Tree& tree, std::string_view key) {
  const auto* found = tree.find(key);
  EXPECT_NE(found, nullptr) << key;
  static const qorv_json::Tree kNone;
  return found != nullptr ? *found : kNone;
}

// A flare is written only when both its sequence and its end tick are nonzero; a launch tick of 0
// is still a whole flare. The committed cell reads -1 without a launch, so it cannot be confused
// with cell 0.
TEST(MatchDocument, ShipsWriteTheirFlareAndLaunchOnlyWhenWhole) {
  sim::PowerGridMatch match = sim::test_support::new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, -40})));
  auto& ship = *match.fleet_mut().ship_by_handle_mut(0);
  struct Row {
    const char* name;
    std::optional<sim::ActiveDecoyFlare> flare;
    std::optional<sim::GuidedLaunchTransaction> launch;
    bool flare_written;
    std::string cell;
  };
  const std::vector<Row> rows{
      {"neither", std::nullopt, std::nullopt, false, "-1"},
      {"flare without its sequence", sim::ActiveDecoyFlare{0, 10, 130}, std::nullopt, false, "-1"},
      {"flare without its expiry", sim::ActiveDecoyFlare{3, 10, 0}, std::nullopt, false, "-1"},
      {"whole flare, launch in cell 0", sim::ActiveDecoyFlare{3, 0, 120},
       sim::GuidedLaunchTransaction{.sequence = 1, .cell_index = 0}, true, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both fields are overwritten for each row, so nothing carries over from the row before.
    ship.active_flare = row.flare;
    ship.guided_launch = row.launch;
    // The document needs a name here because the ship checked below is a reference into it.
    const qorv_json::Tree document = document_of(match);
    const auto& written = at(document, "ships").items.at(0);
    EXPECT_EQ(written.find("activeDecoyFlare") != nullptr, row.flare_written);
    EXPECT_EQ(written.find("pendingGuidedLaunch") != nullptr, row.launch.has_value());
    EXPECT_EQ(at(written, "committedOrdnanceCellIndex").text, row.cell);
    EXPECT_EQ(at(written, "worldX").text, "-50");
    EXPECT_EQ(at(written, "worldZ").text, "-40");
  }
}

// The ring holds three events. One registration and four socket events go in, so sockets 1, 2 and
// 3 remain. Sockets 1 and 3 carry the unknown handle 99, and socket 2 carries handle 0, which is
// a1.
TEST(MatchDocument, EventsComeOldestFirstAcrossTheWrapAndNameOnlyKnownShips) {
  sim::MatchRules rules = sim::kDefaultMatchRules;
  rules.event_capacity = 3;
  sim::PowerGridMatch match = sim::test_support::new_match(sim::test_support::pad_grid(), rules);
  EXPECT_EQ(hash::encode(at(document_of(match), "events")).value_or(""), "[]");
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {0, 0})));  // the first event
  for (std::uint16_t socket = 0; socket < 4; ++socket) {
    match.emit(sim::MatchEventKind::SocketDamaged, Team::A, socket % 2 == 0 ? 0 : 99, sim::EventTarget::at_socket(socket));
  }
  // A non-empty second part means the kept events lie in two pieces. Without this check the order
  // could come out right with no wrap ever tried.
  ASSERT_FALSE(match.events().second.empty()) << "the ring wrapped";
  // The items are copied before the temporary document is destroyed at the end of the statement; a
  // reference would dangle.
  const auto events = at(document_of(match), "events").items;
  ASSERT_EQ(events.size(), 3u);
  const std::vector<std::string> sockets{at(events[0], "socketIndex").text, at(events[1], "socketIndex").text,
                                         at(events[2], "socketIndex").text};
  EXPECT_EQ(sockets, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(events[0].find("actorId"), nullptr) << "handle 99 names no ship";
  EXPECT_EQ(at(events[1], "actorId").text, "a1");
  EXPECT_EQ(events[1].find("hangarIndex"), nullptr);
}

// Both teams get an entry, team A first, even though neither has asked for anything. Socket -1
// marks the absence because 0 is a real index, and the issuer key is left out entirely.
TEST(MatchDocument, DesignationsWithoutATargetWriteMinusOneAndRevisionZero) {
  sim::PowerGridMatch match = sim::test_support::new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {0, 0})));
  const auto written = at(document_of(match), "tacticalDesignations").items;
  ASSERT_EQ(written.size(), 2u);
  for (std::size_t team = 0; team < 2; ++team) {
    EXPECT_EQ(at(written[team], "socketIndex").text, "-1");
    EXPECT_EQ(at(written[team], "requestRevision").text, "0");
    EXPECT_EQ(written[team].find("issuerActorId"), nullptr);
    EXPECT_EQ(at(written[team], "team").text, team == 0 ? "team-a" : "team-b");
  }
}

// The share is rounded down: 149 of 150 ticks is 993.3 and gives 993, so 1000 appears only once
// the duration is reached. Longer counts stay at 1000, and a duration of 0 counts as complete
// instead of dividing by zero.
TEST(MatchDocument, CaptureProgressNeverPassesAThousand) {
  struct Row {
    std::uint32_t ticks;
    std::uint64_t duration;
    std::uint16_t permille;
  };
  for (const Row& row : std::vector<Row>{{0, 150, 0},
                                         {75, 150, 500},
                                         {149, 150, 993},
                                         {150, 150, 1000},
                                         {400, 150, 1000},
                                         {4'294'967'295u, 1, 1000},
                                         {1, 0, 1000}}) {
    EXPECT_EQ(hash::capture_permille(row.ticks, row.duration), row.permille) << row.ticks << "/" << row.duration;
  }
}

// Byte 0x0f must come out as "0f", with its leading zero; low nibble first would give "f0". Each
// byte takes two digits, hence 64 characters for 32 bytes.
TEST(MatchDocument, HexWritesTheHighNibbleFirst) {
  std::array<std::uint8_t, 32> bytes{};
  EXPECT_EQ(hash::hex(bytes), std::string(64, '0'));
  bytes[0] = 0x0f;
  bytes[1] = 0xa0;
  bytes[31] = 0xff;
  const std::string text = hash::hex(bytes);
  EXPECT_TRUE(text.starts_with("0fa0"));
  EXPECT_TRUE(text.ends_with("ff"));
  EXPECT_EQ(text.size(), 64u);
}

// The wording is compared exactly, so rewording a message means changing it here too.
TEST(MatchDocument, ErrorsHaveTheirTexts) {
  using E = hash::PowerGridMatchHashError;
  EXPECT_EQ(hash::message(E::MatchUnavailable), "final match snapshot is unavailable");
  EXPECT_EQ(hash::message(E::SocketStateMissing), "final match socket snapshot is incomplete");
  EXPECT_EQ(hash::message(E::EdgeStateMissing), "final match edge snapshot is incomplete");
  EXPECT_EQ(hash::message(E::ShipMissing), "final match ship snapshot is incomplete");
  EXPECT_EQ(hash::message(E::Encoding), "final match snapshot encoding failed");
}

// The runtime's hash: the SHA-256 of its document's bytes, the same for the
// same match, different once the match moved on, and none without a match.
TEST(MatchHash, IsTheDigestOfTheRuntimesDocument) {
  // Each call builds a separate runtime from equal inputs, which lets the test compare hashes of
  // two matches that are not the same object.
  const auto make = [] {
    return *qorv_runtime::QorvRuntime::create_authority(qorv_runtime::testing::rift_crucible(),
                                                        qorv_runtime::testing::default_ship(),
                                                        {.players_per_team = 6});
  };
  auto runtime = make();
  const auto text = hash::match_document_text(*runtime);
  ASSERT_TRUE(text) << hash::message(text.error());
  const auto digest = hash::power_grid_match_sha256(*runtime);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, veva_varu::sha256::to_hex(veva_varu::sha256::digest(*text)));
  EXPECT_EQ(hash::power_grid_match_sha256(*make()), digest);
  // The search strings have no space after the colon, so they match only the compact form.
  EXPECT_NE(text->find("\"arenaGameplaySha256\":\"" + hash::hex(runtime->arena()->source_gameplay_sha256) + "\""),
            std::string::npos);
  EXPECT_NE(text->find(std::string("\"rulesetSha256\":\"") + std::string(kRuleset) + "\""), std::string::npos);

  for (int i = 0; i < 120; ++i) ASSERT_TRUE(runtime->update_with_suspension(1.0f / 60.0f, false));
  // Two seconds of updates must really have advanced the match; otherwise the hash below would
  // have no reason to differ.
  ASSERT_GT(runtime->match()->tick(), 0u);
  EXPECT_NE(hash::power_grid_match_sha256(*runtime), digest);

  // A match can be absent in two ways, retired after running or never created, and both give the
  // same error.
  ASSERT_TRUE(runtime->retire_power_grid_match());
  EXPECT_EQ(hash::power_grid_match_sha256(*runtime).error(), hash::PowerGridMatchHashError::MatchUnavailable);
  const auto empty = qorv_runtime::QorvRuntime::create_empty_authority(std::nullopt, 0);
  EXPECT_EQ(hash::match_document_text(*empty).error(), hash::PowerGridMatchHashError::MatchUnavailable);
}

}  // namespace

}  // namespace power_grid_match_hash_test
