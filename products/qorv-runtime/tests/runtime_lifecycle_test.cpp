// QorvRuntime's creators and lifecycle on the default arena and ship: the
// authority's start steps, arena replacement around a retained match, the
// rosters of 1 and 12 players per team, replacement matches, the bot world's
// preconditions, shutdown, and every start error with its text.
#include <gtest/gtest.h>

#include <string>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_inputs.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"

namespace qorv_runtime {
namespace runtime_lifecycle_test {
namespace {

using testing::default_ship;
using testing::rift_crucible;
using testing::RuntimeAccess;

// Throws on failure so callers can dereference the result without a check. The setup fields other
// than the player count keep their defaults.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team = 6) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  auto runtime = QorvRuntime::create_authority(rift_crucible(), default_ship(), setup);
  if (!runtime) throw std::runtime_error(message(runtime.error()));
  return std::move(*runtime);
}

TEST(RuntimeLifecycle, AnAuthorityStartsRunningWithItsMatchBoundAndItsBots) {
  const auto runtime = authority(6);
  EXPECT_EQ(runtime->phase(), RuntimePhase::Running);
  EXPECT_EQ(runtime->arena_epoch(), 1u);
  EXPECT_EQ(runtime->match_epoch(), 1u);
  // The members are arena epoch, match epoch, ship count and swapped sides. Six players on each of
  // two teams give 12 ships.
  EXPECT_EQ(runtime->retained_match(), (RetainedMatchIdentity{1, 1, 12, 0}));
  ASSERT_NE(runtime->bot_world(), nullptr);
  // The seed comes from the arena id alone, so two authorities on the same arena start their bots
  // from the same seed.
  EXPECT_EQ(runtime->bot_world()->seed(), arena_battle_seed(rift_crucible().arena_id));
  EXPECT_EQ(runtime->physical_world(), nullptr) << "the lobby starts the physical world later";

  // Each slot is registered as "player-NN" with sequence slot + 1, on its
  // team's pads in turn, and bound to the handle it got.
  const auto& match = *runtime->match();
  EXPECT_EQ(match.last_sequence(), 12u);
  const auto& controls = *runtime->player_control();
  for (std::size_t s = 0; s < 12; ++s) {
    const auto& slot = controls.slot(s);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->bound);
    const auto ship = match.fleet().ship_by_handle(slot->fleet_handle);
    ASSERT_TRUE(ship);
    // The number has two digits: slot 7 gives "player-0" + "7" and slot 11 gives "player-1" + "1".
    EXPECT_EQ(ship->actor_id, (s < 10 ? "player-0" : "player-1") + std::to_string(s % 10));
    EXPECT_EQ(ship->team, s < 6 ? qorv_simulation::Team::A : qorv_simulation::Team::B);
    const auto& pads = match.network().topology().hangars()[s < 6 ? 0 : 1].staging_pads;
    // The pad index restarts for the second team: slot 7 is on team B and stands on pad 7 % 6 = 1
    // of hangar 1. Indexing this way needs at least six pads in each hangar.
    EXPECT_EQ(ship->home_position, pads[s % 6].position) << s;
    // The handle is held both in the slot and in the roster, and the two must agree after binding.
    EXPECT_EQ(controls.roster().slots[s].fleet_handle, slot->fleet_handle);
    EXPECT_NE(controls.roster().slots[s].control_epoch, 0u) << "binding renews the epoch";
  }
  EXPECT_FALSE(controls.slot(12));
}

TEST(RuntimeLifecycle, RostersOfOneAndTwelvePlayersPerTeam) {
  const auto single = authority(1);
  const auto& one = *single->player_control();
  ASSERT_TRUE(one.slot(0));
  ASSERT_TRUE(one.slot(1));
  // The roster is split at the player count, not at a fixed slot: with one player per team slot 1
  // is already on the second team, while with twelve the second team starts at slot 12.
  EXPECT_EQ(one.slot(0)->team_bit, 0);
  EXPECT_EQ(one.slot(1)->team_bit, 1);
  // Slots beyond the roster give an empty result, though the roster array still has an entry for
  // them, which reads as vacant.
  for (std::size_t s = 2; s < kRosterSlots; ++s) EXPECT_FALSE(one.slot(s)) << s;
  EXPECT_TRUE(one.roster().slots[2].vacant());

  const auto full = authority(12);
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    ASSERT_TRUE(full->player_control()->slot(s)) << s;
    EXPECT_EQ(full->player_control()->slot(s)->team_bit, s < 12 ? 0 : 1);
    // No remote frame has been applied, so each slot is still held by its bot.
    EXPECT_EQ(full->player_control()->slot(s)->authority, PlayerControlAuthority::Bot);
  }
  EXPECT_EQ(full->match()->fleet().ships().size(), 24u);
}

