// Every fixed-step ship kernel and every geometry kernel allocates nothing:
// 10,000 ticks of flight, hover, attitude, vitality, impacts, physics frames
// and compound contacts (error paths included) under the counting allocator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_sweep/static_contact.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_simulation/decoy_flare_pool.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/ship_impact.h"
#include "qorv_simulation/ship_vitality.h"
#include "qorv_simulation/surface_attitude.h"
#include "qorv_simulation/sustained_beam_contact.h"
#include "qorv_testing/counting_allocator.h"

namespace kernel_allocation_test {
namespace {

using namespace qorv_simulation;
using namespace qorv_runtime::physical_ship_sweep::compound_contact;
namespace physics_frame = qorv_runtime::physics_frame;

TEST(KernelAllocation, TenThousandTicksOfEveryKernelAllocateNothing) {
  std::array<CollisionBox, 9> hull{};
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const float f = static_cast<float>(i);
    hull[i] = {{0.0f, 0.1f * f, f - 4.0f}, {1.0f + 0.2f * f, 0.5f, 1.0f}};
  }
  static_contact::StaticSolid wall;
  // The bits of i pick the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (1, -4, 8),
  // so the solid measures 2 by 8 by 16 around the origin.
  for (int i = 0; i < 8; ++i) {
    wall.corners[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 4.0f : -4.0f, (i & 4) ? 8.0f : -8.0f};
  }
  ShipFlightState flight;
  HoverSuspensionState hover;
  SurfaceAttitudeState attitude;
  ShipVitalityState vitality{100.0f, 100.0f};
  float y = 6.0f;
  float vy = 0.0f;
  // Takes something from every kernel result, so no call is dead code, and a NaN from any one of
  // them would last until the finite check at the end.
  double checksum = 0.0;

  // Read once the inputs are built: from here to the second read, nothing in the loop may
  // allocate, test helpers included.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int tick = 0; tick < 10000; ++tick) {
    // Runs from 0 to 9.6. Its period of 97 shares no factor with the other periods below, so the
    // inputs keep meeting in new combinations.
    const float phase = static_cast<float>(tick % 97) * 0.1f;
    const ShipFlightAxes axes{.boost = tick % 120 < 3, .forward = 1, .strafe = static_cast<std::int8_t>(tick % 3 - 1),
                              .yaw = static_cast<std::int8_t>(tick % 5 == 0)};
    const auto flown = flight.step(axes, tick % 400 == 0 ? 0u : 80000u);
    checksum += flown ? flown->boost_energy_milli : 1.0;
    // Ground is present for 40 ticks of every 50: tick 13 gives a height of 3.0, tick 45 gives
    // none, which takes hover and attitude through their unsupported case.
    const std::optional<float> support =
        tick % 50 < 40 ? std::optional<float>(static_cast<float>(tick % 7) * 0.5f) : std::nullopt;
    // Hover feeds on its own last height and speed and on the forward velocity that the flight
    // step above has just updated. A step without a result leaves y and vy as they were.
    const auto hovered = hover.step({y, vy, support, std::fabs(flight.local_forward_velocity), tick % 9 == 0,
                                     kFixedTickSeconds});
    if (hovered) {
      y = hovered->y;
      vy = hovered->vertical_velocity;
    }
    checksum += attitude.step({0.1f * phase, 1.0f, -0.05f}, 0.8f, support ? std::optional(y - *support) : std::nullopt,
                              kFixedTickSeconds)
                    .has_value();
    // The error path: a NaN height goes to the same suspension object, and the result is only
    // counted, never copied into y, which later ticks and the transforms below depend on.
    checksum += hover.step({std::nanf(""), 0.0f, std::nullopt, 0.0f, false, kFixedTickSeconds}).has_value();

    checksum += vitality.apply_damage(phase).value_or(ShipDamageOutcome{}).armor_damage;
    checksum += vitality.apply_layered_damage(phase, 2.0f * phase).value_or(ShipDamageOutcome{}).shield_absorbed;
    checksum += vitality.recharge_shield(50000, 1.0f).energy_spent_milli;
    // Refilled once the armour is gone, so the damage and recharge calls keep working on a living
    // ship instead of a spent one for the rest of the run.
    if (vitality.armor <= 0.0f) vitality = {100.0f, 100.0f};
    checksum += resolve_ram_impact({30.0f, phase}, {-40.0f, 1.0f}, {-1.0f, 0.1f}, 1.0f, 2.0f)->impulse;
    // The product of the two vectors is -50 + 0.2 * phase, at most -48.08, so the motion opposes
    // the second vector on every tick.
    checksum += resolve_planar_static_impact({-50.0f, phase}, {1.0f, 0.2f})->inward_speed;

