#pragma once
// The power-grid side of the visual scenarios: what the client's damage
// warning, deployable and rocket-service pictures, and the server's
// deployable lifecycle harness, need built in the match before they look.
// A relay beside a player's hangar root built whole or damaged to the
// warning level; a chain of relays from a team's root out to a socket two or
// more edges away, its far end damaged or cut off; a relay with a placement
// proposal for the player's turret beside it; a commissioned relay with the
// player's fleet ship moved to its service point. The operations are
// methods of QorvRuntime, run between ticks on its owning thread; they keep
// no state and build through the match's own acceptance mutators, so what
// the client then draws comes from the ordinary paths.
//
// Socket kinds of the topology: 0 relay, 1 power core (utility), 2 hangar
// root. Team t's root is that of hangar t XOR the side assignment.
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_runtime/deployable_control_world.h"
#include "qorv_simulation/network_records.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {

// A structure the staging built, as the network shows it afterwards.
struct StagedPowerGridStructure {
  std::uint32_t health = 0;       // milli
  std::uint32_t full_health = 0;  // the rules' full hull of its kind, milli
  std::uint16_t socket = 0;
  qorv_simulation::PowerGridStructureKind kind = qorv_simulation::PowerGridStructureKind::Relay;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  bool connected = false;  // powered: joined to its team's root through complete structures of the team
  bool operator==(const StagedPowerGridStructure&) const = default;
};

// The target staging's result: the target structure, the first socket of
// the chain that leads to it (beside the root; on the plain path the
// structure's own socket) and whether that first structure was destroyed
// (mode 3).
struct StagedDamageWarningTarget {
  StagedPowerGridStructure structure;
  std::uint16_t chain_first_socket = 0;
  bool chain_first_destroyed = false;
  bool operator==(const StagedDamageWarningTarget&) const = default;
};

// The deployable staging's result: the relay beside the player's root and
// where the player's turret would go.
struct StagedDeployableVisual {
  StagedPowerGridStructure structure;
  DeployablePlacementProposal proposal;
  bool operator==(const StagedDeployableVisual&) const = default;
};

// The rocket-service staging's result: the service point in world metres
// (the fleet ship now stands on it, rounded), the caller's height, the
// commissioned socket and its structure-kind flag (clear: a relay).
struct StagedRocketService {
  float x = 0.0f;
  float z = 0.0f;
  float height = 0.0f;
  std::uint16_t socket = 0;
  bool power_core = false;
  bool operator==(const StagedRocketService&) const = default;
};

// Why a damage-warning, target or deployable staging failed. Each kind's
// value is its code; a rejection of the match carries the network's
// refusal, whose own code (0..10) is the error's code.
struct PowerGridVisualStagingError {
  enum class Kind : std::uint8_t {
    MatchRejected = 0,           // the network refused a construction, damage or destruction
    ShipMissing = 11,            // no control world, player, or registered fleet ship in the slot
    MatchMissing = 12,           // no power-grid match
    InconsistentAdjacency = 13,  // a root outside the sockets, an edge outside the edges or not touching its socket
    NoCandidate = 14,            // no socket to build on (also an unsupported mode, team or kind)
    NotConnected = 15,           // the staged structure is not powered
    UnexpectedResult = 16,       // the wanted health does not fit 32 bits, or the result is not what was staged
    ControlWorldMissing = 17,    // no deployable control world or arena
    OperatorMissing = 18,        // the player has no fleet ship with an actor
    OperatorNotAlive = 19,       // the player's fleet ship is out of play
    NoPlacement = 20,            // the control world proposes no place
  };
  Kind kind = Kind::MatchMissing;
  qorv_simulation::NetworkMutationError rejection = qorv_simulation::NetworkMutationError::SocketMissing;  // MatchRejected

  static PowerGridVisualStagingError of(Kind kind) { return {kind, {}}; }
  static PowerGridVisualStagingError of(qorv_simulation::NetworkMutationError e) { return {Kind::MatchRejected, e}; }
  // The kind's value, or the rejection's for MatchRejected.
  std::uint8_t code() const;
  bool operator==(const PowerGridVisualStagingError&) const = default;
};

// "power-grid visual staging: ..." with the failing condition, or the
// match's refusal by name.
std::string message(const PowerGridVisualStagingError& error);

// Why a rocket-service staging failed; each kind's value is its code.
struct RocketServiceStagingError {
  enum class Kind : std::uint8_t {
    FleetShipMissing = 0,    // no fleet ship with the player's actor
    FleetShipNotAlive = 2,   // that fleet ship is out of play
    ShipMissing = 7,         // no control world, player, fleet ship, or a ship out of play
    MatchMissing = 8,        // no power-grid match
    RootOutsideTables = 9,   // the root outside the sockets, or an edge of it outside the edges
    NoCandidate = 10,        // no socket beside the root to build on
    NonFinite = 11,          // the height, the direction to the root or the service point
    NotConnected = 12,       // the commissioned structure is not powered
    MatchRejected = 13,      // the network refused the commissioning (carried)
  };
  Kind kind = Kind::MatchMissing;
  qorv_simulation::NetworkMutationError rejection = qorv_simulation::NetworkMutationError::SocketMissing;  // MatchRejected

  static RocketServiceStagingError of(Kind kind) { return {kind, {}}; }
  static RocketServiceStagingError of(qorv_simulation::NetworkMutationError e) { return {Kind::MatchRejected, e}; }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  bool operator==(const RocketServiceStagingError&) const = default;
};

// "rocket-service staging: ..." with the failing condition.
std::string message(const RocketServiceStagingError& error);

}  // namespace qorv_runtime
