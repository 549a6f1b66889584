// The lighting blocks: global lights, and the local-light selection with its
// budgets, ranking, hysteresis, fades, grid and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/directional_shadow_focus.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/shadow_plan.h"

namespace scene_lighting_test {
namespace {

using namespace qorv_native;

NativeLight point(std::uint64_t identity, float intensity, float x = 0.0f, float z = 0.0f, float range = 10.0f) {
  NativeLight light;
  light.identity = identity;
  light.record.identityLow = static_cast<std::uint32_t>(identity);
  light.record.kind = native_light_kind::kPoint;
  light.record.position[0] = x;
  light.record.position[2] = z;
  light.record.range = range;
  light.record.color[0] = light.record.color[1] = light.record.color[2] = 1.0f;
  light.record.intensity = intensity;
  return light;
}

float f32_at(const std::vector<std::uint8_t>& block, std::size_t offset) {
  float v = 0.0f;
  std::memcpy(&v, block.data() + offset, 4);
  return v;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& block, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, block.data() + offset, 4);
  return v;
}

class LocalLighting : public ::testing::Test {
 protected:
  NativeCamera camera;  // at the origin
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kLocalLightingBlockBytes, 0xAB);
  LocalLightingTelemetry telemetry;
  LocalLightingSelection selection;

  bool build(const std::vector<NativeLight>& lights, std::uint32_t tier) {
    std::vector<const NativeLight*> pointers;
    for (const NativeLight& l : lights) pointers.push_back(&l);
    return buildTransitionedLocalLightingUBO(block.data(), &telemetry, &selection, &camera, pointers.data(),
                                             static_cast<std::int32_t>(pointers.size()), tier);
  }
  // The identities written, in selection order.
  std::vector<std::uint64_t> selected() const {
    return std::vector<std::uint64_t>(selection.identities, selection.identities + selection.count);
  }
};

TEST_F(LocalLighting, BudgetsOfTheTiers) {
  std::vector<NativeLight> lights;
  for (std::uint64_t i = 1; i <= 30; ++i) lights.push_back(point(i, static_cast<float>(i)));
  ASSERT_TRUE(build(lights, 1));
  EXPECT_EQ(telemetry.sourceCount, 30u);
  EXPECT_EQ(telemetry.selectedCount, 24u);
  EXPECT_EQ(telemetry.sourceBudget, 24u);
  EXPECT_EQ(telemetry.perCluster, 4u);
  EXPECT_EQ(u32_at(block, 16), 24u);
  EXPECT_EQ(u32_at(block, 28), 30u);
  EXPECT_EQ(selection.identities[0], 30u) << "strongest first";
  // The low tier still validates and counts the sources and selects none.
  ASSERT_TRUE(build(lights, 0));
  EXPECT_EQ(telemetry.sourceCount, 30u);
  EXPECT_EQ(telemetry.selectedCount, 0u);
  EXPECT_EQ(selection.valid, 0);
  lights[3].record.cone = 0.5f;  // a point light with a cone
  EXPECT_FALSE(build(lights, 0));
}

TEST_F(LocalLighting, ANewLightEntersOnlyWellAboveTheWeakestHeldLight) {
  std::vector<NativeLight> lights;
  for (std::uint64_t i = 1; i <= 24; ++i) lights.push_back(point(i, 10.0f));
  lights.push_back(point(25, 9.0f));
  ASSERT_TRUE(build(lights, 1));
  EXPECT_EQ(std::count(selection.identities, selection.identities + 24, 25u), 0);
  // 8 x 11 does not exceed 9 x 10: the held lights stay.
  lights[24].record.intensity = 11.0f;
  ASSERT_TRUE(build(lights, 1));
  EXPECT_EQ(std::count(selection.identities, selection.identities + 24, 25u), 0);
  EXPECT_EQ(telemetry.hysteresis, 1u) << "light 24 is held only by hysteresis";
  // 8 x 11.5 exceeds 9 x 10: light 25 enters first and takes the place of
  // the weakest held light (the largest identity), fading in against it.
  lights[24].record.intensity = 11.5f;
  ASSERT_TRUE(build(lights, 1));
  ASSERT_EQ(selection.count, 24u);
  EXPECT_EQ(selection.identities[0], 25u);
  EXPECT_EQ(std::count(selection.identities, selection.identities + 24, 24u), 0);
  EXPECT_EQ(selection.transition[0], 1);
  EXPECT_EQ(selection.partners[0], 24u);
  EXPECT_EQ(telemetry.fadeIn, 1u);
  // h = (8 x 11.5 - 9 x 10) / 10 = 0.2 weighs the written intensity.
  EXPECT_NEAR(f32_at(block, 32 + 28), 0.2f * 11.5f, 1e-4f);
}