TEST(RuntimeLifecycle, AnArenaIsReplacedOnlyWithoutARetainedMatch) {
  const auto runtime = authority(2);
  // Even the same arena is refused while a match is retained, and the refusal must leave the epoch
  // at 1.
  const auto refused = runtime->replace_arena(rift_crucible());
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "cannot replace arena epoch 1 while its power-grid match is retained");
  EXPECT_EQ(runtime->arena_epoch(), 1u);

  const auto retired = runtime->retire_power_grid_match();
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->identity, (RetainedMatchIdentity{1, 1, 4, 0}));
  // The match was retired before it had finished, so its outcome carries no end reason.
  EXPECT_EQ(retired->outcome.end_reason, qorv_simulation::MatchEndReason::NotEnded);
  EXPECT_FALSE(runtime->retire_power_grid_match()) << "nothing more to retire";
  // Retiring also drops the bot world and clears the bindings in both the slots and the roster.
  // The control world itself stays, ready to be bound to the next match.
  EXPECT_EQ(runtime->bot_world(), nullptr);
  EXPECT_FALSE(runtime->player_control()->slot(0)->bound);
  EXPECT_FALSE(runtime->player_control()->roster().slots[0].fleet_handle);

  const auto activation = runtime->replace_arena(rift_crucible());
  ASSERT_TRUE(activation) << message(activation.error());
  // The epoch counts activations and not distinct arenas: putting the same arena back still moves
  // it from 1 to 2.
  EXPECT_EQ(activation->arena_epoch, 2u);
  EXPECT_EQ(runtime->arena_epoch(), 2u);
  EXPECT_EQ(activation->identity.arena_id, rift_crucible().arena_id);
  EXPECT_EQ(activation->identity.artifact_sha256, rift_crucible().artifact_sha256);
  // The activation hands back the displaced arena together with its identity.
  ASSERT_TRUE(activation->previous_identity);
  ASSERT_TRUE(activation->previous);
  EXPECT_EQ(activation->previous->arena_id, rift_crucible().arena_id);
  EXPECT_EQ(runtime->active_arena(), activation->identity);
}

TEST(RuntimeLifecycle, TheArenaEpochSaturates) {
  const auto runtime = authority(1);
  runtime->retire_power_grid_match();
  // Starting one below the maximum, the first replacement reaches UINT64_MAX and the second stays
  // there. Wrapping to 0 would make a new arena look older than the last one. The match must be
  // retired first or both replacements would be refused.
  RuntimeAccess::set_arena_epoch(*runtime, UINT64_MAX - 1);
  ASSERT_EQ(runtime->replace_arena(rift_crucible())->arena_epoch, UINT64_MAX);
  ASSERT_EQ(runtime->replace_arena(rift_crucible())->arena_epoch, UINT64_MAX);
}

