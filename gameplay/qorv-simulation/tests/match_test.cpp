// The match object: creation and its refusals, the event ring, the strategic
// tick's clock, collision inputs and respawns, and the driver's accumulator
// (a loop here stands in for the runtime driver).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace match_test {
namespace {

using test_support::apply;
using test_support::new_match;
using test_support::pad_grid;
using test_support::register_ship;
using test_support::run_ticks;

// These tests drive a PowerGridMatch through creation, commands, emitted events and ticks, and
// read the results back from its public state. Commands take effect at the current tick and use up
// sequence numbers, while ticks move the clock, deployables, captures and respawns along. Many
// cases stop one tick short of a deadline and then run one more, which pins both the deadline and
// the order of stages within a tick. The event tests number their events through the socket field,
// so what the ring kept can be read back as plain integers.
std::string creation_text(const MatchRules& rules, std::uint64_t fleet = 24) {
  const auto match = PowerGridMatch::create(test_support::validated(pad_grid()), rules, SideAssignment::Normal, fleet);
  return match ? "created" : message(match.error());
}

TEST(PowerGridMatch, CreationRefusesRulesAndFleetsItCannotRunWith) {
  // Builds a row's rules from the defaults with one change, so a refusal can only come from that
  // change.
  const auto with = [](auto change) {
    MatchRules rules = kDefaultMatchRules;
    change(rules);
    return rules;
  };
  struct Row {
    const char* name;
    MatchRules rules;
    std::uint64_t fleet;
    std::string expected;
  };
  // Limits are tested on both sides: a share of 1000 permille is accepted and 1001 refused, a
  // fleet of 24 ships is accepted and 25 refused. One row breaks both the rules and the fleet, to
  // fix which message is reported first.
  const Row rows[] = {
      {"default", kDefaultMatchRules, 24, "created"},
      {"one ship", kDefaultMatchRules, 1, "created"},
      {"share 1000", with([](MatchRules& r) { r.contested_share_permille = 1000; }), 24, "created"},
      {"share 1001", with([](MatchRules& r) { r.contested_share_permille = 1001; }), 24,
       "power-grid rules are inconsistent"},
      {"negative drain", with([](MatchRules& r) { r.contested_drain_limit_milli = -1; }), 24,
       "power-grid rules are inconsistent"},
      {"no event capacity", with([](MatchRules& r) { r.event_capacity = 0; }), 24, "power-grid rules are inconsistent"},
      {"instant relay", with([](MatchRules& r) { r.construction_ticks[kRelayRule] = 0; }), 24,
       "power-grid rules are inconsistent"},
      {"instant power core", with([](MatchRules& r) { r.construction_ticks[kPowerCoreRule] = 0; }), 24,
       "power-grid rules are inconsistent"},
      {"instant capture", with([](MatchRules& r) { r.capture_duration_ticks = 0; }), 24,
       "power-grid rules are inconsistent"},
      {"no hangar integrity", with([](MatchRules& r) { r.hangar_integrity = 0; }), 24,
       "power-grid rules are inconsistent"},
      {"inconsistent rules win over the fleet", with([](MatchRules& r) { r.event_capacity = 0; }), 0,
       "power-grid rules are inconsistent"},
      {"no fleet", kDefaultMatchRules, 0, "fleet capacity must be positive"},
      {"25 ships", kDefaultMatchRules, 25, "fleet capacity must not exceed 24"},
  };
  for (const Row& row : rows) EXPECT_EQ(creation_text(row.rules, row.fleet), row.expected) << row.name;
}

TEST(PowerGridMatch, StartsEmptyAndUndecided) {
  const PowerGridMatch match = new_match();
  EXPECT_EQ(match.tick(), 0u);
  EXPECT_EQ(match.last_sequence(), 0u);
  // Sequence 0 means that no command has been taken yet; the first one gets 1.
  EXPECT_EQ(match.next_sequence(), 1u);
  EXPECT_EQ(match.outcome(), (MatchOutcome{false, Team::None, MatchEndReason::NotEnded, Team::None}));
  EXPECT_EQ(match.events().size(), 0u);
  EXPECT_EQ(match.event_capacity(), 512u);
  EXPECT_EQ(match.deployables().len(), 0u);
  EXPECT_EQ(match.deployables().next_id(), 1u);
  EXPECT_EQ(match.captures()[0], HangarCapture{});
  EXPECT_FALSE(match.designations()[1].present);
  EXPECT_EQ(match.fleet().capacity(), 24u);
  // With the Normal side assignment, the second hangar belongs to team B and starts at full
  // integrity.
  EXPECT_EQ(match.network().hangars()[1], (HangarRecord{3000, Team::B}));
}

// Events name their position in emission order through the socket number.
void emit_numbered(PowerGridMatch& match, int count) {
  for (int i = 0; i < count; ++i) {
    // The remainder keeps the actor within the 24 handles of a full fleet, while the socket
    // carries the whole number.
    match.emit(MatchEventKind::SocketDamaged, Team::A, static_cast<ActorHandle>(i % 24),
               EventTarget::at_socket(static_cast<std::uint16_t>(i)));
  }
}

std::vector<int> numbers(const PowerGridMatch& match) {
  std::vector<int> out;
  // Reads the numbers back in the order the events are returned, so one vector comparison covers
  // both which events were kept and their order.
  for (const MatchEvent& event : test_support::all_events(match)) out.push_back(event.target.socket);
  return out;
}

TEST(PowerGridMatch, TheRingKeepsTheNewestEventsOldestFirst) {
  PowerGridMatch match = new_match();
  emit_numbered(match, 100);
  // With 100 events in 512 slots nothing has wrapped, so the events form a single run and the
  // second is empty.
  EXPECT_EQ(match.events().first.size(), 100u);
  EXPECT_TRUE(match.events().second.empty());

  emit_numbered(match, 500);  // 600 in all; numbers restart at 0 after 100
  const MatchEventRuns runs = match.events();
  ASSERT_EQ(runs.size(), 512u);
  EXPECT_FALSE(runs.second.empty()) << "600 events wrap a ring of 512";
  const std::vector<int> kept = numbers(match);
  std::vector<int> expected;
  // Of 600 events the first 88 are gone. Positions 88 to 99 come from the first batch and keep
  // their numbers; positions 100 to 599 come from the second and read 0 to 499. That is 12 + 500 =
  // 512 events.
  for (int i = 600 - 512; i < 600; ++i) expected.push_back(i < 100 ? i : i - 100);
  EXPECT_EQ(kept, expected);

  // Once the ring has wrapped, the newest event is at the end of the second run. It was emitted
  // with i = 499, and 499 % 24 gives actor 19.
  const MatchEvent& newest = runs.second.back();
  EXPECT_EQ(newest.kind, MatchEventKind::SocketDamaged);
  EXPECT_TRUE(newest.actor_present);
  EXPECT_EQ(newest.actor, 499 % 24);
  EXPECT_EQ(newest.absorbed_damage, 0u);

  // Exactly a multiple of the capacity leaves one run.
  emit_numbered(match, 424);
  // 600 + 424 = 1024, twice the capacity, so the oldest kept event is back at the start of the
  // storage.
  EXPECT_TRUE(match.events().second.empty());
  EXPECT_EQ(match.events().first.size(), 512u);
}

TEST(PowerGridMatch, ASmallRingDropsTheOldest) {
  MatchRules rules = kDefaultMatchRules;
  rules.event_capacity = 3;
  PowerGridMatch match = new_match(pad_grid(), rules);
  EXPECT_EQ(match.event_count(), 0u);
  emit_numbered(match, 5);
  EXPECT_EQ(numbers(match), (std::vector<int>{2, 3, 4}));
  // Events 3 and 4 overwrote 0 and 1, leaving 3, 4, 2 in the slots. The oldest, 2, forms the first
  // run alone, and 3 and 4 form the second.
  EXPECT_EQ(match.events().first.size(), 1u);
  EXPECT_EQ(match.events().second.size(), 2u);
  EXPECT_EQ(match.event_count(), 5u) << "the dropped events are counted too";
}

TEST(PowerGridMatch, EventsCarryTheTickAndTheLastSequence) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(run_ticks(match, 4));
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {300, 300})));
  // The id is already taken, so the command is refused, yet it still uses up a sequence number.
  // The event emitted next therefore carries 2, although no accepted command has that number.
  ASSERT_FALSE(apply(match, register_ship("a1", Team::B, {300, 300})));  // spends sequence 2
  match.emit(MatchEventKind::CaptureStarted, Team::B, 0, EventTarget::at_hangar(1));
  const auto events = test_support::all_events(match);
  // One event comes from the accepted registration and one from the direct emit; the refused
  // command left none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (MatchEvent{.tick = 4,
                                   .sequence = 1,
                                   .target = EventTarget::none(),
                                   .kind = MatchEventKind::ShipRegistered,
                                   .team = Team::A,
                                   .actor_present = true,
                                   .actor = 0}));
  EXPECT_EQ(events[1].sequence, 2u);
  EXPECT_EQ(events[1].target, EventTarget::at_hangar(1));
}

