// The power-grid staging of the visual scenarios: the damage-warning relay
// and chain, the deployable's relay and placement proposal, and the rocket
// service relay, built on the runtime's match between ticks.
#include "qorv_runtime/power_grid_visual_staging.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {

// For MatchRejected the number is the match's own rejection, otherwise it is the kind, so a reader
// of the code needs the kind to know which of the two it holds.
std::uint8_t PowerGridVisualStagingError::code() const {
  return kind == Kind::MatchRejected ? static_cast<std::uint8_t>(rejection) : static_cast<std::uint8_t>(kind);
}

std::string message(const PowerGridVisualStagingError& error) {
  using Kind = PowerGridVisualStagingError::Kind;
  const std::string prefix = "power-grid visual staging: ";
  switch (error.kind) {
    case Kind::MatchRejected: return prefix + "the match refused with " + std::string(qorv_simulation::name(error.rejection));
    case Kind::ShipMissing: return prefix + "the slot holds no fleet ship";
    case Kind::MatchMissing: return prefix + "no power-grid match";
    case Kind::InconsistentAdjacency: return prefix + "the topology's adjacency is inconsistent";
    case Kind::NoCandidate: return prefix + "no socket to stage on";
    case Kind::NotConnected: return prefix + "the staged structure is not connected";
    case Kind::UnexpectedResult: return prefix + "the staged structure does not show the staged state";
    case Kind::ControlWorldMissing: return prefix + "no deployable control world or arena";
    case Kind::OperatorMissing: return prefix + "the player has no fleet ship with an actor";
    case Kind::OperatorNotAlive: return prefix + "the player's fleet ship is not alive";
    case Kind::NoPlacement: return prefix + "no deployable placement";
  }
  return prefix + "unknown error";
}

std::string message(const RocketServiceStagingError& error) {
  using Kind = RocketServiceStagingError::Kind;
  const std::string prefix = "rocket-service staging: ";
  switch (error.kind) {
    case Kind::FleetShipMissing: return prefix + "no fleet ship with the player's actor";
    case Kind::FleetShipNotAlive: return prefix + "the player's fleet ship is not alive";
    case Kind::ShipMissing: return prefix + "the slot holds no living fleet ship";
    case Kind::MatchMissing: return prefix + "no power-grid match";
    case Kind::RootOutsideTables: return prefix + "the hangar root lies outside the socket or adjacency table";
    case Kind::NoCandidate: return prefix + "no socket beside the hangar root";
    case Kind::NonFinite: return prefix + "a value is not finite";
    case Kind::NotConnected: return prefix + "the commissioned structure is not connected";
    case Kind::MatchRejected:
      return prefix + "the match refused the commissioning with " + std::string(qorv_simulation::name(error.rejection));
  }
  return prefix + "unknown error";
}

namespace {

namespace sim = qorv_simulation;
using Error = PowerGridVisualStagingError;
using Kind = PowerGridVisualStagingError::Kind;
using sim::PowerGridSocketKind;
using sim::PowerGridStructureKind;
using sim::PowerGridTopology;
using sim::SocketIndex;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }

// Any bit other than 1 counts as team A; callers that take a team from outside check its range
// first.
sim::Team team_of(std::uint8_t bit) { return bit == 1 ? sim::Team::B : sim::Team::A; }

// The registered player of `slot`, or null.
const PlayerControlState* registered_player(const AuthoritativePlayerControlWorld* controls, std::uint8_t slot) {
  // The range is tested before the slot is looked up, and an unbound player counts as absent
  // because its fleet handle refers to no ship of this match.
  if (controls == nullptr || slot >= kRosterSlots) return nullptr;
  const auto& player = controls->slot(slot);
  return player && player->bound ? &*player : nullptr;
}

// The registered player of `slot` whose fleet ship is in `match`: ShipMissing
// without one, MatchMissing without a match.
std::expected<const PlayerControlState*, Error> staging_player(const AuthoritativePlayerControlWorld* controls,
                                                               const sim::PowerGridMatch* match, std::uint8_t slot) {
  const PlayerControlState* player = registered_player(controls, slot);
  if (player == nullptr) return fail(Kind::ShipMissing);
  if (match == nullptr) return fail(Kind::MatchMissing);
  // Being bound is not enough: the handle must also resolve in this match's fleet. Whether the
  // ship is alive is left to the callers.
  if (!match->fleet().ship_by_handle(player->fleet_handle)) return fail(Kind::ShipMissing);
  return player;
}

