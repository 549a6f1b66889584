#pragma once
// What replication and local presentation read of the runtime after its
// ticks. RuntimeReplicationSnapshot is a bounded copy: per player, what the
// control slot, the fleet, the physical ship world and the weapon worlds
// know of that player, and every live projectile; it has fixed capacity so
// that capture allocates nothing and can run every tick.
// RuntimeStrategicReplicationSnapshot is a borrowed view that answers the
// strategic mapping's questions straight from the match. Neither changes the
// runtime.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/captured_decoy_flare.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/energy_field.h"
#include "qorv_simulation/match_records.h"
#include "qorv_simulation/network_records.h"
#include "qorv_simulation/power_grid_fleet.h"

namespace qorv_runtime {

class AuthoritativePlayerControlWorld;
class QorvRuntime;

// One player's entry; the sub-records are copies of the worlds' own.
struct RuntimeShipEntry {
  std::optional<std::uint64_t> last_input_tick;  // the owner acknowledgement; none while 0
  // Pose, motion, vitality, the latest collision impact, the settle counter
  // and the ship's flags.
  physical_ship_world::PhysicalPlayerShipSnapshot physical{};
  SustainedBeamPlayerState beam{};
  // The fleet ship without its actor id: energy, ordnance cells, the pending
  // guided launch, the service state and its flags.
  qorv_simulation::ShipValues fleet{};
  std::uint32_t energy_capacity = 0;    // rules: the ship's maximum energy
  std::uint32_t ordnance_capacity = 0;  // rules: a full cell's charge
  PlasmaWeaponPlayerState plasma{};
  GuidedWeaponPlayerState guided{};
  CombatPlayerRecord combat{};
  qorv_simulation::PrimaryWeaponMode primary_weapon = qorv_simulation::PrimaryWeaponMode::Plasma;  // effective
  std::uint8_t player_index = 0;
};

enum class RuntimeProjectileKind : std::uint8_t { Plasma = 0, KineticRocket = 1, EmpRocket = 2, DecoyFlare = 3 };

struct RuntimeProjectileEntry {
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  std::uint16_t charge_permille = 0;  // plasma only
  std::uint8_t pool_index = 0;
  RuntimeProjectileKind kind = RuntimeProjectileKind::Plasma;
  bool owner_known = false;
  std::uint8_t owner = 0;  // the owner's player slot, when known
  std::uint8_t state = 0;  // the slot's team in its pool
};

struct RuntimeReplicationSnapshot {
  static constexpr std::size_t kMaxShips = kRosterSlots;
  static constexpr std::size_t kMaxProjectiles = 196;

  // Entry k is player slot k; entries at and beyond the ship count hold the
  // default entry.
  std::array<RuntimeShipEntry, kMaxShips> ships{};
  std::uint64_t tick = 0;
  std::uint8_t ship_count = 0;
  std::array<RuntimeProjectileEntry, kMaxProjectiles> projectiles{};
  std::uint8_t projectile_count = 0;
};

struct RuntimeReplicationSnapshotError {
  enum class Kind : std::uint8_t {
    NoControlWorld,
    NoMatch,
    MissingPhysicalPlayer,   // player
    MissingActor,            // player
    MissingStrategicPlayer,  // player
    MissingPlasmaState,      // player
    MissingBeamState,        // player
    MissingCombatState,      // player
    ProjectileCapacity,
  };
  Kind kind = Kind::NoControlWorld;
  std::uint8_t player = 0;
  bool operator==(const RuntimeReplicationSnapshotError&) const = default;
};

// e.g. "runtime replication is missing actor for player 3".
std::string message(const RuntimeReplicationSnapshotError& error);

// Appends the live projectiles to `snapshot` (whose ship count is set):
// plasma rounds in pool slot order, then guided rockets, then `flares`; each
// owner is the first existing, bound slot below the ship count flying the
// owner's fleet ship. A pool that does not exist contributes nothing; more
// than 196 entries is ProjectileCapacity.
std::expected<void, RuntimeReplicationSnapshotError> capture_projectiles(
    const qorv_simulation::PlasmaProjectilePool* plasma, const qorv_simulation::GuidedProjectilePool* guided,
    std::span<const CapturedDecoyFlare> flares, const AuthoritativePlayerControlWorld& controls,
    RuntimeReplicationSnapshot& snapshot);

// A fleet ship as the strategic mapping reads it; the views borrow the match.
struct StrategicShipView {
  qorv_simulation::ShipSnapshot ship;
  std::string_view actor;
  std::optional<qorv_simulation::FriendlyField> friendly_field;  // alive ships only
  std::optional<DeployableRequestRecord> deployable_request;
};

struct StrategicDeployableView {
  qorv_simulation::DeployableSnapshot deployable;
  std::string_view owner_actor;  // empty when the operator is not in the fleet
  // The operator's planar position while the deployable is still placed and
  // not solid (zero when the operator is not in the fleet).
  std::optional<qorv_simulation::PlanarPosition> operator_position;
};

struct StrategicDesignationView {
  qorv_simulation::TacticalDesignation designation;
  std::optional<std::string_view> designator_actor;
};

struct StrategicHangarView {
  std::uint32_t integrity = 0;
  qorv_simulation::Team team = qorv_simulation::Team::None;
  qorv_simulation::HangarDefence defence = qorv_simulation::HangarDefence::Protected;
  qorv_simulation::HangarCapture capture{};
  std::uint16_t capture_progress_permille = 0;  // min(ticks x 1000 / capture duration, 1000)
};

// A borrowed view of a runtime that holds a match; valid while the runtime
// is not changed.
class RuntimeStrategicReplicationSnapshot {
 public:
  RuntimeStrategicReplicationSnapshot(const qorv_simulation::PowerGridMatch& match,
                                      const AuthoritativePlayerControlWorld* controls,
                                      const AuthoritativeDeployableControlWorld* deployable_control,
                                      std::string_view arena_id, const std::array<std::uint8_t, 32>& arena_digest,
                                      std::uint64_t match_epoch, std::uint8_t sides_swapped)
      : match_(match),
        controls_(controls),
        deployable_control_(deployable_control),
        arena_id_(arena_id),
        arena_digest_(arena_digest),
        match_epoch_(match_epoch),
        sides_swapped_(sides_swapped) {}

  // The n-th fleet ship in fleet order; none past the end.
  std::optional<StrategicShipView> ship(std::size_t n) const;
  // The n-th occupied deployable slot in slot order; none past the end.
  std::optional<StrategicDeployableView> deployable(std::size_t n) const;
  // Designation record i (one per team, i below 2).
  std::optional<StrategicDesignationView> designation(std::size_t i) const;
  // Hangar i (below the hangar count).
  std::optional<StrategicHangarView> hangar(std::size_t i) const;

  const qorv_simulation::PowerGridMatch& match() const { return match_; }
  std::string_view arena_id() const { return arena_id_; }
  const std::array<std::uint8_t, 32>& arena_digest() const { return arena_digest_; }
  std::uint64_t match_epoch() const { return match_epoch_; }
  std::uint8_t sides_swapped() const { return sides_swapped_; }

 private:
  std::string_view actor_of(std::uint8_t handle) const;

  const qorv_simulation::PowerGridMatch& match_;
  const AuthoritativePlayerControlWorld* controls_;
  const AuthoritativeDeployableControlWorld* deployable_control_;
  std::string_view arena_id_;
  std::array<std::uint8_t, 32> arena_digest_{};
  std::uint64_t match_epoch_ = 0;
  std::uint8_t sides_swapped_ = 0;
};

}  // namespace qorv_runtime