// The runtime driver's strategic accumulator, standing in for the driver:
// each fixed step adds the rate; at 60 one strategic tick runs.
int fixed_steps(PowerGridMatch& match, std::uint32_t rate, int steps) {
  // Starts at zero on every call, so the tick count depends only on the rate and the number of
  // steps.
  std::uint32_t accumulator = 0;
  int ticks = 0;
  for (int step = 0; step < steps; ++step) {
    accumulator += rate;
    if (accumulator < 60) continue;
    EXPECT_TRUE(match.advance_tick_with_deployable_collisions({}));
    // Subtracting keeps the remainder. At rate 45 two steps reach 90 and leave 30 for the next
    // tick, which gives 90 ticks in 120 steps; resetting to zero would give only 60. One tick a
    // step is enough because the rates used here don't exceed 60.
    accumulator -= 60;
    ++ticks;
  }
  return ticks;
}

TEST(PowerGridMatch, TheDriverRunsAStrategicTickEachTimeItsAccumulatorReachesSixty) {
  // The expected count is 120 * rate / 60, so 7 gives 840 / 60 = 14.
  for (const auto& [rate, expected] : std::vector<std::pair<std::uint32_t, int>>{{60, 120}, {30, 60}, {45, 90}, {7, 14}}) {
    MatchRules rules = kDefaultMatchRules;
    rules.strategic_ticks_per_second = rate;
    PowerGridMatch match = new_match(pad_grid(), rules);
    EXPECT_EQ(fixed_steps(match, rate, 120), expected) << rate;
    EXPECT_EQ(match.tick(), static_cast<std::uint64_t>(expected)) << rate;
    // The fleet keeps a clock of its own, which must move in step with the match tick.
    EXPECT_EQ(match.fleet().clock(), static_cast<std::uint64_t>(expected)) << rate;
  }
}

