// Anchors, threats, steering and patrol points of the bots. Single precision
// with each operation rounded on its own, except where a fused multiply-add
// is written out.
#include "qorv_runtime/bot_world/navigation_helpers.h"

#include "qorv_runtime/bot_world/anchor_flows.h"

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/defence_patrol_policy.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using qorv_simulation::PowerGridSocketKind;
using qorv_simulation_ai::NavigationError;
using qorv_simulation_ai::NavigationPoint;

// Stands for inputs that do not fit together: a coordinate or index out of range, a zero period, a
// motion that is not finite. Points that go wrong during the arithmetic mostly report not_finite()
// instead.
constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();

BotWorldUpdateError not_finite() { return BotWorldUpdateError::of(NavigationError::NonFinitePoint); }

// The planar y of the simulation becomes z here, since bots steer on the ground plane. x is
// converted first, so its error is the one reported when both are out of range.
std::expected<NavigationPoint, BotWorldUpdateError> exact_point(const qorv_simulation::PlanarPosition& p) {
  const auto x = exact_coordinate(p.x);
  if (!x) return std::unexpected(x.error());
  const auto z = exact_coordinate(p.y);
  if (!z) return std::unexpected(z.error());
  return NavigationPoint{*x, *z};
}

// Gives 1 for team B and 0 for any other value. Projectiles carry their team as a number in the
// same form, so this is what the scans compare against.
std::uint8_t team_index(qorv_simulation::Team team) { return team == qorv_simulation::Team::B ? 1 : 0; }

// A moving projectile against the ship: its time to closest approach when
// it comes within `radius` 0.08 to 1.15 s ahead; none otherwise; the
// composition error for a non-finite relative motion.
std::expected<std::optional<float>, BotWorldUpdateError> closest_approach(const std::array<float, 3>& position,
                                                                          const std::array<float, 3>& velocity,
                                                                          const qorv_host_api::PhysicsTransform& ship,
                                                                          float radius) {
  // Position and velocity are taken relative to the ship, which puts the ship at rest at the
  // origin. The question then is how near a straight line passes to the origin.
  const float rx = position[0] - ship.position.x;
  const float ry = position[1] - ship.position.y;
  const float rz = position[2] - ship.position.z;
  const float vx = velocity[0] - ship.linear_velocity.x;
  const float vy = velocity[1] - ship.linear_velocity.y;
  const float vz = velocity[2] - ship.linear_velocity.z;
  // The differences are tested, not the inputs, because two finite values can still overflow when
  // subtracted.
  for (const float c : {rx, ry, rz, vx, vy, vz}) {
    if (!std::isfinite(c)) return std::unexpected(kComposition);
  }
  const float speed_squared = vx * vx + vy * vy + vz * vz;
  // A relative speed of 0.1 or less gives no usable time and would make the division below blow
  // up. The negated comparison also rejects NaN, and an overflowing sum counts as no threat, not
  // as an error.
  if (!(speed_squared > 0.01f) || !std::isfinite(speed_squared)) return std::optional<float>{};
  // The time at which the distance is smallest. With rx = 20 and vx = -40 it is 800 / 1600 = 0.5
  // s; a projectile that moves away gives a negative time and fails the window below.
  const float tau = -(rx * vx + ry * vy + rz * vz) / speed_squared;
  if (!(tau >= 0.08f && tau <= 1.15f)) return std::optional<float>{};
  const float mx = rx + vx * tau;
  const float my = ry + vy * tau;
  const float mz = rz + vz * tau;
  // The squared distance at that moment, so no root is needed. In the example above with rz = 3
  // and vz = 0 it is 9, a hit for any radius of 3 or more, as the limit itself counts.
  const float miss = mx * mx + my * my + mz * mz;
  if (!std::isfinite(miss) || miss > radius * radius) return std::optional<float>{};
  return std::optional<float>(tau);
}

// Keeps the earliest threat and, at equal times, the lowest id, so the result does not depend on
// the order in which candidates arrive.
void consider(std::optional<Threat>& best, Threat candidate) {
  if (!best) {
    best = candidate;
    return;
  }
  const int order = veva_varu::total_order_compare(candidate.time, best->time);
  if (order < 0 || (order == 0 && candidate.id < best->id)) best = candidate;
}

}  // namespace

