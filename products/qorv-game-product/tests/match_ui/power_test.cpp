// The hostile power field, the local energy flow over the default arena and
// the signed rate text.
#include "qorv_game_product/match_ui/power.h"

#include <gtest/gtest.h>

#include <limits>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/power_field.h"

namespace power_test {
namespace {

using namespace match_ui_test;
namespace power = qorv_game_product::match_ui::power;
namespace field = qorv_game_product::power_field;
using field::HostilePowerField;
using power::LocalEnergyFlow;
using qorv_protocol::ReplicatedTeam;

constexpr std::uint8_t kViewer = 3;

// The default arena with every socket lane empty and both hangars standing
// with their owners; the viewer flies for `team`. Sockets used here, in
// whole units: 1 a-north (204, 84), 2 a-south (204, 684), 4 a-forward-south
// (420, 516), 5 mid-north (564, 84), 6 mid-core (588, 396), 12 b-root
// (1068, 396), 13 util-west (60, 108), 15 util-north (684, 204), 16
// util-south (468, 564), 0 a-root (84, 396), the root of CROWN's hangar.
struct Grid {
  qorv_arena_data::PreparedArena arena = default_arena();
  StateRecords records;
  gp::MatchUi ui;

  explicit Grid(std::uint8_t team = mu::kCrown) {
    records.sockets.resize(arena.data.sockets.size());
    ui.viewer_player_id = kViewer;
    ui.lobby_state = lobby({slot(1, mu::kRoots), slot(kViewer, team)}, mu::kPhasePlaying);
  }
  void build(std::size_t socket, ReplicatedTeam owner, std::uint8_t structure = 1) {
    records.sockets.at(socket) = StateRecords::built(owner, 800, true, structure);
  }
  qorv_protocol::StrategicState state() const { return records.build(); }
  // The field for `team` at x, z whole units.
  std::optional<HostilePowerField> field_at(std::uint8_t team, std::int32_t x, std::int32_t z) const {
    return field::hostile_power_field(arena.data.sockets, state(), team, x, z);
  }
  // The flow of a ship at x, z hundredths.
  LocalEnergyFlow flow_at(std::int32_t x, std::int32_t z) {
    ui.strategic_state = state();
    return power::local_energy_flow(ui, arena.data, x, z);
  }
  // The flow of a ship at x, z whole units.
  LocalEnergyFlow flow_at_units(std::int32_t x, std::int32_t z) { return flow_at(x * 100, z * 100); }
};

TEST(SignedEnergyRate, SignWholePartAndTwoTruncatedDecimals) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00"},
      {5, "+0.00"},
      {-5, "-0.00"},
      {10, "+0.01"},
      {999, "+0.99"},
      {1000, "+1.00"},
      {7500, "+7.50"},
      {-1234, "-1.23"},
      {-375 * 30, "-11.25"},
      {std::numeric_limits<std::int64_t>::max(), "+9223372036854775.80"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775.80"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(power::signed_energy_rate(rate), text) << rate;
}

TEST(HostilePowerField, StrengthAndDrainFallOffWithDistance) {
  Grid grid;
  grid.build(6, ReplicatedTeam::B);
  struct Case {
    std::int32_t dx, dz;
    std::optional<HostilePowerField> expected;
  };
  const Case cases[] = {
      {0, 0, HostilePowerField{0, 6, 1000, 375}},
      {210, 0, HostilePowerField{44100, 6, 562, 243}},
      {0, -419, HostilePowerField{175561, 6, 0, 75}},
      {420, 0, HostilePowerField{176400, 6, 0, 75}},  // at the edge of the strong field: strength 0, still drains
      {-960, 0, HostilePowerField{921600, 6, 0, 75}},
      {960, 1, std::nullopt},  // 921601: out of reach
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid.field_at(mu::kCrown, 588 + c.dx, 396 + c.dz), c.expected) << c.dx << ", " << c.dz;
  }
  EXPECT_FALSE(grid.field_at(mu::kRoots, 588, 396)) << "a team's own structure is no hostile field";
  EXPECT_FALSE(grid.field_at(mu::kNoTeam, 588, 396));
  EXPECT_FALSE(field::hostile_power_field({}, grid.state(), mu::kCrown, 588, 396)) << "no socket table";
}

TEST(HostilePowerField, OnlyAFinishedWorkingHostileStructureProjectsAField) {
  const auto standing = StateRecords::built(ReplicatedTeam::B, 800);
  struct Case {
    const char* name;
    qorv_protocol::StrategicSocketState lane;
  };
  std::vector<Case> cases;
  cases.push_back({"no structure", standing});
  cases.back().lane.structure = 0;
  cases.push_back({"under construction", standing});
  cases.back().lane.construction_permille = 999;
  cases.push_back({"unpowered", standing});
  cases.back().lane.powered = false;
  cases.push_back({"destroyed", standing});
  cases.back().lane.health = 0;
  cases.push_back({"unowned", standing});
  cases.back().lane.owner = ReplicatedTeam::None;
  for (const auto& c : cases) {
    Grid grid;
    grid.records.sockets[6] = c.lane;
    EXPECT_FALSE(grid.field_at(mu::kCrown, 588, 396)) << c.name;
  }

  Grid grid;
  grid.build(12, ReplicatedTeam::B);
  EXPECT_FALSE(grid.field_at(mu::kCrown, 1068, 396)) << "a hangar root never projects a field";
  grid.build(13, ReplicatedTeam::B, 2);
  EXPECT_EQ(grid.field_at(mu::kCrown, 60, 108), (HostilePowerField{0, 13, 1000, 375})) << "a utility socket does";
  // 168 units from b-root, 888 from util-west: the farther socket's field.
  EXPECT_EQ(grid.field_at(mu::kCrown, 900, 396)->socket, 13u);

  // A socket past the strategic lanes has no record to read.
  grid.records.sockets.resize(13);
  EXPECT_FALSE(grid.field_at(mu::kCrown, 60, 108));
}

TEST(HostilePowerField, NearestStructureWinsAndEqualDistancesGoToTheLowerIndex) {
  Grid grid;
  grid.build(1, ReplicatedTeam::B);
  grid.build(2, ReplicatedTeam::B);
  EXPECT_EQ(grid.field_at(mu::kCrown, 204, 384)->socket, 1u);  // 300 units from both
  EXPECT_EQ(grid.field_at(mu::kCrown, 204, 384)->distance_squared, 90000u);
  EXPECT_EQ(grid.field_at(mu::kCrown, 204, 385)->socket, 2u);
  EXPECT_EQ(grid.field_at(mu::kCrown, 204, 383)->socket, 1u);
}

TEST(HostilePowerField, AnOverflowingDistanceCountsAsTheLargest) {
  // (2^32 - 1)^2 + 92682^2 is 2^64 + 18533: wrapped, it would land well
  // inside the field.
  EXPECT_EQ(field::planar_distance_squared(std::numeric_limits<std::int32_t>::min(), -92682,
                                           std::numeric_limits<std::int32_t>::max(), 0),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(field::planar_distance_squared(std::numeric_limits<std::int32_t>::min(), 0,
                                           std::numeric_limits<std::int32_t>::max(), 0),
            0xFFFF'FFFE'0000'0001u);

  Grid grid;
  grid.arena.data.sockets[6].world_x = std::numeric_limits<std::int32_t>::max();
  grid.arena.data.sockets[6].world_z = 0;
  grid.build(6, ReplicatedTeam::B);
  EXPECT_FALSE(grid.field_at(mu::kCrown, std::numeric_limits<std::int32_t>::min(), -92682));
}

TEST(LocalEnergyFlow, NothingWithoutStrategicStateOrTeam) {
  Grid grid;
  grid.build(6, ReplicatedTeam::B);
  EXPECT_EQ(power::local_energy_flow(grid.ui, grid.arena.data, 58800, 39600), LocalEnergyFlow{});
  Grid teamless(mu::kNoTeam);
  teamless.build(6, ReplicatedTeam::B);
  teamless.build(5, ReplicatedTeam::A);
  EXPECT_EQ(teamless.flow_at_units(588, 396), LocalEnergyFlow{});
}

TEST(LocalEnergyFlow, FriendlySupplyFallsOffBeyondTwoHundredFortyUnits) {
  Grid grid;
  grid.build(6, ReplicatedTeam::A);
  struct Case {
    std::int32_t dx, dz;
    LocalEnergyFlow expected;
  };
  const Case cases[] = {
      {0, 0, {250, true, false}},
      {240, 0, {250, true, false}},     // 57600
      {240, 1, {249, true, false}},     // 57601
      {-277, 392, {1, true, false}},    // 230393, the last square below the reach: the floor of 1
      {480, 0, {0, false, false}},      // 230400 supplies nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid.flow_at_units(588 + c.dx, 396 + c.dz), c.expected) << c.dx << ", " << c.dz;
  }
  // The ship's hundredths are truncated toward zero: 240.99 units is 240.
  EXPECT_EQ(grid.flow_at((588 + 240) * 100 + 99, 396 * 100), (LocalEnergyFlow{250, true, false}));

  for (const bool powered : {false, true}) {
    Grid other;
    other.records.sockets[6] = StateRecords::built(powered ? ReplicatedTeam::B : ReplicatedTeam::A, 800, powered);
    EXPECT_FALSE(other.flow_at_units(588, 396).supported) << (powered ? "the enemy's node" : "an unpowered node");
  }
}

TEST(LocalEnergyFlow, TheNearestFriendlyNodeSupplies) {
  Grid grid;
  grid.build(6, ReplicatedTeam::A);  // 300 units away: 90000, base 203
  grid.build(5, ReplicatedTeam::A);  // 202320 away, which would give 40
  EXPECT_EQ(grid.flow_at_units(588 + 300, 396), (LocalEnergyFlow{203, true, false}));
}

TEST(LocalEnergyFlow, ContestedSupplyDependsOnWhichNodeIsNearer) {
  {
    // Supplier under the ship, hostile utility 46080 away draining 238: half
    // the supply survives.
    Grid grid;
    grid.build(6, ReplicatedTeam::A);
    grid.build(15, ReplicatedTeam::B);
    EXPECT_EQ(grid.flow_at_units(588, 396), (LocalEnergyFlow{125, true, true}));
  }
  {
    // Friendly a-forward-south and hostile util-south 1152 away either side
    // (drain 370): an equal distance is not farther.
    Grid grid;
    grid.build(4, ReplicatedTeam::A);
    grid.build(16, ReplicatedTeam::B);
    EXPECT_EQ(grid.flow_at_units(444, 540), (LocalEnergyFlow{125, true, true}));
    // One unit towards the hostile utility: the drain wins, down to the floor.
    EXPECT_EQ(grid.flow_at_units(445, 540), (LocalEnergyFlow{-50, true, true}));
  }
  {
    // A faint supply (base 10 at 222800) against a closer weak field
    // (124609, drain 100) stops at -50 rather than -90.
    Grid grid;
    grid.arena.data.sockets[1].world_x = 472;
    grid.arena.data.sockets[1].world_z = 4;
    grid.arena.data.sockets[5].world_x = 0;
    grid.arena.data.sockets[5].world_z = 353;
    grid.build(1, ReplicatedTeam::A);
    grid.build(5, ReplicatedTeam::B);
    EXPECT_EQ(grid.flow_at_units(0, 0), (LocalEnergyFlow{-50, true, true}));
  }
  {
    // No supplier: the whole drain.
    Grid grid;
    grid.build(16, ReplicatedTeam::B);
    EXPECT_EQ(grid.flow_at_units(444, 540), (LocalEnergyFlow{-370, false, true}));
  }
  {
    // A ROOTS pilot is drained by CROWN's structures.
    Grid grid(mu::kRoots);
    grid.build(6, ReplicatedTeam::A);
    EXPECT_EQ(grid.flow_at_units(588, 396), (LocalEnergyFlow{-375, false, true}));
  }
}

TEST(LocalEnergyFlow, APoweredHomeHangarKeepsTheFlowUpWithinOneHundredEightyUnits) {
  // CROWN's hangar root a-root is at (84, 396); the ship sits 180 units
  // north, 24 east and 108 north of a hostile util-west draining 334: the
  // supply alone would end at -50.
  const auto home = [] {
    Grid grid;
    grid.build(0, ReplicatedTeam::A);
    grid.build(13, ReplicatedTeam::B);
    return grid;
  };
  {
    Grid grid = home();
    EXPECT_EQ(grid.flow_at_units(84, 216), (LocalEnergyFlow{125, true, true}));
    EXPECT_EQ(grid.flow_at_units(84, 215), (LocalEnergyFlow{-50, true, true})) << "181 units out";
  }
  struct Case {
    const char* name;
    void (*change)(Grid&);
    LocalEnergyFlow expected;
  };
  const Case cases[] = {
      {"core destroyed", [](Grid& g) { g.records.hangars[0].health = 0; }, {-50, true, true}},
      {"hangar held by the enemy", [](Grid& g) { g.records.hangars[0].owner = ReplicatedTeam::B; }, {-50, true, true}},
      {"root unpowered", [](Grid& g) { g.records.sockets[0].powered = false; }, {-334, false, true}},
      {"no team slot", [](Grid& g) { g.arena.data.hangars[0].team_slot = "team-c"; }, {-50, true, true}},
      {"root past the arena's sockets", [](Grid& g) { g.arena.data.hangars[0].root_socket_index = 40; },
       {-50, true, true}},
      {"root past the strategic lanes",
       [](Grid& g) {
         g.arena.data.hangars[0].root_socket_index = 16;
         g.arena.data.sockets[16].world_x = 84;
         g.arena.data.sockets[16].world_z = 396;
         g.records.sockets.resize(16);
       },
       {-50, true, true}},
  };
  for (const auto& c : cases) {
    Grid grid = home();
    c.change(grid);
    EXPECT_EQ(grid.flow_at_units(84, 216), c.expected) << c.name;
  }
}

}  // namespace

}  // namespace power_test