TEST(PowerGridMatch, CollisionInputsAreCheckedBeforeAnyDeployableIsServiced) {
  PowerGridMatch match = new_match();
  test_support::populate(match, 4);
  std::vector<DeployableCollisionInput> storage;
  // A first good tick gives the deployables some build progress, so the later check for unchanged
  // progress compares against a value above zero.
  ASSERT_TRUE(match.advance_tick_with_deployable_collisions(test_support::clear_inputs(match, storage)));
  ASSERT_EQ(storage.size(), 12u);
  const std::uint64_t built = match.deployables().slots()[0].build_progress_milli;
  EXPECT_GT(built, 0u);

  std::vector<DeployableCollisionInput> too_many(37, DeployableCollisionInput{1, true});
  // The ids run from 1 to 37 without a repeat, so the refusal can't be due to a repeated id.
  for (std::size_t i = 0; i < too_many.size(); ++i) too_many[i].id = i + 1;
  EXPECT_EQ(match.advance_tick_with_deployable_collisions(too_many).error(), MatchTickError::DeployableTooManyInputs);
  // A tick that returns an error is not rolled back: the clock has already moved from 1 to 2.
  EXPECT_EQ(match.tick(), 2u) << "the clock and network stages ran before the check";
  EXPECT_EQ(match.deployables().slots()[0].build_progress_milli, built) << "no deployable was serviced";

  // Id 1 comes back with the opposite flag, and the repeat is refused by id, whatever the flags
  // say.
  const DeployableCollisionInput repeated[] = {{1, true}, {2, true}, {1, false}};
  EXPECT_EQ(match.advance_tick_with_deployable_collisions(repeated).error(), MatchTickError::DeployableRepeatedId);
  const DeployableCollisionInput unknown[] = {{1, true}, {99, true}};
  EXPECT_EQ(match.advance_tick_with_deployable_collisions(unknown).error(), MatchTickError::DeployableUnknownId);
  EXPECT_EQ(message(MatchTickError::DeployableUnknownId), "power-grid deployable advancement failed");
  EXPECT_EQ(message(MatchTickError::TimelineOverflow), "power-grid match timeline overflowed");
  EXPECT_EQ(message(MatchTickError::InvariantViolation), "power-grid match invariant was violated");
}

