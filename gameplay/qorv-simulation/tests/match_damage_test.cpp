// Damage to structures and hangars, ship destruction and elimination
// rewards, captures, the timeout, and the determinism of a whole match.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_simulation {
namespace match_damage_test {
namespace {

using namespace test_support;
using K = MatchEventKind;

// Only builds the command; the caller still has to pass it to apply, and the team given here must
// be the actor's own.
MatchCommand destroy(std::string_view actor, Team team) {
  return MatchCommand{.actor = actor, .kind = MatchCommandKind::DestroyShip, .team = team};
}

// The kinds of the events after the first `from`.
std::vector<K> kinds_since(const PowerGridMatch& match, std::size_t from) {
  // Both iterators below must come from the same vector, so the kinds are copied once into a
  // local. `from` is an index into that copy and must not exceed its length; callers take it from
  // match.events().size() just before the action under test.
  const std::vector<K> all = event_kinds(match);
  return std::vector<K>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Team A's relays on sockets 1 and 3 (3 farther out, so it screens 1), built
// by a1 and a2; b1 of team B in the middle. Returns at tick 180.
PowerGridMatch screened_relay_match() {
  PowerGridMatch match = new_match();
  // EXPECT rather than ASSERT is needed here, because a fatal gtest assertion returns void and
  // this function returns a match. A failed step is therefore reported while the set-up carries
  // on. Handles follow registration order: a1 is 0, a2 is 1 and b1 is 2, and the tests pass those
  // numbers directly.
  EXPECT_TRUE(apply(match, register_ship("a1", Team::A, {80, 30})));
  EXPECT_TRUE(apply(match, register_ship("a2", Team::A, {180, 30})));
  EXPECT_TRUE(apply(match, register_ship("b1", Team::B, {500, 0})));
  EXPECT_TRUE(apply(match, build("a1", Team::A, 1)));
  // A relay is commissioned 90 ticks after its order, so relay 1 is up at tick 90, when relay 3 is
  // ordered, and relay 3 is up at tick 180.
  EXPECT_TRUE(run_ticks(match, 90));
  EXPECT_TRUE(apply(match, build("a2", Team::A, 3)));
  EXPECT_TRUE(run_ticks(match, 90));
  return match;
}

// The hit is exactly as large as the shield, the boundary case: the shield reaches 0 and
// collapses, while nothing is left over for the hull.
TEST(MatchDamage, AShieldTakesAHitAloneAndCollapses) {
  PowerGridMatch match = screened_relay_match();
  EXPECT_TRUE(match.network().sockets()[1].screened);
  // Of the 65 ticks, 60 pass in the delay and the other 5 add 20 each, which gives the 100
  // asserted next.
  ASSERT_TRUE(run_ticks(match, 65));  // 60 ticks of delay, then 20 per tick
  ASSERT_EQ(match.network().sockets()[1].shield, 100u);
  const std::size_t before = match.events().size();
  // The direct call takes the attacker as a handle, here 2 for b1, and returns the layer that was
  // hit, which the tests using the damage_socket command do not look at.
  const auto hit = match.apply_structure_damage(2, Team::B, 1, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->layer, StructureDamageLayer::RelayShield);
  EXPECT_TRUE(hit->shield_collapsed);
  EXPECT_EQ(match.network().sockets()[1].hull, 2500u);
  const std::vector<MatchEvent> events = all_events(match);
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before].kind, K::RelayShieldDamaged);
  EXPECT_EQ(events[before].absorbed_damage, 100u);
  EXPECT_EQ(events[before].team, Team::B);
  EXPECT_EQ(events[before].actor, 2);
  EXPECT_EQ(events[before + 1].kind, K::RelayShieldCollapsed);
  // The collapse event carries no damage of its own, so adding up absorbed_damage over both events
  // gives 100 and counts the hit once.
  EXPECT_EQ(events[before + 1].absorbed_damage, 0u);
  EXPECT_EQ(events[before + 1].actor, 2);
}

// One hit on socket 3 changes two sockets. Losing the outer relay ends the screening of relay 1,
// so relay 1's shield transitions are logged after the damage but before the destruction that
// caused them. Code that reads the events in order depends on this sequence.
TEST(MatchDamage, DestroyingTheOuterRelayEmitsTheInnerRelaysTransitionsInBetween) {
  PowerGridMatch match = screened_relay_match();
  ASSERT_TRUE(run_ticks(match, 65));
  const std::size_t before = match.events().size();
  // 2500 is the whole hull of a relay, so this single hit destroys relay 3 with no damage to
  // spare.
  const auto hit = apply(match, damage_socket("b1", Team::B, 3, 2500));
  ASSERT_TRUE(hit);
  EXPECT_EQ(kinds_since(match, before),
            (std::vector<K>{K::SocketDamaged, K::RelayShieldCollapsed, K::RelayShieldExposed, K::SocketDestroyed}));
  const std::vector<MatchEvent> events = all_events(match);
  EXPECT_EQ(events[before].absorbed_damage, 2500u);
  EXPECT_EQ(events[before + 1].team, Team::A) << "a transition names the relay's owner";
  EXPECT_FALSE(events[before + 1].actor_present);
  EXPECT_EQ(events[before + 1].target, EventTarget::at_socket(1));
  // The destruction names the attacker's team, B, whereas the transitions between the two socket
  // events name the owner, A, and carry no actor.
  EXPECT_EQ(events[before + 3].team, Team::B);
  EXPECT_EQ(events[before + 3].target, EventTarget::at_socket(3));
}

// Two conditions guard a hangar: the match must have reached tick 900, and the hangar must have no
// relay branch defending it. Hangar 0 has a1's relay on socket 2 and hangar 1 has none, so after
// tick 900 only hangar 1 accepts damage.
TEST(MatchDamage, HangarsTakeDamageOnlyWhenExposed) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {0, 150})));
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {500, 0})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 2)));
  ASSERT_TRUE(run_ticks(match, 899));
  const auto early = apply(match, damage_hangar("b1", Team::B, 0, 100));
  EXPECT_EQ(message(early.error()), "power-grid hangar is protected") << "protected before tick 900";
  ASSERT_TRUE(run_ticks(match, 1));
  // One relay branch leaves the hangar Weakened, which still refuses damage; the next line gets
  // the same rejection as before tick 900, now for a different reason.
  EXPECT_EQ(match.network().hangar_defence(0, match.tick()), HangarDefence::Weakened);
  EXPECT_EQ(message(apply(match, damage_hangar("b1", Team::B, 0, 100)).error()), "power-grid hangar is protected");

  const auto first = match.apply_hangar_damage(0, Team::A, 1, 1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (HangarDamage{1000, 1, false}));
  // A hit of 0 is rejected rather than accepted as a hit without effect. It comes before the event
  // count is taken, so the count below covers the next hit alone.
  EXPECT_EQ(message(match.apply_hangar_damage(0, Team::A, 1, 0).error()), "power-grid target is invalid");
  const std::size_t before = match.events().size();
  // The hangar starts at 3000 and the first hit left 2000, so a hit of 2500 is cut to 2000 in the
  // result, and the last field turns true because integrity reached 0.
  EXPECT_EQ(*match.apply_hangar_damage(0, Team::A, 1, 2500), (HangarDamage{2000, 1, true}));
  EXPECT_EQ(kinds_since(match, before), (std::vector<K>{K::HangarDamaged, K::HangarDisabled}));
  EXPECT_EQ(all_events(match).back().absorbed_damage, 0u);
  EXPECT_EQ(all_events(match).back().target, EventTarget::at_hangar(1));
  EXPECT_EQ(match.network().hangars()[1].integrity, 0u);

  // Handle 7 was never registered, and on the next line handle 0 exists but belongs to team A. An
  // explosion thus still checks who caused it, although it does not ask that the ship be active.
  EXPECT_EQ(match.damage_hangar_from_explosion(7, Team::A, 1, 100).error().kind, MatchCommandRejectionKind::ActorMissing);
  EXPECT_EQ(match.damage_hangar_from_explosion(0, Team::B, 1, 100).error().kind,
            MatchCommandRejectionKind::ActorTeamMismatch);
  ASSERT_TRUE(apply(match, destroy("a1", Team::A)));
  EXPECT_TRUE(match.damage_hangar_from_explosion(0, Team::A, 1, 100)) << "an inactive attacker's blast still counts";
}

