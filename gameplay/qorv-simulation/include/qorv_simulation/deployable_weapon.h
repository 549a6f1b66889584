#pragma once
// What the deployable weapon world asks the match for one turret each tick,
// and the match's answer: a shot fired, a shot held with its reason, or a
// refusal. Angles in thousandths of a degree; energy in milli-units.
#include <cstdint>
#include <string_view>

#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

struct DeployableWeaponRequest {
  DeployableWeaponTarget target{};
  std::int32_t aim_yaw = 0;    // -180,000..179,999
  std::int32_t aim_pitch = 0;  // -90,000..90,000
  bool line_of_sight = false;
  bool in_range = false;
  bool capacity_available = false;  // the turret's projectile pool has room
};

// Why a turret did not fire; Fired when it did.
enum class DeployableHoldReason : std::uint8_t {
  NoTarget = 0,
  NoLineOfSight = 1,
  NotInRange = 2,
  NoPoolCapacity = 3,
  ChargeBelowShotCost = 4,
  CoolingDown = 5,
  Fired = 255,
};

// A held shot fills only the recorded target, the shot's target (none), the
// id and the hold reason; the rest stays zero.
struct DeployableWeaponShot {
  DeployableWeaponTarget recorded_target{};  // what the turret now aims at
  DeployableWeaponTarget target{};           // what this shot is fired at
  DeployableId id = 0;
  std::uint64_t fire_sequence = 0;           // the turret's shot count, this shot included
  DeployablePose pose{};
  std::int32_t aim_yaw = 0;
  std::int32_t aim_pitch = 0;
  std::uint32_t energy_before_milli = 0;     // charge before the shot
  std::uint32_t charge_after_milli = 0;
  std::uint32_t cost_milli = 0;
  std::uint32_t range_metres = 0;
  Team team = Team::None;
  DeployableConfiguration configuration = DeployableConfiguration::Cannon;
  std::uint8_t operator_index = 0;           // the operator's fleet handle
  DeployableId source_id = 0;                // the turret the projectile comes from (the same id)
  DeployableHoldReason hold_reason = DeployableHoldReason::NoTarget;
  bool operator==(const DeployableWeaponShot&) const = default;
};

enum class DeployableWeaponRejection : std::uint8_t {
  EntityMissing = 0,
  EntityNotOperational = 1,
  TargetMissing = 2,
  TargetFriendly = 3,
  TargetInactive = 4,
  InvalidAim = 5,
  InconsistentSolution = 6,
  TimelineOverflow = 7,
};

std::string_view message(DeployableWeaponRejection rejection);

}  // namespace qorv_simulation
