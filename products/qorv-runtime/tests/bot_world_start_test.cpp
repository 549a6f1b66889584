// The bot world's start: pilots for the roster's slots with their roles and
// temperaments, the teams sized for the match's objectives, the seed, and
// the events that were in the ring before the bots began.
#include <gtest/gtest.h>

#include <random>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_inputs.h"
#include "qorv_runtime_testing/fixtures.h"

namespace qorv_runtime {
namespace bot_world_start_test {
namespace {

using qorv_simulation_ai::BotRole;

// Starts authority runtimes on the rift crucible arena and checks the bot world each one holds
// before any tick has been run. authority() turns a failed creation into an exception, so a test
// that goes on has a runtime to read. It also passes the seed override through; with none, the
// seed is derived from the arena's name. Some tests read the pilots, teams and counters of such a
// runtime, while others call the temperament draw, the arena hash, or the team and world creation
// directly to reach values and refusals that a started runtime does not show.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team, std::optional<std::uint64_t> seed = {}) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  setup.battle_seed_override = seed;
  auto runtime = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!runtime) throw std::runtime_error(message(runtime.error()));
  return std::move(*runtime);
}

// With twelve players a team, slot % 12 is the member index and roles repeat every three members:
// slot 17 is member 5 and gets role 5 % 3 = 2.
TEST(BotWorldStart, RolesFollowTheMemberIndexInEachTeam) {
  const auto full = authority(12);
  const AuthoritativeBotWorld& bots = *full->bot_world();
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    ASSERT_TRUE(bots.pilot(s)) << s;
    EXPECT_EQ(bots.pilot(s)->role, static_cast<BotRole>((s % 12) % 3)) << s;
    EXPECT_EQ(bots.pilot(s)->pilot_slot, s);
    EXPECT_EQ(bots.pilot(s)->roster_slot, s);
  }
  // With one player a team the slots are packed: slot 1 is the first member of the second team, so
  // it is a Builder like slot 0, and slot 2 has no pilot.
  const auto single = authority(1);
  EXPECT_EQ(single->bot_world()->pilot(0)->role, BotRole::Builder);
  EXPECT_EQ(single->bot_world()->pilot(1)->role, BotRole::Builder);
  EXPECT_FALSE(single->bot_world()->pilot(2));
}

TEST(BotWorldStart, TemperamentsComeFromTheDigestTheSlotAndTheSeed) {
  const auto first = authority(12, 77);
  const auto second = authority(12, 77);
  const auto other_seed = authority(12, 78);
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    const BotPilot& pilot = *first->bot_world()->pilot(s);
    EXPECT_EQ(pilot.temperament, second->bot_world()->pilot(s)->temperament) << s;
    EXPECT_EQ(pilot.temperament.seed, 77u);
    EXPECT_EQ(pilot.engagement.temperament, pilot.temperament);
    EXPECT_EQ(pilot.engagement.doctrine.hold_ticks, pilot.temperament.doctrine_hold_ticks);
    // A copy, so that its seed can be set to 77 and the whole struct compared; a drawn value that
    // depended on the seed would still differ.
    BotTemperament reseeded = other_seed->bot_world()->pilot(s)->temperament;
    EXPECT_EQ(reseeded.seed, 78u);
    reseeded.seed = 77;
    EXPECT_EQ(reseeded, pilot.temperament) << "the seed is carried, not mixed in";
  }
  // Both slots are member 0 of their team and share role, arena and seed, which leaves the slot to
  // make the difference.
  EXPECT_NE(first->bot_world()->pilot(0)->temperament, first->bot_world()->pilot(12)->temperament);
  EXPECT_EQ(first->bot_world()->seed(), 77u);
  EXPECT_EQ(authority(1)->bot_world()->seed(), arena_battle_seed("rift-crucible"));
}

