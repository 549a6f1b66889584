// The deployable operator over the real default arena "rift-crucible"
// (48 x 32 tiles of 24 units: 1152 x 768 units) and strategic states built
// from plain records. Player 7 flies for team A; socket 3 ("a-forward-north" at
// (420, 252), 1 unit up) is team A's built, powered relay unless a case says
// otherwise.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/game_controls.h"
#include "strategic/strategic_fixture.h"

namespace deployable_operator_test {
namespace {

namespace op = qorv_game_product::game_controls::deployable_operator;
namespace placement = op::placement;
using qorv_arena_data::PreparedArenaData;
using qorv_protocol::ReplicatedTeam;
using strategic_test::StateRecords;

constexpr std::uint8_t kPlayer = 7;
constexpr std::uint8_t kTeamMate = 8;
constexpr std::uint8_t kRival = 9;
constexpr std::size_t kForwardNorth = 3;  // "a-forward-north", (420, 252)
// World positions are whole millimetres, so a coordinate of 420 units is written as 420000. Arena
// tiles, ranges and footprints in the comments are in units, a thousand times coarser.
constexpr std::int32_t kForwardNorthX = 420000;
constexpr std::int32_t kForwardNorthZ = 252000;
// Open deck between hangar A's staging lanes and the centre, clear of every
// wall, ramp and bay, within full service of socket 3: a turret fits here.
constexpr std::int32_t kClearX = 480000;
// From here socket 3 is 60 units away in x and 72 in z. The squared distance is 3600 + 5184 =
// 8784, far below the 57600 at which service starts to fall, so a verdict here does not hinge on
// service.
constexpr std::int32_t kClearZ = 180000;
// The west ramp's centre: it rises 6 units eastward over x 432..504.
constexpr std::int32_t kRampX = 468000;
// Socket 3 is 48 units away in x and 132 in z from here, squared 19728, so the ramp too has full
// service and the ramp cases turn on support and obstruction alone.
constexpr std::int32_t kRampZ = 384000;

// The arena is prepared on the first call and shared by all tests through one const reference. A
// test that needs a changed arena copies it into its own PreparedArenaData and edits the copy, so
// no change reaches another test.
const PreparedArenaData& arena() {
  static const qorv_arena_data::PreparedArena prepared = strategic_test::default_arena();
  return prepared.data;
}

// Player 7's ship on team A and team A's relay on socket 3; every other
// lane is empty.
StateRecords scene() {
  StateRecords records;
  // Strategic lanes pair with arena sockets by index, so the table needs as many entries as the
  // arena has sockets. The default entries count as unbuilt, which leaves socket 3 as the one
  // possible supporting node.
  records.sockets.resize(arena().sockets.size());
  records.sockets[kForwardNorth] = StateRecords::built(ReplicatedTeam::A, 500);
  // The team-mate's ship stands before player 7's, so a lookup that took the first ship instead of
  // matching the player id would pick the wrong record.
  records.ships.push_back(StateRecords::ship(kTeamMate, ReplicatedTeam::A));
  records.ships.push_back(StateRecords::ship(kPlayer, ReplicatedTeam::A));
  records.ships.push_back(StateRecords::ship(kRival, ReplicatedTeam::B));
  return records;
}

// Builds an operator control with cursor and ship in place but leaves cursor_y and the support box
// unset. A test that wants a real verdict has to call update_support_height before preview or
// publish_surface.
op::DeployableOperatorControl control_at(std::int32_t x, std::int32_t z, std::int32_t ship_x, std::int32_t ship_z) {
  op::DeployableOperatorControl control;
  control.active = 1;
  control.cursor_x = x;
  control.cursor_z = z;
  control.ship_present = 1;
  control.ship_x = ship_x;
  control.ship_z = ship_z;
  return control;
}

// The verdict at (x, z) with the ship at (ship_x, ship_z), after the cursor
// has found its height as the live controls do each frame.
std::uint8_t verdict_at(const StateRecords& records, std::int32_t x, std::int32_t z, std::int32_t ship_x,
                        std::int32_t ship_z, const PreparedArenaData& data = arena()) {
  // The built state is held in a local because preview takes it by pointer, and it must live until
  // the verdict is returned.
  const auto strategic = records.build();
  auto control = control_at(x, z, ship_x, ship_z);
  // This has to run before preview: it sets the cursor's height and records which box carries the
  // footprint, and that box is the one the obstruction query leaves out.
  control.update_support_height(&data);
  return control.preview(true, kPlayer, &strategic, &data);
}

// Flattens a box into an array in the order min x, y, z, then max x, y, z, so one expectation
// compares all six sides and a failure prints them together.
std::array<std::int32_t, 6> corners(const qorv_arena_data::collision_query::IntegerAabb& box) {
  return {box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z};
}

// One row of the verdict table: edit changes a fresh scene(), then the cursor goes to (x, z) and
// the ship to (ship_x, ship_z), all in millimetres. Where several checks would refuse, expected
// names the one that comes first.
struct VerdictCase {
  const char* name;
  std::function<void(StateRecords&)> edit;
  std::int32_t x;
  std::int32_t z;
  std::int32_t ship_x;
  std::int32_t ship_z;
  std::uint8_t expected;
};

// Adds count turrets with consecutive ids from first_id, for tests that need numbers and not
// positions. The place follows from the id: ids 1 to 18 get eighteen different x values, with 1 at
// 120 units, 17 at 1080 and 18 back at 60. Ids that differ by 18 share a place.
void place_turrets(StateRecords& records, std::uint64_t first_id, std::uint8_t player, ReplicatedTeam team,
                   int count) {
  // Near the south edge, 60 units apart and 540 units from the clear spot.
  for (int i = 0; i < count; ++i) {
    // Ids must differ between calls on the same records, because the relocated turret is left out
    // of the spacing and overlap checks by its id.
    const auto id = first_id + static_cast<std::uint64_t>(i);
    records.deployables.push_back(
        StateRecords::turret(id, player, team, 60000 + static_cast<std::int32_t>(id % 18) * 60000, 0, 720000));
  }
}

// Each boundary is tested on both sides, one millimetre apart where that is possible. A point just
// inside the grid is given a ship that is too far away, so the out-of-range verdict proves that
// the grid check passed and that it runs before the range check.
TEST(DeployableOperatorPreview, VerdictsFollowTheCheckOrder) {
  const auto none = [](StateRecords&) {};
  // The grid is 1152000 by 768000 mm. The margin on each side is half a footprint, 5625 mm, so the
  // largest x still inside is 1146375 and the largest z is 762375.
  constexpr std::int32_t kGridX = 48 * 24 * 1000;
  constexpr std::int32_t kGridZ = 32 * 24 * 1000;
  const std::vector<VerdictCase> cases = {
      {"clear open deck", none, kClearX, kClearZ, kClearX, kClearZ, op::kVerdictClear},
      // The grid with its margin.
      {"west margin is inside", none, 5625, kClearZ, 200000, kClearZ, op::kVerdictOutOfRange},
      {"one mm into the west margin", none, 5624, kClearZ, 5624, kClearZ, op::kVerdictOutsideArena},
      {"north margin", none, kClearX, 5624, kClearX, kClearZ, op::kVerdictOutsideArena},
      {"east extent exactly reached", none, kGridX - 5625, kClearZ, kClearX, kClearZ, op::kVerdictOutOfRange},
      {"east extent passed", none, kGridX - 5624, kClearZ, kClearX, kClearZ, op::kVerdictOutsideArena},
      {"south extent exactly reached", none, kClearX, kGridZ - 5625, kClearX, kClearZ, op::kVerdictOutOfRange},
      {"south extent passed", none, kClearX, kGridZ - 5624, kClearX, kClearZ, op::kVerdictOutsideArena},
      // Operator range.
      {"ship exactly 180 units away", none, kClearX, kClearZ, kClearX + 180000, kClearZ, op::kVerdictClear},
      {"ship one mm further", none, kClearX, kClearZ, kClearX + 180001, kClearZ, op::kVerdictOutOfRange},
      // Spacing, against either team's turrets. 9,215,999,999 mm² is not a
      // sum of two squares; 95999² + 438² = 9,215,999,845 is the nearest.
      {"turret exactly 96 units away",
       [](StateRecords& r) {
         // 96000 squared is 9,216,000,000, and the spacing check refuses just what lies below
         // that, so a turret at exactly 96 units is allowed.
         r.deployables.push_back(StateRecords::turret(1, kRival, ReplicatedTeam::B, kClearX + 96000, 0, kClearZ));
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictClear},
      {"turret just inside 96 units",
       [](StateRecords& r) {
         // The squared distance is 155 mm² short of the limit. A check that rounded the distance
         // to whole units before comparing would see 96 here and let it pass.
         r.deployables.push_back(
             StateRecords::turret(1, kRival, ReplicatedTeam::B, kClearX + 95999, 0, kClearZ + 438));
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictTooClose},
      // At the personal limit the first own turret (table order) is moved:
      // it does not stand in the way of its own new place.
      {"the first own turret is relocated",
       [](StateRecords& r) {
         // A rival's turret stands first in the table, so the search for the turret to relocate
         // has to skip entries of other players and not just take the first one.
         place_turrets(r, 40, kRival, ReplicatedTeam::B, 1);
         r.deployables.push_back(StateRecords::turret(11, kPlayer, ReplicatedTeam::A, kClearX, 0, kClearZ));
         // Together with turret 11 these two bring player 7 to the personal limit of three. With
         // fewer there would be no relocation, and turret 11 on the clear spot would be too close.
         place_turrets(r, 12, kPlayer, ReplicatedTeam::A, 2);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictClear},
      {"the turret to relocate is cooling down",
       [](StateRecords& r) {
         auto first = StateRecords::turret(11, kPlayer, ReplicatedTeam::A, kClearX, 0, kClearZ);
         // A cooldown above zero on the turret that would be moved blocks the relocation. The
         // turrets added after it have no cooldown set here, and the verdict shows that they are
         // not picked in its place.
         first.cooldown = 300;
         r.deployables.push_back(first);
         place_turrets(r, 12, kPlayer, ReplicatedTeam::A, 2);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictCoolingDown},
      {"only the first own turret is left out",
       [](StateRecords& r) {
         place_turrets(r, 11, kPlayer, ReplicatedTeam::A, 1);
         // Turret 12 covers the clear spot but is second in the table. Turret 11 is the one to be
         // moved, so 12 still counts for spacing and refuses the place.
         r.deployables.push_back(StateRecords::turret(12, kPlayer, ReplicatedTeam::A, kClearX, 0, kClearZ));
         place_turrets(r, 13, kPlayer, ReplicatedTeam::A, 1);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictTooClose},
      {"a relocation is not held by the team limit",
       [](StateRecords& r) {
         // Three own turrets and fifteen of the team-mate's make 18, the team limit. Player 7 is
         // at the personal limit as well, so the placement moves a turret and the team total stays
         // at 18.
         place_turrets(r, 1, kPlayer, ReplicatedTeam::A, 3);
         place_turrets(r, 4, kTeamMate, ReplicatedTeam::A, 15);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictClear},
      {"team limit reached",
       [](StateRecords& r) {
         // The team again has 18 turrets, but player 7 owns two of them and is below the personal
         // limit. The placement would be a new, nineteenth turret, so the team limit refuses it.
         place_turrets(r, 1, kPlayer, ReplicatedTeam::A, 2);
         place_turrets(r, 3, kTeamMate, ReplicatedTeam::A, 16);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictTeamCapacity},
      {"one below the team limit, the rival's turrets not counted",
       [](StateRecords& r) {
         // Team A has 2 + 15 = 17 turrets. The rival's one brings the table to 18 entries, so
         // counting entries without looking at the team would refuse this placement.
         place_turrets(r, 1, kPlayer, ReplicatedTeam::A, 2);
         place_turrets(r, 3, kTeamMate, ReplicatedTeam::A, 15);
         place_turrets(r, 18, kRival, ReplicatedTeam::B, 1);
       },
       kClearX, kClearZ, kClearX, kClearZ, op::kVerdictClear},
      // The supporting node; operational means powered.
      {"unpowered relay", [](StateRecords& r) { r.sockets[kForwardNorth].powered = false; }, kClearX, kClearZ,
       kClearX, kClearZ, op::kVerdictNoNode},
      {"relay still under construction",
       [](StateRecords& r) { r.sockets[kForwardNorth].construction_permille = 999; }, kClearX, kClearZ, kClearX,
       kClearZ, op::kVerdictNoNode},
      {"relay without health", [](StateRecords& r) { r.sockets[kForwardNorth].health = 0; }, kClearX, kClearZ,
       kClearX, kClearZ, op::kVerdictNoNode},
      {"the rival's relay", [](StateRecords& r) { r.sockets[kForwardNorth].owner = ReplicatedTeam::B; }, kClearX,
       kClearZ, kClearX, kClearZ, op::kVerdictNoNode},
      // Protected ground and obstructions.
      {"hangar A's staging lane", none, 300000, 144000, 300000, 144000, op::kVerdictProtected},
      {"the relay bay's ship exclusion", none, kForwardNorthX + 14625, kForwardNorthZ, kForwardNorthX + 14625,
       kForwardNorthZ, op::kVerdictProtected},
      {"just beside the relay bay", none, kForwardNorthX + 14626, kForwardNorthZ, kForwardNorthX + 14626,
       kForwardNorthZ, op::kVerdictClear},
      // The ramp under the footprint rises into the placement box, but it is
      // the support itself and is left out.
      {"standing on the west ramp", none, kRampX, kRampZ, kRampX, kRampZ, op::kVerdictClear},
  };
  for (const auto& c : cases) {
    // Each case starts from a new scene, so the edits of one row cannot carry over into the next.
    auto records = scene();
    c.edit(records);
    EXPECT_EQ(verdict_at(records, c.x, c.z, c.ship_x, c.ship_z), c.expected) << c.name;
  }
}

// The control is first shown to give a clear verdict. Each expectation then takes away one input,
// so that input alone accounts for the unavailable verdict.
TEST(DeployableOperatorPreview, MissingInputsAreUnavailable) {
  const auto strategic = scene().build();
  auto control = control_at(kClearX, kClearZ, kClearX, kClearZ);
  control.update_support_height(&arena());
  ASSERT_EQ(control.preview(true, kPlayer, &strategic, &arena()), op::kVerdictClear);

  EXPECT_EQ(control.preview(false, kPlayer, &strategic, &arena()), op::kVerdictUnavailable) << "inactive";
  EXPECT_EQ(control.preview(true, kPlayer, nullptr, &arena()), op::kVerdictUnavailable) << "no state";
  EXPECT_EQ(control.preview(true, kPlayer, &strategic, nullptr), op::kVerdictUnavailable) << "no arena";
  // Player 12 has no ship in the scene, and the team is found through the player's ship, so there
  // is no side to judge the placement for.
  EXPECT_EQ(control.preview(true, 12, &strategic, &arena()), op::kVerdictUnavailable) << "player without a ship";
  // This changes the control itself and not an argument, so it comes last; any expectation after
  // it would be unavailable for this reason too.
  control.ship_present = 0;
  EXPECT_EQ(control.preview(true, kPlayer, &strategic, &arena()), op::kVerdictUnavailable) << "no ship position";
}

// An actor id names a player when it is "player-" in lower case, one optional plus sign and then
// digits to the end of the text, with leading zeros allowed. The value must fit 0 to 255: 256
// gives no player, and neither does a number too long for 32 bits, rather than one wrapped into
// range.
TEST(DeployableOperatorPlacement, ActorIdsNamePlayersUpTo255) {
  const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
      {"player-7", 7},           {"player-+7", 7},          {"player-007", 7},
      {"player-255", 255},       {"player-256", std::nullopt}, {"player-99999999999", std::nullopt},
      {"player-", std::nullopt}, {"player-+", std::nullopt},   {"player-++7", std::nullopt},
      {"player--7", std::nullopt}, {"player-7x", std::nullopt}, {"player-7 b", std::nullopt},
      {"team-1", std::nullopt},  {"Player-1", std::nullopt},   {"deployable-7", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(placement::actor_player(strategic_test::actor(text)), expected) << text;
  }
}

// Ownership goes through the parsed player number and not through a comparison of id text, so the
// spellings "player-+9" and "player-007" in these records must still match players 9 and 7.
TEST(DeployableOperatorPlacement, TeamsCountsAndTheTurretToRelocate) {
  StateRecords records;
  auto first = StateRecords::ship(kRival, ReplicatedTeam::B);
  first.actor = strategic_test::actor("player-+9");
  records.ships = {first, StateRecords::ship(kPlayer, ReplicatedTeam::A)};
  records.deployables = {StateRecords::turret(5, kRival, ReplicatedTeam::B, 0, 0, 0),
                         StateRecords::turret(6, kPlayer, ReplicatedTeam::A, 0, 0, 0),
                         StateRecords::turret(7, kPlayer, ReplicatedTeam::A, 0, 0, 0)};
  // Turret 6 now carries another spelling of player 7's id. If it were missed, the personal count
  // would be 1 and turret 7 would be picked for relocation.
  records.deployables[1].operator_id = strategic_test::actor("player-007");
  const auto strategic = records.build();

  EXPECT_EQ(placement::local_team(kPlayer, strategic), 1);
  EXPECT_EQ(placement::local_team(kRival, strategic), 2);
  // The team-mate has no ship in these records, so the result is empty, which is distinct from the
  // numbers 1 for team A and 2 for team B.
  EXPECT_EQ(placement::local_team(kTeamMate, strategic), std::nullopt);

  EXPECT_EQ(op::DeployableOperatorControl::personal_count(true, kPlayer, &strategic), 2);
  // With operator mode off, or without a state, the count is zero instead of an error, so a caller
  // can show it as it is.
  EXPECT_EQ(op::DeployableOperatorControl::personal_count(false, kPlayer, &strategic), 0);
  EXPECT_EQ(op::DeployableOperatorControl::personal_count(true, kPlayer, nullptr), 0);

  const auto* own = placement::operator_deployable(kPlayer, strategic);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->id, 6u) << "the first in table order, named with leading zeros";
  EXPECT_EQ(placement::operator_deployable(kTeamMate, strategic), nullptr);
}

TEST(DeployableOperatorPlacement, SpacingAndOverlapLeaveTheRelocatedTurretOut) {
  StateRecords records;
  records.deployables = {StateRecords::turret(4, kPlayer, ReplicatedTeam::A, 100000, 20000, 100000)};
  const auto strategic = records.build();

  // The flag says whether a turret is to be left out and the id says which one. With the flag off
  // the id is ignored; with it on, another id such as 5 does not free the place that turret 4
  // holds.
  EXPECT_TRUE(placement::deployable_too_close(strategic, false, 0, 100000, 100000));
  EXPECT_TRUE(placement::deployable_too_close(strategic, true, 5, 100000, 100000));
  EXPECT_FALSE(placement::deployable_too_close(strategic, true, 4, 100000, 100000));
  EXPECT_FALSE(placement::deployable_too_close(strategic, false, 0, 100000 + 96000, 100000));
  // Far ends of the 32-bit range: the squares need more than 64 bits.
  EXPECT_FALSE(placement::deployable_too_close(strategic, false, 0, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));

  // Offsets of the new footprint from the turret at (100, 20, 100) units. Both are 11.25 units
  // wide and 15 high, so they meet at exactly 11250 mm sideways or 15000 mm in height. Touching
  // counts as overlap and one millimetre more does not.
  struct Row {
    std::int32_t dx, dy, dz;
    bool overlaps;
  };
  for (const Row row : {Row{0, 15000, 0, true}, Row{0, 15001, 0, false}, Row{0, -15000, 0, true},
                        Row{0, -15001, 0, false}, Row{11250, 0, -11250, true}, Row{11251, 0, 0, false},
                        Row{0, 0, -11251, false}}) {
    EXPECT_EQ(placement::footprint_overlaps(strategic, false, 0, 100000 + row.dx, 20000 + row.dy, 100000 + row.dz),
              row.overlaps)
        << row.dx << " " << row.dy << " " << row.dz;
    // Once turret 4 is the one being moved it blocks none of these offsets, not even those that
    // overlapped a line earlier.
    EXPECT_FALSE(
        placement::footprint_overlaps(strategic, true, 4, 100000 + row.dx, 20000 + row.dy, 100000 + row.dz));
  }
}

// The footprint is tested as a point against areas already widened by 5.625 units. The lane limits
// of 17.625, 41.625 and 19.625 units therefore come from 12 units behind a pad, 36 ahead of it and
// 14 to its side. Edges are inclusive, so each limit is protected and one millimetre beyond is
// not.
TEST(DeployableOperatorPlacement, StagingLanesAndBayExclusionsAreProtected) {
  struct Row {
    const char* name;
    std::int32_t x, z;
    bool protected_;
  };
  // Hangar A's pads face +x at x 120 and 288, z 144..624 (96 apart), hangar
  // B's -x at x 1032 and 864; relays keep 9 units each way clear (their
  // exclusion grows with the tower), hangar bays 6, both widened by the half
  // footprint.
  const std::vector<Row> rows = {
      {"17.625 units behind the first pad", 120000 - 17625, 144000, true},
      {"one mm further behind", 120000 - 17626, 144000, false},
      {"41.625 units ahead of the second pad", 288000 + 41625, 144000, true},
      {"one mm further ahead", 288000 + 41626, 144000, false},
      {"19.625 units to the side of the northern pads", 288000, 144000 - 19625, true},
      {"one mm further aside", 288000, 144000 - 19626, false},
      {"hangar B's lane, facing -x", 1032000 + 17625, 336000, true},
      {"behind hangar B's lane", 1032000 + 17626, 144000, false},
      {"relay bay edge", kForwardNorthX + 14625, kForwardNorthZ - 14625, true},
      {"beside the relay bay", kForwardNorthX + 14626, kForwardNorthZ, false},
      {"hangar B's bay edge", 1068000 - 11625, 396000 + 11625, true},
      {"a utility socket has no bay", 684000, 204000, false},
      {"open deck", kClearX, kClearZ, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(placement::protected_footprint(arena(), row.x, row.z), row.protected_) << row.name;
  }
}

// When an assembly cannot be resolved, the extent of its bay is unknown, so the check refuses
// every tested place instead of skipping that bay. A point on open deck shows this, since it is
// unprotected in the unchanged arena.
TEST(DeployableOperatorPlacement, AnAssemblyThatCannotBePlacedProtectsTheWholeArena) {
  const std::vector<std::pair<const char*, std::function<void(PreparedArenaData&)>>> breaks = {
      {"assembly of another socket kind",
       [](PreparedArenaData& a) { a.sockets[1].kind = qorv_arena_data::ArenaSocketKind::Utility; }},
      {"assembly index past the table", [](PreparedArenaData& a) { a.sockets[13].deployment_assembly_index = 2; }},
      {"negative exclusion extent",
       [](PreparedArenaData& a) { a.infrastructure_products[0].envelopes[0].half_extent_z_millimeters = -1; }},
  };
  for (const auto& [name, edit] : breaks) {
    // The edit works on a copy, because arena() hands the same object to the other tests.
    PreparedArenaData broken = arena();
    edit(broken);
    EXPECT_TRUE(placement::protected_footprint(broken, kClearX, kClearZ)) << name;
    EXPECT_TRUE(placement::protected_footprint(broken, 300000, 240000)) << name;
    EXPECT_EQ(verdict_at(scene(), kClearX, kClearZ, kClearX, kClearZ, broken), op::kVerdictProtected) << name;
  }
}

// The box is in whole units. Sides and top round outward: x 160000 covers 154.375 to 165.625 units
// and becomes 154 to 166. The bottom rounds up instead, so that the box does not dip into the
// support it stands on: a height of 1 mm starts at 1, and its top at 15.001 becomes 16.
TEST(DeployableOperatorPlacement, PlacementBoxRoundsOutwardAndStartsAboveTheSupport) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Row {
    std::int32_t x, y, z;
    std::array<std::int32_t, 6> box;  // min x, y, z, max x, y, z
  };
  // The row with x -1000 needs a true floor: -6625 mm must become -7, while integer division would
  // cut it to -6. The last row sits at the ends of the 32-bit range, where adding 5625 or 15000
  // must be done in a wider type before scaling down.
  const std::vector<Row> rows = {
      {160000, 0, 60000, {154, 0, 54, 166, 15, 66}},
      {6625, 12000, 7625, {1, 12, 2, 13, 27, 14}},
      {5625, 1, 5625, {0, 1, 0, 12, 16, 12}},
      {-1000, -500, 2000, {-7, 0, -4, 5, 15, 8}},
      {kMax, kMax, kMin, {2147478, 2147484, -2147490, 2147490, 2147499, -2147478}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(corners(placement::placement_aabb(row.x, row.y, row.z)), row.box) << row.x << " " << row.y;
  }
}

// Service is 1000 up to a squared distance of 57600 (240 units) and falls to 0 at 230400 (480
// units), linear in the square. At q 57601 it is 1000 x 172799 / 172800, cut to 999; at q 229800
// it is 1000 x 600 / 172800 = 3.47, cut to 3.
TEST(DeployableOperatorNode, ServiceFallsOffFrom240To480Units) {
  const auto strategic = scene().build();
  struct Row {
    std::int32_t dx;
    // An empty value means no node in reach, which differs from a node that is found with service
    // 0.
    std::optional<op::SupportingNode> node;
  };
  // Socket 3 at x 420; q is whole units squared, truncated.
  const std::vector<Row> rows = {
      {0, op::SupportingNode{3, 1000}},       {240000, op::SupportingNode{3, 1000}},  // q 57600
      {240003, op::SupportingNode{3, 999}},   // q 57601
      {479375, op::SupportingNode{3, 3}},     // q 229800
      {480000, op::SupportingNode{3, 0}},     // q 230400, still found
      {480001, op::SupportingNode{3, 0}},     // q still 230400
      {480002, std::nullopt},                 // q 230401
  };
  for (const auto& row : rows) {
    EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX + row.dx, kForwardNorthZ, true, kPlayer,
                                                             &strategic, &arena()),
              row.node)
        << row.dx;
  }
  EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX, kForwardNorthZ, false, kPlayer, &strategic, &arena()),
            std::nullopt);
  // Player 12 has no ship and so no team, and without a team no relay can count as the player's
  // own, even with the cursor right on it.
  EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX, kForwardNorthZ, true, 12, &strategic, &arena()),
            std::nullopt);
  EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX, kForwardNorthZ, true, kPlayer, nullptr, &arena()),
            std::nullopt);
  EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX, kForwardNorthZ, true, kPlayer, &strategic, nullptr),
            std::nullopt);
}

