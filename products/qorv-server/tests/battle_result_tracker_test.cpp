// The round tracker's observation from plain inputs: who owns which slot as
// players come, leave, return and move; the control ticks and marks each
// participant collects; statistics from the second sample on; the
// failures; and the operators beyond the tracker's room, left untracked
// while the round goes on for everyone else.
#include "qorv_server/battle_result_tracker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace battle_result_tracker_test {
namespace {

namespace br = qorv_server::battle_result;
using namespace qorv_server::battle_result_tracker;

// A round of `slots` player slots (team A below half, team B above), every
// slot sampled with the counters the test sets.
struct Round {
  BattleResultRoundTracker tracker = BattleResultRoundTracker::starting_at(100);
  std::vector<SlotSample> samples;
  std::uint64_t tick = 100;

  explicit Round(std::size_t slots = 4) {
    for (std::size_t i = 0; i < slots; ++i) {
      samples.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i < slots / 2 ? 0 : 1), {}});
    }
  }

  // An observation `elapsed` ticks after the last with `players`.
  std::expected<ObservationReport, BattleResultTrackerError> observe(std::uint64_t elapsed,
                                                                    std::vector<OwnershipCandidate> players) {
    tick += elapsed;
    return observe_ownerships(tracker, tick, players, samples);
  }
  const TrackedParticipant& participant(std::string_view operator_id) const {
    for (const auto& p : tracker.participants) {
      if (p.operator_id == operator_id) return p;
    }
    throw std::runtime_error("no participant " + std::string(operator_id));
  }
  bool completed(std::string_view operator_id) const {
    for (std::size_t i = 0; i < tracker.participants.size(); ++i) {
      if (tracker.participants[i].operator_id == operator_id) return tracker.completed[i];
    }
    return false;
  }
};

OwnershipCandidate player(std::string_view operator_id, std::uint8_t slot, std::string_view handle = "pilot") {
  return {operator_id, handle, slot};
}

TEST(BattleResultTrackerObservation, RecordsOwnersTeamsHandlesAndHumanTime) {
  Round round;
  ASSERT_TRUE(round.observe(0, {player("op-b", 2, "  ze_ta-9 "), player("op-a", 1, "alpha")}));
  ASSERT_TRUE(round.observe(30, {player("op-b", 2, "ZE_TA-9"), player("op-a", 1, "Alpha")}));

  // First seen in player-id order; handles trimmed and upper-cased.
  ASSERT_EQ(round.tracker.participants.size(), 2u);
  EXPECT_EQ(round.tracker.participants[0].operator_id, "op-a");
  EXPECT_EQ(round.participant("op-b").operator_handle, "ZE_TA-9");
  EXPECT_EQ(round.participant("op-a").operator_handle, "ALPHA");
  EXPECT_EQ(round.participant("op-a").team, br::BattleResultTeam::Green);
  EXPECT_EQ(round.participant("op-b").team, br::BattleResultTeam::Red);
  EXPECT_EQ(round.tracker.slot_owners[1], 0);
  EXPECT_EQ(round.tracker.slot_owners[2], 1);
  for (const auto& id : {"op-a", "op-b"}) {
    EXPECT_EQ(round.participant(id).human_controlled_ticks, 30u) << id;
    EXPECT_EQ(round.participant(id).bot_controlled_ticks, 0u) << id;
    EXPECT_FALSE(round.participant(id).disconnected) << id;
    EXPECT_TRUE(round.completed(id)) << id;
  }
  EXPECT_EQ(round.tracker.tick, 130u);

  // A handle that really changes replaces the stored one.
  ASSERT_TRUE(round.observe(1, {player("op-a", 1, " omega")}));
  EXPECT_EQ(round.participant("op-a").operator_handle, "OMEGA");
}

