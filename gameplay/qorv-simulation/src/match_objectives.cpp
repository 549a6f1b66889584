// The objective projection: what each team is told is worth doing next.
#include <algorithm>

#include "qorv_simulation/power_grid_match.h"

namespace qorv_simulation {
namespace {

// Only the relative order of these values matters here: a structure in danger at 105 outranks
// attacking a hangar at 100, which outranks every cut, the highest being 98.
constexpr std::uint16_t kAttackHangarPriority = 100;
constexpr std::uint16_t kRecoverPriority = 90;
constexpr std::uint16_t kReservePatrolPriority = 10;
constexpr std::uint16_t kExpandPriority = 70;
constexpr std::uint16_t kUrgentCutPriority = 98;
constexpr std::uint16_t kSaturatedCutPriority = 96;
constexpr std::uint16_t kPoweredRelayCutPriority = 93;
constexpr std::uint16_t kUnpoweredCutPriority = 80;
// Base plus the largest weight is 82 + 10 = 92, just below the powered relay cut at 93. Raising
// the base or the weight cap would mix the two tiers.
constexpr std::uint16_t kCutBasePriority = 82;
constexpr std::uint16_t kStructureInDangerPriority = 105;
constexpr std::uint16_t kStructureThreatenedPriority = 95;
constexpr std::uint16_t kHangarDisabledPriority = 105;
constexpr std::uint16_t kHangarWeakenedPriority = 85;
constexpr std::uint16_t kHangarExposedPriority = 105;
// A team holding this share (permille) of the non-root sockets is saturated.
constexpr std::uint64_t kSaturationPermille = 800;
constexpr std::uint32_t kMaxCutWeight = 10;

bool is_root(const PowerGridTopology& topology, std::size_t socket) {
  return topology.sockets()[socket].kind == PowerGridSocketKind::HangarRoot;
}

// A structure whose hull has reached 0 does not count, even if its kind is still set. Construction
// progress is not looked at.
bool holds_standing_structure(const SocketState& s) {
  return s.structure != PowerGridStructureKind::None && s.hull > 0;
}

// A socket still cooling down is left out, so it is offered for neither recovery nor expansion.
bool empty_and_ready(const SocketState& s) {
  return s.owner == Team::None && s.cooldown_ticks == 0 && s.structure == PowerGridStructureKind::None;
}

// Whether some edge of `socket` leads to a powered socket owned by `team`.
bool next_to_powered(const PowerGridNetwork& network, SocketIndex socket, Team team) {
  const PowerGridTopology& topology = network.topology();
  for (const EdgeIndex edge : topology.adjacency(socket)) {
    const SocketState& other = network.sockets()[topology.other_end(edge, socket)];
    if (other.owner == team && other.powered) return true;
  }
  return false;
}

// Lets the expansion pass skip sockets already offered for recovery, and stops a socket joined to
// the root by several edges from being listed twice.
bool recover_listed(std::span<const PowerGridObjective> records, SocketIndex socket) {
  return std::any_of(records.begin(), records.end(), [socket](const PowerGridObjective& o) {
    return o.kind == ObjectiveRecordKind::Recover && o.target == socket;
  });
}

std::uint8_t cut_class(const SocketState& s) {
  // Tested before power, so an unpowered core is still classed as a core. For relays, lack of
  // power takes precedence over the screen.
  if (s.structure == PowerGridStructureKind::PowerCore) return kCutClassPowerCore;
  if (!s.powered) return kCutClassUnpoweredRelay;
  return s.screened ? kCutClassShieldedRelay : kCutClassPoweredRelay;
}

// Callers cast the side back to a hangar index, which relies on A and B having the values 0 and 1.
PhysicalSide side_of_hangar(std::size_t hangar) { return hangar == 0 ? PhysicalSide::A : PhysicalSide::B; }

}  // namespace

// Compares squared distances, with the radius itself counted as inside. Inactive ships raise no
// alert.
bool PowerGridMatch::enemy_ship_within(Team team, PlanarPosition point, std::uint32_t radius) const {
  const Team enemy = opponent(team);
  return std::any_of(fleet_.ships().begin(), fleet_.ships().end(), [&](const ShipState& ship) {
    return ship.active && ship.team == enemy && squared_distance(ship.position, point) <= squared_radius(radius);
  });
}

// Adds a record for each of the team's threatened structures, then at most one for its hangar. A
// failed push ends the pass at once and leaves earlier records in the buffer.
std::expected<void, ObjectiveBufferError> PowerGridMatch::append_defence_objectives(
    Team team, std::optional<PhysicalSide> own_side, PowerGridObjectiveBuffer& buffer) const {
  const PowerGridTopology& topology = network_.topology();
  const auto sockets = network_.sockets();
  const std::uint32_t radius = rules_.defence_alert_radius_metres;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const SocketState& s = sockets[i];
    if (is_root(topology, i) || !holds_standing_structure(s) || s.owner != team) continue;
    if (!enemy_ship_within(team, topology.sockets()[i].position, radius)) continue;
    // Shield counts towards strength only while the relay is screened. It is then added to both
    // the standing and the full value, so the ratio stays comparable.
    const bool screened_relay = s.structure == PowerGridStructureKind::Relay && s.screened;
    const std::uint64_t full_hull =
        s.structure == PowerGridStructureKind::PowerCore ? rules_.power_core_hull : rules_.relay_hull;
    const std::uint64_t standing = std::uint64_t{s.hull} + (screened_relay ? s.shield : 0u);
    const std::uint64_t full = full_hull + (screened_relay ? rules_.relay_shield_capacity : 0u);
    // Cross-multiplying avoids the rounding of a division, and equality counts as danger. With a
    // warning level of 400, hull 300 of 1000 plus shield 200 of 500 gives 500000 <= 600000, so the
    // structure is in danger.
    const bool in_danger = standing * 1000 <= std::uint64_t{rules_.damage_warning_permille} * full;
    const auto pushed = buffer.push(PowerGridObjective::make(
        ObjectiveDirective::defend_structure(static_cast<SocketIndex>(i)),
        in_danger ? kStructureInDangerPriority : kStructureThreatenedPriority));
    if (!pushed) return pushed;
  }
  if (!own_side) return {};
  const auto hangar = static_cast<std::size_t>(*own_side);
  std::optional<std::uint16_t> priority;
  // A disabled or weakened hangar is reported wherever the enemy is. An exposed one needs an enemy
  // ship near its root, and a protected one yields nothing.
  if (network_.hangars()[hangar].integrity == 0) {
    priority = kHangarDisabledPriority;
  } else {
    switch (network_.hangar_defence(hangar, tick_)) {
      case HangarDefence::Weakened: priority = kHangarWeakenedPriority; break;
      case HangarDefence::Exposed:
        if (enemy_ship_within(team, topology.sockets()[topology.hangars()[hangar].root].position, radius)) {
          priority = kHangarExposedPriority;
        }
        break;
      case HangarDefence::Protected: break;
    }
  }
  if (!priority) return {};
  return buffer.push(PowerGridObjective::make(ObjectiveDirective::defend_hangar(*own_side), *priority));
}

