/*
 * Judges where deployables may stand, searches places for bots and applies operators' place,
 * relocate and cancel requests to the match. placement_constraint is the test both paths share;
 * the bot search feeds it cached supports, while an operator request makes it look the support up.
 * The request path then passes its verdict through the match's admission to the deployable field
 * and keeps the outcome in one record per player slot. Positions here are millimetres, while
 * topology and ship positions are metres whose y is this code's z.
 */
#include "qorv_runtime/deployable_control_world.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/terrain.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using namespace qorv_simulation;
namespace cq = qorv_arena_data::collision_query;
using u128 = unsigned __int128;

// The requested height may lie this far from the support (mm).
constexpr std::int64_t kSupportTolerance = 2000;
// Arena categories that carry a deployable, and those that obstruct it.
constexpr std::uint32_t kSupportCategories = 1;
constexpr std::uint32_t kObstructionCategories = 14;
// A hangar staging lane: from 12 m behind a pad to 36 m in front of it, 14 m
// to each side (mm).
constexpr std::int64_t kLaneBehind = 12000;
constexpr std::int64_t kLaneAhead = 36000;
constexpr std::int64_t kLaneSide = 14000;
// The bots' search: supporting sockets visited, candidates per socket, the
// rings (metres) and the highest support considered (metres).
constexpr std::size_t kProposalSockets = 8;
constexpr std::uint32_t kCandidatesPerSocket = 32;
constexpr std::array<std::int64_t, 4> kRingMetres{72, 120, 168, 216};
constexpr float kProposalMaximumTop = 1000000.0f;

// x and z are multipliers for a ring distance, and yaw is in thousandths of a degree with 0 along
// +z. The diagonals are not scaled to unit length: on the 72 m ring {1, 1} lands 72 m off on both
// axes, about 102 m away.
struct Direction {
  std::int64_t x;
  std::int64_t z;
  std::int32_t yaw;
};
constexpr std::array<Direction, 8> kDirections{{
    {1, 0, 90000},
    {0, 1, 0},
    {-1, 0, -90000},
    {0, -1, -180000},
    {1, 1, 0},
    {-1, 1, 0},
    {-1, -1, -180000},
    {1, -1, -180000},
}};

PlacementFootprint footprint_of(const DeployableTuning& tuning) {
  return {tuning.footprint_half_width_mm, tuning.footprint_height_mm, tuning.footprint_half_depth_mm};
}

// floor(a / 1000) and ceil(a / 1000) in whole metres.
std::int64_t floor_metres(std::int64_t mm) { return veva_varu::floor_div<std::int64_t>(mm, 1000); }
std::int64_t ceil_metres(std::int64_t mm) { return -veva_varu::floor_div<std::int64_t>(-mm, 1000); }

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// The grid's extent along one axis in mm: cells x cell size x 1000, or the
// largest value when that does not fit in 64 bits.
std::uint64_t grid_extent_mm(std::uint32_t cells, std::uint32_t tile) {
  // Two 32-bit factors and 1000 can pass 64 bits, so the product is formed in 128. With 512 cells
  // of 8 m it is 4096000 mm.
  const u128 extent = static_cast<u128>(cells) * tile * 1000u;
  return extent > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(extent);
}

bool within_bounds(const qorv_arena_data::PreparedArenaData& arena, std::int32_t x, std::int32_t z,
                   const PlacementFootprint& footprint) {
  const std::int64_t hw = footprint.half_width;
  const std::int64_t hd = footprint.half_depth;
  // Ruling out a footprint that crosses the low edges first makes both sums below non-negative, so
  // their casts to unsigned are exact. A footprint that just touches an edge is inside.
  if (x < hw || z < hd) return false;
  const auto width = grid_extent_mm(arena.grid_width, arena.tile_size);
  const auto depth = grid_extent_mm(arena.grid_height, arena.tile_size);
  return static_cast<std::uint64_t>(x + hw) <= width && static_cast<std::uint64_t>(z + hd) <= depth;
}

