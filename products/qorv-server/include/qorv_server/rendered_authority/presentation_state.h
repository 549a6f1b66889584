#pragma once
// WorldPresentationState: the bounded copy of the authoritative world of one
// frame that a client playing against its in-process authority presents in
// place of network snapshots: the ships in player-slot order and the live
// debris bodies of destroyed towers, deployables and ships. Fixed size
// (about 10 KB); every state starts from the default entries below and
// filling one allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_server/rendered_authority/authority_error.h"

namespace qorv_runtime {
struct RuntimeReplicationSnapshot;
class AuthoritativePlayerControlWorld;
}  // namespace qorv_runtime
namespace qorv_runtime::physical_ship_world {
struct HeroDebrisPools;
}

namespace qorv_server::rendered_authority {

using Rotation = std::array<float, 4>;  // unit quaternion, w first
using Vector3 = std::array<float, 3>;   // metres, metres per second or radians per second

inline constexpr std::size_t kPresentedShips = 24;
inline constexpr std::size_t kPresentedWrecks = 16;
inline constexpr std::size_t kPresentedHeroDebris = 48;
inline constexpr std::size_t kPresentedDeployableDebris = 36;
inline constexpr std::size_t kPresentedTowerDebris = 12;

// One ship. The status values are carried unchanged from the worlds that
// keep them.
struct ShipPresentationEntry {
  std::optional<std::uint64_t> last_input_sequence;  // the last accepted input; absent while none
  Rotation rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::uint16_t physical_status = 0;               // ticks since the ship (re)materialised
  std::array<std::uint8_t, 2> physical_flags{};    // materialisation queued, boost active
  float beam_length = 0.0f;                        // metres; 0 while not emitting
  std::uint16_t beam_status = 0;                   // the beam's ramp, permille
  std::array<std::uint8_t, 4> beam_bytes{};        // emitting, contact player, has contact, locked
  std::uint16_t plasma_status = 0;                 // the charge shown, permille
  std::optional<bool> plasma_flag;                 // charging; absent while the beam is the primary weapon
  Vector3 position{}, velocity{};
  float shield = 0.0f, armor = 0.0f;               // percent
  float available_energy = 0.0f;                   // percent of the capacity above the reserved floor, 0..100
  float cannon_pitch = 0.0f;                       // radians
  std::uint8_t constant_flag = 1;
  std::uint8_t physical = 0;                       // 1 while the ship is in play
  std::uint8_t player_control = 0;                 // 1 while the slot is flown by applied input
  std::uint8_t player_slot = 0;                    // 0..23
};

// A destroyed ship's tumbling hull. The owner is its wreck slot: the
// slot's remaining lifetime in ticks and its player slot.
struct ShipWreckEntry {
  Rotation rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t body = 0;  // the host body
  Vector3 position{}, linear_velocity{}, angular_velocity{};
  std::uint16_t owner_identity = 0;
  std::uint8_t owner_slot = 0;
  std::uint8_t constant_flag = 1;
};

// One of the components a destroyed ship throws; `body_byte` is its index
// in the ship's destruction components. The owner as for a wreck.
struct ShipHeroDebrisEntry {
  Rotation rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t body = 0;
  std::uint8_t body_byte = 0;
  Vector3 position{}, linear_velocity{}, angular_velocity{};
  std::uint16_t owner_identity = 0;
  std::uint8_t owner_slot = 0;
  std::uint8_t constant_flag = 1;
};

// A piece of a destroyed deployable: `body_bytes` its team and its piece (0
// foundation, 1 yaw cradle, 2 cannon mount); `destruction_value` the
// destruction's remaining lifetime in ticks.
struct DeployableDebrisEntry {
  Rotation rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::uint64_t deployable = 0;
  std::uint32_t body = 0;
  std::array<std::uint8_t, 2> body_bytes{};
  Vector3 position{}, linear_velocity{}, angular_velocity{};
  std::uint16_t destruction_value = 0;
};

// A piece of a fallen tower: `identity` its host body, its socket and its
// destruction component index; `destruction_value` as for a deployable.
struct TowerDebrisEntry {
  Rotation rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::array<std::uint32_t, 3> identity{};
  Vector3 position{}, linear_velocity{}, angular_velocity{};
  std::uint16_t destruction_value = 0;
};

// A count says how many leading entries of its table are filled; the
// entries behind it hold the default entry.
struct WorldPresentationState {
  std::array<ShipPresentationEntry, kPresentedShips> ships{};
  std::array<ShipWreckEntry, kPresentedWrecks> wrecks{};
  std::array<ShipHeroDebrisEntry, kPresentedHeroDebris> hero_debris{};
  std::array<DeployableDebrisEntry, kPresentedDeployableDebris> deployable_debris{};
  std::array<TowerDebrisEntry, kPresentedTowerDebris> tower_debris{};
  std::uint8_t ship_count = 0, tower_debris_count = 0, deployable_debris_count = 0, hero_debris_count = 0,
               wreck_count = 0;
  std::uint8_t ticks_advanced = 0;  // fixed ticks the runtime ran in its last update
};

// (energy - reserved floor, 0 when the floor is not below the energy) x 100
// / capacity (1 when 0), in single precision, clamped to 0..100.
float available_energy_percent(std::uint32_t energy, std::uint32_t reserved_floor, std::uint32_t capacity);

// The ship table of `state` from `snapshot` (at most 24 ships, in its
// order); `controls` gives each slot's player-control flag.
void fill_ship_presentation(const qorv_runtime::RuntimeReplicationSnapshot& snapshot,
                            const qorv_runtime::AuthoritativePlayerControlWorld& controls,
                            WorldPresentationState& state);

// The debris tables of `state` from the physical world's pools, in the
// pools' stored order: tower pieces of a live destruction record, pieces of
// a live deployable destruction, then ship components and wrecks whose
// owner (wreck slot 0..15) is in use by the same player slot. A body that
// matches nothing is skipped. More tower pieces, components or wrecks than
// their tables hold fail with EventCapacity (the pools never throw that
// many); deployable pieces beyond the table's 36 are left out, since 36
// destroyed deployables may throw three pieces each.
std::expected<void, RenderedServerAuthorityError> fill_debris_presentation(
    const qorv_runtime::physical_ship_world::HeroDebrisPools& debris, WorldPresentationState& state);

}  // namespace qorv_server::rendered_authority
