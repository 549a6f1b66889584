/*
 * Tracks ownership, construction, power and relay shields for each socket of a grid fed by two
 * hangar roots. Ticks, building, destruction and hangar transfers edit sockets_, then
 * recompute_network() derives power, distance and screening from the result. The powered,
 * distances_, live_edges_ and screened values are therefore current only after that run, and a new
 * mutation that alters ownership or completion has to end with it. The lists transitions_ and
 * completed_ are shared scratch space, so a caller should read the slices from one call before
 * making the next.
 */
#include "qorv_simulation/power_grid_network.h"

#include <algorithm>
#include <utility>

#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace {

// One tick appends at most two shield transitions per screened socket
// (recharging, restored) and a recomputation at most two per socket
// (collapsed, exposed), so four per socket bound the transitions of any
// mutation.
constexpr std::size_t kTransitionsPerSocket = 4;

// Every kind other than PowerCore maps to the relay rule, None included, so callers rule out None
// before they index with the result.
std::size_t rule_index(PowerGridStructureKind kind) {
  return kind == PowerGridStructureKind::PowerCore ? kPowerCoreRule : kRelayRule;
}

std::uint32_t full_hull(const MatchRules& rules, PowerGridStructureKind kind) {
  return kind == PowerGridStructureKind::PowerCore ? rules.power_core_hull : rules.relay_hull;
}

}  // namespace

std::string_view name(NetworkMutationError error) {
  switch (error) {
    case NetworkMutationError::SocketMissing: return "SocketMissing";
    case NetworkMutationError::HangarRootImmutable: return "HangarRootImmutable";
    case NetworkMutationError::SocketOccupied: return "SocketOccupied";
    case NetworkMutationError::SocketCoolingDown: return "SocketCoolingDown";
    case NetworkMutationError::StructureUnsupported: return "StructureUnsupported";
    case NetworkMutationError::OutOfConstructionReach: return "OutOfConstructionReach";
    case NetworkMutationError::StructureMissing: return "StructureMissing";
    case NetworkMutationError::FriendlyTarget: return "FriendlyTarget";
    case NetworkMutationError::InvalidDamage: return "InvalidDamage";
    case NetworkMutationError::HangarProtected: return "HangarProtected";
    case NetworkMutationError::HangarOperational: return "HangarOperational";
  }
  // Reached just for a value outside the enumerators; with no default case, a compiler can still
  // warn when a new enumerator lacks its text.
  return "NetworkMutationError";
}

PowerGridNetwork::PowerGridNetwork(PowerGridTopology topology, const MatchRules& rules, SideAssignment side)
    : topology_(std::move(topology)), rules_(rules), side_(side) {
  // The lists get their full size here once. A socket can complete at most once per tick, so one
  // completion slot per socket is enough.
  const std::size_t socket_count = topology_.sockets().size();
  sockets_.resize(socket_count);
  live_edges_.resize(topology_.edges().size());
  distances_.resize(socket_count);
  queue_ = veva_varu::BoundedVec<SocketIndex>::with_capacity(socket_count);
  completed_ = veva_varu::BoundedVec<ConstructionCompleted>::with_capacity(socket_count);
  transitions_ = veva_varu::BoundedVec<NetworkTransition>::with_capacity(kTransitionsPerSocket * socket_count);
  reset(side);
}

// Brings the match back to its opening state without changing the capacities set in the
// constructor. Both roots must be filled in before the recomputation, because power spreads from
// them.
void PowerGridNetwork::reset(SideAssignment side) {
  side_ = side;
  std::fill(sockets_.begin(), sockets_.end(), SocketState{});
  std::fill(live_edges_.begin(), live_edges_.end(), std::uint8_t{0});
  std::fill(distances_.begin(), distances_.end(), kUnreachedDistance);
  queue_.clear();
  completed_.clear();
  transitions_.clear();
  for (std::size_t h = 0; h < 2; ++h) {
    const Team team = hangar_team(side, h);
    SocketState& root = sockets_[topology_.hangars()[h].root];
    root = SocketState{};
    root.owner = team;
    root.hull = 1000;
    root.progress_permille = 1000;
    root.powered = true;
    hangars_[h] = HangarRecord{.integrity = rules_.hangar_integrity, .team = team};
  }
  recompute_network();
  // Leaves the list empty, so the first reader after a reset sees no transitions from the setup.
  transitions_.clear();
}

