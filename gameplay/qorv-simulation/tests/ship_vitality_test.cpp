// Vitality (plain and layered damage, shield recharge) and the two impact
// laws, with golden bit patterns of worked results.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/ship_impact.h"
#include "qorv_simulation/ship_vitality.h"

namespace qorv_simulation {
namespace ship_vitality_test {
namespace {

// Applies damage and recharge to small shield and armour states and resolves single collisions,
// comparing results exactly, by bit pattern where rounding matters. Vitality calls change the
// state they are made on, while the impact functions take velocities and return new ones with the
// measured speeds, and for rams also the damage. Nothing here feeds ram damage into a vitality
// state, so the two halves can be read separately. The two constants are the non-finite inputs:
// damage and impact calls answer them with an error, a recharge request with no recharge.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ShipVitality, PlainDamageEmptiesTheShieldThenTheArmour) {
  struct Case {
    ShipVitalityState before;
    float damage;
    ShipDamageOutcome outcome;
    ShipVitalityState after;
  };
  // An outcome lists what the shield took, what the armour took, what was left over and whether
  // this hit destroyed the ship. Damage 80 against 20 and 50 gives 20, 50, 10 and true. A ship
  // without armour reports an empty outcome, so its destruction is not reported twice.
  const Case cases[] = {
      {{20.0f, 50.0f}, 30.0f, {20.0f, 10.0f, 0.0f, false}, {0.0f, 40.0f}},
      {{20.0f, 50.0f}, 80.0f, {20.0f, 50.0f, 10.0f, true}, {0.0f, 0.0f}},
      {{20.0f, 50.0f}, 5.0f, {5.0f, 0.0f, 0.0f, false}, {15.0f, 50.0f}},
      {{20.0f, 50.0f}, 0.0f, {}, {20.0f, 50.0f}},
      {{20.0f, 0.0f}, 30.0f, {}, {20.0f, 0.0f}},  // already destroyed: the shield is not touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    ShipVitalityState s = c.before;
    EXPECT_EQ(s.apply_damage(c.damage).value(), c.outcome);
    EXPECT_EQ(s.shield, c.after.shield);
    EXPECT_EQ(s.armor, c.after.armor);
  }
}

TEST(ShipVitality, LayeredDamageScalesTheHullShareByWhatTheShieldStopped) {
  struct Case {
    float shield;
    float damage;
    float hull_damage;
    ShipDamageOutcome outcome;
  };
  // The hull share is multiplied by the part of the damage that the shield did not stop. With
  // damage 0 that part would be 0 / 0, so the shield decides: at 50 it blocks the whole share, at
  // 0 it lets all 40 through. In the last row 130 meets armour 100 and leaves 30 over.
  const Case cases[] = {
      {5.0f, 10.0f, 40.0f, {5.0f, 20.0f, 0.0f, false}},   // half stopped: 40 x 0.5
      {0.0f, 10.0f, 40.0f, {0.0f, 40.0f, 0.0f, false}},   // no shield: the full share
      {50.0f, 0.0f, 40.0f, {0.0f, 0.0f, 0.0f, false}},    // nothing reached the shield
      {0.0f, 0.0f, 40.0f, {0.0f, 40.0f, 0.0f, false}},
      {50.0f, 10.0f, 40.0f, {10.0f, 0.0f, 0.0f, false}},  // all stopped
      {0.0f, 10.0f, 130.0f, {0.0f, 100.0f, 30.0f, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shield << ' ' << c.damage << ' ' << c.hull_damage);
    ShipVitalityState s{c.shield, 100.0f};
    EXPECT_EQ(s.apply_layered_damage(c.damage, c.hull_damage).value(), c.outcome);
  }
}

TEST(ShipVitality, DamageInputsMustBeFiniteAndNotNegative) {
  // One state serves all four calls, so the two checks at the end show that no rejected call took
  // anything from it.
  ShipVitalityState s{20.0f, 50.0f};
  EXPECT_EQ(message(s.apply_damage(kNaN).error()), "ship damage must be finite");
  EXPECT_EQ(message(s.apply_damage(-1.0f).error()), "ship damage is outside its valid range");
  EXPECT_EQ(message(s.apply_layered_damage(1.0f, kInf).error()), "layered ship damage must be finite");
  EXPECT_EQ(message(s.apply_layered_damage(-1.0f, 1.0f).error()), "layered ship damage is outside its valid range");
  EXPECT_EQ(s.shield, 20.0f);
  EXPECT_EQ(s.armor, 50.0f);
}

TEST(ShipVitality, RechargeBuysShieldWithEnergy) {
  struct Case {
    const char* name;
    ShipVitalityState before;
    std::uint32_t energy;
    float requested;
    std::uint32_t spent;
    std::uint32_t gained;  // bits
    std::uint32_t shield;  // bits
  };
  // A point of shield costs 100 milli-units. The gain is the smallest of the request, the room
  // below 100 and what the energy buys: at 99.75 the room of 0.25 costs 25. An infinite request
  // buys nothing; it does not mean filling the shield.
  const Case cases[] = {
      {"50 milli-units afford half a point", {40.0f, 10.0f}, 50, 1.0f, 50, 0x3F000000u, f32_bits(40.5f)},
      {"one point", {37.3f, 10.0f}, 12345, 1.0f, 100, 0x3F800000u, 0x42193333u},
      {"the room below the cap", {99.75f, 10.0f}, 100000, 1.0f, 25, 0x3E800000u, 0x42C80000u},
      {"a part of a point", {10.0f, 10.0f}, 77, 0.3f, 30, 0x3E99999Au, 0x4124CCCDu},
      {"a full shield", {100.0f, 10.0f}, 100000, 1.0f, 0, 0u, f32_bits(100.0f)},
      {"a destroyed ship", {10.0f, 0.0f}, 100000, 1.0f, 0, 0u, f32_bits(10.0f)},
      {"no energy", {10.0f, 10.0f}, 0, 1.0f, 0, 0u, f32_bits(10.0f)},
      {"a negative zero request", {10.0f, 10.0f}, 100000, -0.0f, 0, 0u, f32_bits(10.0f)},
      {"an endless request", {10.0f, 10.0f}, 100000, kInf, 0, 0u, f32_bits(10.0f)},
      {"a NaN request", {10.0f, 10.0f}, 100000, kNaN, 0, 0u, f32_bits(10.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShipVitalityState s = c.before;
    const ShieldRecharge r = s.recharge_shield(c.energy, c.requested);
    EXPECT_EQ(r.energy_spent_milli, c.spent);
    // The bits make this stricter than a float comparison: the expected 0 is +0, so a request of
    // -0.0 must not pass its sign on.
    EXPECT_EQ(f32_bits(r.shield_gained), c.gained);
    EXPECT_EQ(f32_bits(s.shield), c.shield);
  }
}

// Expected arrays in the table use this order, and another test reads index 4 as the closing
// speed, so reordering the entries means changing both.
std::array<std::uint32_t, 10> bits_of(const RamImpact& r) {
  return {f32_bits(r.velocity_a.x), f32_bits(r.velocity_a.z), f32_bits(r.velocity_b.x), f32_bits(r.velocity_b.z),
          f32_bits(r.closing_speed), f32_bits(r.alignment),    f32_bits(r.impulse),      f32_bits(r.severity),
          f32_bits(r.damage_a),     f32_bits(r.damage_b)};
}

TEST(RamImpact, WorkedRamsKeepTheirBits) {
  struct Case {
    const char* name;
    PlanarVector a, b, normal;
    float mass_a, mass_b;
    std::array<std::uint32_t, 10> result;
  };
  // Head-on at 260 the impulse is 1.28 x 260 / 2 = 166.4, which turns 130 into -36.4. Severity is
  // 0 at 45 and 1 at 260. Damage is 12 x severity x the other mass over the own mass: the glancing
  // ram has severity 0.490, so the ship of mass 1.5 takes 3.9 and the ship of mass 1.0 takes 8.8.
  // Its normal is not of unit length and is normalised first.
  const Case cases[] = {
      // A lighter ship A glancing into B: A takes more, neither more than 12.
      {"glancing", {30.0f, -4.0f}, {-120.0f, 15.0f}, {-1.0f, 0.2f}, 1.5f, 1.0f,
       {0xC236DE20u, 0x41324B4Eu, 0xC0CD9680u, 0xC0F6E1E8u, 0x4316D035u, 0x3F7F5905u, 0x42E7A634u, 0x3EFB10EEu,
        0x407B10EEu, 0x410D3986u}},
      // Closing at 260 head-on: the full 12 each.
      {"head-on at 260", {130.0f, 0.0f}, {-130.0f, 0.0f}, {-1.0f, 0.0f}, 1.0f, 1.0f,
       {0xC2119998u, 0u, 0x42119998u, 0u, 0x43820000u, 0x3F800000u, 0x43266666u, 0x3F800000u, 0x41400000u,
        0x41400000u}},
      // Closing at 45: impulse but no damage.
      {"head-on at 45", {22.5f, 0.0f}, {-22.5f, 0.0f}, {-1.0f, 0.0f}, 1.0f, 1.0f,
       {0xC0C99998u, 0u, 0x40C99998u, 0u, 0x42340000u, 0x3F800000u, 0x41E66666u, 0u, 0u, 0u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits_of(resolve_ram_impact(c.a, c.b, c.normal, c.mass_a, c.mass_b).value()), c.result);
  }
}

TEST(RamImpact, ShipsThatAreNotClosingAreLeftAlone) {
  const PlanarVector a{-10.0f, 2.0f};
  const PlanarVector b{10.0f, 1.0f};
  // Ships close when the velocity of the first minus that of the second points against the normal.
  // Here that difference is (-20, 1), which points along both normals, the second of which is also
  // almost zero in length.
  for (const PlanarVector normal : {PlanarVector{-1.0f, 0.0f}, PlanarVector{0.0f, 0.00001f}}) {
    const RamImpact r = resolve_ram_impact(a, b, normal, 1.0f, 1.0f).value();
    EXPECT_EQ(r.velocity_a, a);
    EXPECT_EQ(r.velocity_b, b);
    // Index 4 is the closing speed. It is reported as +0, not as the negative speed at which the
    // ships separate.
    EXPECT_EQ(bits_of(r)[4], 0u);
    EXPECT_EQ(r.impulse, 0.0f);
    EXPECT_EQ(r.damage_a, 0.0f);
  }
}

TEST(RamImpact, TheVelocityChangeOfTheLighterShipIsCapped) {
  // 1.28 x 1000 / (100 + 1) would move the 0.01 ship by over 1,200; the cap is 900.
  const RamImpact r = resolve_ram_impact({500.0f, 0.0f}, {-500.0f, 0.0f}, {-1.0f, 0.0f}, 0.001f, 1.0f).value();
  // The mass 0.001 is raised to 0.01, so its inverse is 100. The impulse is cut to match the
  // capped change, 900 / 100 = 9, and the heavier ship receives that same reduced impulse.
  EXPECT_EQ(r.impulse, 900.0f / 100.0f);
  EXPECT_EQ(r.velocity_a.x, 500.0f - 900.0f);
  EXPECT_EQ(r.damage_a, 12.0f);
  // The mass ratio would make this damage tiny, but the factor goes no lower than 0.5. The lighter
  // ship's damage stops at 12 however large its ratio is.
  EXPECT_EQ(r.damage_b, 12.0f * 0.5f);
}

TEST(RamImpact, NonFiniteInputsAreNamed) {
  // A bad velocity is reported as a planar impact, a bad normal or mass as a ram impact, so the
  // text tells which group of inputs to look at.
  EXPECT_EQ(message(resolve_ram_impact({kNaN, 0.0f}, {}, {1.0f, 0.0f}, 1.0f, 1.0f).error()),
            "planar impact must be finite");
  EXPECT_EQ(message(resolve_ram_impact({}, {}, {kInf, 0.0f}, 1.0f, 1.0f).error()), "ram impact must be finite");
  EXPECT_EQ(message(resolve_ram_impact({}, {}, {1.0f, 0.0f}, 1.0f, kNaN).error()), "ram impact must be finite");
}

TEST(PlanarStaticImpact, AWallBouncesAtMostSixteenAndKeepsTheSlide) {
  const PlanarStaticImpact hard = resolve_planar_static_impact({-200.0f, 0.0f}, {1.0f, 0.0f}).value();
  // The rebound is 0.15 of the inward speed, which would be 30 for 200, and is cut to 16.
  EXPECT_EQ(hard.velocity, (PlanarVector{16.0f, 0.0f}));
  EXPECT_EQ(hard.inward_speed, 200.0f);

  // The normal is scaled to unit length first, giving an inward speed of 28.675 and a rebound of
  // 0.15 x 28.675 = 4.30. The part of the velocity along the wall is kept at about 0.995 of its
  // size.
  const PlanarStaticImpact glancing = resolve_planar_static_impact({-40.0f, 25.0f}, {0.8f, 0.3f}).value();
  EXPECT_EQ((std::array{f32_bits(glancing.velocity.x), f32_bits(glancing.velocity.z), f32_bits(glancing.inward_speed)}),
            (std::array{0xC110EBA8u, 0x42119D1Bu, 0x41E56691u}));

  // This velocity already points away from the wall, so it passes through unchanged, and the
  // inward speed is 0 rather than -30.
  const PlanarStaticImpact leaving = resolve_planar_static_impact({30.0f, 5.0f}, {1.0f, 0.0f}).value();
  EXPECT_EQ(leaving.velocity, (PlanarVector{30.0f, 5.0f}));
  EXPECT_EQ(leaving.inward_speed, 0.0f);
  // A normal of zero length has no direction to bounce along and counts as no impact, while the
  // NaN normal on the next line is an error.
  EXPECT_EQ(resolve_planar_static_impact({-30.0f, 5.0f}, {0.0f, 0.0f}).value().inward_speed, 0.0f);
  EXPECT_EQ(message(resolve_planar_static_impact({1.0f, 0.0f}, {kNaN, 1.0f}).error()), "planar impact must be finite");
}

}  // namespace
}  // namespace ship_vitality_test
}  // namespace qorv_simulation
