// The strategic tick and the operators' strategic controls on the default
// arena: the match's own rate, the deployables a settled ship stands in,
// edge-triggered power nodes with their socket choice and result codes, and
// the deployable requests' records.
#include <gtest/gtest.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace strategic_tick_test {
namespace {

using qorv_protocol::ControlState;
using qorv_simulation::DeployableControlAction;
using qorv_simulation::PlacementRejection;
using testing::RuntimeAccess;

// The float nearest to 1/60 s.
constexpr float kTick = 0.016666668f;  // one tick per update

// Makes an authority runtime with its match running. It throws on failure because googletest's
// ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team = 1,
                                       const qorv_simulation::MatchRules& rules = qorv_simulation::kDefaultMatchRules) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  auto runtime = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!runtime) throw std::runtime_error(message(runtime.error()));
  // The runtime comes with a match under the default rules. Other rules need that match retired,
  // the rules set and a new match started, in this order, so that the new one begins under them.
  if (rules != qorv_simulation::kDefaultMatchRules) {
    (*runtime)->retire_power_grid_match();
    RuntimeAccess::set_rules(**runtime, rules);
    // The count covers both teams: 2 players per team make 4.
    if (!(*runtime)->start_power_grid_match(2 * players_per_team, 0)) throw std::runtime_error("restart refused");
  }
  return std::move(*runtime);
}

// The runtime ticks on which the match advanced, over the first `ticks`.
std::vector<std::uint64_t> strategic_ticks(std::uint32_t rate, int ticks) {
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
  rules.strategic_ticks_per_second = rate;
  auto runtime = authority(1, rules);
  std::vector<std::uint64_t> advanced;
  // Taken before the first update, so an advance on runtime tick 1 is noticed too.
  std::uint64_t match_tick = runtime->match()->tick();
  for (int i = 0; i < ticks; ++i) {
    EXPECT_TRUE(runtime->update_with_suspension(kTick, false));
    // The runtime's tick is recorded, not the match's, which shows how the advances are spread
    // over the updates.
    if (runtime->match()->tick() != match_tick) advanced.push_back(runtime->tick());
    match_tick = runtime->match()->tick();
  }
  return advanced;
}