TEST(DeployableOperatorNode, NearestQualifyingSocketWinsAndTiesGoToTheLowerIndex) {
  auto records = scene();
  // Socket 3 is emptied so that it cannot compete. Sockets 1 and 2 share x 204 and lie at z 84 and
  // 684, so z alone decides, with the midpoint at 384.
  records.sockets[kForwardNorth] = {};
  records.sockets[1] = StateRecords::built(ReplicatedTeam::A, 500);  // (204, 84)
  records.sockets[2] = StateRecords::built(ReplicatedTeam::A, 500);  // (204, 684)
  const auto strategic = records.build();
  // Returns just the socket index for a cursor at x 204, dropping the service value, so the
  // expectations speak of which relay was chosen.
  const auto node = [&](std::int32_t z) {
    const auto found = op::DeployableOperatorControl::supporting_node(204000, z, true, kPlayer, &strategic, &arena());
    return found ? std::optional<std::uint16_t>(found->socket) : std::nullopt;
  };
  EXPECT_EQ(node(384000), 1) << "equally far";
  // Here socket 1 is 299 units away and socket 2 is 301; at 385000 it is the other way round. This
  // shows that the tie above was decided by the index and not by a fixed preference for socket 1.
  EXPECT_EQ(node(383000), 1);
  EXPECT_EQ(node(385000), 2);

  // Lanes pair with arena sockets by position; a state with fewer lanes
  // leaves the rest unpaired.
  auto short_records = scene();
  // Keeps lanes 0 to 2 and drops lane 3. The arena still has a socket 3 under the cursor, but
  // without a lane there is no owner or power to read, so it must be passed over without reading
  // past the end.
  short_records.sockets.resize(kForwardNorth);
  const auto short_state = short_records.build();
  EXPECT_EQ(op::DeployableOperatorControl::supporting_node(kForwardNorthX, kForwardNorthZ, true, kPlayer, &short_state, &arena()),
            std::nullopt);
}