// Records the owner in place at the moment of the push, which is after damage_structure or
// transfer_hangar has rewritten it. A full list means the bound of four per socket was broken, so
// it panics instead of dropping an entry.
void PowerGridNetwork::push_transition(SocketIndex socket, NetworkTransitionKind kind) {
  if (!transitions_.push(NetworkTransition::make(socket, kind, sockets_[socket].owner))) {
    veva_varu::panic("power-grid transition list is full");
  }
}

// Each socket is queued at most once per pass.
void PowerGridNetwork::enqueue(SocketIndex socket) {
  if (!queue_.push(socket)) veva_varu::panic("power-grid search queue is full");
}

// The order is fixed: distances follow the live edges and powered flags of the first pass, and
// screening compares the distances of the second.
void PowerGridNetwork::recompute_network() {
  power_pass();
  distance_pass();
  screening_pass();
}

// Breadth-first flood from both roots at once. Power crosses an edge only between operational
// sockets of one owner, so the two teams' networks never mix even where they touch.
void PowerGridNetwork::power_pass() {
  for (SocketState& s : sockets_) s.powered = false;
  std::fill(live_edges_.begin(), live_edges_.end(), std::uint8_t{0});
  queue_.clear();
  for (const PowerGridHangarSpec& hangar : topology_.hangars()) {
    SocketState& root = sockets_[hangar.root];
    if (root.operational()) {
      root.powered = true;
      enqueue(hangar.root);
    }
  }
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    const SocketIndex u = queue_[head];
    const Team team = sockets_[u].owner;
    for (const EdgeIndex edge : topology_.adjacency(u)) {
      const SocketIndex v = topology_.other_end(edge, u);
      SocketState& next = sockets_[v];
      if (next.owner != team || !next.operational()) continue;
      // Marked even when the far end already has power, so edges that close a loop are live too
      // and the distance pass can use the shortest way round.
      live_edges_[edge] = 1;
      // Setting the flag before queueing is what keeps a socket from entering the queue twice.
      if (!next.powered) {
        next.powered = true;
        enqueue(v);
      }
    }
  }
}

// Second breadth-first search, over live edges only, counting hops to the nearest powered root.
// Both roots start at 0, so a team holding both hangars gets the shorter of the two distances;
// unpowered sockets stay at kUnreachedDistance.
void PowerGridNetwork::distance_pass() {
  std::fill(distances_.begin(), distances_.end(), kUnreachedDistance);
  queue_.clear();
  for (const PowerGridHangarSpec& hangar : topology_.hangars()) {
    if (sockets_[hangar.root].powered && distances_[hangar.root] == kUnreachedDistance) {
      distances_[hangar.root] = 0;
      enqueue(hangar.root);
    }
  }
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    const SocketIndex u = queue_[head];
    const std::uint32_t d = distances_[u];
    for (const EdgeIndex edge : topology_.adjacency(u)) {
      if (live_edges_[edge] == 0) continue;
      const SocketIndex v = topology_.other_end(edge, u);
      if (!sockets_[v].powered || distances_[v] != kUnreachedDistance) continue;
      distances_[v] = veva_varu::saturating_add(d, std::uint32_t{1});
      enqueue(v);
    }
  }
}

// Stricter than having power alone: power cores and hangar roots may carry power but neither
// screen nor get screened.
bool PowerGridNetwork::holds_operational_powered_relay(SocketIndex socket) const {
  const SocketState& s = sockets_[socket];
  return s.structure == PowerGridStructureKind::Relay && s.hull > 0 && s.progress_permille == 1000 && s.powered;
}