TEST(MatchDamage, DestructionDropsTheReservationAndInterruptsTheShipsCapture) {
  PowerGridMatch match = new_match();
  // The ship stands about 45 from the root of B's hangar at (1000, 0), inside capture range, so
  // the capture starts on the first tick after the hangar is disabled.
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {960, 20})));
  ASSERT_TRUE(run_ticks(match, 900));
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  ASSERT_TRUE(run_ticks(match, 1));
  ASSERT_TRUE(match.captures()[1].active);
  // The reservation and the flare are made just before the destruction so that the checks below
  // can tell them apart: the reserved launch and its energy are dropped, the flare is kept.
  ASSERT_TRUE(match.fleet_mut().reserve_guided_launch("a1", Team::A, GuidedPayload::Kinetic));
  ASSERT_TRUE(match.fleet_mut().commit_decoy_flare("a1", Team::A));

  const std::size_t before = match.events().size();
  ASSERT_TRUE(match.destroy_physical_ship(0));
  // The capture is interrupted before the ship is reported destroyed, and both events come from
  // the call itself, without a tick in between.
  EXPECT_EQ(kinds_since(match, before), (std::vector<K>{K::CaptureInterrupted, K::ShipDestroyed}));
  const MatchEvent interrupted = all_events(match)[before];
  EXPECT_EQ(interrupted.team, Team::None);
  // An interruption by destruction names the ship but no team. One caused by the capturer flying
  // away names neither, as TheCapturerLeavingInterruptsIt checks.
  EXPECT_TRUE(interrupted.actor_present);
  EXPECT_EQ(interrupted.target, EventTarget::at_hangar(1));
  const auto ship = match.fleet().ship("a1");
  EXPECT_FALSE(ship->active);
  // No tick has run since the destruction, so the countdown still holds its full 120.
  EXPECT_EQ(ship->respawn_countdown, 120u);
  EXPECT_EQ(ship->reserved_energy, 0u);
  EXPECT_FALSE(ship->guided_launch);
  EXPECT_TRUE(ship->active_flare) << "the flare in flight stays";
  EXPECT_EQ(match.captures()[1], HangarCapture{});
  // A ship that is already down cannot be destroyed again, so a repeated call does not restart the
  // countdown or log a second destruction.
  EXPECT_EQ(message(match.destroy_physical_ship(0).error()), "power-grid actor is inactive");
  EXPECT_EQ(message(match.destroy_physical_ship(9).error()), "power-grid actor is missing");
}