TEST(DeployableOperatorSupport, TheCursorStandsOnTheHigherOfBoxesAndTerrain) {
  op::DeployableOperatorControl control;
  control.cursor_x = kClearX;
  control.cursor_z = kClearZ;
  // An arbitrary height that the update has to replace; without it a default of zero could pass
  // for a computed one.
  control.cursor_y = 777;
  control.update_support_height(&arena());
  EXPECT_EQ(control.cursor_y, 0) << "the deck lies above the terrain";
  EXPECT_EQ(control.support_box_present, 1u);
  EXPECT_EQ(control.support_box, 1u) << "deck-centre-slab";

  // On the ramp the footprint's higher edge carries it: above the 3 units
  // under its centre, at most 6 x (473.625 - 432) / 72.
  control.cursor_x = kRampX;
  control.cursor_z = kRampZ;
  control.update_support_height(&arena());
  EXPECT_EQ(control.support_box, 4u) << "ramp-west-incline";
  // The footprint's eastern edge lies at 468 + 5.625 = 473.625, where the incline is about 3.47
  // units high. The bounds exclude the 3 units under the centre and leave room for rounding.
  EXPECT_GT(control.cursor_y, 3000);
  EXPECT_LT(control.cursor_y, 3500);

  // Without an arena the support box is cleared, so no stale index is used, while the cursor keeps
  // the height it had.
  control.cursor_y = 321;
  control.update_support_height(nullptr);
  EXPECT_EQ(control.support_box_present, 0u);
  EXPECT_EQ(control.cursor_y, 321);

  // Hangar A's shell tops out at 36 units; raise the terrain to meet it.
  struct Row {
    std::int32_t terrain;
    std::int32_t y;
    std::uint32_t box_present;
  };
  // Box and terrain are compared at 36, 36.5 and 35.999 units. On a tie the box wins, which
  // matters beyond the height: a box recorded as support is left out of the obstruction query.
  for (const Row row : {Row{36000, 36000, 1}, Row{36500, 36500, 0}, Row{35999, 36000, 1}}) {
    PreparedArenaData raised = arena();
    // All terrain heights get the same value, so the result does not depend on which samples lie
    // under the footprint.
    for (auto& height : raised.terrain_products[0].collision.heights_millimeters) height = row.terrain;
    op::DeployableOperatorControl on_shell;
    on_shell.cursor_x = 48000;
    on_shell.cursor_z = 384000;
    on_shell.update_support_height(&raised);
    EXPECT_EQ(on_shell.cursor_y, row.y) << row.terrain;
    EXPECT_EQ(on_shell.support_box_present, row.box_present) << row.terrain;
    // The box index has a meaning only while support_box_present is set, so it is not checked when
    // the terrain carries the footprint.
    if (row.box_present != 0) {
      EXPECT_EQ(on_shell.support_box, 6u) << "hangar-a-shell";
    }
  }
}

