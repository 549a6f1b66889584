// Progressive levels of detail over multi-frame scripts: the policy's rules,
// projection, the cross-fade's ranges, reversal, resets, residency and the
// single-layer reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_presentation/progressive_lod.h"
#include "scene_fixtures.h"

namespace progressive_lod_test {
namespace {

using namespace qorv_presentation;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kAllResident = 0x010101;
constexpr std::uint32_t kLevels01 = 0x000101;

const LodIdentity kIdentity{1, 2, 3};

ProgressiveLodPolicy policy(double transition = 0.5) {
  auto p = ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 2.0, transition);
  if (!p) veva_varu::panic("fixture policy refused");
  return *p;
}

// A projection on the view axis whose level errors in pixels are
// e × 100 / (depth - e): at depth 100 level 1 projects to 0.5 pixels (below
// the enter threshold 1) and level 2 to 2.04 (above the exit threshold 2); at
// depth 1000 both are below 1, at depth 20 level 1 is above 2.
LodProjection projection(double depth) { return LodProjection{0.0, depth, 0.0, 1.0, 100.0, 0.1}; }

// Runs `plan` and stores the result as the state.
struct Script {
  ProgressiveLodState state;
  std::uint64_t frame = 10;

  ProgressiveLodPlan step(const LodProjection& p, double seconds, std::uint32_t residency = kAllResident,
                          const ProgressiveLodPolicy& pol = policy()) {
    auto plan = state.plan(kIdentity, pol, p, residency, seconds, frame++);
    if (!plan) veva_varu::panic("plan refused");
    state.previous = *plan;
    return *plan;
  }
};

TEST(ProgressiveLodPolicy, Rules) {
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.0, 2.0, 2.0, 0.5));  // enter equal to exit
  EXPECT_TRUE(ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 16.0, 0.5));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 16.5, 0.5));
  EXPECT_TRUE(ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 2.0, 0.05));
  EXPECT_TRUE(ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 2.0, 1.0));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.0, 1.0, 2.0, 0.04));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(3.0, 2.0, 1.0, 2.0, 0.5));   // level 1 above level 2
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.1e6, 1.0, 2.0, 0.5));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(-0.5, 2.0, 1.0, 2.0, 0.5));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.0, 0.0, 2.0, 0.5));
  EXPECT_FALSE(ProgressiveLodPolicy::try_new(0.5, 2.0, std::nan(""), 2.0, 0.5));
  EXPECT_EQ(policy().level_errors, (std::array<double, 3>{0.0, 0.5, 2.0}));
}

TEST(LodCamera, FromCameraAndPerspective) {
  Camera camera = qorv_presentation_fixtures::camera();
  camera.eye = {0, 0, 0};
  camera.target = {0, 0, 10};
  camera.vertical_fov_degrees = 90.0f;
  const auto lod = LodCamera::from_camera(camera, 720);
  ASSERT_TRUE(lod);
  EXPECT_NEAR(lod->focal_pixels, 360.0, 1e-9);
  EXPECT_EQ(lod->direction, (std::array<double, 3>{0, 0, 1}));
  EXPECT_FALSE(LodCamera::from_camera(camera, 0));
  EXPECT_FALSE(LodCamera::from_camera(camera, 65537));
  camera.near = 0.0f;
  EXPECT_FALSE(LodCamera::from_camera(camera, 720));

  const auto p = lod->perspective({3, 4, 20}, 2.0, 1.5);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->depth, 20.0);
  EXPECT_DOUBLE_EQ(p->lateral, 5.0);
  EXPECT_FALSE(lod->perspective({0, 0, 20}, -1.0, 1.0));
  EXPECT_FALSE(lod->perspective({0, 0, 20}, 1.0, 0.0));
  EXPECT_FALSE(lod->perspective({0, 0, 20}, 1.0, 1.5e6));
  EXPECT_FALSE(lod->perspective({std::numeric_limits<float>::infinity(), 0, 20}, 1.0, 1.0));
}

