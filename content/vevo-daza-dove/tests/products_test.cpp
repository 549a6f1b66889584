// The gameplay collision product, the destruction product and the cockpit
// cell, and the order of all fourteen section steps, over the shipped
// manifest. Each row says what it renews besides "artifactID": the gameplay
// collision "productIdentity" (I) and its "radiusMillimeters" (R).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/ship_fixture.h"
#include "vevo_daza_dove/cockpit_cell.h"
#include "vevo_daza_dove/gameplay_collision.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"

namespace products_test {
namespace {

using namespace vevo_daza_dove;
using ship_fixture::admitted;
using ship_fixture::CanonicalValue;
using ship_fixture::json;
using ship_fixture::Manifest;
using ship_fixture::refused_with;

enum class Renew { None, I, IR };

struct Row {
  const char* name;
  // Receives a fresh copy of the shipped manifest, so a change cannot leak into the next row.
  std::function<void(Manifest&)> change;
  Renew renew;
  std::string_view message;  // empty: admitted
};

void expect_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    Manifest m = Manifest::golden();
    row.change(m);
    // The radius has to be renewed first because the identity covers it. In the other order the
    // identity would already be stale when the manifest is prepared, and the row would be refused
    // for that and not for the fault it describes.
    if (row.renew == Renew::IR) m.renew_shield_radius();
    if (row.renew != Renew::None) m.renew_product_identity();
    // The fixture renews artifactID at this point unless told to keep it, so a row does not fail
    // merely because its change altered the document.
    const auto result = m.prepare();
    if (row.message.empty()) {
      EXPECT_TRUE(admitted(result)) << row.name;
    } else {
      // Every refusal in these tables is of kind Validation, so the rows give only the message; a
      // fault reported with another kind fails here.
      EXPECT_TRUE(refused_with(result, ShipDataErrorKind::Validation, row.message)) << row.name;
    }
  }
}

// Shortest text that reads back as `v`.
std::string text(double v) {
  char buffer[64];
  // Without a precision argument to_chars writes the shortest text that restores the same double.
  // The rows that move a value by one ulp depend on this, since a rounded text would land on a
  // neighbouring number. The buffer is larger than any such text.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// up and down step to the neighbouring double, the smallest change possible, to show that a
// comparison has no tolerance.
double up(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()); }
double down(double v) { return std::nextafter(v, -std::numeric_limits<double>::infinity()); }

TEST(GameplayCollision, ShippedProductMatchesItsPublishedFigures) {
  const ShipManifest m = ship_fixture::golden_typed();
  const auto& product = m.gameplay_collision;
  // The length guards the layout: a field added, dropped or written in another width changes it,
  // even where the identity would be recomputed to match.
  EXPECT_EQ(gameplay_collision::gameplay_collision_preimage(product).size(), 990u);
  // The farthest corner belongs to wing-slab-00, at x 2.398, y 0.24 and z -9.35, about 9.65559 m
  // from the origin. A margin of 1080 permille makes that about 10428.04 mm, and rounding up gives
  // 10429.
  EXPECT_EQ(gameplay_collision::required_shield_radius_millimeters(product.shapes, 1080), 10429u);
  EXPECT_EQ(product.shield_surface.radius_millimeters, 10429u);
  EXPECT_EQ(gameplay_collision::gameplay_collision_identity(product), product.product_identity);
  // Compares by value, so a negative zero would pass here; the next test looks at the bits.
  EXPECT_EQ(product.maximum_outward_error_metres, 0.0);
  ASSERT_EQ(product.shapes.size(), 9u);
  EXPECT_EQ(product.shapes[5].half_extents.z, 3.0749999999999993);
}

TEST(GameplayCollision, ShippedProductIsExactlyTheBuiltInOne) {
  // The game's product field by field, boxes as the 64-bit floats nearest to
  // their published decimal texts; its identity was worked out apart from this
  // code from the preimage layout, so a field written out of order or in the
  // wrong width fails here even though the generator renews the identity.
  const ShipGameplayCollisionProduct& p = ship_fixture::golden_typed().gameplay_collision;
  EXPECT_EQ(p.id, "re-d2-erozivadev-gameplay-collision-v3");
  EXPECT_EQ(p.method, "hull-station-and-cockpit-boxes-plus-shield-sphere-v3");
  EXPECT_EQ(p.equipment_policy, "fixed-pressure-shell-only");
  // The bit pattern is compared because -0.0 == 0.0 holds for doubles, although the two differ in
  // the bytes that enter the identity.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(p.maximum_outward_error_metres), 0u);
  EXPECT_EQ(p.shield_surface.id, "re-d2-erozivadev-player-shield-sphere-v1");
  EXPECT_EQ(p.shield_surface.kind, "sphere");
  const ShipVector3& centre = p.shield_surface.center;
  // The OR of the three patterns is zero only if all three coordinates are positive zero; a single
  // -0 would leave its sign bit set.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(centre.x) | std::bit_cast<std::uint64_t>(centre.y) |
                std::bit_cast<std::uint64_t>(centre.z),
            0u);
  EXPECT_EQ(p.shield_surface.radius_millimeters, 10429u);
  EXPECT_EQ(p.shield_surface.hull_margin_permille, 1080u);
  // The literal is compared with both the stored text and the computed identity. Comparing those
  // two with each other alone would not notice a change that altered both alike.
  EXPECT_EQ(p.product_identity, "68e51990d98f3ebcc6f9ea0d");
  EXPECT_EQ(gameplay_collision::gameplay_collision_identity(p), "68e51990d98f3ebcc6f9ea0d");

  // Centres come first, then half extents, both in metres. Values such as 0.07999999999999996 must
  // keep all their digits: shortened to 0.08 they would name another double and so another
  // identity.
  const ShipGameplayCollisionShape built_in[] = {
      {"core-slab-00", "box", {0, 0.07999999999999996, -6.7875},
       {0.739, 0.72, 2.5625}},
      {"core-slab-01", "box", {0, 0.11330089905542307, -2.4825},
       {1.5926363636363634, 1.0533008990554231, 1.7424999999999997}},
      {"core-slab-02", "box", {0, -0.18200918349503442, 1.1974999999999998},
       {0.9517749999999998, 0.7979908165049656, 1.9375}},
      {"core-slab-03", "box", {0, 0.024999999999999994, 4.995},
       {0.2803749999999999, 0.42499999999999993, 1.8600000000000003}},
      {"core-slab-04", "box", {0, 0.009999999999999995, 7.5525},
       {0.02859999999999992, 0.09, 0.6974999999999998}},
      {"wing-slab-00", "box", {0, 0.03, -6.275},
       {2.398, 0.21000000000000002, 3.0749999999999993}},
      {"wing-slab-01", "box", {0, 0.03, -0.7300000000000002},
       {3.9077875, 0.21000000000000002, 2.4700000000000006}},
      {"wing-slab-02", "box", {0, -0.010000000000000037, 4.2975},
       {0.9074687499999996, 0.16999999999999998, 2.5575}},
      {"cockpit-cell", "box", {0, 0.15106096748356712, 1.6624999999999996},
       {0.5833915463414633, 1.1310609674835672, 1.4525000000000001}},
  };
  // Asserted rather than expected, since the loop indexes both arrays and must not run past a
  // shorter product.
  ASSERT_EQ(p.shapes.size(), std::size(built_in));
  for (std::size_t i = 0; i < std::size(built_in); ++i) {
    EXPECT_EQ(p.shapes[i], built_in[i]) << i;
    // The sign of x is checked by bits because == on doubles accepts -0.0 for 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.shapes[i].center.x), 0u) << i;
  }
}

