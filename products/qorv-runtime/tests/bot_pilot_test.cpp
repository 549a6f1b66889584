// A pilot's bookkeeping: the recovery the safety layer chose, the deployable
// operator's still time, the organic acceptance record, the liveness record,
// and the snapshots and words acceptance and telemetry read.
#include <gtest/gtest.h>

#include <vector>

#include "match_builders.h"
#include "qorv_runtime/bot_attack_line.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_runtime {
namespace bot_pilot_test {
namespace {

using qorv_simulation::ObjectiveDirective;
using qorv_simulation::Team;
namespace ai = qorv_simulation_ai;
namespace ts = qorv_simulation::test_support;

// Throws instead of asserting, because gtest's fatal assertions do not compile in a function that
// returns a value. A throw inside a test body is reported as that test's failure.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!created) throw std::runtime_error(message(created.error()));
  // Moved out through the dereference, since a unique_ptr cannot be copied.
  return std::move(*created);
}

// Slot 0 of a fresh three-per-team authority with a ship at `at`.
struct Bot {
  // Members are built in declaration order, so the runtime stands before the pilot for slot 0. The
  // start at x 50, z 60 is the point the displacement cases measure from.
  Bot() : runtime(authority(3)), pilot(0) {
    ship.active = true;
    ship.transform.position = {50.0f, 6.0f, 60.0f};
  }
  // Built anew for each recorded tick, so changes a case makes to the ship or the assignment
  // between two records are seen by the next one. The ship, match, arena and player control are
  // borrowed by pointer and belong to this struct, so a view must not outlive it. The ticks and
  // the team are left at their defaults.
  BotTickView view() const {
    BotTickView v;
    const auto& control = *runtime->player_control()->slot(0);
    v.ship = &ship;
    v.bound = control.bound;
    v.fleet_handle = control.fleet_handle;
    v.match = runtime->match();
    v.arena = &runtime->arena()->data;
    v.player_control = runtime->player_control();
    v.assignment = assignment;
    return v;
  }
  // Plays one observed tick: the view as it stands now, a command with just its translation set,
  // and the ship's ground position. An error becomes an exception, so a case that expects one
  // calls the pilot directly.
  void record(std::uint8_t translation = ai::kTranslationNone) {
    ai::BotCommand command;
    command.translation = translation;
    const auto& p = ship.transform.position;
    const auto recorded = pilot.record_organic_acceptance(view(), command, p.x, p.z);
    if (!recorded) throw std::runtime_error(message(recorded.error()));
  }