TEST(ProgressiveLod, CameraInsideTheBoundsWantsLevelZero) {
  Script script;
  // Radius 5 around a centre 3 units ahead: the near plane lies inside.
  const LodProjection inside{0.0, 3.0, 5.0, 1.0, 100.0, 0.1};
  const ProgressiveLodPlan plan = script.step(inside, 0.016);
  EXPECT_EQ(plan.projected_errors, (std::array<double, 3>{kInf, kInf, kInf}));
  EXPECT_EQ(plan.displayed_level, 0);
  EXPECT_EQ(plan.transition_active, 0u);
  EXPECT_EQ(plan.layer_a, (LodLayer{1, 0.0, 1.0, 0}));
  EXPECT_EQ(plan.reset, 1);
  // From level 2 (far away), moving inside falls back to level 0.
  Script far;
  far.step(projection(100000.0), 0.016);
  far.step(projection(100000.0), 0.6);
  EXPECT_EQ(far.state.previous->displayed_level, 2);
  const ProgressiveLodPlan back = far.step(inside, 0.016);
  EXPECT_EQ(back.to_level, 0);
  EXPECT_EQ(back.transition_active, 1u);
}

TEST(ProgressiveLod, CrossFadeHalfwayAndComplete) {
  Script script;
  // Levels 0 and 1 resident and level 1 wanted.
  const ProgressiveLodPlan first = script.step(projection(100.0), 0.016, kLevels01);
  EXPECT_EQ(first.reset, 1);
  EXPECT_EQ(first.transition_active, 1u);
  EXPECT_EQ(first.from_level, 0);
  EXPECT_EQ(first.to_level, 1);
  EXPECT_EQ(first.layer_a, (LodLayer{1, 0.0, 1.0, 0}));
  EXPECT_EQ(first.layer_b.visible, 0u);
  EXPECT_EQ(first.summary, (std::array<std::uint8_t, 4>{1, 0, 1, 1}));
  const ProgressiveLodPlan half = script.step(projection(100.0), 0.25, kLevels01);
  EXPECT_EQ(half.reset, 0);
  EXPECT_EQ(half.layer_a, (LodLayer{1, 0.5, 1.0, 0}));
  EXPECT_EQ(half.layer_b, (LodLayer{1, 0.0, 0.5, 1}));
  const ProgressiveLodPlan done = script.step(projection(100.0), 0.25, kLevels01);
  EXPECT_EQ(done.transition_active, 0u);
  EXPECT_EQ(done.displayed_level, 1);
  EXPECT_EQ(done.layer_a, (LodLayer{1, 0.0, 1.0, 1}));
  EXPECT_EQ(done.layer_b.visible, 0u);
  EXPECT_EQ(done.summary, (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  // Farther away level 2 is wanted but not resident: the summary names it.
  const ProgressiveLodPlan farther = script.step(projection(1000.0), 0.016, kLevels01);
  EXPECT_EQ(farther.displayed_level, 1);
  EXPECT_EQ(farther.transition_active, 0u);
  EXPECT_EQ(farther.summary, (std::array<std::uint8_t, 4>{1, 1, 1, 2}));
}

TEST(ProgressiveLod, ReversalContinuesTheRanges) {
  Script script;
  script.step(projection(100.0), 0.016, kLevels01);
  const ProgressiveLodPlan half = script.step(projection(100.0), 0.25, kLevels01);
  ASSERT_EQ(half.layer_a, (LodLayer{1, 0.5, 1.0, 0}));
  // Close enough that level 1's error exceeds the exit threshold: back to 0.
  const ProgressiveLodPlan reversed = script.step(projection(20.0), 0.05, kLevels01);
  EXPECT_EQ(reversed.transition_active, 1u);
  EXPECT_EQ(reversed.from_level, 1);
  EXPECT_EQ(reversed.to_level, 0);
  EXPECT_DOUBLE_EQ(reversed.transition_elapsed, 0.3);
  EXPECT_DOUBLE_EQ(reversed.chain_elapsed, 0.3);
  // Level 1 shrinks from [0, 0.5) to [0, 0.4), level 0 grows to [0.4, 1).
  EXPECT_EQ(reversed.layer_a.level, 1);
  EXPECT_DOUBLE_EQ(reversed.layer_a.start, 0.0);
  EXPECT_NEAR(reversed.layer_a.end, 0.4, 1e-12);
  EXPECT_EQ(reversed.layer_b.level, 0);
  EXPECT_NEAR(reversed.layer_b.start, 0.4, 1e-12);
  EXPECT_DOUBLE_EQ(reversed.layer_b.end, 1.0);
  // The chain ends at twice the transition on the wanted level.
  const ProgressiveLodPlan ended = script.step(projection(20.0), 0.2, kLevels01);
  EXPECT_EQ(ended.transition_active, 0u);
  EXPECT_EQ(ended.displayed_level, 0);
}

TEST(ProgressiveLod, GapsAndPolicyChangesReset) {
  Script script;
  script.step(projection(100.0), 0.016, kLevels01);
  script.step(projection(100.0), 0.25, kLevels01);
  // A skipped frame: the finer level of the running cross-fade is shown and a
  // new cross-fade starts from it.
  script.frame += 1;
  const ProgressiveLodPlan gap = script.step(projection(100.0), 0.016, kLevels01);
  EXPECT_EQ(gap.reset, 1);
  EXPECT_EQ(gap.from_level, 0);
  EXPECT_DOUBLE_EQ(gap.transition_elapsed, 0.0);
  EXPECT_EQ(gap.layer_a, (LodLayer{1, 0.0, 1.0, 0}));
  const ProgressiveLodPlan changed = script.step(projection(100.0), 0.016, kLevels01, policy(0.8));
  EXPECT_EQ(changed.reset, 1);
  EXPECT_DOUBLE_EQ(changed.transition_elapsed, 0.0);
  const ProgressiveLodPlan slow = script.step(projection(100.0), 1.5, kLevels01, policy(0.8));
  EXPECT_EQ(slow.reset, 1);
  // A different identity starts from level 0.
  auto other = script.state.plan(LodIdentity{9}, policy(0.8), projection(100.0), kLevels01, 0.016, script.frame);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->reset, 1);
  EXPECT_EQ(other->from_level, 0);
  EXPECT_FALSE(script.state.plan(kIdentity, policy(), projection(10.0), kLevels01, -0.01, script.frame));
  EXPECT_FALSE(script.state.plan(kIdentity, policy(), projection(10.0), kLevels01, std::nan(""), script.frame));
}

TEST(ProgressiveLod, OnlyResidentLevelsAreShown) {
  Script script;
  // Nothing resident: nothing drawn.
  const ProgressiveLodPlan none = script.step(projection(100.0), 0.016, 0);
  EXPECT_EQ(none.layer_a.visible, 0u);
  EXPECT_EQ(none.layer_b.visible, 0u);
  // Only level 2 resident while level 0 is displayed: level 0 is not there,
  // so nothing shows until level 0 arrives.
  const ProgressiveLodPlan coarse_only = script.step(projection(100.0), 0.016, 0x010000);
  EXPECT_EQ(coarse_only.layer_a.visible, 0u);
  // A running cross-fade whose target is evicted settles on its source.
  Script fade;
  fade.step(projection(100.0), 0.016, kLevels01);
  const ProgressiveLodPlan evicted = fade.step(projection(100.0), 0.1, 0x000001);
  EXPECT_EQ(evicted.transition_active, 0u);
  EXPECT_EQ(evicted.layer_a, (LodLayer{1, 0.0, 1.0, 0}));
}

TEST(ProgressiveLod, LimitToSingleLayer) {
  Script script;
  script.step(projection(100.0), 0.016, kLevels01);
  const ProgressiveLodPlan half = script.step(projection(100.0), 0.25, kLevels01);
  const ProgressiveLodPlan single = half.limit_to_single_layer();
  EXPECT_EQ(single.displayed_level, 0);
  EXPECT_EQ(single.transition_active, 0u);
  EXPECT_EQ(single.layer_a, (LodLayer{1, 0.0, 1.0, 0}));
  EXPECT_EQ(single.layer_b.visible, 0u);
  EXPECT_EQ(single.summary, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  const ProgressiveLodPlan later = script.step(projection(100.0), 0.15, kLevels01);
  EXPECT_EQ(later.limit_to_single_layer().displayed_level, 1);  // level 1 holds [0, 0.8)
  ProgressiveLodPlan empty;
  empty.layer_a.level = 2;
  EXPECT_EQ(empty.limit_to_single_layer().layer_a, empty.layer_a);
}

}  // namespace

}  // namespace progressive_lod_test
