// The teammate-label harness on a real authority of the shipped arena with
// a real Bullet world: which admitted humans it flies into formation, where
// each ship ends, and the lines it writes once per match generation.
#include "qorv_server/teammate_label_acceptance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lane_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"

namespace {

namespace tla = qorv_server::teammate_label_acceptance;
using server_test::LaneHost;

class TeammateLabels : public ::testing::Test {
 protected:
  // One test also calls this by hand for each of its rows. It replaces the runtime and switches
  // the harness on, but keeps the host's recorded lines and whatever the harness remembers, so
  // such a caller has to reset those two itself.
  void SetUp() override {
    // Seven a side: two humans and five bot team-mates fill team A.
    auto created = qorv_runtime::QorvRuntime::create_authority(qorv_runtime::testing::rift_crucible(),
                                                               qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = 7});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    ASSERT_TRUE(runtime->start_physical_ship_world(host));
    harness.enabled = true;
  }

  void take(std::uint8_t slot) {
    // The first value is 100 + slot, so slots 0 and 3 send 100 and 103 and no two slots share one.
    ASSERT_TRUE(runtime->apply_player_control(qorv_runtime::RemoteControlFrame{100u + slot, 1, {}, slot}));
  }
  const qorv_runtime::physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) const {
    // Nothing is checked here: the physical world must be started and the slot must hold a ship.
    // The reference points into the current runtime, which is why the tests copy a transform they
    // want to compare later.
    return *runtime->physical_world()->ships[slot];
  }
  std::vector<std::string> harness_lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      // Other code may log through the same host, so only the harness's own category counts.
      if (line.category == tla::kCategory) out.push_back(line.message);
    }
    return out;
  }
  std::expected<void, tla::TeammateLabelAcceptanceError> stage(std::uint32_t humans, std::optional<std::uint8_t> first,
                                                               std::optional<std::uint8_t> second) {
    return harness.stage(host, *runtime, humans, first, second);
  }

  // Declared before the runtime and therefore destroyed after it, since the runtime's physical
  // world was started on this host.
  LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  tla::TeammateLabelAcceptance harness;
};

TEST_F(TeammateLabels, TwoHumansOfOneTeamFlyIntoTheFormationWithFiveTeammates) {
  take(0);
  take(3);
  ASSERT_TRUE(stage(2, 0, 3));
  EXPECT_EQ(harness_lines(), (std::vector<std::string>{
                                 "[teammate-labels] authority formation probe enabled=true humans=2 teams=A,A",
                                 "[teammate-labels] authority formation staged players=0,3 distance=97 altitudeOffset=120"}));

  // The centre: midway between the launch zones' entries, 120 above the
  // higher one.
  const auto zones = tla::launch_zone_entries(*runtime);
  ASSERT_TRUE(zones);
  // With equal entries the midpoint below could not show that both zones were used.
  EXPECT_NE((*zones)[0], (*zones)[1]);
  const float cx = ((*zones)[0].x + (*zones)[1].x) / 2.0f;
  const float cy = std::max((*zones)[0].height, (*zones)[1].height) + 120.0f;
  const float cz = ((*zones)[0].z + (*zones)[1].z) / 2.0f;

  struct Placed {
    std::uint8_t slot;
    float dx, dy, dz;
    qorv_host_api::PhysicsOrientation facing;
  };
  const qorv_host_api::PhysicsOrientation ahead{};
  // A quarter turn about the vertical axis: half of 90 degrees is 45, and cos 45 = sin 45 = 0.7071
  // fill w and y.
  const qorv_host_api::PhysicsOrientation side{0.7071f, 0.0f, 0.7071f, 0.0f};
  // Offsets from the centre. Slot 3 is left out because the second human has checks of its own
  // below.
  const std::vector<Placed> placed = {
      {0, -18.0f, 0.0f, -45.0f, ahead}, {1, -54.0f, -12.0f, -4.0f, side}, {2, -28.0f, 18.0f, 5.0f, side},
      {4, 0.0f, -22.0f, 0.0f, side},    {5, 28.0f, 18.0f, -5.0f, side},  {6, 54.0f, -12.0f, 4.0f, side}};
  for (const Placed& p : placed) {
    SCOPED_TRACE(static_cast<int>(p.slot));
    const auto& at = ship(p.slot).transform;
    EXPECT_NEAR(at.position.x, cx + p.dx, 1e-3f);
    EXPECT_NEAR(at.position.y, cy + p.dy, 1e-3f);
    EXPECT_NEAR(at.position.z, cz + p.dz, 1e-3f);
    EXPECT_NEAR(at.orientation.w, p.facing.w, 1e-4f);
    EXPECT_NEAR(at.orientation.y, p.facing.y, 1e-4f);
  }
  // The second human faces the first: yaw 180.
  const auto& second = ship(3).transform;
  EXPECT_NEAR(second.position.x, cx + 18.0f, 1e-3f);
  EXPECT_NEAR(second.position.z, cz + 45.0f, 1e-3f);
  // The absolute value is taken because a quaternion and its negative are the same rotation, so y
  // may come out as 1 or -1.
  EXPECT_NEAR(std::abs(second.orientation.y), 1.0f, 1e-4f);
  EXPECT_NEAR(second.orientation.w, 0.0f, 1e-4f);
  const float dx = second.position.x - ship(0).transform.position.x;
  const float dz = second.position.z - ship(0).transform.position.z;
  // The humans stand at (-18, -45) and (18, 45) from the centre, so they are 36 and 90 apart on
  // the two axes: the root of 1296 + 8100 is 96.9, which rounds to the 97 of the log line.
  EXPECT_EQ(std::lround(std::sqrt(dx * dx + dz * dz)), 97);
  // Team B stays where it was.
  EXPECT_GT(std::abs(ship(7).transform.position.y - cy), 1.0f);

  // The same generation writes nothing more but holds the formation.
  ASSERT_TRUE(stage(2, 0, 3));
  EXPECT_EQ(harness_lines().size(), 2u);
}

