// The measurement of published frames over the busiest strategic frame:
// 36 turrets of eleven meshes each and the operator's placement ghost in
// the block after them. The deployable peaks count the turrets alone, the
// peaks hold across lighter frames, and the measurement is off until the
// application asks for it and again after a reset.
#include <gtest/gtest.h>

#include <memory>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "strategic/full_frame.h"

namespace presentation_measurement_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace dp = qorv_game_product::arena_presentation::deployables;

struct BusyFrame {
  std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> arena = full_frame::arena();
  strategic_test::StateRecords records = full_frame::records();
  qorv_protocol::StrategicState state = records.build();
  qorv_game_product::MatchUi ui = full_frame::placing_operator(arena->prepared.data);
  std::unique_ptr<ap::ArenaPresentation> view = std::make_unique<ap::ArenaPresentation>();
  ap::ArenaFrameInputs inputs;

  BusyFrame() {
    if (!view->activate(*arena)) throw std::runtime_error("the arena did not activate");
    inputs.interface_mode = 1;
    inputs.viewer_team = 1;
    inputs.match_interface = &ui;
  }
  void frame(const qorv_protocol::StrategicState* strategic) {
    const auto published = view->publish(*arena, strategic, inputs, 1.0f / 60.0f);
    ASSERT_TRUE(published) << published.error();
  }
  std::size_t meshes_in_family(std::uint64_t family) const {
    std::size_t n = 0;
    for (const auto& mesh : view->store().frame().meshes) n += (mesh.id >> 60) == family ? 1 : 0;
    return n;
  }
};

TEST(PresentationMeasurement, DeployablePeaksCountTheTurretsButNotThePlacementGhost) {
  BusyFrame f;
  f.view->observe_presentation(true);
  f.frame(&f.state);
  // The frame holds the ghost beside the turrets, so a count by family alone
  // would be ten above the budget.
  ASSERT_EQ(f.meshes_in_family(0xC), full_frame::kTurrets * dp::kPartsPerDeployable + 10);

  const ap::PresentationObservation& o = f.view->observation();
  EXPECT_TRUE(o.active);
  EXPECT_EQ(o.frames, 1u);
  EXPECT_EQ(o.deployable_mesh_peak, 396u);
  EXPECT_EQ(o.deployable_mesh_peak, o.deployable_mesh_capacity);
  EXPECT_EQ(o.deployable_peak, 36u);
  EXPECT_EQ(o.deployable_capacity, 36u);
  std::size_t visible = 0;
  for (const auto& mesh : f.view->store().frame().meshes) {
    if (mesh.id >= dp::kDeployableIdBase && mesh.id < dp::kDeployableIdBase + 396 && mesh.visible != 0) ++visible;
  }
  EXPECT_EQ(o.visible_deployable_mesh_peak, visible);
  EXPECT_EQ(o.mesh_peak, f.view->store().frame().meshes.size());
  EXPECT_EQ(o.paint_peak, f.view->store().frame().ui.commands().size());
  EXPECT_EQ(o.mesh_capacity, 8192u);
  EXPECT_EQ(o.paint_capacity, 2048u);
}

TEST(PresentationMeasurement, PeaksHoldThroughLighterFrames) {
  BusyFrame f;
  f.view->observe_presentation(true);
  f.frame(&f.state);
  const ap::PresentationObservation busiest = f.view->observation();
  // Without a strategic state there are no turrets and fewer meshes.
  f.frame(nullptr);
  ASSERT_LT(f.view->store().frame().meshes.size(), busiest.mesh_peak);
  ap::PresentationObservation expected = busiest;
  expected.frames = 2;
  EXPECT_EQ(f.view->observation(), expected);
}

TEST(PresentationMeasurement, NothingIsMeasuredUntilSwitchedOnNorAfterAReset) {
  BusyFrame f;
  f.frame(&f.state);
  EXPECT_FALSE(f.view->observation().active);
  EXPECT_EQ(f.view->observation().frames, 0u);
  EXPECT_EQ(f.view->observation().mesh_peak, 0u);

  // Switching on starts from zero peaks.
  f.view->observe_presentation(true);
  EXPECT_EQ(f.view->observation().mesh_peak, 0u);
  f.frame(&f.state);
  EXPECT_EQ(f.view->observation().frames, 1u);

  f.view->reset();
  EXPECT_FALSE(f.view->observation().active);
  EXPECT_EQ(f.view->observation().frames, 0u);
}

}  // namespace
}  // namespace presentation_measurement_test
