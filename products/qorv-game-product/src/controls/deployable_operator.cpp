/*
 * Judges whether a player may stand a turret under a ground cursor, and gathers the figures shown
 * about it. Cursor and turret positions are in millimetres while arena positions are in whole
 * units, so checks against the arena convert first. update_support_height sets the cursor's height
 * and remembers the box beneath it; preview then runs its checks in a fixed order and returns the
 * first refusal, so the height must be refreshed after a cursor move. publish_surface runs the
 * preview again, adds node and timing figures, and replaces the view whole. The collision scratch
 * is kept between calls and rebuilt for another arena.
 */
#include "qorv_game_product/controls/deployable_operator.h"

#include <algorithm>
#include <string_view>

#include "qorv_arena_data/collision_query/terrain.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::game_controls::deployable_operator {

namespace {

using qorv_arena_data::PreparedArenaData;
using qorv_protocol::StrategicState;
using Wide = __int128;

// The turret's footprint: half extents on the ground, its height, and the
// margin it keeps from the grid's edge.
constexpr std::int64_t kFootprintHalf = 5625;
constexpr std::int64_t kFootprintHeight = 15000;
constexpr std::int64_t kEdgeMargin = 5625;
constexpr std::int64_t kMillimetresPerUnit = 1000;

// 180 units from the ship, squared in mm².
constexpr Wide kOperatorRangeSquared = Wide{180'000} * 180'000;
// 96 units between turrets, squared in mm².
constexpr Wide kSpacingSquared = Wide{96'000} * 96'000;
// A socket serves fully up to 240 units and not at all beyond 480 (whole
// units squared).
constexpr Wide kFullServiceSquared = 57'600;
constexpr Wide kServiceReachSquared = 230'400;
// Between the two radii service falls linearly with the squared distance, over a span of 230400 -
// 57600 = 172800. At 360 units the square is 129600, which leaves (230400 - 129600) * 1000 /
// 172800 = 583 permille.
constexpr Wide kServiceFalloff = kServiceReachSquared - kFullServiceSquared;

// Two turrets overlap while their centres are this close on each axis.
constexpr std::int64_t kOverlapPlanar = 2 * kFootprintHalf;
// Heights are measured from each turret's base, so two of them meet while the bases are at most
// one full height apart. Ground positions are centres, which is why that limit is two half
// extents.
constexpr std::int64_t kOverlapVertical = kFootprintHeight;

// Staging lanes: from 17.625 units behind a pad to 41.625 ahead, 19.625 to
// each side.
constexpr Wide kLaneBehind = 17'625;
constexpr Wide kLaneAhead = 41'625;
constexpr Wide kLaneSide = 19'625;

constexpr std::string_view kShipExclusion = "above-deck-ship-exclusion";
// The colliders a turret may not intersect.
constexpr std::uint32_t kObstructionMask = 14;
// The support a turret may stand on: any surface, however high.
constexpr qorv_arena_data::collision_query::ArenaSupportPolicy kSupportPolicy{1, 1'000'000.0f, false};
// The same half extent as kFootprintHalf, in units for the float queries. The two must change
// together, or support height and obstruction would be judged over different areas.
constexpr float kFootprintHalfUnits = 5.625f;

constexpr std::uint8_t kNoTeam = 0;

Wide square(Wide value) { return value * value; }
std::int64_t absolute(std::int64_t value) { return value < 0 ? -value : value; }

// Two coordinates may lie a full 32-bit range apart, and the sum of two such squares needs more
// than 64 bits, hence the wide type.
Wide planar_distance_squared(std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
  return square(Wide{ax} - bx) + square(Wide{az} - bz);
}

// Whole units at or below, and at or above, a length in millimetres.
std::int32_t units_floor(std::int64_t millimetres) {
  // Rounds downwards below zero too: -5625 becomes -6, where plain division would give -5.
  return static_cast<std::int32_t>(veva_varu::floor_div<std::int64_t>(millimetres, kMillimetresPerUnit));
}
std::int32_t units_ceil(std::int64_t millimetres) {
  // Negating before and after turns the floor into a ceiling: 4200 becomes -4200, floors to -5 and
  // comes out as 5, while 4000 stays 4.
  return static_cast<std::int32_t>(-veva_varu::floor_div<std::int64_t>(-millimetres, kMillimetresPerUnit));
}

// An actor that yields no player matches nobody, so it cannot be mistaken for player 0.
bool names_player(const qorv_protocol::StrategicActorId& actor, std::uint8_t player) {
  const auto named = placement::actor_player(actor);
  return named && *named == player;
}

std::uint8_t team_count(std::uint8_t team, const StrategicState& strategic) {
  std::uint8_t count = 0;
  for (const auto& deployable : strategic.deployables()) {
    if (static_cast<std::uint8_t>(deployable.team) == team) ++count;
  }
  return count;
}

// The first "above-deck-ship-exclusion" of an assembly, or null.
const qorv_arena_data::ArenaInfrastructureEnvelope* ship_exclusion(
    const qorv_arena_data::ArenaInfrastructureProduct& assembly) {
  for (const auto& envelope : assembly.envelopes) {
    if (envelope.id == kShipExclusion) return &envelope;
  }
  return nullptr;
}

// A double holds every 32-bit integer exactly, so large coordinates lose no digits before the
// division.
float millimetres_to_units(std::int32_t millimetres) {
  return veva_varu::numeric::f64_to_f32(static_cast<double>(millimetres) / 1000.0);
}

// The highest terrain of every product under the footprint; none when no
// product reaches it or any query fails.
std::optional<float> terrain_maximum(const PreparedArenaData& arena, float center_x, float center_z) {
  std::optional<float> highest;
  for (const auto& product : arena.terrain_products) {
    const auto height = qorv_arena_data::collision_query::terrain::heightfield_maximum_within(
        product.collision, center_x, center_z, kFootprintHalfUnits, kFootprintHalfUnits);
    // The outer optional is empty when the query fails, the inner one when this product does not
    // reach the footprint. A failure throws away heights already found, since the missing product
    // might have been the highest.
    if (!height) return std::nullopt;
    if (*height && (!highest || **height > *highest)) highest = **height;
  }
  return highest;
}

}  // namespace

ConfigurationWork configuration_work(std::uint8_t configuration) {
  switch (configuration) {
    case 0: return {360, 12000, 6000};    // cannon
    case 1: return {300, 15000, 7500};    // laser
    case 2: return {900, 20520, 23940};   // ballistic
    case 3: return {900, 20520, 23940};   // EMP
    default: return {};
  }
}

// Counts by operator and ignores the team. The result decides in preview whether a new turret is
// an addition or a replacement.
std::uint8_t DeployableOperatorControl::personal_count(bool active, std::uint8_t player,
                                                       const StrategicState* strategic) {
  if (!active || strategic == nullptr) return 0;
  std::uint8_t count = 0;
  for (const auto& deployable : strategic->deployables()) {
    if (names_player(deployable.operator_id, player)) ++count;
  }
  return count;
}

// Picks the nearest of the player's own working sockets within reach, by a single pass that keeps
// the best so far. Without a team, state or arena there is no node.
std::optional<SupportingNode> DeployableOperatorControl::supporting_node(std::int32_t x, std::int32_t z, bool active,
                                                                         std::uint8_t player,
                                                                         const StrategicState* strategic,
                                                                         const PreparedArenaData* arena) {
  if (!active || strategic == nullptr || arena == nullptr) return std::nullopt;
  const auto team = placement::local_team(player, *strategic);
  if (!team) return std::nullopt;

  const auto lanes = strategic->sockets();
  // Arena sockets and strategic lanes are paired by position, so the walk stops at the end of the
  // shorter list.
  const std::size_t count = std::min(arena->sockets.size(), lanes.size());
  std::optional<SupportingNode> best;
  Wide best_q = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto& socket = arena->sockets[k];
    const auto& lane = lanes[k];
    // A socket counts only if it is the team's own, powered, still has health and is completely
    // built. An index above 16 bits is skipped because SupportingNode could not hold it.
    if (static_cast<std::uint8_t>(lane.owner) != *team || !placement::operational(lane) || lane.health == 0 ||
        lane.construction_permille != 1000 || socket.index > 0xffff) {
      continue;
    }
    // Whole units squared, truncated.
    const Wide q = planar_distance_squared(x, z, std::int64_t{socket.world_x} * kMillimetresPerUnit,
                                           std::int64_t{socket.world_z} * kMillimetresPerUnit) /
                   (kMillimetresPerUnit * kMillimetresPerUnit);
    // The outer limit is inclusive: at exactly 480 units the socket is still returned, but with
    // service 0. Callers must therefore not take a found node to mean that work can proceed.
    if (q > kServiceReachSquared) continue;
    const auto index = static_cast<std::uint16_t>(socket.index);
    // At equal distance the lower socket index wins, so the choice does not depend on the order of
    // the list.
    if (best && (q > best_q || (q == best_q && index >= best->socket))) continue;
    std::uint16_t service = 0;
    if (q <= kFullServiceSquared) {
      service = 1000;
    } else if (q < kServiceReachSquared) {
      service = static_cast<std::uint16_t>((kServiceReachSquared - q) * 1000 / kServiceFalloff);
    }
    best = SupportingNode{index, service};
    best_q = q;
  }
  return best;
}

// Makes the collision scratch ready for this arena, reusing the kept one where it still fits. On
// false nothing is cached, and the next call tries again.
bool DeployableOperatorControl::ensure_collision(const PreparedArenaData& arena) {
  // The arena's address alone could be reused by another arena; the mark
  // count must still fit it too, or every query on it would fail.
  if (collision && collision_arena == &arena && collision->marks.size() == arena.collision_boxes.size()) {
    return true;
  }
  // Both are cleared before the attempt, so a failure cannot leave the old scratch paired with a
  // new arena.
  collision.reset();
  collision_arena = nullptr;
  auto made = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena);
  if (!made) return false;
  collision.emplace(std::move(*made));
  collision_arena = &arena;
  return true;
}