  std::unique_ptr<QorvRuntime> runtime;
  physical_ship_world::PhysicalPlayerShip ship;
  std::optional<BotAssignment> assignment;
  BotPilot pilot;
};

// Movement and displacement are separate measures: moving ticks follow the commanded translation,
// displacement follows the position. Five idle records at the start point therefore leave both at
// zero.
TEST(BotOrganicRecord, ABotThatNeverMovesOnlyCountsObservedTicks) {
  Bot bot;
  for (int i = 0; i < 5; ++i) bot.record();
  // A reference, so the checks further down read the record as it stands after later ticks.
  const OrganicAcceptanceRecord& r = bot.pilot.organic;
  EXPECT_EQ(r.observed_ticks, 5u);
  EXPECT_EQ(r.moving_ticks, 0u);
  EXPECT_EQ(r.peak_displacement, 0.0f);
  // A forward command with the ship still in place makes the one moving tick.
  bot.record(ai::kTranslationForward);
  // The ship moves 3 along x and 4 along z, and the peak is kept squared: 9 + 16 = 25, not 5. The
  // record that follows has no translation, so the position change alone adds no moving tick.
  bot.ship.transform.position = {53.0f, 6.0f, 64.0f};
  bot.record();
  EXPECT_EQ(r.moving_ticks, 1u);
  EXPECT_EQ(r.peak_displacement, 25.0f);
  // Now 1 from the start, squared 1, which is below the peak of 25.
  bot.ship.transform.position = {51.0f, 6.0f, 60.0f};
  bot.record();
  EXPECT_EQ(r.peak_displacement, 25.0f) << "the peak stays";
}

// The record compares each tick with the values it saw on the tick before and counts the
// differences. What changes and changes back between two records leaves no trace.
TEST(BotOrganicRecord, TripsTargetsAndObjectivesCountTheirChanges) {
  Bot bot;
  // The first record sets the values later ticks are compared with, here no recovery, no target
  // and no assignment.
  bot.record();
  BotPilot& p = bot.pilot;
  p.energy_recovery.active = true;
  bot.record();
  p.energy_recovery.active = false;
  bot.record();
  // Set and cleared before the next record, so that record sees inactive after inactive and the
  // counts stay at the one start and one end from above.
  p.energy_recovery.active = true;
  p.energy_recovery.active = false;  // a trip within one tick
  bot.record();
  EXPECT_EQ(p.organic.energy_recovery_starts, 1u);
  EXPECT_EQ(p.organic.energy_recovery_ends, 1u);

  // Three steps: none to 4, 4 to 5, 5 to none. Each is a change, but just the first two gain a
  // target, hence 2 acquisitions and 3 changes. The last decision keeps slot 5 and drops the flag,
  // so it is the flag that says there is no target.
  p.engagement.decision = {true, 4, false, 0};
  bot.record();
  p.engagement.decision = {true, 5, false, 0};
  bot.record();
  p.engagement.decision = {false, 5, false, 0};
  bot.record();
  EXPECT_EQ(p.organic.target_acquisitions, 2u);
  EXPECT_EQ(p.organic.target_changes, 3u);

  // None to expand is one change, the repeated tick adds nothing, and losing the assignment is the
  // second. The mask gathers the kinds seen so far: expand sets its lowest bit, and losing the
  // assignment does not clear it.
  const auto expand = ObjectiveDirective::expand(1);
  bot.assignment = BotAssignment{expand, ai::ObjectiveTarget::from(expand), std::nullopt, 0, 0};
  bot.record();
  bot.record();
  bot.assignment.reset();
  bot.record();
  EXPECT_EQ(p.organic.objective_changes, 2u);
  EXPECT_EQ(p.organic.objective_mask, 1u);

  // Forgotten last values take a new baseline: nothing counts twice.
  p.engagement.decision = {true, 4, false, 0};
  // The last tick had no target, so without this call target 4 would count as a third acquisition
  // on the next record. After it, that record just stores 4 as the new starting value.
  p.organic.forget_last_values();
  bot.record();
  EXPECT_EQ(p.organic.target_acquisitions, 2u);
}

// Traces 2, 5, 1: the first value is taken as the baseline and adds 0, the rise to 5 adds 3, and
// the fall to 1 is read as a restarted counter that adds its whole value 1, giving 4. A plain
// difference of 1 - 5 would be negative.
TEST(BotOrganicRecord, ACounterThatWentBackAddsItsNewValue) {
  Bot bot;
  BotPilot& p = bot.pilot;
  p.safety.route_invalidations = 2;
  bot.record();
  EXPECT_EQ(p.organic.route_invalidations, 0u) << "the baseline";
  p.safety.route_invalidations = 5;
  bot.record();
  EXPECT_EQ(p.organic.route_invalidations, 3u);
  p.safety.route_invalidations = 1;
  bot.record();
  EXPECT_EQ(p.organic.route_invalidations, 4u);
}

// The evaluation count rises on the six ticks that carry a budget and stays there on the last
// tick, which has no attack record. A withdrawal is counted on entering that decision, so the two
// withdraw ticks in a row make one and the later one after firing makes the second.
TEST(BotOrganicRecord, AttackBudgetEventsFollowTheDecisions) {
  Bot bot;
  BotPilot& p = bot.pilot;
  BotStructureAttackSnapshot attack;
  // The budget is optional and must hold a value before its fields are written through the arrow,
  // here and in the lambda.
  attack.budget = BotAttackBudget{};
  attack.budget->available_energy = 900;
  // Changes the shared record, copies it into the pilot and records one tick, so each call below
  // stands for one tick's decision and available energy.
  const auto with = [&](std::uint8_t decision, std::uint32_t energy) {
    attack.decision = decision;
    attack.budget->available_energy = energy;
    p.tactical.structure_attack = attack;
    bot.record();
  };
  with(kAttackStage, 900);
  with(kAttackApproach, 900);
  with(kAttackWithdraw, 4000);
  with(kAttackWithdraw, 3000);
  with(kAttackFire, 50000);
  // Of the withdraw energies 4000, 3000 and 0, the lowest kept is 3000.
  with(kAttackWithdraw, 0);
  p.tactical.structure_attack.reset();
  bot.record();
  const OrganicAcceptanceRecord& r = p.organic;
  EXPECT_EQ(r.attackBudgetEvaluations, 6u);
  EXPECT_EQ(r.attackSquadStageTicks, 1u);
  EXPECT_EQ(r.powerStarvedAttackTicks, 1u);
  EXPECT_EQ(r.attackBudgetWithdrawals, 2u);
  EXPECT_EQ(r.attackBudgetResumes, 2u);
  EXPECT_EQ(r.lowest_withdraw_energy, 3000u) << "0 counts as unset";
}

// Goes past the fixture's own record helper, which would turn the error into an exception. Binding
// is a precondition of recording: an unbound slot gives an error, not a skipped tick.
TEST(BotOrganicRecord, AnUnboundSlotIsAnInconsistency) {
  Bot bot;
  BotTickView view = bot.view();
  view.bound = false;
  EXPECT_EQ(bot.pilot.record_organic_acceptance(view, {}, 0.0f, 0.0f).error(), BotWorldUpdateError::composition());
}

// The return value tells whether the mission was replanned, so it stays false for no effect, for a
// counted effect, for a restarted search and for the first effect on a target. Reaching true takes
// a second effect on the same target.
TEST(BotSafetyRecovery, EachEffectIsCountedAndTheSecondTargetEffectResetsThePlan) {
  auto runtime = authority(3);
  const auto& match = *runtime->match();
  auto director = *ai::TeamDirector::create(Team::A, 64);
  qorv_simulation::PowerGridObjectiveBuffer buffer = *qorv_simulation::PowerGridObjectiveBuffer::create(64);
  const auto objectives = match.project_objectives(Team::A, buffer);
  ASSERT_TRUE(objectives);
  const ai::BotRosterEntry roster[] = {{40, 48, 0, ai::BotRole::Builder}};
  // Planning must come before the published list is read. The roster is a single builder, and its
  // plan is the first entry.
  ASSERT_TRUE(director.plan(match, roster, *objectives));
  const auto target = ai::ObjectiveTarget::of(director.published()[0].candidate);
  ASSERT_TRUE(target);

  BotPilot pilot(0);
  // No effect at all: it is not counted in the stuck episode checked at the end.
  EXPECT_FALSE(*pilot.apply_safety_recovery(std::nullopt, director));
  EXPECT_FALSE(*pilot.apply_safety_recovery(ai::RecoveryEffect::count_only(), director));
  EXPECT_EQ(pilot.safety.stuck_action, StuckAction::LocalManoeuvre);
  EXPECT_FALSE(*pilot.apply_safety_recovery(ai::RecoveryEffect::restart_search(), director));
  EXPECT_EQ(pilot.safety.stuck_action, StuckAction::RouteInvalidation);
  EXPECT_EQ(pilot.safety.route_invalidations, 1u);

  // The assignment is copied from what the director published, so the mission is bound to the very
  // target the recovery effects name below.
  ai::AssignmentView view{0, director.published()[0].revision, director.published()[0].candidate, 0, 1,
                          director.published()[0].mode};
  ASSERT_TRUE(pilot.mission.sync_assignment(view));
  // Checked here so that the unbound tracker at the end proves a reset, not a mission that was
  // never bound.
  ASSERT_TRUE(pilot.mission.tracker().bound);
  // From here to the engagement request, each piece of state is given a value other than its
  // default, so that the checks after the replan can tell it was cleared.
  pilot.engagement.has_target = true;
  pilot.engagement.decision = {true, 4, true, kEngagementDefensiveIntercept};
  pilot.plasma_cadence.ticks = 12;
  pilot.tactical.structure_attack = BotStructureAttackSnapshot{};
  director.request_engagement(4, 0, 0);

  // The first effect on a target leaves the mission, the engagement and the cadence as they are.
  // The second one clears them and also withdraws the bot's engagement request from the director,
  // which would otherwise outlive the plan it was made for.
  EXPECT_FALSE(*pilot.apply_safety_recovery(ai::RecoveryEffect::on_target(*target), director)) << "remembered";
  EXPECT_TRUE(*pilot.apply_safety_recovery(ai::RecoveryEffect::on_target(*target), director)) << "replanned";
  EXPECT_EQ(pilot.safety.stuck_action, StuckAction::MissionReplan);
  EXPECT_EQ(pilot.safety.mission_replans, 1u);
  // Four effects were counted: the count, the restarted search and the two on the target.
  EXPECT_EQ(pilot.safety.stuck_episode, 4u);
  EXPECT_FALSE(pilot.mission.tracker().bound);
  EXPECT_FALSE(pilot.engagement.has_target);
  EXPECT_EQ(pilot.engagement.decision, EngagementDecision{});
  EXPECT_EQ(pilot.plasma_cadence, PlasmaCadence{});
  EXPECT_FALSE(pilot.tactical.structure_attack);
  EXPECT_EQ(director.engagements().requests()[0].kind, ai::kNoEngagementRequest);
}

// A team-A relay on socket 1 of the small test grid at (100, 0), its builder
// "a-1" beside it.
qorv_simulation::PowerGridMatch grid_with_relay() {
  auto match = ts::new_match();
  // The order matters and the chain stops at the first failure: the ship is registered, moved next
  // to the socket, told to build on socket 1, and then the match runs 200 ticks so the relay can
  // be finished.
  if (!ts::apply(match, ts::register_ship("a-1", Team::A, {100, 20})) ||
      !ts::apply(match, ts::move_ship("a-1", Team::A, {100, 20})) || !ts::apply(match, ts::build("a-1", Team::A, 1)) ||
      !ts::run_ticks(match, 200)) {
    throw std::runtime_error("no relay");
  }
  return match;
}

// Still time counts consecutive prepared ticks at 35 m/s or slower, the limit included. Speed and
// readiness are handled apart: flying too fast restarts the count but keeps the intent, while a
// threat drops both.
TEST(BotDeployableOperator, StillTimeGrowsOnlyWhileTheOperatorHoldsStill) {
  const auto match = grid_with_relay();
  // The 200 ticks of the builder must have been enough, or the defend objective would name an
  // unfinished relay.
  ASSERT_TRUE(match.network().sockets()[1].operational());
  const auto handle = match.fleet().actor_handle("a-1");
  ASSERT_TRUE(handle);
  physical_ship_world::PhysicalPlayerShip ship;
  ship.active = true;
  ship.transform.position = {100.0f, 6.0f, 20.0f};
  const auto defend = ObjectiveDirective::defend_structure(1);
  BotTickView view;
  view.ship = &ship;
  view.bound = true;
  view.fleet_handle = *handle;
  view.team = Team::A;
  view.match = &match;
  view.assignment = BotAssignment{defend, ai::ObjectiveTarget::from(defend), std::nullopt, 0, 0};
  BotPilot pilot(0);
  // The tracker is bound by hand to the same target as the view's assignment, and the bot is
  // marked as inside, so readiness does not depend on flying there.
  ASSERT_TRUE(pilot.mission.tracker_mut().bind(ai::ObjectiveTarget::from(defend), 0));
  pilot.mission.tracker_mut().inside = true;

  // One tick at the given speed along x. The view holds a pointer to the ship, so the new velocity
  // is seen without building the view again.
  const auto step = [&](float speed, bool threat = false) {
    ship.transform.linear_velocity = {speed, 0.0f, 0.0f};
    return pilot.prepare_deployable_operator(view, false, false, false, threat);
  };
  EXPECT_TRUE(step(30.0f));
  EXPECT_TRUE(step(35.0f));
  EXPECT_TRUE(step(0.0f));
  EXPECT_EQ(pilot.deployable_operator.still_ticks, 3u);
  // Still true at 36 m/s: the operator keeps its candidate and just loses the 3 ticks gathered so
  // far.
  EXPECT_TRUE(step(36.0f));
  EXPECT_EQ(pilot.deployable_operator.still_ticks, 0u) << "faster than 35 m/s starts again";
  EXPECT_TRUE(step(0.0f));
  EXPECT_EQ(pilot.deployable_operator.still_ticks, 1u);
  EXPECT_EQ(pilot.deployable_operator.intent, ai::ObjectiveTarget::from(defend));
  EXPECT_FALSE(step(0.0f, true)) << "a threat stops the operator";
  EXPECT_FALSE(pilot.deployable_operator.intent);
  EXPECT_EQ(pilot.deployable_operator.still_ticks, 0u);

  pilot.mission.tracker_mut().inside = false;
  EXPECT_FALSE(step(0.0f)) << "not ready: no candidate";
  // The bot is put back inside before the last step, so the missing binding is the one thing left
  // that can refuse it.
  view.bound = false;
  pilot.mission.tracker_mut().inside = true;
  EXPECT_FALSE(step(0.0f));
}

// Each call is one tick with its reason, its tick number, whether the bot stood still and whether
// it was meant to move. A tick is unexplained when it stood still although motion was wanted. A
// new reason restarts the duration and raises the report sequence.
TEST(BotLiveness, ReasonsTransitionsAndUnexplainedStillness) {
  BotLivenessRecord r;
  r.observe(StationaryReason::LaunchClearance, 10, false, true);
  EXPECT_EQ(r.report_sequence, 1u);
  EXPECT_FALSE(r.transition);
  // The bot stands still but is not meant to move, so this adds a stationary tick and no
  // unexplained one.
  r.observe(StationaryReason::LaunchClearance, 11, true, false);
  EXPECT_EQ(r.report_sequence, 1u);
  EXPECT_EQ(r.duration_ticks, 2u);
  EXPECT_EQ(r.stationary_ticks, 1u);
  r.observe(StationaryReason::StrategicTravel, 12, true, true);
  EXPECT_EQ(r.report_sequence, 2u);
  EXPECT_EQ(r.transition, (ReasonTransition{StationaryReason::LaunchClearance, StationaryReason::StrategicTravel, 12}));
  EXPECT_EQ(r.duration_ticks, 1u);
  // The tick number stays at 13, which shows that the spans count calls, not tick differences. The
  // call before the loop was already unexplained, so 1 + 130 = 131. The event raised on the way is
  // itself a report and takes the sequence from 2 to 3.
  for (int t = 0; t < 130; ++t) r.observe(StationaryReason::StrategicTravel, 13, true, true);
  EXPECT_EQ(r.unexplained_ticks, 131u);
  EXPECT_EQ(r.unexplained_events, 1u) << "one event per standstill";
  EXPECT_EQ(r.report_sequence, 3u);
  // One moving tick ends the standstill: the running counts return to 0 while the maximum keeps
  // 131.
  r.observe(StationaryReason::StrategicTravel, 13, false, true);
  EXPECT_EQ(r.unexplained_ticks, 0u);
  EXPECT_EQ(r.maximum_unexplained_ticks, 131u);
  EXPECT_EQ(r.stationary_ticks, 0u);
}

// The ladder takes the first reason that explains the tick. A bot holding
// its firing position to shoot at a structure stands still on purpose: it is
// in a tactical engagement, not travelling, and its standstill is explained.
TEST(BotLiveness, TheLadderExplainsATickByItsFirstReason) {
  using Kind = qorv_simulation::ObjectiveDirectiveKind;
  // The facts of a bot on its way to a cut. The rows below start from these and add facts that
  // should outrank the travel.
  const auto travelling = [] {
    StationaryFacts f;
    f.has_assignment = true;
    f.assignment_kind = Kind::Cut;
    f.target_point = true;
    return f;
  };
  struct Row {
    const char* label;
    StationaryFacts facts;
    StationaryReason reason;
  };
  std::vector<Row> rows;
  rows.push_back({"nothing to do", StationaryFacts{}, StationaryReason::NoAssignmentNoTarget});
  rows.push_back({"on the way to a cut", travelling(), StationaryReason::StrategicTravel});
  {
    // Each row stores a copy of the facts, so changing them afterwards leaves the rows already
    // added alone. The hold stays set when the dodge is added, which is what puts the two in
    // order.
    auto f = travelling();
    f.fire_corridor_hold = true;
    rows.push_back({"holding the firing position", f, StationaryReason::TacticalEngagement});
    f.dodging = true;
    rows.push_back({"a dodge outranks the hold", f, StationaryReason::ProjectileEvasion});
  }
  {
    auto f = travelling();
    f.attack_staging = true;
    rows.push_back({"staging", f, StationaryReason::AttackStaging});
    f.engaged = true;
    rows.push_back({"a ship target outranks staging", f, StationaryReason::TacticalEngagement});
  }
  {
    auto f = travelling();
    // With no tactical fact set, the kind of the assignment picks the reason.
    f.assignment_kind = Kind::DefendHangar;
    rows.push_back({"defending", f, StationaryReason::DefencePatrol});
    f.assignment_kind = Kind::ReservePatrol;
    rows.push_back({"in reserve", f, StationaryReason::HomeReservePatrol});
  }
  {
    auto f = travelling();
    // The facts pile up from here: the missing point stays, so launch and collision steering are
    // shown to outrank it, and the finished round is set on top of the collision steering and
    // outranks that.
    f.target_point = false;
    rows.push_back({"a target the arena cannot place", f, StationaryReason::NoAssignmentNoTarget});
    f.safety_steering = 2;
    rows.push_back({"the launch corridor", f, StationaryReason::LaunchClearance});
    f.safety_steering = 1;
    rows.push_back({"a collision lease", f, StationaryReason::StuckRecovery});
    f.round_complete = true;
    rows.push_back({"the round is over", f, StationaryReason::InactiveRound});
  }
  for (const auto& row : rows) EXPECT_EQ(stationary_reason(row.facts), row.reason) << row.label;

  // A bot that holds its firing position for longer than the event span
  // raises no unexplained event; the same standstill on the way does.
  for (const bool holding : {true, false}) {
    // Both runs stand still for 10 ticks more than the event span. They differ in the hold alone,
    // which changes the reason and through it whether motion was wanted.
    auto f = travelling();
    f.fire_corridor_hold = holding;
    const StationaryReason reason = stationary_reason(f);
    BotLivenessRecord r;
    for (std::uint64_t t = 0; t < kUnexplainedEventTicks + 10; ++t) r.observe(reason, t, true, reason_wants_motion(reason));
    EXPECT_EQ(r.unexplained_events, holding ? 0u : 1u) << (holding ? "holding" : "travelling");
  }
}

// The launch word is the opposite of the cleared mark, so the mark must be set here for the flags
// to come out as 0.
BotPilotSnapshot quiet_snapshot() {
  BotPilotSnapshot s;
  s.slot = 7;
  s.role = ai::BotRole::Raider;
  s.launch_cleared = true;
  return s;
}

// Absent values have two forms: the words use none or -1, while the transition tick stays empty in
// the snapshot and turns into -1 when printed. The whole line is compared, so a renamed, moved or
// added field fails here.
TEST(BotLiveness, AFreshSnapshotHasNoneWordsAndMinusOneTargets) {
  const auto words = BotLivenessSnapshot::from(quiet_snapshot());
  EXPECT_EQ(words.role, "raider");
  EXPECT_EQ(words.assignment_reason, "none");
  EXPECT_EQ(words.objective, "none");
  EXPECT_EQ(words.target, -1);
  EXPECT_EQ(words.combat_target, -1);
  EXPECT_EQ(words.attack_decision, "none");
  EXPECT_EQ(words.mission_phase, "complete");
  EXPECT_EQ(words.transition_from, "none");
  EXPECT_EQ(words.transition_to, "none");
  EXPECT_FALSE(words.transition_tick);
  EXPECT_EQ(words.flags, 0u);
  EXPECT_EQ(words.slot, 7u);
  EXPECT_EQ(liveness_line(words, 7, Team::B, 1200, "rift-crucible"),
            "[power-grid-bot-liveness] player=7 team=b phase=playing tick=1200 arena=rift-crucible role=raider "
            "assignmentReason=none objective=none target=-1 combatTarget=-1 engagement=strategic "
            "combatReservation=false energyRecovery=false projectileEvasion=false attackSquad=false "
            "attackDecision=none fireCorridorHold=false finalHangarFinisher=false launch=false missionPhase=complete "
            "stuckEpisode=0 stuckAction=none routeInvalidations=0 missionReplans=0 movementRequested=false "
            "stationaryReason=no_assignment_no_target durationTicks=0 stationaryTicks=0 unexplainedTicks=0 "
            "maximumUnexplainedTicks=0 unexplainedEvents=0 transition=none->none transitionTick=-1");
}

TEST(BotLiveness, WordsAndFlagsOfABusyBot) {
  BotPilotSnapshot s = quiet_snapshot();
  // For a hangar the target word comes from its side, so side B gives 1 although the target's last
  // field is 0.
  s.assignment = BotAssignmentSnapshot{ai::ObjectiveTarget{ai::ObjectiveTargetKind::AttackHangar,
                                                           qorv_simulation::PhysicalSide::B, 0},
                                       qorv_simulation::ObjectiveDirectiveKind::AttackHangar, 3};
  s.attack_squad = BotAttackSquadSnapshot{};
  s.combat_target = 9;
  s.engagement_mode = kEngagementFavourableDuel;
  // A recovery that is present with the value 0 still sets its flag, as the flags below show: it
  // is the presence that counts, not the number.
  s.energy_recovery = 0;
  s.projectile_evasion_active = true;
  s.final_hangar_finisher = true;
  s.launch_cleared = false;
  s.safety.liveness.movement_requested = true;
  s.safety.liveness.stationary_reason = StationaryReason::AttackStaging;
  s.safety.liveness.transition = ReasonTransition{StationaryReason::StrategicTravel, StationaryReason::AttackStaging,
                                                  700};
  s.safety.stuck_action = StuckAction::MissionReplan;
  s.safety.stuck_episode = 3;
  auto words = BotLivenessSnapshot::from(s);
  EXPECT_EQ(words.assignment_reason, "player_designation");
  EXPECT_EQ(words.objective, "attack-hangar");
  EXPECT_EQ(words.target, 1);
  EXPECT_EQ(words.combat_target, 9);
  EXPECT_EQ(words.engagement, "favourable_duel");
  EXPECT_EQ(words.stuck_action, "mission_replan");
  EXPECT_EQ(words.stationary_reason, "attack_staging");
  EXPECT_EQ(words.transition_from, "strategic_travel");
  EXPECT_EQ(words.transition_to, "attack_staging");
  EXPECT_EQ(words.transition_tick, 700u);
  // Bit 4, worth 16, is the one left clear. It belongs to the fire corridor hold, and setting it
  // below turns 0xEF into 0xFF.
  EXPECT_EQ(words.flags, 0b11101111) << "all but the fire corridor hold";

  // The fire corridor hold shows only with a structure attack record.
  s.structure_attack = BotStructureAttackSnapshot{};
  s.structure_attack->fire_corridor_hold = true;
  s.structure_attack->decision = kAttackFire;
  words = BotLivenessSnapshot::from(s);
  EXPECT_EQ(words.flags, 0xFF);
  EXPECT_EQ(words.attack_decision, "fire");
}

// Nearly all the numbers differ from each other, so two fields swapped in the line would show. The
// printed energy is the 64000 of the surroundings, not the 900 the budget was weighed with.
// Positions and vitality print with three decimals.
TEST(BotAttackLine, PrintsThePositionLaneVitalityBudgetAndTarget) {
  BotStructureAttackSnapshot attack;
  attack.target = ai::ObjectiveTarget{ai::ObjectiveTargetKind::Cut, qorv_simulation::PhysicalSide::A, 4};
  attack.lane = {12.5f, -3.25f};
  attack.lane_valid = true;
  BotAttackBudget budget;
  budget.available_energy = 900;
  budget.outbound_energy = 1200;
  budget.weapon_energy = 3000;
  budget.return_energy = 800;
  budget.commit_energy = 5000;
  budget.sortie_energy = 7000;
  budget.retreat_energy = 1500;
  budget.planned_drain = 40;
  budget.target_distance = 210;
  budget.fallback_distance = 95;
  budget.feasible = true;
  attack.budget = budget;
  BotAttackSurroundings around;
  around.position = {50.0f, 6.0f, 60.0f};
  around.shield = 87.5f;
  around.armor = 100.0f;
  around.energy = 64000;
  around.target_hull = 120000;
  around.target_shield = 30000;
  around.support_socket = 7;
  EXPECT_EQ(attack_line(attack, around, 3, 1200),
            "[power-grid-bot-attack] player=3 tick=1200 position=50.000,6.000,60.000 lane=12.500,-3.250 "
            "ingress=true targetDistance=210 fallbackDistance=95 energy=64000 shield=87.500 armor=100.000 "
            "feasible=true shortfall=0 commitEnergy=5000 sortieEnergy=7000 retreatEnergy=1500 plannedDrain=40 "
            "outboundEnergy=1200 weaponEnergy=3000 returnEnergy=800 targetHull=120000 targetShield=30000 "
            "shieldSupport=7");

  // At its lane the bot is no longer on its way in; a hangar's support is
  // its defence, and a record without a weighed budget prints none.
  attack.lane_reached = true;
  // Distances and budget figures fall back to 0 and feasible to false, while the energy stays,
  // since it is not part of the budget. Support socket 7 is still set too, so the last check shows
  // that the hangar's defence word takes its place.
  attack.budget.reset();
  around.hangar_defence = "vulnerable";
  const std::string line = attack_line(attack, around, 3, 1200);
  EXPECT_NE(line.find(" ingress=false targetDistance=0 fallbackDistance=0 energy=64000 "), std::string::npos) << line;
  EXPECT_NE(line.find(" feasible=false shortfall=0 commitEnergy=0 "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" shieldSupport=vulnerable")) << line;
}

// Each refusal is reached with the other conditions already met or about to be added one at a
// time: first no record, then no physical ship, then a target or a fleet entry that cannot be
// resolved. In all of them the result is no line, not a line with gaps.
TEST(BotAttackLine, NeedsTheRecordThePhysicalShipItsFleetEntryAndATargetWithShieldSupport) {
  auto runtime = authority(1);
  // A copy of slot 1's snapshot, so its attack record can be changed freely without touching the
  // bot in the world.
  BotPilotSnapshot pilot = *runtime->bot_world()->pilot_snapshot(1);
  pilot.structure_attack.reset();
  EXPECT_FALSE(bot_attack_line(*runtime, pilot, 1, 10)) << "no attack record";
  BotStructureAttackSnapshot attack;
  attack.target = ai::ObjectiveTarget{ai::ObjectiveTargetKind::Cut, qorv_simulation::PhysicalSide::A, 2};
  pilot.structure_attack = attack;
  EXPECT_FALSE(bot_attack_line(*runtime, pilot, 1, 10)) << "no physical ship yet";

  testing::FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  const auto& ship = *runtime->physical_world()->ships[1];
  const auto line = bot_attack_line(*runtime, pilot, 1, 10);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("[power-grid-bot-attack] player=1 tick=10 position=")) << *line;
  const auto& network = runtime->match()->network();
  const auto& socket = network.sockets()[2];
  // Hull and shield are read from the live match rather than written as numbers, so the case holds
  // when the socket's starting values change. Shield support of -1 still gives a line, unlike the
  // unresolvable targets below.
  EXPECT_NE(line->find(" targetHull=" + std::to_string(socket.hull) + " targetShield=" +
                       std::to_string(socket.shield) + " shieldSupport=-1"),
            std::string::npos)
      << *line;
  // The energy comes from the fleet entry that the physical ship's handle leads to, which is the
  // link the last step of this case breaks.
  const auto fleet = runtime->match()->fleet().ship_by_handle(ship.fleet_handle);
  ASSERT_TRUE(fleet);
  EXPECT_NE(line->find(" energy=" + std::to_string(fleet->energy) + " "), std::string::npos) << *line;