    qorv_host_api::PhysicsTransform a;
    a.position = {phase, y, 0.0f};
    a.orientation = {0.9238795f, 0.0f, 0.38268343f, 0.0f};
    // Both copies inherit the orientation of a: b stands 3 along x and 1 along z away, and a_end
    // is a moved 5 along x.
    qorv_host_api::PhysicsTransform b = a;
    b.position = {phase + 3.0f, y, 1.0f};
    qorv_host_api::PhysicsTransform a_end = a;
    a_end.position.x += 5.0f;
    checksum += physics_frame::local_vector_to_world(a.orientation, {0.0f, 0.0f, 1.0f})[0];
    checksum += physics_frame::world_ship_frame({{0.1, 0.2, 0.3}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}}, a).has_value();
    checksum += physics_frame::frame_orientation({phase, 0.2f, 1.0f}, {0.0f, 1.0f, 0.0f}).has_value();
    const auto deepest = deepest_compound_overlap(a, b, hull, hull);
    checksum += deepest ? deepest->depth : 0.0f;
    const auto first = first_swept_compound_contact(a, a_end, b, b, hull, hull);
    checksum += first ? first->fraction : 0.0f;
    checksum += oriented_compound(hull, a).overlaps(oriented_compound(hull, b));
    checksum += compound_overlaps_box(a, hull, {{phase, y, 0.0f}, {1.0f, 1.0f, 1.0f}});
    const SweptCompound swept = swept_compound(hull, a, a_end);
    static_contact::StaticClipState clip;
    clip.start = swept.boxes[0].start_centre;
    // Has to equal the move from a to a_end, since the clip follows the first box of that same
    // sweep.
    clip.displacement = {5.0f, 0.0f, 0.0f};
    checksum += wall.clip(clip, swept.boxes[0], {1.0f, 0.0f, 0.0f});
    // Covers hit and miss: at phase 0 the path enters the radius at x = -1.5, a fraction of 0.35.
    // From phase 3.2 on it passes more than 1.5 from the origin.
    const auto sphere = first_swept_point_sphere_contact({-5.0f, 0.0f, 0.0f}, {5.0f, phase, 0.0f}, {0.0f, 0.0f, 0.0f},
                                                         {0.0f, 0.0f, 0.0f}, 1.5f);
    checksum += sphere ? sphere->fraction : 0.0f;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_TRUE(std::isfinite(checksum));
}

// The projectile pools, the charge machine, the beam contact and the combat
// record: launches, advances, retirements and eliminations, pools full and
// ring wrapped, allocate nothing.
TEST(KernelAllocation, ProjectilePoolsAndTheCombatRecordAllocateNothing) {
  PlasmaChargeState charge;
  PlasmaProjectilePool plasma;
  GuidedProjectilePool guided;
  DecoyFlarePool flares;
  qorv_runtime::AuthoritativeCombatWorld combat(24);
  // Made and checked before counting starts, because every flare launch in the loop dereferences
  // it.
  const auto plan = DecoyFlareFlightPlan::try_new({0.0f, 5.0f, 0.0f}, 0.0f, 1.0f,
                                                  DecoyFlareRules::of(kDefaultMatchRules), 30, 1.0f, 24.0f);
  ASSERT_TRUE(plan);
  const GuidedFlightRules rules{0, 320, 240, 2560, 4000, 60};
  std::uint64_t checksum = 0;

  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint32_t tick = 0; tick < 10000; ++tick) {
    const float t = static_cast<float>(tick % 97);
    // Held for 30 ticks and let go for 10, so each cycle of 40 has both a charge and a release.
    const auto step = charge.advance(tick % 40 < 30, true, true, 5000 + tick, tick / 500);
    checksum += step.charge_permille + (step.released_shot ? 1u : 0u);
    const auto round = plasma.launch({{t, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {}, PlasmaChargeShot::of_charge(0), 1, 0});
    // A launch without a result means no slot was free, so one is retired then, as well as on
    // every third tick. Launches outnumber the regular retirements, which keeps driving the pool
    // back to full.
    if (!round || tick % 3 == 0) checksum += plasma.retire(tick % kPlasmaProjectileCapacity).has_value();
    const auto rocket = guided.launch({{t, 10.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, rules, {}});
    // Unlike the plasma pool, this one has to accept a launch on every tick, although the loop
    // never retires a rocket itself. FAIL() leaves the test at once, so its message cannot disturb
    // the count.
    if (!rocket) FAIL();
    const std::size_t r = tick % kGuidedProjectileCapacity;
    // The decoy number is the one given to the flare launched further down in the same tick, and
    // starts at 1.
    if (tick % 5 == 0) checksum += guided.divert_to_decoy(r, tick + 1u);
    const auto flown = guided.advance_projectile(r, GuidedTarget{{0.0f, 10.0f, 200.0f}, {5.0f, 0.0f, 0.0f}},
                                                 kFixedTickSeconds);
    if (!flown) FAIL();
    checksum += static_cast<std::uint64_t>(flown->kind);
    checksum += flares.launch({tick + 1u, *plan, 2, 1, {}}).has_value();
    checksum += static_cast<std::uint64_t>(flares.advance(tick % kDecoyFlareCapacity, 0.25f).kind);
    // The sphere's centre moves out from 0 to 96 along the ray: at t = 10 the near surface is at
    // 8, while beyond t = 52 it lies past the range of 50.
    checksum += sustained_beam::beam_ray_sphere_contact_distance({0, 0, 0}, {0, 0, 1}, {0, 0, t}, 2.0f, 50.0f)
                    .has_value();
    const auto impact = qorv_runtime::CombatDestructionImpact::from_motion({t, 0.0f, 1.0f}, {0.0f, t, 3.0f});
    // Victim and attacker are neighbouring slots modulo 24, the size the world was built with, so
    // they never coincide: tick 23 pairs 23 with 0.
    const auto event = combat.record_elimination(tick, qorv_runtime::CombatWeapon::Plasma, tick % 24, Team::A,
                                                 (tick + 1) % 24, Team::B, impact);
    if (!event) FAIL();
    checksum += event->destruction_seed;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(checksum, 0u);
  // Sequence numbers start at 1 and go on counting when the ring wraps: 10,000 records leave
  // 10,001 as the next.
  EXPECT_EQ(combat.next_elimination_sequence(), 10001u);
}

}  // namespace

}  // namespace kernel_allocation_test