// Stands the cursor on the higher of the best support surface and the terrain beneath the
// footprint. The result feeds preview through cursor_y, support_box and support_box_present.
void DeployableOperatorControl::update_support_height(const PreparedArenaData* arena) {
  // Cleared first so that the early returns leave no box from an earlier position exempt from the
  // obstruction test.
  support_box_present = 0;
  if (arena == nullptr || !ensure_collision(*arena)) return;

  const float center_x = millimetres_to_units(cursor_x);
  const float center_z = millimetres_to_units(cursor_z);
  const qorv_arena_data::collision_query::ArenaSupportQuery query{
      {center_x, center_z, kFootprintHalfUnits, kFootprintHalfUnits}, kSupportPolicy};
  std::optional<qorv_arena_data::collision_query::ArenaSupportSurface> support;
  // A failed query counts as no surface here, which lets the terrain alone decide the height.
  if (auto found = collision->support_surface_within(*arena, query)) support = *found;
  const std::optional<float> terrain = terrain_maximum(*arena, center_x, center_z);

  float height = 0.0f;
  // On a tie the box wins. The turret then rests on that box, and preview has to exempt it.
  if (support && (!terrain || support->top >= *terrain)) {
    height = support->top;
    support_box_present = 1;
  } else if (terrain) {
    height = *terrain;
  } else {
    // With neither surface nor terrain, cursor_y keeps its previous value.
    return;
  }
  // Written even when the terrain is higher, but preview reads it only while support_box_present
  // is set.
  if (support) support_box = support->collision_index;
  cursor_y = veva_varu::numeric::f32_to_i32_saturating(height * 1000.0f);
}

