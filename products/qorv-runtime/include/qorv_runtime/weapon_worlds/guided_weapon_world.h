#pragma once
// The guided weapon world: every ship's guided-rocket launcher and the pool
// of 72 rockets in flight. Created once when the physical world starts, for
// the roster's ship count; dropped with it. Allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_error.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/guided_payload.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/power_grid_fleet.h"

namespace qorv_simulation {
class PowerGridMatch;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

namespace qorv_runtime {

class AuthoritativeCombatWorld;
struct ProjectileContactTarget;

// Why a rocket left the pool; 255 marks an unwritten record.
enum class GuidedRetirementReason : std::uint8_t {
  LifetimeOrRange = 0,
  UnarmedContact = 1,
  ArmedContact = 2,
  FlareIntercept = 3,
};

struct GuidedRetirementRecord {
  std::uint64_t sequence = 0;
  std::array<float, 3> position{};
  std::uint8_t projectile_id = 0;  // pool slot
  std::uint8_t reason = 255;
  friend bool operator==(const GuidedRetirementRecord&, const GuidedRetirementRecord&) = default;
};

inline constexpr std::size_t kGuidedTimelineCapacity = 64;

// One detonation: what it did to ships, where, and whose rocket it was.
struct GuidedDetonationRecord {
  std::uint64_t sequence = 0;
  float total_damage = 0.0f;  // shield plus armour points removed from ships
  std::uint8_t ships_hit = 0;  // each count saturates at 255
  std::uint8_t same_team_ships_hit = 0;
  std::uint8_t other_team_ships_hit = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};  // the rocket's
  std::uint8_t projectile_id = 0;
  std::uint8_t player_id = 0;  // the launching ship's slot
  qorv_simulation::GuidedPayload payload = qorv_simulation::GuidedPayload::Kinetic;
  friend bool operator==(const GuidedDetonationRecord&, const GuidedDetonationRecord&) = default;
};

// Why the last guided launch of a ship was refused, one byte: 0..11 the
// fleet's GuidedLaunchRejection of that value, then the world's own three.
enum class GuidedWeaponRejection : std::uint8_t { NoTarget = 12, InvalidTarget = 13, MatchComplete = 14 };

// The byte of the fleet's refusal `rejection`.
constexpr GuidedWeaponRejection domain_rejection(qorv_simulation::GuidedLaunchRejection rejection) {
  return static_cast<GuidedWeaponRejection>(rejection);
}

// One ship slot's launcher.
struct GuidedWeaponPlayerState {
  std::optional<qorv_simulation::GuidedLaunchTransaction> pending_transaction;
  std::uint8_t pending_target_player_id = 0;
  bool pending_has_solution = false;
  std::optional<GuidedWeaponRejection> last_rejection;
  bool trigger_held = false;  // the guided-ordnance control on the previous tick
  bool pool_exhausted = false;
  friend bool operator==(const GuidedWeaponPlayerState&, const GuidedWeaponPlayerState&) = default;
};

class AuthoritativeGuidedWeaponWorld {
 public:
  // Launchers, nothing pending, for slots below min(ship_count, 24).
  explicit AuthoritativeGuidedWeaponWorld(std::uint8_t ship_count);

  const std::optional<GuidedWeaponPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  const qorv_simulation::GuidedProjectilePool& pool() const { return pool_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_detonation_sequence() const { return next_detonation_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }
  bool body_to_deactivate(std::size_t index) const { return bodies_to_deactivate_.at(index); }
  // The host step clears the flag once it switched the body off.
  void clear_body_to_deactivate(std::size_t index) { bodies_to_deactivate_.at(index) = false; }
  qorv_simulation::GuidedProjectilePool& pool_mut() { return pool_; }

  // Retires rocket `index` after a contact: frees its slot, marks its body
  // for switching off and records the retirement. False, recording nothing,
  // when the slot was already free; TimelineOverflow (the slot stays freed)
  // when the retirement sequence cannot grow.
  std::expected<bool, GuidedWeaponWorldUpdateError> retire_contact(std::size_t index,
                                                                   const std::array<float, 3>& position,
                                                                   GuidedRetirementReason reason);
  // The retirement of `sequence` while the ring still holds it.
  std::optional<GuidedRetirementRecord> retirement(std::uint64_t sequence) const;

  // One detonation of `rocket` at `position`: the struck structure (none for
  // ships and the arena) and the ship-contact marker (1 a hull contact, 0 or
  // 1 the remembered flag of a shield contact, 2 structures and the arena).
  std::expected<GuidedDetonationRecord, GuidedWeaponWorldUpdateError> detonate_parts(
      physical_ship_world::AuthoritativePhysicalShipWorld& world, qorv_simulation::PowerGridMatch& match,
      AuthoritativeCombatWorld* combat, const qorv_arena_data::PreparedArenaData& arena,
      const qorv_simulation::GuidedProjectileView& rocket, const std::array<float, 3>& position,
      const std::optional<ProjectileContactTarget>& struck, std::uint8_t ship_contact_marker);

 private:
  qorv_simulation::GuidedProjectilePool pool_{};
  std::array<bool, qorv_simulation::kGuidedProjectileCapacity> bodies_to_deactivate_{};
  std::array<std::optional<GuidedWeaponPlayerState>, kRosterSlots> players_{};
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_detonation_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
  std::array<std::optional<GuidedRetirementRecord>, kGuidedTimelineCapacity> retirements_{};
};

}  // namespace qorv_runtime
