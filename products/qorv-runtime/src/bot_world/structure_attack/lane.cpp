// Firing cells of a structure attack: the cannon test of one standing point,
// the lane test, the breach search, the serviceable squad capacity and the
// affordable search. Single precision, each operation rounded on its own;
// the walks allocate nothing.
#include "qorv_runtime/bot_world/structure_attack/lane.h"

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/bot_world/weapon_geometry.h"
#include "qorv_simulation_ai/attack_lane_policy.h"
#include "qorv_simulation_ai/cannon_pitch_policy.h"
#include "qorv_simulation_ai/navigator.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::structure_attack {
namespace lane {
namespace {

namespace ai = qorv_simulation_ai;
namespace cq = qorv_arena_data::collision_query;
namespace lanes = qorv_simulation_ai::AttackLanePolicy;
using ai::NavigationPoint;

constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();

BotWorldUpdateError not_finite() { return BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint); }

// The cell index of a coordinate: floor(v / t), saturating.
std::int64_t cell_index(float v, float t) { return veva_varu::numeric::f32_to_i64_saturating(std::floor(v / t)); }

// (2 ceil(L / T) + 1)^2 when it fits in 32 bits.
std::optional<std::uint32_t> walk_length(std::uint32_t tile, std::uint32_t reach) {
  // Rounds up to whole tiles, so a reach of 100 with tiles of 32 gives 4 rings, a side of 9 and 81
  // cells. The tile must not be zero, which both searches check before they call.
  const std::uint64_t rings = (std::uint64_t{reach} + tile - 1) / tile;
  const std::uint64_t side = 2 * rings + 1;
  const std::uint64_t count = side * side;
  if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

// Whether a candidate counts for the member: inside the firing envelope (when
// asked), assigned to it, and reachable; its route cost when it does.
std::optional<std::uint32_t> counting_cost(const LaneRequest& request, ai::Navigator& navigator, std::uint32_t tile,
                                           NavigationPoint candidate, bool envelope) {
  const NavigationPoint target = request.target_point();
  // The geometric tests come before the route lookup, and a candidate that fails either has no
  // cost at all, which the searches treat as not being a candidate.
  if (envelope && !lanes::inside_firing_envelope(tile, request.lane_distance, candidate, target)) return std::nullopt;
  if (!lanes::assigned_to_member(tile, request.member, request.squad_size, target, candidate)) return std::nullopt;
  // Relies on the navigator's route costs, which choose_lane prepares before it starts a search.
  // An empty result means that the cell does not count, not that something failed.
  return navigator.route_cost_cells_to(*request.route.view, candidate);
}

}  // namespace

// Offers two points mirrored across the line from the bot to the target, each half the lane
// distance back from the target and 0.62 of it to the side. With a distance of 100, the target at
// the origin and the bot at (-200, 0), member 0 gets (-50, 62) and then (-50, -62).
std::optional<std::array<NavigationPoint, 2>> lane_points(const LaneRequest& request, NavigationPoint bot) {
  const NavigationPoint target = request.target_point();
  const float dx = target.x - bot.x;
  const float dz = target.z - bot.z;
  const float length_squared = dx * dx + dz * dz;
  float ux = 1.0f;
  float uz = 0.0f;
  // A bot almost on top of the target has no direction to the target, so the fixed one above stays
  // and the division is avoided.
  if (length_squared >= 0.0001f) {
    const float length = std::sqrt(length_squared);
    ux = dx / length;
    uz = dz / length;
  }
  const float v = veva_varu::numeric::u32_to_f32(request.lane_distance);
  const float back = 0.5f * v;
  const float across = 0.62f * v;
  // The order of the pair matters because the searches replace a lane point only with a strictly
  // cheaper one. Odd members start on the other side, so neighbours settle equal costs
  // differently.
  const float first = request.member % 2 == 1 ? -across : across;
  const float bx = target.x - back * ux;
  const float bz = target.z - back * uz;
  const std::array<NavigationPoint, 2> points{NavigationPoint{bx + first * -uz, bz + first * ux},
                                              NavigationPoint{bx - first * -uz, bz - first * ux}};
  // One point that is not finite rejects the pair, and the searches report that as an error
  // instead of going on with half of it.
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) return std::nullopt;
  }
  return points;
}