std::expected<float, BotWorldUpdateError> exact_coordinate(std::int64_t value) {
  // Tested on the 64-bit value before it is narrowed, so the conversion to 32 bits cannot wrap.
  // One past the limit, 16777217, would round to 16777216 in a float.
  if (value < -kExactFloatCoordinate || value > kExactFloatCoordinate) return std::unexpected(kComposition);
  // Within 2^24 the value is exact in a float: the hardware conversion gives
  // its bits in any rounding mode.
  const float converted = static_cast<float>(static_cast<std::int32_t>(value));
  if (!std::isfinite(converted)) return std::unexpected(not_finite());
  return converted;
}

namespace energy_recovery {

// Walks from the hangar root towards the centre of the arena by the given number of tiles. With a
// centre at (500, 500), tiles of 10 and a root at (100, 500), three tiles give (130, 500).
std::expected<NavigationPoint, BotWorldUpdateError> hangar_approach(const qorv_arena_data::PreparedArenaData& arena,
                                                                    std::int32_t root_x, std::int32_t root_z,
                                                                    float tiles) {
  const auto rx = exact_coordinate(root_x);
  if (!rx) return std::unexpected(rx.error());
  const auto rz = exact_coordinate(root_z);
  if (!rz) return std::unexpected(rz.error());
  // The same limit as for coordinates, so the three conversions below lose nothing.
  for (const std::uint32_t v : {arena.grid_width, arena.grid_height, arena.tile_size}) {
    if (v > kExactFloatCoordinate) return std::unexpected(kComposition);
  }
  const float width = veva_varu::numeric::u32_to_f32(arena.grid_width);
  const float height = veva_varu::numeric::u32_to_f32(arena.grid_height);
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  const float centre_x = width * tile * 0.5f;
  const float centre_z = height * tile * 0.5f;
  const float dx = centre_x - *rx;
  const float dz = centre_z - *rz;
  // The floor of 1 avoids a division by zero for a root at the very centre; dx and dz are then
  // zero and the result is the root itself.
  const float length = std::max(std::sqrt(std::fma(dx, dx, dz * dz)), 1.0f);
  const float reach = tiles * tile;
  // The step is not limited to the distance: when the centre is nearer than the reach, the point
  // lies beyond it.
  const NavigationPoint point{*rx + dx / length * reach, *rz + dz / length * reach};
  if (!std::isfinite(point.x) || !std::isfinite(point.z)) return std::unexpected(not_finite());
  return point;
}

// Looks for the nearest working socket of the team whose point has energy flow, and only without
// one tries the approach to the team's own hangar. An empty result means that no point with flow
// was found; an error means that the data is inconsistent. The view's match and arena must be set.
std::expected<std::optional<EnergyAnchor>, BotWorldUpdateError> select_anchor(const BotTickView& view, float x,
                                                                             float z) {
  const qorv_simulation::PowerGridMatch& match = *view.match;
  const auto& topology = match.network().topology();
  const auto sockets = topology.sockets();
  const auto states = match.network().sockets();
  const auto flow_at = [&](const NavigationPoint& p) {
    // The flow is asked for at whole coordinates, so a fractional point is reduced before the
    // query.
    const auto [ix, iz] = mission_navigation::truncated_world_position(p.x, p.z);
    return match.energy_flow_at(view.team, ix, iz);
  };
  // A socket's point is the same for every bot of the team.
  const auto socket_flow = [&](std::size_t socket, const NavigationPoint& p) {
    // The cache knows only team and socket, not the point, so a socket must always be asked with
    // the same point. Without a cache the flow is computed anew for each call.
    if (view.anchor_flows == nullptr) return flow_at(p);
    const std::uint8_t team = team_index(view.team);
    if (const auto known = view.anchor_flows->find(team, socket)) return *known;
    const std::int32_t flow = flow_at(p);
    view.anchor_flows->remember(team, socket, flow);
    return flow;
  };
  const auto distance_squared = [&](const NavigationPoint& p) {
    const float dx = p.x - x;
    const float dz = p.z - z;
    return std::fma(dx, dx, dz * dz);
  };

  std::optional<EnergyAnchor> best;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // States run parallel to the topology's sockets. A missing state fails the whole selection,
    // since an index that no longer matches would read another socket's owner.
    if (i > 0xFFFF || i >= states.size()) return std::unexpected(kComposition);
    const auto& state = states[i];
    // Tested before the point is built, so the position of a foreign or idle socket cannot cause
    // an error.
    if (state.owner != view.team || !state.operational()) continue;
    std::expected<NavigationPoint, BotWorldUpdateError> point =
        sockets[i].kind == PowerGridSocketKind::HangarRoot
            ? hangar_approach(*view.arena, sockets[i].position.x, sockets[i].position.y, 3.0f)
            : exact_point(sockets[i].position);
    if (!point) return std::unexpected(point.error());
    // A socket without flow at its point cannot serve as an anchor, however near it is.
    if (socket_flow(i, *point) < 1) continue;
    const float d = distance_squared(*point);
    // The strict comparison keeps the lower socket index when two are equally far.
    if (!best || d < best->distance_squared) best = EnergyAnchor{*point, d};
  }
  // Any socket found above wins over the hangar fallback, whatever its distance.
  if (best) return best;