// A destroyed ship of team A respawns 120 ticks later on the first pad in
// rotation whose bay holds no active ship.
TEST(PowerGridMatch, AShipInAPadsBayBlocksIt) {
  struct Row {
    std::int32_t along, across;  // the blocker, relative to pad 0 (faces +x)
    PlanarPosition expected;
  };
  // Pad 0 is at (-50, -40), and an expected position of (-50, 0) means the bay was blocked and the
  // victim took pad 1. Along the facing, offsets -12 and 36 still block while -13 and 37 don't.
  // Across it, 14 blocks and -15 doesn't.
  const Row rows[] = {
      {20, 0, {-50, 0}}, {37, 0, {-50, -40}}, {36, 0, {-50, 0}},  {-12, 0, {-50, 0}},
      {-13, 0, {-50, -40}}, {0, 14, {-50, 0}}, {0, -15, {-50, -40}},
  };
  for (const Row& row : rows) {
    PowerGridMatch match = new_match();
    ASSERT_TRUE(apply(match, register_ship("blocker", Team::A, {300, 300})));
    // Puts the blocker at its exact offset from pad 0; along = 36, for example, becomes (-14,
    // -40).
    ASSERT_TRUE(apply(match, test_support::move_ship("blocker", Team::A, {-50 + row.along, -40 + row.across})));
    ASSERT_TRUE(apply(match, register_ship("victim", Team::A, {300, 320})));
    MatchCommand destroy{.actor = "victim", .kind = MatchCommandKind::DestroyShip, .team = Team::A};
    ASSERT_TRUE(apply(match, destroy));
    // The ship was destroyed at tick 0, so it must still be inactive after 119 ticks and return on
    // the 120th.
    ASSERT_TRUE(run_ticks(match, 119));
    EXPECT_FALSE(match.fleet().ship("victim")->active);
    ASSERT_TRUE(run_ticks(match, 1));
    const auto victim = match.fleet().ship("victim");
    EXPECT_TRUE(victim->active) << row.along << "," << row.across;
    EXPECT_EQ(victim->position, row.expected) << row.along << "," << row.across;
    EXPECT_EQ(victim->energy, 100000u);
    EXPECT_EQ(test_support::event_kinds(match).back(), MatchEventKind::ShipRespawned);
    EXPECT_EQ(test_support::all_events(match).back().tick, 120u);
  }
}

TEST(PowerGridMatch, ShipsRespawningTogetherTakeConsecutivePads) {
  PowerGridMatch match = new_match();
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(apply(match, register_ship(id, Team::A, {300, 300})));
    ASSERT_TRUE(apply(match, MatchCommand{.actor = id, .kind = MatchCommandKind::DestroyShip, .team = Team::A}));
  }
  // All four countdowns end on the same tick. The first three ships take pads 0, 1 and 2 in order,
  // and a ship placed earlier in the tick already blocks its pad for the next one, so d finds none
  // free.
  ASSERT_TRUE(run_ticks(match, 120));
  EXPECT_EQ(match.fleet().ship("a")->position, (PlanarPosition{-50, -40}));
  EXPECT_EQ(match.fleet().ship("b")->position, (PlanarPosition{-50, 0}));
  EXPECT_EQ(match.fleet().ship("c")->position, (PlanarPosition{-50, 40}));
  EXPECT_FALSE(match.fleet().ship("d")->active) << "every pad is now blocked";
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(match.respawn_queue().size(), 1u) << "d stays queued";
  // Three placements on three pads bring the cursor round to 0, and d's failed searches leave it
  // there.
  EXPECT_EQ(match.pad_cursors()[0], 0u);

  ASSERT_TRUE(apply(match, test_support::move_ship("a", Team::A, {300, 300})));
  ASSERT_TRUE(run_ticks(match, 1));
  // Moving a away frees pad 0, where the cursor points, so d respawns on the next tick and the
  // cursor moves on to 1.
  EXPECT_EQ(match.fleet().ship("d")->position, (PlanarPosition{-50, -40}));
  EXPECT_EQ(match.pad_cursors()[0], 1u);
}