TEST_F(TeammateLabels, OnlyTwoHumansOfOneTeamAreStaged) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> humans;
    std::string probe;
  };
  // With seven a side, slots 0 to 6 are team A and slots from 7 on are team B. The probe takes its
  // count from the first argument but names the teams of the two slots passed, so three humans
  // still read "A,A".
  const std::vector<Row> rows = {
      {"two teams", {0, 7}, "humans=2 teams=A,B"},
      {"three humans", {0, 3, 5}, "humans=3 teams=A,A"},
      {"one human", {9}, "humans=1 teams=B,none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The harness writes once per match generation, so one kept from the previous row could stay
    // silent. Resetting it also clears what SetUp then switches on again.
    harness = {};
    SetUp();
    host.lines.clear();
    for (const std::uint8_t slot : row.humans) take(slot);
    const auto before = ship(0).transform;
    const std::optional<std::uint8_t> second =
        row.humans.size() > 1 ? std::optional<std::uint8_t>(row.humans[1]) : std::nullopt;
    ASSERT_TRUE(stage(static_cast<std::uint32_t>(row.humans.size()), row.humans[0], second));
    EXPECT_EQ(harness_lines(),
              (std::vector<std::string>{"[teammate-labels] authority formation probe enabled=true " + row.probe}));
    EXPECT_EQ(ship(0).transform.position, before.position);
  }
}

TEST_F(TeammateLabels, SwitchedOffOrUnloggedItStagesNothing) {
  take(0);
  take(3);
  harness.enabled = false;
  ASSERT_TRUE(stage(2, 0, 3));
  EXPECT_TRUE(harness_lines().empty());

  harness.enabled = true;
  // The disabled call wrote nothing, so the probe line is still due and meets the refusal. Ship 0
  // must not have moved by then: the log failure ends the call before the staging.
  host.refuse_logs = 5;
  const auto before = ship(0).transform;
  const auto refused = stage(2, 0, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, tla::kLogFailed);
  EXPECT_EQ(ship(0).transform.position, before.position);
}

// An arena without a "team-b" launch zone cannot centre the formation:
// error 17 after the probe line, nothing moved.
TEST_F(TeammateLabels, AnArenaWithoutBothLaunchZonesIsError17) {
  qorv_arena_data::PreparedArena arena = qorv_runtime::testing::rift_crucible();
  std::erase_if(arena.data.zones, [](const auto& zone) { return zone.team_slot == "team-b"; });
  auto created = qorv_runtime::QorvRuntime::create_authority(std::move(arena), qorv_runtime::testing::default_ship(),
                                                             {.players_per_team = 7});
  ASSERT_TRUE(created);
  // This destroys the runtime made by SetUp, so its world is gone before the next one starts on
  // the same host.
  runtime = std::move(*created);
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  take(0);
  take(3);
  const auto before = ship(0).transform;
  const auto refused = stage(2, 0, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, tla::kZonesMissing);
  EXPECT_EQ(harness_lines(), (std::vector<std::string>{
                                 "[teammate-labels] authority formation probe enabled=true humans=2 teams=A,A"}));
  EXPECT_EQ(ship(0).transform.position, before.position);
}

}  // namespace