TEST(MatchDamage, EliminationsCreditTheTeamAndAnActiveShipsEnergy) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {300, 300})));
  ASSERT_TRUE(apply(match, register_ship("a2", Team::A, {300, 320})));
  // Spending 15000 from 100000 leaves 85000, which gives the first reward of 10000 room below the
  // cap and the second one too little.
  ASSERT_TRUE(apply(match, MatchCommand{.actor = "a1", .kind = MatchCommandKind::SpendEnergy, .amount = 15000, .team = Team::A}));
  const auto active = match.reward_enemy_ship_elimination_with_inactive_credit(0);
  ASSERT_TRUE(active);
  // The team score goes from 0 to 10000 and the ship's energy from 85000 to 95000. The second
  // reward would give 105000 and is held at 100000.
  EXPECT_EQ(*active, (EliminationReward{0, 10000, 85000, 95000, 0, Team::A}));
  EXPECT_EQ(match.reward_enemy_ship_elimination_with_inactive_credit(0)->energy_after, 100000u) << "capped";

  ASSERT_TRUE(apply(match, destroy("a2", Team::A)));
  const auto inactive = match.reward_enemy_ship_elimination_with_inactive_credit(1);
  // The team score still rises by 10000 for a ship that is down, here from 20000 to 30000; the two
  // earlier rewards to a1 make up the first 20000.
  EXPECT_EQ(*inactive, (EliminationReward{20000, 30000, 100000, 100000, 1, Team::A}));
  EXPECT_EQ(match.team_scores()[0], 30000u);
  EXPECT_EQ(match.reward_enemy_ship_elimination_with_inactive_credit(5).error().kind, FleetMutationErrorKind::ActorMissing);
}

