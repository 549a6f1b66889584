// The bots in a real match: an authority on the default arena with its
// physical world on the real host (Bullet through Halvex), every tick run
// through the runtime. A 6v6 bot match runs to its end, a human takes a bot's
// slot and hands it back, a destroyed ship waits for its respawn, a damage
// event whose actor lost its binding is skipped, and the ticks allocate
// nothing.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_runtime {
namespace bot_world_match_test {
namespace {

using qorv_simulation::Team;
namespace ai = qorv_simulation_ai;

// Owns one authority runtime and the physics host it steps against, so a test drives a whole match
// with a few calls. The arena is the rift crucible fixture, every ship is the default one, and a
// tick lasts 1/60 s.
struct Match {
  // Fails by throwing, because GoogleTest's fatal assertions cannot be used in a constructor. The
  // exception ends the test before any tick runs on a half-built match.
  explicit Match(std::uint8_t players_per_team) {
    AuthoritySetup setup;
    setup.players_per_team = players_per_team;
    auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
    if (!created) throw std::runtime_error(message(created.error()));
    runtime = std::move(*created);
    if (!runtime->start_physical_ship_world(host.physics())) throw std::runtime_error("no physical world");
  }
  // Hands the error back instead of asserting, so each caller can add its own context. The hook is
  // a local that outlives the update call it is passed to, and a new one is made for each tick.
  std::expected<void, RuntimeError> tick() {
    DirectServerLobbyHook direct;
    return runtime->update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(direct));
  }
  // Stops at the first failing tick. The fatal assertion returns from this function only, so the
  // calling test is marked failed but goes on to its next line.
  void run(std::uint64_t ticks) {
    for (std::uint64_t t = 0; t < ticks; ++t) {
      const auto r = tick();
      ASSERT_TRUE(r) << "tick " << runtime->tick() << ": " << message(r.error());
    }
  }
  // Dereferences both the bot world and the slot's pilot unchecked, so it needs a started match
  // and a slot below twice the team size.
  const BotPilot& pilot(std::size_t slot) const { return *runtime->bot_world()->pilot(slot); }
  const PlayerControlState& control(std::size_t slot) const { return *runtime->player_control()->slot(slot); }