// The root socket of `team`'s hangar.
SocketIndex root_of(const sim::PowerGridMatch& match, sim::Team team) {
  // The team's number is flipped by the side assignment, as when players are bound to pads: team B
  // has hangar 1, or hangar 0 when swapped.
  const std::size_t swapped = match.network().side_assignment() == sim::SideAssignment::Swapped ? 1 : 0;
  return match.network().topology().hangars()[static_cast<std::size_t>(team) ^ swapped].root;
}

// Calls visit(neighbour) across every edge at `socket` (below the socket
// count); false at the first edge outside the edge table or not touching
// `socket`.
template <typename Visit>
bool for_each_neighbour(const PowerGridTopology& topology, SocketIndex socket, Visit visit) {
  const auto edges = topology.edges();
  // Adjacency entries are edge indices, not sockets, so each is checked against the edge table
  // before its far end is taken. On a false return, visit may already have run for earlier edges,
  // and callers must discard what it gathered.
  for (const auto edge : topology.adjacency(socket)) {
    if (edge >= edges.size() || (edges[edge].from != socket && edges[edge].to != socket)) return false;
    visit(topology.other_end(edge, socket));
  }
  return true;
}

// Separates unusable tables from a root that has no suitable neighbour; the callers report the two
// as different errors.
enum class NeighbourFailure : std::uint8_t { Tables, None };

// The lowest-numbered socket joined to `root` that is no hangar root.
std::expected<SocketIndex, NeighbourFailure> lowest_neighbour(const PowerGridTopology& topology, SocketIndex root) {
  const auto sockets = topology.sockets();
  if (root >= sockets.size()) return std::unexpected(NeighbourFailure::Tables);
  std::optional<SocketIndex> best;
  // Taking the lowest index makes the choice independent of edge order: neighbours 7, 3 and 5 give
  // 3. A neighbour beyond the socket table is passed over, not treated as a failure.
  const bool walked = for_each_neighbour(topology, root, [&](SocketIndex other) {
    if (other >= sockets.size() || sockets[other].kind == PowerGridSocketKind::HangarRoot) return;
    if (!best || other < *best) best = other;
  });
  if (!walked) return std::unexpected(NeighbourFailure::Tables);
  if (!best) return std::unexpected(NeighbourFailure::None);
  return *best;
}

std::uint32_t full_health(const sim::MatchRules& rules, PowerGridStructureKind kind) {
  // Every kind other than PowerCore is given the relay hull.
  return kind == PowerGridStructureKind::PowerCore ? rules.power_core_hull : rules.relay_hull;
}

// The health a staged structure of `kind` should show: whole, or at the
// rules' warning level; none when that does not fit 32 bits.
std::optional<std::uint32_t> wanted_health(const sim::MatchRules& rules, PowerGridStructureKind kind, bool damaged) {
  const std::uint64_t full = full_health(rules, kind);
  // Multiplied in 64 bits, as the product can exceed 32 bits before the division. The division
  // drops the remainder: a hull of 999 at 350 permille gives 349650 / 1000 = 349. The callers
  // compare the staged health with this for exact equality, so rounding differently would make
  // staging fail.
  const std::uint64_t wanted = damaged ? full * rules.damage_warning_permille / 1000 : full;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(wanted);
}

// Reads the structure back from the match, so callers test what the match really holds and not
// what they asked for. The socket must lie within the table, as it is used unchecked.
StagedPowerGridStructure record_of(const sim::PowerGridMatch& match, SocketIndex socket) {
  const sim::SocketState& state = match.network().sockets()[socket];
  // Filled by position, so the order here must follow the struct's fields. The powered flag is
  // what callers later test as connected.
  return {state.hull, full_health(match.rules(), state.structure), socket, state.structure, state.owner, state.powered};
}