TEST(GameplayCollision, RequiredShieldRadius) {
  // The first vector is the centre and the second the half extents, so a box spans c - h to c + h
  // on each axis.
  const auto box = [](ShipVector3 c, ShipVector3 h) { return ShipGameplayCollisionShape{"b", "box", c, h}; };
  using gameplay_collision::required_shield_radius_millimeters;
  const std::vector<ShipGameplayCollisionShape> tiny = {box({0, 0, 0}, {0.0005, 0.0005, 0.0005})};
  // The corner lies sqrt(3) * 0.5 mm = 0.87 mm from the origin, which rounds up to 1. A margin of
  // 1000 permille means no margin.
  EXPECT_EQ(required_shield_radius_millimeters(tiny, 1000), 1u);
  // A margin under 1000 permille would put the shield inside the hull, so no radius is given; the
  // same box works at 1000.
  EXPECT_EQ(required_shield_radius_millimeters(tiny, 999), std::nullopt);
  EXPECT_EQ(required_shield_radius_millimeters({}, 1080), std::nullopt);
  // The farthest corner is (1, 2, 1), at sqrt(6) = 2.4495 m, so 2449.49 mm rounds up to 2450. The
  // next line has a zero half extent with the centre at zero on that axis, and gets no radius.
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, 2, 0}, {1, 0, 1})}, 1000), 2450u)
      << "a zero half extent on an axis with an off-centre centre still has extent";
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, 0, 0}, {0, 1, 1})}, 1000), std::nullopt);
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, 0, 0}, {-1, 1, 1})}, 1000), std::nullopt);
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, std::nan(""), 0}, {1, 1, 1})}, 1000), std::nullopt);
  // The input is finite, but its square is not: 1e300 squared overflows to infinity, and the
  // result must be refused rather than converted to an integer.
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, 0, 0}, {1e300, 1e300, 1e300})}, 1000), std::nullopt);
  // 4.3e6 m is 4.3e9 mm, just past the largest 32-bit unsigned value.
  EXPECT_EQ(required_shield_radius_millimeters(std::vector{box({0, 0, 0}, {4.3e6, 0.1, 0.1})}, 1000), std::nullopt)
      << "beyond 4,294,967,295 mm";
}

