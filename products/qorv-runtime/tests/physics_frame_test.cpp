// Physics frames: vectors rotated into the world, ship frames placed by a
// transform and orientations built from forward and up, with golden bit
// patterns and an independent check that each orientation turns local +Z
// onto the forward direction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "qorv_runtime/physics_frame.h"
#include "qorv_simulation/float_rules.h"

namespace qorv_runtime::physics_frame {
namespace physics_frame_test {
namespace {

using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_simulation::f32_bits;
using qorv_simulation::f32_from_bits;

std::array<std::uint32_t, 3> bits_of(const Vector3& v) { return {f32_bits(v[0]), f32_bits(v[1]), f32_bits(v[2])}; }
std::array<std::uint32_t, 4> bits_of(const PhysicsOrientation& q) {
  return {f32_bits(q.w), f32_bits(q.x), f32_bits(q.y), f32_bits(q.z)};
}

const PhysicsOrientation kYaw45{0.9238795f, 0.0f, 0.38268343f, 0.0f};

TEST(PhysicsFrame, LocalVectorsTurnIntoTheWorldWithFixedBits) {
  // The identity returns the vector; the rotation is used as given, never
  // normalised, so a quaternion of length 1.0044 still gives fixed bits.
  EXPECT_EQ(bits_of(local_vector_to_world({}, {1.5f, -2.25f, 7.0f})),
            (std::array{0x3FC00000u, 0xC0100000u, 0x40E00000u}));
  EXPECT_EQ(bits_of(local_vector_to_world({0.8f, 0.1f, 0.5f, -0.3f}, {1.5f, -2.25f, 7.0f})),
            (std::array{0x408B5C29u, 0xC0B2E148u, 0x4018A3D7u}));
  EXPECT_EQ(bits_of(local_vector_to_world(kYaw45, {0.4f, 1.1f, -3.2f})),
            (std::array{0xBFFD6D53u, 0x3F8CCCCDu, 0xC022EADBu}));
}

TEST(PhysicsFrame, AShipFrameIsPlacedByTheTransform) {
  PhysicsTransform transform;
  transform.orientation = kYaw45;
  transform.position = {100.0f, 5.5f, -42.0f};
  const vevo_daza_dove::ShipFrame frame{{0.4, 1.1, -3.2}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}};
  const auto world = world_ship_frame(frame, transform);
  ASSERT_TRUE(world);
  EXPECT_EQ(bits_of(world->position), (std::array{0x42C40A4Bu, 0x40D33333u, 0xC2322EAEu}));
  EXPECT_EQ(world->forward, local_vector_to_world(kYaw45, {0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(world->up, local_vector_to_world(kYaw45, {0.0f, 1.0f, 0.0f}));
}

TEST(PhysicsFrame, ACoordinateOutsideTheFloatRangeGivesNoFrame) {
  PhysicsTransform transform;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const vevo_daza_dove::ShipFrame bad_frames[] = {
      {{1e39, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}},
      {{0.0, 0.0, 0.0}, {0.0, -1e39, 1.0}, {0.0, 1.0, 0.0}},
      {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {nan, 1.0, 0.0}},
      {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, std::numeric_limits<double>::infinity(), 0.0}},
  };
  for (const auto& frame : bad_frames) EXPECT_FALSE(world_ship_frame(frame, transform));
  // The largest float itself is accepted; its sum with the position is not finite.
  const vevo_daza_dove::ShipFrame edge{{3.4028234663852886e38, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}};
  EXPECT_TRUE(world_ship_frame(edge, transform));
  transform.position.x = 3.0e38f;
  EXPECT_FALSE(world_ship_frame(edge, transform));
}

TEST(PhysicsFrame, OrientationsFromForwardAndUpKeepTheirBits) {
  struct Case {
    const char* name;
    Vector3 forward;
    Vector3 up;
    std::array<std::uint32_t, 4> q;
  };
  const Case cases[] = {
      {"identity", {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {0x3F800000u, 0u, 0u, 0u}},
      {"general", {0.3f, -0.2f, 0.9f}, {0.1f, 1.0f, 0.05f}, {0x3F7AF743u, 0x3DC489E3u, 0x3E272B51u, 0xBD636554u}},
      {"half turn about X", {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {0u, 0x3F800000u, 0u, 0u}},
      {"half turn about Y", {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, {0u, 0u, 0x3F800000u, 0u}},
      {"half turn about Z", {0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}, {0u, 0u, 0u, 0x3F800000u}},
      // Up parallel to forward: world up stands in.
      {"up along forward", {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0x3F3504F4u, 0u, 0x3F3504F4u, 0u}},
      // Forward along world up too: world X stands in.
      {"forward straight up",
       {0.0f, 3.0f, 0.0f},
       {0.0f, 1.0f, 0.0f},
       {0xBF000000u, 0x3F000000u, 0x3F000000u, 0x3F000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = frame_orientation(c.forward, c.up);
    ASSERT_TRUE(q);
    EXPECT_EQ(bits_of(*q), c.q);
  }
}

TEST(PhysicsFrame, AForwardTooShortOrNotANumberGivesNoOrientation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(frame_orientation({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
  EXPECT_FALSE(frame_orientation({1e-7f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
  EXPECT_FALSE(frame_orientation({nan, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}));
  EXPECT_TRUE(frame_orientation({2e-6f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
  // An up that gives no usable right direction, NaN included, falls back to world up.
  const auto level = frame_orientation({0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f});
  EXPECT_EQ(bits_of(*frame_orientation({0.0f, 0.0f, 1.0f}, {nan, 1.0f, 0.0f})), bits_of(*level));
  EXPECT_EQ(bits_of(*frame_orientation({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f})), bits_of(*level));
}

// Whatever forward and up are, the orientation turns local +Z onto the unit
// forward direction and local +Y into the half-space of up.
TEST(PhysicsFrame, OrientationsTurnLocalForwardOntoTheForwardDirection) {
  std::mt19937 random(6103);
  std::uniform_real_distribution<float> component(-10.0f, 10.0f);
  for (int i = 0; i < 20000; ++i) {
    const Vector3 forward{component(random), component(random), component(random)};
    const Vector3 up{component(random), component(random), component(random)};
    const auto q = frame_orientation(forward, up);
    ASSERT_TRUE(q);
    const double length = std::sqrt(double{forward[0]} * forward[0] + double{forward[1]} * forward[1] +
                                    double{forward[2]} * forward[2]);
    const Vector3 turned = local_vector_to_world(*q, {0.0f, 0.0f, 1.0f});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], forward[k] / length, 2e-6) << i;
    const Vector3 turned_up = local_vector_to_world(*q, {0.0f, 1.0f, 0.0f});
    const double along_up = double{turned_up[0]} * up[0] + double{turned_up[1]} * up[1] + double{turned_up[2]} * up[2];
    EXPECT_GE(along_up, -1e-4) << i;
  }
}

}  // namespace
}  // namespace physics_frame_test
}  // namespace qorv_runtime::physics_frame
