// Sequenced commands, guided-launch cancel and commit, and the teams'
// tactical designations.
#include <algorithm>
#include <limits>
#include <string>

#include "qorv_simulation/power_grid_match.h"
#include "staging_pad_bay.h"

namespace qorv_simulation {
namespace {

using Kind = MatchCommandRejectionKind;

// Leaves `expected` at its default, so it does not suit OutOfOrder, which has to name the wanted
// sequence; apply builds that rejection itself.
std::unexpected<MatchCommandRejection> refuse(Kind kind) { return std::unexpected(MatchCommandRejection{kind}); }

// Counterpart for fleet errors of the function that translates network errors. RespawnNotReady is
// folded into ActorInactive, and StateConflict, which no caller can mend by changing the command,
// into InvariantViolation.
MatchCommandRejection rejection_for(const FleetMutationError& error) {
  switch (error.kind) {
    case FleetMutationErrorKind::ActorMissing: return {Kind::ActorMissing};
    case FleetMutationErrorKind::ActorTeamMismatch: return {Kind::ActorTeamMismatch};
    case FleetMutationErrorKind::ActorInactive:
    case FleetMutationErrorKind::RespawnNotReady: return {Kind::ActorInactive};
    case FleetMutationErrorKind::CapacityReached: return {Kind::FleetCapacityReached};
    case FleetMutationErrorKind::InsufficientEnergy: return {Kind::InsufficientEnergy};
    case FleetMutationErrorKind::StateConflict: return {Kind::InvariantViolation};
  }
  return {Kind::InvariantViolation};
}

// Wraps from 2147483647 to 1, which avoids signed overflow and keeps revisions positive, the same
// range that a first designation starts in.
constexpr std::int32_t next_revision(std::int32_t revision) {
  return revision == std::numeric_limits<std::int32_t>::max() ? 1 : revision + 1;
}

// Guards the places where a team is used as an array index or needs a side of its own, since
// Team::None is also a value of the enum.
bool is_team(Team team) { return team == Team::A || team == Team::B; }

}  // namespace

// Checks run in a fixed order: sequence, match completion, then actor, team and activity, and last
// the rules of the command itself. The first failure decides the rejection, so a command with
// several faults reports only the earliest.
std::expected<MatchCommandOutcome, MatchCommandRejection> PowerGridMatch::apply(const MatchCommand& command) {
  const std::uint64_t expected = next_sequence();
  if (command.sequence != expected) return std::unexpected(MatchCommandRejection{Kind::OutOfOrder, expected});
  // The sequence is used up before the command is judged. With 5 expected, a 7 is turned away and
  // 5 stays expected, but a 5 that is refused further down is still consumed and must not be sent
  // again.
  last_sequence_ = expected;
  if (outcome_.complete) return refuse(Kind::MatchComplete);

  // These two kinds skip the shared ship lookup below: a ship being registered may not be in the
  // fleet yet, and destroy_ship does its own lookup and activity check.
  switch (command.kind) {
    case MatchCommandKind::RegisterShip: return register_ship(command);
    case MatchCommandKind::DestroyShip: {
      const auto destroyed = destroy_ship(command.actor, command.team);
      if (!destroyed) return std::unexpected(destroyed.error());
      return *destroyed;
    }
    default: break;
  }
  const auto found = fleet_.ship_for_team_mut(command.actor, command.team);
  if (!found) {
    return refuse(found.error() == ShipLookupFailure::Missing ? Kind::ActorMissing : Kind::ActorTeamMismatch);
  }
  // Refers to the ship inside the fleet, not to a copy, so the writes below change the match state
  // directly.
  ShipState& ship = **found;
  if (!ship.active) return refuse(Kind::ActorInactive);

  switch (command.kind) {
    case MatchCommandKind::MoveShip:
      ship.position = command.position;
      return ShipMoved{};
    case MatchCommandKind::SpendEnergy:
      // The test is on available_energy but the subtraction is on ship.energy. The unsigned result
      // stays in range as long as the available amount is never larger than the energy itself.
      if (available_energy(ship) < command.amount) return refuse(Kind::InsufficientEnergy);
      ship.energy -= command.amount;
      return ShipEnergySpent{};
    case MatchCommandKind::BeginConstruction: return begin_construction(ship, command);
    case MatchCommandKind::DamageStructure: {
      // The expected types of the helper and of apply differ, so value and error are unwrapped and
      // passed on separately. The ship's handle goes along as the attacker for events and credits.
      const auto damaged = apply_structure_damage(ship.handle, command.team, command.socket, command.damage);
      if (!damaged) return std::unexpected(damaged.error());
      return *damaged;
    }
    case MatchCommandKind::DamageHangar: {
      const auto damaged = apply_hangar_damage(ship.handle, command.team, command.hangar, command.damage);
      if (!damaged) return std::unexpected(damaged.error());
      return *damaged;
    }
    case MatchCommandKind::StartCapture: return start_capture(ship, command);
    case MatchCommandKind::InterruptCapture: return interrupt_capture(ship, command);
    default: return refuse(Kind::InvariantViolation);  // no such kind
  }
}

// Registering an actor that is already in the fleet only updates its position: no event is pushed,
// and an inactive ship stays inactive. A new actor gets a spawn position, a handle and an event.
std::expected<MatchCommandOutcome, MatchCommandRejection> PowerGridMatch::register_ship(const MatchCommand& command) {
  const auto found = fleet_.ship_for_team_mut(command.actor, command.team);
  if (found) {
    ShipState& ship = **found;
    ship.position = command.position;
    return ShipRegistered{Registration::Refreshed, ship.handle, ship.active};
  }
  // Past this check the actor is unknown to the fleet and the team is A or B.
  if (found.error() == ShipLookupFailure::TeamMismatch || !is_team(command.team)) {
    return refuse(Kind::ActorTeamMismatch);
  }
  // The spawn: the command position unless it lies in a pad's bay; then the
  // pad at exactly that position when free, else the next free pad in
  // rotation; no spawn (inactive) when every pad is blocked.
  std::optional<PlanarPosition> spawn = command.position;
  // Held back until the fleet has accepted the ship, so a refused registration does not advance
  // the pad rotation.
  std::optional<std::uint64_t> cursor;
  const auto side = team_hangar(command.team);
  // Must outlive `pads`, which refers to it when the team has no hangar. The list is then empty,
  // in_a_bay is false, and `side` is not dereferenced below.
  const std::vector<PowerGridStagingPad> none;
  const auto& pads = side ? network_.topology().hangars()[*side].staging_pads : none;
  const bool in_a_bay = std::any_of(pads.begin(), pads.end(), [&](const PowerGridStagingPad& pad) {
    return detail::in_pad_bay(pad, command.position);
  });
  if (in_a_bay) {
    const auto exact = std::find_if(pads.begin(), pads.end(), [&](const PowerGridStagingPad& pad) {
      return pad.position == command.position && !pad_blocked(pad);
    });
    if (exact == pads.end()) {
      spawn.reset();
      const std::size_t count = pads.size();
      // in_a_bay implies at least one pad, so the modulo never divides by zero. With 3 pads,
      // cursor 2 and pad 2 blocked, the loop tries 2, then 0, spawns at pad 0 and sets the cursor
      // to 1.
      const std::size_t start = static_cast<std::size_t>(pad_cursor_[*side] % count);
      for (std::size_t i = 0; i < count && !spawn; ++i) {
        const std::size_t k = (start + i) % count;
        if (pad_blocked(pads[k])) continue;
        spawn = pads[k].position;
        cursor = k + 1 == count ? 0 : k + 1;
      }
    }
  }
  // Both positions are passed because they can differ: the command position is what was asked for,
  // `spawn` is the pad chosen or empty. An empty spawn still registers the ship, but as inactive.
  const auto registered = fleet_.register_admitted(std::string(command.actor), command.team, command.position, spawn);
  if (!registered) return std::unexpected(rejection_for(registered.error()));
  if (cursor) pad_cursor_[*side] = *cursor;
  const ActorHandle handle = *fleet_.actor_handle(command.actor);
  push_event(MatchEventKind::ShipRegistered, command.team, handle, EventTarget::none());
  return ShipRegistered{Registration::Added, handle, spawn.has_value()};
}

// Energy is taken, the event pushed and the builder stored only after the network has accepted the
// structure, so a refusal by the network leaves the ship's energy as it was.
std::expected<MatchCommandOutcome, MatchCommandRejection> PowerGridMatch::begin_construction(
    ShipState& ship, const MatchCommand& command) {
  const auto specs = network_.topology().sockets();
  if (command.socket >= specs.size()) return refuse(Kind::TargetInvalid);
  const PowerGridSocketSpec& socket = specs[command.socket];
  // Both sides are squared, so no square root is needed, and a ship exactly on the radius is still
  // in range.
  if (squared_distance(ship.position, socket.position) > squared_radius(rules_.socket_command_radius)) {
    return refuse(Kind::OutOfRange);
  }
  // The box is held in thousandths of a position unit, relative to the socket. With centre_x 5000
  // and half_x 7000, a ship 12 units along x gives 12000 - 5000 = 7000 and still counts as inside
  // on that axis. Widening to 64 bits comes before the subtraction and the multiplication. The
  // loop covers every active ship, including the one that wants to build.
  if (const auto& box = socket.deployment_exclusion) {
    for (const ShipState& other : fleet_.ships()) {
      if (!other.active) continue;
      const std::int64_t dx = (std::int64_t{other.position.x} - socket.position.x) * 1000 - box->centre_x;
      const std::int64_t dy = (std::int64_t{other.position.y} - socket.position.y) * 1000 - box->centre_y;
      if ((dx < 0 ? -dx : dx) <= std::int64_t{box->half_x} && (dy < 0 ? -dy : dy) <= std::int64_t{box->half_y}) {
        return refuse(Kind::DeploymentBayBlocked);
      }
    }
  }
  // A structure that is neither PowerCore nor Relay costs 0 here and goes on to the network call,
  // which has the final word on it.
  const std::uint32_t cost = command.structure == PowerGridStructureKind::PowerCore ? rules_.construction_cost_milli[kPowerCoreRule]
                             : command.structure == PowerGridStructureKind::Relay   ? rules_.construction_cost_milli[kRelayRule]
                                                                                    : 0;
  if (cost > available_energy(ship)) return refuse(Kind::InsufficientEnergy);
  const auto started = network_.begin_construction(command.socket, command.team, command.structure);
  // The qualified name picks the translation for network errors; the helper at the top of this
  // file takes fleet errors.
  if (!started) return std::unexpected(qorv_simulation::rejection_for(started.error()));
  if (available_energy(ship) < cost) return refuse(Kind::InvariantViolation);
  ship.energy -= cost;
  push_event(MatchEventKind::ConstructionStarted, command.team, ship.handle, EventTarget::at_socket(command.socket));
  // Keeps the ship whose construction was accepted last on this socket; a later start overwrites
  // it.
  builders_[command.socket] = ship.handle;
  return *started;
}

// The team that holds the hangar cannot start a capture by command, and the hangar must be at
// integrity 0. Owners retake their own disabled hangar through advance_captures instead, which
// starts captures by presence.
std::expected<MatchCommandOutcome, MatchCommandRejection> PowerGridMatch::start_capture(const ShipState& ship,
                                                                                       const MatchCommand& command) {
  const std::uint8_t h = command.hangar;
  if (h > 1) return refuse(Kind::TargetInvalid);
  const HangarRecord& hangar = network_.hangars()[h];
  if (hangar.team == command.team) return refuse(Kind::CaptureTeamInvalid);
  if (hangar.integrity > 0) return refuse(Kind::HangarOperational);
  const PlanarPosition root = network_.topology().sockets()[network_.topology().hangars()[h].root].position;
  if (squared_distance(ship.position, root) > squared_radius(rules_.capture_radius)) return refuse(Kind::OutOfRange);
  HangarCapture& capture = captures_[h];
  // Ticks carry over only for the same team. If the entry holds 40 ticks for the commanding team,
  // it goes on from 40 with this ship as the new capturer; if they belong to the other team, it
  // starts from 0. The new value is built in full before the old one is overwritten.
  capture = HangarCapture{.ticks = capture.team == command.team ? capture.ticks : 0,
                          .team = command.team,
                          .active = true,
                          .capturer = ship.handle};
  push_event(MatchEventKind::CaptureStarted, command.team, ship.handle, EventTarget::at_hangar(h));
  return CaptureStarted{};
}

// Mirror image of start_capture: only the team that holds the hangar may interrupt. With no
// capture recorded the command still succeeds but pushes no event, so repeating it does no harm.
std::expected<MatchCommandOutcome, MatchCommandRejection> PowerGridMatch::interrupt_capture(
    const ShipState& ship, const MatchCommand& command) {
  const std::uint8_t h = command.hangar;
  if (h > 1) return refuse(Kind::TargetInvalid);
  if (network_.hangars()[h].team != command.team) return refuse(Kind::CaptureTeamInvalid);
  if (captures_[h].team == Team::None) return CaptureInterrupted{};
  reset_capture(h);
  push_event(MatchEventKind::CaptureInterrupted, command.team, ship.handle, EventTarget::at_hangar(h));
  return CaptureInterrupted{};
}

// Without a sequence, whatever launch the ship has is cancelled; with one, it must match. The
// reservation is released but ship.energy is not changed, so a cancelled launch costs nothing.
std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> PowerGridMatch::cancel_guided_launch(
    std::string_view actor, Team team, std::optional<std::uint64_t> sequence) {
  const auto found = fleet_.ship_for_team_mut(actor, team);
  if (!found) {
    return std::unexpected(found.error() == ShipLookupFailure::Missing ? GuidedLaunchRejection::ActorMissing
                                                                       : GuidedLaunchRejection::ActorTeamMismatch);
  }
  ShipState& ship = **found;
  if (!ship.guided_launch || (sequence && *sequence != ship.guided_launch->sequence)) {
    return std::unexpected(GuidedLaunchRejection::TransactionMismatch);
  }
  // Copied first, because the reset destroys the transaction that is returned.
  const GuidedLaunchTransaction transaction = *ship.guided_launch;
  ship.guided_launch.reset();
  ship.reserved_energy = 0;
  return transaction;
}

// The error is itself optional: an empty one is returned here when the match is already complete,
// which is not a fault of the launch.
std::expected<GuidedLaunchTransaction, std::optional<GuidedLaunchRejection>> PowerGridMatch::commit_guided_launch(
    std::string_view actor, Team team, std::uint64_t sequence) {
  if (outcome_.complete) return std::unexpected(std::nullopt);
  const auto committed = fleet_.commit_guided_launch(actor, team, sequence);
  if (!committed) return std::unexpected(committed.error());
  if (!fleet_.actor_handle(actor)) return std::unexpected(GuidedLaunchRejection::ActorMissing);
  return *committed;
}

// Each team has one designation, guarded by a revision. With revision 4 stored, a request with 4
// and the same target returns the stored entry before any ship check, so a resend is harmless; 4
// with another target conflicts, 5 is examined as a new request, and 6 conflicts. The first
// designation must use 1.
std::expected<TacticalDesignation, DesignationRejection> PowerGridMatch::request_tactical_designation(
    std::string_view actor, Team team, bool socket_target, SocketIndex socket, std::int32_t revision) {
  if (!is_team(team)) return std::unexpected(DesignationRejection::ActorTeamMismatch);
  const TacticalDesignation& current = designations_[static_cast<std::size_t>(team)];
  std::int32_t next = 1;
  if (current.present) {
    if (revision == current.revision) {
      const bool same_target = socket_target ? current.target == DesignationTargetTag::Socket && current.socket == socket
                                             : current.target == DesignationTargetTag::Hangar;
      if (!same_target) return std::unexpected(DesignationRejection::RevisionConflict);
      return current;
    }
    next = next_revision(current.revision);
  }
  if (revision != next) return std::unexpected(DesignationRejection::RevisionConflict);

  const auto ship = fleet_.ship(actor);
  if (!ship) return std::unexpected(DesignationRejection::ActorMissing);
  if (!ship->active) return std::unexpected(DesignationRejection::ActorInactive);
  if (ship->team != team) return std::unexpected(DesignationRejection::ActorTeamMismatch);

  // Only a socket target has to be hostile, built, standing and in range of the designator. A
  // hangar target needs none of this, and its `socket` argument is ignored.
  if (socket_target) {
    const auto specs = network_.topology().sockets();
    const auto states = network_.sockets();
    if (socket >= specs.size() || socket >= states.size() || specs[socket].kind == PowerGridSocketKind::HangarRoot) {
      return std::unexpected(DesignationRejection::TargetInvalid);
    }
    const SocketState& s = states[socket];
    if (s.owner == Team::None || s.owner == team) return std::unexpected(DesignationRejection::TargetNotHostile);
    if (s.structure == PowerGridStructureKind::None || s.hull == 0) {
      return std::unexpected(DesignationRejection::StructureMissing);
    }
    if (squared_distance(ship->position, specs[socket].position) > squared_radius(rules_.designation_range_metres)) {
      return std::unexpected(DesignationRejection::OutOfRange);
    }
  }
  TacticalDesignation& stored = designations_[static_cast<std::size_t>(team)];
  stored = TacticalDesignation{.present = true,
                               .revision = revision,
                               .tick = tick_,
                               .target = socket_target ? DesignationTargetTag::Socket : DesignationTargetTag::Hangar,
                               .socket = socket_target ? socket : SocketIndex{0},
                               .designator = ship->handle,
                               .team = team};
  return stored;
}

// A socket designation that no longer holds falls back to the hangar rather than disappearing.
// Range and the designating ship are not tested again, so the designator may fly off or be
// destroyed without ending it.
void PowerGridMatch::clear_invalid_tactical_designations() {
  const auto specs = network_.topology().sockets();
  const auto states = network_.sockets();
  for (const Team team : {Team::A, Team::B}) {
    TacticalDesignation& d = designations_[static_cast<std::size_t>(team)];
    if (!d.present || d.target != DesignationTargetTag::Socket) continue;
    const SocketIndex socket = d.socket;
    // The bounds tests must come first, since the later terms index both arrays and rely on
    // short-circuiting.
    const bool standing = socket < specs.size() && socket < states.size() &&
                          specs[socket].kind != PowerGridSocketKind::HangarRoot && states[socket].owner != Team::None &&
                          states[socket].owner != d.team && states[socket].hull > 0 &&
                          states[socket].structure != PowerGridStructureKind::None;
    if (standing) continue;
    // Moving the revision on makes a late resend of the old socket request conflict instead of
    // being taken for the current one. The entry has no designator, as no ship asked for it.
    d = TacticalDesignation{.present = true,
                            .revision = next_revision(d.revision),
                            .tick = tick_,
                            .target = DesignationTargetTag::Hangar,
                            .designator = std::nullopt,
                            .team = team};
  }
}

}  // namespace qorv_simulation
