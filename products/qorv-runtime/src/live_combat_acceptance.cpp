/*
 * Works out a hangar assault on a live match and carries out its steps. The free functions are
 * pure calculations: they pick sockets and ships, find a staging position, build a match command
 * and place a plasma muzzle. The QorvRuntime methods check that the match, controls and ship
 * exist, call those functions, then pass the results to the match or the plasma world. Callers
 * normally start from the plan, whose sockets and slots feed the later calls. Every refusal comes
 * back as a PowerGridLiveCombatError.
 */
#include "qorv_runtime/live_combat_acceptance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"

namespace qorv_runtime {

namespace live_combat_acceptance {

namespace {

using Error = PowerGridLiveCombatError;
using Kind = PowerGridLiveCombatError::Kind;
using qorv_simulation::PowerGridSocketKind;
using qorv_simulation::PowerGridTopology;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }

// The other ends of the edges at `socket` that touch it, in adjacency
// order; edges outside the edge list are passed over.
template <typename Visit>
void for_each_neighbour(const PowerGridTopology& topology, std::uint16_t socket, Visit visit) {
  const auto edges = topology.edges();
  for (const auto edge : topology.adjacency(socket)) {
    if (edge >= edges.size()) continue;
    const auto& e = edges[edge];
    // The edge must really touch the socket before its other end is asked for.
    if (e.from != socket && e.to != socket) continue;
    visit(topology.other_end(edge, socket));
  }
}

bool is_kind(const PowerGridTopology& topology, std::uint16_t socket, PowerGridSocketKind kind) {
  return socket < topology.sockets().size() && topology.sockets()[socket].kind == kind;
}

// The approach socket next to `first`: the smallest neighbour that is not a
// hangar root and not one of the plan's sockets.
std::expected<std::uint16_t, Error> approach_socket(const PowerGridTopology& topology, std::uint16_t root,
                                                    std::uint16_t first, std::span<const std::uint16_t> sockets) {
  if (first >= topology.sockets().size()) return fail(Kind::TargetMissing);
  std::optional<std::uint16_t> best;
  for_each_neighbour(topology, first, [&](std::uint16_t w) {
    // The root and the planned sockets are skipped so that the approach lies outside the set being
    // attacked.
    if (w == root || std::ranges::find(sockets, w) != sockets.end()) return;
    // The range check is separate because is_kind answers false for an index past the end, which
    // alone would let it through.
    if (w >= topology.sockets().size() || is_kind(topology, w, PowerGridSocketKind::HangarRoot)) return;
    // Keeping the minimum makes the choice independent of adjacency order: neighbours 12, 5, 8
    // give 5.
    if (!best || w < *best) best = w;
  });
  if (!best) return fail(Kind::NoApproachSocket);
  return *best;
}

}  // namespace

// The checks run in a fixed order, which decides the error reported when several things are
// absent: match, then topology, then controls, then ships. A null `physical` is accepted as input
// but leaves no ships to count, so it ends in NotEnoughShips.
std::expected<PowerGridLiveCombatPlan, PowerGridLiveCombatError> plan(
    const qorv_simulation::PowerGridMatch* match, const AuthoritativePlayerControlWorld* controls,
    const physical_ship_world::AuthoritativePhysicalShipWorld* physical) {
  if (!match) return fail(Kind::MatchMissing);
  const auto& topology = match->network().topology();
  PowerGridLiveCombatPlan result;
  // Swapped sides put the target at hangar index 0; otherwise it is index 1.
  result.target_hangar = match->network().side_assignment() == qorv_simulation::SideAssignment::Swapped ? 0 : 1;
  const std::uint16_t root = topology.hangars()[result.target_hangar].root;
  result.hangar_root = root;
  if (root >= topology.sockets().size()) return fail(Kind::TargetMissing);

  std::vector<std::uint16_t> candidates;
  for_each_neighbour(topology, root, [&](std::uint16_t other) {
    if (is_kind(topology, other, PowerGridSocketKind::Relay)) candidates.push_back(other);
  });
  // Sorting makes the plan depend on socket numbers alone. With two branches needed, relays 9, 4,
  // 7 become 4, 7, 9; the plan takes 4 and 7, and 4 is the first socket.
  std::ranges::sort(candidates);
  const std::size_t needed = match->rules().hangar_defence_branches;
  // Zero is refused as well, because front() below needs at least one socket.
  if (needed == 0 || candidates.size() < needed) return fail(Kind::NotEnoughSockets);
  result.sockets.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(needed));
  result.first_socket = result.sockets.front();
  const auto approach = approach_socket(topology, root, result.first_socket, result.sockets);
  if (!approach) return std::unexpected(approach.error());
  result.approach_socket = *approach;

