/*
 * Turns the results of match commands into text and translates network errors into command
 * rejections. debug_string visits the outcome variant and picks a write overload for its
 * alternative, which appends to one Writer whose string is then moved out. message gives a fixed
 * sentence for each rejection kind, and only the out-of-order one carries a number. rejection_for
 * folds the errors of the power-grid network into rejection kinds, so that a command which fails
 * in the network is reported like one refused earlier. Nothing here keeps state between calls.
 */
#include "qorv_simulation/match_command.h"

namespace qorv_simulation {
namespace {

// The default takes Team::None and also a value outside the enum, so printing a team cannot fail.
std::string_view team_name(Team team) {
  switch (team) {
    case Team::A: return "A";
    case Team::B: return "B";
    default: return "None";
  }
}

std::string_view structure_name(PowerGridStructureKind kind) {
  switch (kind) {
    case PowerGridStructureKind::Relay: return "Relay";
    case PowerGridStructureKind::PowerCore: return "PowerCore";
    default: return "None";
  }
}

// There is no default in the switch, which lets compiler warnings point out a kind added without a
// name. A value outside the enum falls through to "Unknown".
std::string_view transition_name(NetworkTransitionKind kind) {
  switch (kind) {
    case NetworkTransitionKind::Screened: return "Screened";
    case NetworkTransitionKind::Exposed: return "Exposed";
    case NetworkTransitionKind::Collapsed: return "Collapsed";
    case NetworkTransitionKind::Recharging: return "Recharging";
    case NetworkTransitionKind::Restored: return "Restored";
  }
  return "Unknown";
}

// A bool streamed straight into Writer would convert to std::uint64_t and print as 1 or 0, so
// bools go through here first.
std::string_view flag(bool value) { return value ? "true" : "false"; }

// Appends the pieces to `out`; numbers in decimal.
struct Writer {
  std::string out;
  Writer& operator<<(std::string_view text) {
    out += text;
    return *this;
  }
  // Callers widen with std::uint64_t{...}; the braces reject a narrowing conversion, such as one
  // from a signed field, at compile time.
  Writer& operator<<(std::uint64_t value) {
    out += std::to_string(value);
    return *this;
  }
};

void write(Writer& w, const ShipRegistered& o) {
  w << "ShipRegistered { registration: " << (o.registration == Registration::Added ? "Added" : "Refreshed")
    << ", actor: " << std::uint64_t{o.actor} << ", active: " << flag(o.active) << " }";
}
// std::visit in debug_string needs a write overload that accepts each alternative of the variant,
// so a new outcome type without one does not compile. Outcomes without printed fields give just
// their name.
void write(Writer& w, const ShipMoved&) { w << "ShipMoved"; }
void write(Writer& w, const ShipEnergySpent&) { w << "ShipEnergySpent"; }
void write(Writer& w, const ShipDestroyed&) { w << "ShipDestroyed"; }
void write(Writer& w, const CaptureStarted&) { w << "CaptureStarted"; }
void write(Writer& w, const CaptureInterrupted&) { w << "CaptureInterrupted"; }
// The name appears twice on purpose of the format: outside for the outcome, inside for the record
// it carries. The two damage outcomes below nest in the same way.
void write(Writer& w, const ConstructionStarted& o) {
  w << "ConstructionStarted(ConstructionStarted { duration_ticks: " << std::uint64_t{o.duration_ticks}
    << ", initial_health: " << std::uint64_t{o.initial_health} << ", socket: " << std::uint64_t{o.socket}
    << ", team: " << team_name(o.team) << ", structure: " << structure_name(o.structure) << " })";
}
void write(Writer& w, const StructureDamage& o) {
  w << "StructureDamaged(StructureDamage { socket: " << std::uint64_t{o.socket}
    << ", absorbed_damage: " << std::uint64_t{o.absorbed_damage}
    << ", layer: " << (o.layer == StructureDamageLayer::RelayShield ? "RelayShield" : "HullMetal")
    << ", shield_collapsed: " << flag(o.shield_collapsed) << ", structure_destroyed: " << flag(o.structure_destroyed)
    << ", transitions: [";
  for (std::size_t i = 0; i < o.transitions.size(); ++i) {
    const NetworkTransition t = o.transitions[i];
    // The separator goes before each element except the first, so an empty list prints as [] and
    // two elements have one comma between them.
    w << (i == 0 ? "" : ", ") << "NetworkTransition { socket: " << std::uint64_t{t.socket()}
      << ", kind: " << transition_name(t.kind()) << ", team: " << team_name(t.team()) << " }";
  }
  w << "] })";
}
void write(Writer& w, const HangarDamage& o) {
  w << "HangarDamaged(HangarDamage { absorbed_damage: " << std::uint64_t{o.absorbed_damage}
    << ", side: " << std::uint64_t{o.side} << ", disabled: " << flag(o.disabled) << " })";
}

}  // namespace

std::string debug_string(const MatchCommandOutcome& outcome) {
  Writer w;
  std::visit([&w](const auto& o) { write(w, o); }, outcome);
  // A member of a local object is not moved implicitly on return; without std::move the string
  // would be copied.
  return std::move(w.out);
}

// `expected` is read only for OutOfOrder. If the match waits for command 8, the text ends in "must
// be 8"; for the other kinds the field has no meaning here.
std::string message(const MatchCommandRejection& rejection) {
  switch (rejection.kind) {
    case MatchCommandRejectionKind::OutOfOrder:
      return "power-grid command sequence must be " + std::to_string(rejection.expected);
    case MatchCommandRejectionKind::MatchComplete: return "power-grid match is complete";
    case MatchCommandRejectionKind::ActorMissing: return "power-grid actor is missing";
    case MatchCommandRejectionKind::ActorTeamMismatch: return "power-grid actor belongs to another team";
    case MatchCommandRejectionKind::ActorInactive: return "power-grid actor is inactive";
    case MatchCommandRejectionKind::FleetCapacityReached: return "power-grid fleet is full";
    case MatchCommandRejectionKind::TargetInvalid: return "power-grid target is invalid";
    case MatchCommandRejectionKind::TargetOccupied: return "power-grid target is occupied";
    case MatchCommandRejectionKind::TargetCoolingDown: return "power-grid target is cooling down";
    case MatchCommandRejectionKind::StructureIncompatible: return "power-grid structure is incompatible with the target";
    case MatchCommandRejectionKind::OutOfRange: return "power-grid target is out of range";
    case MatchCommandRejectionKind::OutOfConstructionReach:
      return "power-grid target is outside powered construction reach";
    case MatchCommandRejectionKind::DeploymentBayBlocked: return "power-grid deployment bay is blocked";
    case MatchCommandRejectionKind::InsufficientEnergy: return "power-grid actor has insufficient energy";
    case MatchCommandRejectionKind::FriendlyTarget: return "power-grid target is friendly";
    case MatchCommandRejectionKind::HangarProtected: return "power-grid hangar is protected";
    case MatchCommandRejectionKind::HangarOperational: return "power-grid hangar is operational";
    case MatchCommandRejectionKind::CaptureTeamInvalid: return "power-grid capture team is invalid";
    case MatchCommandRejectionKind::InvariantViolation: return "power-grid match invariant was violated";
  }
  return "power-grid match invariant was violated";
}

// Four different errors become TargetInvalid, so the caller cannot tell a missing socket from an
// invalid damage amount. A value outside the enum ends as InvariantViolation.
MatchCommandRejection rejection_for(NetworkMutationError error) {
  using K = MatchCommandRejectionKind;
  switch (error) {
    case NetworkMutationError::SocketMissing:
    case NetworkMutationError::HangarRootImmutable:
    case NetworkMutationError::StructureMissing:
    case NetworkMutationError::InvalidDamage: return {K::TargetInvalid};
    case NetworkMutationError::SocketOccupied: return {K::TargetOccupied};
    case NetworkMutationError::SocketCoolingDown: return {K::TargetCoolingDown};
    case NetworkMutationError::StructureUnsupported: return {K::StructureIncompatible};
    case NetworkMutationError::OutOfConstructionReach: return {K::OutOfConstructionReach};
    case NetworkMutationError::FriendlyTarget: return {K::FriendlyTarget};
    case NetworkMutationError::HangarProtected: return {K::HangarProtected};
    case NetworkMutationError::HangarOperational: return {K::HangarOperational};
  }
  return {K::InvariantViolation};
}

}  // namespace qorv_simulation