u128 planar_squared(std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
  const __int128 dx = static_cast<__int128>(ax) - bx;
  const __int128 dz = static_cast<__int128>(az) - bz;
  return static_cast<u128>(dx * dx) + static_cast<u128>(dz * dz);
}

const ShipState* fleet_ship(const PowerGridMatch& match, std::uint8_t handle) {
  for (const auto& ship : match.fleet().ships()) {
    if (ship.handle == handle) return &ship;
  }
  return nullptr;
}

}  // namespace

std::size_t BotPlacementSupportKeyHash::operator()(const BotPlacementSupportKey& key) const {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const std::uint32_t word : {static_cast<std::uint32_t>(key.x), static_cast<std::uint32_t>(key.z),
                                   key.half_width, key.half_depth}) {
    h = (h ^ word) * 0x100000001b3u;
  }
  return static_cast<std::size_t>(h);
}

// The table is the first power of two at least twice the capacity: 5 needs 10 and gets 16. Staying
// at most half full leaves free slots to end a probe, and the power of two lets probe mask instead
// of divide. A capacity of 0 leaves the cache switched off.
BotPlacementSupportCache::BotPlacementSupportCache(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  std::size_t slots = 1;
  while (slots < 2 * capacity) slots *= 2;
  table_.resize(slots);
}

// Linear probing from the hashed slot, wrapping at the end, to the key's own entry or the first
// free one. The table must not be empty, as the mask would then wrap; insert and find both check.
std::size_t BotPlacementSupportCache::probe(const BotPlacementSupportKey& key) const {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = BotPlacementSupportKeyHash{}(key) & mask;
  while (table_[at].used && !(table_[at].key == key)) at = (at + 1) & mask;
  return at;
}

void BotPlacementSupportCache::insert(const BotPlacementSupportKey& key, const PlacementSupport& support) {
  if (table_.empty()) return;
  Entry& entry = table_[probe(key)];
  if (!entry.used) {
    // A full cache drops new keys and evicts nothing, which only costs a repeated lookup. Known
    // keys are still updated.
    if (size_ == capacity_) return;
    entry.used = true;
    entry.key = key;
    ++size_;
  }
  entry.support = support;
}

std::optional<PlacementSupport> BotPlacementSupportCache::find(const BotPlacementSupportKey& key) const {
  if (table_.empty()) return std::nullopt;
  const Entry& entry = table_[probe(key)];
  if (!entry.used) return std::nullopt;
  return entry.support;
}

// The scratch and the cache size come from this arena, so later calls must pass the same one;
// support_with_maximum_top rejects a box count that differs from the scratch marks.
cq::ArenaQueryResult<AuthoritativeDeployableControlWorld> AuthoritativeDeployableControlWorld::try_for(
    const qorv_arena_data::PreparedArenaData& arena) {
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(arena);
  if (!scratch) return std::unexpected(scratch.error());
  return AuthoritativeDeployableControlWorld(std::move(*scratch), kSupportPlacesPerSocket * arena.sockets.size());
}

// Forgets the request records only. Cached supports stay, and their keys hold place and footprint
// but no arena, so they remain usable only while the arena is unchanged.
void AuthoritativeDeployableControlWorld::reset() {
  request_records_.fill(std::nullopt);
}

