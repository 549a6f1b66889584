// The battle-result round authority over a real decoded community
// configuration: the configuration refuses every text that would make the
// documents of its rounds invalid, a disabled authority keeps no round, and
// start_round's clocks, match identifiers and errors.
#include "qorv_server/battle_result_round.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "null_product_host.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "test_json.h"
#include "veva_varu/sha256.h"

namespace battle_result_round_test {
namespace {

namespace br = qorv_server::battle_result;
namespace server_config = qorv_community_contract::server_config;
using community_test::Change;
using community_test::Json;
using community_test::set_text;
using qorv_host_api::HostTimeError;
using qorv_server::battle_result_outbox_runtime::BattleResultOutboxRuntime;
using qorv_server::battle_result_round::BattleResultConfiguration;
using qorv_server::battle_result_round::BattleResultConfigurationError;
using qorv_server::battle_result_round::BattleResultRoundError;
using qorv_server::battle_result_round::BattleResultRoundErrorKind;
using qorv_server::battle_result_round::OfficialBattleResultAuthority;
using qorv_server::battle_result_round::StartedBattleResultRound;
using qorv_server::battle_result_tracker::BattleResultTrackerError;

// Counting upwards makes the hex text easy to predict: a start of 0x10 gives bytes 10 to 2f. The
// cast wraps at 256, so a start above 0xe0 continues from 00.
std::array<std::uint8_t, 32> digest_of(std::uint8_t first) {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + i);
  return digest;
}

// The committed full configuration (maps "ash-basin-02" and
// "rift_crucible"), changed and then decoded by the real codec.
server_config::DecodedCommunityServerConfig decoded(const Change& change = [](Json&) {}) {
  Json document = community_test::fixture(community_test::kConfigFixture);
  // The change is applied before rendering and decoding, so a changed text still has to pass the
  // codec's own rules. Tests that need a value the codec might refuse edit the decoded result
  // instead.
  change(document);
  auto result = server_config::CommunityServerConfigCodec::decode(community_test::render(document));
  // A function that returns a value cannot use ASSERT, so the failure is recorded here and a
  // default configuration is returned to let the test run on.
  if (!result) ADD_FAILURE() << server_config::message(result.error());
  return result.value_or(server_config::DecodedCommunityServerConfig{});
}

BattleResultConfiguration configuration() {
  auto built = BattleResultConfiguration::build(decoded(), "rift_crucible", digest_of(0x10));
  // Thrown because callers need a usable value and ASSERT is not available here; GoogleTest
  // reports the exception as a failure of the running test.
  if (!built) throw std::runtime_error(qorv_server::battle_result_round::message(built.error()));
  return std::move(*built);
}

// A host whose two clocks read what the test sets.
class ClockHost : public qorv_game_product_testing::NullProductHost {
 public:
  // Held as an expected so that a test can assign either a reading or an error.
  std::expected<std::uint64_t, HostTimeError> wall = 1'700'000'000;
  // Starts at 5 seconds in nanoseconds. The tests advance it by 1 to get a different match id
  // within one wall-clock second.
  std::uint64_t monotonic = 5'000'000'000;
  // Lets the disabled-authority test show that the wall clock was not read.
  int wall_reads = 0;