// The live neighbour relay farther from the root than `socket`, nearest
// first, then by socket index.
std::optional<SocketIndex> PowerGridNetwork::screening_neighbour(SocketIndex socket) const {
  if (!holds_operational_powered_relay(socket) || distances_[socket] == kUnreachedDistance) return std::nullopt;
  const std::uint32_t d = distances_[socket];
  std::optional<SocketIndex> best;
  for (const EdgeIndex edge : topology_.adjacency(socket)) {
    if (live_edges_[edge] == 0) continue;
    const SocketIndex c = topology_.other_end(edge, socket);
    // Demanding a greater distance makes screening point away from the root. In a chain root, A,
    // B, C of relays, B screens A and C screens B, while C at the end stays exposed.
    if (!holds_operational_powered_relay(c) || distances_[c] <= d) continue;
    // The index decides between equal distances, which keeps the choice independent of edge order:
    // with neighbours 7 and 4 both at distance 3, socket 4 is chosen.
    if (!best || distances_[c] < distances_[*best] || (distances_[c] == distances_[*best] && c < *best)) best = c;
  }
  return best;
}

// Compares the new screening with the stored flag to find changes. A relay that stays screened
// keeps its shield and delays, even when a different neighbour now screens it.
void PowerGridNetwork::screening_pass() {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    const auto socket = static_cast<SocketIndex>(i);
    SocketState& s = sockets_[i];
    const std::optional<SocketIndex> by = screening_neighbour(socket);
    const bool was = s.screened;
    s.screened = by.has_value();
    s.screened_by = by;
    // A relay that has just become screened starts with an empty shield behind the collapse delay,
    // so earlier strength does not come back with the neighbour.
    if (!was) {
      s.shield = 0;
      s.damage_delay_ticks = 0;
      if (s.screened) {
        s.collapse_delay_ticks = rules_.shield_collapse_delay_ticks;
        push_transition(socket, NetworkTransitionKind::Screened);
      } else {
        s.collapse_delay_ticks = 0;
      }
    } else if (!s.screened) {
      // Collapsed is reported only if there was shield left to lose, and before Exposed; a relay
      // whose shield was already empty reports Exposed alone.
      if (s.shield > 0) push_transition(socket, NetworkTransitionKind::Collapsed);
      push_transition(socket, NetworkTransitionKind::Exposed);
      s.shield = 0;
      s.collapse_delay_ticks = 0;
      s.damage_delay_ticks = 0;
    }
  }
}

// Shields advance first, on the screening left by the previous mutation, and construction second.
// A relay that becomes screened through a completion in this tick therefore begins its collapse
// delay countdown on the next one.
NetworkTickResult PowerGridNetwork::advance_tick() {
  completed_.clear();
  transitions_.clear();
  const std::uint32_t capacity = rules_.relay_shield_capacity;
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    SocketState& s = sockets_[i];
    if (!s.screened) continue;
    // The delays run one after the other: with 3 collapse ticks and 2 damage ticks left, five
    // ticks pass without recharge and the sixth adds shield.
    if (s.collapse_delay_ticks > 0) {
      --s.collapse_delay_ticks;
    } else if (s.damage_delay_ticks > 0) {
      --s.damage_delay_ticks;
    } else if (s.shield < capacity) {
      const auto socket = static_cast<SocketIndex>(i);
      // With capacity 100 and 30 per tick, an empty shield goes 30, 60, 90, 100. Recharging is
      // reported on the first step and Restored on the last; a rate of 100 or more reports both in
      // one tick.
      if (s.shield == 0) push_transition(socket, NetworkTransitionKind::Recharging);
      s.shield = std::min(capacity, veva_varu::saturating_add(s.shield, rules_.shield_recharge_per_tick));
      if (s.shield == capacity) push_transition(socket, NetworkTransitionKind::Restored);
    }
  }
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    SocketState& s = sockets_[i];
    if (s.cooldown_ticks > 0) --s.cooldown_ticks;
    const std::uint32_t c = s.construction_ticks_left;
    if (c == 0) continue;
    s.construction_ticks_left = c - 1;
    // Dropping the countdown of an empty socket keeps it out of completed_ and keeps None away
    // from rule_index below.
    if (s.owner == Team::None || s.structure == PowerGridStructureKind::None) {
      s.construction_ticks_left = 0;
      s.progress_permille = 0;
    } else if (c == 1) {
      s.progress_permille = 1000;
      if (!completed_.push({static_cast<SocketIndex>(i), s.owner, s.structure})) {
        veva_varu::panic("power-grid completion list is full");
      }
    } else {
      const std::int64_t duration = rules_.construction_ticks[rule_index(s.structure)];
      // Counts this tick as done: for a duration of 10, c = 10 gives 100 and c = 2 gives 900. The
      // clamp holds unfinished work at 999 or less, since 1000 marks a finished structure.
      const std::int64_t progress = duration == 0 ? 999 : (duration - c + 1) * 1000 / duration;
      s.progress_permille = static_cast<std::uint16_t>(std::clamp<std::int64_t>(progress, 1, 999));
    }
  }
  // Partial progress changes neither power nor screening, so the three passes run only when
  // something was finished.
  if (!completed_.empty()) recompute_network();
  return {completed_.as_slice(), transitions_.as_slice()};
}