// Takes the higher of two supports beneath the footprint: the top of a box in the support
// categories, up to maximum_top, and the highest terrain point. maximum_top does not limit the
// terrain, so placement_constraint checks the height gap again itself.
cq::ArenaQueryResult<PlacementSupport> AuthoritativeDeployableControlWorld::support_with_maximum_top(
    const qorv_arena_data::PreparedArenaData& arena, std::int32_t x, std::int32_t z, std::uint32_t half_width,
    std::uint32_t half_depth, float maximum_top) {
  using veva_varu::numeric::i128_to_f32;
  const float cx = i128_to_f32(x) / 1000.0f;
  const float cz = i128_to_f32(z) / 1000.0f;
  const float hx = i128_to_f32(half_width) / 1000.0f;
  const float hz = i128_to_f32(half_depth) / 1000.0f;
  const cq::ArenaSupportQuery query{{cx, cz, hx, hz}, {kSupportCategories, maximum_top, false}};
  const auto surface = scratch_.support_surface_within(arena, query);
  if (!surface) return std::unexpected(surface.error());
  if (!std::isfinite(cx) || !std::isfinite(cz) || !std::isfinite(hx) || !std::isfinite(hz)) {
    return std::unexpected(cq::ArenaCollisionQueryError::invalid_input("terrain footprint"));
  }
  if (scratch_.marks.size() != arena.collision_boxes.size()) {
    return std::unexpected(cq::ArenaCollisionQueryError::invalid_prepared_data());
  }
  std::optional<float> terrain;
  for (const auto& product : arena.terrain_products) {
    const auto height =
        cq::terrain::heightfield_maximum_within(product.collision, cx, cz, std::fmax(hx, 0.0f), std::fmax(hz, 0.0f));
    if (!height) return std::unexpected(height.error());
    if (*height && (!terrain || *height > *terrain)) terrain = *height;
  }
  float chosen = 0.0f;
  std::optional<std::uint32_t> id;
  // On a tie the box wins, so its index is returned and can be exempted from the obstruction test.
  // Terrain has no index.
  if (*surface && (!terrain || (*surface)->top >= *terrain)) {
    chosen = (*surface)->top;
    id = (*surface)->collision_index;
  } else if (terrain) {
    chosen = *terrain;
  } else {
    return std::unexpected(cq::ArenaCollisionQueryError::invalid_input("support surface"));
  }
  return PlacementSupport{veva_varu::numeric::f32_to_i32_saturating(chosen * 1000.0f), id};
}

// Tests run in order and the first failure is the answer. Once a support is found, the height in
// position is moved to its top, even when a later test fails; the operator path goes on to use
// that height.
PlacementConstraint AuthoritativeDeployableControlWorld::placement_constraint(
    const PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena, MillimetrePosition& position,
    const std::optional<PlacementSupport>& support) {
  const DeployableTuning& tuning = match.deployables().tuning();
  const PlacementFootprint footprint = footprint_of(tuning);
  const std::int32_t x = position[0];
  const std::int32_t z = position[2];
  if (!within_bounds(arena, x, z, footprint)) return PlacementConstraint::OutsidePlayableArea;

  PlacementSupport found;
  if (support) {
    found = *support;
  } else {
    const std::int32_t ceiling = veva_varu::saturating_add<std::int32_t>(position[1], kSupportTolerance);
    const auto looked_up = support_with_maximum_top(arena, x, z, footprint.half_width, footprint.half_depth,
                                                    veva_varu::numeric::i128_to_f32(ceiling) / 1000.0f);
    if (!looked_up) return PlacementConstraint::Obstructed;
    found = *looked_up;
  }
  // The difference is taken in 64 bits since two 32-bit heights can lie further apart than 32 bits
  // hold. For a request at 5000, tops from 3000 to 7000 pass.
  const std::int64_t offset = std::int64_t{found.top} - position[1];
  position[1] = found.top;
  if (offset > kSupportTolerance || offset < -kSupportTolerance) return PlacementConstraint::Obstructed;

  if (protected_footprint(match, x, z, footprint)) return PlacementConstraint::ProtectedStagingArea;

  const std::int64_t top = found.top;
  // The sides are widened outward to whole metres, while the bottom is rounded up from the
  // support. With x at 10500 and a half width of 1200 the box spans 9 to 12 m; a top at 2300
  // starts it at 3 m. The footprint's height is doubled, so it acts as a half height.
  const cq::IntegerAabb box{clamp_i32(floor_metres(std::int64_t{x} - footprint.half_width)),
                            clamp_i32(ceil_metres(top)),
                            clamp_i32(floor_metres(std::int64_t{z} - footprint.half_depth)),
                            clamp_i32(ceil_metres(std::int64_t{x} + footprint.half_width)),
                            clamp_i32(ceil_metres(top + 2 * std::int64_t{footprint.height})),
                            clamp_i32(ceil_metres(std::int64_t{z} + footprint.half_depth))};
  // The supporting box is left out, or it could block its own deployable. A query error counts as
  // an obstruction.
  const auto blocked = scratch_.any_collision_intersects_aabb_except(arena, box, kObstructionCategories, found.surface);
  if (!blocked || *blocked) return PlacementConstraint::Obstructed;
  return PlacementConstraint::Clear;
}

