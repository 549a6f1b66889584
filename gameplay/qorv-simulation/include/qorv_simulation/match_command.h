#pragma once
// MatchCommand: everything a seat does to the grid, sequenced so that the
// sequence numbers totally order every change that does not come from the
// tick. A command borrows its actor id; only a new ship's registration copies
// it. The match answers with an outcome or a rejection whose text is part of
// the game's vocabulary.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_simulation/match_records.h"
#include "qorv_simulation/network_records.h"
#include "qorv_simulation/planar_position.h"
#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

enum class MatchCommandKind : std::uint8_t {
  RegisterShip = 0,       // position
  MoveShip = 1,           // position
  SpendEnergy = 2,        // amount
  DestroyShip = 3,
  BeginConstruction = 4,  // structure, socket
  DamageStructure = 5,    // socket, damage
  DamageHangar = 6,       // hangar, damage
  StartCapture = 7,       // hangar
  InterruptCapture = 8,   // hangar
};

// One command; a kind reads only its own payload fields.
struct MatchCommand {
  std::string_view actor{};  // the acting ship's actor id, borrowed for the call
  std::uint64_t sequence = 0;  // must be the match's last sequence + 1
  MatchCommandKind kind = MatchCommandKind::RegisterShip;
  PlanarPosition position{};   // metres
  std::uint32_t amount = 0;    // milli-units of energy
  PowerGridStructureKind structure = PowerGridStructureKind::Relay;
  SocketIndex socket = 0;
  std::uint32_t damage = 0;    // milli-units
  std::uint8_t hangar = 0;     // hangar side index, 0 or 1
  Team team = Team::None;      // the acting ship's team as the caller believes it
};

struct ShipRegistered {
  Registration registration = Registration::Added;
  ActorHandle actor = 0;
  bool active = false;  // false when every staging pad was blocked
  bool operator==(const ShipRegistered&) const = default;
};
struct ShipMoved {
  bool operator==(const ShipMoved&) const = default;
};
struct ShipEnergySpent {
  bool operator==(const ShipEnergySpent&) const = default;
};
struct ShipDestroyed {
  bool operator==(const ShipDestroyed&) const = default;
};
struct CaptureStarted {
  bool operator==(const CaptureStarted&) const = default;
};
struct CaptureInterrupted {
  bool operator==(const CaptureInterrupted&) const = default;
};

// In the order of the kinds. A StructureDamage's transitions view the
// network's list and are valid until the next change of the match.
using MatchCommandOutcome = std::variant<ShipRegistered, ShipMoved, ShipEnergySpent, ShipDestroyed,
                                         ConstructionStarted, StructureDamage, HangarDamage, CaptureStarted,
                                         CaptureInterrupted>;

// The debug form: "ShipRegistered { registration: Added, actor: 0, active:
// true }", "ShipMoved", "ConstructionStarted(ConstructionStarted { ... })".
std::string debug_string(const MatchCommandOutcome& outcome);

enum class MatchCommandRejectionKind : std::uint8_t {
  OutOfOrder = 0,  // expected
  MatchComplete = 1,
  ActorMissing = 2,
  ActorTeamMismatch = 3,
  ActorInactive = 4,
  FleetCapacityReached = 5,
  TargetInvalid = 6,
  TargetOccupied = 7,
  TargetCoolingDown = 8,
  StructureIncompatible = 9,
  OutOfRange = 10,
  OutOfConstructionReach = 11,
  DeploymentBayBlocked = 12,
  InsufficientEnergy = 13,
  FriendlyTarget = 14,
  HangarProtected = 15,
  HangarOperational = 16,
  CaptureTeamInvalid = 17,
  InvariantViolation = 18,
};

inline constexpr std::size_t kMatchCommandRejectionKinds = 19;

struct MatchCommandRejection {
  MatchCommandRejectionKind kind = MatchCommandRejectionKind::InvariantViolation;
  std::uint64_t expected = 0;  // OutOfOrder only: the sequence the match waits for
  bool operator==(const MatchCommandRejection&) const = default;
};

// e.g. "power-grid command sequence must be 8", "power-grid target is invalid".
std::string message(const MatchCommandRejection& rejection);

// The rejection a refusal of the network maps to.
MatchCommandRejection rejection_for(NetworkMutationError error);

}  // namespace qorv_simulation
