// The match's side of the deployables: placement admission against the grid
// and the weapon resolution that needs the fleet.
#include <algorithm>
#include <limits>

#include "qorv_simulation/power_grid_match.h"

namespace qorv_simulation {
namespace {

// Yaw covers 360000 values with -180000 allowed and 180000 refused, so a half turn has only one
// accepted encoding. Pitch is symmetric and accepts both ends.
constexpr std::int32_t kYawMin = -180000;
constexpr std::int32_t kYawMax = 179999;
constexpr std::int32_t kPitchLimit = 90000;

// A radius of whole metres in millimetres, saturating at the u32 maximum.
__int128 millimetres(std::uint32_t metres) {
  // The product is formed in 128 bits so it cannot wrap before the cap applies: 4294968 metres
  // would give 4294968000 and comes back as 4294967295.
  return std::min<__int128>(static_cast<__int128>(metres) * 1000, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

// Yields a pair of quality in permille and refusal code. A non-zero code goes with quality 0, and
// an admitted spot has code 0 and a quality from 1 to 1000.
DeployableAdmission PowerGridMatch::deployable_placement_admission(Team team, std::int32_t x_mm, std::int32_t y_mm,
                                                                   SocketIndex socket, std::uint8_t incoming) const {
  // A refusal found earlier by the caller wins and is passed on unchanged, whatever the grid would
  // say.
  if (incoming != 0) return {0, incoming};
  const auto specs = network_.topology().sockets();
  // Must stay ahead of the two lookups by socket below, which index without a check of their own.
  if (socket >= specs.size()) return {0, 7};
  const SocketState& s = network_.sockets()[socket];
  // Only a finished, standing, powered socket of the same team projects a field. The refusal
  // shares its code with being out of range.
  if (s.owner != team || s.progress_permille != 1000 || s.hull == 0 || !s.powered) return {0, 4};
  // Socket positions are in metres and the request in millimetres. The difference of two 32-bit
  // values can need 33 bits and its square more than 64, hence the 128-bit arithmetic.
  const __int128 dx = static_cast<__int128>(x_mm) - static_cast<__int128>(specs[socket].position.x) * 1000;
  const __int128 dy = static_cast<__int128>(y_mm) - static_cast<__int128>(specs[socket].position.y) * 1000;
  const __int128 d2 = dx * dx + dy * dy;
  const __int128 outer = millimetres(rules_.friendly_field_radius_metres);
  const __int128 full = millimetres(rules_.friendly_field_full_radius_metres);
  const __int128 outer2 = outer * outer, full2 = full * full;
  // The outer rim itself is refused. Radii that leave no band between full and outer refuse every
  // spot, which also keeps the divisor below positive.
  if (d2 >= outer2 || full2 >= outer2) return {0, 4};
  if (d2 <= full2) return {1000, 0};
  // Quality falls linearly with the squared distance, not the distance. With radii of 10 and 20
  // metres, a spot at 15 metres gets (400 - 225) * 1000 / 300 = 583. The lower clamp keeps an
  // admitted spot near the rim from rounding down to 0.
  const __int128 quality = std::clamp<__int128>((outer2 - d2) * 1000 / (outer2 - full2), 1, 1000);
  return {static_cast<std::uint16_t>(quality), 0};
}

// An unexpected result means the request was refused and the turret is unchanged. A returned shot
// with a hold reason other than Fired means the request was valid and its target was recorded, but
// no charge was spent.
std::expected<DeployableWeaponShot, DeployableWeaponRejection> PowerGridMatch::resolve_deployable_weapon(
    DeployableId id, const DeployableWeaponRequest& request) {
  DeployableState* turret = deployables_.slot_mut(id);
  if (turret == nullptr) return std::unexpected(DeployableWeaponRejection::EntityMissing);
  if (turret->phase != DeployablePhase::Operational) {
    return std::unexpected(DeployableWeaponRejection::EntityNotOperational);
  }
  const DeployableWeaponTarget& target = request.target;
  switch (target.tag) {
    case DeployableTargetTag::Deployable: {
      const DeployableState* other = deployables_.slot(target.deployable);
      if (other == nullptr) return std::unexpected(DeployableWeaponRejection::TargetMissing);
      if (other->team == turret->team) return std::unexpected(DeployableWeaponRejection::TargetFriendly);
      // The phase alone does not settle it: a deployable that is not down but whose current health
      // works out at 0 is also no target.
      if (is_down(other->phase) || other->health_now(deployables_.tuning()) == 0) {
        return std::unexpected(DeployableWeaponRejection::TargetInactive);
      }
      break;
    }
    case DeployableTargetTag::Ship: {
      const auto ship = fleet_.ship_by_handle(target.ship);
      if (!ship) return std::unexpected(DeployableWeaponRejection::TargetMissing);
      if (ship->team == turret->team) return std::unexpected(DeployableWeaponRejection::TargetFriendly);
      if (!ship->active) return std::unexpected(DeployableWeaponRejection::TargetInactive);
      break;
    }
    case DeployableTargetTag::None: break;
    default: return std::unexpected(DeployableWeaponRejection::TargetMissing);
  }
  // Checked for untargeted requests too, although their aim is never stored.
  if (request.aim_yaw < kYawMin || request.aim_yaw > kYawMax || request.aim_pitch < -kPitchLimit ||
      request.aim_pitch > kPitchLimit) {
    return std::unexpected(DeployableWeaponRejection::InvalidAim);
  }
  const bool targeted = target.tag != DeployableTargetTag::None;
  if (!targeted && (request.line_of_sight || request.in_range)) {
    return std::unexpected(DeployableWeaponRejection::InconsistentSolution);
  }

  const DeployableKindTuning& kind = deployables_.tuning().kind(turret->configuration);
  // The first failing condition is the one reported, so a turret with neither line of sight nor
  // charge says NoLineOfSight.
  DeployableHoldReason hold = DeployableHoldReason::Fired;
  if (!targeted) {
    hold = DeployableHoldReason::NoTarget;
  } else if (!request.line_of_sight) {
    hold = DeployableHoldReason::NoLineOfSight;
  } else if (!request.in_range) {
    hold = DeployableHoldReason::NotInRange;
  } else if (!request.capacity_available) {
    hold = DeployableHoldReason::NoPoolCapacity;
  } else if (turret->charge_milli < kind.shot_cost_milli) {
    hold = DeployableHoldReason::ChargeBelowShotCost;
  } else if (turret->shot_cooldown > 0) {
    hold = DeployableHoldReason::CoolingDown;
  }
  // A shot that cannot be counted changes nothing, not even the aim.
  if (hold == DeployableHoldReason::Fired && turret->shot_count == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(DeployableWeaponRejection::TimelineOverflow);
  }
  turret->target = target;
  // Without a target the turret keeps its previous aim, while its recorded target is still
  // overwritten.
  if (targeted) turret->aim = DeployableAim{request.aim_yaw, request.aim_pitch};
  if (hold != DeployableHoldReason::Fired) {
    return DeployableWeaponShot{.recorded_target = turret->target, .id = id, .hold_reason = hold};
  }
  // Taken before the deduction so the shot can report both sides of it, such as 5000 before and
  // 3800 after at a cost of 1200. The hold chain has already ruled out a charge below the cost, so
  // the subtraction cannot wrap.
  const std::uint32_t before = turret->charge_milli;
  ++turret->shot_count;
  turret->charge_milli -= kind.shot_cost_milli;
  turret->shot_cooldown = kind.shot_cooldown_ticks;
  // The fire sequence is the count after the increment, so the first shot of a turret starting at
  // 0 carries 1.
  return DeployableWeaponShot{.recorded_target = turret->target,
                              .target = target,
                              .id = id,
                              .fire_sequence = turret->shot_count,
                              .pose = turret->pose,
                              .aim_yaw = request.aim_yaw,
                              .aim_pitch = request.aim_pitch,
                              .energy_before_milli = before,
                              .charge_after_milli = turret->charge_milli,
                              .cost_milli = kind.shot_cost_milli,
                              .range_metres = kind.range_metres,
                              .team = turret->team,
                              .configuration = turret->configuration,
                              .operator_index = turret->operator_index,
                              .source_id = id,
                              .hold_reason = DeployableHoldReason::Fired};
}

}  // namespace qorv_simulation