// Tests the footprint against two kinds of reserved ground, the exclusion rectangles of sockets
// and the lanes at hangar pads. Edges count as inside, so a footprint that only touches one is
// protected.
bool protected_footprint(const PowerGridMatch& match, std::int32_t x, std::int32_t z,
                         const PlacementFootprint& footprint) {
  const auto& topology = match.network().topology();
  const std::int64_t hw = footprint.half_width;
  const std::int64_t hd = footprint.half_depth;
  for (const auto& socket : topology.sockets()) {
    if (!socket.deployment_exclusion) continue;
    const auto& exclusion = *socket.deployment_exclusion;
    const std::int64_t cx = std::int64_t{socket.position.x} * 1000 + exclusion.centre_x;
    const std::int64_t cz = std::int64_t{socket.position.y} * 1000 + exclusion.centre_y;
    const std::int64_t dx = cx - x;
    const std::int64_t dz = cz - z;
    if ((dx < 0 ? -dx : dx) <= exclusion.half_x + hw && (dz < 0 ? -dz : dz) <= exclusion.half_y + hd) return true;
  }
  for (const auto& hangar : topology.hangars()) {
    for (const auto& pad : hangar.staging_pads) {
      const std::int64_t dx = std::int64_t{x} - std::int64_t{pad.position.x} * 1000;
      const std::int64_t dz = std::int64_t{z} - std::int64_t{pad.position.y} * 1000;
      std::int64_t along = 0;
      std::int64_t across = 0;
      // Turns the offset into the pad's own frame: facings 0 and 1 look along -x and +x, 2 and 3
      // along -z and +z. With any other facing the pad is skipped.
      switch (pad.facing) {
        case 0: along = -dx; across = -dz; break;
        case 1: along = dx; across = dz; break;
        case 2: along = -dz; across = dx; break;
        case 3: along = dz; across = -dx; break;
        default: continue;
      }
      // For a lane along x the footprint's width adds to the lane's length and its depth to the
      // sides; along z they trade places. With a half width of 2000 and facing 1, the lane reaches
      // from 14000 mm behind the pad to 38000 ahead.
      const std::int64_t half_along = pad.facing < 2 ? hw : hd;
      const std::int64_t half_across = pad.facing < 2 ? hd : hw;
      if (-kLaneBehind - half_along <= along && along <= half_along + kLaneAhead &&
          (across < 0 ? -across : across) <= half_across + kLaneSide) {
        return true;
      }
    }
  }
  return false;
}

// With nothing occupied the result is the largest 128-bit value, so the spacing test passes.
// excluded is read only when exclude is set, so a caller with nothing to skip can pass 0.
u128 nearest_reserved_deployable_distance_squared(const PowerGridMatch& match, bool exclude, DeployableId excluded,
                                                  std::int32_t x, std::int32_t z) {
  u128 nearest = std::numeric_limits<u128>::max();
  for (const auto& slot : match.deployables().slots()) {
    if (!slot.occupied() || (exclude && slot.id == excluded)) continue;
    nearest = std::min(nearest, planar_squared(slot.pose.x, slot.pose.z, x, z));
  }
  return nearest;
}