// Checks run from the socket itself to its surroundings, and the first failure decides the error.
// A refusal changes nothing, so the previous transitions stay in place too.
std::expected<ConstructionStarted, NetworkMutationError> PowerGridNetwork::begin_construction(
    SocketIndex socket, Team team, PowerGridStructureKind kind) {
  if (socket >= sockets_.size()) return std::unexpected(NetworkMutationError::SocketMissing);
  const PowerGridSocketKind socket_kind = topology_.sockets()[socket].kind;
  if (socket_kind == PowerGridSocketKind::HangarRoot) return std::unexpected(NetworkMutationError::HangarRootImmutable);
  SocketState& s = sockets_[socket];
  if (s.owner != Team::None || s.structure != PowerGridStructureKind::None) {
    return std::unexpected(NetworkMutationError::SocketOccupied);
  }
  if (s.cooldown_ticks > 0) return std::unexpected(NetworkMutationError::SocketCoolingDown);
  if (kind == PowerGridStructureKind::None ||
      (kind == PowerGridStructureKind::PowerCore && socket_kind == PowerGridSocketKind::Relay)) {
    return std::unexpected(NetworkMutationError::StructureUnsupported);
  }
  const auto adjacency = topology_.adjacency(socket);
  // Reach means a direct neighbour that the team owns and that has power; the hangar root counts,
  // which is what makes the first build possible.
  const bool in_reach = std::any_of(adjacency.begin(), adjacency.end(), [&](EdgeIndex edge) {
    const SocketState& neighbour = sockets_[topology_.other_end(edge, socket)];
    return neighbour.owner == team && neighbour.powered;
  });
  if (!in_reach) return std::unexpected(NetworkMutationError::OutOfConstructionReach);

  const std::uint32_t duration = rules_.construction_ticks[rule_index(kind)];
  const std::uint32_t hull = full_hull(rules_, kind);
  // Starts from a blank state so that nothing of an earlier structure survives. The hull is full
  // from the first tick, so an unfinished site takes as much damage to destroy as a finished one.
  s = SocketState{};
  s.construction_ticks_left = duration;
  s.hull = hull;
  s.owner = team;
  s.structure = kind;
  transitions_.clear();
  recompute_network();
  return ConstructionStarted{duration, hull, socket, team, kind};
}