  // Declared before the runtime because members are destroyed in reverse order: the runtime goes
  // first, while the physics it was started on still exists.
  testing::HalvexHost host;
  std::unique_ptr<QorvRuntime> runtime;
};

// Every word a liveness snapshot may carry.
void expect_vocabulary(const BotLivenessSnapshot& s) {
  // The sets are built on the first call and kept. They compare text and not pointers, so a
  // snapshot's word matches wherever its characters are stored.
  static const std::set<std::string_view> reasons{
      "inactive_round",      "destroyed",      "launch_clearance", "stuck_recovery",   "energy_recovery",
      "projectile_evasion",  "mission_hold",   "tactical_engagement", "home_reserve_patrol", "defence_patrol",
      "attack_staging",      "strategic_action", "strategic_travel", "no_assignment_no_target"};
  static const std::set<std::string_view> roles{"builder", "raider", "guardian"};
  static const std::set<std::string_view> assignment{"mandatory_coverage", "best_bounded_bid", "retained_useful_work",
                                                     "player_designation", "home_reserve_patrol", "none"};
  static const std::set<std::string_view> objectives{"expand", "defend", "cut", "recover", "attack-hangar",
                                                     "reserve-patrol", "none"};
  static const std::set<std::string_view> engagements{"strategic", "favourable_duel", "defensive_intercept",
                                                      "disengage", "rejoin"};
  static const std::set<std::string_view> decisions{"stage", "approach", "fire", "withdraw", "none"};
  static const std::set<std::string_view> phases{"travel", "approach", "execute", "secure", "complete"};
  static const std::set<std::string_view> actions{"none", "local_manoeuvre", "route_invalidation", "mission_replan"};
  EXPECT_TRUE(roles.contains(s.role)) << s.role;
  EXPECT_TRUE(assignment.contains(s.assignment_reason)) << s.assignment_reason;
  EXPECT_TRUE(objectives.contains(s.objective)) << s.objective;
  EXPECT_TRUE(engagements.contains(s.engagement)) << s.engagement;
  EXPECT_TRUE(decisions.contains(s.attack_decision)) << s.attack_decision;
  EXPECT_TRUE(phases.contains(s.mission_phase)) << s.mission_phase;
  EXPECT_TRUE(actions.contains(s.stuck_action)) << s.stuck_action;
  EXPECT_TRUE(reasons.contains(s.stationary_reason)) << s.stationary_reason;
  // A recorded transition must name two real reasons. The reason set has no "none", so that word
  // is accepted only while no transition has happened, and then on both sides.
  if (s.transition_tick) {
    EXPECT_TRUE(reasons.contains(s.transition_from) && reasons.contains(s.transition_to));
  } else {
    EXPECT_EQ(s.transition_from, "none");
    EXPECT_EQ(s.transition_to, "none");
  }
}

TEST(BotWorldMatch, SixAgainstSixRunsToItsEndWithMovingBuildingRechargingBots) {
  Match m(6);
  // Running count of the events already examined. Each tick looks only at what was added beyond
  // it, so no construction is counted twice.
  std::uint64_t events = m.runtime->match()->event_count();
  std::uint64_t constructions = 0;
  // The tick limit, 30000 / 60 = 500 s of match time, keeps a match that never completes from
  // looping for ever. The assertion after the loop tells the two exits apart.
  while (!m.runtime->match()->outcome().complete && m.runtime->tick() < 30000) {
    const auto r = m.tick();
    ASSERT_TRUE(r) << "tick " << m.runtime->tick() << ": " << message(r.error());
    const auto& match = *m.runtime->match();
    const auto runs = match.events();
    // The match may retain fewer events than it has ever counted, so the number of new ones is
    // capped at what is still held. Without the cap the start index below would wrap below zero.
    const std::uint64_t added = std::min<std::uint64_t>(match.event_count() - events, runs.size());
    events = match.event_count();
    // New events are the last ones held. With 64 held and the count gone from 500 to 503, three
    // are new and i runs from 61 to 63.
    for (std::size_t i = runs.size() - added; i < runs.size(); ++i) {
      // The held events come as two consecutive stretches. If the first has 40 entries, index 61
      // is entry 21 of the second.
      const auto& e = i < runs.first.size() ? runs.first[i] : runs.second[i - runs.first.size()];
      constructions += e.kind == qorv_simulation::MatchEventKind::ConstructionStarted;
    }
    // Samples the snapshots now and then instead of every tick. As 97 shares no factor with 60,
    // the samples drift through the second instead of landing on the same tick of it.
    if (m.runtime->tick() % 97 == 0) {
      for (std::uint8_t s = 0; s < 12; ++s) expect_vocabulary(BotLivenessSnapshot::from(*m.runtime->bot_world()->pilot_snapshot(s)));
    }
  }
  ASSERT_TRUE(m.runtime->match()->outcome().complete) << "the match ends on its own";
  EXPECT_GT(constructions, 0u);
  std::uint64_t starts = 0;
  std::uint64_t ends = 0;
  for (std::size_t s = 0; s < 12; ++s) {
    const OrganicAcceptanceRecord& r = m.pilot(s).organic;
    EXPECT_GT(r.moving_ticks, 0u) << "bot " << s;
    // The threshold is a squared distance: 20 m x 20 m = 400.
    EXPECT_GT(r.peak_displacement, 400.0f) << "bot " << s << " went at least 20 m from where it started";
    EXPECT_GT(r.observed_ticks, r.moving_ticks / 2) << "bot " << s;
    starts += r.energy_recovery_starts;
    ends += r.energy_recovery_ends;
  }
  EXPECT_GT(starts, 0u) << "energy trips start";
  EXPECT_GT(ends, 0u) << "and end";
  const BotWorldSnapshot snapshot = m.runtime->bot_world()->snapshot();
  EXPECT_GT(snapshot.commands_applied, 0u);
  // More than one plan shows that the director planned again after its first plan.
  EXPECT_GT(snapshot.team_a.plans, 1u);
  EXPECT_GT(snapshot.team_b.plans, 1u);
  EXPECT_EQ(snapshot.seed, m.runtime->bot_world()->seed());
  // Every slot is flown by a bot and stays bound throughout, so no damage event may lack a known
  // actor.
  EXPECT_EQ(m.runtime->bot_world()->unattributed_events(), 0u);
}

TEST(BotWorldMatch, AHumanTakesASlotAndHandsItBack) {
  Match m(6);
  m.run(400);
  const std::uint64_t before = m.pilot(3).frame_sequence();
  ASSERT_GT(before, 0u);
  // Kept as a value from before the takeover. The later checks need it to show that these counters
  // neither advance nor reset while the human flies.
  const std::uint64_t observed = m.pilot(3).organic.observed_ticks;
  ASSERT_GT(observed, 0u);

  qorv_protocol::ControlState held;
  for (std::uint64_t t = 1; t <= 100; ++t) {
    // A frame for slot 3 goes in before each tick, its number t rising from 1 to 100, so the slot
    // is in human hands whenever the bots advance.
    ASSERT_TRUE(m.runtime->apply_player_control(RemoteControlFrame{77, t, held, 3}));
    m.run(1);
    const BotPilot& pilot = m.pilot(3);
    ASSERT_TRUE(pilot.parked) << t;
    // Parking sets the sequence back to zero, unlike a ship's destruction, which keeps it. That is
    // why the first frame after the release is number 1.
    EXPECT_EQ(pilot.frame_sequence(), 0u);
    EXPECT_FALSE(pilot.mission.tracker().bound) << "the mission is dropped";
    EXPECT_FALSE(pilot.safety.liveness.observed);
    EXPECT_EQ(pilot.organic.observed_ticks, observed) << "the counters are kept and not advanced";
  }
  EXPECT_TRUE(m.pilot(4).frame_sequence() > before) << "the other bots went on";

  // One tick after the release is enough: the bot is unparked, issues its first frame and has it
  // taken by the slot within that same tick.
  ASSERT_TRUE(m.runtime->apply_player_control(ControlRelease{3}));
  m.run(1);
  EXPECT_FALSE(m.pilot(3).parked);
  EXPECT_EQ(m.pilot(3).frame_sequence(), 1u);
  EXPECT_EQ(m.control(3).bot_command_sequence, 1u) << "the slot took the bot's first frame";
  EXPECT_EQ(m.pilot(3).organic.observed_ticks, observed + 1);
  m.run(1);
  EXPECT_EQ(m.control(3).bot_command_sequence, 2u);
}

TEST(BotWorldMatch, ADestroyedShipKeepsItsFrameSequenceAndMission) {
  Match m(6);
  // Gives the bots time to take on missions. The test needs a bound one, since it checks that the
  // binding outlives the ship.
  m.run(700);
  const std::uint8_t slot = 2;
  const auto bound = m.pilot(slot).mission.tracker().bound;
  ASSERT_TRUE(bound);
  auto& match = testing::RuntimeAccess::match(*m.runtime);
  ASSERT_TRUE(match.destroy_physical_ship(m.control(slot).fleet_handle));
  m.run(1);  // the physical step takes the ship out after the bots
  ASSERT_FALSE(m.runtime->physical_world()->ships[slot]->active);
  // Read after the tick that removed the ship. The bots ran before the physical step in that tick,
  // so the pilot could still issue a frame, and an earlier reading could be one too low.
  const std::uint64_t sequence = m.pilot(slot).frame_sequence();
  std::uint64_t inactive = 0;
  while (!m.runtime->physical_world()->ships[slot]->active) {
    // Bounds the wait, so a ship that never comes back fails the test instead of hanging it.
    ASSERT_LT(inactive, 2000u) << "the ship respawns";
    m.run(1);
    ++inactive;
    EXPECT_EQ(m.pilot(slot).frame_sequence(), sequence);
    EXPECT_TRUE(m.pilot(slot).mission.tracker().bound);
    // This holds even on the last pass. The ship becomes active in the physical step, after its
    // bot has already run and seen it destroyed, so the first new frame needs one more tick.
    EXPECT_EQ(m.pilot(slot).safety.liveness.stationary_reason, StationaryReason::Destroyed);
  }
  EXPECT_GT(inactive, 100u);
  m.run(1);  // the respawned ship's first tick with its bot
  EXPECT_EQ(m.pilot(slot).frame_sequence(), sequence + 1) << "the next frame continues the sequence";
  EXPECT_EQ(m.control(slot).bot_command_sequence, sequence + 1);
}

// A structure damage event whose actor is bound to no slot (a shot still in
// flight when its slot lost its binding) is skipped and counted; the next
// tick reads the events after it.
TEST(BotWorldMatch, ADamageEventOfAnUnboundActorIsSkippedAndLaterEventsAreRead) {
  Match m(6);
  m.run(2400);
  auto& match = testing::RuntimeAccess::match(*m.runtime);
  auto& controls = testing::RuntimeAccess::controls(*m.runtime);
  auto& bots = testing::RuntimeAccess::bots(*m.runtime);
  // Team A's standing structure that team B's director works on, else team
  // A's first relay.
  std::optional<qorv_simulation::SocketIndex> target;
  // A socket counts only if team A owns it, something is built on it and that structure is
  // operational.
  const auto standing = [&](std::size_t i) {
    const auto& state = match.network().sockets()[i];
    return state.owner == Team::A && state.structure != qorv_simulation::PowerGridStructureKind::None &&
           state.operational();
  };
  // The leased socket is preferred because the later checks expect team B's lease to be on the
  // damaged socket.
  if (const auto leased = bots.teams()[1].director.current_lease().leased_socket; leased && standing(*leased)) {
    target = *leased;
  }
  for (std::size_t i = 0; i < match.network().sockets().size() && !target; ++i) {
    if (standing(i) && match.network().sockets()[i].structure == qorv_simulation::PowerGridStructureKind::Relay) {
      target = static_cast<qorv_simulation::SocketIndex>(i);
    }
  }
  ASSERT_TRUE(target) << "team A built a relay";
  // With six a side, slots 8 and 9 belong to team B. The handles are saved now because slot 8 is
  // about to be bound to another one.
  const std::uint8_t shooter = m.control(8).fleet_handle;
  const std::uint8_t other = m.control(9).fleet_handle;

  // The order matters: the hit is recorded under the shooter's handle first and the binding is
  // taken away afterwards, so the bots meet an event whose actor they cannot place.
  ASSERT_TRUE(match.apply_structure_damage(shooter, Team::B, *target, 100));
  controls.bind(8, other);  // the shooter's handle is bound to no slot now
  // The bots are advanced directly, without a runtime tick, so the event checks below concern the
  // hits made by hand here.
  ASSERT_TRUE(bots.advance(testing::RuntimeAccess::bot_inputs(*m.runtime)));
  EXPECT_EQ(bots.unattributed_events(), 1u);
  // The reading position moves past the skipped event too. Otherwise the same event would be met
  // and counted again on the next advance.
  EXPECT_EQ(bots.observed_event_sequence(), match.event_count());
  const std::uint64_t revision = bots.teams()[1].director.current_lease().revision;

  // Gives the shooter its slot back, so slots 8 and 9 no longer share one handle when the next hit
  // is read.
  controls.bind(8, shooter);
  ASSERT_TRUE(match.apply_structure_damage(other, Team::B, *target, 100));
  const auto advanced = bots.advance(testing::RuntimeAccess::bot_inputs(*m.runtime));
  ASSERT_TRUE(advanced) << message(advanced.error());
  EXPECT_EQ(bots.unattributed_events(), 1u);
  EXPECT_EQ(bots.observed_event_sequence(), match.event_count());
  const auto& lease = bots.teams()[1].director.current_lease();
  EXPECT_GT(lease.revision, revision) << "team B's director saw its bot's damage";
  EXPECT_EQ(lease.leased_socket, target);

  // Two hits on the lease's socket in one tick add up; a human's hit never
  // reaches the director.
  const std::uint64_t progress = lease.progress;
  // Marks where the two hits begin. Unlike the full-match loop, the sum below has no cap, so it
  // relies on both events still being held.
  const std::uint64_t first_new = match.event_count();
  ASSERT_TRUE(match.apply_structure_damage(other, Team::B, *target, 100));
  ASSERT_TRUE(match.apply_structure_damage(other, Team::B, *target, 100));
  std::uint64_t absorbed = 0;
  const auto runs = match.events();
  for (std::size_t i = runs.size() - (match.event_count() - first_new); i < runs.size(); ++i) {
    const auto& e = i < runs.first.size() ? runs.first[i] : runs.second[i - runs.first.size()];
    // Sums what the structure really absorbed. Progress is compared with this and not with the 200
    // points asked for, as a hit may absorb less than its request.
    absorbed += e.absorbed_damage;
  }
  ASSERT_TRUE(bots.advance(testing::RuntimeAccess::bot_inputs(*m.runtime)));
  EXPECT_EQ(bots.teams()[1].director.current_lease().progress, progress + absorbed);
  const std::uint8_t human = m.control(10).fleet_handle;
  // One control frame is enough to make slot 10 a human's, so its handle stays bound but no longer
  // stands for a bot.
  ASSERT_TRUE(m.runtime->apply_player_control(RemoteControlFrame{5, 1, {}, 10}));
  ASSERT_TRUE(bots.advance(testing::RuntimeAccess::bot_inputs(*m.runtime)));  // the plan the hits forced
  // Taken as a copy, after the extra advance has let the earlier hits take their effect. Any
  // difference from here on could then come only from the human's hit.
  const ai::CutLease before_human = bots.teams()[1].director.current_lease();
  ASSERT_TRUE(match.apply_structure_damage(human, Team::B, *target, 100));
  ASSERT_TRUE(bots.advance(testing::RuntimeAccess::bot_inputs(*m.runtime)));
  EXPECT_EQ(bots.teams()[1].director.current_lease(), before_human);
  // The human's hit is not counted as unattributed either: its actor has a slot, it just has no
  // bot.
  EXPECT_EQ(bots.unattributed_events(), 1u);
  m.run(10);
}

// The snapshot signs each team's execution capacities: from 0x14650FB0739D0383,
// h = (h x 0x100000001B3 + key) x 0x100000001B3 + capacity per entry.
TEST(BotWorldMatch, TheSnapshotSignsTheExecutionCapacities) {
  Match m(6);
  m.run(30);
  auto& bots = testing::RuntimeAccess::bots(*m.runtime);
  auto& director = testing::RuntimeAccess::bot_team(*m.runtime, 0).director;
  std::optional<std::pair<std::uint8_t, qorv_simulation_ai::ObjectiveTarget>> assigned;
  // Looks for a target that names a socket and no side, because the expected value below uses the
  // bare socket number as the entry's key.
  for (const auto assignment : director.assignments()) {
    const auto target = qorv_simulation_ai::ObjectiveTarget::of(assignment.assignment->candidate);
    if (target && target->has_socket() && !target->has_side()) {
      assigned = std::make_pair(assignment.bot, *target);
      break;
    }
  }
  ASSERT_TRUE(assigned) << "a bot of team A works on a socket";
  // Puts a single entry in team A's table, with capacity 1, so the signature can be worked out by
  // hand.
  ASSERT_TRUE(director.constrain_execution_capacity(assigned->first, assigned->second, 1));
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  // For socket 3 this is (start x prime + 3) x prime + 1. The unsigned 64-bit product wraps modulo
  // 2^64, which is well defined and part of the result.
  const std::uint64_t expected = (0x14650FB0739D0383ull * kPrime + assigned->second.socket) * kPrime + 1;
  const BotWorldSnapshot snapshot = bots.snapshot();
  EXPECT_EQ(snapshot.team_a.execution_capacity_signature, expected);
  // Team B has no entry, so its signature is still the start value.
  EXPECT_EQ(snapshot.team_b.execution_capacity_signature, 0x14650FB0739D0383ull);
  EXPECT_GE(snapshot.team_a.plans, 1u);
  EXPECT_EQ(snapshot.bots_advanced, 12u);
  EXPECT_EQ(snapshot.team_a.assignments, 6u);
}

// A bot's placement proposal travels with its commands until the operator
// controls have answered its sequence; then it is acknowledged.
TEST(BotWorldMatch, APlacementProposalIsSentUntilItsSequenceIsAnswered) {
  Match m(6);
  m.run(600);
  // The first bot within its operator range of a place beside one of its
  // team's powered sockets.
  auto& control = testing::RuntimeAccess::deployable_control(*m.runtime);
  std::uint8_t slot = 0;
  std::optional<DeployablePlacementProposal> proposal;
  // The first slot with a valid place ends the search. The increment runs before the condition is
  // tested again, so a proposal found for slot 4 leaves the counter at 5.
  for (; slot < 12 && !proposal; ++slot) {
    proposal = control.placement_proposal(*m.runtime->match(), m.runtime->arena()->data, m.control(slot).fleet_handle,
                                          qorv_simulation::DeployableConfiguration::Missile, slot, {});
  }
  ASSERT_TRUE(proposal) << "a place beside a team's socket";
  // Steps back to the slot that made the proposal. It must follow the assertion: with nothing
  // found the counter would be 12 and this would name the wrong bot.
  --slot;
  BotPilot& pilot = testing::RuntimeAccess::pilot(*m.runtime, slot);
  // Plants the proposal as if the bot had made it, under sequence 1. The revision checks below
  // look for that same number.
  pilot.deployable_operator.pending = PendingPlacementProposal{*proposal, 1};
  m.run(1);
  const auto& effective = m.control(slot).effective.deployable_request;
  ASSERT_TRUE(effective) << "the proposal went out with the command";
  EXPECT_EQ(effective->revision, 1u);
  EXPECT_EQ(effective->action.position_mm, proposal->position);
  ASSERT_TRUE(control.request_record(slot));
  EXPECT_EQ(control.request_record(slot)->revision, 1u) << "the operator controls answered it";
  // The bot looks for an answer before the operator controls give one in the same tick, so the
  // proposal stays pending until the bot's next turn.
  EXPECT_TRUE(m.pilot(slot).deployable_operator.pending) << "acknowledged only on the next tick";
  m.run(1);
  EXPECT_FALSE(m.pilot(slot).deployable_operator.pending);
  EXPECT_EQ(m.pilot(slot).deployable_operator.last_sequence, 1);
  EXPECT_FALSE(m.control(slot).effective.deployable_request) << "nothing more is sent";
}

TEST(BotWorldMatch, EighteenHundredTicksOfSixAgainstSixAllocateNothing) {
  Match m(6);
  // The first tick lies outside the measurement, so anything allocated once at the start of play
  // is not counted.
  m.run(1);
  const std::uint64_t before = qorv_testing::allocation_count();
  // 1800 ticks are 30 s of play.
  m.run(1800);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // Shows that the bots really gave commands; an idle bot world would also allocate nothing.
  EXPECT_GT(m.runtime->bot_world()->snapshot().commands_applied, 0u);
}

// The fighting match: twelve bots a side shooting, launching rockets and
// planning sorties allocate nothing once the match has started.
TEST(BotWorldMatch, ThirtySixHundredTicksOfTwelveAgainstTwelveAllocateNothing) {
  // Twenty-four bots for 3600 ticks, a minute of play, twice as long and with twice the ships of
  // the test above.
  Match m(12);
  m.run(1);
  const std::uint64_t before = qorv_testing::allocation_count();
  m.run(3600);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  const auto* plasma = m.runtime->plasma_world();
  ASSERT_NE(plasma, nullptr);
  // A launch sequence past 1 proves that plasma rounds were fired, so the unchanged allocation
  // count covers combat as well as flight.
  EXPECT_GT(plasma->next_launch_sequence(), 1u) << "the bots fired";
}

}  // namespace
}  // namespace bot_world_match_test
}  // namespace qorv_runtime