  if (!controls) return fail(Kind::ShipUnavailable);
  // Both teams' slots, capped at the roster size so that the slot indexing below stays in range.
  const std::size_t slots = std::min<std::size_t>(2u * controls->players_per_team(), kRosterSlots);
  if (slots == 0) return fail(Kind::NotEnoughShips);
  std::optional<std::uint8_t> attacker;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const auto& player = controls->slot(slot);
    // An empty control slot fails the whole plan, while a ship that is absent or inactive is only
    // passed over.
    if (!player) return fail(Kind::ShipUnavailable);
    if (!physical) continue;
    const auto& ship = physical->ships[slot];
    if (!ship || !ship->active) continue;
    // Ships with team bit 1 are all collected in slot order; from the other side only the lowest
    // active slot is kept, as the attacker.
    if (player->team_bit == 1) {
      result.ships.push_back(static_cast<std::uint8_t>(slot));
    } else if (!attacker) {
      attacker = static_cast<std::uint8_t>(slot);
    }
  }
  // One ship more than the branch count is required: two branches need at least three ships.
  if (result.ships.size() <= needed || !attacker) return fail(Kind::NotEnoughShips);
  result.attacker = *attacker;
  return result;
}

// Tries four points around the socket, in the order -x, +x, -z, +z, and returns the first one
// outside the deployment exclusion box. If the box covers all four, the result is NoValidPosition.
std::expected<std::array<std::int32_t, 2>, PowerGridLiveCombatError> staging_position(
    const qorv_simulation::PowerGridMatch& match, std::uint16_t socket) {
  const auto sockets = match.network().topology().sockets();
  if (socket >= sockets.size()) return fail(Kind::TargetMissing);
  // The rules record carries the reach as a 32-bit word; read signed.
  const auto reach = static_cast<std::int32_t>(match.rules().socket_command_radius);
  // A stored word above the signed 32-bit maximum reads as negative and is refused here.
  if (reach < 0) return fail(Kind::NoValidPosition);
  // One unit inside the reach, and never less than one unit from the socket: a reach of 50 gives
  // 49, and reaches of 0, 1 and 2 all give 1.
  const std::int32_t off = std::max(reach, 2) - 1;
  const auto& entry = sockets[socket];
  const std::int32_t x = entry.position.x;
  const std::int32_t z = entry.position.y;
  using veva_varu::saturating_add;
  using veva_varu::saturating_sub;
  // Saturating arithmetic keeps a socket near the 32-bit limits from wrapping to the far side of
  // the map.
  const std::array<std::array<std::int32_t, 2>, 4> candidates{{
      {saturating_sub(x, off), z},
      {saturating_add(x, off), z},
      {x, saturating_sub(z, off)},
      {x, saturating_add(z, off)},
  }};
  if (!entry.deployment_exclusion) return candidates[0];
  const auto& box = *entry.deployment_exclusion;
  // The box is held relative to the socket at 1000 times the position scale, so the offset is
  // scaled before the comparison. For a box centred on the socket with half_x 50000, a point 49
  // units away along x gives 49000 and is blocked; its edges count as inside. The 64-bit type
  // holds the scaled difference without overflow.
  const auto blocked = [&](const std::array<std::int32_t, 2>& c) {
    const std::int64_t dx = (std::int64_t{c[0]} - x) * 1000 - box.centre_x;
    const std::int64_t dz = (std::int64_t{c[1]} - z) * 1000 - box.centre_y;
    return std::abs(dx) <= std::int64_t{box.half_x} && std::abs(dz) <= std::int64_t{box.half_y};
  };
  for (const auto& c : candidates) {
    if (!blocked(c)) return c;
  }
  return fail(Kind::NoValidPosition);
}