// One call hits one layer. Damage beyond the remaining shield is not passed on: 100 damage against
// a shield of 30 absorbs 30 and leaves the hull untouched.
std::expected<StructureDamage, NetworkMutationError> PowerGridNetwork::damage_structure(SocketIndex socket,
                                                                                       Team attacker,
                                                                                       std::uint32_t damage) {
  if (socket >= sockets_.size()) return std::unexpected(NetworkMutationError::SocketMissing);
  SocketState& s = sockets_[socket];
  if (topology_.sockets()[socket].kind == PowerGridSocketKind::HangarRoot ||
      s.structure == PowerGridStructureKind::None) {
    return std::unexpected(NetworkMutationError::StructureMissing);
  }
  if (s.owner == attacker) return std::unexpected(NetworkMutationError::FriendlyTarget);
  if (damage == 0) return std::unexpected(NetworkMutationError::InvalidDamage);
  transitions_.clear();

  StructureDamage result;
  result.socket = socket;
  if (s.shield > 0) {
    const std::uint32_t before = s.shield;
    result.absorbed_damage = std::min(damage, before);
    s.shield -= result.absorbed_damage;
    // Each hit on the shield restarts this delay, so steady fire holds off the recharge.
    s.damage_delay_ticks = rules_.shield_damage_delay_ticks;
    if (damage >= before) {
      s.collapse_delay_ticks = rules_.shield_collapse_delay_ticks;
      result.shield_collapsed = true;
    }
    result.layer = StructureDamageLayer::RelayShield;
    return result;
  }
  result.layer = StructureDamageLayer::HullMetal;
  result.absorbed_damage = std::min(damage, s.hull);
  // Damage equal to the hull destroys: 200 against a hull of 200 goes past this branch, 199 leaves
  // 1.
  if (damage < s.hull) {
    s.hull -= damage;
    return result;
  }
  result.structure_destroyed = true;
  // The screened flag is deliberately not cleared here: screening_pass() compares against it to
  // report Exposed. The recomputation also takes power and screening from relays that depended on
  // this socket.
  s.owner = Team::None;
  s.structure = PowerGridStructureKind::None;
  s.progress_permille = 0;
  s.construction_ticks_left = 0;
  s.hull = 0;
  s.powered = false;
  s.cooldown_ticks = rules_.socket_cooldown_ticks;
  recompute_network();
  result.transitions = transitions_.as_slice();
  return result;
}

// No recomputation is needed, because the power, distance and screening passes do not read
// integrity.
void PowerGridNetwork::set_hangar_integrity(std::size_t hangar, std::uint32_t integrity) {
  if (hangar >= hangars_.size()) veva_varu::panic("power-grid hangar index must be 0 or 1");
  hangars_[hangar].integrity = integrity;
}

void PowerGridNetwork::transfer_hangar(std::size_t hangar, Team team) {
  if (hangar >= hangars_.size()) veva_varu::panic("power-grid hangar index must be 0 or 1");
  hangars_[hangar].team = team;
  // The team is stored twice and both copies must agree: hangar_defence() reads the hangar record,
  // power_pass() the root's owner. After the change, the former owner's sockets no longer draw
  // power from this root.
  sockets_[topology_.hangars()[hangar].root].owner = team;
  transitions_.clear();
  recompute_network();
}

// Rates a hangar by its powered relay sockets directly next to the root. The index must be 0 or 1;
// before hangar_protection_ticks the answer is Protected whatever the grid looks like.
HangarDefence PowerGridNetwork::hangar_defence(std::size_t hangar, std::uint64_t tick) const {
  if (tick < rules_.hangar_protection_ticks) return HangarDefence::Protected;
  const SocketIndex root = topology_.hangars()[hangar].root;
  const Team team = hangars_[hangar].team;
  std::uint32_t count = 0;
  for (const EdgeIndex edge : topology_.adjacency(root)) {
    const SocketIndex v = topology_.other_end(edge, root);
    const SocketState& s = sockets_[v];
    if (topology_.sockets()[v].kind == PowerGridSocketKind::Relay && s.owner == team && s.operational() &&
        s.powered) {
      ++count;
    }
  }
  // With three required branches, three or more give Protected, one or two Weakened and none
  // Exposed.
  if (count >= rules_.hangar_defence_branches) return HangarDefence::Protected;
  return count > 0 ? HangarDefence::Weakened : HangarDefence::Exposed;
}