  // A hangar target: its integrity and defence.
  pilot.structure_attack->target =
      ai::ObjectiveTarget{ai::ObjectiveTargetKind::AttackHangar, qorv_simulation::PhysicalSide::A, 0};
  const auto hangar = bot_attack_line(*runtime, pilot, 1, 10);
  ASSERT_TRUE(hangar);
  // The defence depends on the match tick, so the expected word is taken at the match's current
  // tick. A hangar prints a target shield of 0.
  const auto defence = qorv_simulation::defence_word(network.hangar_defence(0, runtime->match()->tick()));
  EXPECT_TRUE(hangar->ends_with(" targetHull=" + std::to_string(network.hangars()[0].integrity) +
                                " targetShield=0 shieldSupport=" + std::string(defence)))
      << *hangar;

  // Unresolvable shield support: a socket beyond the network, a target that
  // is neither a socket nor a hangar.
  pilot.structure_attack->target =
      ai::ObjectiveTarget{ai::ObjectiveTargetKind::Cut, qorv_simulation::PhysicalSide::A, 60000};
  EXPECT_FALSE(bot_attack_line(*runtime, pilot, 1, 10));
  pilot.structure_attack->target =
      ai::ObjectiveTarget{ai::ObjectiveTargetKind::ReservePatrol, qorv_simulation::PhysicalSide::B, 0};
  EXPECT_FALSE(bot_attack_line(*runtime, pilot, 1, 10));