// Answers whether a ship standing at the point could hit the target: find the ground, place the
// muzzle above it, check the cannon's pitch range and then sweep the shot. False means an
// unsuitable point; an error means that a query or the input itself failed.
std::expected<bool, BotWorldUpdateError> planned_cannon_solution(const qorv_arena_data::PreparedArenaData& arena,
                                                                 const vevo_daza_dove::PreparedShip& ship,
                                                                 const LaneRequest& request,
                                                                 cq::ArenaCollisionQueryScratch& scratch,
                                                                 NavigationPoint point) {
  // The two support lookups below share this query, so that they describe the same spot and their
  // heights can be compared.
  const cq::ArenaSupportQuery query{{point.x, point.z, 0.0f, 0.0f},
                                    {kStandingSupportMask, std::numeric_limits<float>::infinity(), false}};
  const auto top = scratch.support_surface_top_within_including_terrain(arena, query);
  if (!top) return std::unexpected(BotWorldUpdateError::of(top.error()));
  // Nothing to stand on is an ordinary negative answer, which lets a search move on to its next
  // candidate.
  if (!*top) return false;
  const auto surface = scratch.support_surface_within(arena, query);
  if (!surface) return std::unexpected(BotWorldUpdateError::of(surface.error()));
  // Straight up is the normal used when the highest support is not the surface found by the second
  // lookup, for example when the terrain lies above it.
  ai::Vector3 normal{0.0f, 1.0f, 0.0f};
  // The surface's tilt is taken only if its height matches the top that the muzzle is placed on.
  // Otherwise the slope of a lower surface would skew the pitch test.
  if (*surface && std::fabs((*surface)->top - **top) <= kSupportNormalTolerance) {
    normal = ai::Vector3{(*surface)->normal.x, (*surface)->normal.y, (*surface)->normal.z};
  }
  const ai::Vector3 muzzle{point.x, **top + kStandingMuzzleHeight, point.z};
  const auto envelope = weapon_geometry::cannon_envelope(ship.manifest().joints);
  if (!envelope) return std::unexpected(envelope.error());
  const auto surface_normal = ai::SurfaceNormal::try_new(normal);
  if (!surface_normal) return std::unexpected(kComposition);
  const ai::Vector3 target{request.target[0], request.target[1], request.target[2]};
  for (const float c : {muzzle.x, muzzle.y, muzzle.z, target.x, target.y, target.z}) {
    if (!std::isfinite(c)) return std::unexpected(kComposition);
  }
  // The pitch test comes ahead of the sweep, so a target outside the cannon's range costs no
  // collision query.
  if (!ai::CannonPitchPolicy::structure_reachable(
          muzzle, target, *surface_normal,
          ai::CannonPitchEnvelope{envelope->minimum, envelope->neutral, envelope->maximum})) {
    return false;
  }
  const float e = weapon_geometry::kShotSweepHalfExtent;
  // The segment is widened by the shot's half extent on all three axes, so a gap narrower than the
  // shot counts as blocked even when a thin ray would pass.
  const auto hit = scratch.first_collision_expanded(arena, {muzzle.x, muzzle.y, muzzle.z},
                                                    {target.x, target.y, target.z}, {e, e, e},
                                                    weapon_geometry::kShotBlockingMask);
  if (!hit) return std::unexpected(BotWorldUpdateError::of(hit.error()));
  return !hit->has_value();
}

// A point is valid when it is navigable and the cannon test passes both at the centre of its cell
// and at the point itself. Lane points can lie anywhere in a cell, so for them the two tests may
// differ.
std::expected<bool, BotWorldUpdateError> valid_lane(const qorv_arena_data::PreparedArenaData& arena,
                                                    const vevo_daza_dove::PreparedShip& ship,
                                                    const LaneRequest& request, ai::Navigator& navigator,
                                                    NavigationPoint point, cq::ArenaCollisionQueryScratch& scratch) {
  (void)navigator;
  if (!ai::Navigator::world_point_is_navigable(*request.route.view, point)) return false;
  const float tile = veva_varu::numeric::u32_to_f32(request.route.view->tile_size());
  // With tiles of 32 the point (70, 10) belongs to the cell centred on (80, 16). Taking the floor
  // also keeps negative coordinates in the right cell.
  const NavigationPoint centre{(std::floor(point.x / tile) + 0.5f) * tile, (std::floor(point.z / tile) + 0.5f) * tile};
  if (!std::isfinite(centre.x) || !std::isfinite(centre.z)) return std::unexpected(not_finite());
  const auto at_centre = planned_cannon_solution(arena, ship, request, scratch, centre);
  // Passes on either an error or a plain false, so the second test runs only after the centre has
  // passed.
  if (!at_centre || !*at_centre) return at_centre;
  // The cell walk's candidates are cell centres: the point's answer is the
  // centre's.
  if (centre == point) return true;
  return planned_cannon_solution(arena, ship, request, scratch, point);
}