TEST(RuntimeLifecycle, AReplacementMatchCountsItsEpochAndBindsTheFleetAgain) {
  const auto runtime = authority(3);
  // Six ships would fit the roster of three per team, so the retained match is the sole reason for
  // this refusal.
  const auto again = runtime->start_power_grid_match(6, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(message(again.error()), "arena epoch 1 already has a retained power-grid match");

  ASSERT_TRUE(runtime->retire_power_grid_match());
  const auto bots = runtime->start_bot_world();
  ASSERT_FALSE(bots);
  EXPECT_EQ(message(bots.error()), "bot world requires a power-grid match");

  const auto started = runtime->start_power_grid_match(6, 1);
  ASSERT_TRUE(started) << message(started.error());
  // The match epoch goes to 2 although the old match is gone, while the arena epoch stays at 1.
  // The last member records the swapped sides.
  EXPECT_EQ(*started, (RetainedMatchIdentity{1, 2, 6, 1}));
  EXPECT_EQ(runtime->match()->fleet().ships().size(), 6u);
  // Sides swapped: team A now stands on the side-B hangar's pads.
  const auto& slot = *runtime->player_control()->slot(0);
  EXPECT_TRUE(slot.bound);
  EXPECT_EQ(runtime->match()->fleet().ship_by_handle(slot.fleet_handle)->home_position,
            runtime->match()->network().topology().hangars()[1].staging_pads[0].position);
  // Starting a match does not bring the bots back: this call succeeds, where a bot world already
  // running would be refused as it is just below.
  ASSERT_TRUE(runtime->start_bot_world());
  const auto twice = runtime->start_bot_world();
  ASSERT_FALSE(twice);
  EXPECT_EQ(message(twice.error()), "authoritative bot world already active");
}

TEST(RuntimeLifecycle, ShutdownIsFinalAndHarmlessTwice) {
  const auto runtime = authority(2);
  // Set before the shutdown so that the check below shows the flag being cleared, not merely still
  // at its default.
  runtime->set_bots_suspended(true);
  runtime->shutdown();
  runtime->shutdown();
  EXPECT_EQ(runtime->phase(), RuntimePhase::Stopped);
  EXPECT_FALSE(runtime->bots_suspended());
  EXPECT_EQ(runtime->player_control(), nullptr);
  EXPECT_EQ(runtime->bot_world(), nullptr);
  EXPECT_NE(runtime->match(), nullptr) << "a retained match stays until the authority retires it";

  // Retiring still works in the Stopped phase. Doing it here means that the refusals below can't
  // be put down to a retained match.
  ASSERT_TRUE(runtime->retire_power_grid_match());
  const auto arena = runtime->replace_arena(rift_crucible());
  ASSERT_FALSE(arena);
  EXPECT_EQ(message(arena.error()), "cannot activate an arena while runtime is Stopped");
  const auto match = runtime->start_power_grid_match(4, 0);
  ASSERT_FALSE(match);
  EXPECT_EQ(message(match.error()), "cannot start a power-grid match while runtime is Stopped");
  const auto bots = runtime->start_bot_world();
  ASSERT_FALSE(bots);
  EXPECT_EQ(message(bots.error()), "cannot start bot world while runtime is Stopped");
  const auto init = runtime->initialize();
  ASSERT_FALSE(init);
  EXPECT_EQ(message(init.error()), "cannot initialize while runtime is Stopped");
  // The control world was released by the shutdown, so a control is rejected as unavailable
  // instead of reaching a slot.
  EXPECT_EQ(runtime->apply_player_control(ControlRelease{0}).error(), PlayerControlRejection::Unavailable);
}

TEST(RuntimeLifecycle, ThePredictionRuntimeIsEmptyAndRefusesTheStarts) {
  const auto runtime = QorvRuntime::create_prediction();
  EXPECT_EQ(runtime->phase(), RuntimePhase::Created);
  EXPECT_EQ(runtime->arena(), nullptr);
  EXPECT_EQ(runtime->initial_ship(), nullptr);
  EXPECT_EQ(runtime->materialization_flag(), 1);
  EXPECT_FALSE(runtime->active_arena());

  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The texts are computed while this array is built, so both calls run before the arena is added
  // below. Moving the table after replace_arena would change its results.
  const Row rows[] = {
      {"match without an arena", message(runtime->start_power_grid_match(2, 0).error()),
       "cannot start a match without an arena"},
      {"bots without an arena", message(runtime->start_bot_world().error()), "bot world requires an admitted arena"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, row.expected) << row.name;

  ASSERT_TRUE(runtime->replace_arena(rift_crucible()));
  // With the arena in place the next missing part is named. The runtime has no match and no
  // control world yet either, so the ship is checked ahead of both.
  EXPECT_EQ(message(runtime->start_bot_world().error()), "bot world requires an admitted ship");
  ASSERT_EQ(runtime->start_player_control_world(1), PlayerControlWorldStart::Started);
  // A second start in the Created phase is a success with its own value, not an error, and callers
  // have to look at the value to tell the two apart.
  EXPECT_EQ(runtime->start_player_control_world(1), PlayerControlWorldStart::AlreadyActive);
  ASSERT_TRUE(runtime->initialize());
  ASSERT_TRUE(runtime->initialize()) << "Running stays Running";
  // The control world already exists here, yet the answer is an error about the phase: the phase
  // is checked before AlreadyActive can be reported.
  const auto late = runtime->start_player_control_world(1);
  ASSERT_FALSE(late);
  EXPECT_EQ(message(late.error()), "cannot start the player-control world while runtime is Running");
}

// One row per start refusal, each with its exact text.
TEST(RuntimeLifecycle, EveryStartRefusalHasItsText) {
  struct Row {
    const char* name;
    std::function<std::string()> refusal;
    std::string expected;
  };
  // Builds a runtime with an arena but no ship and no match. A player count of 0 leaves out the
  // control world, which the unbound-match row needs. The rows capture this helper by reference,
  // so it must be declared before them.
  const auto created = [](std::uint8_t players) {
    auto runtime = QorvRuntime::create_prediction();
    runtime->replace_arena(rift_crucible());
    if (players != 0) runtime->start_player_control_world(players);
    return runtime;
  };
  // Row order doesn't matter, since each lambda builds its own runtime. The ship count of 0 is
  // also below the roster's need of 6, yet its text says that the capacity must be positive, so
  // the range is checked before the roster.
  const std::vector<Row> rows = {
      {"0 players per team",
       [] {
         return message(QorvRuntime::create_authority(rift_crucible(), default_ship(), {0, {}, 0}).error());
       },
       "runtime roster must contain 1..12 players per team"},
      {"13 players per team",
       [] {
         return message(QorvRuntime::create_authority(rift_crucible(), default_ship(), {13, {}, 0}).error());
       },
       "runtime roster must contain 1..12 players per team"},
      {"no ship",
       [] {
         return message(QorvRuntime::create_authority(rift_crucible(), std::nullopt, {2, {}, 0}).error());
       },
       "bot world requires an admitted ship"},
      {"a fleet smaller than the roster", [&] { return message(created(3)->start_power_grid_match(4, 0).error()); },
       "player roster requires fleet capacity 6, but the match provides 4"},
      {"ship count 0", [&] { return message(created(3)->start_power_grid_match(0, 0).error()); },
       "fleet capacity must be positive"},
      {"ship count 25", [&] { return message(created(3)->start_power_grid_match(25, 0).error()); },
       "fleet capacity must not exceed 24"},
      {"no control world: an unbound match",
       [&] { return created(0)->start_power_grid_match(4, 0) ? "started" : "refused"; }, "started"},
      {"no control world for the bots",
       [] {
         auto runtime = authority(2);
         runtime->retire_power_grid_match();
         // The control world is dropped before the new match starts, so the match is left unbound
         // and the bots then lack just that world.
         RuntimeAccess::drop_player_control(*runtime);
         runtime->start_power_grid_match(4, 0);
         return message(runtime->start_bot_world().error());
       },
       "bot world requires a player-control world"},
      {"the match epoch at 2^63 - 1",
       [] {
         auto runtime = authority(2);
         runtime->retire_power_grid_match();
         // The match epoch stops at the largest signed 64-bit value. Unlike the arena epoch it
         // does not saturate: the start fails, and the second half of the text proves that no
         // half-started match stays behind.
         RuntimeAccess::set_match_epoch(*runtime, 0x7FFFFFFFFFFFFFFFull);
         const auto refused = runtime->start_power_grid_match(4, 0);
         return message(refused.error()) + (runtime->match() == nullptr ? ", nothing kept" : ", a match kept");
       },
       "power-grid match epoch overflowed, nothing kept"},
      {"a team without staging pads",
       [] {
         qorv_arena_data::PreparedArena arena = rift_crucible();
         // The edit is made on a local arena, so the other rows still see the full fixture. Hangar
         // 1 serves team B while sides are not swapped, which is why the error names that team.
         arena.data.hangars[1].staging_pads.clear();
         return message(QorvRuntime::create_authority(std::move(arena), default_ship(), {2, {}, 0}).error());
       },
       "team B has no admitted staging pads"},
      {"an arena of another ruleset",
       [] {
         qorv_arena_data::PreparedArena arena = rift_crucible();
         arena.data.artifact.ruleset_version = "power-grid-v2";
         return message(QorvRuntime::create_authority(std::move(arena), default_ship(), {2, {}, 0}).error());
       },
       "arena and power-grid ruleset compatibility do not match"},
  };
  // The row name is printed on a mismatch, and the loop goes on, so one run shows each wrong text.
  for (const Row& row : rows) EXPECT_EQ(row.refusal(), row.expected) << row.name;
}

// A runtime whose rules ask for more strategic ticks than fixed ticks is
// refused before the arena is even looked at.
TEST(RuntimeLifecycle, TheStrategicRateMayNotExceedTheFixedStep) {
  auto runtime = QorvRuntime::create_prediction();
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
  // 61 is the smallest whole rate above the fixed step of 60. The runtime has no arena, so a rate
  // within the limit would be refused with the text about the missing arena instead.
  rules.strategic_ticks_per_second = 61;
  RuntimeAccess::set_rules(*runtime, rules);
  const auto refused = runtime->start_power_grid_match(2, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "strategic tick rate 61 exceeds the fixed-step rate 60");
}

}  // namespace
}  // namespace runtime_lifecycle_test
}  // namespace qorv_runtime