// Strict, so exactly the spacing is far enough: at 40 m, a squared distance of 1600000000 is
// accepted and anything less is too close.
bool within_turret_spacing(const DeployableTuning& tuning, u128 distance_squared) {
  const u128 spacing = static_cast<u128>(tuning.turret_spacing_metres) * 1000u;
  return distance_squared < spacing * spacing;
}

bool beyond_operator_range(const PowerGridMatch& match, std::uint8_t operator_handle, std::int32_t x, std::int32_t z) {
  const ShipState* ship = fleet_ship(match, operator_handle);
  // An unknown ship counts as in range; both callers here have already turned that case away.
  if (ship == nullptr) return false;
  const std::int64_t sx = std::int64_t{ship->position.x} * 1000;
  const std::int64_t sz = std::int64_t{ship->position.y} * 1000;
  const u128 range = static_cast<u128>(match.deployables().tuning().operator_range_metres) * 1000u;
  return planar_squared(sx, sz, x, z) > range * range;
}

std::uint64_t friendly_supporting_node_load(const PowerGridMatch& match, Team team, std::uint16_t socket) {
  std::uint64_t load = 0;
  for (const auto& slot : match.deployables().slots()) {
    if (slot.occupied() && slot.team == team && slot.socket == socket && !is_down(slot.phase)) ++load;
  }
  return load;
}

std::optional<__int128> bot_frontline_progress_millimeter_world(const PowerGridMatch& match, Team team,
                                                                std::int32_t x, std::int32_t z) {
  if (team != Team::A && team != Team::B) return std::nullopt;
  const auto& topology = match.network().topology();
  const std::size_t swapped = match.network().side_assignment() == SideAssignment::Swapped ? 1 : 0;
  // Swapped sides flip the index between 0 and 1, so own names the team's hangar under the current
  // side assignment.
  const std::size_t own = static_cast<std::size_t>(team) ^ swapped;
  const std::size_t a_root = topology.hangars()[own].root;
  const std::size_t b_root = topology.hangars()[own ^ 1u].root;
  const auto sockets = topology.sockets();
  if (a_root >= sockets.size() || b_root >= sockets.size()) return std::nullopt;
  const __int128 ax = sockets[a_root].position.x;
  const __int128 az = sockets[a_root].position.y;
  const __int128 bx = sockets[b_root].position.x;
  const __int128 bz = sockets[b_root].position.y;
  // The dot product of the line from own root to enemy root with the line from own root to the
  // point. It is 0 at the own root and grows toward the enemy's: with roots at (0, 0) and (100, 0)
  // m, x = 25000 mm gives 2500000, a quarter of the 10000000 at the enemy root.
  return (bx - ax) * (x - ax * 1000) + (bz - az) * (z - az * 1000);
}