// The fleet counters of the ship with `handle`.
const FleetShipCounters& counters(const PowerGridMatch& match, ActorHandle handle) {
  // The fleet returns a null pointer for an unknown handle, so pass only handles of registered
  // ships.
  return *match.fleet().counters(handle);
}

// Each builder is credited when its relay is commissioned (a power core is
// not a relay); the attacker is credited with each structure destroyed, and
// with a severed branch when the destruction cuts power to another of the
// owner's structures.
TEST(FleetCounters, RelaysBuiltStructuresDestroyedAndBranchesSevered) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {80, 30})));
  ASSERT_TRUE(apply(match, register_ship("a2", Team::A, {180, 30})));
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {500, 0})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 1)));
  // One tick short of the 90 a relay needs, which pins the credit to the commissioning tick and
  // not to the order.
  ASSERT_TRUE(run_ticks(match, 89));
  EXPECT_EQ(counters(match, 0).relays_built, 0u) << "not before it is commissioned";
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(counters(match, 0).relays_built, 1u);
  ASSERT_TRUE(apply(match, build("a2", Team::A, 3, PowerGridStructureKind::PowerCore)));
  ASSERT_TRUE(run_ticks(match, 150));
  ASSERT_TRUE(match.network().sockets()[3].operational());
  EXPECT_EQ(counters(match, 1).relays_built, 0u) << "a power core is no relay";

  // Relay 1 carries the power core on 3: destroying it severs that branch.
  ASSERT_EQ(match.network().sockets()[1].shield, 0u);
  ASSERT_TRUE(match.network().sockets()[3].powered);
  // With no shield up, 1000 off a hull of 2500 leaves 1500, so the relay stands and b1's counters
  // stay at zero.
  ASSERT_TRUE(apply(match, damage_socket("b1", Team::B, 1, 1000)));
  EXPECT_EQ(counters(match, 2), FleetShipCounters{}) << "a hit that destroys nothing counts nothing";
  ASSERT_TRUE(apply(match, damage_socket("b1", Team::B, 1, 5000)));
  EXPECT_FALSE(match.network().sockets()[3].powered);
  EXPECT_EQ(counters(match, 2), (FleetShipCounters{.branches_severed = 1, .structures_destroyed = 1}));
  // The stranded core falls alone: destroyed, nothing more severed.
  ASSERT_TRUE(apply(match, damage_socket("b1", Team::B, 3, 1'000'000)));
  EXPECT_EQ(counters(match, 2), (FleetShipCounters{.branches_severed = 1, .structures_destroyed = 2}));
  EXPECT_EQ(counters(match, 0), FleetShipCounters{.relays_built = 1});

  // A relay destroyed while it is built credits nobody; the socket's next
  // builder is credited for its own relay.
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {20, 90})));
  ASSERT_TRUE(apply(match, move_ship("a2", Team::A, {-20, 90})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 2)));
  // The hit lands before any tick has run on the new relay, so a1 never gets credit for it, while
  // b1 is still credited with a structure destroyed.
  ASSERT_TRUE(match.apply_structure_damage(2, Team::B, 2, 1'000'000));
  ASSERT_TRUE(run_ticks(match, 90));  // the socket's cooldown
  ASSERT_TRUE(apply(match, build("a2", Team::A, 2)));
  ASSERT_TRUE(run_ticks(match, 90));
  ASSERT_TRUE(match.network().sockets()[2].operational());
  EXPECT_EQ(counters(match, 0).relays_built, 1u);
  EXPECT_EQ(counters(match, 1).relays_built, 1u);
  // The three are relay 1, the power core on 3 and the unfinished relay on 2.
  EXPECT_EQ(counters(match, 2).structures_destroyed, 3u);
}

