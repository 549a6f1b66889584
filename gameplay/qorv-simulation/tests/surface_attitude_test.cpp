// The surface attitude spring: engage and sustain bands, degenerate normals,
// the cut step length, the tilt limit and golden bit patterns of worked steps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/surface_attitude.h"

namespace qorv_simulation {
namespace surface_attitude_test {
namespace {

constexpr float kDt = kFixedTickSeconds;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::array<std::uint32_t, 4> bits_of(const SurfaceAttitudeState& s) {
  return {f32_bits(s.pitch_radians), f32_bits(s.roll_radians), f32_bits(s.pitch_velocity_radians_per_second),
          f32_bits(s.roll_velocity_radians_per_second)};
}

SurfaceAttitudeState tilted() { return {0.1f, -0.05f, 0.2f, -0.1f, false}; }

// Pitch, roll and their velocities after one step, operation by operation
// (the targets through the platform's single-precision atan2 and asin).
TEST(SurfaceAttitude, WorkedStepsKeepTheirBits) {
  SurfaceAttitudeState engaging = tilted();
  ASSERT_TRUE(engaging.step({0.2f, 0.95f, -0.3f}, 0.8f, 5.0f, kDt));
  EXPECT_TRUE(engaging.influence_active);
  EXPECT_EQ(bits_of(engaging), (std::array{0x3DD17130u, 0xBD57FEE9u, 0x3E0B4396u, 0xBE27EF9Eu}));

  // A steep normal drives both angles into the 16 degree limit, where the
  // velocity toward it is removed.
  SurfaceAttitudeState steep{0.27f, -0.27f, 1.0f, -1.0f, true};
  ASSERT_TRUE(steep.step({-0.9f, 0.3f, 0.8f}, 1.0f, 10.0f, kDt));
  EXPECT_EQ(bits_of(steep), (std::array{0x3E8EFA35u, 0xBE8EFA35u, 0u, 0u}));
}

TEST(SurfaceAttitude, ALongStepIntegratesOnlyAThirtiethOfASecond) {
  SurfaceAttitudeState long_step = tilted();
  SurfaceAttitudeState capped = tilted();
  ASSERT_TRUE(long_step.step({0.2f, 0.95f, -0.3f}, 0.8f, 5.0f, 0.1f));
  ASSERT_TRUE(capped.step({0.2f, 0.95f, -0.3f}, 0.8f, 5.0f, kSurfaceAttitudeMaxStepSeconds));
  EXPECT_EQ(bits_of(long_step), bits_of(capped));
  EXPECT_EQ(bits_of(long_step), (std::array{0x3DD1B718u, 0xBD6BEDFBu, 0x3D9374BCu, 0xBE6978D6u}));
  EXPECT_EQ(f32_bits(kSurfaceAttitudeMaxStepSeconds), 0x3D088889u);  // 0.033333335
}

// Engage: clearance 2.5..20 and weight at least 0.2; once active it is kept
// within clearance 2..24 and weight above 0.05.
TEST(SurfaceAttitude, TheInfluenceEngagesAndSustainsInTwoBands) {
  struct Case {
    bool active_before;
    std::optional<float> clearance;
    float weight;
    bool active_after;
  };
  const Case cases[] = {
      {false, 22.0f, 1.0f, false}, {true, 22.0f, 1.0f, true},    {false, 2.5f, 0.2f, true},
      {false, 2.4f, 1.0f, false},  {true, 2.0f, 0.06f, true},    {true, 1.9f, 1.0f, false},
      {true, 24.5f, 1.0f, false},  {true, 10.0f, 0.05f, false},  {false, 10.0f, 0.19f, false},
      {true, std::nullopt, 1.0f, false}, {false, 10.0f, 7.0f, true},  // the weight is clamped to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.active_before << ' ' << c.clearance.value_or(-1.0f) << ' ' << c.weight);
    SurfaceAttitudeState s;
    s.influence_active = c.active_before;
    ASSERT_TRUE(s.step({0.0f, 1.0f, 0.0f}, c.weight, c.clearance, kDt));
    EXPECT_EQ(s.influence_active, c.active_after);
  }
}

// A normal that is too short, not finite or has no positive y counts as
// straight up: the ship levels out even while the influence is active.
TEST(SurfaceAttitude, ADegenerateNormalLevelsTheShip) {
  const std::array<float, 3> normals[] = {
      {0.0f, 0.0f, 1.0f}, {0.3f, -0.9f, 0.1f}, {0.0f, 0.00001f, 0.0f}, {kNaN, 1.0f, 0.0f}};
  for (const auto& normal : normals) {
    SurfaceAttitudeState s;
    ASSERT_TRUE(s.step(normal, 1.0f, 5.0f, kDt));
    EXPECT_TRUE(s.influence_active);
    EXPECT_EQ(bits_of(s), (std::array{0u, 0u, 0u, 0u}));
  }
}

TEST(SurfaceAttitude, RefusedInputsLeaveTheStateAlone) {
  struct Case {
    float weight;
    std::optional<float> clearance;
    float dt;
    std::string text;
  };
  const Case cases[] = {
      {kNaN, 5.0f, kDt, "volume_weight must be finite"},
      {1.0f, 5.0f, std::numeric_limits<float>::infinity(), "delta_seconds must be finite"},
      {1.0f, 5.0f, -kDt, "delta_seconds is outside its valid range"},
      {1.0f, kNaN, kDt, "clearance must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SurfaceAttitudeState s = tilted();
    const auto r = s.step({0.2f, 0.95f, -0.3f}, c.weight, c.clearance, c.dt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.text);
    EXPECT_EQ(bits_of(s), bits_of(tilted()));
    EXPECT_FALSE(s.influence_active);
  }
}

TEST(SurfaceAttitude, AZeroStepOnlyUpdatesTheInfluence) {
  SurfaceAttitudeState s = tilted();
  ASSERT_TRUE(s.step({0.2f, 0.95f, -0.3f}, 1.0f, 5.0f, 0.0f));
  EXPECT_TRUE(s.influence_active);
  EXPECT_EQ(bits_of(s), bits_of(tilted()));
}

}  // namespace
}  // namespace surface_attitude_test
}  // namespace qorv_simulation
