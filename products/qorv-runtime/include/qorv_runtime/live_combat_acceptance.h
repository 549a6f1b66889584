#pragma once
// The power-grid live-combat staging: what the scripted live-combat match
// asks of the runtime between ticks. A plan names the team B ships that
// fortify their hangar, the relay sockets beside its root they build on, a
// socket to approach from and a team A attacker; actions are match commands
// issued in a ship's name; the strategic match advances without physics;
// staging positions stand a ship within construction reach of a socket,
// clear of its deployment bay; forced plasma shots fly at a relay shield or
// a hangar from 48 units above and before it. The operations are methods of
// QorvRuntime; they keep no state and act on the runtime's own worlds, on its
// owning thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/match_errors.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

class AuthoritativePlayerControlWorld;
namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

// The scenario's cast, owned by the caller. Nothing is reserved: the caller
// checks the world again when it uses a slot or a socket.
struct PowerGridLiveCombatPlan {
  std::vector<std::uint8_t> ships;     // active team B slots in slot order; always more than `sockets`
  std::vector<std::uint16_t> sockets;  // the first n relay sockets beside the root, ascending; n = defence threshold
  std::uint16_t hangar_root = 0;       // the root socket of team B's hangar
  std::uint16_t first_socket = 0;      // sockets[0]
  std::uint16_t approach_socket = 0;   // smallest neighbour of first_socket that is no root and not in `sockets`
  std::uint8_t attacker = 0;           // the lowest slot of an active ship not on team B
  std::uint8_t target_hangar = 0;      // team B's hangar index in the match (side XOR 1)
  bool operator==(const PowerGridLiveCombatPlan&) const = default;
};

// What a forced plasma shot aims at.
struct PowerGridLiveCombatPlasmaTarget {
  struct RelayShield {
    std::uint16_t socket = 0;
  };
  struct Hangar {
    qorv_simulation::Team team = qorv_simulation::Team::A;  // A or B: the arena's hangar of that team
  };
  std::variant<RelayShield, Hangar> value;
};

// A match command's kind and payload; the runtime fills in the actor, the
// sequence and the team of the acting slot.
struct PowerGridLiveCombatAction {
  qorv_simulation::MatchCommandKind kind = qorv_simulation::MatchCommandKind::MoveShip;
  qorv_simulation::PlanarPosition position{};  // metres
  std::uint32_t amount = 0;                    // milli-units of energy
  qorv_simulation::PowerGridStructureKind structure = qorv_simulation::PowerGridStructureKind::Relay;
  qorv_simulation::SocketIndex socket = 0;
  std::uint32_t damage = 0;  // milli-units
  std::uint8_t hangar = 0;   // hangar side index
};

// The failure of a live-combat operation. It has no text: the driver only
// tests for success and asks again later.
struct PowerGridLiveCombatError {
  enum class Kind : std::uint8_t {
    Plasma,             // carries the plasma world's refusal of the forced launch
    ArenaMissing,       // no active arena
    MatchMissing,       // no power-grid match
    ShipUnavailable,    // a world is absent, or the slot has no player, registration, fleet ship or active ship
    TargetMissing,      // a socket outside the topology, or an aim point that does not exist
    NotEnoughShips,     // fewer ships than the plan needs
    NotEnoughSockets,   // fewer relay sockets beside the root than the defence threshold, or a threshold of 0
    NoApproachSocket,   // the first socket has no qualifying neighbour
    NoValidPosition,    // every staging candidate blocked, a negative reach, or a non-finite muzzle
    CommandRejected,    // carries the match's MatchCommandRejection
    TickFailed,         // carries the failing strategic tick's MatchTickError
    TargetPointFailed,  // carries the aim point's PhysicalArenaMaterializationError
  };
  using Payload = std::variant<std::monostate, PlasmaWeaponWorldUpdateError, qorv_simulation::MatchCommandRejection,
                               qorv_simulation::MatchTickError, PhysicalArenaMaterializationError>;
  Kind kind = Kind::MatchMissing;
  Payload payload;

  static PowerGridLiveCombatError of(Kind kind) { return {kind, std::monostate{}}; }
  static PowerGridLiveCombatError of(PlasmaWeaponWorldUpdateError e) { return {Kind::Plasma, e}; }
  static PowerGridLiveCombatError of(qorv_simulation::MatchCommandRejection e) { return {Kind::CommandRejected, e}; }
  static PowerGridLiveCombatError of(qorv_simulation::MatchTickError e) { return {Kind::TickFailed, e}; }
  static PowerGridLiveCombatError of(PhysicalArenaMaterializationError e) { return {Kind::TargetPointFailed, e}; }
  friend bool operator==(const PowerGridLiveCombatError&, const PowerGridLiveCombatError&) = default;
};

namespace live_combat_acceptance {

// The plan over the runtime's match, control world and physical world (any
// may be absent).
std::expected<PowerGridLiveCombatPlan, PowerGridLiveCombatError> plan(
    const qorv_simulation::PowerGridMatch* match, const AuthoritativePlayerControlWorld* controls,
    const physical_ship_world::AuthoritativePhysicalShipWorld* physical);

// Where a ship stands to build on `socket`: one unit short of the match's
// construction reach (at least 1) from the socket along -x, +x, -z, +z, the
// first clear of the socket's deployment bay; coordinates saturate at the
// i32 limits.
std::expected<std::array<std::int32_t, 2>, PowerGridLiveCombatError> staging_position(
    const qorv_simulation::PowerGridMatch& match, std::uint16_t socket);

// The command `action` becomes for the fleet ship `actor` of `team` after
// the match's `last_sequence`: the next sequence, 1 once the last one has
// reached 2^63 - 1. The actor text is borrowed.
qorv_simulation::MatchCommand command(const PowerGridLiveCombatAction& action, std::string_view actor,
                                      qorv_simulation::Team team, std::uint64_t last_sequence);

// The frame of a forced shot at `aim` (metres): 48 units away, above and
// towards -x and -z, pointing at it, up +Y. None when a component is not
// finite.
std::optional<PlasmaMuzzleFrame> muzzle_frame(const std::array<float, 3>& aim);

}  // namespace live_combat_acceptance

}  // namespace qorv_runtime