TEST(DeployableOperatorSupport, WhatTheTurretDoesNotStandOnObstructsIt) {
  // A footprint reaching 0.625 units onto the north cover wall (z 126..138)
  // stands on its top...
  EXPECT_EQ(verdict_at(scene(), 576000, 143000, 576000, 143000), op::kVerdictClear);
  // ...but an overhead piece is never a support, so it is in the way.
  PreparedArenaData lintel = arena();
  lintel.collision_boxes[8].id = "cover-north-lintel";
  lintel.collision_boxes[8].overhead = true;
  EXPECT_EQ(verdict_at(scene(), 576000, 143000, 576000, 143000, lintel), op::kVerdictObstructed);

  // With the terrain higher than the ramp the ramp is no longer the support
  // and is not left out of the obstruction query.
  PreparedArenaData raised = arena();
  // The ramp carries the footprint at about 3.47 units, so terrain at 4.5 wins. The placement box
  // then starts at 5, rounded up, which is still below the ramp's top at 6, and the ramp blocks
  // it.
  for (auto& height : raised.terrain_products[0].collision.heights_millimeters) height = 4500;
  EXPECT_EQ(verdict_at(scene(), kRampX, kRampZ, kRampX, kRampZ, raised), op::kVerdictObstructed);
}

// The scratch holds one mark per collision box and a stamp that starts at 1. It is kept between
// calls for the same arena and made anew when the arena's address or its number of boxes changes.
TEST(DeployableOperatorSupport, CollisionScratchFollowsTheArena) {
  op::DeployableOperatorControl control;
  PreparedArenaData first = arena();
  ASSERT_TRUE(control.ensure_collision(first));
  ASSERT_TRUE(control.collision.has_value());
  EXPECT_EQ(control.collision->marks.size(), first.collision_boxes.size());
  EXPECT_EQ(control.collision->stamp, 1u);
  const auto* marks = control.collision->marks.data();
  // A value that a new scratch would not have. Finding 9 again after the next call, with the marks
  // at the same address, shows that nothing was rebuilt.
  control.collision->stamp = 9;
  ASSERT_TRUE(control.ensure_collision(first));
  EXPECT_EQ(control.collision->marks.data(), marks) << "kept for the same arena";
  EXPECT_EQ(control.collision->stamp, 9u);

  PreparedArenaData second = arena();
  // One box fewer than in the first arena, so the size of the marks tells which arena the scratch
  // belongs to.
  second.collision_boxes.pop_back();
  ASSERT_TRUE(control.ensure_collision(second));
  EXPECT_EQ(control.collision_arena, &second);
  EXPECT_EQ(control.collision->marks.size(), second.collision_boxes.size());

  // Another arena at the same address: the scratch must be remade for it,
  // or every query on it would fail.
  second = arena();
  // The object has kept its address but has its full number of boxes back. Comparing addresses
  // alone would keep marks that are one entry too short for this arena.
  ASSERT_TRUE(control.ensure_collision(second));
  EXPECT_EQ(control.collision->marks.size(), second.collision_boxes.size());
  EXPECT_EQ(control.collision->stamp, 1u);
  control.cursor_x = kClearX;
  control.cursor_z = kClearZ;
  control.update_support_height(&second);
  EXPECT_EQ(control.support_box_present, 1u);
}