// Copies the action's fields and adds the actor, the team and the next sequence number. After 41
// comes 42; once the last number reaches the signed 64-bit maximum, numbering starts again at 1.
qorv_simulation::MatchCommand command(const PowerGridLiveCombatAction& action, std::string_view actor,
                                      qorv_simulation::Team team, std::uint64_t last_sequence) {
  constexpr auto kLastBeforeWrap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  qorv_simulation::MatchCommand c;
  c.actor = actor;
  c.sequence = last_sequence >= kLastBeforeWrap ? 1 : last_sequence + 1;
  c.kind = action.kind;
  c.position = action.position;
  c.amount = action.amount;
  c.structure = action.structure;
  c.socket = action.socket;
  c.damage = action.damage;
  c.hangar = action.hangar;
  c.team = team;
  return c;
}

// Steps back 48 units from the aim point against the firing direction, so a shot along that
// direction passes through the aim point. For an aim at the origin the position is about (-20.84,
// 37.89, -20.84): above the target and offset equally on x and z.
std::optional<PlasmaMuzzleFrame> muzzle_frame(const std::array<float, 3>& aim) {
  // (a, -b, a) is the unit direction down and along +x and +z.
  constexpr float a = std::bit_cast<float>(0x3EDE46FEu);  // 0.43413538
  // Bit patterns fix the exact float values, so no decimal conversion can shift the direction.
  constexpr float b = std::bit_cast<float>(0x3F4A11FDu);  // 0.789337
  constexpr float kDistance = 48.0f;
  const PlasmaVector3 position{std::fma(-a, kDistance, aim[0]), std::fma(b, kDistance, aim[1]),
                               std::fma(-a, kDistance, aim[2])};
  // An aim that is NaN, infinite or large enough to overflow yields no frame, and the caller
  // reports that as NoValidPosition.
  if (!std::ranges::all_of(position, [](float v) { return std::isfinite(v); })) return std::nullopt;
  return PlasmaMuzzleFrame{position, {a, -b, a}, {0.0f, 1.0f, 0.0f}};
}

}  // namespace live_combat_acceptance

namespace {

using LiveError = PowerGridLiveCombatError;
using LiveKind = PowerGridLiveCombatError::Kind;

std::unexpected<LiveError> live_fail(LiveKind kind) { return std::unexpected(LiveError::of(kind)); }

// Any team bit other than 1 counts as Team A.
qorv_simulation::Team team_of(const PlayerControlState& player) {
  return player.team_bit == 1 ? qorv_simulation::Team::B : qorv_simulation::Team::A;
}

}  // namespace

// Null pointers for a match, controls or physical world that do not exist are passed on as they
// are; plan() turns them into errors.
std::expected<PowerGridLiveCombatPlan, PowerGridLiveCombatError> QorvRuntime::power_grid_live_combat_plan() const {
  return live_combat_acceptance::plan(match(), player_control(), physical_world());
}

// Sends one action as the ship bound to `slot`. The actor text comes from the fleet record and the
// team from the control slot, so the action itself cannot choose who acts.
std::expected<qorv_simulation::MatchCommandOutcome, PowerGridLiveCombatError>
QorvRuntime::apply_power_grid_live_combat_action(std::uint8_t slot, const PowerGridLiveCombatAction& action) {
  if (!controls_ || slot >= kRosterSlots) return live_fail(LiveKind::ShipUnavailable);
  const auto& player = controls_->slot(slot);
  if (!player || !player->bound) return live_fail(LiveKind::ShipUnavailable);
  if (!match_) return live_fail(LiveKind::MatchMissing);
  const auto ship = match_->fleet().ship_by_handle(player->fleet_handle);
  if (!ship) return live_fail(LiveKind::ShipUnavailable);
  // The actor text is copied: the command must not borrow from the fleet
  // it changes.
  const std::string actor(ship->actor_id);
  // The sequence number is derived from the match's own last one at the moment of the call, so
  // callers need not track it.
  const auto applied =
      match_->apply(live_combat_acceptance::command(action, actor, team_of(*player), match_->last_sequence()));
  if (!applied) return std::unexpected(LiveError::of(applied.error()));
  return *applied;
}

