#pragma once
// RuntimeReplicationSnapshot: the floating-point picture of one tick of the
// match that the runtime hands to the publishers. Plain fixed-capacity data;
// the mapping turns it into the quantised wire model.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_server {

// The ship's latest collision as the physical world recorded it.
struct RuntimeCollisionImpact {
  std::int32_t sequence = 0;  // present impacts count from 1
  std::array<float, 3> impulse_velocity{};  // metres per second, x y z
};

// One player's ship; field order follows the wire record it becomes.
struct RuntimeShipEntry {
  std::uint8_t player_id = 0;  // 0..=23, entries in player-slot order
  bool active = true;
  std::array<float, 3> position{};  // metres
  std::array<float, 4> rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w x y z
  std::array<float, 3> velocity{};  // metres per second
  float shield = 0.0f;  // percent
  float armor = 0.0f;  // percent
  std::uint32_t energy = 0;
  std::uint32_t energy_capacity = 0;
  std::optional<RuntimeCollisionImpact> collision_impact{};
  float cannon_pitch_radians = 0.0f;
  float beam_length = 0.0f;  // metres
  std::uint16_t beam_permille = 0;
  std::uint16_t plasma_charge_permille = 0;  // meaningful only with plasma_state
  std::optional<bool> plasma_state{};
  std::array<std::uint32_t, 5> combat_counters{};  // the fourth is not replicated
  std::uint16_t materialization_elapsed_ticks = 0;
  bool materialization_queued = false;
  bool control_flag = false;
  bool beam_flag_1 = false;
  bool beam_flag_2 = false;
  std::optional<std::uint8_t> beam_count{};
  bool flight_flag = false;
  std::array<std::uint32_t, 3> cell_charge{};  // rocket cells
  std::uint32_t cell_capacity = 0;  // common to the three cells
  std::uint32_t ordnance_energy = 0;  // fleet energy counter
  std::optional<std::uint8_t> guided_payload{};  // 0..=2
  std::uint32_t ordnance_count = 0;
  std::uint8_t ordnance_code = 0;
};

// Projectile kinds as the runtime lists them; the value is the wire value.
enum class RuntimeProjectileKind : std::uint8_t { Plasma = 0, KineticRocket = 1, EmpRocket = 2, DecoyFlare = 3 };

// One live projectile. Plasma first, then guided rockets, then flares.
struct RuntimeProjectileEntry {
  std::array<float, 3> position{};  // metres
  std::array<float, 3> velocity{};  // metres per second
  std::uint16_t charge_permille = 0;
  std::uint8_t pool_index = 0;  // slot in its kind's pool
  std::uint8_t kind = 0;  // RuntimeProjectileKind value; others are refused
  bool owner_present = false;
  std::uint8_t owner = 0;  // player id, meaningful with owner_present
  std::uint8_t state = 0;  // team side: 0 first team, 1 second team
};

struct RuntimeReplicationSnapshot {
  static constexpr std::size_t kMaxShips = 24;
  static constexpr std::size_t kMaxProjectiles = 196;

  std::int64_t tick = 0;
  std::uint8_t ship_count = 0;  // at most kMaxShips
  std::array<RuntimeShipEntry, kMaxShips> ships{};
  std::uint8_t projectile_count = 0;  // at most kMaxProjectiles
  std::array<RuntimeProjectileEntry, kMaxProjectiles> projectiles{};
};

}  // namespace qorv_server