// The sockets from the root's neighbour to the first socket of `kind` that
// lies two or more edges from `root`, breadth first.
std::expected<std::vector<SocketIndex>, Error> chain_to(const PowerGridTopology& topology, SocketIndex root,
                                                        std::uint8_t kind) {
  const auto sockets = topology.sockets();
  if (root >= sockets.size()) return fail(Kind::InconsistentAdjacency);
  constexpr SocketIndex kUnvisited = std::numeric_limits<SocketIndex>::max();
  std::vector<SocketIndex> parent(sockets.size(), kUnvisited);
  // Making the root its own parent marks it as visited and gives the walk back from a target its
  // end.
  parent[root] = root;
  std::deque<SocketIndex> queue{root};
  while (!queue.empty()) {
    const SocketIndex socket = queue.front();
    queue.pop_front();
    // The parent test excludes the root and its direct neighbours, so a returned chain has at
    // least two sockets. Because the search is breadth first, the first match is also one with the
    // fewest edges.
    if (parent[socket] != root && static_cast<std::uint8_t>(sockets[socket].kind) == kind) {
      std::vector<SocketIndex> path;
      // Collects from the target back to the root, leaves the root out and then reverses. With
      // root 0, parent[4] = 0 and parent[9] = 4, it collects 9, 4 and returns 4, 9.
      for (SocketIndex at = socket; at != root; at = parent[at]) path.push_back(at);
      return std::vector<SocketIndex>(path.rbegin(), path.rend());
    }
    const bool walked = for_each_neighbour(topology, socket, [&](SocketIndex other) {
      // The first arrival fixes the parent and later ones are ignored, which keeps paths shortest
      // and stops the search from circling.
      if (other >= sockets.size() || parent[other] != kUnvisited) return;
      // Hangar roots are never queued, so no chain runs through another hangar.
      if (sockets[other].kind == PowerGridSocketKind::HangarRoot) return;
      parent[other] = socket;
      queue.push_back(other);
    });
    // Broken tables end the search at once, even if a target might still be waiting in the queue.
    if (!walked) return fail(Kind::InconsistentAdjacency);
  }
  return fail(Kind::NoCandidate);
}

}  // namespace

// Stages one relay beside the root of the player's own hangar: whole in mode 0, at the warning
// level in modes 1 and 2. The player and match are checked first, which is why match_ is then used
// without another test.
std::expected<StagedPowerGridStructure, PowerGridVisualStagingError>
QorvRuntime::stage_damage_warning_visual_acceptance(std::uint8_t slot, std::uint8_t mode) {
  if (mode > 2) return fail(Kind::NoCandidate);
  const auto player = staging_player(player_control(), match(), slot);
  if (!player) return std::unexpected(player.error());
  const sim::Team team = team_of((*player)->team_bit);
  const auto socket = lowest_neighbour(match_->network().topology(), root_of(*match_, team));
  if (!socket) {
    return fail(socket.error() == NeighbourFailure::Tables ? Kind::InconsistentAdjacency : Kind::NoCandidate);
  }
  const bool damaged = mode != 0;
  // Worked out before the match is touched, so a health that does not fit fails with nothing
  // staged.
  const auto wanted = wanted_health(match_->rules(), PowerGridStructureKind::Relay, damaged);
  if (!wanted) return fail(Kind::UnexpectedResult);
  const auto staged =
      match_->stage_damage_warning_for_acceptance(*socket, team, PowerGridStructureKind::Relay, damaged);
  if (!staged) return std::unexpected(Error::of(staged.error()));
  // The checks that follow run after the match has changed; when they fail, the error is returned
  // and the staged relay is not taken down again.
  const StagedPowerGridStructure record = record_of(*match_, *socket);
  if (!record.connected) return fail(Kind::NotConnected);
  if (record.health != *wanted) return fail(Kind::UnexpectedResult);
  return record;
}