// Returns the first refusal met, so the order of the checks decides which reason the player sees.
// It uses cursor_y and the support box as they stand and does not refresh them.
std::uint8_t DeployableOperatorControl::preview(bool active_now, std::uint8_t player,
                                                const StrategicState* strategic, const PreparedArenaData* arena) {
  if (!active_now || strategic == nullptr || arena == nullptr) return kVerdictUnavailable;
  const auto team = placement::local_team(player, *strategic);
  if (!team) return kVerdictUnavailable;

  const Wide extent_x = Wide{arena->grid_width} * arena->tile_size * kMillimetresPerUnit;
  const Wide extent_z = Wide{arena->grid_height} * arena->tile_size * kMillimetresPerUnit;
  // The whole footprint must stay on the grid: the centre may run from 5625 to the extent less
  // 5625, both ends included.
  if (cursor_x < kEdgeMargin || cursor_z < kEdgeMargin || Wide{cursor_x} + kEdgeMargin > extent_x ||
      Wide{cursor_z} + kEdgeMargin > extent_z) {
    return kVerdictOutsideArena;
  }
  if (ship_present == 0) return kVerdictUnavailable;
  if (planar_distance_squared(ship_x, ship_z, cursor_x, cursor_z) > kOperatorRangeSquared) return kVerdictOutOfRange;

  // At the personal limit a new turret replaces the operator's first one,
  // which then stands in the way of nothing.
  const qorv_protocol::StrategicDeployable* relocated = nullptr;
  if (personal_count(active_now, player, strategic) >= kPersonalLimit) {
    relocated = placement::operator_deployable(player, *strategic);
    if (relocated == nullptr) return kVerdictPersonalCapacity;
    // A turret that is still cooling down cannot be replaced, so the operator at the limit must
    // wait.
    if (relocated->cooldown != 0) return kVerdictCoolingDown;
  } else if (team_count(*team, *strategic) >= kTeamLimit) {
    return kVerdictTeamCapacity;
  }
  // The 0 is no marker in itself. The flag passed beside it says whether anything is being
  // replaced, so a turret whose id is 0 is still tested otherwise.
  const std::uint64_t relocated_id = relocated ? relocated->id : 0;

  if (placement::deployable_too_close(*strategic, relocated != nullptr, relocated_id, cursor_x, cursor_z)) {
    return kVerdictTooClose;
  }
  if (!supporting_node(cursor_x, cursor_z, true, player, strategic, arena)) return kVerdictNoNode;
  if (placement::protected_footprint(*arena, cursor_x, cursor_z)) return kVerdictProtected;

  if (placement::footprint_overlaps(*strategic, relocated != nullptr, relocated_id, cursor_x, cursor_y, cursor_z)) {
    return kVerdictObstructed;
  }

  if (!ensure_collision(*arena)) return kVerdictObstructed;
  // The box the turret stands on is left out of the test, since touching its own support must not
  // count as an obstruction.
  const std::optional<std::uint32_t> except =
      support_box_present != 0 ? std::optional<std::uint32_t>(support_box) : std::nullopt;
  const auto hit = collision->any_collision_intersects_aabb_except(
      *arena, placement::placement_aabb(cursor_x, cursor_y, cursor_z), kObstructionMask, except);
  // An empty result means the query failed, and that refuses the placement just as a hit does.
  if (!hit || *hit) return kVerdictObstructed;
  return kVerdictClear;
}