  const auto& hangars = match.network().hangars();
  std::size_t own = 0;
  // The position in this list also selects the hangar in the topology below, so both lists must be
  // in the same order. A team that owns neither entry gets no anchor.
  if (hangars[0].team == view.team) {
    own = 0;
  } else if (hangars[1].team == view.team) {
    own = 1;
  } else {
    return std::optional<EnergyAnchor>{};
  }
  const std::size_t root = topology.hangars()[own].root;
  if (root >= sockets.size()) return std::unexpected(kComposition);
  // Two tiles instead of the three used in the loop, so the hangar can still serve when the point
  // further out has no flow or its socket was passed over.
  const auto point = hangar_approach(*view.arena, sockets[root].position.x, sockets[root].position.y, 2.0f);
  if (!point) return std::unexpected(point.error());
  // Asks for the flow directly: the cache may hold the root's flow at three tiles, and storing
  // this one would give later callers the value of another point.
  if (flow_at(*point) <= 0) return std::optional<EnergyAnchor>{};
  return std::optional<EnergyAnchor>(EnergyAnchor{*point, distance_squared(*point)});
}

}  // namespace energy_recovery

std::optional<std::int32_t> AnchorFlows::find(std::uint8_t team_index, std::size_t socket) const {
  const std::vector<Entry>& entries = entries_[team_index & 1u];
  // An entry counts only when it carries the current generation. Changing the generation thus
  // discards all older flows at once without touching the arrays.
  if (socket >= entries.size() || entries[socket].generation != generation_) return std::nullopt;
  return entries[socket].flow;
}

void AnchorFlows::size_for(std::size_t sockets) {
  // Overwrites existing entries as well as setting the size, so earlier flows are dropped. Sized
  // in advance, the arrays need not grow while flows are remembered.
  for (std::vector<Entry>& entries : entries_) entries.assign(sockets, Entry{});
}

void AnchorFlows::remember(std::uint8_t team_index, std::size_t socket, std::int32_t flow) {
  std::vector<Entry>& entries = entries_[team_index & 1u];
  // A socket beyond the current size is accepted: the array grows, and the entries in between get
  // their default value.
  if (socket >= entries.size()) entries.resize(socket + 1);
  entries[socket] = {generation_, flow};
}