  std::expected<std::uint64_t, HostTimeError> unix_seconds() override {
    ++wall_reads;
    return wall;
  }
  std::uint64_t monotonic_nanoseconds() override { return monotonic; }
};

OfficialBattleResultAuthority enabled_authority() {
  // Handing over a runtime is what enables the authority; the disabled test passes a null pointer
  // in its place.
  return OfficialBattleResultAuthority(configuration(), std::make_unique<BattleResultOutboxRuntime>("/nonexistent"));
}

// Rebuilds the match id independently from its five parts, joined by '|' in this fixed order. The
// start is passed as text so that a test can state the clamped "0" itself.
std::string expected_match_id(const BattleResultConfiguration& c, std::string_view start, std::uint64_t monotonic) {
  const std::string material = c.instance_id() + "|" + c.config_fingerprint() + "|" + c.arena_hash() + "|" +
                               std::string(start) + "|" + std::to_string(monotonic);
  return br::battle_result_stable_identifier("match", material).value_or("");
}

TEST(BattleResultConfiguration, CarriesTheConfigurationsIdentities) {
  const server_config::DecodedCommunityServerConfig config = decoded();
  const auto built = BattleResultConfiguration::build(config, "rift_crucible", digest_of(0x10));
  ASSERT_TRUE(built) << qorv_server::battle_result_round::message(built.error());
  EXPECT_EQ(built->instance_id(), "eu-west-1");
  EXPECT_EQ(built->season_id(), "season-1");
  EXPECT_EQ(built->arena_id(), "rift_crucible");
  // The lower-case hex of the 32 bytes counting up from 0x10.
  EXPECT_EQ(built->arena_hash(), "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f");
  EXPECT_EQ(built->build_id(), "qorv-alpha-0.1.7-p18");
  EXPECT_EQ(built->ruleset_id(), "power-grid");
  EXPECT_EQ(built->ruleset_hash(), config.document.gameplay.ruleset_sha256);
  // The decoder delivers the fingerprint as bytes, and the configuration carries it as hex text.
  EXPECT_EQ(built->config_fingerprint(), veva_varu::sha256::to_hex(config.fingerprint));
  EXPECT_EQ(built->protocol_version(), 19u);

  // A copy, so that replacing the arena is tried without touching the built original.
  BattleResultConfiguration changed = *built;
  EXPECT_TRUE(changed.replace_arena("ash-basin-02", digest_of(0xa0)));
  EXPECT_EQ(changed.arena_id(), "ash-basin-02");
  EXPECT_EQ(changed.arena_hash().substr(0, 6), "a0a1a2");
  // Refused for its capital letter. The field is the bare "arenaId" because the text came as an
  // argument and not from the map list.
  EXPECT_EQ(changed.replace_arena("Ash", digest_of(0)), std::unexpected(BattleResultConfigurationError{"arenaId"}));
  // A refused replacement must leave the id and the hash as they were; a new hash beside the old
  // id would describe an arena that does not exist.
  EXPECT_EQ(changed.arena_id(), "ash-basin-02");
  EXPECT_EQ(changed.arena_hash().substr(0, 6), "a0a1a2");
}

// Arena ids and build ids that the configuration's own rules accept but no
// battle result may carry: refused when the configuration is built, naming
// the field, whichever map the server runs first.
TEST(BattleResultConfiguration, RefusesDecodedConfigurationsWhoseResultsWouldBeInvalid) {
  struct Row {
    std::string name;
    Change change;
    // No value means that the row must be accepted.
    std::optional<std::string_view> field;
  };
  // The arena argument stays "rift_crucible" in all rows, so the arena refusals can only come from
  // checking the map list itself. The 64- and 65-byte rows mark the two sides of the length limit.
  const std::vector<Row> rows = {
      {"the fixture", [](Json&) {}, std::nullopt},
      {"an upper-case arena id of the map played second", set_text("gameplay.maps.1.arenaId", "Ash-Basin-02"),
       "gameplay.maps.arenaId"},
      {"a 65-byte arena id", set_text("gameplay.maps.0.arenaId", std::string(65, 'r')), "gameplay.maps.arenaId"},
      {"a 64-byte arena id", set_text("gameplay.maps.0.arenaId", std::string(64, 'r')), std::nullopt},
      {"an upper-case build id", set_text("network.buildId", "QORV-alpha"), "network.buildId"},
      {"a build id with a space", set_text("network.buildId", "qorv alpha"), "network.buildId"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto built = BattleResultConfiguration::build(decoded(row.change), "rift_crucible", digest_of(1));
    if (!row.field) {
      EXPECT_TRUE(built);
      continue;
    }
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().field, *row.field);
    EXPECT_EQ(qorv_server::battle_result_round::message(built.error()),
              "invalid battle-result configuration field: " + std::string(*row.field));
  }
}

// Every identifier and digest text the configuration carries, each broken
// on its own in a configuration that is otherwise the fixture's.
TEST(BattleResultConfiguration, RefusesEachTextItCarries) {
  using Edit = std::function<void(server_config::DecodedCommunityServerConfig&, std::string&)>;
  struct Row {
    std::string_view field;
    Edit edit;
  };
  // These edits happen after decoding, so they reach the builder even where the codec would have
  // stopped them. For the ruleset digest one row has the wrong length, and the other has the right
  // length but no hex digits.
  const std::vector<Row> rows = {
      {"identity.instanceId", [](auto& c, auto&) { c.document.identity.instance_id = "EU"; }},
      {"identity.instanceId", [](auto& c, auto&) { c.document.identity.instance_id.clear(); }},
      {"results.seasonId", [](auto& c, auto&) { c.document.results.season_id = "Season"; }},
      {"results.seasonId", [](auto& c, auto&) { c.document.results.season_id = std::string(65, 's'); }},
      {"gameplay.maps.arenaId", [](auto& c, auto&) { c.document.gameplay.maps[0].arena_id.clear(); }},
      {"arenaId", [](auto&, auto& arena) { arena = "Rift"; }},
      {"arenaId", [](auto&, auto& arena) { arena.clear(); }},
      {"network.buildId", [](auto& c, auto&) { c.document.network.build_id = std::string(65, 'b'); }},
      {"gameplay.rulesetId", [](auto& c, auto&) { c.document.gameplay.ruleset_id = "Power-Grid"; }},
      {"gameplay.rulesetSha256", [](auto& c, auto&) { c.document.gameplay.ruleset_sha256 = "1234567"; }},
      {"gameplay.rulesetSha256", [](auto& c, auto&) { c.document.gameplay.ruleset_sha256 = std::string(64, 'z'); }},
      {"network.protocolVersion", [](auto& c, auto&) { c.document.network.protocol_version = 0; }},
      // The first in the order of the accessors is named.
      {"results.seasonId",
       [](auto& c, auto& arena) {
         // Two texts are broken at once: the season is named, not the arena argument.
         c.document.results.season_id.clear();
         arena = "Rift";
       }},
      {"gameplay.maps.arenaId",
       [](auto& c, auto& arena) {
         // Here the map list and the arena argument are both broken, and the map list is named.
         c.document.gameplay.maps[1].arena_id = "X";
         arena = "Rift";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    // Decoded afresh for each row because the edit changes it in place; a shared one would carry
    // earlier defects into later rows.
    server_config::DecodedCommunityServerConfig config = decoded();
    std::string arena = "rift_crucible";
    row.edit(config, arena);
    EXPECT_EQ(BattleResultConfiguration::build(config, arena, digest_of(2)),
              std::unexpected(BattleResultConfigurationError{row.field}));
  }
  // Digest texts of either case are valid.
  server_config::DecodedCommunityServerConfig config = decoded();
  // Upper-case hex is accepted here although upper-case letters in identifiers are refused.
  config.document.gameplay.ruleset_sha256 = "96214816B61D7BCC603234E73685FDD90781214C9406565F68190C5889678D65";
  EXPECT_TRUE(BattleResultConfiguration::build(config, "rift_crucible", digest_of(2)));
}

TEST(OfficialBattleResultAuthority, DisabledDropsTheRoundAndReadsNoClock) {
  OfficialBattleResultAuthority authority(configuration(), nullptr);
  EXPECT_FALSE(authority.enabled());
  // Gives the authority something to drop; with no round beforehand the check below would prove
  // nothing.
  authority.round().emplace();  // a round left from before
  ClockHost host;
  const auto started = authority.start_round(host, 7);
  ASSERT_TRUE(started);
  // Being disabled is a success without a round, not an error, so callers have to test both layers
  // of the result.
  EXPECT_FALSE(*started);
  EXPECT_FALSE(authority.round());
  EXPECT_EQ(host.wall_reads, 0);
}

TEST(OfficialBattleResultAuthority, StartsAFreshRoundNamedByItsMaterial) {
  OfficialBattleResultAuthority authority = enabled_authority();
  ASSERT_TRUE(authority.enabled());
  ClockHost host;
  const auto started = authority.start_round(host, 1'234);
  ASSERT_TRUE(started);
  ASSERT_TRUE(*started);
  // The text is the host's wall reading in decimal, and the number its monotonic reading. The
  // start tick 1,234 takes no part in the id.
  const std::string match_id = expected_match_id(authority.configuration(), "1700000000", 5'000'000'000);
  EXPECT_EQ(**started, (StartedBattleResultRound{match_id, "rift_crucible"}));
  EXPECT_EQ(qorv_server::battle_result_round::round_started_line(**started),
            "[battle-result] round-started match=" + match_id + " arena=rift_crucible");
  EXPECT_EQ(match_id.size(), 54u);

  ASSERT_TRUE(authority.round());
  const auto& round = *authority.round();
  EXPECT_EQ(round.match_id, match_id);
  EXPECT_EQ(round.start_unix, 1'700'000'000);
  EXPECT_EQ(round.start_tick, 1'234u);
  // The tracker begins at the round's start tick and not at 0, so the first ticks counted are
  // those after the start.
  EXPECT_EQ(round.tracker.tick, 1'234u);
  EXPECT_TRUE(round.tracker.participants.empty());
  // With the full capacity reserved at the start, adding participants up to the limit does not
  // reallocate, and references to earlier ones stay valid.
  EXPECT_GE(round.tracker.participants.capacity(), qorv_server::battle_result_tracker::kMaxTrackedParticipants);
  for (const auto& owner : round.tracker.slot_owners) EXPECT_FALSE(owner);
  for (const bool completed : round.tracker.completed) EXPECT_FALSE(completed);
  EXPECT_FALSE(round.finished);
}

TEST(OfficialBattleResultAuthority, ANegativeWallClockStartsAtZero) {
  // Both readings have the top bit set and are negative as signed 64-bit numbers: the first is -1,
  // the second the smallest value.
  for (const std::uint64_t reading : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63}) {
    SCOPED_TRACE(reading);
    OfficialBattleResultAuthority authority = enabled_authority();
    ClockHost host;
    host.wall = reading;
    const auto started = authority.start_round(host, 0);
    ASSERT_TRUE(started && *started);
    // The id is built from the clamped "0" and not from the raw reading, so it agrees with the
    // start time stored in the round.
    EXPECT_EQ((*started)->match_id, expected_match_id(authority.configuration(), "0", 5'000'000'000));
    EXPECT_EQ(authority.round()->start_unix, 0);
  }
}

TEST(OfficialBattleResultAuthority, ASecondRoundInTheSameSecondReplacesTheFirst) {
  OfficialBattleResultAuthority authority = enabled_authority();
  ClockHost host;
  const auto first = authority.start_round(host, 10);
  ASSERT_TRUE(first && *first);
  // This and the next two lines leave marks in three parts of the first round, so anything carried
  // over into the second shows up below.
  authority.round()->tracker.participants.push_back({.operator_id = "op-ash"});
  authority.round()->tracker.slot_owners[3] = 0;
  authority.round()->finished = qorv_server::battle_result_outbox::BattleResultOutboxRequest{"r", "{}"};

  // The material now differs in its last part alone, 5000000001 against 5000000000, and that has
  // to be enough for a new match id.
  host.monotonic += 1;  // the same wall-clock second
  const auto second = authority.start_round(host, 20);
  ASSERT_TRUE(second && *second);
  EXPECT_NE((*second)->match_id, (*first)->match_id);
  const auto& round = *authority.round();
  EXPECT_EQ(round.match_id, (*second)->match_id);
  EXPECT_EQ(round.start_tick, 20u);
  EXPECT_TRUE(round.tracker.participants.empty());
  EXPECT_FALSE(round.tracker.slot_owners[3]);
  EXPECT_FALSE(round.finished);
}

TEST(OfficialBattleResultAuthority, AWallClockFailureLeavesTheRoundAsItWas) {
  struct Row {
    HostTimeError error;
    std::string_view text;
  };
  // A rejected read carries the host's status, which has to appear in the text; an unavailable
  // clock has none.
  const Row rows[] = {
      {{HostTimeError::Kind::Unavailable}, "host wall clock is unavailable"},
      {{HostTimeError::Kind::Rejected, 7}, "host wall clock rejected the read with status 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    OfficialBattleResultAuthority authority = enabled_authority();
    ClockHost host;
    const auto first = authority.start_round(host, 10);
    ASSERT_TRUE(first && *first);

    host.wall = std::unexpected(row.error);
    // Moved on so that a round started by mistake would get another match id; with equal clocks
    // the comparison below could not tell the two apart.
    host.monotonic += 1;
    const auto refused = authority.start_round(host, 20);
    ASSERT_FALSE(refused);
    // Value 0 is the one for errors of the host clock.
    EXPECT_EQ(refused.error().value(), 0);
    EXPECT_EQ(qorv_server::battle_result_round::message(refused.error()), row.text);
    ASSERT_TRUE(authority.round());
    EXPECT_EQ(authority.round()->match_id, (*first)->match_id);
    EXPECT_EQ(authority.round()->start_tick, 10u);
  }
}

// A document filled from the configuration and a started round, as the
// terminal-match finisher fills it, is valid: nothing the configuration
// carries can refuse it.
TEST(OfficialBattleResultAuthority, ARoundsDocumentFromTheConfigurationEncodes) {
  OfficialBattleResultAuthority authority = enabled_authority();
  ClockHost host;
  ASSERT_TRUE(authority.start_round(host, 0));
  const auto& round = *authority.round();
  const auto& c = authority.configuration();
  // 64 hex digits, the form of a SHA-256 text.
  const std::string final_hash(64, 'e');

  br::BattleResultDocument document;
  // The result id is derived from the match id and the final hash, joined by '|', as
  // build_terminal_result is expected to do in the later tests.
  document.result_id = br::battle_result_stable_identifier("result", round.match_id + "|" + final_hash).value_or("");
  document.match_id = round.match_id;
  document.season_id = c.season_id();
  document.started_at = br::battle_result_rfc3339(round.start_unix).value_or("");
  document.ended_at = br::battle_result_rfc3339(round.start_unix + 300).value_or("");
  document.arena_id = c.arena_id();
  document.arena_hash = c.arena_hash();
  document.protocol_version = c.protocol_version();
  document.build_id = c.build_id();
  document.ruleset_id = c.ruleset_id();
  document.ruleset_hash = c.ruleset_hash();
  document.config_fingerprint = c.config_fingerprint();
  document.final_match_hash = final_hash;
  document.participants.push_back(
      {.operator_id = "op-ash", .operator_handle = "ASH", .team = br::BattleResultTeam::Red});
  // The encoder takes the start and end in seconds as well as their texts in the document, so both
  // have to come from the same numbers, here five minutes apart.
  const auto bytes = br::encode_battle_result_document(document, round.start_unix, round.start_unix + 300);
  EXPECT_TRUE(bytes) << br::message(bytes.error());
}

TEST(BattleResultRoundError, ValuesAndTexts) {
  using Kind = BattleResultRoundErrorKind;
  using Hash = qorv_server::power_grid_match_hash::PowerGridMatchHashError;
  struct Row {
    BattleResultRoundError error;
    std::uint8_t value;
    std::string_view text;
  };
  // The values 0 to 3 stand for the source an error came from, and 4 and 5 for errors of the round
  // itself. Both document errors share the value 1 and differ in their text.
  const Row rows[] = {
      {BattleResultRoundError::from(HostTimeError{HostTimeError::Kind::Unavailable}), 0,
       "host wall clock is unavailable"},
      {BattleResultRoundError::from(br::BattleResultDocumentError::field("identifierPrefix")), 1,
       "invalid battle-result field: identifierPrefix"},
      {BattleResultRoundError::from(br::BattleResultDocumentError::encoding()), 1, "battle-result encoding failed"},
      {BattleResultRoundError::from(BattleResultTrackerError::CapacityExceeded), 2,
       "official result participant capacity exceeded"},
      {BattleResultRoundError::from(Hash::MatchUnavailable), 3, "final match snapshot is unavailable"},
      {BattleResultRoundError::of(Kind::TerminalRequestMissing), 4, "terminal result request is unavailable"},
      {BattleResultRoundError::of(Kind::DurationInvalid), 5, "terminal result duration is invalid"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.value(), row.value) << row.text;
    EXPECT_EQ(qorv_server::battle_result_round::message(row.error), row.text);
  }

  const std::string_view tracker_texts[] = {
      "authoritative result tick moved backwards",
      "official result ownership is not unique",
      "official result participant capacity exceeded",
      "official result ownership invariant failed",
      "result player world is unavailable",
      "result match is unavailable",
      "result player sample is unavailable",
      "result strategic actor is unavailable",
      "result player identity is invalid",
  };
  // The index is cast to the tracker's error, so the order of the texts above has to follow the
  // numbering of that enumeration. The value stays 2 whichever error it is.
  for (std::uint8_t code = 0; code < std::size(tracker_texts); ++code) {
    const auto error = BattleResultRoundError::from(static_cast<BattleResultTrackerError>(code));
    EXPECT_EQ(error.value(), 2);
    EXPECT_EQ(qorv_server::battle_result_round::message(error), tracker_texts[code]);
  }
}

// --- The finished round's result, from plain inputs ---

using qorv_server::battle_result_round::build_terminal_result;
using qorv_server::battle_result_round::terminal_duration_seconds;
using qorv_server::battle_result_round::terminal_end_unix;
using qorv_server::battle_result_round::TerminalRoundFacts;
using qorv_server::battle_result_tracker::TrackedParticipant;

TEST(TerminalResult, DurationIsTheLongerOfTheRoundAndItsParticipantsInWholeSeconds) {
  struct Row {
    std::uint64_t ticks, longest_active, seconds;
  };
  // The longer count is divided by 60, rounded up, and is at least 1: 1,001 ticks are 16 full
  // seconds and 41 ticks, so 17. The last row would break an implementation that adds 59 before
  // dividing, because the sum would wrap.
  const Row rows[] = {{1'001, 0, 17}, {59, 0, 1}, {0, 0, 1}, {60, 0, 1}, {61, 0, 2}, {10, 1'001, 17},
                      {std::numeric_limits<std::uint64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max() / 60 + 1}};
  for (const Row& row : rows) {
    EXPECT_EQ(terminal_duration_seconds(row.ticks, row.longest_active), row.seconds) << row.ticks;
  }
}

TEST(TerminalResult, EndsAtTheWallClockButNeverBeforeTheRoundsLengthNorADayPastItsStart) {
  constexpr std::int64_t start = 1'700'000'000;
  struct Row {
    const char* name;
    std::int64_t wall;
    std::int64_t end;
  };
  // With a duration of 17 s the earliest end is start + 17. A later clock is used up to and
  // including start + 86,400; one second more and the clock is disbelieved, so the end falls back
  // to start + 17. The reading of -1 is what a value past the signed range becomes.
  const Row rows[] = {
      {"clock earlier than start + duration", start + 5, start + 17},
      {"clock before the start", start - 1'000, start + 17},
      {"clock past the signed range", -1, start + 17},
      {"clock later, within a day", start + 100, start + 100},
      {"clock exactly a day later", start + 86'400, start + 86'400},
      {"clock stepped past a day", start + 86'401, start + 17},
      {"clock stepped years ahead", start + 400'000'000, start + 17},
  };
  for (const Row& row : rows) {
    const auto end = terminal_end_unix(start, 17, row.wall);
    ASSERT_TRUE(end) << row.name;
    EXPECT_EQ(*end, row.end) << row.name;
  }
  // Only 5 seconds remain before the largest signed value, so adding 17 has to be refused instead
  // of wrapping to a negative end.
  const auto overflow = terminal_end_unix(std::numeric_limits<std::int64_t>::max() - 5, 17, 0);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(qorv_server::battle_result_round::message(overflow.error()), "terminal result duration is invalid");
  // This duration does not fit a signed number at all, so it must be refused before any addition.
  EXPECT_FALSE(terminal_end_unix(0, std::numeric_limits<std::uint64_t>::max(), 0));
}

// A started round with two participants of 1,001 active ticks each, one of them split into 900
// human and 101 bot ticks. Tests may alter the round through `authority` before calling build.
struct FinishedRound {
  OfficialBattleResultAuthority authority = enabled_authority();
  ClockHost host;
  const std::string final_hash = std::string(64, 'a');

  FinishedRound() {
    // A constructor cannot use ASSERT, so a failed start is thrown and ends the test.
    if (!authority.start_round(host, 1'000)) throw std::runtime_error("round did not start");
    auto& tracker = authority.round()->tracker;
    // Added before "op-ash" on purpose of the order check: the document must list the two the
    // other way round.
    tracker.participants.push_back(
        {.operator_id = "op-zed", .operator_handle = "ZED", .team = br::BattleResultTeam::Red,
         .human_controlled_ticks = 900, .bot_controlled_ticks = 101, .disconnected = true,
         .stats = {.eliminations = 3}});
    tracker.participants.push_back(
        {.operator_id = "op-ash", .operator_handle = "ASH_1", .team = br::BattleResultTeam::Green,
         .human_controlled_ticks = 1'001});
    // Index 1 is "op-ash" in the order of insertion. It comes first in the document, so sorting
    // must take the mark along with its participant.
    tracker.completed[1] = true;
  }
  // By default the round ends 1,001 ticks after its start at tick 1,000, while the wall clock has
  // moved just 5 seconds. The method is const, so building twice starts from the same round.
  std::expected<qorv_server::battle_result_outbox::BattleResultOutboxRequest, BattleResultRoundError> build(
      std::uint64_t tick = 2'001, std::int64_t wall = 1'700'000'005) const {
    return build_terminal_result(authority.configuration(), *authority.round(),
                                 {.tick = tick, .wall_unix = wall, .final_match_hash = final_hash,
                                  .winning_team = br::BattleResultTeam::Red});
  }
};

TEST(TerminalResult, TheRoundBecomesItsEncodedDocument) {
  const FinishedRound round;
  const auto result = round.build();
  ASSERT_TRUE(result) << qorv_server::battle_result_round::message(result.error());
  const auto& active = *round.authority.round();
  EXPECT_EQ(result->result_id,
            br::battle_result_stable_identifier("result", active.match_id + "|" + round.final_hash).value());
  const std::string& json = result->document;
  // Searches for exact pieces of the text, so these checks also fix the order of the keys and the
  // absence of spaces within each piece.
  const auto has = [&](const std::string& text) { return json.find(text) != std::string::npos; };
  // The pieces alone would not show that the whole text is well-formed JSON.
  EXPECT_TRUE(qorv_json::parse(json));
  EXPECT_TRUE(has("\"resultId\":\"" + result->result_id + "\",\"matchId\":\"" + active.match_id + "\""));
  // 1,001 ticks: 17 s; the clock read only 5 s past the start.
  EXPECT_TRUE(has("\"startedAt\":\"2023-11-14T22:13:20Z\",\"endedAt\":\"2023-11-14T22:13:37Z\",\"tickRate\":60"));
  EXPECT_TRUE(has("\"winningTeam\":\"red\""));
  EXPECT_TRUE(has("\"finalMatchHash\":\"" + round.final_hash + "\""));
  // Sorted by operator id, with their ticks, marks and counters.
  EXPECT_TRUE(has("\"participants\":[{\"operatorId\":\"op-ash\",\"operatorHandle\":\"ASH_1\",\"team\":\"green\","
                  "\"humanControlledTicks\":1001,\"botControlledTicks\":0,\"activeTicks\":1001,"
                  "\"completed\":true,\"disconnected\":false"));
  EXPECT_TRUE(has("{\"operatorId\":\"op-zed\",\"operatorHandle\":\"ZED\",\"team\":\"red\","
                  "\"humanControlledTicks\":900,\"botControlledTicks\":101,\"activeTicks\":1001,"
                  "\"completed\":false,\"disconnected\":true,\"stats\":{\"relaysBuilt\":0"));
  EXPECT_TRUE(has("\"eliminations\":3"));

  // The same round and hash give the same result id: the outbox keeps one
  // file per round however often it is offered.
  EXPECT_EQ(round.build()->result_id, result->result_id);
}

TEST(TerminalResult, ARoundTheDocumentRefusesIsTheDocumentsError) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(FinishedRound&);
    std::uint64_t tick;
    std::string_view text;
  };
  // The last case lasts 86,401 × 60 = 5,184,060 ticks, or 86,401 seconds, one more than a day. The
  // end time can still be computed, so it is the encoder that refuses it.
  const Case cases[] = {
      {"a handle the document refuses",
       [](FinishedRound& r) { r.authority.round()->tracker.participants[0].operator_handle = "ZE"; }, 2'001,
       "invalid battle-result field: participants.operatorHandle"},
      {"an operator id the document refuses",
       [](FinishedRound& r) { r.authority.round()->tracker.participants[1].operator_id = "Op-Ash"; }, 2'001,
       "invalid battle-result field: participants.operatorId"},
      {"a round longer than a day", [](FinishedRound&) {}, 1'000 + 86'401ull * 60,
       "invalid battle-result field: duration"},
  };
  for (const Case& c : cases) {
    // Built anew for each case because the change alters the round in place.
    FinishedRound round;
    c.change(round);
    const auto result = round.build(c.tick);
    ASSERT_FALSE(result) << c.name;
    // The over-long round is a Document error too, not DurationInvalid, which is kept for an end
    // time that cannot be represented.
    EXPECT_EQ(result.error().kind, BattleResultRoundErrorKind::Document) << c.name;
    EXPECT_EQ(qorv_server::battle_result_round::message(result.error()), c.text) << c.name;
  }
}

}  // namespace
}  // namespace battle_result_round_test