// Empty only for an index out of range; a socket without a relay still yields a view, marked
// NoRelay.
std::optional<RelayShieldView> PowerGridNetwork::relay_shield(std::size_t socket) const {
  if (socket >= sockets_.size()) return std::nullopt;
  const SocketState& s = sockets_[socket];
  RelayShieldView view{
      .distance = distances_[socket] == kUnreachedDistance ? std::nullopt : std::optional(distances_[socket]),
      .screened_by = s.screened_by,
      .shield = s.shield,
      .collapse_delay_ticks = s.collapse_delay_ticks,
      .damage_delay_ticks = s.damage_delay_ticks,
      .screened = s.screened,
  };
  // The tests go from the broadest condition to the narrowest, so their order matters.
  // ShieldRecharging takes what is left over, including a shield that is waiting out its damage
  // delay.
  if (s.structure != PowerGridStructureKind::Relay) {
    view.shield_class = RelayShieldClass::NoRelay;
  } else if (!s.powered) {
    view.shield_class = RelayShieldClass::RelayUnpowered;
  } else if (!s.screened) {
    view.shield_class = RelayShieldClass::RelayExposed;
  } else if (s.shield == rules_.relay_shield_capacity) {
    view.shield_class = RelayShieldClass::ShieldFull;
  } else if (s.shield == 0 && s.collapse_delay_ticks > 0) {
    view.shield_class = RelayShieldClass::ShieldCollapsed;
  } else {
    view.shield_class = RelayShieldClass::ShieldRecharging;
  }
  return view;
}

// Goes through begin_construction(), so occupancy, cooldown and reach rules apply here as well,
// then skips the countdown. The socket does not appear in completed_.
std::expected<SocketState, NetworkMutationError> PowerGridNetwork::stage_commissioned_structure_for_acceptance(
    SocketIndex socket, Team team, PowerGridStructureKind kind) {
  const auto started = begin_construction(socket, team, kind);
  if (!started) return std::unexpected(started.error());
  SocketState& s = sockets_[socket];
  s.progress_permille = 1000;
  s.construction_ticks_left = 0;
  transitions_.clear();
  // The first recomputation saw an unfinished structure; this one lets it carry power and take
  // part in screening.
  recompute_network();
  return sockets_[socket];
}

std::expected<SocketState, NetworkMutationError> PowerGridNetwork::stage_damage_warning_for_acceptance(
    SocketIndex socket, Team team, PowerGridStructureKind kind, bool damage_hull) {
  const auto staged = stage_commissioned_structure_for_acceptance(socket, team, kind);
  if (!staged || !damage_hull) return staged;
  const Team attacker = opponent(team);
  // A shield would swallow the whole hit, so it is removed by a call of its own before the hull is
  // touched.
  if (sockets_[socket].shield > 0) {
    const auto stripped = damage_structure(socket, attacker, sockets_[socket].shield);
    if (!stripped) return std::unexpected(stripped.error());
  }
  const std::uint32_t full = full_hull(rules_, kind);
  // Widened to 64 bits because hull times permille can exceed 32. A hull of 400 at 300 permille
  // keeps 120, so the hit below deals 280.
  const std::uint64_t kept = std::uint64_t{full} * rules_.damage_warning_permille / 1000;
  // Skipped when nothing is to be removed, since damage_structure() refuses a damage of 0.
  if (kept < full) {
    const auto hit = damage_structure(socket, attacker, static_cast<std::uint32_t>(full - kept));
    if (!hit) return std::unexpected(hit.error());
  }
  return sockets_[socket];
}

// Accepts only a finished structure, then removes shield and hull in separate calls because damage
// does not spill from one into the other.
std::expected<void, NetworkMutationError> PowerGridNetwork::destroy_damage_warning_for_acceptance(SocketIndex socket) {
  if (socket >= sockets_.size() || sockets_[socket].owner == Team::None ||
      sockets_[socket].structure == PowerGridStructureKind::None || sockets_[socket].progress_permille != 1000) {
    return std::unexpected(NetworkMutationError::StructureMissing);
  }
  const Team attacker = opponent(sockets_[socket].owner);
  if (sockets_[socket].shield > 0) {
    const auto stripped = damage_structure(socket, attacker, sockets_[socket].shield);
    if (!stripped) return std::unexpected(stripped.error());
  }
  if (sockets_[socket].hull > 0) {
    const auto hit = damage_structure(socket, attacker, sockets_[socket].hull);
    if (!hit) return std::unexpected(hit.error());
  }
  const SocketState& s = sockets_[socket];
  if (s.owner != Team::None || s.structure != PowerGridStructureKind::None || s.cooldown_ticks == 0) {
    return std::unexpected(NetworkMutationError::InvalidDamage);
  }
  return {};
}

}  // namespace qorv_simulation