std::expected<StagedDamageWarningTarget, PowerGridVisualStagingError>
QorvRuntime::stage_damage_warning_visual_target_acceptance(std::uint8_t slot, std::uint8_t mode, std::uint8_t team,
                                                           std::uint8_t kind) {
  // Team 2 means the player's own team with the relay next to its root, and kind is ignored. The
  // staged socket then doubles as the chain's first socket, and mode 3 is refused because the
  // simpler staging stops at 2.
  if (team == 2) {
    const auto staged = stage_damage_warning_visual_acceptance(slot, mode);
    if (!staged) return std::unexpected(staged.error());
    return StagedDamageWarningTarget{*staged, staged->socket, false};
  }
  if (mode > 3 || team > 1) return fail(Kind::NoCandidate);
  // The slot must hold a player with a ship in the match, but the structures are built for the
  // team given, which may be the other one.
  if (const auto player = staging_player(player_control(), match(), slot); !player) {
    return std::unexpected(player.error());
  }
  const sim::Team builder = team_of(team);
  const auto chain = chain_to(match_->network().topology(), root_of(*match_, builder), kind);
  if (!chain) return std::unexpected(chain.error());
  // Only sockets of kind 0 and 1 are ever reached.
  const auto target_kind = static_cast<PowerGridStructureKind>(kind);
  // Mode 3 is left out on purpose: its target keeps full health and loses its connection instead.
  const bool damaged = mode == 1 || mode == 2;
  const auto wanted = wanted_health(match_->rules(), target_kind, damaged);
  if (!wanted) return fail(Kind::UnexpectedResult);

  const SocketIndex first = chain->front();
  const SocketIndex target = chain->back();
  // Builds relays from the root outward on all sockets but the last, so each has its predecessor
  // standing. For a chain of 4, 9, 12, relays go on 4 and 9, and 12 receives the target.
  for (std::size_t i = 0; i + 1 < chain->size(); ++i) {
    const auto built = match_->stage_commissioned_structure_for_acceptance((*chain)[i], builder,
                                                                           PowerGridStructureKind::Relay);
    if (!built) return std::unexpected(Error::of(built.error()));
  }
  const auto staged = match_->stage_damage_warning_for_acceptance(target, builder, target_kind, damaged);
  if (!staged) return std::unexpected(Error::of(staged.error()));
  const bool cut = mode == 3;
  // Destroying the first relay removes the chain's link to the root while the target itself stays
  // standing.
  if (cut) {
    if (auto destroyed = match_->destroy_damage_warning_for_acceptance(first); !destroyed) {
      return std::unexpected(Error::of(destroyed.error()));
    }
  }
  const StagedPowerGridStructure record = record_of(*match_, target);
  // Comparing connected with cut covers both cases: a cut target must have lost its connection,
  // and any other must have one. Mode 3 therefore also fails if the target is still fed some other
  // way.
  if (record.connected == cut || record.health != *wanted || record.team != builder || record.kind != target_kind) {
    return fail(Kind::UnexpectedResult);
  }
  return StagedDamageWarningTarget{record, first, cut};
}

// Takes a socket directly, for instance the first one returned by the target staging, and needs no
// player slot. Whether that socket can be destroyed is for the match to decide, and its refusal is
// passed on.
std::expected<void, PowerGridVisualStagingError> QorvRuntime::destroy_damage_warning_visual_target_acceptance(
    std::uint16_t socket) {
  if (!match_) return fail(Kind::MatchMissing);
  if (auto destroyed = match_->destroy_damage_warning_for_acceptance(socket); !destroyed) {
    return std::unexpected(Error::of(destroyed.error()));
  }
  return {};
}

std::expected<StagedDeployableVisual, PowerGridVisualStagingError> QorvRuntime::stage_deployable_visual_acceptance(
    std::uint8_t slot) {
  // The laser turret the deployable lifecycle pilot asks for, looked for
  // from the fifth socket on.
  constexpr auto kConfiguration = sim::DeployableConfiguration::Laser;
  constexpr std::uint8_t kRotation = 4;
  // Tested before staging, so a missing control world or arena leaves the match unchanged. Errors
  // further down leave the relay in place.
  if (!deployable_control_ || !arena_) return fail(Kind::ControlWorldMissing);
  const auto staged = stage_damage_warning_visual_acceptance(slot, 0);
  if (!staged) return std::unexpected(staged.error());
  // Not null here: the staging above has already refused a slot without a registered player.
  const PlayerControlState* player = registered_player(player_control(), slot);
  const auto ship = match_->fleet().ship_by_handle(player->fleet_handle);
  if (!ship || ship->actor_id.empty()) return fail(Kind::OperatorMissing);
  if (!ship->active) return fail(Kind::OperatorNotAlive);
  const auto proposal =
      deployable_control_->placement_proposal(*match_, arena_->data, player->fleet_handle, kConfiguration, kRotation, {});
  if (!proposal) return fail(Kind::NoPlacement);
  return StagedDeployableVisual{*staged, *proposal};
}