TEST(GameplayCollision, EveryCheckInOrder) {
  // Builds the path of one field inside box i, so shape(3, "center/y") gives
  // gameplayCollision/shapes/3/center/y.
  const auto shape = [](int i, const char* field) { return "gameplayCollision/shapes/" + std::to_string(i) + "/" + field; };
  // Core slab 04 reaches z = 7.5525 + 0.6974999999999998 at the front.
  const double front = 7.5525 + 0.6974999999999998;
  // The message shows how far a manifest got. The product's identity, names, box count and outward
  // error come before the shield, and the shield's radius comes before the single boxes. This is
  // why a zero half extent on x ends as a shield fault, while on y, off centre, it ends as a shape
  // fault.
  expect_rows({
      {"shipped", [](Manifest&) {}, Renew::None, ""},
      {"radius 10428", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/radiusMillimeters", "10428"); },
       Renew::I, msg::kGameplayShieldInvalid},
      {"radius 10430", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/radiusMillimeters", "10430"); },
       Renew::I, msg::kGameplayShieldInvalid},
      {"radius 10430, identity not renewed",
       [](Manifest& m) { m.set("gameplayCollision/shieldSurface/radiusMillimeters", "10430"); }, Renew::None,
       msg::kGameplayProductInvalid},
      {"shield centre -0", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/center/y", "-0"); }, Renew::I,
       msg::kGameplayShieldInvalid},
      {"box centre x -0", [&](Manifest& m) { m.set(shape(2, "center/x"), "-0"); }, Renew::I, msg::kGameplayShapeInvalid},
      {"box centre y 0", [&](Manifest& m) { m.set(shape(3, "center/y"), "0"); }, Renew::IR, ""},
      {"box centre y -0", [&](Manifest& m) { m.set(shape(3, "center/y"), "-0"); }, Renew::IR, ""},
      {"outward error 0.01", [](Manifest& m) { m.set("gameplayCollision/maximumOutwardErrorMetres", "0.01"); },
       Renew::I, ""},
      {"outward error just above 0.01",
       [](Manifest& m) { m.set("gameplayCollision/maximumOutwardErrorMetres", "0.010000000000000002"); }, Renew::I,
       msg::kGameplayProductInvalid},
      {"outward error -0", [](Manifest& m) { m.set("gameplayCollision/maximumOutwardErrorMetres", "-0"); }, Renew::I,
       ""},
      {"outward error infinite", [](Manifest& m) { m.set("gameplayCollision/maximumOutwardErrorMetres", "1e400"); },
       Renew::I, msg::kGameplayProductInvalid},
      {"eight boxes before any shield check",
       [](Manifest& m) {
         // Two faults are planted on purpose: eight boxes and a wrong shield kind. The product
         // message shows that the count is tested first.
         m.remove("gameplayCollision/shapes/8");
         m.set("gameplayCollision/shieldSurface/kind", "\"ball\"");
       },
       Renew::I, msg::kGameplayProductInvalid},
      {"ten boxes", [](Manifest& m) { m.append("gameplayCollision/shapes", m.at("gameplayCollision/shapes/0")); },
       Renew::I, msg::kGameplayProductInvalid},
      {"an identifier twice, also out of place", [&](Manifest& m) { m.set_text(shape(3, "id"), "core-slab-00"); },
       Renew::I, msg::kIdentifiersNotUnique},
      {"boxes in another order",
       [&](Manifest& m) {
         // The first box is copied before its place is overwritten; otherwise both places would
         // end up holding the second box. The set of boxes is unchanged, so only their order can
         // cause the refusal.
         const auto first = m.at("gameplayCollision/shapes/0");
         m.set_value("gameplayCollision/shapes/0", m.at("gameplayCollision/shapes/1"));
         m.set_value("gameplayCollision/shapes/1", first);
       },
       Renew::I, msg::kGameplayShapeInvalid},
      {"zero half extent off centre", [&](Manifest& m) { m.set(shape(0, "halfExtents/y"), "0"); }, Renew::IR,
       msg::kGameplayShapeInvalid},
      {"zero half extent on x: no radius", [&](Manifest& m) { m.set(shape(0, "halfExtents/x"), "0"); }, Renew::I,
       msg::kGameplayShieldInvalid},
      {"infinite box centre: no radius", [&](Manifest& m) { m.set(shape(4, "center/z"), "1e400"); }, Renew::I,
       msg::kGameplayShieldInvalid},
      {"box kind", [&](Manifest& m) { m.set_text(shape(1, "kind"), "Box"); }, Renew::I, msg::kGameplayShapeInvalid},
      {"face beyond the bounds by under 1e-9",
       [&](Manifest& m) { m.set("bounds/maximum/z", text(front - 5e-10)); }, Renew::None, ""},
      {"face beyond the bounds by 1e-6", [&](Manifest& m) { m.set("bounds/maximum/z", text(front - 1e-6)); },
       Renew::None, msg::kGameplayShapeInvalid},
      {"upper-case identity digit",
       [](Manifest& m) {
         // Replaces the first hex letter of the identity with an upper-case F. That makes the
         // identity wrong in value as well as in form, and the expected message shows that the
         // form is tested before the value is compared.
         std::string id = m.at("gameplayCollision/productIdentity").text;
         id.replace(id.find_first_of("abcdef"), 1, "F");
         m.set_text("gameplayCollision/productIdentity", id);
       },
       Renew::None, msg::kNotLowercaseHex},
      {"product id of 97 bytes", [](Manifest& m) { m.set_text("gameplayCollision/id", std::string(97, 'p')); },
       Renew::None, msg::kInvalidIdentifier},
      {"empty method", [](Manifest& m) { m.set_text("gameplayCollision/method", ""); }, Renew::None,
       msg::kInvalidIdentifier},
      {"product id of another ship",
       [](Manifest& m) { m.set_text("gameplayCollision/id", "re-d2-erozivadev-gameplay-collision-v2"); }, Renew::I,
       msg::kGameplayProductInvalid},
      {"method", [](Manifest& m) { m.set_text("gameplayCollision/method", "hull-boxes-v3"); }, Renew::I,
       msg::kGameplayProductInvalid},
      {"equipment policy", [](Manifest& m) { m.set_text("gameplayCollision/equipmentPolicy", "fixed"); }, Renew::I,
       msg::kGameplayProductInvalid},
      {"empty shield id", [](Manifest& m) { m.set_text("gameplayCollision/shieldSurface/id", ""); }, Renew::I,
       msg::kInvalidIdentifier},
      {"shield id", [](Manifest& m) { m.set_text("gameplayCollision/shieldSurface/id", "shield"); }, Renew::I,
       msg::kGameplayShieldInvalid},
      {"shield kind", [](Manifest& m) { m.set_text("gameplayCollision/shieldSurface/kind", "Sphere"); }, Renew::I,
       msg::kGameplayShieldInvalid},
      {"margin 1000", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/hullMarginPermille", "1000"); },
       Renew::IR, msg::kGameplayShieldInvalid},
      {"gameplay collision before render resources",
       [](Manifest& m) {
         // The render resources are emptied too, which would be a fault of a later step; the
         // product message must still win.
         m.set_text("gameplayCollision/equipmentPolicy", "fixed");
         m.set("renderResources", "[]");
       },
       Renew::I, msg::kGameplayProductInvalid},
      {"bounds before gameplay collision",
       [](Manifest& m) {
         // A minimum of 4 breaks the ship's bounds, and the empty method would be an invalid
         // identifier. Only the first fault may be reported.
         m.set("bounds/minimum/x", "4");
         m.set_text("gameplayCollision/method", "");
       },
       Renew::None, msg::kInvalidBounds},
  });
}

// Both zeros are admitted for this coordinate, as the table above shows, yet they lead to
// different identities because the sign is part of what is hashed. Code that normalised -0 on the
// way would break stored identities.
TEST(GameplayCollision, NegativeZeroChangesTheIdentity) {
  Manifest zero = Manifest::golden();
  zero.set("gameplayCollision/shapes/3/center/y", "0");
  Manifest minus_zero = Manifest::golden();
  minus_zero.set("gameplayCollision/shapes/3/center/y", "-0");
  // The identities are renewed only after both edits, so the single difference between the two
  // manifests is the sign of that zero.
  zero.renew_product_identity();
  minus_zero.renew_product_identity();
  EXPECT_NE(zero.at("gameplayCollision/productIdentity").text, minus_zero.at("gameplayCollision/productIdentity").text);
}

// Sets component 0's minimum x and its centre to the exact midpoint.
void component_minimum_x(Manifest& m, double x) {
  // The maximum is recognised by its text, -1.5, as the shipped component spells it. With a
  // minimum of -3.875 the centre becomes (-3.875 - 1.5) * 0.5 = -2.6875.
  const double max_x = m.at("destruction/components/0/bounds/maximum/x").text == "-1.5" ? -1.5 : 0.0;
  m.set("destruction/components/0/bounds/minimum/x", text(x));
  // The centre must move together with the bound, because the validator accepts no deviation from
  // the midpoint, not even one ulp. Otherwise the tolerance rows would fail over the centre and
  // not over containment.
  m.set("destruction/components/0/localCenter/x", text((x + max_x) * 0.5));
}