// An inactive ship whose countdown is 0 waits, queued, while its team's
// hangar is disabled; the team reclaims the hangar by standing at it for 150
// ticks, and the ship respawns on the next tick.
TEST(PowerGridMatch, ARespawnWaitsForTheTeamsHangar) {
  PowerGridMatch match = new_match();
  // Team A's ships stand on all three of its pads, so a ship registered later has nowhere to
  // appear.
  for (const auto& [id, y] : std::vector<std::pair<const char*, int>>{{"a1", -40}, {"a2", 0}, {"a3", 40}}) {
    ASSERT_TRUE(apply(match, register_ship(id, Team::A, {-50, y})));
    EXPECT_EQ(match.fleet().ship(id)->position, (PlanarPosition{-50, y}));
  }
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {700, 0})));
  ASSERT_TRUE(run_ticks(match, 900));
  const auto disabled = apply(match, test_support::damage_hangar("b1", Team::B, 0, 5000));
  ASSERT_TRUE(disabled) << message(disabled.error());
  // Of the 5000 damage only the remaining 3000 is taken; integrity stops at 0 and the hangar is
  // reported as disabled.
  EXPECT_EQ(std::get<HangarDamage>(*disabled), (HangarDamage{3000, 0, true}));

  const auto late = apply(match, register_ship("late", Team::A, {-50, 0}));
  ASSERT_TRUE(late);
  // Registration succeeds even with no free pad; the ship joins the fleet inactive and waits in
  // the respawn queue.
  EXPECT_FALSE(std::get<ShipRegistered>(*late).active) << "every pad is blocked";
  // With pad 2 free again, the disabled hangar is the only thing still holding the late ship back.
  ASSERT_TRUE(apply(match, test_support::move_ship("a3", Team::A, {10, 10})));  // frees pad 2, stays in range
  const ActorHandle handle = std::get<ShipRegistered>(*late).actor;

  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(match.captures()[0], (HangarCapture{1, Team::A, true, 0}));
  // This brings the capture to 149 of its 150 ticks, the last point at which the hangar must still
  // be down and the ship still queued.
  ASSERT_TRUE(run_ticks(match, 148));
  EXPECT_EQ(match.respawn_queue().size(), 1u);
  EXPECT_EQ(match.respawn_queue()[0], handle);
  EXPECT_FALSE(match.fleet().ship("late")->active);

  ASSERT_TRUE(run_ticks(match, 1));  // tick 1050: the 150th capture tick
  EXPECT_EQ(match.network().hangars()[0].integrity, 3000u);
  EXPECT_EQ(test_support::event_kinds(match).back(), MatchEventKind::HangarReclaimed);
  // A finished capture goes back to its empty state, so no progress carries over to a later one.
  EXPECT_EQ(match.captures()[0], HangarCapture{});
  // Respawns are handled before captures within a tick, so a hangar reclaimed at tick 1050 can't
  // release a ship until 1051. Swapping the two stages would bring the respawn forward by one
  // tick.
  EXPECT_FALSE(match.fleet().ship("late")->active) << "the respawn stage ran before the reclaim";

  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_TRUE(match.fleet().ship("late")->active);
  EXPECT_EQ(match.fleet().ship("late")->position, (PlanarPosition{-50, 40}));
  EXPECT_FALSE(match.outcome().complete);
}

TEST(PowerGridMatch, ACompleteMatchIgnoresTicks) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(run_ticks(match, 9000));
  ASSERT_TRUE(match.outcome().complete);
  const std::string before = test_support::state_digest(match);
  // Ticks after the end still report success, so a driver may keep calling. The digest shows that
  // nothing changed beyond the clock checked above.
  ASSERT_TRUE(run_ticks(match, 5));
  EXPECT_EQ(match.tick(), 9000u);
  EXPECT_EQ(test_support::state_digest(match), before);
}

}  // namespace
}  // namespace match_test
}  // namespace qorv_simulation