// The lists fit a sum that gains the rate on each runtime tick and gives up 60 at each advance. At
// 45 it runs 45, 90 (leaves 30), 75 (leaves 15), 60 (leaves 0): no advance on tick 1, then on 2, 3
// and 4, and the pattern repeats. A rate of 0 never gets there.
TEST(StrategicTick, TheMatchAdvancesAtItsOwnRate) {
  EXPECT_EQ(strategic_ticks(30, 8), (std::vector<std::uint64_t>{2, 4, 6, 8}));
  EXPECT_EQ(strategic_ticks(60, 4), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(strategic_ticks(45, 8), (std::vector<std::uint64_t>{2, 3, 4, 6, 7, 8}));
  EXPECT_EQ(strategic_ticks(0, 8), std::vector<std::uint64_t>{});
}

TEST(StrategicTick, AnOverflowingStateIsTheMatchsTimelineError) {
  DeployableCollisionList collisions;
  auto runtime = authority(1);
  // 16 below 2^32, so adding the rate of 30 does not fit.
  std::uint32_t state = 0xFFFFFFF0u;
  const auto refused = advance_strategic_tick(true, 30, state, &RuntimeAccess::match(*runtime), nullptr, collisions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid match timeline overflowed");
  // A refused tick leaves the state as it was, neither wrapped nor clamped.
  EXPECT_EQ(state, 0xFFFFFFF0u);
  std::uint32_t resting = 12;
  // The same rate with the active flag off: no error, and 12 does not become 42.
  EXPECT_TRUE(advance_strategic_tick(false, 30, resting, &RuntimeAccess::match(*runtime), nullptr, collisions));
  EXPECT_EQ(resting, 12u) << "an inactive tick leaves the state";
}

// A deployable under a ship counts as blocked only once the ship has settled
// its 300 materialisation ticks.
TEST(StrategicTick, ASettlingShipNeverStandsInADeployable) {
  auto runtime = authority(1);
  testing::FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  auto& match = RuntimeAccess::match(*runtime);
  auto& ship = *RuntimeAccess::physical(*runtime).ships[0];
  // Switched on by hand, since the test runs no updates that would bring the ship in.
  ship.active = true;
  // A ship without armour is passed over, as shown further down, so the blocked case needs some to
  // start with.
  ASSERT_GT(ship.armor, 0.0f);
  const auto fleet_ship = *match.fleet().ship_by_handle(ship.fleet_handle);
  qorv_simulation::DeployablePlacementRequest request;
  request.x = veva_varu::numeric::f32_to_i32_saturating(ship.transform.position.x * 1000.0f);
  // Lowered by 7500 mm because a solid deployable's middle lies 7.5 m above its pose. The box is
  // then centred on the ship and an overlap is certain once the ship counts.
  request.y = veva_varu::numeric::f32_to_i32_saturating(ship.transform.position.y * 1000.0f) - 7500;
  request.z = veva_varu::numeric::f32_to_i32_saturating(ship.transform.position.z * 1000.0f);
  request.sequence = 1;
  // Requested under the ship's own handle and team; belonging to the same side does not keep the
  // ship from blocking it.
  const auto placed = match.deployables_mut().request_placement(ship.fleet_handle, fleet_ship.team, request, 1000, 0);
  ASSERT_TRUE(placed);

  DeployableCollisionList collisions;
  // One tick short of settled: the boxes overlap, yet the deployable is reported clear.
  ship.materialization_elapsed_ticks = 299;
  build_deployable_collisions(match, runtime->physical_world(), collisions);
  ASSERT_EQ(collisions.count, 1u);
  EXPECT_EQ(collisions.entries[0].id, placed->id);
  EXPECT_TRUE(collisions.entries[0].clear);

  // Just this count changes between the two builds, so the turn from clear to blocked is due to
  // the 300th tick.
  ship.materialization_elapsed_ticks = 300;
  build_deployable_collisions(match, runtime->physical_world(), collisions);
  ASSERT_EQ(collisions.count, 1u);
  EXPECT_FALSE(collisions.entries[0].clear);

  ship.armor = 0.0f;
  // The same list is reused throughout. Every build replaces its contents, so the blocked entry
  // from before does not linger.
  build_deployable_collisions(match, runtime->physical_world(), collisions);
  EXPECT_TRUE(collisions.entries[0].clear) << "a wreck does not count";

  build_deployable_collisions(match, nullptr, collisions);
  EXPECT_EQ(collisions.count, 0u) << "no physical world: no list";
}

// Team A's root at (60, 396) has relays 1 (204, 84) and 2 (204, 684)
// beside it; a ship at (204, 384) is 300 m from each. With a 300 m
// construction reach both are eligible and the lower index wins.
struct PowerNodes : ::testing::Test {
  // Passes the 300 m reach in through authority(), so the match starts with it, then moves slot
  // 0's ship between the two relays.
  void SetUp() override {
    qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
    // Exactly the distance to either relay (384 - 84 and 684 - 384), so the tests also show that
    // the limit itself is still in reach.
    rules.socket_command_radius = 300;
    runtime = authority(1, rules);
    auto& match = RuntimeAccess::match(*runtime);
    const auto& slot = *runtime->player_control()->slot(0);
    const auto ship = *match.fleet().ship_by_handle(slot.fleet_handle);
    qorv_simulation::MatchCommand move;
    move.actor = ship.actor_id;
    // Commands carry the match's next sequence number, which has to be asked for afresh before
    // each one.
    move.sequence = match.next_sequence();
    move.kind = qorv_simulation::MatchCommandKind::MoveShip;
    move.position = {204, 384};
    move.team = ship.team;
    ASSERT_TRUE(match.apply(move));
  }
  // Sends one control frame for slot 0 and runs one tick. Calls with `pressed` true in a row are a
  // held control; a call with false releases it. The tests raise `input_tick` with each call.
  void press(bool pressed, std::uint64_t input_tick) {
    ControlState c;
    c.deploy_power_node = pressed;
    ASSERT_TRUE(runtime->apply_player_control(RemoteControlFrame{1, input_tick, c, 0}));
    ASSERT_TRUE(runtime->update_with_suspension(kTick, false));
  }
  // Slot 0's record, read from the runtime each time, so it shows the state after the latest tick.
  const RelayConstructionRecord& record() const { return runtime->relay_construction().records[0]; }
  std::unique_ptr<QorvRuntime> runtime;
};

TEST_F(PowerNodes, HoldingTheControlStartsOneAttemptAndEachPressAnother) {
  EXPECT_EQ(record().result_code, kRelayNoAttempt);
  // Ten ticks of a held control count as one press.
  for (std::uint64_t t = 1; t <= 10; ++t) press(true, t);
  EXPECT_EQ(record().attempts, 1u);
  EXPECT_EQ(record().result_code, kRelayStarted);
  EXPECT_EQ(record().socket, 1) << "equal distances go to the lower socket index";
  EXPECT_EQ(runtime->match()->network().sockets()[1].owner, qorv_simulation::Team::A);

  // The release is what arms the control again; without it the press on tick 12 would still be
  // part of the first hold.
  press(false, 11);
  EXPECT_FALSE(record().held);
  press(true, 12);
  EXPECT_EQ(record().attempts, 2u);
  EXPECT_EQ(record().socket, 2) << "socket 1 is taken now";
  ASSERT_TRUE(record().rejection);
  // The refusal comes from the match, after a socket had been chosen. The attempt is counted all
  // the same, and the rejection is passed on as a result code of its own.
  EXPECT_EQ(record().rejection->kind, qorv_simulation::MatchCommandRejectionKind::InsufficientEnergy);
  EXPECT_EQ(record().result_code, 13);
}

// Here no command reaches the match: the search for a socket finds none, which has its own code,
// unlike a rejection by the match.
TEST_F(PowerNodes, WithoutAnEligibleSocketThePressIsUnavailable) {
  auto& match = RuntimeAccess::match(*runtime);
  const auto ship = *match.fleet().ship_by_handle(runtime->player_control()->slot(0)->fleet_handle);
  qorv_simulation::MatchCommand move;
  move.actor = ship.actor_id;
  move.sequence = match.next_sequence();
  move.kind = qorv_simulation::MatchCommandKind::MoveShip;
  move.position = {204, 381};  // 303 m from socket 2
  move.team = ship.team;
  ASSERT_TRUE(match.apply(move));
  // The first move used up its number, so the reused command needs a new one.
  move.sequence = match.next_sequence();
  // Relays 1 and 2 both lie at x = 204, so 366 m away in x alone, beyond the 300 m reach.
  move.position = {570, 396};
  ASSERT_TRUE(match.apply(move));
  press(true, 1);
  EXPECT_EQ(record().result_code, kRelayUnavailable);
  EXPECT_EQ(record().attempts, 1u);
}

// Bot slots do not raise power nodes through the operator controls.
TEST_F(PowerNodes, OnlyRemotePilotsPress) {
  // The bot's command goes to the same slot 0 that the other tests press from, so the untouched
  // record is due to the kind of pilot.
  qorv_simulation_ai::BotCommand command;
  command.sequence = 1;
  command.mission_action.kind = 1;
  ASSERT_TRUE(runtime->apply_bot_command_with_deployable(0, command, std::nullopt));
  ASSERT_TRUE(runtime->update_with_suspension(kTick, false));
  EXPECT_EQ(record().attempts, 0u);
}

// Remote pilots designate for their team; a revision that is negative as
// the match counts it is skipped, and so is any bot.
TEST(OperatorControls, RemotePilotsDesignateTargets) {
  // Two players per team give team A a slot 1, so the designator below is not simply the first
  // slot.
  auto runtime = authority(2);
  // One frame and one tick for each request, so its effect can be read at once. The ticks passed
  // in rise from call to call.
  const auto designate = [&](std::uint8_t slot, std::uint64_t tick, qorv_protocol::TacticalDesignationRequest request) {
    ControlState c;
    c.tactical_designation = request;
    ASSERT_TRUE(runtime->apply_player_control(RemoteControlFrame{9, tick, c, slot}));
    ASSERT_TRUE(runtime->update_with_suspension(kTick, false));
  };
  // As a signed 32-bit number 0x80000000 is -2147483648, hence negative.
  designate(1, 1, qorv_protocol::TacticalDesignationRequest::revision_only(0x80000000u));
  EXPECT_EQ(runtime->match()->designations()[0].revision, 0) << "skipped";
  // 70000 does not fit the 16 bits of a socket index. Cut down it would be 4464, so the request
  // has to be refused before any narrowing.
  designate(1, 2, qorv_protocol::TacticalDesignationRequest::at_socket(70000, 1));
  EXPECT_EQ(runtime->match()->designations()[0].revision, 0) << "no such socket index";
  // Revision 1 again: the refused request left the stored revision at 0, so this one still counts
  // as new.
  designate(1, 3, qorv_protocol::TacticalDesignationRequest::revision_only(1));
  const auto& designation = runtime->match()->designations()[0];
  EXPECT_TRUE(designation.present);
  EXPECT_EQ(designation.revision, 1);
  EXPECT_EQ(designation.target, qorv_simulation::DesignationTargetTag::Hangar);
  // The designator is stored as a fleet handle, not as the slot number.
  EXPECT_EQ(designation.designator, runtime->player_control()->slot(1)->fleet_handle);
  EXPECT_EQ(runtime->match()->designations()[1].revision, 0) << "team B made none";
}

// A placement at ground height, in millimetres: 100000 is 100 m. The revision comes back in the
// record, which ties the answer to its request.
qorv_protocol::DeployableRequest placement(std::int32_t x, std::int32_t z, std::uint32_t revision = 1) {
  qorv_protocol::DeployableRequest request;
  request.action.kind = DeployableControlAction::Kind::Place;
  request.action.position_mm = {x, 0, z};
  request.action.socket = 1;
  request.revision = revision;
  return request;
}

qorv_protocol::DeployableRequest cancellation(std::uint32_t revision = 1) {
  qorv_protocol::DeployableRequest request;
  request.action = DeployableControlAction::cancel();
  request.revision = revision;
  return request;
}

// The record one tick leaves for slot 0 after a remote frame carrying
// `request` (the tick's mode from `mode`).
std::optional<DeployableRequestRecord> request_once(QorvRuntime& runtime,
                                                    const qorv_protocol::DeployableRequest& request,
                                                    TickMode mode = TickMode::Active) {
  ControlState c;
  c.deployable_request = request;
  // The frame has input tick 1, so each runtime is given to this function once, with no control
  // frame sent before it.
  EXPECT_TRUE(runtime.apply_player_control(RemoteControlFrame{1, 1, c, 0}));
  testing::FakePhysicsHost host;
  // Gives the tick its mode directly, so a row can have the operator controls inactive without a
  // real lobby.
  auto hook = [mode] { return mode; };
  EXPECT_TRUE(runtime.update_internal(host, kTick, LobbyHook(hook)));
  return runtime.deployable_control()->request_record(0);
}

// Each row sets up its own runtime and yields the record of a single request. The expected
// refusals show which check answers first, for example the finished match before any check of the
// position.
TEST(OperatorControls, DeployableRequestsAreAnsweredWithTheirCodes) {
  struct Row {
    const char* name;
    // A function and not a finished record, so a runtime is built when its row is run and a
    // failure can be given the row's name.
    std::function<std::optional<DeployableRequestRecord>()> record;
    PlacementRejection refusal;
  };
  qorv_simulation::MatchRules short_match = qorv_simulation::kDefaultMatchRules;
  // One tick is enough to finish the match, so the rows for a finished match need few updates.
  short_match.match_duration_ticks = 1;
  const auto finished = [short_match] {
    auto runtime = authority(1, short_match);
    // Stops as soon as the match is complete. The bound leaves room for runtime ticks on which the
    // match does not advance.
    for (int i = 0; i < 6 && !runtime->match()->outcome().complete; ++i) {
      EXPECT_TRUE(runtime->update_with_suspension(kTick, false));
    }
    EXPECT_TRUE(runtime->match()->outcome().complete);
    return runtime;
  };
  const Row rows[] = {
      {"operator controls inactive",
       [] { return request_once(*authority(), placement(100000, 132000), TickMode::PhysicalOnly); },
       PlacementRejection::MatchInactive},
      {"no match",
       [] {
         // With the match retired there is nothing to ask, yet the request still gets a record.
         auto runtime = authority();
         runtime->retire_power_grid_match();
         return request_once(*runtime, cancellation());
       },
       PlacementRejection::MatchInactive},
      {"an unbound slot",
       [] {
         // A prediction runtime gets its arena, match and control world by hand. No pilot is bound
         // to slot 0, so the request is refused for its operator before its position matters.
         auto runtime = QorvRuntime::create_prediction();
         runtime->replace_arena(testing::rift_crucible());
         runtime->start_power_grid_match(2, 0);
         runtime->start_player_control_world(1);
         runtime->initialize();
         return request_once(*runtime, placement(100000, 132000));
       },
       PlacementRejection::OperatorUnknown},
      {"beyond the operator's range", [] { return request_once(*authority(), placement(600000, 720000)); },
       PlacementRejection::PlacementObstructed},
      {"in a staging lane", [] { return request_once(*authority(), placement(300000, 132000)); },
       PlacementRejection::ProtectedStagingArea},
      {"off the grid", [] { return request_once(*authority(), placement(2000, 132000)); },
       PlacementRejection::OutsidePlayableArea},
      {"a cancellation without a deployable", [] { return request_once(*authority(), cancellation()); },
       PlacementRejection::RelocationTargetMissing},
      {"a cancellation once the match is finished", [&] { return request_once(*finished(), cancellation()); },
       PlacementRejection::MatchInactive},
      {"a placement once the match is finished reaches the field as mode 1",
       [&] { return request_once(*finished(), placement(100000, 132000)); }, PlacementRejection::MatchInactive},
  };
  for (const Row& row : rows) {
    const auto record = row.record();
    ASSERT_TRUE(record) << row.name;
    // The refusal is optional and is dereferenced next, so the test stops here if the request was
    // accepted.
    ASSERT_TRUE(record->refusal) << row.name;
    EXPECT_EQ(*record->refusal, row.refusal) << row.name << ": " << name(*record->refusal);
    // -1 stands for no placement; a refused request must not name one.
    EXPECT_EQ(record->placement, -1) << row.name;
    EXPECT_EQ(record->revision, 1u) << row.name;
  }
}

}  // namespace
}  // namespace strategic_tick_test
}  // namespace qorv_runtime