// Only the hit that takes a hangar to 0 counts as disabling it, though the
// match reports every later hit as one; the capturer of an enemy hangar is
// credited with it.
TEST(FleetCounters, HangarsDisabledAndCaptured) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {600, 200})));
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {800, 300})));
  ASSERT_TRUE(run_ticks(match, 900));
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 1000)));
  EXPECT_EQ(counters(match, 0).hangars_disabled, 0u);
  // The hangar has 2000 left after the first hit, so this one disables it. The next hit finds it
  // at 0 and is still accepted, which yields the second HangarDisabled event but no second credit.
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  const std::vector<K> kinds = event_kinds(match);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::HangarDisabled), 2);
  EXPECT_EQ(counters(match, 0).hangars_disabled, 1u);

  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {950, 0})));
  // Progress starts on the first tick in range, so 149 ticks fall one short of the 150 a capture
  // needs.
  ASSERT_TRUE(run_ticks(match, 149));
  EXPECT_EQ(counters(match, 0).hangars_captured, 0u);
  ASSERT_TRUE(run_ticks(match, 1));
  ASSERT_EQ(match.outcome().end_reason, MatchEndReason::HangarCaptured);
  EXPECT_EQ(counters(match, 0), (FleetShipCounters{.hangars_disabled = 1, .hangars_captured = 1}));
  EXPECT_EQ(counters(match, 1), FleetShipCounters{});
  EXPECT_EQ(match.fleet().counters(2), nullptr);
}

// Team A at B's disabled hangar (root 5 at (1000, 0)); b1 parked out of range.
PowerGridMatch disabled_b_hangar() {
  PowerGridMatch match = new_match();
  // At (600, 200) a1 is about 447 from the root, too far to capture. No capture starts until a
  // test moves it, so each test chooses its own starting tick.
  EXPECT_TRUE(apply(match, register_ship("a1", Team::A, {600, 200})));
  EXPECT_TRUE(apply(match, register_ship("b1", Team::B, {800, 300})));
  // Hangar damage is refused before tick 900, so the match has to reach it first; callers receive
  // the match at tick 900.
  EXPECT_TRUE(run_ticks(match, 900));
  EXPECT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  return match;
}

// A capture needs ships of only one team in range. While both are there nothing is recorded, not
// even a paused capture, and once b1 leaves the very next tick starts one.
TEST(MatchCaptures, ShipsOfBothTeamsInRangeStartNothing) {
  PowerGridMatch match = disabled_b_hangar();
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {950, 0})));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {1000, 50})));
  ASSERT_TRUE(run_ticks(match, 5));
  EXPECT_EQ(match.captures()[1], HangarCapture{});
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {800, 300})));
  const std::size_t before = match.events().size();
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(kinds_since(match, before), (std::vector<K>{K::CaptureStarted}));
  // The fields read one tick of progress, team A, active, and handle 0 for a1.
  EXPECT_EQ(match.captures()[1], (HangarCapture{1, Team::A, true, 0})) << "it progresses on its starting tick";
}

TEST(MatchCaptures, AnEnemyPausesTheCaptureAndItCompletesAtOneHundredFifty) {
  PowerGridMatch match = disabled_b_hangar();
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {950, 0})));
  ASSERT_TRUE(match.fleet_mut().reserve_guided_launch("a1", Team::A, GuidedPayload::Kinetic));
  ASSERT_TRUE(run_ticks(match, 100));
  EXPECT_EQ(match.capture(PhysicalSide::B).ticks, 100u);
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {1000, 50})));
  ASSERT_TRUE(run_ticks(match, 30));
  EXPECT_EQ(match.capture(PhysicalSide::B).ticks, 100u) << "paused, not reset";
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {800, 300})));
  // The 100 ticks from before the pause and these 49 make 149, so the match is still open; the 30
  // paused ticks add nothing.
  ASSERT_TRUE(run_ticks(match, 49));
  EXPECT_FALSE(match.outcome().complete);
  // This puts a reservation in place going into the deciding tick, so that the checks below show
  // the end of the match clearing both the launch and its reserved energy.
  ASSERT_TRUE(match.fleet_mut().reserve_guided_launch("a1", Team::A, GuidedPayload::Kinetic));
  ASSERT_TRUE(run_ticks(match, 1));
  // 900 ticks of set-up, then 100 of capture, 30 paused and 50 more to finish come to 1080.
  EXPECT_EQ(match.tick(), 1080u);
  EXPECT_EQ(match.outcome(), (MatchOutcome{true, Team::A, MatchEndReason::HangarCaptured, Team::A}));
  const MatchEvent last = all_events(match).back();
  EXPECT_EQ(last, (MatchEvent{.tick = 1080,
                              .sequence = match.last_sequence(),
                              .target = EventTarget::at_hangar(1),
                              .kind = K::BattleComplete,
                              .team = Team::A,
                              .actor_present = true,
                              .actor = 0}));
  EXPECT_EQ(match.network().hangars()[1].team, Team::A);
  // The capture hands over the hangar's root socket along with the hangar itself.
  EXPECT_EQ(match.network().sockets()[5].owner, Team::A);
  EXPECT_FALSE(match.fleet().ship("a1")->guided_launch);
  EXPECT_EQ(match.fleet().ship("a1")->reserved_energy, 0u);
  EXPECT_EQ(message(apply(match, move_ship("a1", Team::A, {0, 0})).error()), "power-grid match is complete");
}

