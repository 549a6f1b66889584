#pragma once
// The runtime side of the sustained-beam visual scenario: the staging plan
// (the shooter lifted over its team's first staging pad, plasma muzzle 0 at
// the shooter's cannon pitch, the target placed for the profile) and the
// staged ships of that plan. Reads the runtime only; the caller (the
// client's authority, the server's network beam harness) moves the host
// bodies and writes the poses.
#include <cstdint>
#include <expected>
#include <vector>

#include "qorv_runtime/weapon_staging_plan.h"

namespace qorv_runtime::sustained_beam_visual_acceptance {

// Profile 0: the target stands where the beam reaches it; any other profile
// puts it beyond the beam's reach.
inline constexpr std::uint8_t kContactProfile = 0;
inline constexpr float kContactDistance = 90.0f;     // along the muzzle direction
inline constexpr float kNoContactDistance = 500.0f;  // along the muzzle's forward axis
// The shortest muzzle direction that is not taken for zero.
inline constexpr float kMinimumDirectionLength = 1.1920929e-7f;

// Where the profile puts the target: the muzzle position plus 90 (profile
// 0) or 500 (any other) along the muzzle's normalised forward direction.
// InvalidAcceptancePosition for a direction of (near) zero length or a
// result that is not finite.
std::expected<qorv_host_api::PhysicsVector3, PhysicalShipWorldUpdateError> staged_target_position(
    const physics_frame::WorldFrame& muzzle, std::uint8_t profile);

// The plan: the pair and the shooter's pose as in weapon_staging::plan_pair;
// plasma muzzle 0 of the admitted ship at the shooter's present cannon pitch
// placed by the shooter's pose, for a shooter bound to a fleet ship and
// holding a cannon in the plasma world; the target, in the identity
// orientation, at staged_target_position. InvalidAcceptancePosition for a
// missing cannon or frame, or a target that is not finite.
std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> staging_plan(const QorvRuntime& runtime,
                                                                            std::uint8_t shooter, std::uint8_t target,
                                                                            std::uint8_t profile);

// The plan's ships (weapon_staging::collect_staged_ships).
std::expected<std::vector<StagedShip>, PhysicalShipWorldUpdateError> collect_staged_ships(
    const QorvRuntime& runtime, const WeaponStagingPlan& plan);

}  // namespace qorv_runtime::sustained_beam_visual_acceptance