TEST(DeployableOperatorSurface, OperatorModeOffShowsOnlyTheFeedback) {
  const auto strategic = scene().build();
  auto control = control_at(kClearX, kClearZ, kClearX, kClearZ);
  control.feedback = op::PlacementFeedback{4, 19};
  // Yaw, configuration and a pending request are set to values that would show in the view. The
  // comparison with a nearly empty view proves that none of them gets through while operator mode
  // is off.
  control.cursor_yaw = 9000;
  control.configuration = 2;
  control.request.marker = 0;
  control.request.sequence = 5;
  control.publish_surface(false, kPlayer, &strategic, &arena());

  op::OperatorView expected;
  expected.feedback = op::PlacementFeedback{4, 19};
  // The range shown is 360, not the 900 that configuration 2 gives while operator mode is on, so
  // the chosen configuration has no effect here.
  expected.range = 360;
  expected.personal_limit = 3;
  expected.team_limit = 18;
  EXPECT_EQ(control.view, expected);
}

TEST(DeployableOperatorSurface, ViewReportsNodeTicksCountsAndThePendingRequest) {
  auto records = scene();
  // Two own turrets, one of the team-mate's and one of the rival's must give a personal count of 2
  // and a team count of 3.
  place_turrets(records, 1, kPlayer, ReplicatedTeam::A, 2);
  place_turrets(records, 3, kTeamMate, ReplicatedTeam::A, 1);
  place_turrets(records, 4, kRival, ReplicatedTeam::B, 1);
  const auto strategic = records.build();

  auto control = control_at(kClearX, kClearZ, kClearX, kClearZ);
  control.feedback = op::PlacementFeedback{1, 3};
  control.cursor_yaw = -45000;
  control.configuration = 1;
  // The height is found first, as publish_surface runs the verdict on the cursor and support that
  // it finds in the control.
  control.update_support_height(&arena());
  control.publish_surface(true, kPlayer, &strategic, &arena());

  op::OperatorView expected;
  expected.feedback = op::PlacementFeedback{1, 3};
  expected.node_found = 1;
  expected.node_socket = 3;
  expected.service = 1000;
  expected.cursor_x = kClearX;
  expected.cursor_y = 0;
  expected.cursor_z = kClearZ;
  expected.yaw = -45000;
  // At service 1000 a tick does 250 units of work, so 15000 units take 60 ticks, plus a fixed 30
  // for building. Recharging has no fixed part: 7500 / 250 = 30 ticks.
  expected.build_ticks = 15000 / 250 + 30;
  expected.recharge_ticks = 7500 / 250;
  expected.range = 300;
  expected.active = 1;
  expected.configuration = 1;
  expected.verdict = op::kVerdictClear;
  expected.personal_count = 2;
  expected.team_count = 3;
  EXPECT_EQ(control.view, expected);

  // Ballistic work does not divide evenly: ticks round up.
  control.configuration = 2;
  // Marker 0 means that a request is waiting; kNoRequest means there is none. The sequence below
  // is shown in the view as pending_sequence.
  control.request.marker = 0;
  control.request.sequence = 41;
  control.publish_surface(true, kPlayer, &strategic, &arena());
  EXPECT_EQ(control.view.build_ticks, 83u + 30u);
  EXPECT_EQ(control.view.recharge_ticks, 96u);
  EXPECT_EQ(control.view.range, 900u);
  EXPECT_EQ(control.view.pending, 1u);
  EXPECT_EQ(control.view.pending_sequence, 41u);

  // Service 3 is below one unit of work per tick: no ticks to show (479.375
  // units west of socket 3, past the arena's west edge).
  control.cursor_x = kForwardNorthX - 479375;
  control.cursor_z = kForwardNorthZ;
  // At service 3 a tick would do 250 x 3 / 1000 = 0.75 units of work, cut to 0. The ticks are then
  // shown as 0 instead of being divided by zero, while the node itself is still reported as found.
  control.publish_surface(true, kPlayer, &strategic, &arena());
  EXPECT_EQ(control.view.node_found, 1u);
  EXPECT_EQ(control.view.service, 3u);
  EXPECT_EQ(control.view.build_ticks, 0u);
  EXPECT_EQ(control.view.recharge_ticks, 0u);
  EXPECT_EQ(control.view.verdict, op::kVerdictOutsideArena);

  // Without a state there is no team, node or count.
  control.publish_surface(true, kPlayer, nullptr, &arena());
  EXPECT_EQ(control.view.node_found, 0u);
  EXPECT_EQ(control.view.verdict, op::kVerdictUnavailable);
  EXPECT_EQ(control.view.personal_count, 0u);
  EXPECT_EQ(control.view.team_count, 0u);
  // The active flag comes from the argument and not from the state, so it stays set even when
  // there is no state to report on.
  EXPECT_EQ(control.view.active, 1u);
}