TEST(MatchCaptures, TheCapturerLeavingInterruptsIt) {
  PowerGridMatch match = disabled_b_hangar();
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {950, 0})));
  ASSERT_TRUE(run_ticks(match, 10));
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {600, 200})));
  const std::size_t before = match.events().size();
  // The move alone interrupts nothing. The count was taken after it, so the event must come from
  // this tick, which finds no capturer in range; the 10 ticks of progress are lost.
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(kinds_since(match, before), (std::vector<K>{K::CaptureInterrupted}));
  EXPECT_EQ(all_events(match).back().team, Team::None);
  EXPECT_FALSE(all_events(match).back().actor_present);
  EXPECT_EQ(match.captures()[1], HangarCapture{});
}

// With no ships and no structures both teams have equal standings, so no winner is named. The
// whole idle match logs just two events, both on tick 9000, with the timeout ahead of the
// completion.
TEST(MatchTimeout, NobodyActingIsADraw) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(run_ticks(match, 8999));
  EXPECT_FALSE(match.outcome().complete);
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(match.outcome(), (MatchOutcome{true, Team::None, MatchEndReason::TimeRanOut, Team::None}));
  const std::vector<MatchEvent> events = all_events(match);
  ASSERT_EQ(events.size(), 2u);
  for (const MatchEvent& event : events) {
    EXPECT_EQ(event.tick, 9000u);
    EXPECT_EQ(event.team, Team::None);
    EXPECT_EQ(event.target, EventTarget::none());
    EXPECT_FALSE(event.actor_present);
  }
  EXPECT_EQ(events[0].kind, K::MatchTimedOut);
  EXPECT_EQ(events[1].kind, K::BattleComplete);
  EXPECT_EQ(match.timeout_standing(Team::A), match.timeout_standing(Team::B));
  EXPECT_EQ(match.timeout_standing(Team::A), (TimeoutStanding{3000, 0, 0, 1, 0, 0}));
}

TEST(MatchTimeout, TheTeamHoldingStructuresWins) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {50, 50})));
  ASSERT_TRUE(apply(match, register_ship("a2", Team::A, {60, 40})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 1)));
  ASSERT_TRUE(apply(match, build("a2", Team::A, 2)));
  ASSERT_TRUE(run_ticks(match, 9000));
  EXPECT_EQ(match.outcome(), (MatchOutcome{true, Team::A, MatchEndReason::TimeRanOut, Team::None}));
  const TimeoutStanding a = match.timeout_standing(Team::A);
  EXPECT_EQ(a.hangar_defence, 2u) << "two relay branches keep A's hangar protected";
  // The two relays and the hangar's own root socket.
  EXPECT_EQ(a.powered_sockets, 3u);
  // Both relays are commissioned on tick 90 and score on that tick as well as on tick 9000, hence
  // the + 1: 8911 ticks at 2 points for each of two relays give 35644.
  EXPECT_EQ(a.score, 2 * 2 * (9000 - 90 + 1));
  EXPECT_EQ(a.active_ships, 2u);
  EXPECT_EQ(all_events(match).back().team, Team::A);
}