// Builds a fresh view and assigns it in one go, so no field survives from the previous frame. The
// cursor's height must already be up to date, because the verdict is worked out here again.
void DeployableOperatorControl::publish_surface(bool active_now, std::uint8_t player,
                                                const StrategicState* strategic, const PreparedArenaData* arena) {
  OperatorView next;
  next.feedback = feedback;
  next.personal_limit = kPersonalLimit;
  next.team_limit = kTeamLimit;
  if (!active_now) {
    // While inactive the range shown is that of configuration 0, whatever is selected; the
    // verdict, node and counts keep the view's defaults.
    next.range = configuration_work(0).range;
    view = next;
    return;
  }

  const auto node = supporting_node(cursor_x, cursor_z, active_now, player, strategic, arena);
  next.verdict = preview(active_now, player, strategic, arena);
  const ConfigurationWork work = configuration_work(configuration);
  if (node) {
    next.node_found = 1;
    next.node_socket = node->socket;
    next.service = node->service;
    // A quarter of the service (permille) is the work done per tick; a
    // build takes 30 ticks more to set up.
    const std::uint32_t rate = node->service / 4u;
    // Service below 4 permille gives a rate of 0. Skipping it avoids a division by zero and leaves
    // both tick counts at their defaults.
    if (rate > 0) {
      // Both divisions round up, so a partly used tick counts as a whole one. At service 583 the
      // rate is 145, and build work of 12000 takes 83 ticks plus 30, or 113.
      next.build_ticks = (work.build + rate - 1) / rate + 30;
      next.recharge_ticks = (work.recharge + rate - 1) / rate;
    }
  }
  next.range = work.range;
  // preview and personal_count accept a null state, but local_team takes a reference and needs
  // this check.
  const auto team = strategic != nullptr ? placement::local_team(player, *strategic) : std::nullopt;
  next.personal_count = personal_count(active_now, player, strategic);
  next.team_count = team ? team_count(*team, *strategic) : 0;
  if (request.marker != kNoRequest) {
    next.pending = 1;
    next.pending_sequence = request.sequence;
  }
  next.cursor_x = cursor_x;
  next.cursor_y = cursor_y;
  next.cursor_z = cursor_z;
  next.yaw = cursor_yaw;
  next.active = 1;
  next.configuration = configuration;
  view = next;
}

