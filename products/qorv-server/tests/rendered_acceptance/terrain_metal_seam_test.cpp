// The terrain/metal seam scenario's authority side on a real match over Bullet: the local ship staged before
// the seam of each kind's course map, held forward while the scenario drives and judged on the upper surface;
// the staging speed, the traversal budget, stalls and the verdict's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "course_map.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"

namespace qorv_server::rendered_authority {
namespace {

namespace seam = terrain_metal_seam_acceptance;
using Stage = seam::Stage;

// The authority's host, whose pose calls for one body can be refused.
class SeamHost : public server_test::AuthorityHost {
 public:
  std::optional<std::uint32_t> refuse_pose_of;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      std::uint32_t id, const qorv_host_api::PhysicsTransform& transform) override {
    if (refuse_pose_of == id) return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    return AuthorityHost::set_physics_body_transform(id, transform);
  }
};

class SeamRun : public server_test::CourseRun<SeamHost> {
 protected:
  // One authority update as the client drives it: forward while the scenario drives, one tick, the advance.
  bool update(TerrainMetalSeamAcceptance& scenario) {
    tick_holding_forward(scenario.drive());
    return scenario.advance(host, match->runtime());
  }
  // Updates until the scenario completes or fails: whether it failed.
  bool run(TerrainMetalSeamAcceptance& scenario) {
    for (int n = 0; n < 400 && !scenario.finished(); ++n) {
      if (update(scenario)) return true;
    }
    return false;
  }
  std::vector<std::string> lines() const { return CourseRun::lines("terrain-metal-seam"); }
};

struct CourseCase {
  const char* map;
  const char* kind;
  const char* evidence;  // what the passed line shows of the suspension
};

class SeamCourse : public SeamRun, public ::testing::WithParamInterface<CourseCase> {};

TEST_P(SeamCourse, CrossesTheSeamAndPasses) {
  start(GetParam().map);
  TerrainMetalSeamAcceptance scenario(0);
  const bool failed = run(scenario);
  const auto written = lines();
  ASSERT_FALSE(failed) << ::testing::PrintToString(written);
  ASSERT_TRUE(scenario.finished()) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with(std::string("[terrain-metal-seam] armed arena=fixtures/") + GetParam().map +
                                     " kind=" + GetParam().kind + " "))
      << written[0];
  EXPECT_TRUE(written[1].starts_with("[terrain-metal-seam] measured ")) << written[1];
  EXPECT_EQ(written[2], "[terrain-metal-seam] passed " +
                            written[1].substr(std::string("[terrain-metal-seam] measured ").size()));
  EXPECT_NE(written[2].find(GetParam().evidence), std::string::npos) << written[2];
  EXPECT_TRUE(written[2].ends_with(" wallEvents=0 damageEvents=0")) << written[2];
  EXPECT_FALSE(scenario.drive());
  EXPECT_TRUE(match->runtime().bots_suspended());
  EXPECT_FLOAT_EQ(scenario.initial_speed(), 72.0f);
  // The ship was stopped on the upper surface, past the goal.
  const auto& ship = *match->worlds().physical->ships[0];
  EXPECT_EQ(ship.flight.local_forward_velocity, 0.0f);
  EXPECT_GE(scenario.tracking().progress_max, seam::kGoalProgress);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SeamCourse,
                         ::testing::Values(
                             // A 0.4 step: too low for the suspension to step, passed on the edge's kind.
                             CourseCase{"seam-product-edge", "product_edge", " suspensionSteps=0 suspensionRise=0 "},
                             CourseCase{"seam-baked-metal", "baked_metal", " suspensionSteps=1 suspensionRise=2 "},
                             CourseCase{"seam-legacy-metal", "legacy_metal", " suspensionSteps=1 suspensionRise=2 "}),
                         [](const auto& info) {
                           std::string name = info.param.kind;
                           std::erase(name, '_');
                           return name;
                         });

TEST_F(SeamRun, ArmedLineNamesTheStagedSeam) {
  start("seam-legacy-metal");
  TerrainMetalSeamAcceptance scenario(0);
  ASSERT_FALSE(update(scenario));
  ASSERT_EQ(scenario.stage(), Stage::Traversing);
  EXPECT_EQ(lines(), std::vector<std::string>{"[terrain-metal-seam] armed arena=fixtures/seam-legacy-metal "
                                              "kind=legacy_metal module=rock-shelf substrate=rock-shelf/substrate "
                                              "metal=rock-shelf/deck-a rise=2 heading=90 lower=0 upper=2"});
  // 31.4 out from the west face at x 240, 3.75 over the substrate, moving east at 72.
  const auto& ship = *match->worlds().physical->ships[0];
  EXPECT_FLOAT_EQ(ship.transform.position.x, 208.6f);
  EXPECT_FLOAT_EQ(ship.transform.position.y, 3.75f);
  EXPECT_FLOAT_EQ(ship.transform.linear_velocity.x, 72.0f);
  EXPECT_EQ(scenario.stage_frames(), 1u);
  EXPECT_TRUE(scenario.drive());
}

