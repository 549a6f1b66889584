/*
 * Builds the staging plan for one test shot from one ship at another. It starts from the generic
 * pair plan, finds the launch cell or muzzle on the ship model, places that weapon in the world,
 * and only then sets the target from the result. Any step that fails ends the build with its
 * error.
 */
#include "qorv_runtime/weapon_launch_origin_acceptance.h"

#include <cmath>

#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime::weapon_launch_origin_acceptance {

std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> staging_plan(const QorvRuntime& runtime,
                                                                            std::uint8_t shooter, std::uint8_t target,
                                                                            const WeaponLaunchCase& launch) {
  using Error = PhysicalShipWorldUpdateError;
  auto plan = weapon_staging::plan_pair(runtime, shooter, target);
  if (!plan) return plan;

  std::optional<vevo_daza_dove::ShipFrame> local;
  if (const auto* ship = runtime.initial_ship()) {
    local = launch.kind == WeaponLaunchKind::Rocket ? ship->rocket_cell_frame(launch.rocket_cell)
                                                    : ship->plasma_muzzle_frame(launch.plasma_muzzle,
                                                                                launch.cannon_pitch_radians);
  }
  // Must run before the target is set: it fills plan->weapon, which the plasma branch reads. An
  // empty frame, as when there is no initial ship, is rejected here too.
  if (auto placed = weapon_staging::place_weapon(runtime, *plan, local); !placed) {
    return std::unexpected(placed.error());
  }

  const auto& muzzle = plan->weapon;
  const auto& from = plan->shooter.position;
  auto& to = plan->target.position;
  if (launch.kind == WeaponLaunchKind::Plasma) {
    to = {muzzle.position[0] + kTargetDistance * muzzle.forward[0],
          muzzle.position[1] + kTargetDistance * muzzle.forward[1],
          muzzle.position[2] + kTargetDistance * muzzle.forward[2]};
  } else {
    // Rockets ignore the cell's direction: a shooter at (10, 5, 20) gets a target at (10, 5, 20 +
    // kTargetDistance).
    to = {from.x, from.y, from.z + kTargetDistance};
  }
  if (!std::isfinite(to.x) || !std::isfinite(to.y) || !std::isfinite(to.z)) {
    return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
  }
  return plan;
}

std::expected<std::vector<StagedShip>, PhysicalShipWorldUpdateError> collect_staged_ships(
    const QorvRuntime& runtime, const WeaponStagingPlan& plan) {
  return weapon_staging::collect_staged_ships(runtime, plan);
}

}  // namespace qorv_runtime::weapon_launch_origin_acceptance