// Finds the valid standing place with the lowest route cost, trying the two lane points first and
// then the cells. The validity test is the expensive part, so a candidate that could not beat the
// best so far is dropped before it. Finding nothing is a successful result with found unset.
std::expected<BreachResult, BotWorldUpdateError> search_breach(const qorv_arena_data::PreparedArenaData& arena,
                                                               const vevo_daza_dove::PreparedShip& ship,
                                                               ai::Navigator& navigator,
                                                               cq::ArenaCollisionQueryScratch& scratch,
                                                               const LaneRequest& request) {
  const std::uint32_t tile = request.route.view->tile_size();
  if (tile == 0) return std::unexpected(kComposition);
  const auto count = walk_length(tile, request.lane_distance);
  if (!count) return std::unexpected(kComposition);
  const NavigationPoint bot = request.route.position;
  const NavigationPoint target = request.target_point();

  // The best so far; lane points carry no cell distance and lose every tie.
  BreachResult best;
  // Stays empty while the best is a lane point, and that is what lets a cell of equal cost replace
  // it.
  std::optional<std::int64_t> best_distance;

  const auto points = lane_points(request, bot);
  if (!points) return std::unexpected(not_finite());
  for (std::size_t k = 0; k < points->size(); ++k) {
    const NavigationPoint p = (*points)[k];
    // Lane points skip the firing envelope here but must still be assigned to the member and
    // reachable.
    const auto cost = counting_cost(request, navigator, tile, p, false);
    if (!cost) continue;
    if (best.found && !(*cost < best.route_cost)) continue;
    const auto valid = valid_lane(arena, ship, request, navigator, p, scratch);
    if (!valid) return std::unexpected(valid.error());
    if (*valid) best = BreachResult{true, p, *cost};
  }

  // The cell walk around the breach seed.
  const float t = veva_varu::numeric::u32_to_f32(tile);
  std::int64_t reference_x = 0;
  std::int64_t reference_z = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto candidate = ai::AttackLanePolicy::breach_cell_candidate(tile, request.lane_distance, request.member,
                                                                       i, target, bot);
    if (!candidate) return std::unexpected(not_finite());
    const std::int64_t cx = cell_index(candidate->x, t);
    const std::int64_t cz = cell_index(candidate->z, t);
    // The first cell is the origin for the tie distances. It is recorded before the cost test,
    // because that cell may itself be skipped and later cells still need the reference.
    if (i == 0) {
      reference_x = cx;
      reference_z = cz;
    }
    const auto cost = counting_cost(request, navigator, tile, *candidate, true);
    if (!cost) continue;
    const std::int64_t ox = cx - reference_x;
    const std::int64_t oz = cz - reference_z;
    // Squared distance in whole cells, so ties are settled without rounding: from a reference of
    // (5, 5) the cell (7, 4) is 4 + 1 = 5 away.
    const std::int64_t distance = ox * ox + oz * oz;
    // A cell wins with a lower cost, or with an equal cost and a smaller distance. If the best has
    // cost 12 and distance 5, a cell of cost 12 and distance 4 replaces it, while another at
    // distance 5 does not, so the earlier one stays.
    if (best.found &&
        (best.route_cost < *cost || (best.route_cost == *cost && best_distance && *best_distance <= distance))) {
      continue;
    }
    const auto valid = valid_lane(arena, ship, request, navigator, *candidate, scratch);
    if (!valid) return std::unexpected(valid.error());
    if (!*valid) continue;
    best = BreachResult{true, *candidate, *cost};
    best_distance = distance;
  }
  return best;
}