// Steps the match alone, one tick at a time; this loop does not touch the runtime's own tick_. An
// error ends it at that tick, and the ticks already run are not undone. Zero ticks succeed as long
// as there is a match.
std::expected<void, PowerGridLiveCombatError> QorvRuntime::advance_power_grid_live_combat_ticks(std::uint32_t ticks) {
  if (!match_) return live_fail(LiveKind::MatchMissing);
  for (std::uint32_t i = 0; i < ticks; ++i) {
    // The empty argument means that no deployable collisions are supplied for these ticks.
    const auto ticked = match_->advance_tick_with_deployable_collisions({});
    if (!ticked) return std::unexpected(LiveError::of(ticked.error()));
  }
  return {};
}

std::expected<std::array<std::int32_t, 2>, PowerGridLiveCombatError>
QorvRuntime::power_grid_live_combat_staging_position(std::uint16_t socket) const {
  if (!match_) return live_fail(LiveKind::MatchMissing);
  return live_combat_acceptance::staging_position(*match_, socket);
}

// The shot starts at the frame computed from the target, not at the shooter's ship. The shooter
// provides only slot, fleet handle and team, yet must still be active and bound. Target errors are
// found before shooter errors.
std::expected<PlasmaLaunchEvent, PowerGridLiveCombatError> QorvRuntime::launch_power_grid_live_combat_plasma(
    qorv_host_api::PhysicsWorld& host, std::uint8_t shooter, const PowerGridLiveCombatPlasmaTarget& target) {
  if (!arena_) return live_fail(LiveKind::ArenaMissing);
  using physical_ship_world::StrategicTarget;
  // Any target that is not a relay shield is read as a hangar; std::get would throw if the variant
  // held neither.
  const auto* shield = std::get_if<PowerGridLiveCombatPlasmaTarget::RelayShield>(&target.value);
  const StrategicTarget aim_at =
      shield ? StrategicTarget{StrategicTarget::RelayShield{shield->socket}}
             : StrategicTarget{StrategicTarget::Hangar{static_cast<std::uint8_t>(
                   std::get<PowerGridLiveCombatPlasmaTarget::Hangar>(target.value).team)}};
  // The runtime's rules record is the match's; the tuning is the match's
  // when there is one.
  const auto tuning =
      match_ ? match_->deployables().tuning() : qorv_simulation::DeployableTuning{};
  const auto point = physical_ship_world::strategic_target_point(arena_->data, rules_, tuning, aim_at);
  if (!point) return std::unexpected(LiveError::of(point.error()));
  // Two layers are unwrapped: the outer one carries a lookup error, while an empty inner value
  // means the target has no point to aim at.
  if (!*point) return live_fail(LiveKind::TargetMissing);
  const auto muzzle = live_combat_acceptance::muzzle_frame(**point);
  if (!muzzle) return live_fail(LiveKind::NoValidPosition);

  const auto* physical = worlds_.physical.get();
  if (!physical || shooter >= kRosterSlots) return live_fail(LiveKind::ShipUnavailable);
  const auto& ship = physical->ships[shooter];
  if (!ship || !ship->active || !controls_) return live_fail(LiveKind::ShipUnavailable);
  const auto& player = controls_->slot(shooter);
  if (!player || !player->bound || !worlds_.plasma) return live_fail(LiveKind::ShipUnavailable);
  const auto launched =
      worlds_.plasma->launch_acceptance(host, tick_, shooter, player->fleet_handle, team_of(*player), *muzzle);
  if (!launched) return std::unexpected(LiveError::of(launched.error()));
  return *launched;
}

}  // namespace qorv_runtime