namespace evasion {

// Derives the danger radius from the hull and hands the scan the pools that exist; a world that is
// absent becomes a null pool and is left out.
std::expected<std::optional<Threat>, BotWorldUpdateError> select_threat(const BotTickView& view) {
  const auto& profile = view.physical->profile;
  if (profile.hull_compound.empty()) return std::unexpected(kComposition);
  const float hx = profile.hull_half_extents[0];
  const float hz = profile.hull_half_extents[2];
  // Half the diagonal of the hull seen from above plus a margin of 9. Half extents of 3 and 4 give
  // 5 + 9 = 14.
  const float radius = std::sqrt(hx * hx + hz * hz) + 9.0f;
  // A NaN radius has to stop here: the miss test in closest_approach would be false for it and let
  // every projectile within the time window count as a threat.
  if (!(radius != 0.0f) || !std::isfinite(radius)) return std::unexpected(kComposition);
  return select_threat_in(view.ship->transform, radius, view.team,
                          view.plasma != nullptr ? &view.plasma->pool() : nullptr,
                          view.guided != nullptr ? &view.guided->pool() : nullptr);
}

// Works without a view, from the ship's transform and the pools alone. Both scans feed the same
// best candidate, so plasma and rockets compete on time.
std::expected<std::optional<Threat>, BotWorldUpdateError> select_threat_in(
    const qorv_host_api::PhysicsTransform& ship, float radius, qorv_simulation::Team team,
    const qorv_simulation::PlasmaProjectilePool* plasma, const qorv_simulation::GuidedProjectilePool* guided) {
  const std::uint8_t own_team = team_index(team);
  std::optional<Threat> best;
  // Every bot scans both pools each tick: the scans stop after the last
  // live projectile (the pools count them).
  if (plasma != nullptr) {
    std::uint64_t remaining = plasma->live_count();
    for (std::size_t i = 0; remaining != 0 && i < qorv_simulation::kPlasmaProjectileCapacity; ++i) {
      const auto slot = plasma->projectile(i);
      if (!slot) continue;
      // Counted down before the filters below: a live projectile that is then skipped still uses
      // up its share, otherwise the scan would run on to the capacity.
      --remaining;
      if (slot->projectile.team == qorv_simulation::kPlasmaFreeSlotTeam) continue;
      const auto& p = slot->projectile;
      const float ox = p.position[0] - p.origin[0];
      const float oy = p.position[1] - p.origin[1];
      const float oz = p.position[2] - p.origin[2];
      // Only the sign matters here: a projectile still at its origin gives 0 and is ignored. A NaN
      // distance passes through the minimum and is ignored too.
      const float left = std::min(std::sqrt(ox * ox + oy * oy + oz * oz) / 10.0f, 1.0f);
      if (!(left > 0.0f)) continue;
      // Own projectiles leave before the motion is computed, so a bad velocity on one of them
      // raises no error.
      if (p.team == own_team) continue;
      const auto tau = closest_approach(p.position, p.velocity, ship, radius);
      // One hostile projectile with a motion that is not finite fails the whole selection, even
      // when a threat was already found.
      if (!tau) return std::unexpected(tau.error());
      if (*tau) consider(best, Threat{static_cast<std::uint32_t>(i), **tau});
    }
  }
  if (guided != nullptr) {
    std::uint64_t remaining = guided->live_count();
    for (std::size_t i = 0; remaining != 0 && i < qorv_simulation::kGuidedProjectileCapacity; ++i) {
      const auto rocket = guided->projectile(i);
      if (!rocket) continue;
      --remaining;
      // Rockets keep their own travelled distance, so it takes the place of the distance from the
      // origin used for plasma.
      const float left = std::min(rocket->travelled / 10.0f, 1.0f);
      if (!(left > 0.0f)) continue;
      if (rocket->identity.team == own_team) continue;
      const auto tau = closest_approach(rocket->position, rocket->velocity, ship, radius);
      if (!tau) return std::unexpected(tau.error());
      // The offset of 1000 is the numbering that select_decoy_threat uses too, so both name a
      // rocket by the same id.
      if (*tau) consider(best, Threat{1000u + static_cast<std::uint32_t>(i), **tau});
    }
  }
  return best;
}

}  // namespace evasion

