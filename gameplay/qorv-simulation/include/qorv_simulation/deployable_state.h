#pragma once
// One deployable slot of the match and what readers see of it. Positions are
// world millimetres (x, z planar, y up), angles thousandths of a degree (yaw
// about +y, 0 along +z), energy and health milli-units, times strategic ticks.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_simulation/deployable_tuning.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

// Counted from 1, one per placement; never reused within a match.
using DeployableId = std::uint64_t;

// The fixed number of deployable slots of a match, and of operators (one per
// fleet slot) that may place them.
inline constexpr std::size_t kDeployableSlots = 36;
inline constexpr std::size_t kDeployableOperators = 24;

enum class DeployableTargetTag : std::uint8_t { Ship = 0, Deployable = 1, None = 2 };

// What a turret aims at: a ship by fleet handle or a deployable by id.
struct DeployableWeaponTarget {
  DeployableTargetTag tag = DeployableTargetTag::None;
  std::uint8_t ship = 0;        // fleet handle, tag Ship
  DeployableId deployable = 0;  // tag Deployable
  bool operator==(const DeployableWeaponTarget&) const = default;
};

struct DeployablePose {
  std::int32_t x = 0;    // mm
  std::int32_t y = 0;    // mm, height
  std::int32_t z = 0;    // mm
  std::int32_t yaw = 0;  // thousandths of a degree, -180,000..179,999
  bool operator==(const DeployablePose&) const = default;
};

struct DeployableAim {
  std::int32_t yaw = 0;    // thousandths of a degree
  std::int32_t pitch = 0;  // thousandths of a degree, -90,000..90,000
  bool operator==(const DeployableAim&) const = default;
};

enum class DeployablePhase : std::uint8_t {
  Constructing = 0,
  Commissioning = 1,
  Operational = 2,
  Destroyed = 3,
  Retired = 4,  // cancelled by its operator
};

enum class DeployableServiceStatus : std::uint8_t { Unserviced = 0, WaitingForClearance = 1, Serviced = 2 };

enum class DeployableOccupancy : std::uint8_t {
  Placed = 0,   // reserved, not yet solid
  Settled = 1,  // solid: ships no longer hold its construction back
  Empty = 2,    // a free slot
};

// Whether a turret in `phase` is destroyed or retired (waiting for release).
constexpr bool is_down(DeployablePhase phase) { return phase == DeployablePhase::Destroyed || phase == DeployablePhase::Retired; }

struct DeployableSnapshot;

// One slot. Every field is its placement value until the field changes it.
struct DeployableState {
  DeployablePose pose{};
  DeployableWeaponTarget target{};
  DeployableId id = 0;
  DeployableAim aim{};                       // last accepted aim
  std::uint64_t shot_count = 0;
  std::uint32_t build_progress_milli = 0;    // energy built in so far
  std::uint32_t damage_taken = 0;
  std::uint32_t commission_countdown = 0;
  std::uint32_t charge_milli = 0;            // weapon store
  std::uint32_t shot_cooldown = 0;           // ticks until the next shot
  std::uint32_t release_countdown = 0;       // ticks until a destroyed or retired slot is freed
  std::uint16_t socket = 0;                  // host socket
  std::uint16_t service_permille = 0;        // placement admission quality, 1..1000
  std::uint8_t operator_index = 0;           // fleet slot of the placing ship, 0..23
  DeployablePhase phase = DeployablePhase::Constructing;
  DeployableConfiguration configuration = DeployableConfiguration::Cannon;
  DeployableServiceStatus service_status = DeployableServiceStatus::Serviced;
  Team team = Team::None;
  DeployableOccupancy occupancy = DeployableOccupancy::Empty;

  bool occupied() const { return occupancy != DeployableOccupancy::Empty; }
  // initial + (full - initial) x built / cost, at least 0 and at most the
  // u32 maximum; health now is this minus the damage taken (0 once destroyed).
  std::uint32_t health_limit(const DeployableTuning& tuning) const;
  std::uint32_t health_now(const DeployableTuning& tuning) const;
  // Build progress, 0..1000.
  std::uint16_t progress_permille(const DeployableTuning& tuning) const;
  // None for an empty slot.
  std::optional<DeployableSnapshot> snapshot(const DeployableTuning& tuning) const;

  bool operator==(const DeployableState&) const = default;
};

// A slot as readers see it: its fields except the damage taken, with the
// derived values of its kind.
struct DeployableSnapshot {
  DeployablePose pose{};
  DeployableWeaponTarget target{};
  DeployableId id = 0;
  DeployableAim aim{};
  std::uint64_t shot_count = 0;
  std::uint32_t build_progress_milli = 0;
  std::uint32_t commission_countdown = 0;
  std::uint32_t charge_milli = 0;
  std::uint32_t shot_cooldown = 0;
  std::uint32_t release_countdown = 0;
  std::uint16_t socket = 0;
  std::uint16_t service_permille = 0;
  std::uint8_t operator_index = 0;
  DeployablePhase phase = DeployablePhase::Constructing;
  DeployableConfiguration configuration = DeployableConfiguration::Cannon;
  DeployableServiceStatus service_status = DeployableServiceStatus::Serviced;
  Team team = Team::None;
  DeployableOccupancy occupancy = DeployableOccupancy::Placed;
  std::uint32_t build_cost_milli = 0;
  std::uint32_t health = 0;  // health now
  std::uint32_t full_health = 0;
  std::uint32_t charge_capacity_milli = 0;
  std::uint16_t progress_permille = 0;
  bool operator==(const DeployableSnapshot&) const = default;
};

// What one live turret gets from the grid this tick.
struct DeployableServiceSample {
  DeployableId id = 0;
  std::uint32_t quota = 0;  // milli-units of energy
  bool powered = false;     // its host socket is a complete, intact, powered socket of its team
  bool clear = false;       // solid, or no ship overlaps it this tick
  bool operator==(const DeployableServiceSample&) const = default;
};

}  // namespace qorv_simulation
