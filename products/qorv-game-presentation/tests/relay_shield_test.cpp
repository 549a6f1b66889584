// Relay shield spheres: fitted around a product's tower parts, or the
// default sphere sized by the tile.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "arena_fixture.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_testing/counting_allocator.h"

namespace relay_shield_test {
namespace {

namespace shield = qorv_game_presentation::relay_shield;
using game_presentation_testing::arena_with;
using game_presentation_testing::component;
using game_presentation_testing::socket;
using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocketKind;
using qorv_presentation::Vec3;
using Role = ArenaInfrastructureRole;

// A relay tower: collar, frame on it, crown on the frame, beacon on the
// crown, all millimetres.
std::vector<ArenaInfrastructureComponent> tower() {
  // Positions are relative to the parent, and sizes are half extents. The crown has index 3 but
  // comes third, and the beacon names parent 3, so parents must be found by the component's own
  // index; going by list position, the beacon would be its own parent.
  return {component(0, Role::BayCollar, std::nullopt, {0, 0, 0}, {2500, 300, 2500}),
          component(1, Role::TowerFrame, 0, {0, 3000, 0}, {1200, 3000, 1200}),
          component(3, Role::TowerCrown, 1, {0, 7600, 0}, {1400, 600, 1400}),
          component(2, Role::Beacon, 3, {0, 1000, 0}, {300, 400, 300})};
}

// The radius is half the box diagonal plus 8 percent. The tests compare it exactly, so the order
// of the operations and of the arguments matters: another order can round to a different float.
float radius_of(float dx, float dy, float dz) { return std::sqrt(dx * dx + dy * dy + dz * dz) * 1080.0f / 1000.0f; }

TEST(RelayShield, DefaultSphereOnTileEight) {
  const auto arena = arena_with({socket(0, 40, 80)});
  const auto geometry = shield::relay_shield_geometry(arena, 0);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_TRUE(geometry->present);
  // On tile 8 this gives 1.6 for the horizontal half size and 2.1333 for the vertical one. The
  // centre then lies at 1.24 + 2.1333, about 3.37 above the ground.
  const float a = 0.3f * 8.0f * 0.6666667f;
  const float b = 0.4f * 8.0f * 0.6666667f;
  EXPECT_FLOAT_EQ(b, 2.1333334f);
  EXPECT_FLOAT_EQ(a, 1.6f);
  EXPECT_EQ(geometry->centre, (Vec3{40.0f, 0.155f * 8.0f + b, 80.0f}));
  EXPECT_EQ(geometry->radius, radius_of(b, a, a));
}

// The second argument is a position in the socket table. A hangar root and a position past the end
// give the same empty result, so a caller cannot tell them apart.
TEST(RelayShield, NoneForHangarRootsAndPastTheTable) {
  const auto arena = arena_with({socket(0, 0, 0, ArenaSocketKind::HangarRoot), socket(1, 0, 0)});
  EXPECT_FALSE(shield::relay_shield_geometry(arena, 0).has_value());
  EXPECT_TRUE(shield::relay_shield_geometry(arena, 1).has_value());
  EXPECT_FALSE(shield::relay_shield_geometry(arena, 2).has_value());
}

TEST(RelayShield, FittedAroundTheTowerPartsAlongTheParentChain) {
  // Frame y [0, 6]; crown at 10.6 +- 0.6; beacon at 11.6 +- 0.4: box x, z
  // [-1.4, 1.4], y [0, 12].
  const auto fitted = shield::fitted_relay_shield(tower());
  ASSERT_TRUE(fitted.has_value());
  // The collar is left out of the box. Its half width of 2.5 would widen the sphere and its lower
  // edge at -0.3 would shift the centre away from 6.
  EXPECT_EQ(fitted->centre, (Vec3{0.0f, 6.0f, 0.0f}));
  EXPECT_EQ(fitted->radius, radius_of(1.4f, 6.0f, 1.4f));

  // On a socket standing at world y 2 the sphere rises with it; the root
  // height is not used.
  auto s = socket(0, 40, 80);
  // The socket height is in world units while components are in millimetres, so the fitted centre
  // of 6.0 is added to 2 and gives 8.0.
  s.world_y = 2;
  s.deployment_assembly_index = 0;
  auto arena = arena_with({s});
  ArenaInfrastructureProduct product;
  // A large value on purpose: if the root height were used, the centre would be 9 units higher.
  product.root_y_millimeters = 9000;
  product.components = tower();
  arena.infrastructure_products = {product};
  const auto geometry = shield::relay_shield_geometry(arena, 0);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->centre, (Vec3{40.0f, 8.0f, 80.0f}));
  EXPECT_EQ(geometry->radius, fitted->radius);
}

TEST(RelayShield, FittingRules) {
  struct Case {
    const char* name;
    std::vector<ArenaInfrastructureComponent> components;
    // An empty centre means that no sphere is expected, and the radius is then not looked at.
    std::optional<Vec3> centre;
    float radius = 0.0f;
  };
  // For the overflow, 2,000,000,000 fits in a signed 32-bit number but the sum of 4,000,000,000
  // along the chain does not, so the whole fit is refused. A scale of 2000 doubles the half sizes
  // to 2, 1 and 0.5 before the odd turn swaps the outer two.
  const Case cases[] = {
      {"no tower part", {component(0, Role::BayCollar, std::nullopt, {0, 0, 0}, {2500, 300, 2500})}, std::nullopt},
      {"own index outside the list",
       {component(0, Role::TowerFrame, std::nullopt, {0, 0, 0}, {1000, 1000, 1000}),
        component(2, Role::Beacon, 0, {0, 0, 0}, {1000, 1000, 1000})},
       std::nullopt},
      {"position overflows 32 bits",
       {component(0, Role::TowerFrame, std::nullopt, {0, 2'000'000'000, 0}, {1000, 1000, 1000}),
        component(1, Role::Beacon, 0, {0, 2'000'000'000, 0}, {1000, 1000, 1000})},
       std::nullopt},
      {"parent outside the list counts as none",
       {component(0, Role::TowerFrame, 5, {1000, 2000, 3000}, {1000, 1000, 1000})}, Vec3{1.0f, 2.0f, 3.0f},
       radius_of(1.0f, 1.0f, 1.0f)},
      {"odd yaw swaps x and z, scale widens",
       {component(0, Role::TowerEnergy, std::nullopt, {0, 0, 0}, {1000, 500, 250}, 2000, 3)}, Vec3{0.0f, 0.0f, 0.0f},
       radius_of(0.5f, 1.0f, 2.0f)},
  };
  for (const Case& c : cases) {
    const auto fitted = shield::fitted_relay_shield(c.components);
    // Both must agree before either is read, as the lines below use the sphere and the expected
    // centre without another check.
    ASSERT_EQ(fitted.has_value(), c.centre.has_value()) << c.name;
    if (!fitted) continue;
    EXPECT_EQ(fitted->centre, *c.centre) << c.name;
    EXPECT_EQ(fitted->radius, c.radius) << c.name;
  }

  // A product without tower parts, or one outside the product table, gives
  // the default sphere.
  auto s = socket(0, 0, 0);
  s.deployment_assembly_index = 0;
  auto arena = arena_with({s});
  ArenaInfrastructureProduct collar;
  // The collar-only product is the first case again, for which the fit gives nothing, so the
  // geometry has to fall back.
  collar.components = cases[0].components;
  arena.infrastructure_products = {collar};
  const auto fallback = shield::relay_shield_geometry(arena, 0);
  const auto plain = shield::relay_shield_geometry(arena_with({socket(0, 0, 0)}), 0);
  ASSERT_TRUE(fallback && plain);
  EXPECT_EQ(fallback->centre, plain->centre);
  EXPECT_EQ(fallback->radius, plain->radius);
  // There is one product, at position 0, so 1 points just past the table.
  arena.sockets[0].deployment_assembly_index = 1;
  EXPECT_EQ(shield::relay_shield_geometry(arena, 0)->centre, plain->centre);
}

// A tower of any height is fitted along its whole chain, and one of
// ordinary size is fitted without allocating: a strategic update with a
// relay-shield cue fits one every time.
TEST(RelayShield, FitsAnyTowerAndAnOrdinaryOneWithoutAllocating) {
  // 64 and 65 lie on both sides of the size up to which no allocation is allowed. Larger towers
  // may allocate, but must still be fitted exactly.
  for (const std::uint32_t count : {4u, 64u, 65u, 200u}) {
    SCOPED_TRACE(count);
    // Frames stacked 1 m apart, each 1 m tall: y from 0.5 to count + 0.5.
    std::vector<ArenaInfrastructureComponent> stack;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each frame hangs on the one before, so the last position is a sum over the whole chain.
      // With four frames the centres lie at 1 to 4, the box runs from 0.5 to 4.5 and its centre is
      // 2.5.
      stack.push_back(component(i, Role::TowerFrame, i == 0 ? std::nullopt : std::optional<std::uint32_t>(i - 1),
                                {0, 1000, 0}, {500, 500, 500}));
    }
    // The counter is read right around the fit, after the list has been built and before any
    // check, so allocations made by the test itself do not count.
    const std::uint64_t before = qorv_testing::allocation_count();
    const auto fitted = shield::fitted_relay_shield(stack);
    const std::uint64_t allocations = qorv_testing::allocation_count() - before;
    ASSERT_TRUE(fitted.has_value());
    const float half_height = static_cast<float>(count) * 0.5f;
    EXPECT_EQ(fitted->centre, (Vec3{0.0f, 0.5f + half_height, 0.0f}));
    EXPECT_EQ(fitted->radius, radius_of(0.5f, half_height, 0.5f));
    if (count <= 64) {
      EXPECT_EQ(allocations, 0u);
    }
  }

  auto s = socket(0, 40, 80);
  s.deployment_assembly_index = 0;
  auto arena = arena_with({s});
  ArenaInfrastructureProduct product;
  product.components = tower();
  arena.infrastructure_products = {product};
  // The same demand on the full path from socket to product to fitted sphere, so looking up the
  // product must not copy its component list.
  const std::uint64_t before = qorv_testing::allocation_count();
  EXPECT_TRUE(shield::relay_shield_geometry(arena, 0).has_value());
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

}  // namespace

}  // namespace relay_shield_test