// Controls that meet all conditions for a confirmation. The view is filled by hand because
// confirming relies on the last published view for node and verdict. The cursor values 1 to 4 all
// differ, so two swapped fields in the request would show.
qorv_game_product::GameControls ready_to_confirm() {
  qorv_game_product::GameControls controls;
  auto& control = controls.deployable_operator;
  control.active = 1;
  control.view.node_found = 1;
  control.view.node_socket = 3;
  control.view.verdict = op::kVerdictClear;
  control.cursor_x = 1;
  control.cursor_y = 2;
  control.cursor_z = 3;
  control.cursor_yaw = 4;
  control.configuration = 2;
  return controls;
}

TEST(DeployableOperatorConfirm, OnlyAClearPlacementWithANodeAndNothingPendingIsRequested) {
  const std::vector<std::pair<const char*, std::function<void(qorv_game_product::GameControls&)>>> refusals = {
      {"operator mode off", [](auto& c) { c.deployable_operator.active = 0; }},
      {"no supporting node", [](auto& c) { c.deployable_operator.view.node_found = 0; }},
      {"obstructed", [](auto& c) { c.deployable_operator.view.verdict = op::kVerdictObstructed; }},
      {"a request is pending", [](auto& c) { c.deployable_operator.request.marker = 0; }},
  };
  for (const auto& [name, edit] : refusals) {
    auto controls = ready_to_confirm();
    edit(controls);
    // The request is copied before the call, since a refusal must also leave it untouched. That
    // matters most for the pending case, where overwriting it would lose the request still
    // waiting.
    const auto before = controls.deployable_operator.request;
    EXPECT_FALSE(controls.confirm_deployable_visual_acceptance()) << name;
    EXPECT_EQ(controls.deployable_operator.request, before) << name;
  }

  auto controls = ready_to_confirm();
  controls.deployable_operator.last_request_sequence = 41;
  ASSERT_TRUE(controls.confirm_deployable_visual_acceptance());
  // The fields are sequence 42 (one after 41), x, y, z, yaw, supporting socket 3, configuration 2
  // and marker 0 for pending.
  EXPECT_EQ(controls.deployable_operator.request, (op::PlacementRequest{42, 1, 2, 3, 4, 3, 2, 0}));
  EXPECT_FALSE(controls.confirm_deployable_visual_acceptance()) << "the first is still pending";
}

