/*
 * Exercises the conversion of a server's strategic match state into the bounded state the protocol
 * carries. Most tests fill a ViewFixture, take a view of it, map that view and then look either at
 * the mapped state or at the error's kind or message. The helpers build records that map cleanly,
 * so a test spoils one value and can tie the error to it. Flags, objective focus and control
 * results are also tested directly through their own functions, and the last test maps a running
 * simulated match.
 */
#include "qorv_server/strategic_snapshot_mapping.h"

#include <gtest/gtest.h>

#include <vector>

#include "match_builders.h"
#include "topology_builders.h"

namespace qorv_server {
namespace strategic_snapshot_mapping_test {
namespace {

using qorv_protocol::ReplicatedTeam;
using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridObjective;
using Kind = StrategicSnapshotMappingErrorKind;

// A small valid match: sockets, edges, ships and deployables filled by tests.
struct ViewFixture {
  std::vector<qorv_protocol::StrategicSocketState> sockets = std::vector<qorv_protocol::StrategicSocketState>(4);
  std::array<bool, 3> edges{true, false, true};
  std::vector<StrategicShipRecord> ships;
  std::vector<StrategicDeployableRecord> deployables;

  // Tests change the fixture's vectors first and call this afterwards, once per mapping. Fields
  // the fixture doesn't hold, such as the match and the designations, are set by the test on the
  // returned view.
  RuntimeStrategicReplicationSnapshot view() const {
    return RuntimeStrategicReplicationSnapshot{
        .sockets = sockets,
        .edges = edges,
        .ships = ships,
        .deployables = deployables,
        .hangars = {qorv_protocol::StrategicHangarState{}, qorv_protocol::StrategicHangarState{0, 0, ReplicatedTeam::B}},
        .designations = {},
        .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'a')),
    };
  }
};

StrategicShipRecord ship(std::string_view actor, ReplicatedTeam team = ReplicatedTeam::A) {
  StrategicShipRecord record;
  record.actor = actor;
  record.values.team = team;
  return record;
}

// The team index keeps its default, which the mapping turns into team A; a test wanting another
// team sets it on the record afterwards.
StrategicDeployableRecord deployable(std::uint64_t id, StrategicDeployableTarget target) {
  StrategicDeployableRecord record;
  record.operator_actor = "player-01";
  record.target = target;
  record.values.id = id;
  return record;
}

TEST(StrategicSnapshotMapping, RuntimeWithoutArenaOrMatch) {
  // Both the arena and the match are missing here, so the message also fixes the order: the arena
  // is asked for first.
  auto mapped = MappedStrategicSnapshot::try_from_runtime({false, nullptr});
  ASSERT_FALSE(mapped);
  EXPECT_EQ(message(mapped.error()), "strategic replication requires an active arena");
  mapped = MappedStrategicSnapshot::try_from_runtime({true, nullptr});
  ASSERT_FALSE(mapped);
  EXPECT_EQ(message(mapped.error()), "strategic replication requires a power-grid match");
}

TEST(StrategicSnapshotMapping, CapacityIsCheckedBeforeAnythingIsRead) {
  ViewFixture fixture;
  fixture.sockets.resize(33);
  // A ship with this actor name is an error of its own, as the ship test shows. Getting the
  // capacity message instead proves that the 33 sockets, one over the 32 allowed, are noticed
  // before the actors are looked at.
  fixture.ships = {ship("deployable-4")};
  const auto mapped = MappedStrategicSnapshot::try_from_snapshot(fixture.view());
  ASSERT_FALSE(mapped);
  EXPECT_EQ(message(mapped.error()), "strategic arena exceeds protocol capacity");
}

TEST(StrategicSnapshotMapping, ShipsFillTheirPlacesAndPlaceholdersTheRest) {
  ViewFixture fixture;
  fixture.ships = {ship("player-00"), ship("player-01", ReplicatedTeam::B), ship("player-02")};
  const auto mapped = MappedStrategicSnapshot::try_from_snapshot(fixture.view());
  // GoogleTest evaluates the streamed message just when the assertion fails, so error() isn't
  // called on a successful result.
  ASSERT_TRUE(mapped) << message(mapped.error());
  ASSERT_EQ(mapped->state.ships().size(), 3u);
  EXPECT_EQ(mapped->state.ships()[1].actor.as_str(), "player-01");
  EXPECT_EQ(mapped->state.ships()[1].team, ReplicatedTeam::B);
  // The state lists the three real ships, while the slot array has a fixed 24 places: 0 to 2 hold
  // the ships and 3 to 23 the "empty" placeholder.
  for (std::size_t i = 3; i < 24; ++i) EXPECT_EQ(mapped->ship_slots[i].actor.as_str(), "empty") << i;
  for (const auto& slot : mapped->deployable_slots) EXPECT_EQ(slot.operator_id.as_str(), "empty");
  EXPECT_EQ(mapped->state.ruleset().as_str(), "power-grid-v1");
  EXPECT_EQ(mapped->state.edges().size(), 3u);

  fixture.ships = {ship("deployable-4")};
  EXPECT_EQ(message(MappedStrategicSnapshot::try_from_snapshot(fixture.view()).error()),
            "strategic actor identity is invalid");
}

TEST(StrategicSnapshotMapping, DeployableTargetsAndTeams) {
  ViewFixture fixture;
  // One record for each form of target: an id becomes the name "deployable-7", a player's name is
  // kept as it is, and monostate gives no target. The fixture has no ships and no deployable 7, so
  // a target need not exist in the match to be accepted.
  fixture.deployables = {deployable(3, DeployableIdTarget{7}), deployable(4, std::string_view("player-02")),
                         deployable(5, std::monostate{})};
  fixture.deployables[0].team_index = 1;
  auto mapped = MappedStrategicSnapshot::try_from_snapshot(fixture.view());
  ASSERT_TRUE(mapped) << message(mapped.error());
  const auto deployables = mapped->state.deployables();
  ASSERT_EQ(deployables.size(), 3u);
  EXPECT_EQ(deployables[0].target->as_str(), "deployable-7");
  EXPECT_EQ(deployables[0].team, ReplicatedTeam::B);
  EXPECT_EQ(deployables[1].target->as_str(), "player-02");
  EXPECT_EQ(deployables[1].team, ReplicatedTeam::A);
  EXPECT_FALSE(deployables[2].target);

  // An id of zero, a deployable named by text and a name with a leading space are refused alike. A
  // deployable can therefore be targeted through its id but not by writing out its name.
  for (const StrategicDeployableTarget bad : {StrategicDeployableTarget{DeployableIdTarget{0}},
                                              StrategicDeployableTarget{std::string_view("deployable-9")},
                                              StrategicDeployableTarget{std::string_view(" padded")}}) {
    fixture.deployables = {deployable(3, bad)};
    EXPECT_EQ(MappedStrategicSnapshot::try_from_snapshot(fixture.view()).error().kind, Kind::ActorIdentity);
  }
  // The target is put back to a valid one so that the team index is the sole thing wrong: 1 gave
  // team B above, and 2 is out of range.
  fixture.deployables = {deployable(3, std::monostate{})};
  fixture.deployables[0].team_index = 2;
  EXPECT_EQ(message(MappedStrategicSnapshot::try_from_snapshot(fixture.view()).error()),
            "strategic team relationship is invalid");
}

// The byte keeps "not set" apart from "set to false", so zero can't be read as a plain false.
TEST(StrategicSnapshotMapping, OptionalFlagsTravelAsOneByte) {
  EXPECT_EQ(optional_flag_byte(std::nullopt), 0);
  EXPECT_EQ(optional_flag_byte(false), 1);
  EXPECT_EQ(optional_flag_byte(true), 2);
}

TEST(StrategicSnapshotMapping, ObjectiveFocus) {
  const auto objective = [](std::uint16_t priority, std::uint16_t target, std::uint8_t kind) {
    PowerGridObjective o;
    o.priority = priority;
    o.target = target;
    o.kind = static_cast<ObjectiveRecordKind>(kind);
    return o;
  };
  // The answer is target 3: it shares priority 5 with target 9 and is both the lower and the later
  // of the two. The priority 9 entry doesn't win because its kind, 6, gives no focus, as the next
  // list shows on its own.
  const std::vector<PowerGridObjective> projection = {objective(5, 9, 1), objective(5, 3, 2), objective(9, 1, 6)};
  EXPECT_EQ(objective_focus(projection), 3);
  const std::vector<PowerGridObjective> none = {objective(9, 1, 6), objective(9, 2, 8)};
  EXPECT_EQ(objective_focus(none), std::nullopt);
  EXPECT_EQ(objective_focus({}), std::nullopt);
  // The buffer has four places more than the 32 sockets.
  EXPECT_EQ(objective_buffer_capacity(32), 36u);
}

TEST(StrategicSnapshotMapping, DeployableControlResults) {
  auto record = ship("player-00");
  // Changes the shared record, so its sequence of 9 is still set for the checks after the calls. A
  // lambda returning a value can't use ASSERT_TRUE, hence the second test of the lane and the -1,
  // which matches no expected kind.
  const auto kind_of = [&](std::int8_t code, std::uint8_t reason = 0) {
    record.control_code = code;
    record.control_reason = reason;
    record.control_sequence = 9;
    const auto lane = map_control_result(record);
    EXPECT_TRUE(lane && *lane);
    return lane && *lane ? int{(*lane)->kind} : -1;
  };
  EXPECT_EQ(kind_of(-1, 2), 5);
  EXPECT_EQ(kind_of(0), 1);
  EXPECT_EQ(kind_of(1), 1);
  EXPECT_EQ(kind_of(2), 2);
  EXPECT_EQ(kind_of(7), 1);
  // The result has two layers: value() succeeds here and holds an empty optional, meaning there is
  // nothing to report. A sequence of zero does the same even with code 1, which gave kind 1 under
  // sequence 9. Code -2 with a nonzero sequence is an error instead.
  record.control_code = -3;
  EXPECT_FALSE(map_control_result(record).value());
  record.control_code = 1;
  record.control_sequence = 0;
  EXPECT_FALSE(map_control_result(record).value());
  record.control_code = -2;
  record.control_sequence = 4;
  EXPECT_EQ(message(map_control_result(record).error()), "strategic snapshot is missing a deployable control result");

  ViewFixture fixture;
  fixture.ships = {record};
  EXPECT_EQ(MappedStrategicSnapshot::try_from_snapshot(fixture.view()).error().kind, Kind::MissingDeployableControl);
  // Code -1 with reason 2 maps to kind 5 as before, now through the whole snapshot; the revision
  // of 4 is the record's control sequence.
  fixture.ships[0].control_code = -1;
  fixture.ships[0].control_reason = 2;
  const auto mapped = MappedStrategicSnapshot::try_from_snapshot(fixture.view());
  ASSERT_TRUE(mapped) << message(mapped.error());
  EXPECT_EQ(mapped->state.ships()[0].deployable_request->kind, 5);
  EXPECT_EQ(mapped->state.ships()[0].deployable_request->revision, 4);
}

TEST(StrategicSnapshotMapping, DesignationsNamePlayers) {
  ViewFixture fixture;
  auto view = fixture.view();
  // No ship is in the fixture, so the designator is checked as a player's name and not looked up
  // in the fleet. Designation 0 is left without a target and must stay without a designator.
  view.designations[1].target = "player-05";
  view.designations[1].values.revision = 2;
  auto mapped = MappedStrategicSnapshot::try_from_snapshot(view);
  ASSERT_TRUE(mapped) << message(mapped.error());
  EXPECT_EQ(mapped->state.designations()[1].designator->as_str(), "player-05");
  EXPECT_FALSE(mapped->state.designations()[0].designator);
  view.designations[0].target = "deployable-3";
  EXPECT_EQ(MappedStrategicSnapshot::try_from_snapshot(view).error().kind, Kind::ActorIdentity);
}

}  // namespace
}  // namespace strategic_snapshot_mapping_test
}  // namespace qorv_server

namespace qorv_server {
namespace strategic_snapshot_mapping_test {
namespace {

// The largest match the protocol carries: 32 sockets in a chain, a full
// fleet. Both teams' projections fit the buffer, as at every tick of a run.
TEST(StrategicSnapshotMappingObjectives, LargestValidMatchProjectsIntoTheBuffer) {
  auto match = qorv_simulation::test_support::new_match(qorv_simulation::test_support::chain_spec(32));
  qorv_simulation::test_support::populate(match, 24);
  ViewFixture fixture;
  fixture.sockets.resize(32);
  // Maps the match after 0, 50, 100 and 150 ticks of the run. The view is rebuilt each time and
  // points at the same match, which must outlive it.
  for (int tick = 0; tick < 200; tick += 50) {
    auto view = fixture.view();
    view.match = &match;
    const auto mapped = MappedStrategicSnapshot::try_from_snapshot(view);
    ASSERT_TRUE(mapped) << message(mapped.error());
    EXPECT_TRUE(mapped->state.objective_focus()[0] || mapped->state.objective_focus()[1]);
    ASSERT_TRUE(qorv_simulation::test_support::run_ticks(match, 50));
  }
}

}  // namespace
}  // namespace strategic_snapshot_mapping_test
}  // namespace qorv_server