TEST_F(SeamRun, ShipHeldBackTimesOutAtTheEndOfItsTraversalBudget) {
  start("seam-legacy-metal");
  TerrainMetalSeamAcceptance scenario(0);
  ASSERT_FALSE(scenario.advance(host, match->runtime()));
  ASSERT_EQ(scenario.stage(), Stage::Traversing);
  // The pilot pulls back instead: the ship never reaches the deck.
  match->controls(0).flight.forward = qorv_simulation::ControlAxis::Negative;
  int updates = 1;  // the arming update
  bool failed = false;
  while (!failed && updates < 400) {
    ASSERT_TRUE(match->tick());
    failed = scenario.advance(host, match->runtime());
    ++updates;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(updates, 241);
  EXPECT_EQ(scenario.stage_frames(), 241u);
  const auto written = lines();
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[1].starts_with("[terrain-metal-seam] failed reason=traversal-timeout stage=Traversing "
                                     "frames=241 progress="))
      << written[1];
  EXPECT_TRUE(written[1].ends_with(
      " speed=None target=Some(TerrainMetalSeamStaging { kind: LegacyMetal, module_id: \"rock-shelf\", "
      "substrate_id: \"rock-shelf/substrate\", deck_id: \"rock-shelf/deck-a\", face: [240, 120], "
      "outward: [-1, 0], lower_top: 0, upper_top: 2 })"))
      << written[1];
  EXPECT_EQ(host.lines.back().level, 3u);
  // Still installed: the next update fails again.
  ASSERT_TRUE(match->tick());
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(SeamRun, WaitsForTheShipWithoutStagingIt) {
  start("seam-baked-metal");
  match->worlds().physical->ships[0]->active = false;
  TerrainMetalSeamAcceptance scenario(0);
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.stage(), Stage::WaitingForShip);
  EXPECT_FALSE(scenario.drive());
  EXPECT_TRUE(lines().empty());
  match->worlds().physical->ships[0]->active = true;
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.stage(), Stage::Traversing);
}

TEST_F(SeamRun, RefusedHostPoseFailsWithoutALine) {
  start("seam-baked-metal");
  const auto& ship = *match->worlds().physical->ships[0];
  const auto before = ship.transform.position;
  host.refuse_pose_of = ship.shield_body_id;
  TerrainMetalSeamAcceptance scenario(0);
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.stage(), Stage::WaitingForShip);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(ship.transform.position, before);
}

// --- Tracking and the verdict, sample by sample ---

qorv_runtime::TerrainMetalSeamStaging seam_of(qorv_runtime::TerrainMetalSeamKind kind) {
  // The deck rises 2 to the west of x 240; the ship starts at x 271.4, heading west.
  return {kind, "m", "s", "d", {240.0f, 0.0f}, {1.0f, 0.0f}, 0.0f, 2.0f};
}

qorv_runtime::TerrainMetalSeamSample at(float progress, float speed, float top = 0.0f, std::uint32_t steps = 0,
                                        float rise = 0.0f) {
  qorv_runtime::TerrainMetalSeamSample sample;
  sample.support_found = true;
  sample.support_top = top;
  sample.position = {271.4f - progress, top + 6.0f, 0.0f};
  sample.forward_speed = speed;
  sample.glidable_support_step_count = steps;
  sample.last_glidable_support_rise = rise;
  return sample;
}

// A clean crossing: 1.2 per update to the goal, stepping up 2 at the seam.
seam::Tracking crossing(const qorv_runtime::TerrainMetalSeamStaging& target, std::uint32_t steps) {
  seam::Tracking tracking;
  for (float progress = 1.2f; progress < 43.0f; progress += 1.2f) {
    const bool up = progress > 31.4f;
    seam::track(tracking, target, 271.4f, 0.0f, at(progress, 72.0f, up ? 2.0f : 0.0f, up ? steps : 0, 2.0f), true);
  }
  return tracking;
}

TEST(SeamVerdict, SuspensionDecidesOnMetalOnly) {
  using Kind = qorv_runtime::TerrainMetalSeamKind;
  struct Case {
    Kind kind;
    std::uint32_t steps;
    float rise;
    bool passes;
  };
  const Case cases[] = {
      {Kind::ProductEdge, 0, 0.0f, true}, {Kind::BakedMetal, 0, 0.0f, false}, {Kind::LegacyMetal, 0, 0.0f, false},
      // A deck 2 high wants a suspension rise of 1.85 to 2.15.
      {Kind::BakedMetal, 1, 1.84f, false},   {Kind::BakedMetal, 1, 1.86f, true},
      {Kind::LegacyMetal, 1, 2.14f, true},   {Kind::LegacyMetal, 1, 2.16f, false},
      {Kind::BakedMetal, 3, 2.0f, true},
  };
  for (const auto& c : cases) {
    const auto target = seam_of(c.kind);
    const seam::Tracking tracking = crossing(target, c.steps);
    EXPECT_TRUE(tracking.reached_upper);
    EXPECT_EQ(tracking.stall_max, 0u);
    EXPECT_EQ(seam::passes(tracking, target, 72.0f, at(43.0f, 0.0f, 2.0f, c.steps, c.rise)), c.passes)
        << seam::kind_text(c.kind) << " steps=" << c.steps << " rise=" << c.rise;
  }
}