// The next sequence stays within 1 to 2147483647, the positive range of a signed 32-bit number.
// After 2147483647 it starts again at 1. Larger last values give 2147483647, except 4294967295,
// whose successor wraps to 0 and is raised to 1.
TEST(DeployableOperatorConfirm, SequencesStayPositiveAndYawMustBeInRange) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sequences = {
      {0, 1}, {2147483646, 2147483647}, {2147483647, 1}, {3000000000u, 2147483647}, {4294967294u, 2147483647},
      {4294967295u, 1}};
  for (const auto& [last, next] : sequences) {
    auto controls = ready_to_confirm();
    controls.deployable_operator.last_request_sequence = last;
    ASSERT_TRUE(controls.confirm_deployable_visual_acceptance()) << last;
    EXPECT_EQ(controls.deployable_operator.request.sequence, next) << last;
  }

  struct Row {
    std::int32_t yaw;
    bool pending;
  };
  // Yaw is in thousandths of a degree, from -180000 up to but not including 180000, so that a half
  // turn has one spelling. A value outside is refused and not wrapped round.
  for (const Row row : {Row{-180000, true}, Row{179999, true}, Row{180000, false}, Row{-180001, false}}) {
    auto controls = ready_to_confirm();
    controls.deployable_operator.cursor_yaw = row.yaw;
    EXPECT_EQ(controls.confirm_deployable_visual_acceptance(), row.pending) << row.yaw;
    // The return value and the marker have to agree: a refused yaw leaves the request at
    // kNoRequest, so nothing is waiting to be sent.
    EXPECT_EQ(controls.deployable_operator.request.marker, row.pending ? 0 : op::kNoRequest) << row.yaw;
  }
}

