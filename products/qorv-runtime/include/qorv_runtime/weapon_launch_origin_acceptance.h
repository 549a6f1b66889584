#pragma once
// The runtime side of the weapon launch-origin scenario: the staging plan of
// one case (the shooter lifted over its team's first staging pad, the target
// 230 ahead of the plasma muzzle or 230 along +z from a rocket-firing
// shooter) and the staged ships of that plan. Reads the runtime only; the
// caller moves the host bodies and writes the poses.
#include <cstdint>
#include <expected>
#include <vector>

#include "qorv_runtime/weapon_staging_plan.h"

namespace qorv_runtime {

enum class WeaponLaunchKind : std::uint8_t { Plasma = 0, Rocket = 1 };

// One case of the scenario.
struct WeaponLaunchCase {
  WeaponLaunchKind kind = WeaponLaunchKind::Plasma;
  std::int32_t rocket_cell = 0;          // Rocket: the cell index, taken modulo the cell count
  std::int32_t plasma_muzzle = 0;        // Plasma: the muzzle index (the shot sequence), modulo the muzzle count
  float cannon_pitch_radians = 0.0f;     // Plasma: the cannon pitch the muzzle is resolved at
};

namespace weapon_launch_origin_acceptance {

inline constexpr float kTargetDistance = 230.0f;

// The case's plan: the pair and the shooter's pose as in
// weapon_staging::plan_pair; the weapon frame of the admitted ship (the
// case's rocket cell, or its plasma muzzle at its pitch) placed by the
// shooter's pose, for a shooter bound to a fleet ship; the target, in the
// identity orientation, at muzzle + 230 x muzzle direction (Plasma) or at
// shooter + 230 along +z (Rocket). InvalidAcceptancePosition for a missing
// frame or a target that is not finite.
std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> staging_plan(const QorvRuntime& runtime,
                                                                            std::uint8_t shooter, std::uint8_t target,
                                                                            const WeaponLaunchCase& launch);

// The plan's ships (weapon_staging::collect_staged_ships).
std::expected<std::vector<StagedShip>, PhysicalShipWorldUpdateError> collect_staged_ships(
    const QorvRuntime& runtime, const WeaponStagingPlan& plan);

}  // namespace weapon_launch_origin_acceptance

}  // namespace qorv_runtime
