// Level-of-detail selection with and without hysteresis, the fallback and
// fixed classes, the tiers that cull and the shadow tier, and the ranges of
// a mesh: whole, per cluster, per component, under an override, and their
// masks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qorv_native/render_lod.h"

namespace render_lod_test {
namespace {

using namespace qorv_native;

// Checks how renderLodSelect turns a camera, a centre, a radius and the previous tier into a tier
// with its flags, and how mesh helpers turn index tables into drawable ranges. The selection test
// places a table of centres along x from one camera and compares five results a row, then probes
// thresholds, a missing camera and huge distances. The mesh test builds one 120-index mesh with
// cluster and component tables and reads it through the range functions. Its last checks edit the
// component table in place, so they must stay after those that need it whole.
struct SelectRow {
  const char* name;
  std::uint32_t lodClass;
  float distance;  // of the centre along x, radius 0 unless given
  // Matters for the tier while hysteresis is on. Without it the distance is compared with the
  // plain thresholds.
  std::uint32_t previous;
  bool hysteresis;
  float radius;
  // Expected.
  std::uint32_t tier;
  // Expected only in rows with hysteresis: the ship at 450.01 goes from previous 0 to tier 1
  // without it and still reports no change.
  bool changed;
  // Set when hysteresis keeps a tier that the plain thresholds would have left, as at 490, where
  // 450 alone would give tier 1.
  bool held;
  bool fallback;
  bool cull;
};

TEST(LevelOfDetail, Selection) {
  // The ship's thresholds are 450 and 1000, and hysteresis widens each by a tenth either way.
  // Moving coarser needs more than 495 or 1100, moving finer less than 405 or 900. So 905 stays
  // coarse, 899 returns to reduced, and 1101 skips reduced altogether. The radius is taken off
  // first: 500 with a radius of 60 counts as 440, which is still full.
  const SelectRow rows[] = {
      {"ship at 450", lod_class::kShip, 450.0f, 0, false, 0.0f, 0, false, false, false, false},
      {"ship at 450.01", lod_class::kShip, 450.01f, 0, false, 0.0f, 1, false, false, false, false},
      {"ship at 1000.01", lod_class::kShip, 1000.01f, 0, false, 0.0f, 2, false, false, false, false},
      {"ship held full at 490", lod_class::kShip, 490.0f, 0, true, 0.0f, 0, false, true, false, false},
      {"ship leaves full above 495", lod_class::kShip, 496.0f, 0, true, 0.0f, 1, true, false, false, false},
      {"ship held coarse at 905", lod_class::kShip, 905.0f, 2, true, 0.0f, 2, false, true, false, false},
      {"ship back to reduced at 899", lod_class::kShip, 899.0f, 2, true, 0.0f, 1, true, false, false, false},
      {"ship from coarse to full below 405", lod_class::kShip, 404.0f, 2, true, 0.0f, 0, true, false, false, false},
      {"ship held reduced at 420", lod_class::kShip, 420.0f, 1, true, 0.0f, 1, false, true, false, false},
      {"ship from full straight to coarse", lod_class::kShip, 1101.0f, 0, true, 0.0f, 2, true, false, false, false},
      {"a radius beyond the centre", lod_class::kShip, 30.0f, 0, false, 40.0f, 0, false, false, false, false},
      {"the radius counts from the surface", lod_class::kShip, 500.0f, 0, false, 60.0f, 0, false, false, false, false},
      {"map detail at 800 is culled", lod_class::kMapDetail, 800.0f, 0, false, 0.0f, 2, false, false, false, true},
      {"map surface at 1000 is coarse", lod_class::kMapSurface, 1000.0f, 0, false, 0.0f, 2, false, false, false, false},
      {"effect, previous 1", lod_class::kEffect, 5000.0f, 1, true, 0.0f, 0, true, false, false, false},
      {"effect, previous 3: fallback", lod_class::kEffect, 5000.0f, 3, true, 0.0f, 0, false, false, true, false},
      {"auto falls back, changed from 2", lod_class::kAuto, 10.0f, 2, true, 0.0f, 0, true, false, true, false},
      {"class 7 falls back", 7, 10.0f, 0, false, 0.0f, 0, false, false, true, false},
      {"class 11 falls back", 11, 10.0f, 1, false, 0.0f, 0, false, false, true, false},
      {"a negative radius falls back", lod_class::kShip, 10.0f, 1, true, -1.0f, 0, true, false, true, false},
      {"negative zero is a radius of 0", lod_class::kShip, 10.0f, 0, false, -0.0f, 0, false, false, false, false},
      {"an infinite radius falls back", lod_class::kShip, 10.0f, 0, false, INFINITY, 0, false, false, true, false},
  };
  // The camera sits off the origin, so a selection that measured from the origin instead of the
  // camera would be 5 too far and fail near a threshold.
  const float camera[3] = {5.0f, 0.0f, 0.0f};
  for (const SelectRow& row : rows) {
    const float centre[3] = {5.0f + row.distance, 0.0f, 0.0f};
    RenderLodState state;
    renderLodSelect(&state, row.lodClass, camera, centre, row.previous, row.hysteresis, row.radius);
    EXPECT_EQ(state.tier, row.tier) << row.name;
    EXPECT_EQ(state.changed != 0, row.changed) << row.name;
    EXPECT_EQ(state.held != 0, row.held) << row.name;
    EXPECT_EQ(state.fallback != 0, row.fallback) << row.name;
    EXPECT_EQ(state.cull != 0, row.cull) << row.name;
  }

  RenderLodState state;
  // Camera and centre coincide, so the distance is 0; the state still reports the class's
  // thresholds.
  renderLodSelect(&state, lod_class::kShip, camera, camera, 0, false, 0.0f);
  EXPECT_EQ(state.nearThreshold, 450.0f);
  EXPECT_EQ(state.farThreshold, 1000.0f);
  renderLodSelect(&state, lod_class::kMapHero, nullptr, camera, 0, false, 0.0f);
  EXPECT_EQ(state.fallback, 1u) << "no camera";
  EXPECT_EQ(state.farThreshold, 1440.0f) << "the class's thresholds stay";
  // Each coordinate fits a float, but the length is about 5.2e38, above the largest float of about
  // 3.4e38. The distance must be clamped rather than become infinite.
  const float far[3] = {3e38f, 3e38f, 3e38f};
  renderLodSelect(&state, lod_class::kShip, camera, far, 0, false, 0.0f);
  EXPECT_EQ(state.tier, 2u) << "a distance beyond a float's range is the largest float";
  EXPECT_EQ(state.distance, 3.4028235e38f);
  // The same far centre gives a fixed class no clamped distance: the state is marked undetermined
  // and its distance stays 0.
  renderLodSelect(&state, lod_class::kSky, camera, far, 0, false, 0.0f);
  EXPECT_EQ(state.fixed, 1u);
  EXPECT_EQ(state.undetermined, 1u);
  EXPECT_EQ(state.distance, 0.0f);
}

TEST(LevelOfDetail, CullingShadowsAndNames) {
  EXPECT_TRUE(renderLodTierCullsComponent(lod_class::kMapDetail, lod_tier::kCoarse));
  EXPECT_FALSE(renderLodTierCullsComponent(lod_class::kMapDetail, lod_tier::kReduced));
  EXPECT_FALSE(renderLodTierCullsComponent(lod_class::kMapSurface, lod_tier::kCoarse));
  // A class outside the known set culls nothing, so an invalid value cannot make a component
  // vanish.
  EXPECT_FALSE(renderLodTierCullsComponent(11, lod_tier::kCoarse));
  // Map surfaces cast shadows from the full tier even when drawn coarse, while a ship's shadow
  // follows its drawn tier. A tier out of range, such as 7, becomes full.
  EXPECT_EQ(renderLodShadowResourceTier(lod_class::kMapSurface, lod_tier::kCoarse), lod_tier::kFull);
  EXPECT_EQ(renderLodShadowResourceTier(lod_class::kShip, lod_tier::kCoarse), lod_tier::kCoarse);
  EXPECT_EQ(renderLodShadowResourceTier(lod_class::kShip, 7), lod_tier::kFull);
  EXPECT_STREQ(renderLodClassName(9), "map-detail");
  // Class 7 is a gap inside the range of class numbers, since 9 has a name, so a plain upper bound
  // is not enough to validate a class.
  EXPECT_STREQ(renderLodClassName(7), "invalid");
  EXPECT_STREQ(renderLodClassName(11), "invalid");
  EXPECT_STREQ(renderLodTierName(1), "reduced");
  EXPECT_STREQ(renderLodTierName(3), "invalid");
}

TEST(MeshRanges, WholeClustersComponentsAndTheOverride) {
  std::vector<VisibilityClusterRecord> clusters(4);
  // Four clusters of 30 indices cover the 120 indices of the mesh exactly.
  for (std::uint32_t i = 0; i < 4; ++i) clusters[i] = {i * 30, 30, {0, 0, 0, 1, 1, 1}};
  std::vector<ComponentRangeRecord> ranges(12);
  // Twelve components of 10 indices cover the same 120. Ten is not a multiple of three, yet these
  // ranges are accepted; the whole-triangle rule is tested on the override alone.
  for (std::uint32_t i = 0; i < 12; ++i) ranges[i] = {i * 10, 10, i / 4, i, {0, 0, 0, 1, 1, 1}};
  RenderMeshInfo mesh{120, clusters.data(), 4, ranges.data(), 12};
  // With both tables present the components win, giving 12 ranges rather than 4. An override
  // replaces them all with a single range.
  EXPECT_EQ(renderMeshRangeCountWithOverride(&mesh, false), 12u);
  EXPECT_EQ(renderMeshRangeCountWithOverride(&mesh, true), 1u);
  RenderMeshRange range;
  ASSERT_TRUE(renderMeshRangeAt(&mesh, 11, &range));
  EXPECT_EQ(range.firstIndex, 110u);
  EXPECT_EQ(range.isComponent, 1u);
  EXPECT_EQ(range.component, 11u);
  EXPECT_EQ(range.hasBounds, 1u);
  EXPECT_FALSE(renderMeshRangeAt(&mesh, 12, &range));
  // An override carries no bounds, even though the component it replaces has them.
  ASSERT_TRUE(renderMeshRangeAtWithOverride(&mesh, 0, true, 6, 9, &range));
  EXPECT_EQ(range.firstIndex, 6u);
  EXPECT_EQ(range.indexCount, 9u);
  EXPECT_EQ(range.hasBounds, 0u);
  EXPECT_FALSE(renderMeshRangeAtWithOverride(&mesh, 0, true, 0, 10, &range)) << "not whole triangles";
  // 117 + 6 is 123, past the 120 indices, although 6 is a whole number of triangles.
  EXPECT_FALSE(renderMeshRangeAtWithOverride(&mesh, 0, true, 117, 6, &range)) << "beyond the indices";
  // An override leaves one range, so index 1 is out of range.
  EXPECT_FALSE(renderMeshRangeAtWithOverride(&mesh, 1, true, 0, 6, &range));

  // One draw only with every component enabled.
  EXPECT_TRUE(renderMeshCanSubmitWholeComponentSet(&mesh, ~std::uint64_t{0}));
  // Clears bit 3 alone, which disables component 3 and leaves the other eleven enabled.
  const std::uint64_t withoutThree = ~(std::uint64_t{1} << 3);
  EXPECT_FALSE(renderMeshCanSubmitWholeComponentSet(&mesh, withoutThree));
  std::uint32_t enabled = 0;
  for (std::uint64_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(renderMeshRangeAt(&mesh, i, &range));
    if (renderClusterRangeEnabled(&range, withoutThree)) ++enabled;
  }
  EXPECT_EQ(enabled, 11u);
  // The range still holds component 11 from the last pass of the loop, and an empty mask disables
  // it.
  EXPECT_FALSE(renderClusterRangeEnabled(&range, 0));

  // Clusters alone; then the whole mesh.
  RenderMeshInfo clustered{120, clusters.data(), 4, nullptr, 0};
  EXPECT_EQ(renderMeshRangeCountWithOverride(&clustered, false), 4u);
  ASSERT_TRUE(renderMeshRangeAt(&clustered, 2, &range));
  EXPECT_EQ(range.firstIndex, 60u);
  EXPECT_EQ(range.isComponent, 0u);
  EXPECT_TRUE(renderClusterRangeEnabled(&range, 1)) << "clusters ignore the mask";
  // A full mask is not enough here: a mesh without components has no component set to submit
  // whole.
  EXPECT_FALSE(renderMeshCanSubmitWholeComponentSet(&clustered, ~std::uint64_t{0}));
  RenderMeshInfo whole{120, nullptr, 0, nullptr, 0};
  EXPECT_EQ(renderMeshRangeCountWithOverride(&whole, false), 1u);
  ASSERT_TRUE(renderMeshRangeAt(&whole, 0, &range));
  EXPECT_EQ(range.indexCount, 120u);
  EXPECT_FALSE(renderMeshRangeAt(&whole, 1, &range));

  // Tables that do not hold together.
  RenderMeshInfo missing{120, nullptr, 4, nullptr, 0};
  // A count of 4 with a null table gives no ranges; it does not fall back to drawing the whole
  // mesh.
  EXPECT_EQ(renderMeshRangeCountWithOverride(&missing, false), 0u);
  RenderMeshInfo empty{0, nullptr, 0, nullptr, 0};
  // Without indices even an override yields nothing to draw.
  EXPECT_EQ(renderMeshRangeCountWithOverride(&empty, true), 0u);
  // The mesh points into this vector, so edits to the entry are seen by the next call without
  // rebuilding the mesh.
  ranges[5].indexCount = 0;
  EXPECT_FALSE(renderMeshRangeAt(&mesh, 5, &range));
  // 115 + 10 is 125, past the 120 indices.
  ranges[5] = {115, 10, 1, 5, {}};
  EXPECT_FALSE(renderMeshRangeAt(&mesh, 5, &range)) << "runs past the last index";
  // The indices 50 to 59 are valid again, which leaves the component number as the difference. A
  // 64-bit mask has bits for components 0 to 63 only.
  ranges[5] = {50, 10, 1, 64, {}};
  EXPECT_FALSE(renderMeshRangeAt(&mesh, 5, &range)) << "component 64";
}

}  // namespace

}  // namespace render_lod_test
