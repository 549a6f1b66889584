// The weapon rig and articulated frames: index selection, ordering, clamping,
// and results pinned as the exact bit patterns of the doubles, so that a fused
// multiply-add, extended precision or a regrouped sum shows up as a failure.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "qorv_testing/counting_allocator.h"
#include "support/ship_fixture.h"
#include "vevo_daza_dove/weapon_rig.h"

namespace weapon_rig_test {
namespace {

using namespace vevo_daza_dove;
using ship_fixture::admitted;
using ship_fixture::CanonicalValue;
using ship_fixture::Manifest;

using Bits = std::array<std::uint64_t, 9>;

// Comparing bits instead of doubles tells -0 from +0, which == treats as equal. The order is
// position, forward, up, each as x, y, z, and every pinned table below relies on it.
Bits bits_of(const ShipFrame& f) {
  const auto b = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  return {b(f.position.x), b(f.position.y), b(f.position.z), b(f.forward.x), b(f.forward.y),
          b(f.forward.z),  b(f.up.x),       b(f.up.y),       b(f.up.z)};
}

std::string hex(const Bits& bits) {
  std::string out;
  for (const auto v : bits) {
    char buffer[32];
    // Prints each value as a C++ literal, so the output of a failed check has the same form as the
    // pinned tables. An entry takes 21 characters and the terminator, which fits the 32-byte
    // buffer. The cast matches %llx whatever type std::uint64_t is on the platform.
    std::snprintf(buffer, sizeof buffer, "0x%016llxu, ", static_cast<unsigned long long>(v));
    out += buffer;
  }
  return out;
}

::testing::AssertionResult has_bits(const std::optional<ShipFrame>& frame, const Bits& expected) {
  // A missing frame becomes an ordinary failure here, before the optional is dereferenced.
  if (!frame) return ::testing::AssertionFailure() << "no frame";
  const Bits actual = bits_of(*frame);
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bits " << hex(actual);
}

// A refused manifest throws with its error text, which ends the test with the reason instead of
// going on with an empty result.
PreparedShip admit(const Manifest& m) {
  auto ship = m.prepare();
  if (!ship) throw std::runtime_error(debug_string(ship.error()));
  return std::move(*ship);
}

// Prepared once, on first use, and then shared by the tests. It is const because a change made by
// one test would reach the others.
const PreparedShip& golden_ship() {
  static const PreparedShip ship = admit(Manifest::golden());
  return ship;
}

TEST(WeaponRig, WorkedCaseRaisesTheMuzzleWithPositivePitch) {
  // Joint axis (-1, 0, 0) under a node with forward (0, 0, 1) and up
  // (0, 1, 0); the anchor at (0, 0, 2) facing forward.
  ShipManifest m = ship_fixture::golden_typed();
  // The tests address anchors by position. This stops at once if the fixture's order changes and
  // index 3 is no longer the muzzle.
  ASSERT_EQ(m.anchors[3].kind, "plasma-muzzle");
  m.anchors[3].frame.position = {0, 0, 2};
  const ShipVector3 pivot = m.nodes[1].local_frame.position;
  for (const float pitch : {0.2f, -0.125f, 0.25f}) {
    double sn = 0.0;
    double cs = 0.0;
    // The expected values use the rig's own sine and cosine, so exact equality is a fair demand;
    // another implementation could differ in the last bit.
    weapon_rig::sine_cosine(static_cast<double>(pitch), sn, cs);
    const auto frame = weapon_rig::resolve_articulated_anchor(m, 3, pitch);
    ASSERT_TRUE(frame);
    // Turning v about the axis k gives v cos + (k × v) sin. For k = (-1, 0, 0), k × (0, 0, 1) is
    // (0, 1, 0), so forward gains +sin in y and the muzzle rises. In the same way k × (0, 1, 0) is
    // (0, 0, -1), which gives up its -sin in z.
    EXPECT_EQ(frame->forward, (ShipVector3{0, sn, cs}));
    EXPECT_EQ(frame->up, (ShipVector3{0, cs, -sn}));
    // The anchor sits 2 units along forward, so it moves by twice the turned forward vector and is
    // then shifted by the node's position.
    EXPECT_EQ(frame->position, (ShipVector3{pivot.x, 2 * sn + pivot.y, 2 * cs + pivot.z}));
  }
  // The float 0.2f is widened first, because it is not the same number as the double 0.2 and the
  // last bits would differ. With a sine near 0.19867 and a cosine near 0.98007, y is 2 × 0.19867 -
  // 0.375, about 0.0223, and z is 2 × 0.98007 + 5.5, about 7.4601.
  EXPECT_TRUE(has_bits(weapon_rig::resolve_articulated_anchor(m, 3, static_cast<double>(0.2f)),
                       {0x0000000000000000u, 0x3f96dff298390730u, 0x401dd72d2549809fu, 0x0000000000000000u,
                        0x3fc96dff29839073u, 0x3fef5cb49526027du, 0x0000000000000000u, 0x3fef5cb49526027du,
                        0xbfc96dff29839073u}));
}

// A joint and node in general position, where every product and sum of the
// articulation counts.
ShipManifest general_position() {
  ShipManifest m = ship_fixture::golden_typed();
  // The axis has length 1, since 0.1296 + 0.2304 + 0.64 = 1. With all three components non-zero,
  // no term of the rotation drops out as it does for the shipped axis.
  m.joints[0].axis = {0.36, 0.48, 0.8};
  // Up is perpendicular to forward but only about 0.85 long, so the placed axes need not be unit
  // vectors. This manifest goes straight to the resolver and is never admitted.
  m.nodes[1].local_frame = {{1.25, -0.5, 3.0}, {0.6, 0, 0.8}, {-0.48, 0.6, 0.36}};
  m.anchors[3].frame = {{0.3, 0.7, 1.9}, {0.28, -0.96, 0.0}, {0.96, 0.28, 0.0}};
  return m;
}

TEST(WeaponRig, GeneralPositionIsPinnedBitForBit) {
  const ShipManifest m = general_position();
  // 0.1875 is exact in binary and -0.2 is not, so the two cases cover both signs and both an exact
  // and a rounded angle.
  EXPECT_TRUE(has_bits(weapon_rig::resolve_articulated_anchor(m, 3, 0.1875),
                       {0x40023bda1fe410a1u, 0x3fb8b711d86b3460u, 0x40127bf290c96a3au, 0x3fe2778a8457f030u,
                        0xbfd2c1daa2532b32u, 0xbfe1a18db8a2441cu, 0x3fc8fcb48fd21c2eu, 0x3fe9792d91d33b78u,
                        0xbfcc667c8adaef5eu}));
  EXPECT_TRUE(has_bits(weapon_rig::resolve_articulated_anchor(m, 3, -0.2),
                       {0x4000dad8944bcdd6u, 0x3fbe65983ac9c750u, 0x4012ca1455fdb9deu, 0x3fe2bd99f5b829bau,
                        0xbfe0b20708a1fe88u, 0xbfd4f0f9a8788a63u, 0x3fdd8855cb5b58bcu, 0x3fe569a534041b00u,
                        0xbfcfa17a85459e39u}));
}

TEST(WeaponRig, GeneralPositionAgreesWithAnExactReference) {
  // The same rotation and placement in long double, as a check on the
  // formulas themselves (not on their rounding).
  const ShipManifest m = general_position();
  const double t = 0.1875;
  const auto frame = weapon_rig::resolve_articulated_anchor(m, 3, t);
  ASSERT_TRUE(frame);
  const auto& a = m.joints[0].axis;
  const auto& n = m.nodes[1].local_frame;
  const auto rotate_and_place = [&](const ShipVector3& v, bool position) {
    const long double s = std::sin(static_cast<long double>(t));
    const long double c = std::cos(static_cast<long double>(t));
    // The part of v along the axis. The turn leaves it unchanged, which is why it is scaled by 1 -
    // c below: together with v.x * c and its like it adds up to the whole axial part.
    const long double d = static_cast<long double>(a.x) * v.x + static_cast<long double>(a.y) * v.y +
                          static_cast<long double>(a.z) * v.z;
    // Rodrigues' formula by component: axis × d × (1 - c), plus the cross product of axis and v
    // times s, plus v × c. Swapping the operands of the cross product would reverse the direction
    // of pitch.
    const long double r[3] = {a.x * d * (1 - c) + (static_cast<long double>(a.y) * v.z - a.z * v.y) * s + v.x * c,
                              a.y * d * (1 - c) + (static_cast<long double>(a.z) * v.x - a.x * v.z) * s + v.y * c,
                              a.z * d * (1 - c) + (static_cast<long double>(a.x) * v.y - a.y * v.x) * s + v.z * c};
    const ShipVector3 &f = n.forward, &u = n.up;
    // The node's third axis, up × forward. For up = y and forward = z it is +x, so an unturned
    // node leaves coordinates as they are.
    const long double q[3] = {static_cast<long double>(u.y) * f.z - static_cast<long double>(u.z) * f.y,
                              static_cast<long double>(u.z) * f.x - static_cast<long double>(u.x) * f.z,
                              static_cast<long double>(u.x) * f.y - static_cast<long double>(u.y) * f.x};
    // The local z, y and x parts run along the node's forward, up and side axes. Only a point is
    // shifted by the node's position; a direction must not be, or it would stop being one.
    const long double w[3] = {r[2] * f.x + r[1] * u.x + r[0] * q[0] + (position ? n.position.x : 0),
                              r[2] * f.y + r[1] * u.y + r[0] * q[1] + (position ? n.position.y : 0),
                              r[2] * f.z + r[1] * u.z + r[0] * q[2] + (position ? n.position.z : 0)};
    return std::array<long double, 3>{w[0], w[1], w[2]};
  };
  const auto p = rotate_and_place(m.anchors[3].frame.position, true);
  const auto fw = rotate_and_place(m.anchors[3].frame.forward, false);
  // Position components reach about 4.6, where neighbouring doubles are about 9e-16 apart, so
  // 1e-14 allows some eleven steps. Directions stay below 1 and get a bound ten times tighter.
  EXPECT_NEAR(frame->position.x, static_cast<double>(p[0]), 1e-14);
  EXPECT_NEAR(frame->position.y, static_cast<double>(p[1]), 1e-14);
  EXPECT_NEAR(frame->position.z, static_cast<double>(p[2]), 1e-14);
  EXPECT_NEAR(frame->forward.x, static_cast<double>(fw[0]), 1e-15);
  EXPECT_NEAR(frame->forward.y, static_cast<double>(fw[1]), 1e-15);
  EXPECT_NEAR(frame->forward.z, static_cast<double>(fw[2]), 1e-15);
}

TEST(WeaponRig, ShippedMuzzleAndCannonNodeArePinned) {
  const PreparedShip& ship = golden_ship();
  // These bits fit a muzzle 1.25 ahead of a pivot at y = -0.375, z = 5.5: y is 1.25 × 0.19867 -
  // 0.375, about -0.1267, and z is 1.25 × 0.98007 + 5.5, about 6.7251.
  EXPECT_TRUE(has_bits(ship.plasma_muzzle_frame(0, 0.2f),
                       {0x0000000000000000u, 0xbfc036810c1b8b70u, 0x401ae67c374df064u, 0x0000000000000000u,
                        0x3fc96dff29839073u, 0x3fef5cb49526027du, 0x0000000000000000u, 0x3fef5cb49526027du,
                        0xbfc96dff29839073u}));
  // The node turns about its own origin, so the position stays at (0, -0.375, 5.5) and only the
  // axes change. At -0.25 the forward y is -sin 0.25, about -0.2474.
  EXPECT_TRUE(has_bits(ship.cannon_pitch_node_frame(-0.25f),
                       {0x0000000000000000u, 0xbfd8000000000000u, 0x4016000000000000u, 0x0000000000000000u,
                        0xbfcfaaeed4f31577u, 0x3fef01549f7deea1u, 0x0000000000000000u, 0x3fef01549f7deea1u,
                        0x3fcfaaeed4f31577u}));
  ASSERT_NE(ship.cannon_pitch_joint(), nullptr);
  EXPECT_EQ(ship.cannon_pitch_joint()->id, "cannon-pitch");
}

TEST(WeaponRig, AtAngleZeroTheAnchorIsOnlyPlacedByItsNode) {
  const PreparedShip& ship = golden_ship();
  const ShipManifest& m = ship.manifest();
  const auto frame = ship.plasma_muzzle_frame(0, 0.0f);
  ASSERT_TRUE(frame);
  const ShipVector3& a = m.anchors[3].frame.position;
  const ShipVector3& p = m.nodes[1].local_frame.position;
  // With a sine of 0 and a cosine of 1 the rotation drops out, and this node's axes line up with
  // the ship's, so one addition per component remains and exact equality holds.
  EXPECT_EQ(frame->position, (ShipVector3{a.x + p.x, a.y + p.y, a.z + p.z}));
  EXPECT_EQ(frame->forward, m.anchors[3].frame.forward);
  EXPECT_EQ(frame->up, m.anchors[3].frame.up);
}

TEST(WeaponRig, PitchIsClampedToTheJointLimits) {
  const PreparedShip& ship = golden_ship();
  EXPECT_EQ(ship.plasma_muzzle_frame(0, 3.0f), ship.plasma_muzzle_frame(0, 0.25f));
  EXPECT_EQ(ship.plasma_muzzle_frame(0, -3.0f), ship.plasma_muzzle_frame(0, -0.25f));
  // Guards the checks around it: an accessor that ignored pitch or clamped too early would satisfy
  // the equalities, but not this.
  EXPECT_NE(ship.plasma_muzzle_frame(0, 0.24f), ship.plasma_muzzle_frame(0, 0.25f));
  EXPECT_EQ(ship.cannon_pitch_node_frame(1.0f), ship.cannon_pitch_node_frame(0.25f));
  EXPECT_EQ(ship.cannon_pitch_node_frame(-1.0f), ship.cannon_pitch_node_frame(-0.25f));
}

TEST(WeaponRig, ClampingAndSelectionArePinnedBitForBit) {
  // Beyond either limit the shipped muzzle and the cannon node take exactly
  // the frames of the limit angles, +-0.25 rad.
  const PreparedShip& ship = golden_ship();
  // The maximum and minimum tables share the same z, because cosine is even. Their y values are
  // -0.375 ± 1.25 × 0.2474, about -0.0658 and -0.6843.
  const Bits muzzle_at_maximum = {0x0000000000000000u, 0xbfb0d4aaeba04a58u, 0x401ad83538ebad49u,
                                  0x0000000000000000u, 0x3fcfaaeed4f31577u, 0x3fef01549f7deea1u,
                                  0x0000000000000000u, 0x3fef01549f7deea1u, 0xbfcfaaeed4f31577u};
  const Bits muzzle_at_minimum = {0x0000000000000000u, 0xbfe5e56aa28bf6b5u, 0x401ad83538ebad49u,
                                  0x0000000000000000u, 0xbfcfaaeed4f31577u, 0x3fef01549f7deea1u,
                                  0x0000000000000000u, 0x3fef01549f7deea1u, 0x3fcfaaeed4f31577u};
  const Bits node_at_maximum = {0x0000000000000000u, 0xbfd8000000000000u, 0x4016000000000000u,
                                0x0000000000000000u, 0x3fcfaaeed4f31577u, 0x3fef01549f7deea1u,
                                0x0000000000000000u, 0x3fef01549f7deea1u, 0xbfcfaaeed4f31577u};
  // The limit itself, a value a few float steps past it and one far beyond must give identical
  // bits, so the clamp has to land exactly on the limit angle.
  for (const float above : {0.25f, 0.2500001f, 3.0f}) {
    EXPECT_TRUE(has_bits(ship.plasma_muzzle_frame(0, above), muzzle_at_maximum)) << above;
    EXPECT_TRUE(has_bits(ship.cannon_pitch_node_frame(above), node_at_maximum)) << above;
  }
  for (const float below : {-0.25f, -0.2500001f, -3.0f}) {
    EXPECT_TRUE(has_bits(ship.plasma_muzzle_frame(0, below), muzzle_at_minimum)) << below;
  }

  // Rocket cells in the document order 2, 0, 1, cell 1 at x = -0: the stored
  // frames come back bit for bit, selected by id.
  Manifest m = Manifest::golden();
  const CanonicalValue cell0 = m.at("anchors/4");
  const CanonicalValue cell1 = m.at("anchors/5");
  // Slot 6 is read before it is overwritten at the end of the chain; cells 0 and 1 were copied
  // beforehand because their slots are replaced earlier.
  m.set_value("anchors/4", m.at("anchors/6")).set_value("anchors/5", cell0).set_value("anchors/6", cell1);
  // This must follow the reordering: only now does slot 6 hold cell 1.
  m.set("anchors/6/frame/position/x", "-0");
  const PreparedShip cells = admit(m);
  // The three cells differ only in x: -0.25, -0 and 0.25 for ids 0, 1 and 2. The shared rest is y
  // = 1, z = -1.5, forward along z and up along y.
  const auto cell_at = [](std::uint64_t x) {
    return Bits{x, 0x3ff0000000000000u, 0xbff8000000000000u, 0, 0, 0x3ff0000000000000u, 0, 0x3ff0000000000000u, 0};
  };
  EXPECT_TRUE(has_bits(cells.rocket_cell_frame(0), cell_at(0xbfd0000000000000u)));
  // 4 mod 3 is 1, the cell at -0. The sign survives only if the stored frame is returned without
  // arithmetic, as adding +0 would turn it into +0.
  EXPECT_TRUE(has_bits(cells.rocket_cell_frame(4), cell_at(0x8000000000000000u)));
  EXPECT_TRUE(has_bits(cells.rocket_cell_frame(-1), cell_at(0x3fd0000000000000u)));

  // "rocket-cell-" is a prefix of the other two ids and comes first.
  Manifest prefix = Manifest::golden();
  prefix.set_text("anchors/6/id", "rocket-cell-");
  EXPECT_TRUE(has_bits(admit(prefix).rocket_cell_frame(0), cell_at(0x3fd0000000000000u)));
}

TEST(WeaponRig, ANonFinitePitchIsTheNeutralAngle) {
  // Taken as given, a NaN pitch would make every muzzle frame NaN and an
  // infinite one would pin the cannon to a limit.
  const PreparedShip& ship = golden_ship();
  const auto neutral = ship.plasma_muzzle_frame(0, 0.0f);
  const auto neutral_node = ship.cannon_pitch_node_frame(0.0f);
  // NaN is tried with both sign bits. If it reached the frame, the comparison would fail even
  // against an equally broken frame, since NaN never equals itself.
  for (const float pitch : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(ship.plasma_muzzle_frame(0, pitch), neutral) << pitch;
    EXPECT_EQ(ship.cannon_pitch_node_frame(pitch), neutral_node) << pitch;
  }
  // A joint whose neutral angle is not 0.
  Manifest m = Manifest::golden();
  // Separates "use the neutral angle" from "use zero", which the shipped joint cannot tell apart.
  // 0.125 is exact as a float, so both calls below work with the same angle.
  m.set("joints/0/neutralRadians", "0.125");
  const PreparedShip off_centre = admit(m);
  EXPECT_EQ(off_centre.plasma_muzzle_frame(0, std::numeric_limits<float>::quiet_NaN()),
            off_centre.plasma_muzzle_frame(0, 0.125f));
}

TEST(WeaponRig, IndicesWrapEuclideanOverAnchorsSortedById) {
  // The three rocket cells in the document order 2, 0, 1.
  Manifest m = Manifest::golden();
  const CanonicalValue cell0 = m.at("anchors/4");
  const CanonicalValue cell1 = m.at("anchors/5");
  const CanonicalValue cell2 = m.at("anchors/6");
  m.set_value("anchors/4", cell2).set_value("anchors/5", cell0).set_value("anchors/6", cell1);
  const PreparedShip ship = admit(m);
  const auto& anchors = ship.manifest().anchors;
  ASSERT_EQ(anchors[4].id, "rocket-cell-2");
  // The list holds positions in the document, ordered by id: cell 0 is at 5, cell 1 at 6 and cell
  // 2 at 4. An index is first wrapped to 0, 1 or 2 and then looked up here.
  EXPECT_EQ(ship.weapon_rig().rocket_cells(), (std::vector<std::size_t>{5, 6, 4}));
  EXPECT_EQ(ship.rocket_cell_frame(0), anchors[5].frame);
  EXPECT_EQ(ship.rocket_cell_frame(4), anchors[6].frame);
  // C++ gives -1 % 3 as -1, so a negative remainder has to be moved up by the count, here to 2.
  // The smallest 32-bit value is tried below because it cannot be negated in its own type.
  EXPECT_EQ(ship.rocket_cell_frame(-1), anchors[4].frame);
  EXPECT_EQ(ship.rocket_cell_frame(std::numeric_limits<std::int32_t>::min()), anchors[6].frame);  // -2^31 ≡ 1
  EXPECT_EQ(ship.rocket_cell_frame(std::numeric_limits<std::int32_t>::max()), anchors[6].frame);  // 2^31 - 1 ≡ 1
  EXPECT_EQ(ship.rocket_cell_frame(-3), anchors[5].frame);
  // One plasma muzzle: every index selects it.
  EXPECT_EQ(ship.weapon_rig().plasma_muzzles(), (std::vector<std::size_t>{3}));
  for (const std::int32_t i : {0, 1, -1, 7, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(ship.plasma_muzzle_frame(i, 0.1f), ship.plasma_muzzle_frame(0, 0.1f));
  }
}

TEST(WeaponRig, SortingIsByUnsignedBytesWithPrefixesFirst) {
  std::vector<ShipAnchor> anchors(6);
  // 0xFF must sort as 255, after "b" in "ab"; compared as a signed char it would be -1 and come
  // before "a\x01". The expected order is "a", "a\x01", "ab", "a\xFF", "b".
  const char* ids[] = {"ab", "a\xFF", "rocket", "a", "b", "a\x01"};
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    anchors[i].id = ids[i];
    anchors[i].kind = i == 2 ? "plasma-muzzle" : "rocket-cell";
  }
  EXPECT_EQ(weapon_rig::sorted_anchor_indices(anchors, "rocket-cell"), (std::vector<std::size_t>{3, 5, 0, 1, 4}));
  // The kind is matched exactly, case included, and no match gives an empty list.
  EXPECT_EQ(weapon_rig::sorted_anchor_indices(anchors, "Rocket-cell"), (std::vector<std::size_t>{}));
  const PreparedWeaponRig rig(anchors);
  EXPECT_EQ(rig.plasma_muzzles(), (std::vector<std::size_t>{2}));
  EXPECT_EQ(rig.rocket_cells(), (std::vector<std::size_t>{3, 5, 0, 1, 4}));

  Manifest prefix = Manifest::golden();
  prefix.set_text("anchors/6/id", "rocket-cell-");  // a prefix of the other two ids
  EXPECT_EQ(admit(prefix).weapon_rig().rocket_cells(), (std::vector<std::size_t>{6, 4, 5}));
}

TEST(WeaponRig, AbsentMuzzlesJointsAndNodesGiveNone) {
  Manifest no_muzzle = Manifest::golden();
  // Removing the only muzzle leaves a count of zero. The accessor must answer before it wraps the
  // index, as a remainder by zero is undefined.
  no_muzzle.remove("anchors/3");
  const PreparedShip ship = admit(no_muzzle);
  for (const std::int32_t i : {0, 1, -1}) EXPECT_EQ(ship.plasma_muzzle_frame(i, 0.0f), std::nullopt);
  EXPECT_TRUE(ship.rocket_cell_frame(0));
  // An index equal to the anchor count is one past the end and gives no frame.
  EXPECT_EQ(weapon_rig::resolve_articulated_anchor(ship.manifest(), ship.manifest().anchors.size(), 0.0),
            std::nullopt);

  ShipManifest m = ship_fixture::golden_typed();
  // An anchor that exists but has nothing to turn it keeps its stored frame; only a missing anchor
  // gives no frame. Callers can rely on that difference.
  m.joints.clear();
  m.anchors[4].node_id = "no-such-node";
  EXPECT_EQ(weapon_rig::resolve_articulated_anchor(m, 3, 0.2), m.anchors[3].frame) << "no joint: stored frame";
  EXPECT_EQ(weapon_rig::resolve_articulated_anchor(m, 4, 0.2), m.anchors[4].frame) << "no node: stored frame";
}

TEST(WeaponRig, AMuzzleOnTheRootKeepsItsFrameAtEveryPitch) {
  Manifest m = Manifest::golden();
  m.set_text("anchors/3/nodeID", "ship-root").set("anchors/3/mountedModuleIDs", R"(["plasma-cannon","hull-shell"])");
  const PreparedShip ship = admit(m);
  for (const float pitch : {-0.25f, 0.0f, 0.2f}) {
    // Pitch moves only what hangs on the joint's node. A muzzle attached to the root gets its
    // stored frame back, so the three pitches agree exactly.
    EXPECT_EQ(ship.plasma_muzzle_frame(0, pitch), ship.manifest().anchors[3].frame);
  }
}

TEST(WeaponRig, CannonNodePositionIsCopiedBitForBit) {
  Manifest m = Manifest::golden();
  m.set("nodes/1/localFrame/position/x", "-0");
  const auto frame = admit(m).cannon_pitch_node_frame(0.2f);
  ASSERT_TRUE(frame);
  // Compared as bits because -0 == 0 is true. Rotating or adding an offset could lose the sign, so
  // the position has to be copied.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(frame->position.x), 0x8000000000000000u);
  EXPECT_EQ(frame->position.y, -0.375);
  EXPECT_EQ(frame->position.z, 5.5);
}

TEST(WeaponRig, AccessorsAllocateNothing) {
  // Fetched before the count is read, because the first call prepares the shared ship and could
  // allocate inside the measured stretch.
  const PreparedShip& ship = golden_ship();
  double sum = 0.0;
  const auto before = qorv_testing::allocation_count();
  for (int i = 0; i < 1000; ++i) {
    // Runs from -0.25 to 0.24 in steps of 0.01, which stays within the joint's limits.
    const float pitch = static_cast<float>(i % 50) * 0.01f - 0.25f;
    sum += ship.plasma_muzzle_frame(i, pitch)->position.z;
    // Negative indices take the wrapping path too, so it is covered by the count.
    sum += ship.rocket_cell_frame(-i)->position.x;
    sum += ship.cannon_pitch_node_frame(pitch)->forward.y;
    sum += ship.cannon_pitch_joint()->maximum_radians;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // Reading the sum keeps the accessor results in use, and one non-finite component among them
  // would show up here.
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace

}  // namespace weapon_rig_test