// Looks for the largest smaller squad in which every member would find a lane, by running the
// breach search for each member in turn. A squad of 4 tries 3, then 2, then 1, which is at most
// six searches. Zero means that not even a single bot can be served.
std::expected<std::uint8_t, BotWorldUpdateError> maximum_serviceable_cut_capacity(
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship,
    ai::Navigator& navigator, cq::ArenaCollisionQueryScratch& scratch, const LaneRequest& request,
    NavigationPoint bot) {
  // Besides having nothing smaller to try, this keeps a size of 0 from wrapping to 255 in the loop
  // below.
  if (request.squad_size <= 1) return std::uint8_t{0};
  for (std::uint8_t n = request.squad_size - 1; n >= 1; --n) {
    bool served = true;
    for (std::uint8_t member = 0; member < n && served; ++member) {
      // Position, squad size and member are replaced in a copy; target and lane distance stay
      // those of the real request.
      LaneRequest trial = request;
      trial.route.position = bot;
      trial.squad_size = n;
      trial.member = member;
      const auto found = search_breach(arena, ship, navigator, scratch, trial);
      if (!found) return std::unexpected(found.error());
      // The first member without a lane ends this size, since the remaining members could no
      // longer make it serviceable.
      served = found->found;
    }
    if (served) return n;
  }
  return std::uint8_t{0};
}

namespace affordable {

// Like the breach search, but a candidate must also leave enough budget for the way back. The
// firing envelope applies to the lane points too, and among equal costs the earliest candidate
// stays, as there is no distance tie-break.
std::expected<BreachResult, BotWorldUpdateError> search(const BotTickView& view, ai::Navigator& navigator,
                                                        cq::ArenaCollisionQueryScratch& scratch,
                                                        const LaneRequest& request, const BudgetRequest& budget,
                                                        NavigationPoint bot) {
  const std::uint32_t tile = request.route.view->tile_size();
  if (tile == 0) return std::unexpected(kComposition);
  const auto count = walk_length(tile, request.lane_distance);
  if (!count) return std::unexpected(kComposition);
  const auto points = lane_points(request, bot);
  if (!points) return std::unexpected(not_finite());
  const NavigationPoint target = request.target_point();

  BreachResult best;
  // The two lane points take indices 0 and 1 and the cells follow, shifted by two. The sum is
  // formed in 64 bits, so adding two to the largest count cannot wrap.
  const std::uint64_t total = std::uint64_t{*count} + 2;
  for (std::uint64_t i = 0; i < total; ++i) {
    NavigationPoint candidate;
    if (i < 2) {
      candidate = (*points)[i];
    } else {
      const auto cell = ai::AttackLanePolicy::breach_cell_candidate(
          tile, request.lane_distance, request.member, static_cast<std::uint32_t>(i - 2), target, bot);
      if (!cell) return std::unexpected(not_finite());
      candidate = *cell;
    }
    const auto cost = counting_cost(request, navigator, tile, candidate, true);
    if (!cost) continue;
    if (best.found && !(*cost < best.route_cost)) continue;
    // The way back from this cell, and whether the budget still covers it.
    std::uint32_t back = 0;
    if (budget.return_anchor) {
      // The cost is in cells, so it is scaled by the tile size. A cost of 10 with tiles of 32 is
      // 320 units, and against a straight distance of 250 the return counts as 320. Without an
      // anchor the return stays 0.
      const std::uint64_t by_route = std::uint64_t{*cost} * tile;
      const float dx = budget.return_anchor->x - candidate.x;
      const float dz = budget.return_anchor->z - candidate.z;
      const std::uint32_t straight = veva_varu::numeric::f32_to_u32_saturating(std::sqrt(dx * dx + dz * dz));
      // The larger length is used so that the way back is not underestimated, and it is limited to
      // 32 bits before the cast.
      back = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(by_route, straight),
                                                                std::numeric_limits<std::uint32_t>::max()));
    }
    BudgetRequest weighed = budget;
    // The budget is judged from this candidate, so it goes into a copy and the caller's request
    // stays the same for the next one.
    weighed.firing_position = candidate;
    const auto planned = budget::plan_for_return_distance(view, request, weighed, back);
    if (!planned) return std::unexpected(planned.error());
    if (!planned->feasible) continue;
    // The cannon test runs last, on candidates that are both cheaper than the best and affordable.
    const auto valid = valid_lane(*view.arena, *view.initial_ship, request, navigator, candidate, scratch);
    if (!valid) return std::unexpected(valid.error());
    if (*valid) best = BreachResult{true, candidate, *cost};
  }
  return best;
}

}  // namespace affordable

}  // namespace lane
}  // namespace qorv_runtime::structure_attack
