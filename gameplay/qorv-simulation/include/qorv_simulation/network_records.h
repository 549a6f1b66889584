#pragma once
// The per-socket state of the energy network and the records its operations
// return. Hull, shield and damage are milli-units; progress is permille; times
// are strategic ticks.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_simulation/power_grid_topology.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

// The value 2 (None) means no structure.
enum class PowerGridStructureKind : std::uint8_t { Relay = 0, PowerCore = 1, None = 2 };

// A socket's changing state; the empty values are the defaults. A socket is
// operational for its owner when it has an owner, progress 1000 and hull > 0.
struct SocketState {
  std::optional<SocketIndex> screened_by{};       // for a screened relay: the relay that screens it
  std::uint32_t construction_ticks_left = 0;    // 0 when not building
  std::uint32_t hull = 0;
  std::uint32_t cooldown_ticks = 0;             // no construction here until 0 (set on destruction)
  std::uint32_t shield = 0;                     // relay-shield points
  std::uint32_t collapse_delay_ticks = 0;       // recharge delay after the shield collapsed or came up
  std::uint32_t damage_delay_ticks = 0;         // recharge delay after shield damage
  std::uint16_t progress_permille = 0;          // 1000 = complete
  bool powered = false;                         // reached by power in the last recomputation
  bool screened = false;                        // the relay shield is up
  Team owner = Team::None;
  PowerGridStructureKind structure = PowerGridStructureKind::None;

  bool operational() const { return owner != Team::None && progress_permille == 1000 && hull > 0; }
  bool operator==(const SocketState&) const = default;
};

// A construction that completed during a tick.
struct ConstructionCompleted {
  SocketIndex socket = 0;
  Team owner = Team::None;
  PowerGridStructureKind structure = PowerGridStructureKind::None;
  bool operator==(const ConstructionCompleted&) const = default;
};

// What happened to a relay shield (the match turns these into its events).
enum class NetworkTransitionKind : std::uint8_t { Screened = 0, Exposed = 1, Collapsed = 2, Recharging = 3, Restored = 4 };

// Packed: bits 0..15 socket, bits 16..23 transition, bits 24..31 the socket
// owner's team.
struct NetworkTransition {
  std::uint32_t packed = 0;

  static constexpr NetworkTransition make(SocketIndex socket, NetworkTransitionKind kind, Team team) {
    return {static_cast<std::uint32_t>(socket) | (static_cast<std::uint32_t>(kind) << 16) |
            (static_cast<std::uint32_t>(team) << 24)};
  }
  constexpr SocketIndex socket() const { return static_cast<SocketIndex>(packed & 0xffffu); }
  constexpr NetworkTransitionKind kind() const { return static_cast<NetworkTransitionKind>((packed >> 16) & 0xffu); }
  constexpr Team team() const { return static_cast<Team>(packed >> 24); }
  bool operator==(const NetworkTransition&) const = default;
};

// The result of a construction start.
struct ConstructionStarted {
  std::uint32_t duration_ticks = 0;
  std::uint32_t initial_health = 0;  // the structure's hull
  SocketIndex socket = 0;
  Team team = Team::None;
  PowerGridStructureKind structure = PowerGridStructureKind::None;
  bool operator==(const ConstructionStarted&) const = default;
};

enum class StructureDamageLayer : std::uint8_t { RelayShield = 0, HullMetal = 1 };

// The result of a damage application. `transitions` are those the
// destruction caused (empty unless the hull was destroyed); the view is valid
// until the next mutation of the network.
struct StructureDamage {
  SocketIndex socket = 0;
  std::uint32_t absorbed_damage = 0;
  StructureDamageLayer layer = StructureDamageLayer::HullMetal;
  bool shield_collapsed = false;
  bool structure_destroyed = false;
  std::span<const NetworkTransition> transitions{};
};

// Refusals of network mutations (the match maps them to command rejections).
enum class NetworkMutationError : std::uint8_t {
  SocketMissing = 0,
  HangarRootImmutable = 1,
  SocketOccupied = 2,
  SocketCoolingDown = 3,
  StructureUnsupported = 4,
  OutOfConstructionReach = 5,
  StructureMissing = 6,
  FriendlyTarget = 7,
  InvalidDamage = 8,
  HangarProtected = 9,
  HangarOperational = 10,
};

// The variant's name ("SocketMissing", ...).
std::string_view name(NetworkMutationError error);

enum class HangarDefence : std::uint8_t { Protected = 0, Weakened = 1, Exposed = 2 };

// The word records and logs give a defence: "fortified", "vulnerable" or
// "exposed".
constexpr std::string_view defence_word(HangarDefence defence) {
  switch (defence) {
    case HangarDefence::Protected: return "fortified";
    case HangarDefence::Weakened: return "vulnerable";
    case HangarDefence::Exposed: break;
  }
  return "exposed";
}

enum class RelayShieldClass : std::uint8_t {
  NoRelay = 0,
  RelayUnpowered = 1,
  RelayExposed = 2,
  ShieldCollapsed = 3,
  ShieldRecharging = 4,
  ShieldFull = 5,
};

// One socket's relay shield as the match interface and the bots see it.
struct RelayShieldView {
  std::optional<std::uint32_t> distance{};  // hop distance from the team's root, when reached
  std::optional<SocketIndex> screened_by{};
  std::uint32_t shield = 0;
  std::uint32_t collapse_delay_ticks = 0;
  std::uint32_t damage_delay_ticks = 0;
  bool screened = false;
  RelayShieldClass shield_class = RelayShieldClass::NoRelay;
  bool operator==(const RelayShieldView&) const = default;
};

// A hangar's changing record, index = topology hangar (0 = side A).
struct HangarRecord {
  std::uint32_t integrity = 0;
  Team team = Team::None;  // the team holding the hangar
  bool operator==(const HangarRecord&) const = default;
};

}  // namespace qorv_simulation