TEST(SeamVerdict, SevenStalledUpdatesFail) {
  const auto target = seam_of(qorv_runtime::TerrainMetalSeamKind::ProductEdge);
  for (const std::uint32_t stalled : {6u, 7u}) {
    seam::Tracking tracking;
    float progress = 0.0f;
    for (int n = 0; n < 10; ++n) seam::track(tracking, target, 271.4f, 0.0f, at(progress += 1.2f, 72.0f), true);
    for (std::uint32_t n = 0; n < stalled; ++n) {
      seam::track(tracking, target, 271.4f, 0.0f, at(progress += 0.03f, 72.0f), true);
    }
    // Moving on resets the run of stalls, not its longest.
    while (progress < 43.0f) seam::track(tracking, target, 271.4f, 0.0f, at(progress += 1.2f, 72.0f, 2.0f), true);
    EXPECT_EQ(tracking.stall, 0u);
    EXPECT_EQ(tracking.stall_max, stalled);
    EXPECT_EQ(seam::passes(tracking, target, 72.0f, at(43.0f, 0.0f, 2.0f)), stalled == 6u) << stalled;
  }
}

TEST(SeamVerdict, ProductEdgeCrossingThatStalledFailsOnItsSpeed) {
  // No suspension step ever: the retained speed is the slowest of the traversal, not the largest float.
  const auto target = seam_of(qorv_runtime::TerrainMetalSeamKind::ProductEdge);
  seam::Tracking tracking = crossing(target, 0);
  EXPECT_EQ(tracking.slowest_suspended_speed, std::numeric_limits<float>::max());
  EXPECT_FLOAT_EQ(seam::retained_ratio(tracking, 72.0f), 1.0f);
  EXPECT_TRUE(seam::passes(tracking, target, 72.0f, at(43.0f, 0.0f, 2.0f)));
  seam::track(tracking, target, 271.4f, 0.0f, at(43.0f, 20.0f, 2.0f), true);
  EXPECT_FLOAT_EQ(seam::retained_ratio(tracking, 72.0f), 20.0f / 72.0f);
  EXPECT_FALSE(seam::passes(tracking, target, 72.0f, at(43.0f, 0.0f, 2.0f)));
  // Settling samples (the ship stopped) never count.
  seam::Tracking settled = crossing(target, 0);
  seam::track(settled, target, 271.4f, 0.0f, at(43.0f, 0.0f, 2.0f), false);
  EXPECT_TRUE(seam::passes(settled, target, 72.0f, at(43.0f, 0.0f, 2.0f)));
}

TEST(SeamVerdict, SuspendedSpeedGovernsOnceAStepWasSampled) {
  const auto target = seam_of(qorv_runtime::TerrainMetalSeamKind::BakedMetal);
  seam::Tracking tracking = crossing(target, 1);
  // A slow sample before the step counts for the traversal only.
  seam::track(tracking, target, 271.4f, 0.0f, at(43.0f, 51.0f, 2.0f, 1, 2.0f), true);
  EXPECT_FLOAT_EQ(seam::retained_ratio(tracking, 72.0f), 51.0f / 72.0f);
  EXPECT_FALSE(seam::passes(tracking, target, 72.0f, at(43.0f, 0.0f, 2.0f, 1, 2.0f)));
}

TEST(SeamVerdict, WallTouchDamageAndLowClearanceFail) {
  const auto target = seam_of(qorv_runtime::TerrainMetalSeamKind::ProductEdge);
  const seam::Tracking tracking = crossing(target, 0);
  auto walled = at(43.0f, 0.0f, 2.0f);
  walled.static_wall_impact_count = 1;
  EXPECT_FALSE(seam::passes(tracking, target, 72.0f, walled));
  auto damaged = at(43.0f, 0.0f, 2.0f);
  damaged.damage_event_count = 1;
  EXPECT_FALSE(seam::passes(tracking, target, 72.0f, damaged));
  seam::Tracking low = tracking;
  auto scraping = at(44.0f, 72.0f, 2.0f);
  scraping.position[1] = 2.0f + 3.19f;
  seam::track(low, target, 271.4f, 0.0f, scraping, true);
  EXPECT_FLOAT_EQ(low.clearance_min, 3.19f);
  EXPECT_FALSE(seam::passes(low, target, 72.0f, at(43.0f, 0.0f, 2.0f)));
}

TEST(SeamVerdict, InitialSpeedWithinAHundredth) {
  for (const auto& [speed, ok] : {std::pair{72.0f, true}, std::pair{71.995f, true}, std::pair{72.005f, true},
                                  std::pair{71.98f, false}, std::pair{72.02f, false}, std::pair{0.0f, false}}) {
    EXPECT_EQ(seam::initial_speed_ok(speed), ok) << speed;
  }
}

}  // namespace
}  // namespace qorv_server::rendered_authority