TEST(Destruction, EveryRuleInOrder) {
  // c0 and c1 build paths into the first two components. Most rows change the first one; the
  // second serves for duplicates and for the order between components.
  const auto c0 = [](const char* field) { return std::string("destruction/components/0/") + field; };
  const auto c1 = [](const char* field) { return std::string("destruction/components/1/") + field; };
  // The wing's box minimum x, -3.875, equals the hull resource's.
  expect_rows({
      {"null product", [](Manifest& m) { m.set("destruction", "null"); }, Renew::None, ""},
      {"empty id", [](Manifest& m) { m.set_text("destruction/id", ""); }, Renew::None, msg::kInvalidIdentifier},
      {"60 ticks", [](Manifest& m) { m.set("destruction/lifetimeTicks", "60"); }, Renew::None, ""},
      {"600 ticks", [](Manifest& m) { m.set("destruction/lifetimeTicks", "600"); }, Renew::None, ""},
      {"59 ticks", [](Manifest& m) { m.set("destruction/lifetimeTicks", "59"); }, Renew::None, msg::kDestructionBudget},
      {"601 ticks", [](Manifest& m) { m.set("destruction/lifetimeTicks", "601"); }, Renew::None,
       msg::kDestructionBudget},
      {"two bodies, three components", [](Manifest& m) { m.set("destruction/maximumHeroBodies", "2"); }, Renew::None,
       msg::kDestructionBudget},
      {"five bodies, five components",
       [](Manifest& m) { m.grow("destruction/components", 0, 5).set("destruction/maximumHeroBodies", "5"); },
       Renew::None, msg::kDestructionBudget},
      {"budget before identifiers",
       [&](Manifest& m) {
         // Combines a lifetime of 0 with a repeated component id. The expected budget message
         // shows that the product's limits are tested before the identifiers are compared.
         m.set("destruction/lifetimeTicks", "0");
         m.set_text(c1("id"), "wing-port-debris");
       },
       Renew::None, msg::kDestructionBudget},
      {"repeated component id", [&](Manifest& m) { m.set_text(c1("id"), "wing-port-debris"); }, Renew::None,
       msg::kIdentifiersNotUnique},
      {"repeated module", [&](Manifest& m) { m.set_text(c1("moduleID"), "wing-port"); }, Renew::None,
       msg::kIdentifiersNotUnique},
      {"empty cap module id", [&](Manifest& m) { m.set_text(c0("retainedCapModuleID"), ""); }, Renew::None,
       msg::kInvalidIdentifier},
      {"unknown module", [&](Manifest& m) { m.set_text(c0("moduleID"), "wing"); }, Renew::None,
       msg::kInconsistentReferences},
      {"unknown node", [&](Manifest& m) { m.set_text(c0("nodeID"), "root"); }, Renew::None, msg::kInconsistentReferences},
      {"unknown resource", [&](Manifest& m) { m.set_text(c0("renderResourceID"), "hull"); }, Renew::None,
       msg::kInconsistentReferences},
      {"node that does not mount the module", [&](Manifest& m) { m.set_text(c0("nodeID"), "plasma-cannon"); },
       Renew::None, msg::kInconsistentReferences},
      {"another resource", [&](Manifest& m) { m.set_text(c0("renderResourceID"), "plasma-cannon"); }, Renew::None,
       msg::kDestructionBindingInvalid},
      {"mask with an extra bit", [&](Manifest& m) { m.set(c0("componentMask"), "9"); }, Renew::None,
       msg::kDestructionBindingInvalid},
      {"mask of another module", [&](Manifest& m) { m.set(c0("componentMask"), "16"); }, Renew::None,
       msg::kDestructionBindingInvalid},
      {"cap is the module itself", [&](Manifest& m) { m.set_text(c0("retainedCapModuleID"), "wing-port"); }, Renew::None,
       msg::kDestructionBindingInvalid},
      {"cap is no module", [&](Manifest& m) { m.set_text(c0("retainedCapModuleID"), "hull"); }, Renew::None,
       msg::kDestructionBindingInvalid},
      {"only interface not removable", [](Manifest& m) { m.set("assemblyInterfaces/2/removable", "false"); },
       Renew::None, msg::kDestructionBindingInvalid},
      {"flat bounds", [&](Manifest& m) { m.set(c0("bounds/maximum/y"), "-0.125"); }, Renew::None, msg::kInvalidBounds},
      {"1e-10 beyond the resource", [](Manifest& m) { component_minimum_x(m, -3.875 - 1e-10); }, Renew::None, ""},
      {"1e-8 beyond the resource", [](Manifest& m) { component_minimum_x(m, -3.875 - 1e-8); }, Renew::None,
       msg::kDestructionBoundsInvalid},
      {"centre off by one ulp", [&](Manifest& m) { m.set(c0("localCenter/z"), text(up(-2.25))); }, Renew::None,
       msg::kDestructionBoundsInvalid},
      {"no collision shapes", [&](Manifest& m) { m.set(c0("collisionShapes"), "[]"); }, Renew::None,
       msg::kDestructionShapeCount},
      {"five collision shapes",
       [&](Manifest& m) {
         // The component starts with one shape, so four more make five, one above the limit. The
         // copies are identical, so nothing but the count can be at fault.
         for (int i = 0; i < 4; ++i) m.append(c0("collisionShapes"), m.at(c0("collisionShapes/0")));
       },
       Renew::None, msg::kDestructionShapeCount},
      {"four collision shapes",
       [&](Manifest& m) {
         // Three more make four, the largest count allowed. The row also shows that identical
         // shapes are not refused as duplicates.
         for (int i = 0; i < 3; ++i) m.append(c0("collisionShapes"), m.at(c0("collisionShapes/0")));
       },
       Renew::None, ""},
      {"zero half extent", [&](Manifest& m) { m.set(c0("collisionShapes/0/halfExtents/y"), "0"); }, Renew::None,
       msg::kDestructionShapeInvalid},
      {"shape beyond the body by 1e-6",
       [&](Manifest& m) { m.set(c0("collisionShapes/0/center/x"), "0.000001"); }, Renew::None,
       msg::kDestructionShapeInvalid},
      {"shape beyond the body by 5e-10",
       [&](Manifest& m) { m.set(c0("collisionShapes/0/center/x"), "5e-10"); }, Renew::None, ""},
      {"infinite shape centre", [&](Manifest& m) { m.set(c0("collisionShapes/0/center/z"), "-1e400"); }, Renew::None,
       msg::kDestructionShapeInvalid},
      {"mass class Heavy", [&](Manifest& m) { m.set_text(c0("massClass"), "Heavy"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"no presentation mass", [&](Manifest& m) { m.set(c0("presentationMass"), "0"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"speeds of 0",
       [&](Manifest& m) { m.set(c0("minimumLinearSpeed"), "0").set(c0("maximumLinearSpeed"), "0"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"equal positive speeds",
       [&](Manifest& m) {
         // Makes minimum and maximum equal for the linear speed at 6 and for the angular speed at
         // 2.5. An empty range is allowed as long as its value is positive, unlike the row with
         // speeds of 0.
         m.set(c0("maximumLinearSpeed"), "6").set(c0("minimumAngularSpeed"), "2.5");
       },
       Renew::None, ""},
      {"maximum below minimum", [&](Manifest& m) { m.set(c0("maximumAngularSpeed"), "0.5"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"infinite maximum speed", [&](Manifest& m) { m.set(c0("maximumLinearSpeed"), "1e400"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"seed 0", [&](Manifest& m) { m.set(c0("deterministicSeed"), "0"); }, Renew::None, msg::kDestructionMotionInvalid},
      {"priority 5", [&](Manifest& m) { m.set(c0("qualityPriority"), "5"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"two components of priority 2", [&](Manifest& m) { m.set(c0("qualityPriority"), "2"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"intact component shown", [&](Manifest& m) { m.set(c0("hideIntactComponent"), "false"); }, Renew::None,
       msg::kDestructionMotionInvalid},
      {"separation direction", [&](Manifest& m) { m.set(c0("separationDirection/x"), "-0.5"); }, Renew::None,
       msg::kInvalidDirection},
      {"seam flash beyond the face by one ulp", [&](Manifest& m) { m.set(c0("fxAnchors/seamFlash/x"), text(up(1.1875))); },
       Renew::None, msg::kDestructionFxAnchorInvalid},
      {"smoke beyond the body", [&](Manifest& m) { m.set(c0("fxAnchors/smoke/z"), "-3.75001"); }, Renew::None,
       msg::kDestructionFxAnchorInvalid},
      {"smoke on the body face", [&](Manifest& m) { m.set(c0("fxAnchors/smoke/z"), "-3.75"); }, Renew::None, ""},
      {"second component's rules after the first's",
       [&](Manifest& m) {
         // Within one component the seed is tested before the effect anchors. Here the anchor
         // fault of component 0 is reported ahead of the seed fault of component 1, so one
         // component is checked to its end before the next begins.
         m.set(c1("deterministicSeed"), "0");
         m.set(c0("fxAnchors/sparks/y"), "1e400");
       },
       Renew::None, msg::kDestructionFxAnchorInvalid},
      {"interfaces before destruction",
       [&](Manifest& m) {
         // An empty load path is a fault of the assembly interfaces, whose step runs before
         // destruction; the zero seed must therefore stay unreported.
         m.set_text("assemblyInterfaces/0/loadPath", "");
         m.set(c0("deterministicSeed"), "0");
       },
       Renew::None, msg::kAssemblyInterfaceInvalid},
      {"destruction before sockets",
       [&](Manifest& m) {
         // The reverse case at the other end: the seed fault hides the empty power bus, because
         // sockets are checked after destruction.
         m.set(c0("deterministicSeed"), "0");
         m.set_text("equipmentSockets/0/powerBus", "");
       },
       Renew::None, msg::kDestructionMotionInvalid},
  });
}

TEST(Destruction, MaskBitIsTheModulesFirstPlaceOnItsNodeUpTo63) {
  ShipManifest m = ship_fixture::golden_typed();
  validation::RenderResourceMap resources;
  // The map stores pointers into m, so m must stay alive and its resource list unchanged while the
  // checks run.
  for (const auto& r : m.render_resources) resources.emplace(r.id, &r);
  validation::ModuleIdSet ids;
  for (const auto& module : m.modules) ids.insert(module.id);
  // The node is copied so that check can give each case its own module list; the wing component
  // keeps its node id, which the copy shares.
  ShipNode root = m.nodes[0];
  const ShipDestructionComponent& wing = m.destruction->components[0];
  // Puts the given number of fillers ahead of the module, so place is the index of its first entry
  // on the node.
  const auto check = [&](std::size_t place, std::uint64_t mask) {
    ShipNode node = root;
    node.mounted_module_ids.assign(place, "hull-shell");
    node.mounted_module_ids.push_back("wing-port");
    // The second entry must be ignored. With place 3 the entries stand at 3 and 4, and only the
    // bit of the first, 1 << 3 = 8, is accepted.
    node.mounted_module_ids.push_back("wing-port");
    // The map points at the local node, which outlives the call below.
    const validation::NodeMap nodes{{node.id, &node}};
    ShipDestructionComponent c = wing;
    c.component_mask = mask;
    // A fresh set for each call: priorities may not repeat, so a shared set would already hold
    // this component's priority when the next case is checked.
    std::set<std::int32_t> priorities;
    const auto r = validation::destruction_component(c, m, resources, ids, nodes, priorities);
    return r ? std::string_view("ok") : r.error().message;
  };
  EXPECT_EQ(check(3, 8), "ok");
  // Place 63 uses the highest bit of the 64-bit mask, and the next line shows that an empty mask
  // is not accepted in its stead.
  EXPECT_EQ(check(63, std::uint64_t{1} << 63), "ok");
  EXPECT_EQ(check(63, 0), msg::kDestructionBindingInvalid);
  // Place 64 has no bit in a 64-bit mask, and shifting by 64 would be undefined in C++. The
  // refusal is an inconsistent reference, not a wrong mask.
  EXPECT_EQ(check(64, 0), msg::kInconsistentReferences);
}

TEST(ContainmentTests, ToleranceIsOneNanometreWithEquality) {
  const ShipBounds outer{{0, 0, 0}, {1, 1, 1}};
  // A box contains itself: touching faces count as inside.
  EXPECT_TRUE(validation::contains_bounds(outer, outer));
  // 1e-10 lies within the tolerance of 1e-9 and 1e-8 beyond it. The two lines that follow try a
  // minimum and a maximum, since the faces are compared in opposite directions.
  EXPECT_TRUE(validation::contains_bounds(outer, {{-1e-10, 0, 0}, {1, 1, 1}}));
  EXPECT_FALSE(validation::contains_bounds(outer, {{-1e-8, 0, 0}, {1, 1, 1}}));
  EXPECT_FALSE(validation::contains_bounds(outer, {{0, 0, 0}, {1, 1, 1 + 1e-8}}));
  // A NaN makes every ordered comparison false, so the test must be written to require a true
  // comparison; one that looked for a violation would let NaN through.
  EXPECT_FALSE(validation::contains_bounds(outer, {{0, std::nan(""), 0}, {1, 1, 1}}));
  // The first argument holds the half extents of a body centred on its origin. On x 0.5 + 0.5
  // reaches the face at 1, on y -0.5 - 0.5 reaches the opposite one. One line below, 0.5000001
  // overshoots by 1e-7 and is refused.
  EXPECT_TRUE(validation::body_local_shape_inside({1, 1, 1}, {{0.5, -0.5, 0}, {0.5, 0.5, 1}}));
  EXPECT_FALSE(validation::body_local_shape_inside({1, 1, 1}, {{0.5, -0.5, 0}, {0.5, 0.5000001, 1}}));
  // This form takes a bounds box whose centre need not be the origin: a box at 0.5 with half
  // extents of 0.5 fills 0 to 1 exactly.
  EXPECT_TRUE(validation::body_local_box_inside(outer, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}));
  EXPECT_FALSE(validation::body_local_box_inside(outer, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.500001}));
  EXPECT_FALSE(validation::body_local_box_inside(outer, {0.5, 0.5, std::nan("")}, {0.5, 0.5, 0.5}));
}

// Head box faces on the shrunk cell box of the shipped "cockpit-cell" box.
struct ShrunkCell {
  // lo and hi are the corners with the smallest and largest coordinates.
  ShipVector3 lo;
  ShipVector3 hi;
};
ShrunkCell shrunk_cell() {
  const ShipManifest m = ship_fixture::golden_typed();
  // Index 8 is the box named cockpit-cell, the last of the nine.
  const ShipVector3& c = m.gameplay_collision.shapes[8].center;
  const ShipVector3& h = m.gameplay_collision.shapes[8].half_extents;
  // Each face moves inwards by 0.08 m; on x this gives about -0.5034 to 0.5034. The face is
  // computed first and shrunk afterwards. The rows that differ by one ulp need this grouping,
  // because another order of additions may round to a neighbouring double.
  return {{(c.x - h.x) + 0.08, (c.y - h.y) + 0.08, (c.z - h.z) + 0.08},
          {(c.x + h.x) + (-0.08), (c.y + h.y) + (-0.08), (c.z + h.z) + (-0.08)}};
}

TEST(CockpitCell, EveryRuleInOrder) {
  const ShrunkCell cell = shrunk_cell();
  // Gives the path of one coordinate of the head box; corner is "minimum" or "maximum".
  const auto head = [](const char* corner, const char* axis) {
    return std::string("cockpitCell/headMotionBounds/") + corner + "/" + axis;
  };
  const auto instrument = [](int i, const char* field) {
    return "cockpitCell/instruments/" + std::to_string(i) + "/" + field;
  };
  const auto interior_joint = [](Manifest& m) {
    // Starts from a copy of a valid joint, so nothing but the two edited fields is new. The id is
    // changed because a repeated one could be refused for that, and the child node is set to the
    // interior.
    CanonicalValue joint = m.at("joints/0");
    joint.find("id")->text = "interior-turn";
    joint.find("childNodeID")->text = "cockpit-interior";
    m.append("joints", std::move(joint));
  };
  // A roomy interior for the size rows.
  const auto roomy = [](Manifest& m) {
    // Widens the interior's resource bounds to 4 m across, so that a screen 2 m wide still fits
    // and the size rule alone is tested.
    m.set("renderResources/2/bounds", R"({"minimum":{"x":-2,"y":-1,"z":0},"maximum":{"x":2,"y":2,"z":3.5}})");
  };
  // The largest head box; the screens move behind it into a roomier interior.
  const auto head_on_cell = [&](Manifest& m) {
    roomy(m);
    // The largest head box ends at z = 1.6625 + 1.4525 - 0.08 = 3.035. Screens left in their usual
    // place would lie inside it; at 3.25 they are clear of it and still short of the interior's
    // end at 3.5.
    for (int i = 0; i < 3; ++i) m.set(instrument(i, "frame/position/z"), "3.25");
    // text() writes values that read back exactly, so the six faces coincide with the shrunk cell
    // and the box is the largest one accepted.
    m.set(head("minimum", "x"), text(cell.lo.x)).set(head("minimum", "y"), text(cell.lo.y));
    m.set(head("minimum", "z"), text(cell.lo.z)).set(head("maximum", "x"), text(cell.hi.x));
    m.set(head("maximum", "y"), text(cell.hi.y)).set(head("maximum", "z"), text(cell.hi.z));
  };
  // The rows run in the validator's order: presence, visibility, head box, interior node,
  // instruments, ownership names, then the eye and its room to move. Inserting a rule between them
  // changes which message a manifest with two faults gets.
  expect_rows({
      {"null cell", [](Manifest& m) { m.set("cockpitCell", "null"); }, Renew::None, msg::kCockpitCellMissing},
      {"no cell", [](Manifest& m) { m.remove("cockpitCell"); }, Renew::None, msg::kCockpitCellMissing},
      {"two cockpit-only nodes before the head box",
       [&](Manifest& m) {
         // A second node is marked cockpit-only and the head box is flattened as well. The
         // visibility message shows that nodes are counted before the box is examined.
         m.set("nodes/1/cockpitOnly", "true");
         m.set(head("maximum", "x"), "-0.25");
       },
       Renew::None, msg::kCockpitVisibility},
      {"no cockpit-only node", [&](Manifest& m) { m.set("nodes/2/cockpitOnly", "false");
         // Adds a fault of a later rule, a joint that turns the interior, which must not displace
         // the visibility message.
         interior_joint(m); },
       Renew::None, msg::kCockpitVisibility},
      {"flat head box", [&](Manifest& m) { m.set(head("maximum", "x"), "-0.25"); }, Renew::None, msg::kInvalidBounds},
      {"interior names no node", [](Manifest& m) { m.set_text("nodes/2/id", "cockpit-inside"); }, Renew::None,
       msg::kInconsistentReferences},
      {"interior names another node", [](Manifest& m) { m.set_text("cockpitCell/interiorNodeID", "plasma-cannon"); },
       Renew::None, msg::kCockpitInteriorInvalid},
      {"interior moved by 0.0001", [](Manifest& m) { m.set("nodes/2/localFrame/position/z", "0.0001"); }, Renew::None,
       msg::kCockpitInteriorInvalid},
      {"interior at negative zeros",
       [](Manifest& m) {
         // Negative zeros count as zero here, so the interior still sits at the origin. This
         // differs from the gameplay product, where the shield centre and the boxes' x must be
         // positive zero.
         m.set("nodes/2/localFrame/position", R"({"x":-0,"y":-0,"z":-0})");
         m.set("nodes/2/localFrame/forward/x", "-0");
       },
       Renew::None, ""},
      {"interior below the cannon", [](Manifest& m) { m.set_text("nodes/2/parentNodeID", "plasma-cannon"); },
       Renew::None, msg::kCockpitInteriorInvalid},
      {"interior turned by a joint", interior_joint, Renew::None, msg::kCockpitInteriorInvalid},
      {"four instruments", [](Manifest& m) { m.append("cockpitCell/instruments", m.at("cockpitCell/instruments/1")); },
       Renew::None, msg::kCockpitInstrumentCount},
      {"instruments starboard, centre, port",
       [](Manifest& m) {
         // The port screen is saved before its place is overwritten, so the list is truly swapped.
         // All three screens are individually valid, and only their order is refused.
         const CanonicalValue port = m.at("cockpitCell/instruments/0");
         m.set_value("cockpitCell/instruments/0", m.at("cockpitCell/instruments/2"));
         m.set_value("cockpitCell/instruments/2", port);
       },
       Renew::None, msg::kCockpitInstrumentSurface},
      {"instrument frame", [&](Manifest& m) { m.set(instrument(1, "frame/up/y"), "0.5"); }, Renew::None,
       msg::kInvalidDirection},
      {"instrument role", [&](Manifest& m) { m.set_text(instrument(1, "role"), "weapons"); }, Renew::None,
       msg::kCockpitInstrumentSurface},
      {"width 0.08, height 0.1",
       [&](Manifest& m) { m.set(instrument(1, "widthMetres"), "0.08").set(instrument(1, "heightMetres"), "0.1"); },
       Renew::None, ""},
      {"width 2, height 1",
       [&](Manifest& m) {
         // Without the larger interior the 2 m screen would fail containment and report the same
         // message, which would hide the fact that 2 by 1 is itself an allowed size.
         roomy(m);
         m.set(instrument(1, "widthMetres"), "2").set(instrument(1, "heightMetres"), "1");
       },
       Renew::None, ""},
      {"width 0.079", [&](Manifest& m) { m.set(instrument(1, "widthMetres"), "0.079"); }, Renew::None,
       msg::kCockpitInstrumentSurface},
      {"height 0.099", [&](Manifest& m) { m.set(instrument(1, "heightMetres"), "0.099"); }, Renew::None,
       msg::kCockpitInstrumentSurface},
      {"width just above 2",
       [&](Manifest& m) {
         // 2.0000000000000004 is the next double above 2, so the upper limit includes 2 and has no
         // tolerance. The wide interior leaves the size as the only fault.
         roomy(m);
         m.set(instrument(1, "widthMetres"), "2.0000000000000004");
       },
       Renew::None, msg::kCockpitInstrumentSurface},
      {"screen touching the head box", [&](Manifest& m) { m.set(instrument(1, "frame/position/z"), "1"); }, Renew::None,
       ""},
      {"screen inside the head box by one ulp",
       [&](Manifest& m) { m.set(instrument(1, "frame/position/z"), text(down(1.75))); }, Renew::None,
       msg::kCockpitInstrumentSurface},
      {"screen touching the interior from inside",
       [&](Manifest& m) { m.set(instrument(1, "frame/position/y"), "1.125"); }, Renew::None, ""},
      {"screen crossing the interior",
       [&](Manifest& m) { m.set(instrument(1, "frame/position/y"), text(up(1.125))); }, Renew::None,
       msg::kCockpitInstrumentSurface},
      {"eye anchor id", [](Manifest& m) { m.set_text("cockpitCell/eyeAnchorID", "pilot"); }, Renew::None,
       msg::kCockpitOwnership},
      {"collision shape id", [](Manifest& m) { m.set_text("cockpitCell/collisionShapeID", "cockpit-box"); }, Renew::None,
       msg::kCockpitOwnership},
      {"no anchor named cockpit", [](Manifest& m) { m.set_text("anchors/1/id", "pilot-eye"); }, Renew::None,
       msg::kInconsistentReferences},
      {"cockpit anchor of another kind", [](Manifest& m) { m.set_text("anchors/1/kind", "attitude-thruster"); },
       Renew::None, msg::kCockpitEyeMotion},
      {"eye on the interior node",
       [](Manifest& m) {
         // Moves the eye to another node while the canopy module stays in its list. Dropping that
         // module gives the same message, as the next row shows, so keeping it proves that the
         // node alone is enough for a refusal.
         m.set_text("anchors/1/nodeID", "cockpit-interior");
         m.set("anchors/1/mountedModuleIDs", R"(["canopy-module","cockpit-interior"])");
       },
       Renew::None, msg::kCockpitEyeMotion},
      {"eye without the canopy module", [](Manifest& m) { m.set("anchors/1/mountedModuleIDs", R"(["hull-shell"])"); },
       Renew::None, msg::kCockpitEyeMotion},
      {"eye outside the head box", [](Manifest& m) { m.set("anchors/1/frame/position/z", "0.875"); }, Renew::None,
       msg::kCockpitEyeMotion},
      {"eye on a head box face", [](Manifest& m) { m.set("anchors/1/frame/position/z", "1.75"); }, Renew::None, ""},
      {"head box on the shrunk cell", head_on_cell, Renew::None, ""},
      {"head box beyond the shrunk cell in x",
       [&](Manifest& m) {
         // The box first takes its largest accepted size, then one face moves by a single ulp. The
         // row before it is admitted, so this step is the whole cause, and the containment has no
         // nanometre tolerance.
         head_on_cell(m);
         m.set(head("maximum", "x"), text(up(cell.hi.x)));
       },
       Renew::None,
       msg::kCockpitEyeMotion},
      {"head box beyond the shrunk cell in y",
       [&](Manifest& m) {
         head_on_cell(m);
         // The minimum face moves downwards here, so the lower side of the cell is tested too.
         m.set(head("minimum", "y"), text(down(cell.lo.y)));
       },
       Renew::None,
       msg::kCockpitEyeMotion},
      {"head box beyond the shrunk cell in z",
       [&](Manifest& m) {
         head_on_cell(m);
         // The screens stand well behind this face, so the tiny step cannot make them overlap the
         // head box and fail earlier.
         m.set(head("maximum", "z"), text(up(cell.hi.z)));
       },
       Renew::None,
       msg::kCockpitEyeMotion},
      {"anchors before the cockpit",
       [](Manifest& m) {
         // A negative clearance is a fault of the anchors' own step, which runs before the
         // cockpit's; the null cell must not be reported.
         m.set("anchors/12/clearanceRadius", "-1");
         m.set("cockpitCell", "null");
       },
       Renew::None, msg::kAnchorClearanceInvalid},
      {"cockpit before actuators",
       [](Manifest& m) {
         // The wrong eye anchor name must hide the empty actuator list, because actuators are
         // checked after the cockpit.
         m.set_text("cockpitCell/eyeAnchorID", "pilot");
         m.set("actuators", "[]");
       },
       Renew::None, msg::kCockpitOwnership},
  });
}

TEST(CockpitCell, LookupsThatAdmissionCannotReach) {
  // validate is called directly on typed manifests, because prepare would refuse these edits in an
  // earlier step; a box renamed from cockpit-cell, for example, already fails the gameplay
  // collision rules.
  ShipManifest m = ship_fixture::golden_typed();
  // Confirms that the unchanged manifest passes; without that, the refusals below could have
  // another cause.
  EXPECT_TRUE(cockpit_cell::validate(m));
  // A separate copy for each edit keeps one fault from hiding the other.
  ShipManifest no_box = m;
  no_box.gameplay_collision.shapes[8].id = "cabin";
  EXPECT_EQ(cockpit_cell::validate(no_box).error().message, msg::kInconsistentReferences);
  ShipManifest no_resource = m;
  // Resource 2 is the interior's, the same one whose bounds the size rows above enlarge. Once it
  // is renamed, the interior's bounds cannot be looked up.
  no_resource.render_resources[2].id = "cabin";
  EXPECT_EQ(cockpit_cell::validate(no_resource).error().message, msg::kInconsistentReferences);
}

TEST(CockpitCell, InstrumentFitIsContainmentThenSeparation) {
  const ShipBounds interior{{-1, -1, -1}, {1, 1, 1}};
  const ShipBounds head{{-0.25, -0.25, -0.25}, {0.25, 0.25, 0.25}};
  // Facing -z, 0.5 wide along x and 0.25 high along y.
  ShipCockpitInstrument screen{"status-centre", "ship", {{0, 0, 0.5}, {0, 0, -1}, {0, 1, 0}}, 0.5, 0.25};
  EXPECT_TRUE(cockpit_cell::instrument_fits(screen, interior, head));
  // The screen is flat and faces along z, so at 0.25 it lies exactly on the head box. Touching
  // counts as separate; at 0.2 it cuts through.
  screen.frame.position.z = 0.25;
  EXPECT_TRUE(cockpit_cell::instrument_fits(screen, interior, head)) << "touching the head box";
  screen.frame.position.z = 0.2;
  EXPECT_FALSE(cockpit_cell::instrument_fits(screen, interior, head));
  // At the same depth of 0.2 the screen now spans x from 0.5 to 1. One separated axis is enough,
  // and the edge at 1 only touches the interior's side.
  screen.frame.position = {0.75, 0, 0.2};
  EXPECT_TRUE(cockpit_cell::instrument_fits(screen, interior, head)) << "beside the head box along x";
  // An excess of 1e-12 m already fails: screens get no nanometre tolerance, unlike the containment
  // tests for bodies.
  screen.frame.position = {0.75 + 1e-12, 0, 0.5};
  EXPECT_FALSE(cockpit_cell::instrument_fits(screen, interior, head)) << "through the interior's side";
  // Turned a quarter about y: the width now runs along z.
  ShipCockpitInstrument side{"status-port", "propulsion", {{0.5, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, 1.5, 0.25};
  // A width of 1.5 runs from z = -0.75 to 0.75 inside the interior, and x = 0.5 keeps the screen
  // clear of the head box, which ends at 0.25. Treating the width as lying along x would push the
  // edge to 1.25 and wrongly refuse it.
  EXPECT_TRUE(cockpit_cell::instrument_fits(side, interior, head));
  // Half of this width is one ulp above 1, so the screen crosses both ends of the interior along
  // z.
  side.width_metres = 2.0000000000000004;
  EXPECT_FALSE(cockpit_cell::instrument_fits(side, interior, head));
}

TEST(SectionOrder, ContentFaultsComeBeforeTheIdentityMatch) {
  Manifest m = Manifest::golden();
  // The manifest has two faults: no cell, and an identity that no longer matches. The content
  // fault is the one to report, so an identity mismatch means that the content itself was
  // accepted.
  m.set("cockpitCell", "null").keep_artifact_id();
  EXPECT_TRUE(refused_with(m.prepare(), ShipDataErrorKind::Validation, msg::kCockpitCellMissing));
  // The last two section steps, actuators and engineering, also run before the
  // stale "artifactID" is noticed.
  Manifest actuator = Manifest::golden();
  actuator.set_text("actuators/0/kind", "ion").keep_artifact_id();
  EXPECT_TRUE(refused_with(actuator.prepare(), ShipDataErrorKind::Validation, msg::kActuatorContractInvalid));
  Manifest engineering = Manifest::golden();
  engineering.set("physicalScale/metresPerModelUnit", "2").keep_artifact_id();
  EXPECT_TRUE(refused_with(engineering.prepare(), ShipDataErrorKind::Validation, msg::kPhysicalScaleInvalid));
  Manifest digit = Manifest::golden();
  std::string id = digit.at("artifactID").text;
  // The last digit becomes a, or b if it was a already. The new text therefore differs from the
  // old one and is still lower-case hex of the same length, so the form check passes.
  id.back() = id.back() == 'a' ? 'b' : 'a';
  // keep_artifact_id is essential here, since renewing the identity would undo the edit and the
  // manifest would be admitted.
  digit.set_text("artifactID", id).keep_artifact_id();
  EXPECT_TRUE(refused_with(digit.prepare(), ShipDataErrorKind::Identity, msg::kIdentityMismatch))
      << "after all fourteen section steps have passed";
}

}  // namespace

}  // namespace products_test