// Tick 9000 is both the 150th tick of the capture and the time limit. The capture must take
// precedence, and no timeout event may be logged beside it.
TEST(MatchTimeout, ACaptureCompletingOnTheLastTickWins) {
  PowerGridMatch match = disabled_b_hangar();
  // The set-up returned at tick 900, so this runs the match on to tick 8850 and leaves exactly the
  // 150 ticks a capture takes.
  ASSERT_TRUE(run_ticks(match, 8850 - 900));
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {950, 0})));  // starts on tick 8851
  ASSERT_TRUE(run_ticks(match, 149));
  EXPECT_FALSE(match.outcome().complete);
  ASSERT_TRUE(run_ticks(match, 1));
  EXPECT_EQ(match.tick(), 9000u);
  EXPECT_EQ(match.outcome(), (MatchOutcome{true, Team::A, MatchEndReason::HangarCaptured, Team::A}));
  const std::vector<K> kinds = event_kinds(match);
  EXPECT_EQ(kinds.back(), K::BattleComplete);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::MatchTimedOut), 0);
}

// A match with construction, damage, destruction, respawns, captures and a
// full deployable field, driven by a fixed script.
PowerGridMatch scripted_match(bool variant) {
  PowerGridMatch match = new_match();
  populate(match, 24);
  std::vector<DeployableCollisionInput> inputs;
  for (int tick = 0; tick < 1400; ++tick) {
    if (tick == 3) apply(match, build("pilot-00", Team::A, 1));
    if (tick == 5) apply(match, move_ship("pilot-01", Team::B, {100 + (variant ? 1 : 0), 20}));
    if (tick == 120) apply(match, damage_socket("pilot-01", Team::B, 1, 700));
    // This fires at 0, 97, 194 and so on. Since 97 is odd the multiples alternate between even and
    // odd, so pilot-02 and pilot-03 are hit in turn, each with its own team.
    if (tick % 97 == 0) apply(match, destroy(tick % 2 ? "pilot-03" : "pilot-02", tick % 2 ? Team::B : Team::A));
    if (tick == 901) apply(match, damage_hangar("pilot-00", Team::A, 1, 3000));
    // The ids run from 1 to 36: tick 7 hits deployable 8 and tick 57 hits 22. The outcome is
    // discarded because the target may not accept the damage.
    if (tick % 50 == 7) (void)match.deployables_mut().damage(static_cast<DeployableId>(tick % 36 + 1), Team::B, 400);
    if (tick % 3 == 0) {
      for (const DeployableState& s : match.deployables().slots()) {
        if (s.phase != DeployablePhase::Operational) continue;
        const DeployableWeaponRequest request{.target = {DeployableTargetTag::Ship, static_cast<std::uint8_t>(s.team == Team::A ? 1 : 0), 0},
                                              .line_of_sight = true,
                                              .in_range = true,
                                              .capacity_available = true};
        (void)match.resolve_deployable_weapon(s.id, request);
      }
    }
    // The tick advances last, so everything the script orders in a pass is already in place when
    // that tick is simulated.
    EXPECT_TRUE(match.advance_tick_with_deployable_collisions(clear_inputs(match, inputs)));
  }
  return match;
}

TEST(MatchDeterminism, TheSameScriptGivesTheSameRingAndState) {
  const PowerGridMatch first = scripted_match(false);
  const PowerGridMatch second = scripted_match(false);
  EXPECT_EQ(all_events(first), all_events(second));
  EXPECT_EQ(state_digest(first), state_digest(second));
  // Two empty logs would also be equal, so this and the shot count make sure that the runs being
  // compared contain real activity.
  EXPECT_GT(first.events().size(), 50u);
  EXPECT_GT(first.deployables().slots()[0].shot_count, 0u) << "the script exercises the turrets";
  // The variant moves pilot-01 to x = 101 instead of 100. Without this check, a digest that left
  // out ship positions would still pass the equality above.
  EXPECT_NE(state_digest(scripted_match(true)), state_digest(first)) << "the digest sees a one-metre difference";
}

}  // namespace
}  // namespace match_damage_test
}  // namespace qorv_simulation