// Walks the sockets from a rotated start, tries ring positions around each supporting one and
// keeps the best candidate. Returns nothing when the operator is inactive, a capacity is reached
// or one of the operator's deployables is not operational.
std::optional<DeployablePlacementProposal> AuthoritativeDeployableControlWorld::placement_proposal(
    const PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena, std::uint8_t operator_handle,
    DeployableConfiguration configuration, std::uint8_t rotation, std::span<const MillimetrePosition> reserved) {
  const DeployableTuning& tuning = match.deployables().tuning();
  const PlacementFootprint footprint = footprint_of(tuning);
  const ShipState* ship = fleet_ship(match, operator_handle);
  if (ship == nullptr || !ship->active) return std::nullopt;
  const Team team = ship->team;
  std::size_t own = 0;
  std::size_t team_owned = 0;
  for (const auto& slot : match.deployables().slots()) {
    if (!slot.occupied()) continue;
    if (slot.operator_index == operator_handle) {
      ++own;
      if (slot.phase != DeployablePhase::Operational) return std::nullopt;
    }
    if (slot.team == team) ++team_owned;
  }
  if (own >= tuning.personal_capacity || team_owned >= tuning.team_capacity) return std::nullopt;
  const auto sockets = match.network().topology().sockets();
  const auto states = match.network().sockets();
  if (sockets.empty()) return std::nullopt;
  reserved = reserved.first(std::min<std::size_t>(reserved.size(), 3));

  struct Best {
    DeployablePlacementProposal proposal;
    __int128 progress = 0;
    u128 spacing = 0;
    std::uint64_t load = 0;
  };
  std::optional<Best> best;
  std::size_t supporting = 0;
  const std::size_t count = sockets.size();
  const std::size_t start = rotation % count;
  for (std::size_t i = 0; i < count && supporting < kProposalSockets; ++i) {
    const std::size_t k = (start + i) % count;
    if (k > std::numeric_limits<std::uint16_t>::max() || k >= states.size()) return std::nullopt;
    const SocketState& state = states[k];
    if (state.owner != team || state.progress_permille != 1000 || state.hull == 0 || !state.powered) continue;
    const std::uint32_t n = static_cast<std::uint32_t>(supporting++);
    const auto socket = static_cast<std::uint16_t>(k);
    const std::uint64_t load = friendly_supporting_node_load(match, team, socket);
    for (std::uint32_t j = 0; j < kCandidatesPerSocket; ++j) {
      const std::uint32_t s = n + rotation + j;
      const Direction& d = kDirections[s % 8];
      // The low three bits of s pick the direction and the next two the ring, inverted so that
      // ring indices run downward: s = 0 gives index 3, 216 m, and s = 8 gives index 2, 168 m.
      // Thirty-two successive values visit each pair once.
      const std::int64_t ring = kRingMetres[((~s) >> 3) % 4];
      const std::int64_t cx = (std::int64_t{sockets[k].position.x} + d.x * ring) * 1000;
      const std::int64_t cz = (std::int64_t{sockets[k].position.y} + d.z * ring) * 1000;
      // A position outside 32 bits ends the whole search, not just this candidate.
      if (cx < std::numeric_limits<std::int32_t>::min() || cx > std::numeric_limits<std::int32_t>::max() ||
          cz < std::numeric_limits<std::int32_t>::min() || cz > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
      const auto x = static_cast<std::int32_t>(cx);
      const auto z = static_cast<std::int32_t>(cz);
      if (!within_bounds(arena, x, z, footprint) || protected_footprint(match, x, z, footprint) ||
          beyond_operator_range(match, operator_handle, x, z)) {
        continue;
      }
      u128 spacing = nearest_reserved_deployable_distance_squared(match, false, 0, x, z);
      for (const auto& other : reserved) spacing = std::min(spacing, planar_squared(other[0], other[2], x, z));
      if (within_turret_spacing(tuning, spacing)) continue;
      const BotPlacementSupportKey key{x, z, footprint.half_width, footprint.half_depth};
      std::optional<PlacementSupport> support = support_cache_.find(key);
      if (!support) {
        const auto found =
            support_with_maximum_top(arena, x, z, footprint.half_width, footprint.half_depth, kProposalMaximumTop);
        if (!found) continue;
        support_cache_.insert(key, *found);
        support = *found;
      }
      // The height is the support's own top, so the height gap is 0 and that test cannot fail
      // here.
      MillimetrePosition position{x, support->top, z};
      if (placement_constraint(match, arena, position, support) != PlacementConstraint::Clear) continue;
      if (match.deployable_placement_admission(team, x, z, socket, 0).verdict != 0) continue;
      const auto progress = bot_frontline_progress_millimeter_world(match, team, x, z);
      if (!progress) continue;
      // Equal progress is settled by the wider spacing, then by the lower load on the socket; a
      // full tie keeps the earlier candidate, so the rotation can decide it.
      const bool better = !best || *progress < best->progress ||
                          (*progress == best->progress &&
                           (spacing > best->spacing || (spacing == best->spacing && load < best->load)));
      if (better) best = Best{{position, d.yaw, socket, configuration}, *progress, spacing, load};
    }
  }
  if (!best) return std::nullopt;
  return best->proposal;
}

const DeployableRequestRecord& AuthoritativeDeployableControlWorld::apply_operator_request(
    PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena, std::size_t player_slot,
    std::uint8_t operator_handle, const qorv_protocol::DeployableRequest& request) {
  // at throws on a slot outside the records. emplace then replaces that player's previous record,
  // so the returned reference shows this request only until the next one for the slot or a reset.
  auto& slot = request_records_.at(player_slot);
  const DeployableControlAction& action = request.action;
  DeployableRequestRecord& record = slot.emplace();
  record.revision = request.revision;
  const ShipState* ship = fleet_ship(match, operator_handle);
  auto& field = match.deployables_mut();

  if (action.kind == DeployableControlAction::Kind::Cancel) {
    record.kind = OperatorRequestKind::Cancellation;
    if (match.outcome().complete) {
      record.refusal = PlacementRejection::MatchInactive;
    } else if (ship == nullptr) {
      record.refusal = PlacementRejection::OperatorUnknown;
    } else if (const auto cancelled = field.request_cancellation(operator_handle, ship->team, request.revision)) {
      record.other = *cancelled;
    } else {
      record.refusal = cancelled.error();
    }
    return record;
  }

  record.kind = OperatorRequestKind::Placement;
  if (ship == nullptr) {
    record.refusal = PlacementRejection::OperatorUnknown;
    return record;
  }
  const bool relocate = action.kind == DeployableControlAction::Kind::Relocate;
  MillimetrePosition position = action.position_mm;
  // A verdict of 0 means clear; the range and spacing tests run only while it is still 0, so the
  // first reason found is kept. From here on position carries the support's height if one was
  // found.
  std::uint8_t verdict = static_cast<std::uint8_t>(placement_constraint(match, arena, position, std::nullopt));
  if (verdict == 0 && beyond_operator_range(match, operator_handle, position[0], position[2])) {
    verdict = static_cast<std::uint8_t>(PlacementConstraint::Obstructed);
  }
  if (verdict == 0) {
    // A relocation does not count the operator's own deployable against itself.
    const auto own = relocate ? field.operator_snapshot(operator_handle) : std::nullopt;
    const u128 spacing = nearest_reserved_deployable_distance_squared(match, own.has_value(), own ? own->id : 0,
                                                                      position[0], position[2]);
    if (within_turret_spacing(field.tuning(), spacing)) verdict = static_cast<std::uint8_t>(PlacementConstraint::Obstructed);
  }
  // These two override whatever the place tests found, the finished match ahead of the inactive
  // ship.
  if (match.outcome().complete) {
    verdict = kVerdictMatchComplete;
  } else if (!ship->active) {
    verdict = kVerdictOperatorInactive;
  }
  const DeployablePlacementRequest placement{
      .x = position[0],
      .y = position[1],
      .z = position[2],
      .yaw = action.yaw_millidegrees,
      .sequence = request.revision,
      .socket = action.socket,
      .configuration = static_cast<DeployableConfiguration>(action.configuration & 3),
      .replace = relocate};
  const DeployableAdmission admission =
      match.deployable_placement_admission(ship->team, position[0], position[2], action.socket, verdict);
  // The field gets the request even with a failing verdict, so a refusal reaches the record
  // through this one result whichever test caused it.
  const auto placed = field.request_placement(operator_handle, ship->team, placement, admission.quality,
                                              admission.verdict);
  if (placed) {
    record.placement = static_cast<std::int64_t>(placed->id);
    if (placed->replaced) record.other = placed->replaced_id;
  } else {
    record.refusal = placed.error();
  }
  return record;
}

}  // namespace qorv_runtime