// Commissions a relay beside the player's hangar root and moves the player's ship to a point near
// it, toward the root. The position is worked out before the relay is commissioned, so unusable
// coordinates are refused while the match is still unchanged.
std::expected<StagedRocketService, RocketServiceStagingError> QorvRuntime::stage_rocket_service_acceptance(
    std::uint8_t slot, float height) {
  using RKind = RocketServiceStagingError::Kind;
  const auto rfail = [](RKind kind) { return std::unexpected(RocketServiceStagingError::of(kind)); };
  const PlayerControlState* player = registered_player(player_control(), slot);
  if (player == nullptr) return rfail(RKind::ShipMissing);
  if (!match_) return rfail(RKind::MatchMissing);
  const auto fleet_ship = match_->fleet().ship_by_handle(player->fleet_handle);
  if (!fleet_ship || !fleet_ship->active) return rfail(RKind::ShipMissing);
  const sim::Team team = team_of(player->team_bit);
  const auto& topology = match_->network().topology();
  const SocketIndex root = root_of(*match_, team);
  const auto socket = lowest_neighbour(topology, root);
  if (!socket) return rfail(socket.error() == NeighbourFailure::Tables ? RKind::RootOutsideTables : RKind::NoCandidate);

  // Half the service distance from the socket toward the root, in plan.
  const sim::PlanarPosition from = topology.sockets()[*socket].position;
  const sim::PlanarPosition to = topology.sockets()[root].position;
  // Saturating subtraction avoids signed overflow for sockets at opposite ends of the coordinate
  // range; the conversion to float comes after it.
  const auto dx = static_cast<float>(veva_varu::saturating_sub(to.x, from.x));
  // The planar y holds the arena's world z, as build_spec stores it, hence the pairing of dz with
  // y.
  const auto dz = static_cast<float>(veva_varu::saturating_sub(to.y, from.y));
  const float length = std::sqrt(dx * dx + dz * dz);
  // Written as a negated comparison so that NaN fails too. Two sockets at the same place give
  // length 0, which would make the divisions below meaningless.
  if (!std::isfinite(length) || !(length > 1.1920929e-7f) || !std::isfinite(height)) return rfail(RKind::NonFinite);
  // Dividing by 2.0f keeps the half: a radius of 25 gives 12.5.
  const float reach = static_cast<float>(match_->rules().friendly_field_radius_metres) / 2.0f;
  // A unit step toward the root, scaled by reach: from (0, 0) toward a root at (30, 40), length 50
  // and reach 10 give (6, 8). The distance is not limited to the root, so sockets closer together
  // than reach put the point beyond it.
  const float x = static_cast<float>(from.x) + dx / length * reach;
  const float z = static_cast<float>(from.y) + dz / length * reach;
  if (!std::isfinite(x) || !std::isfinite(z)) return rfail(RKind::NonFinite);

  const auto commissioned =
      match_->stage_commissioned_structure_for_acceptance(*socket, team, PowerGridStructureKind::Relay);
  if (!commissioned) return std::unexpected(RocketServiceStagingError::of(commissioned.error()));
  if (!commissioned->powered) return rfail(RKind::NotConnected);

  // The earlier lookup served for reading; this one fetches the ship to be changed and tests it
  // again, since commissioning has altered the match in between.
  sim::ShipState* ship = match_->fleet_mut().ship_by_handle_mut(player->fleet_handle);
  if (ship == nullptr) return rfail(RKind::FleetShipMissing);
  if (!ship->active) return rfail(RKind::FleetShipNotAlive);
  // The ship is placed directly, without a match command. Its position is in whole units, with
  // halves rounded away from zero, so 12.5 becomes 13, while the returned record keeps the
  // unrounded x and z.
  ship->position = {veva_varu::numeric::f32_to_i32_saturating(std::round(x)),
                    veva_varu::numeric::f32_to_i32_saturating(std::round(z))};
  return StagedRocketService{x, z, height, *socket, false};
}

}  // namespace qorv_runtime