TEST(DeployableOperatorConfirm, AFrameOfTheLiveControlsRequestsAtTheCursor) {
  const auto strategic = scene().build();
  qorv_game_product::GameControls controls;
  auto& control = controls.deployable_operator;
  // The ship is 18 units west and 24 north of the cursor, 30 units away and so well within the
  // range of 180. Cursor and ship differ, so the request's position shows which of the two was
  // used.
  control = control_at(kRampX, kRampZ, kRampX - 18000, kRampZ - 24000);
  control.cursor_yaw = 90000;
  control.configuration = 3;
  control.last_request_sequence = 6;

  // The order matters: the height feeds the verdict, publish_surface stores verdict and node in
  // the view, and confirming reads that view. Confirming before publishing would find no clear
  // verdict to act on.
  control.update_support_height(&arena());
  control.publish_surface(true, kPlayer, &strategic, &arena());
  ASSERT_EQ(control.view.verdict, op::kVerdictClear);
  ASSERT_TRUE(controls.confirm_deployable_visual_acceptance());
  const op::PlacementRequest& request = control.request;
  EXPECT_EQ(request.sequence, 7u);
  EXPECT_EQ(request.x, kRampX);
  // The request takes over the height that update_support_height found, so the turret is asked for
  // on the ramp's surface and not at deck level.
  EXPECT_EQ(request.y, control.cursor_y);
  EXPECT_GT(request.y, 0) << "on the ramp";
  EXPECT_EQ(request.z, kRampZ);
  EXPECT_EQ(request.yaw, 90000);
  EXPECT_EQ(request.supporting_socket, 3u);
  EXPECT_EQ(request.configuration, 3u);

  // The next frame shows it pending.
  control.publish_surface(true, kPlayer, &strategic, &arena());
  // Confirming changes the request but not the view, so the pending flag appears with the next
  // publish_surface.
  EXPECT_EQ(control.view.pending, 1u);
  EXPECT_EQ(control.view.pending_sequence, 7u);
}

}  // namespace

}  // namespace deployable_operator_test
