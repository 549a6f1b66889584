// The round phase machine tick by tick: when the lobby starts its countdown,
// the countdown and intermission, refused counts, and the countdown clients
// are shown in each phase.
#include "qorv_server/lobby_lifecycle.h"

#include <gtest/gtest.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"
#include "server_launches.h"
#include "vevo_daza_dove/prepare.h"

namespace lobby_lifecycle_test {
namespace {

using namespace qorv_server::lobby_lifecycle;

// Ticks with the same counts until a transition other than "none": the
// transition and the tick it came on (1-based); none within `limit`.
std::pair<std::uint8_t, std::uint32_t> run_until_transition(OfficialLobbyLifecycle& lifecycle, std::uint8_t admitted,
                                                            std::uint8_t ready, std::uint32_t limit = 10'000) {
  // A refused tick fails the test and ends the run with 255 as its marker, so a caller that
  // compares transitions fails too and does not loop on to the limit.
  for (std::uint32_t tick = 1; tick <= limit; ++tick) {
    const auto result = lifecycle.advance_fixed_tick(admitted, ready, false);
    EXPECT_TRUE(result);
    if (!result) return {255, tick};
    if (*result != transition::kNone) return {*result, tick};
  }
  return {transition::kNone, limit};
}

TEST(LobbyLifecycle, TheLobbyStartsItsCountdownWhenEmptyForAllReadyOrAtItsTimeLimit) {
  struct Row {
    const char* name;
    std::uint8_t admitted;
    std::uint8_t ready;
    std::uint8_t transition;
    std::uint32_t on_tick;
    std::uint8_t readiness_before;  // on the tick before
  };
  // At 60 ticks a second these are 10 seconds for an empty lobby, 3 seconds with all players ready
  // and 60 seconds for the time limit. Being partly ready does not shorten the wait.
  const Row rows[] = {
      {"empty lobby", 0, 0, transition::kLockIn, 600, readiness::kEmpty},
      {"one player never ready", 1, 0, transition::kForcedStart, 3'600, readiness::kWaitingForReady},
      {"two players ready", 2, 2, transition::kLockIn, 180, readiness::kAllReady},
      {"one of three ready", 3, 1, transition::kForcedStart, 3'600, readiness::kWaitingForReady},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OfficialLobbyLifecycle lifecycle;
    // Stops one tick short, so the single tick below must be the one that brings the transition.
    // For two ready players that is 179 quiet ticks and then the lock-in on tick 180.
    auto [result, tick] = run_until_transition(lifecycle, row.admitted, row.ready, row.on_tick - 1);
    EXPECT_EQ(result, transition::kNone);
    EXPECT_EQ(lifecycle.readiness, row.readiness_before);
    EXPECT_EQ(lifecycle.phase, phase::kLobby);
    std::tie(result, tick) = run_until_transition(lifecycle, row.admitted, row.ready, 1);
    EXPECT_EQ(result, row.transition);
    EXPECT_EQ(lifecycle.phase, phase::kCountdown);
    // The tick that starts the countdown does not use any of it up.
    EXPECT_EQ(lifecycle.countdown_ticks, kCountdownTicks);
    if (row.transition == transition::kForcedStart) {
      EXPECT_EQ(lifecycle.readiness, readiness::kTimeLimitReached);
    }
  }
}

TEST(LobbyLifecycle, OnePlayerUnreadyingResetsTheConfirmation) {
  OfficialLobbyLifecycle lifecycle;
  // One tick short of the 180 that lock the lobby in.
  EXPECT_EQ(run_until_transition(lifecycle, 2, 2, 179).first, transition::kNone);
  EXPECT_EQ(lifecycle.all_ready_ticks, 179u);
  EXPECT_EQ(lifecycle.advance_fixed_tick(2, 1, false), transition::kNone);
  EXPECT_EQ(lifecycle.all_ready_ticks, 0u);
  EXPECT_EQ(lifecycle.readiness, readiness::kWaitingForReady);
  const auto [result, tick] = run_until_transition(lifecycle, 2, 2);
  EXPECT_EQ(result, transition::kLockIn);
  EXPECT_EQ(tick, 180u);
  // The time in the lobby is not reset with the confirmation: 179 + 1 + 180 = 360. Toggling ready
  // therefore cannot push back the time limit.
  EXPECT_EQ(lifecycle.lobby_ticks, 360u);
}

TEST(LobbyLifecycle, AHoldKeepsTheLobbyButItsTimeRunsOn) {
  OfficialLobbyLifecycle lifecycle;
  // Runs past both the 180-tick confirmation and the 3,600-tick time limit; the hold suppresses
  // both transitions.
  for (int tick = 0; tick < 4'000; ++tick) ASSERT_EQ(lifecycle.advance_fixed_tick(1, 1, true), transition::kNone);
  EXPECT_EQ(lifecycle.readiness, readiness::kHeld);
  // The confirmation counter stops at its goal and does not count all 4,000 ticks.
  EXPECT_EQ(lifecycle.all_ready_ticks, kAllReadyTicks);
  EXPECT_EQ(lobby_countdown_millis(nullptr, lifecycle), 0u);
  // When the hold ends, both the confirmation and the time limit are fulfilled, and the time limit
  // wins.
  EXPECT_EQ(lifecycle.advance_fixed_tick(1, 1, false), transition::kForcedStart);
}

TEST(LobbyLifecycle, InvalidCountsAreRefusedWithEveryCounterUnchanged) {
  OfficialLobbyLifecycle lifecycle;
  // 100 ticks partly ready and one fully ready leave both counters above zero, so a refusal that
  // cleared or advanced either of them would show in the comparison.
  ASSERT_EQ(run_until_transition(lifecycle, 2, 1, 100).first, transition::kNone);
  ASSERT_EQ(lifecycle.advance_fixed_tick(2, 2, false), transition::kNone);
  const OfficialLobbyLifecycle before = lifecycle;
  // More ready than admitted, one more than the 24 seats, and equal counts that are still far too
  // large.
  for (const auto& [admitted, ready] : {std::pair<std::uint8_t, std::uint8_t>{2, 3}, {25, 0}, {255, 255}}) {
    const auto refused = lifecycle.advance_fixed_tick(admitted, ready, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), "official lobby readiness counts are invalid");
    EXPECT_EQ(lifecycle, before);
  }
  // 24 is the inclusive upper bound.
  EXPECT_EQ(lifecycle.advance_fixed_tick(24, 24, false), transition::kNone);
}

TEST(LobbyLifecycle, TheCountdownRunsItsTicksAndTheIntermissionSwapsSidesEachTime) {
  OfficialLobbyLifecycle lifecycle;
  ASSERT_EQ(run_until_transition(lifecycle, 0, 0).first, transition::kLockIn);
  EXPECT_EQ(lobby_countdown_millis(nullptr, lifecycle), 8'000u);
  std::uint32_t shown = 8'000;
  for (std::uint32_t tick = 1; tick < kCountdownTicks; ++tick) {
    // Five admitted players with nobody ready do not stop a countdown once it has begun.
    ASSERT_EQ(lifecycle.advance_fixed_tick(5, 0, false), transition::kNone) << tick;
    const std::uint32_t now_shown = lobby_countdown_millis(nullptr, lifecycle);
    // A tick is 16 2/3 ms and the shown value is rounded down, so the steps alternate between 17
    // and 16: 8,000, 7,983, 7,966, 7,950.
    EXPECT_TRUE(shown - now_shown == 16 || shown - now_shown == 17) << tick << ": " << shown << " -> " << now_shown;
    shown = now_shown;
  }
  // One tick is left: 1000 / 60 rounded down.
  EXPECT_EQ(shown, 16u);
  EXPECT_EQ(lifecycle.advance_fixed_tick(5, 0, false), transition::kRunning);
  EXPECT_EQ(lifecycle.phase, phase::kRunning);
  // A running round does not end by itself on a tick; enter_intermission has to be called.
  EXPECT_EQ(lifecycle.advance_fixed_tick(5, 0, false), transition::kNone);

  SideAssignment expected = SideAssignment::Normal;
  // Three rounds show that the sides go back again and are not merely swapped once.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(lifecycle.side_assignment, expected);
    ASSERT_TRUE(lifecycle.enter_intermission());
    EXPECT_EQ(lobby_countdown_millis(nullptr, lifecycle), 10'000u);
    const auto [result, tick] = run_until_transition(lifecycle, 3, 3);
    EXPECT_EQ(result, transition::kLobbyOpen);
    EXPECT_EQ(tick, kIntermissionTicks);
    EXPECT_EQ(lifecycle.phase, phase::kLobby);
    // Three ready players were passed in on the opening tick, yet the lobby opens unconfirmed with
    // its counters at zero; readiness is first counted on the tick after.
    EXPECT_EQ(lifecycle.readiness, readiness::kWaitingForReady);
    EXPECT_EQ(lifecycle.lobby_ticks, 0u);
    EXPECT_EQ(lifecycle.all_ready_ticks, 0u);
    expected = expected == SideAssignment::Normal ? SideAssignment::Swapped : SideAssignment::Normal;
    EXPECT_EQ(lifecycle.side_assignment, expected);
    // Back to running for the next round.
    ASSERT_EQ(run_until_transition(lifecycle, 0, 0).first, transition::kLockIn);
    ASSERT_EQ(run_until_transition(lifecycle, 0, 0).first, transition::kRunning);
  }

  // Only a running round ends.
  OfficialLobbyLifecycle lobby;
  const auto refused = lobby.enter_intermission();
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "official lobby transition is invalid for the current phase");
  // The refused call must leave the lobby exactly as it was built.
  EXPECT_EQ(lobby, OfficialLobbyLifecycle{});

  // A countdown entered with nothing left runs on the next tick.
  OfficialLobbyLifecycle spent;
  spent.phase = phase::kCountdown;
  EXPECT_EQ(spent.advance_fixed_tick(0, 0, false), transition::kRunning);
}

TEST(LobbyLifecycle, TheLobbyShowsTheTimeLeftToWhatItWaitsFor) {
  struct Row {
    std::uint8_t readiness_value;
    std::uint32_t lobby_ticks;
    std::uint32_t all_ready_ticks;
    std::uint32_t millis;
  };
  // The time left is the limit for the current readiness minus the matching counter, at 60 ticks a
  // second. All ready with 30 of 180 ticks gone leaves 150, or 2,500 ms. The empty lobby at 700 is
  // past its 600 and shows 0 without wrapping below zero, and a held lobby has no time to show.
  const Row rows[] = {
      {readiness::kAllReady, 40, 30, 2'500},         {readiness::kEmpty, 60, 0, 9'000},
      {readiness::kEmpty, 700, 0, 0},                {readiness::kWaitingForReady, 600, 0, 50'000},
      {readiness::kTimeLimitReached, 3'600, 0, 0},   {readiness::kHeld, 10, 0, 0},
  };
  for (const Row& row : rows) {
    OfficialLobbyLifecycle lifecycle;
    lifecycle.readiness = row.readiness_value;
    lifecycle.lobby_ticks = row.lobby_ticks;
    lifecycle.all_ready_ticks = row.all_ready_ticks;
    EXPECT_EQ(lobby_countdown_millis(nullptr, lifecycle), row.millis) << int(row.readiness_value);
  }
  // A countdown too long for 32-bit milliseconds shows the capped product.
  OfficialLobbyLifecycle long_wait;
  long_wait.phase = phase::kIntermission;
  // 4,294,968 * 1000 is just above the 32-bit maximum, so the product is capped at 4,294,967,295
  // before the division by 60, which gives 71,582,788. One tick fewer still fits and gives
  // 4,294,967,000 / 60 = 71,582,783.
  long_wait.countdown_ticks = 4'294'968;
  EXPECT_EQ(lobby_countdown_millis(nullptr, long_wait), 71'582'788u);
  long_wait.countdown_ticks = 4'294'967;
  EXPECT_EQ(lobby_countdown_millis(nullptr, long_wait), 71'582'783u);
}

TEST(LobbyLifecycle, ARunningRoundShowsTheMatchTimeLeft) {
  auto ship = vevo_daza_dove::prepare(server_test::source_text(server_test::kShippedManifest));
  ASSERT_TRUE(ship);
  auto arena = qorv_arena_data::arena::prepare(server_test::source_text(server_test::kDefaultArena));
  ASSERT_TRUE(arena);
  auto runtime = qorv_runtime::QorvRuntime::create_authority(std::move(*arena), std::move(*ship), qorv_runtime::AuthoritySetup{1, std::nullopt, 0});
  ASSERT_TRUE(runtime);
  OfficialLobbyLifecycle running;
  running.phase = phase::kRunning;
  // Points into the runtime, which must stay alive while the match is read.
  const auto* match = (*runtime)->match();
  ASSERT_NE(match, nullptr);
  const std::uint64_t duration = match->network().topology().match_duration_ticks();
  const std::uint64_t rate = match->rules().strategic_ticks_per_second;
  // No tick has run yet, so the whole match duration is left, converted with the match's own tick
  // rate.
  EXPECT_EQ(authoritative_lobby_countdown_millis(**runtime, running), duration * 1000 / rate);
  // Without a match to ask, a running round has no time to show.
  EXPECT_EQ(lobby_countdown_millis(nullptr, running), 0u);
}

}  // namespace

}  // namespace lobby_lifecycle_test
