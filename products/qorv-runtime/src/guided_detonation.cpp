// A guided rocket's detonation. For now it only numbers the detonation and
// records where and whose rocket it was; the blast on ships and structures
// joins here.
#include <cmath>
#include <limits>

#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"

namespace qorv_runtime {

// Only the world's ships and the rocket's view, with its position, are read; the unnamed
// parameters have no effect. All checks come before the sequence number is taken, so a failed call
// uses none up.
std::expected<GuidedDetonationRecord, GuidedWeaponWorldUpdateError> AuthoritativeGuidedWeaponWorld::detonate_parts(
    physical_ship_world::AuthoritativePhysicalShipWorld& world, qorv_simulation::PowerGridMatch&,
    AuthoritativeCombatWorld*, const qorv_arena_data::PreparedArenaData&,
    const qorv_simulation::GuidedProjectileView& rocket, const std::array<float, 3>& position,
    const std::optional<ProjectileContactTarget>&, std::uint8_t) {
  using Kind = GuidedWeaponWorldUpdateError::Kind;
  std::optional<std::uint8_t> attacker;
  for (const auto& ship : world.ships) {
    // The rocket knows its shooter by fleet handle, while the record needs the player id, so the
    // ship carrying that handle links the two.
    if (ship && ship->fleet_handle == rocket.identity.shooter) {
      attacker = ship->player_id;
      break;
    }
  }
  if (!attacker) return std::unexpected(GuidedWeaponWorldUpdateError::of(Kind::MissingPlayer));
  // Refusing at the maximum keeps the increment below from wrapping to 0 and repeating numbers.
  if (next_detonation_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(GuidedWeaponWorldUpdateError::of(Kind::TimelineOverflow));
  }
  const auto& v = rocket.velocity;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    return std::unexpected(GuidedWeaponWorldUpdateError::of(Kind::InvalidLaunchFrame));
  }
  GuidedDetonationRecord record;
  record.sequence = next_detonation_sequence_++;
  record.position = position;
  record.velocity = v;
  record.projectile_id = rocket.id;
  record.player_id = *attacker;
  // Only the lowest bit decides: a payload of 3 is Emp, a payload of 2 is Kinetic.
  record.payload = (rocket.identity.payload & 1u) != 0 ? qorv_simulation::GuidedPayload::Emp
                                                       : qorv_simulation::GuidedPayload::Kinetic;
  return record;
}

}  // namespace qorv_runtime
