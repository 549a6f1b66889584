// The fixed presentation profiles: hangar materialization, thruster exhaust,
// the inspection lights and the combat-effect mesh.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "qorv_game_presentation/combat.h"
#include "qorv_game_presentation/materialization.h"
#include "qorv_game_presentation/ship_inspection_lighting.h"
#include "qorv_game_presentation/thruster.h"

namespace presentation_profiles_test {
namespace {

namespace materialization = qorv_game_presentation::materialization;
namespace thruster = qorv_game_presentation::thruster;
namespace combat = qorv_game_presentation::combat;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each row samples one moment of the five-second run. Reaching 5.0 exactly already counts as
// finished, and later times give the same final look.
TEST(HangarMaterialization, StagesIntensityAndProgressOverFiveSeconds) {
  struct Case {
    std::uint8_t mode;
    bool running;
    float t;
    std::uint8_t stage;
    float intensity;
    float progress;
    bool finished;
  };
  // The mode scales the intensity only; stage and progress stay the same. At 0.55 s mode 0 gives
  // 0.59, mode 1 gives 0.58 of that, and mode 2 gives 0.36 of it, or 0.2124. The unknown mode 7
  // looks like mode 0.
  const Case cases[] = {
      {0, true, 0.0f, 0, 0.0f, 0.0f, false},
      {0, true, 0.55f, 1, 0.59f, 0.15f, false},
      {1, true, 0.55f, 1, 0.59f * 0.58f, 0.15f, false},
      {2, true, 0.55f, 1, 0.2124f, 0.15f, false},
      {0, true, 1.0f, 2, 1.0f, 0.38f, false},
      {0, true, 2.2f, 3, 0.96f, 0.71f, false},
      {0, true, 3.7f, 4, 0.78f, 0.95f, false},
      {0, true, 4.6f, 5, 0.36f, 1.0f, false},
      {0, true, 5.0f, 6, 0.0f, 1.0f, true},
      {0, true, 9.0f, 6, 0.0f, 1.0f, true},
      {0, true, kNaN, 6, 0.0f, 1.0f, true},
      {0, true, -kInf, 6, 0.0f, 1.0f, true},
      {0, true, -2.0f, 0, 0.0f, 0.0f, false},
      {7, true, 1.0f, 2, 1.0f, 0.38f, false},
      {0, false, 1.0f, 7, 0.0f, 1.0f, true},
  };
  // Bad times split two ways: a finite negative time is held at the start, while NaN and minus
  // infinity count as finished. An effect that is not running gets stage 7 whatever its time.
  for (const Case& c : cases) {
    const auto look = materialization::hangar_materialization_presentation(c.mode, c.running, c.t);
    const std::string name = "mode " + std::to_string(c.mode) + " t " + std::to_string(c.t);
    EXPECT_EQ(look.stage, c.stage) << name;
    // The tolerance leaves room for float rounding in the product of intensity and mode factor.
    EXPECT_NEAR(look.intensity, c.intensity, 1e-6f) << name;
    EXPECT_NEAR(look.progress, c.progress, 1e-6f) << name;
    EXPECT_EQ(look.finished, c.finished) << name;
    EXPECT_EQ(look.running, !c.finished) << name;
    // NaN fails both comparisons, so this pair also proves that a time of NaN does not pass
    // through into the result.
    EXPECT_GE(look.elapsed_seconds, 0.0f);
    EXPECT_LE(look.elapsed_seconds, 5.0f);
  }
}

// The size equals the throttle at 1.0, but it is 0.5 at 0.2 and 1.5 at 2.0, so it is no plain
// multiple of it. The exhaust speed depends on the engine's id and not on the throttle.
TEST(ThrusterProfile, MainEnginesScaleWithThrottleAndOthersDoNot) {
  struct Case {
    const char* id;
    const char* group;
    float throttle;
    std::optional<thruster::ThrusterPresentationProfile> profile;
  };
  using thruster::ThrusterProfileKind;
  // Names must match exactly: the trailing space in one group turns a main engine into another
  // kind, which has the same speed and size at throttle 0.2 and 3.0. A zero, negative, infinite or
  // NaN throttle gives no profile.
  const Case cases[] = {
      {"engine-center", "main-engine", 1.0f, {{ThrusterProfileKind::MainEngine, 8.5f, 1.0f}}},
      {"engine-left", "main-engine", 2.0f, {{ThrusterProfileKind::MainEngine, 7.0f, 1.5f}}},
      {"engine-left", "main-engine", 0.2f, {{ThrusterProfileKind::MainEngine, 7.0f, 0.5f}}},
      {"engine-center", "attitude", 0.2f, {{ThrusterProfileKind::Other, 4.5f, 0.24f}}},
      {"engine-center", "main-engine ", 3.0f, {{ThrusterProfileKind::Other, 4.5f, 0.24f}}},
      {"engine-center", "main-engine", 0.0f, std::nullopt},
      {"engine-center", "main-engine", -1.0f, std::nullopt},
      {"engine-center", "main-engine", kInf, std::nullopt},
      {"engine-center", "main-engine", kNaN, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto profile = thruster::thruster_presentation_profile(c.id, c.group, c.throttle);
    ASSERT_EQ(profile.has_value(), c.profile.has_value()) << c.id << " " << c.group << " " << c.throttle;
    // The check above has shown that both sides agree, so a missing profile here is the expected
    // one and there is nothing to compare.
    if (!profile) continue;
    EXPECT_EQ(profile->kind, c.profile->kind);
    EXPECT_EQ(profile->exhaust_speed, c.profile->exhaust_speed);
    EXPECT_EQ(profile->particle_size, c.profile->particle_size);
  }
}

TEST(ShipInspectionLights, FiveValidLightsOfTheirKinds) {
  const auto lights = qorv_game_presentation::ship_inspection_lighting::ship_inspection_lights();
  // One kind per light, in the order of the lights. The loop runs over the lights and indexes this
  // table, so both must have the same length when a light is added.
  const std::uint8_t kinds[] = {2, 0, 2, 3, 0};
  std::set<qorv_presentation::PresentationId> ids;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    // The position of a light decides its id, so reordering the lights changes the ids as well as
    // the kinds expected here.
    EXPECT_EQ(lights[i].id, 0xE000000000000000ull + i);
    EXPECT_EQ(lights[i].kind, kinds[i]);
    EXPECT_EQ(lights[i].variant_word, 0u);
    EXPECT_TRUE(lights[i].is_valid()) << i;
    ids.insert(lights[i].id);
  }
  // A set drops repeated ids, so a size of five proves both that there are five lights and that
  // their ids differ.
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(lights[0].direction, (qorv_presentation::Vec3{-0.4f, -0.82f, -0.4f}));
  EXPECT_EQ(lights[0].intensity, 3.2f);
  EXPECT_EQ(lights[4].position, (qorv_presentation::Vec3{-6.2f, 9.7f, -3.5f}));
  EXPECT_EQ(lights[4].range, 28.0f);
  EXPECT_EQ(lights[3].colour, (qorv_presentation::Vec3{0.1f, 0.11f, 0.12f}));
}

TEST(CombatEffectMesh, CubeWithTheWeaponEffectChannel) {
  // The kind comes first, then six values. They are passed on in this order to the first effect
  // block, and the first three also serve as the debug colour.
  const combat::EffectParameters beam{7, 0.2f, 0.6f, 1.0f, 2.5f, 0.3f, 40.0f};
  const auto mesh = combat::effect_mesh(0x77, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 9.0f}, {0.3f, 0.3f, 40.0f}, beam, 1.7f);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_TRUE(mesh->is_valid());
  EXPECT_EQ(mesh->id, 0x77u);
  EXPECT_EQ(mesh->locator.as_str(), "models/cube.glb");
  EXPECT_EQ(mesh->position, (qorv_presentation::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(mesh->velocity, (qorv_presentation::Vec3{0.0f, 0.0f, 9.0f}));
  // The opacity passed in was 1.7 and is held at 1; the -0.5 used further down becomes 0.
  EXPECT_EQ(mesh->opacity, 1.0f);
  EXPECT_EQ(mesh->colour, 0xFFFFFFFFu);
  EXPECT_EQ(mesh->visible, 1);
  EXPECT_FALSE(mesh->resources.fallback.has_value());
  EXPECT_FALSE(mesh->resources.reduced.has_value());
  EXPECT_FALSE(mesh->resources.attachment.has_value());
  EXPECT_EQ(mesh->material.lod_class, 8u);
  EXPECT_EQ(mesh->material.dither_mode, 2);
  ASSERT_TRUE(mesh->material.debug_colour.has_value());
  // The fourth part does not come from the parameters: the 2.5 that follows the colour stays out
  // of it, and 1.0 is used.
  EXPECT_EQ(*mesh->material.debug_colour, (std::array<float, 4>{0.2f, 0.6f, 1.0f, 1.0f}));
  ASSERT_TRUE(mesh->material.effect_block_1.has_value());
  EXPECT_EQ(mesh->material.effect_block_1->kind, 7);
  EXPECT_EQ(mesh->material.effect_block_1->values, (std::array<float, 6>{0.2f, 0.6f, 1.0f, 2.5f, 0.3f, 40.0f}));
  EXPECT_FALSE(mesh->material.surface_treatment.has_value());
  EXPECT_FALSE(mesh->material.effect_block_2.has_value());

  // These four kinds get no debug colour, although their parameters hold one. An opacity of 0
  // still gives a mesh, not an error.
  for (const std::uint32_t kind : {9u, 10u, 11u, 12u}) {
    const auto plain = combat::effect_mesh(1, {}, {}, {1.0f, 1.0f, 1.0f}, {kind, 1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 3.0f},
                                           -0.5f);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->material.debug_colour.has_value()) << kind;
    EXPECT_EQ(plain->opacity, 0.0f);
  }
  // Everything but the id is valid here, so the error can only come from the id of 0, which is not
  // accepted as an identity.
  const auto none = combat::effect_mesh(0, {}, {}, {1.0f, 1.0f, 1.0f}, beam, 1.0f);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), combat::EffectMeshError::ZeroIdentity);
}

}  // namespace

}  // namespace presentation_profiles_test