namespace placement {

std::optional<std::uint8_t> actor_player(const qorv_protocol::StrategicActorId& actor) {
  return relay::pilot_slot(actor.as_str());
}

// A socket is operational while it is powered: connected to its team's
// grid. A standing but unpowered socket serves no turret.
bool operational(const qorv_protocol::StrategicSocketState& socket) { return socket.powered; }

// The first ship that names the player settles the matter: if it has no team the search ends there
// without trying later ships.
std::optional<std::uint8_t> local_team(std::uint8_t player, const StrategicState& strategic) {
  for (const auto& ship : strategic.ships()) {
    if (!names_player(ship.actor, player)) continue;
    const auto team = static_cast<std::uint8_t>(ship.team);
    if (team == kNoTeam) return std::nullopt;
    return team;
  }
  return std::nullopt;
}

// Returns the first match in state order, which is the turret that preview treats as replaced. The
// pointer refers into the state and is valid only as long as that is.
const qorv_protocol::StrategicDeployable* operator_deployable(std::uint8_t player, const StrategicState& strategic) {
  for (const auto& deployable : strategic.deployables()) {
    if (names_player(deployable.operator_id, player)) return &deployable;
  }
  return nullptr;
}

// Measures along the ground only, so a difference in height does not help. Exactly 96 units apart
// is allowed.
bool deployable_too_close(const StrategicState& strategic, bool relocating, std::uint64_t relocated_id,
                          std::int32_t x, std::int32_t z) {
  for (const auto& deployable : strategic.deployables()) {
    if (relocating && deployable.id == relocated_id) continue;
    if (planar_distance_squared(deployable.position[0], deployable.position[2], x, z) < kSpacingSquared) return true;
  }
  return false;
}

// All three axes must be within their limits, and footprints that merely touch already count as
// overlapping.
bool footprint_overlaps(const StrategicState& strategic, bool relocating, std::uint64_t relocated_id, std::int32_t x,
                        std::int32_t y, std::int32_t z) {
  for (const auto& deployable : strategic.deployables()) {
    if (relocating && deployable.id == relocated_id) continue;
    if (absolute(std::int64_t{deployable.position[0]} - x) <= kOverlapPlanar &&
        absolute(std::int64_t{deployable.position[1]} - y) <= kOverlapVertical &&
        absolute(std::int64_t{deployable.position[2]} - z) <= kOverlapPlanar) {
      return true;
    }
  }
  return false;
}

// Covers two kinds of reserved ground: the exclusion boxes around sockets that have a deployment
// assembly, and the staging lanes at hangar pads. Data that cannot be interpreted refuses the
// placement.
bool protected_footprint(const PreparedArenaData& arena, std::int32_t x, std::int32_t z) {
  for (const auto& socket : arena.sockets) {
    if (!socket.deployment_assembly_index) continue;
    // An assembly we cannot place, or one built for another kind of socket,
    // leaves us unable to tell where its bay is: nothing may be placed.
    if (*socket.deployment_assembly_index >= arena.infrastructure_products.size()) return true;
    const auto& assembly = arena.infrastructure_products[*socket.deployment_assembly_index];
    if (assembly.socket_kind != socket.kind) return true;
    const auto* exclusion = ship_exclusion(assembly);
    // A matching assembly without such an envelope reserves nothing, unlike a broken reference,
    // which refuses everything.
    if (exclusion == nullptr) continue;
    if (exclusion->half_extent_x_millimeters < 0 || exclusion->half_extent_z_millimeters < 0) return true;
    const std::int64_t center_x = std::int64_t{socket.world_x} * kMillimetresPerUnit + exclusion->center_x_millimeters;
    const std::int64_t center_z = std::int64_t{socket.world_z} * kMillimetresPerUnit + exclusion->center_z_millimeters;
    // Widening the box by the turret's half extent lets the centre alone be tested against it.
    if (absolute(center_x - x) <= exclusion->half_extent_x_millimeters + kFootprintHalf &&
        absolute(center_z - z) <= exclusion->half_extent_z_millimeters + kFootprintHalf) {
      return true;
    }
  }
  for (const auto& hangar : arena.hangars) {
    for (const auto& pad : hangar.staging_pads) {
      const Wide ex = Wide{x} - std::int64_t{pad.world_x} * kMillimetresPerUnit;
      const Wide ez = Wide{z} - std::int64_t{pad.world_z} * kMillimetresPerUnit;
      // Projects the offset from the pad onto its facing, and below onto the perpendicular. With
      // facing (0, 1) along is ez and across is -ex; the facing must have length one for these to
      // be millimetres.
      const Wide along = ex * pad.facing_x + ez * pad.facing_z;
      const Wide across = ez * pad.facing_x - ex * pad.facing_z;
      // The limits apply to the turret's centre directly, without the widening used for the socket
      // boxes.
      if (along >= -kLaneBehind && along <= kLaneAhead && across >= -kLaneSide && across <= kLaneSide) return true;
    }
  }
  return false;
}

// Sides and top round outwards so that the whole-unit box never cuts into the turret. At x = 10000
// the box runs from 4 to 16, and at y = 4200 from 5 to 20.
qorv_arena_data::collision_query::IntegerAabb placement_aabb(std::int32_t x, std::int32_t y, std::int32_t z) {
  // Starting at the next whole unit above the support height keeps the
  // supporting surface itself from counting as an obstruction.
  return {
      units_floor(std::int64_t{x} - kFootprintHalf), units_ceil(y),
      units_floor(std::int64_t{z} - kFootprintHalf), units_ceil(std::int64_t{x} + kFootprintHalf),
      units_ceil(std::int64_t{y} + kFootprintHeight), units_ceil(std::int64_t{z} + kFootprintHalf),
  };
}

}  // namespace placement
}  // namespace qorv_game_product::game_controls::deployable_operator