TEST_F(LocalLighting, RankingByAuxiliaryWordScoreAndIdentity) {
  std::vector<NativeLight> lights;
  for (std::uint64_t i = 1; i <= 30; ++i) lights.push_back(point(i + 100, 50.0f, 5.0f));
  NativeLight faint = point(7, 0.001f, 3.0f);
  faint.record.auxiliary = 1;
  lights.push_back(faint);
  lights.push_back(point(3, 50.0f, 5.0f));
  ASSERT_TRUE(build(lights, 1));
  EXPECT_EQ(selection.identities[0], 7u) << "a larger auxiliary word outranks any score";
  EXPECT_EQ(selection.identities[1], 3u) << "equal scores rank by identity";
  EXPECT_EQ(selection.identities[2], 101u);
  EXPECT_EQ(f32_at(block, 32), 3.0f);
}

TEST_F(LocalLighting, FullCellsOverflowAndWideScenesGetLargerCells) {
  std::vector<NativeLight> lights;
  for (std::uint64_t i = 1; i <= 9; ++i) lights.push_back(point(i, 1.0f, 0.0f, 0.0f, 5.0f));
  ASSERT_TRUE(build(lights, 3));
  EXPECT_EQ(telemetry.references, 8u);
  EXPECT_EQ(telemetry.overflow, 1u);
  EXPECT_EQ(telemetry.populatedClusters, 1u);
  EXPECT_EQ(telemetry.cellSize, 16.0f);
  EXPECT_EQ(u32_at(block, 3104), 8u);

  lights = {point(1, 1.0f, 1.0f, 1.0f, 1.0f), point(2, 1.0f, 999.0f, 1.0f, 1.0f)};
  ASSERT_TRUE(build(lights, 3));
  EXPECT_EQ(telemetry.cellSize, 63.0f);
  EXPECT_EQ(f32_at(block, 12), 63.0f);
  EXPECT_EQ(telemetry.references, 2u);
  // The second light sits in the last column of the first row.
  EXPECT_EQ(u32_at(block, 3104 + 15 * 16), 1u);
  EXPECT_EQ(u32_at(block, 7200 + 15 * 32), 1u);
}

TEST_F(LocalLighting, MalformedRangedLightsFailTheWholeCall) {
  NativeLight spot = point(1, 1.0f);
  spot.record.kind = native_light_kind::kSpot;
  spot.record.direction[1] = -1.0f;
  spot.record.cone = 0.5f;
  ASSERT_TRUE(build({spot}, 2));
  struct Row {
    const char* what;
    void (*spoil)(NativeLight&);
  };
  const Row rows[] = {
      {"cone 1.0", [](NativeLight& l) { l.record.cone = 1.0f; }},
      {"no direction", [](NativeLight& l) { l.record.direction[1] = 0.0f; }},
      {"negative intensity", [](NativeLight& l) { l.record.intensity = -1.0f; }},
      {"position not finite", [](NativeLight& l) { l.record.position[0] = INFINITY; }},
  };
  for (const Row& row : rows) {
    NativeLight bad = spot;
    row.spoil(bad);
    EXPECT_FALSE(build({bad}, 2)) << row.what;
    EXPECT_EQ(u32_at(block, 20), 0u) << "the block is zeroed: " << row.what;
  }
  // A repeated identity fails; identities equal only in their low 32 bits
  // are different lights.
  EXPECT_FALSE(build({point(5, 1.0f), point(5, 2.0f)}, 2));
  ASSERT_TRUE(build({point(5, 1.0f), point(5 + (std::uint64_t{1} << 32), 2.0f)}, 2));
  EXPECT_EQ(telemetry.selectedCount, 2u);
  EXPECT_EQ(selection.identities[0], 5 + (std::uint64_t{1} << 32));
  // More than 128 ranged lights fail; directional lights are not candidates.
  std::vector<NativeLight> many;
  for (std::uint64_t i = 1; i <= 129; ++i) many.push_back(point(i, 1.0f));
  EXPECT_FALSE(build(many, 3));
  many.back().record.kind = native_light_kind::kDirectional;
  EXPECT_TRUE(build(many, 3));
  EXPECT_EQ(telemetry.sourceCount, 128u);
}