// Fills the caller's buffer in passes: hangars to attack, recoveries, defence, patrol, then cuts
// and expansions, with a sort at the end. A buffer that is too small is refused before it is
// cleared, so its old records survive.
std::expected<std::span<const PowerGridObjective>, ObjectiveBufferError> PowerGridMatch::project_objectives(
    Team team, PowerGridObjectiveBuffer& buffer) const {
  const PowerGridTopology& topology = network_.topology();
  const auto sockets = network_.sockets();
  // A socket gives at most one record, since own, enemy and empty sockets exclude each other and
  // recoveries are not repeated. Hangar attack, hangar defence and patrol fit in the two extra
  // places per hangar; 20 sockets and 2 hangars need 24.
  const std::size_t required = sockets.size() + 2 * topology.hangars().size();
  if (buffer.capacity() < required) {
    return std::unexpected(
        ObjectiveBufferError{ObjectiveBufferErrorKind::InsufficientCapacity, required, buffer.capacity()});
  }
  buffer.clear();
  // A finished match gives an empty list, not an error.
  if (outcome_.complete) return buffer.records();

  // Found by who holds the hangar, not by the team's name. It stays empty when the team holds
  // neither, and recovery, hangar defence and patrol are then skipped.
  std::optional<PhysicalSide> own_side;
  for (std::size_t h = 0; h < 2 && !own_side; ++h) {
    if (network_.hangars()[h].team == team) own_side = side_of_hangar(h);
  }

  std::uint64_t non_roots = 0;
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (is_root(topology, i)) continue;
    ++non_roots;
    held += holds_standing_structure(sockets[i]) && sockets[i].owner == team;
  }
  // Eight of ten sockets give 8000 >= 8000 and count as saturated, while seven do not. Without the
  // first test, a grid with no such sockets would pass as 0 >= 0.
  const bool saturated = non_roots > 0 && held * 1000 >= non_roots * kSaturationPermille;

  for (std::size_t h = 0; h < 2; ++h) {
    if (network_.hangars()[h].team == team) continue;
    // A hangar can be attacked once it is exposed or its integrity is already 0.
    if (network_.hangars()[h].integrity != 0 && network_.hangar_defence(h, tick_) != HangarDefence::Exposed) continue;
    const auto pushed =
        buffer.push(PowerGridObjective::make(ObjectiveDirective::attack_hangar(side_of_hangar(h)), kAttackHangarPriority));
    if (!pushed) return std::unexpected(pushed.error());
  }

  if (!own_side) {
    const auto defended = append_defence_objectives(team, std::nullopt, buffer);
    if (!defended) return std::unexpected(defended.error());
  } else {
    const auto hangar = static_cast<std::size_t>(*own_side);
    const HangarDefence defence = network_.hangar_defence(hangar, tick_);
    // Recovery is proposed only while the team's own hangar is weakened or exposed, and only for
    // empty relay sockets directly linked to its root.
    if (defence == HangarDefence::Weakened || defence == HangarDefence::Exposed) {
      const SocketIndex root = topology.hangars()[hangar].root;
      for (const EdgeIndex edge : topology.adjacency(root)) {
        const SocketIndex s = topology.other_end(edge, root);
        if (topology.sockets()[s].kind != PowerGridSocketKind::Relay || !empty_and_ready(sockets[s])) continue;
        if (!next_to_powered(network_, s, team) || recover_listed(buffer.records(), s)) continue;
        const auto pushed =
            buffer.push(PowerGridObjective::make(ObjectiveDirective::recover(s, *own_side), kRecoverPriority));
        if (!pushed) return std::unexpected(pushed.error());
      }
    }
    const auto defended = append_defence_objectives(team, own_side, buffer);
    if (!defended) return std::unexpected(defended.error());
    // Added unconditionally for a team with a hangar, so such a team has at least one objective
    // while the match runs.
    const auto pushed =
        buffer.push(PowerGridObjective::make(ObjectiveDirective::reserve_patrol(*own_side), kReservePatrolPriority));
    if (!pushed) return std::unexpected(pushed.error());
  }

  const Team enemy = opponent(team);
  // The designations are indexed by team, so any team other than A or B gets no pointer and no
  // urgent cut.
  const TacticalDesignation* designation =
      team == Team::A || team == Team::B ? &designations_[static_cast<std::size_t>(team)] : nullptr;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (is_root(topology, i)) continue;
    const auto socket = static_cast<SocketIndex>(i);
    const SocketState& s = sockets[i];
    if (s.owner == enemy && enemy != Team::None && holds_standing_structure(s)) {
      // A relay socket starts at one link and each powered enemy neighbour adds one. Two such
      // neighbours make 3 links and weight 6.
      std::uint32_t links = topology.sockets()[i].kind == PowerGridSocketKind::Relay ? 1 : 0;
      for (const EdgeIndex edge : topology.adjacency(socket)) {
        const SocketState& other = sockets[topology.other_end(edge, socket)];
        links += other.owner == enemy && other.powered;
      }
      const auto weight = static_cast<std::uint8_t>(std::min(2 * links, kMaxCutWeight));
      const std::uint8_t cls = cut_class(s);
      const bool urgent = designation != nullptr && designation->present &&
                          designation->target == DesignationTargetTag::Socket && designation->socket == socket;
      std::uint16_t priority = 0;
      // The first match decides: a designated target, then saturation, override what the
      // structure's own state would give.
      if (urgent) {
        priority = kUrgentCutPriority;
      } else if (saturated) {
        priority = kSaturatedCutPriority;
      } else if (cls == kCutClassPoweredRelay) {
        priority = kPoweredRelayCutPriority;
      } else if (!s.powered) {
        // Tests the power flag and not the class, because an unpowered core has the core class but
        // belongs in this tier.
        priority = kUnpoweredCutPriority;
      } else {
        // Left for powered cores and shielded relays, which rank by connectivity: weight 6 gives
        // 88.
        priority = static_cast<std::uint16_t>(kCutBasePriority + weight);
      }
      const auto pushed = buffer.push(PowerGridObjective::make(ObjectiveDirective::cut(socket, urgent, weight, cls), priority));
      if (!pushed) return std::unexpected(pushed.error());
    } else if (empty_and_ready(s) && next_to_powered(network_, socket, team) &&
               !recover_listed(buffer.records(), socket)) {
      // Depends on the recovery pass having run first, otherwise a socket could be listed under
      // both directives.
      const auto pushed = buffer.push(PowerGridObjective::make(ObjectiveDirective::expand(socket), kExpandPriority));
      if (!pushed) return std::unexpected(pushed.error());
    }
  }
  // Records were pushed pass by pass, so they are ordered only once all of them are in.
  buffer.sort();
  return buffer.records();
}

}  // namespace qorv_simulation
