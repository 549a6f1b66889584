// Arena primitives and ship boxes as host physics shapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "qorv_runtime/physical_arena_world.h"
#include "qorv_runtime/physical_ship_world/geometry.h"

namespace qorv_runtime {
namespace physical_shapes_test {
namespace {

using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::ArenaCollisionKind;
using qorv_host_api::PhysicsShape;

// The three centre values differ from each other, and so do the three half extents, so a
// conversion that swaps two axes gives a wrong array. The values are small whole numbers that
// floats hold exactly, which lets the tests compare with plain equality.
ArenaCollisionBox primitive(ArenaCollisionKind kind, std::int32_t axis_x, std::int32_t axis_z) {
  ArenaCollisionBox box;
  box.kind = kind;
  box.center_x = 10;
  box.center_y = -4;
  box.center_z = 7;
  box.half_extent_x = 3;
  box.half_extent_y = 1;
  box.half_extent_z = 2;
  box.slope_axis_x = axis_x;
  box.slope_axis_z = axis_z;
  return box;
}

// A ramp is accepted with one axis at plus or minus 1 and the other at 0, and that sign and axis
// pick the shape kind. A box must carry a zero axis: {kBox, 1, 0} is refused rather than having
// its axis ignored.
TEST(ArenaCollisionShape, KindsFollowTheRampAxis) {
  constexpr auto kBox = ArenaCollisionKind::Box;
  constexpr auto kRamp = ArenaCollisionKind::Ramp;
  struct Case {
    ArenaCollisionKind kind;
    std::int32_t axis_x, axis_z;
    std::optional<std::uint8_t> shape_kind;  // none: refused
  };
  const Case cases[] = {
      {kBox, 0, 0, PhysicsShape::kBox},
      {kRamp, -1, 0, PhysicsShape::kRampTowardsNegativeX},
      {kRamp, 1, 0, PhysicsShape::kRampTowardsPositiveX},
      {kRamp, 0, -1, PhysicsShape::kRampTowardsNegativeZ},
      {kRamp, 0, 1, PhysicsShape::kRampTowardsPositiveZ},
      {kRamp, 0, 0, std::nullopt},   // a ramp needs a slope axis
      {kBox, 1, 0, std::nullopt},    // a box has none
      {kBox, 0, -1, std::nullopt},
      {kRamp, 1, 1, std::nullopt},
      {kRamp, 2, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " axis " << c.axis_x << ',' << c.axis_z);
    const auto shape = physical_arena_world::collision_shape(primitive(c.kind, c.axis_x, c.axis_z));
    // Refused rows share one text whatever the reason, so the caller learns that the primitive
    // failed but not which field caused it.
    if (!c.shape_kind) {
      ASSERT_FALSE(shape);
      EXPECT_EQ(message(shape.error()), "compiled arena collision primitive is not representable");
      continue;
    }
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind, *c.shape_kind);
    // Position and size come through unchanged for each accepted kind; the ramp direction shows up
    // in the kind alone.
    EXPECT_EQ(shape->centre, (std::array<float, 3>{10.0f, -4.0f, 7.0f}));
    EXPECT_EQ(shape->half_extents, (std::array<float, 3>{3.0f, 1.0f, 2.0f}));
  }
}

TEST(ArenaCollisionShape, CoordinatesMustConvertExactlyAndExtentsBePositive) {
  struct Case {
    const char* what;
    // A pointer to member lets each row overwrite one field of an otherwise valid box, so a
    // refusal can come from that field alone.
    std::int32_t ArenaCollisionBox::*field;
    std::int32_t value;
    bool accepted;
  };
  // A float has 24 significant bits, so 16,777,217 would round to 16,777,216 and the box would
  // shift by one unit. The limit is on magnitude: the lowest integer, -2^31, is a power of two
  // that a float holds exactly, yet it is refused too.
  const Case cases[] = {
      {"centre at -2^24", &ArenaCollisionBox::center_x, -16'777'216, true},
      {"centre at 2^24", &ArenaCollisionBox::center_z, 16'777'216, true},
      {"centre past 2^24", &ArenaCollisionBox::center_y, 16'777'217, false},
      {"centre below -2^24", &ArenaCollisionBox::center_x, -16'777'217, false},
      {"half extent 2^24", &ArenaCollisionBox::half_extent_y, 16'777'216, true},
      {"half extent past 2^24", &ArenaCollisionBox::half_extent_x, 16'777'217, false},
      {"half extent 0", &ArenaCollisionBox::half_extent_z, 0, false},
      {"negative half extent", &ArenaCollisionBox::half_extent_y, -1, false},
      {"lowest integer", &ArenaCollisionBox::center_z, std::numeric_limits<std::int32_t>::min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaCollisionBox box = primitive(ArenaCollisionKind::Box, 0, 0);
    box.*c.field = c.value;
    const auto shape = physical_arena_world::collision_shape(box);
    EXPECT_EQ(shape.has_value(), c.accepted);
  }
  // Both limits are used in one box to show that the converted values, and not just the verdict,
  // are exact at the edge.
  ArenaCollisionBox far = primitive(ArenaCollisionKind::Box, 0, 0);
  far.center_x = -16'777'216;
  far.half_extent_y = 16'777'216;
  const auto shape = physical_arena_world::collision_shape(far);
  EXPECT_EQ(shape->centre[0], -16777216.0f);
  EXPECT_EQ(shape->half_extents[1], 16777216.0f);
}

// Only x and the kind vary. The fixed y and z values are sums of powers of two, so narrowing them
// from double to float loses nothing.
vevo_daza_dove::ShipGameplayCollisionShape ship_box(double cx, double hx, std::string kind = "box") {
  vevo_daza_dove::ShipGameplayCollisionShape box;
  box.id = "b";
  box.kind = std::move(kind);
  box.center = {cx, 0.25, -1.5};
  box.half_extents = {hx, 0.5, 2.0};
  return box;
}

TEST(ShipCollisionShapes, EveryBoxBecomesABoxShapeOrTheListIsRefused) {
  namespace geometry = physical_ship_world::geometry;
  const std::vector<vevo_daza_dove::ShipGameplayCollisionShape> good = {ship_box(0.1, 1.0), ship_box(-2.0, 0.75)};
  const auto shapes = geometry::collision_shapes(good);
  ASSERT_TRUE(shapes);
  ASSERT_EQ(shapes->size(), 2u);
  EXPECT_EQ((*shapes)[0].kind, PhysicsShape::kBox);
  // 0.1 has no exact binary form, yet it is accepted: ship bounds may round to the nearest float,
  // while arena coordinates past 2^24 are refused instead of rounded.
  EXPECT_EQ((*shapes)[0].centre, (std::array<float, 3>{0.1f, 0.25f, -1.5f}));
  EXPECT_EQ((*shapes)[1].half_extents, (std::array<float, 3>{0.75f, 0.5f, 2.0f}));
  // An empty list is a success with no shapes, not an error.
  EXPECT_TRUE(geometry::collision_shapes({})->empty());

  // The checks must hold for the value after narrowing to float. 1e39 is finite as a double but
  // above the largest float, about 3.4e38, and 1e-50 lies below the smallest positive float, about
  // 1.4e-45, so it becomes 0 and fails as an extent.
  const vevo_daza_dove::ShipGameplayCollisionShape refused[] = {
      ship_box(0.0, 1.0, "sphere"),
      ship_box(std::numeric_limits<double>::quiet_NaN(), 1.0),
      ship_box(1e39, 1.0),     // beyond the float range
      ship_box(0.0, 0.0),
      ship_box(0.0, -1.0),
      ship_box(0.0, 1e-50),    // positive, but 0 as a float
      ship_box(0.0, std::numeric_limits<double>::infinity()),
  };
  for (const auto& box : refused) {
    // The bad box comes second, after a good one, so the conversion has to drop what it has
    // already built and refuse the list as a whole.
    const std::vector<vevo_daza_dove::ShipGameplayCollisionShape> list = {ship_box(0.0, 1.0), box};
    const auto result = geometry::collision_shapes(list);
    ASSERT_FALSE(result) << box.kind << ' ' << box.center.x << ' ' << box.half_extents.x;
    EXPECT_EQ(geometry::message(result.error()), "physical ship collision bounds are not representable");
  }
}

}  // namespace
}  // namespace physical_shapes_test
}  // namespace qorv_runtime