TEST(BattleResultTrackerObservation, APlayerWhoLeavesKeepsTheSlotWithBotTimeAndTheMark) {
  Round round;
  ASSERT_TRUE(round.observe(0, {player("op-a", 0), player("op-b", 3)}));
  ASSERT_TRUE(round.observe(10, {player("op-a", 0), player("op-b", 3)}));
  // op-b leaves: its slot stays its own, flown by the bot.
  ASSERT_TRUE(round.observe(20, {player("op-a", 0)}));
  EXPECT_EQ(round.tracker.slot_owners[3], 1);
  EXPECT_EQ(round.participant("op-b").human_controlled_ticks, 10u);
  EXPECT_EQ(round.participant("op-b").bot_controlled_ticks, 20u);
  EXPECT_TRUE(round.participant("op-b").disconnected);
  EXPECT_FALSE(round.completed("op-b"));
  // Nobody admitted at all: every owner's slot is the bot's.
  ASSERT_TRUE(round.observe(5, {}));
  EXPECT_EQ(round.participant("op-a").bot_controlled_ticks, 5u);
  EXPECT_TRUE(round.participant("op-a").disconnected);
  EXPECT_FALSE(round.completed("op-a"));
  // op-b comes back to its slot: human time resumes, the mark stays.
  ASSERT_TRUE(round.observe(7, {player("op-a", 0), player("op-b", 3)}));
  EXPECT_EQ(round.participant("op-b").human_controlled_ticks, 17u);
  EXPECT_EQ(round.participant("op-b").bot_controlled_ticks, 25u);
  EXPECT_TRUE(round.participant("op-b").disconnected);
  EXPECT_TRUE(round.completed("op-b"));
}

TEST(BattleResultTrackerObservation, AMoveToAnotherSlotReleasesTheOldOneAndTakesTheNewTeam) {
  Round round;
  ASSERT_TRUE(round.observe(0, {player("op-a", 1)}));
  ASSERT_TRUE(round.observe(10, {player("op-a", 2)}));
  EXPECT_FALSE(round.tracker.slot_owners[1]);
  EXPECT_EQ(round.tracker.slot_owners[2], 0);
  EXPECT_EQ(round.participant("op-a").team, br::BattleResultTeam::Red);
  EXPECT_EQ(round.participant("op-a").human_controlled_ticks, 10u);
  EXPECT_FALSE(round.participant("op-a").disconnected);
  // Another operator on op-a's former slot becomes its owner.
  ASSERT_TRUE(round.observe(10, {player("op-a", 2), player("op-c", 1)}));
  EXPECT_EQ(round.tracker.slot_owners[1], 1);
}

TEST(BattleResultTrackerObservation, StatisticsGrowFromTheSecondSampleOfAnUnchangedOwner) {
  Round round;
  round.samples[0].counters = {.relays_built = 4, .eliminations = 2, .deaths = 9, .energy_spent_milli = 500};
  ASSERT_TRUE(round.observe(0, {player("op-a", 0)}));
  EXPECT_EQ(round.participant("op-a").stats, br::BattleResultStats{}) << "the first sample only records";

  round.samples[0].counters = {.relays_built = 5, .eliminations = 4, .deaths = 3, .energy_spent_milli = 800};
  ASSERT_TRUE(round.observe(1, {player("op-a", 0)}));
  // deaths went down (a new combat tally): it adds nothing, the rest grows.
  EXPECT_EQ(round.participant("op-a").stats,
            (br::BattleResultStats{.relays_built = 1, .eliminations = 2, .energy_spent_milli = 300}));

  // op-b takes the slot over: nothing is added in that observation, to
  // anyone, though the counters rose.
  round.samples[0].counters.eliminations = 10;
  ASSERT_TRUE(round.observe(1, {player("op-b", 0)}));
  EXPECT_EQ(round.participant("op-a").stats.eliminations, 2u);
  EXPECT_EQ(round.participant("op-b").stats, br::BattleResultStats{});
  round.samples[0].counters.eliminations = 11;
  ASSERT_TRUE(round.observe(1, {player("op-b", 0)}));
  EXPECT_EQ(round.participant("op-b").stats.eliminations, 1u);
  EXPECT_EQ(round.participant("op-a").stats.eliminations, 2u);

  // An unowned slot's sample is kept too, so its first owner starts from it.
  round.samples[3].counters.deaths = 6;
  ASSERT_TRUE(round.observe(1, {player("op-b", 0)}));
  ASSERT_TRUE(round.tracker.samples[3]);
  EXPECT_EQ(round.tracker.samples[3]->deaths, 6u);
}