namespace countermeasure {

// Picks the rocket that arrives soonest among those locked on this ship. Unlike the evasion scan
// it looks at the closing speed along the line of sight, and unusable values are skipped because
// there is no error to return.
std::optional<std::uint32_t> select_decoy_threat(const qorv_simulation::GuidedProjectilePool& rockets,
                                                 const qorv_host_api::PhysicsTransform& ship,
                                                 qorv_simulation::Team team, std::uint8_t handle, float radius) {
  std::optional<std::uint32_t> best;
  float best_time = 0.0f;
  const std::uint8_t own_team = team_index(team);
  const auto& p = ship.position;
  const auto& v = ship.linear_velocity;
  std::uint64_t remaining = rockets.live_count();
  for (std::size_t i = 0; remaining != 0 && i < qorv_simulation::kGuidedProjectileCapacity; ++i) {
    const auto rocket = rockets.projectile(i);
    if (!rocket) continue;
    --remaining;
    // All three must hold: a hostile rocket, this ship as its target, and a lock of kind Target.
    // The target alone is not enough, as a rocket can name a target while its lock is of another
    // kind.
    if (rocket->identity.team == own_team || rocket->identity.target != handle ||
        rocket->lock.kind != qorv_simulation::GuidedLock::Kind::Target) {
      continue;
    }
    // The line of sight from the rocket to the ship, and how fast the rocket
    // closes along it.
    const float dx = p.x - rocket->position[0];
    const float dy = p.y - rocket->position[1];
    const float dz = p.z - rocket->position[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Also protects the division by the distance below when rocket and ship share a position.
    if (!std::isfinite(d) || !(d > 0.0001f)) continue;
    const float rx = rocket->velocity[0] - v.x;
    const float ry = rocket->velocity[1] - v.y;
    const float rz = rocket->velocity[2] - v.z;
    // The relative velocity projected on the line of sight. A rocket 60 behind at speed 100
    // chasing a ship at 40 closes at 60 and arrives in 1.0 s, inside the window.
    const float closing = (rx * dx + ry * dy + rz * dz) / d;
    // A rocket that falls behind or keeps its distance is dropped, which keeps the time below
    // positive.
    if (!(closing > 0.0001f) || d * d > radius * radius) continue;
    const float time = d / closing;
    // Both ends count. Rockets nearer or further in time than this are left out, even when no
    // other is found.
    if (!(time >= 0.55f && time <= 1.35f)) continue;
    // best_time has a meaning only once best is set. At equal times the lower slot stays.
    if (!best || veva_varu::total_order_compare(time, best_time) < 0) {
      best = 1000u + static_cast<std::uint32_t>(i);
      best_time = time;
    }
  }
  return best;
}

}  // namespace countermeasure

namespace planning {

// Returns the cosine and the sine of the angle between the ship's nose and the target, both in the
// ground plane. Facing +z with the target straight towards +x gives 0 and 1. Nothing is returned
// when either direction is undefined.
std::optional<SteeringCommand> steering(const BotTickView& view, float from_x, float from_z, float to_x, float to_z) {
  const auto& q = view.ship->transform.orientation;
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
  const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // A quaternion this close to zero describes no rotation and cannot be normalised.
  if (!std::isfinite(n) || !(n > 0.000001f)) return std::nullopt;
  float dx = to_x - from_x;
  float dz = to_z - from_z;
  if (!std::isfinite(dx) || !std::isfinite(dz)) return std::nullopt;
  const float d2 = dx * dx + dz * dz;
  // At a distance of 0.1 or less the direction to the target is mostly noise, so there is no
  // command.
  if (!(d2 > 0.01f) || !std::isfinite(d2)) return std::nullopt;
  // The rotation formulas below hold only for a unit quaternion, hence the scaling first.
  const float s = 1.0f / std::sqrt(n);
  const float w = q.w * s;
  const float x = q.x * s;
  const float y = q.y * s;
  const float z = q.z * s;
  // The planar part of the rotated +z axis.
  float fx = 2.0f * (x * z + w * y);
  float fz = 1.0f - 2.0f * (x * x + y * y);
  const float f2 = fx * fx + fz * fz;
  // A nose that points straight up or down has no planar heading: with w = x = 0.7071 both fx and
  // fz come out near zero.
  if (!(f2 > 0.000001f) || !std::isfinite(f2)) return std::nullopt;
  const float fl = std::sqrt(f2);
  fx /= fl;
  fz /= fl;
  const float dl = std::sqrt(d2);
  dx /= dl;
  dz /= dl;
  // Rounding can carry the product of two unit vectors slightly past 1, so both values are
  // clamped.
  return SteeringCommand{std::clamp(dx * fx + dz * fz, -1.0f, 1.0f), std::clamp(dx * fz - dz * fx, -1.0f, 1.0f)};
}

}  // namespace planning

namespace mission_navigation {

// Returns the first accepted neighbour in the topology's own order, not the nearest one. No
// accepted neighbour gives an empty result; an index outside the topology is an error.
std::expected<std::optional<NavigationPoint>, BotWorldUpdateError> adjacent_socket(
    const qorv_simulation::PowerGridMatch& match, std::uint16_t socket, bool (*accept)(PowerGridSocketKind)) {
  const auto& topology = match.network().topology();
  const auto sockets = topology.sockets();
  if (socket >= sockets.size()) return std::unexpected(kComposition);
  for (const qorv_simulation::EdgeIndex edge : topology.adjacency(socket)) {
    if (edge >= topology.edges().size()) return std::unexpected(kComposition);
    const qorv_simulation::SocketIndex neighbour = topology.other_end(edge, socket);
    if (neighbour >= sockets.size()) return std::unexpected(kComposition);
    // Rejected neighbours are passed over before their position is converted, so it cannot cause
    // an error.
    if (!accept(sockets[neighbour].kind)) continue;
    const auto point = exact_point(sockets[neighbour].position);
    if (!point) return std::unexpected(point.error());
    return std::optional<NavigationPoint>(*point);
  }
  return std::optional<NavigationPoint>{};
}

// Finds the defended socket, then a point that marks its front, and asks the patrol policy for a
// place between these two. Without a front, or without an answer from the policy, the bot circles
// the socket on a ring of eight points.
std::expected<std::optional<NavigationPoint>, BotWorldUpdateError> defence_patrol_target(
    const DefencePatrolInputs& inputs) {
  using qorv_simulation::ObjectiveDirectiveKind;
  const auto& topology = inputs.match->network().topology();
  const auto sockets = topology.sockets();
  std::size_t defended = 0;
  if (inputs.directive.kind == ObjectiveDirectiveKind::DefendStructure) {
    defended = inputs.directive.socket;
  } else {
    // Every directive other than DefendStructure is read as guarding the hangar of its side.
    const auto side = static_cast<std::size_t>(inputs.directive.side);
    if (side >= topology.hangars().size()) return std::unexpected(kComposition);
    defended = topology.hangars()[side].root;
  }
  if (defended >= sockets.size()) return std::unexpected(kComposition);
  const auto s = exact_point(sockets[defended].position);
  if (!s) return std::unexpected(s.error());
  // The period is a divisor further down, so zero is refused before it is used.
  if (inputs.period == 0) return std::unexpected(kComposition);

  std::optional<NavigationPoint> frontline;
  const auto index = static_cast<std::uint16_t>(defended);
  // A hangar has its front towards the first neighbour that is not itself a hangar root.
  if (sockets[defended].kind == PowerGridSocketKind::HangarRoot) {
    const auto n = adjacent_socket(*inputs.match, index,
                                   [](PowerGridSocketKind kind) { return kind != PowerGridSocketKind::HangarRoot; });
    if (!n) return std::unexpected(n.error());
    frontline = *n;
  } else {
    const auto n = adjacent_socket(*inputs.match, index,
                                   [](PowerGridSocketKind kind) { return kind == PowerGridSocketKind::HangarRoot; });
    if (!n) return std::unexpected(n.error());
    if (*n) {
      // A structure next to a hangar has its front on the side away from it: the hangar is
      // mirrored through the structure. A structure at x = 300 with its hangar at 100 gives 500.
      const NavigationPoint reflected{2.0f * s->x - (*n)->x, 2.0f * s->z - (*n)->z};
      if (!std::isfinite(reflected.x) || !std::isfinite(reflected.z)) return std::unexpected(not_finite());
      frontline = reflected;
    }
  }
  if (frontline) {
    const auto target =
        qorv_simulation_ai::DefencePatrolPolicy::frontline_target(inputs.now, inputs.period, inputs.roster_slot, *s,
                                                                  *frontline);
    if (target) return target;
  }

  constexpr float kRing = 62.0f;
  // The factor is half the square root of two, so the diagonal points lie as far from the socket
  // as the straight ones.
  constexpr float kDiagonal = kRing * 0.70710677f;
  constexpr std::array<std::array<float, 2>, 8> kOffsets{{{kRing, 0.0f},
                                                         {kDiagonal, kDiagonal},
                                                         {0.0f, kRing},
                                                         {-kDiagonal, kDiagonal},
                                                         {-kRing, 0.0f},
                                                         {-kDiagonal, -kDiagonal},
                                                         {0.0f, -kRing},
                                                         {kDiagonal, -kDiagonal}}};
  // The position moves on every three periods. The product is formed in 64 bits so that a long
  // period cannot overflow.
  const std::uint64_t step = inputs.now / (3 * std::uint64_t{inputs.period});
  // Since 3 and 8 share no factor, eight consecutive roster slots stand on eight different points.
  // With a period of 60 at tick 900 the step is 5; slot 2 gives 6 + 5 = 11, so point 3.
  const std::uint64_t ring = (3 * std::uint64_t{inputs.roster_slot} + step) % 8;
  const NavigationPoint point{s->x + kOffsets[ring][0], s->z + kOffsets[ring][1]};
  // On the ring an overflow only means no patrol point; for the mirrored front it is an error.
  if (!std::isfinite(point.x) || !std::isfinite(point.z)) return std::optional<NavigationPoint>{};
  return std::optional<NavigationPoint>(point);
}

// Values outside the range of a 32-bit integer become 0, not the nearest limit, and each axis is
// judged on its own.
std::pair<std::int32_t, std::int32_t> truncated_world_position(float x, float z) {
  // The lower bound is the next float below -2^31, so the strict comparison still admits -2^31
  // itself.
  const auto truncate = [](float v) -> std::int32_t {
    // 2^31 is exact in single precision; NaN fails both comparisons.
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return 0;
    return veva_varu::numeric::f32_to_i32_saturating(v);
  };
  return {truncate(x), truncate(z)};
}

}  // namespace mission_navigation

}  // namespace qorv_runtime