TEST(LightingBlock, FiveGlobalLightsCameraAndOpacity) {
  NativeCamera camera;
  camera.eye[0] = 4.0f;
  std::vector<NativeLight> lights;
  for (std::uint64_t i = 1; i <= 7; ++i) {
    NativeLight l = point(i, static_cast<float>(i));
    l.record.kind = native_light_kind::kDirectional;
    l.record.range = 0.0f;
    lights.push_back(l);
  }
  lights[0].record.kind = native_light_kind::kPoint;
  lights[0].record.range = 3.0f;  // a ranged light is local, not global
  std::vector<const NativeLight*> pointers;
  for (const NativeLight& l : lights) pointers.push_back(&l);
  pointers.insert(pointers.begin() + 2, nullptr);
  std::vector<std::uint8_t> block(kLightingBlockBytes, 0xCD);
  ASSERT_TRUE(buildLightingUBO(block.data(), &camera, pointers.data(), static_cast<std::int32_t>(pointers.size()),
                               nullptr, nullptr, false, 1.5f, 0.0));
  std::int32_t count = 0;
  std::memcpy(&count, block.data() + 352, 4);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(f32_at(block, 64 * 0 + 52), 2.0f) << "the first slot holds light 2";
  EXPECT_EQ(f32_at(block, 64 * 4 + 52), 6.0f);
  EXPECT_EQ(f32_at(block, 336), 4.0f);
  EXPECT_EQ(f32_at(block, 348), 1.0f);
  EXPECT_EQ(f32_at(block, 320), 0.01f);
  EXPECT_EQ(f32_at(block, 356), 1.0f);
  EXPECT_EQ(f32_at(block, 444), 0.0f) << "no shadow pass";
  EXPECT_FALSE(buildLightingUBO(block.data(), nullptr, pointers.data(), 1, nullptr, nullptr, false, 1.0f, 0.0));
}

// The shadow data of the block: with shadows on, the view is built from the
// first directional light copied (not the first light), the focus and the
// pacer's every-frame flag, and offset 444 says the map is sampled; with the tier's shadows off the pass
// is left alone and 444 stays 0. A pass without a device suffices: the view
// update makes no Vulkan call.
TEST(LightingBlock, ShadowViewFromTheFirstDirectionalLight) {
  NativeCamera camera;
  camera.eye[2] = 10.0f;
  NativeLight fourth = point(1, 1.0f, 0.0f, 0.0f, 0.0f);
  fourth.record.kind = native_light_kind::kFourth;
  fourth.record.direction[0] = 1.0f;
  NativeLight sun = point(2, 1.0f, 0.0f, 0.0f, 0.0f);
  sun.record.kind = native_light_kind::kDirectional;
  sun.record.direction[1] = -1.0f;
  NativeLight second = sun;
  second.identity = 3;
  second.record.direction[0] = 1.0f;
  second.record.direction[1] = 0.0f;
  const NativeLight* pointers[] = {&fourth, &sun, &second};
  const DirectionalShadowFocus focus{1, {5.0f, 0.0f, 5.0f}, 50.0f};

  for (const bool enabled : {true, false}) {
    ShadowPassContext pass;
    pass.resolution = 2048;
    ApplicationContext context;
    context.shadowPass = &pass;
    context.quality.shadows = enabled ? 1 : 0;
    context.quality.toneParameters[2] = 0.64f;
    std::vector<std::uint8_t> block(kLightingBlockBytes, 0xCD);
    ASSERT_TRUE(buildLightingUBO(block.data(), &camera, pointers, 3, &context, &focus, false, 1.0f, 1.0));
    EXPECT_EQ(f32_at(block, 444), enabled ? 1.0f : 0.0f);
    EXPECT_EQ(f32_at(block, 440), 0.64f);
    DirectionalShadowView expected;
    const float down[3] = {0.0f, -1.0f, 0.0f};
    ASSERT_TRUE(buildDirectionalShadowView(&camera, &focus, down, 2048, &expected));
    float matrix[16];
    std::memcpy(matrix, block.data() + 368, sizeof matrix);
    if (enabled) {
      EXPECT_TRUE(std::equal(matrix, matrix + 16, expected.lightViewProjection));
      EXPECT_EQ(f32_at(block, 432), expected.receiverBias[0]);
      EXPECT_EQ(f32_at(block, 436), expected.receiverBias[1]);
      EXPECT_EQ(pass.refreshPending, 1);
      // Once recorded, the same moment rebuilds the view only when the pacer
      // asks for every frame.
      pass.refreshPending = 0;
      pass.mapValid = 1;
      ASSERT_TRUE(buildLightingUBO(block.data(), &camera, pointers, 3, &context, &focus, false, 1.0f, 1.0));
      EXPECT_EQ(pass.refreshPending, 0);
      ASSERT_TRUE(buildLightingUBO(block.data(), &camera, pointers, 3, &context, &focus, true, 1.0f, 1.0));
      EXPECT_EQ(pass.refreshPending, 1);
    } else {
      EXPECT_EQ(matrix[0], 1.0f) << "the identity of a pass never updated";
      EXPECT_EQ(f32_at(block, 432), kShadowMinimumBias);
      EXPECT_EQ(pass.refreshPending, 0);
    }
  }
}

}  // namespace

}  // namespace scene_lighting_test