TEST(BattleResultTrackerObservation, RefusesWhatItCannotRecord) {
  struct Case {
    const char* name;
    std::vector<OwnershipCandidate> players;
    std::uint64_t tick;
    BattleResultTrackerError error;
  };
  const Case cases[] = {
      {"same operator twice", {player("op-a", 0), player("op-a", 1)}, 100, BattleResultTrackerError::OwnershipNotUnique},
      {"same player id twice", {player("op-a", 1), player("op-b", 1)}, 100, BattleResultTrackerError::OwnershipNotUnique},
      {"slot without a sample", {player("op-a", 5)}, 100, BattleResultTrackerError::PlayerSampleUnavailable},
      {"player id past the slots", {player("op-a", 24)}, 100, BattleResultTrackerError::PlayerSampleUnavailable},
      {"tick moved backwards", {player("op-a", 0)}, 99, BattleResultTrackerError::TickMovedBackwards},
  };
  for (const Case& c : cases) {
    Round round;
    auto players = c.players;
    const auto observed = observe_ownerships(round.tracker, c.tick, players, round.samples);
    ASSERT_FALSE(observed) << c.name;
    EXPECT_EQ(observed.error(), c.error) << c.name;
  }
  // An out-of-range sample is the runtime's identity failure.
  Round round;
  round.samples.push_back({24, 0, {}});
  EXPECT_EQ(round.observe(0, {}).error(), BattleResultTrackerError::PlayerIdentityInvalid);
}

// 24 participant records fill up over one round; later operators are left
// untracked, each reported once, and everyone else goes on being recorded.
TEST(BattleResultTrackerObservation, OperatorsBeyondTheRoomAreLeftUntrackedAndReportedOnce) {
  Round round(24);
  std::vector<std::string> ids;
  for (int i = 0; i < 27; ++i) ids.push_back("op-" + std::to_string(i));
  // Operators 0..23 each fly slot i for a while, then leave.
  for (std::uint8_t i = 0; i < 24; ++i) ASSERT_TRUE(round.observe(1, {player(ids[i], i)}));
  ASSERT_EQ(round.tracker.participants.size(), 24u);

  // Every slot is owned now. Operator 24 takes slot 0 (op-0's), operator 25
  // slot 5, while op-1 plays on alongside.
  round.samples[0].counters.eliminations = 3;
  auto observed = round.observe(10, {player(ids[24], 0), player(ids[1], 1), player(ids[25], 5)});
  ASSERT_TRUE(observed) << static_cast<int>(observed.error());
  ASSERT_EQ(observed->listed().size(), 2u);
  EXPECT_EQ(observed->listed()[0], ids[24]);
  EXPECT_EQ(observed->listed()[1], ids[25]);
  EXPECT_EQ(round.tracker.participants.size(), 24u);
  EXPECT_EQ(round.participant(ids[1]).human_controlled_ticks, 11u);
  EXPECT_TRUE(round.completed(ids[1]));
  // op-0's slot is flown by someone else: op-0 is away (bot time, mark), not
  // completed, and credited with nothing that slot's pilot does.
  EXPECT_EQ(round.tracker.slot_owners[0], 0);
  EXPECT_TRUE(round.participant(ids[0]).disconnected);
  EXPECT_FALSE(round.completed(ids[0]));
  round.samples[0].counters.eliminations = 5;
  observed = round.observe(10, {player(ids[24], 0), player(ids[1], 1), player(ids[25], 5), player(ids[26], 6)});
  ASSERT_TRUE(observed);
  ASSERT_EQ(observed->listed().size(), 1u) << "the ones already reported are not reported again";
  EXPECT_EQ(observed->listed()[0], ids[26]);
  EXPECT_EQ(round.participant(ids[0]).stats.eliminations, 0u);
  EXPECT_EQ(round.participant(ids[1]).human_controlled_ticks, 21u);
  EXPECT_EQ(round.tracker.untracked, (std::vector<std::string>{ids[24], ids[25], ids[26]}));
}

}  // namespace
}  // namespace battle_result_tracker_test
