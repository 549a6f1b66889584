/*
 * Stages a shooter and a target so that the target stands straight ahead of the beam's muzzle. The
 * pair's plan is made first, the weapon is then placed from the muzzle's local frame, and the
 * target is laid out along the placed weapon's forward axis. The profile chooses between a
 * distance with contact and one without. An error at one step ends the staging.
 */
#include "qorv_runtime/sustained_beam_visual_acceptance.h"

#include <cmath>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"

namespace qorv_runtime::sustained_beam_visual_acceptance {
namespace {

using Error = PhysicalShipWorldUpdateError;

std::unexpected<Error> invalid_position() { return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition)); }

}  // namespace

std::expected<qorv_host_api::PhysicsVector3, Error> staged_target_position(const physics_frame::WorldFrame& muzzle,
                                                                           std::uint8_t profile) {
  const auto& f = muzzle.forward;
  const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  // Components whose squares overflow give an infinite length, and a NaN component gives NaN. Both
  // must stop here, before the division.
  if (!std::isfinite(length) || !(length > kMinimumDirectionLength)) return invalid_position();
  // A profile other than kContactProfile gets the distance without contact; no profile number is
  // refused.
  const float reach = profile == kContactProfile ? kContactDistance : kNoContactDistance;
  const qorv_host_api::PhysicsVector3 target{muzzle.position[0] + f[0] / length * reach,
                                             muzzle.position[1] + f[1] / length * reach,
                                             muzzle.position[2] + f[2] / length * reach};
  if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) return invalid_position();
  return target;
}

std::expected<WeaponStagingPlan, Error> staging_plan(const QorvRuntime& runtime, std::uint8_t shooter,
                                                     std::uint8_t target, std::uint8_t profile) {
  auto plan = weapon_staging::plan_pair(runtime, shooter, target);
  if (!plan) return plan;

  // The muzzle the beam world fires from: plasma muzzle 0 at the cannon's
  // present pitch.
  std::optional<vevo_daza_dove::ShipFrame> local;
  const auto* ship = runtime.initial_ship();
  const auto* plasma = runtime.plasma_world();
  // If the ship, the plasma world or the shooter's entry is absent, local stays empty and is
  // handed to place_weapon that way.
  if (ship != nullptr && plasma != nullptr && plasma->player(shooter)) {
    local = ship->plasma_muzzle_frame(0, plasma->player(shooter)->cannon_pitch_radians);
  }
  if (auto placed = weapon_staging::place_weapon(runtime, *plan, local); !placed) {
    return std::unexpected(placed.error());
  }
  // This reads plan->weapon, so it has to follow place_weapon. The result replaces the target
  // position that plan_pair left in the plan.
  const auto position = staged_target_position(plan->weapon, profile);
  if (!position) return std::unexpected(position.error());
  plan->target.position = *position;
  return plan;
}

std::expected<std::vector<StagedShip>, Error> collect_staged_ships(const QorvRuntime& runtime,
                                                                    const WeaponStagingPlan& plan) {
  return weapon_staging::collect_staged_ships(runtime, plan);
}

}  // namespace qorv_runtime::sustained_beam_visual_acceptance