  // A ship whose fleet entry is gone.
  pilot.structure_attack->target = attack.target;
  runtime->physical_world()->ships[1]->fleet_handle = 200;
  EXPECT_FALSE(bot_attack_line(*runtime, pilot, 1, 10));
}

// With one player per team the match has slots 0 and 1. Slot 2 and the far larger 24 both give an
// empty result, so a caller may ask for any of these without checking the range first.
TEST(BotWorldSnapshot, ASlotWithoutAPilotHasNoSnapshotAndAFreshWorldNoPlans) {
  auto runtime = authority(1);
  const AuthoritativeBotWorld& bots = *runtime->bot_world();
  EXPECT_FALSE(bots.pilot_snapshot(2));
  EXPECT_FALSE(bots.pilot_snapshot(24));
  const auto first = bots.pilot_snapshot(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->slot, 1u);
  EXPECT_FALSE(first->assignment) << "no director holds an assignment before the first tick";
  const BotWorldSnapshot snapshot = bots.snapshot();
  // Both teams start with the same signature, having the same number of players and no plans yet.
  // The value is pinned, so a change in how it is computed shows up here.
  EXPECT_EQ(snapshot.team_a.execution_capacity_signature, 0x14650FB0739D0383ull);
  EXPECT_EQ(snapshot.team_b.execution_capacity_signature, 0x14650FB0739D0383ull);
  EXPECT_EQ(snapshot.team_a.plans, 0u);
  EXPECT_FALSE(snapshot.team_a.cut_target);
  EXPECT_EQ(snapshot.commands_applied, 0u);
  EXPECT_EQ(snapshot.seed, bots.seed());
}

}  // namespace
}  // namespace bot_pilot_test
}  // namespace qorv_runtime