// Over many arena hashes every value stays in its role's range, and both
// ends of each range are reached.
TEST(BotWorldStart, EveryTemperamentValueStaysInItsRange) {
  // seen_low starts at the largest value and seen_high at zero, so the first value seen sets both.
  struct Range {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t seen_low = UINT32_MAX;
    std::uint32_t seen_high = 0;
    void see(std::uint32_t v) {
      EXPECT_GE(v, low);
      EXPECT_LE(v, high);
      seen_low = std::min(seen_low, v);
      seen_high = std::max(seen_high, v);
    }
  };
  // One row for each role in the order of the BotRole values, one column for each value in the
  // order of the see() calls below.
  const std::array<std::array<Range, 5>, 3> expected{{
      {{{72, 90}, {600, 780}, {680, 880}, {600, 780}, {220, 320}}},
      {{{72, 90}, {720, 900}, {580, 780}, {660, 840}, {220, 320}}},
      {{{72, 90}, {660, 840}, {640, 840}, {720, 900}, {220, 320}}},
  }};
  auto ranges = expected;
  std::mt19937 random(29);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t hash = static_cast<std::uint32_t>(random());
    for (std::uint8_t r = 0; r < 3; ++r) {
      // The widest ranges hold 201 values, such as 680 to 880, so 20000 draws for a role give each
      // value about a hundred hits if they fall evenly. The fixed generator seed makes every run
      // draw the same hashes.
      const BotTemperament t = draw_temperament(hash, static_cast<std::uint8_t>(i % 24), static_cast<BotRole>(r), 5);
      auto& range = ranges[r];
      range[0].see(t.doctrine_hold_ticks);
      range[1].see(t.temperament_a);
      range[2].see(t.temperament_b);
      range[3].see(t.temperament_c);
      range[4].see(t.temperament_d);
    }
  }
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t v = 0; v < 5; ++v) {
      EXPECT_EQ(ranges[r][v].seen_low, expected[r][v].low) << r << "/" << v;
      EXPECT_EQ(ranges[r][v].seen_high, expected[r][v].high) << r << "/" << v;
    }
  }
}

// The hash is FNV-1a over the digest's lower-case hex text.
TEST(BotWorldStart, TheArenaHashReadsTheDigestAsHexText) {
  std::array<std::uint8_t, 32> digest{};
  std::uint32_t h = 0x811C9DC5u;
  // 32 zero bytes read as 64 characters '0', each hashed as its character code and not as a zero
  // byte; the unsigned product wraps at 32 bits, as FNV-1a requires.
  for (int i = 0; i < 64; ++i) h = (h ^ '0') * 16777619u;
  EXPECT_EQ(arena_hash(digest), h);
  // One byte with two different letters pins both the lower case and the order, high half first;
  // the other 31 bytes still give 62 zeros.
  digest[0] = 0xAB;
  h = 0x811C9DC5u;
  h = (h ^ 'a') * 16777619u;
  h = (h ^ 'b') * 16777619u;
  for (int i = 0; i < 62; ++i) h = (h ^ '0') * 16777619u;
  EXPECT_EQ(arena_hash(digest), h);
}

TEST(BotWorldStart, TeamsAreSizedForTheObjectives) {
  const auto runtime = authority(2);
  const auto& teams = runtime->bot_world()->teams();
  // A socket takes one place and a hangar two, so 17 + 2 * 2 = 21.
  EXPECT_EQ(teams[0].objectives.capacity(), 17u + 4u) << "17 sockets and 2 hangars";
  EXPECT_EQ(teams[1].objectives.capacity(), 21u);
  EXPECT_EQ(teams[0].bot_snapshots.capacity(), 12u);
  EXPECT_EQ(teams[1].final_hangar, FinalHangarLatch{});

  // The second argument is the finished capacity and not a socket count, so 14 comes back as
  // given.
  const auto fourteen = BotTeam::create(1, 14);
  ASSERT_TRUE(fourteen);
  EXPECT_EQ(fourteen->objectives.capacity(), 14u) << "10 sockets and 2 hangars";
  const auto empty = BotTeam::create(0, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(message(empty.error()), "team director candidate capacity must be positive");
}

TEST(BotWorldStart, EventsBeforeTheStartAreNeverObserved) {
  const auto runtime = authority(3);
  EXPECT_EQ(runtime->match()->event_count(), 6u) << "one registration event per ship";
  // Starting at 6 marks the registration events as already seen; the first event left to observe
  // is number 7.
  EXPECT_EQ(runtime->bot_world()->observed_event_sequence(), 6u);
  EXPECT_EQ(runtime->bot_world()->commands_applied(), 0u);
  EXPECT_EQ(runtime->bot_world()->bots_advanced(), 0);
}

TEST(BotWorldStart, AnEmptyRosterIsInvalid) {
  auto runtime = QorvRuntime::create_prediction();
  runtime->replace_arena(testing::rift_crucible());
  runtime->start_player_control_world(0);
  runtime->start_power_grid_match(2, 0);
  const auto world =
      AuthoritativeBotWorld::create(*runtime->player_control(), *runtime->match(), testing::rift_crucible(),
                                    testing::rift_crucible().artifact_sha256, 1);
  ASSERT_FALSE(world);
  EXPECT_EQ(message(world.error()), "bot world roster is invalid");
}

}  // namespace
}  // namespace bot_world_start_test
}  // namespace qorv_runtime
