/*
 * Picks repeatable starting places in a prepared arena for two set-ups: a pair of ships facing off
 * on level ground, and one ship flying at a boundary wall. The selectors search the arena and
 * return plain staging values; the transform functions turn such values into a position,
 * orientation and velocity, and refuse results that are not finite. A wall run continues into
 * reset_wall_impact_ship, which derives yaw and speed back from the transform. Queries share the
 * caller's scratch object. Finding no suitable place is reported as an invalid acceptance
 * position, while a failing query passes its own error on.
 */
#include "qorv_runtime/physical_ship_world/staging.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/acceptance_staging.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::physical_ship_world::staging {
namespace {

using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::ArenaCollisionKind;
using qorv_arena_data::PreparedArenaData;
using qorv_arena_data::collision_query::ArenaCollisionQueryScratch;
using qorv_arena_data::collision_query::ArenaQueryResult;
using qorv_arena_data::collision_query::ArenaSupportQuery;
using qorv_arena_data::collision_query::ArenaVector3;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using qorv_simulation::SimulationInputError;
using Error = PhysicalShipWorldUpdateError;

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFullVitality = 100.0f;
constexpr std::string_view kBoundaryPrefix = "gen-boundary-";
constexpr std::string_view kBodySuffix = "/body";
// This is the length of the prefix alone; the suffix test raises the shortest id that can pass to
// 18 characters.
constexpr std::size_t kShortestBoundaryId = 13;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> invalid_position() { return fail(Error::Kind::InvalidAcceptancePosition); }

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A finite quaternion whose squared length lies within 0.999..1.001.
bool usable(const PhysicsOrientation& q) {
  // If finite components overflow when squared, the sum is infinite and fails the upper bound.
  const float squared = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && squared >= 0.999f &&
         squared <= 1.001f;
}

// The highest support of the staging categories under the footprint of
// centre (x, z) and half extents (half, half), terrain included, no ceiling.
ArenaQueryResult<std::optional<float>> support_top(const PreparedArenaData& arena, ArenaCollisionQueryScratch& scratch,
                                                   float x, float z, float half) {
  // There are three outcomes to keep apart: an error from the query, an empty value where nothing
  // supports the footprint, and a height.
  ArenaSupportQuery query;
  query.geometry = {x, z, half, half};
  query.policy = {kStagingSupportMask, std::numeric_limits<float>::infinity(), false};
  return scratch.support_surface_top_within_including_terrain(arena, query);
}

// A unit world axis in plan.
struct PlanAxis {
  float x = 0.0f;
  float z = 0.0f;
};

// The directions a combat-feel cell tries for its second ship, in order.
constexpr std::array<PlanAxis, 4> kPairDirections{{{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f}}};

// The combat-feel pair whose first ship stands at the cell centre (ax, az):
// none when the cell does not qualify.
std::expected<std::optional<CombatFeelStaging>, Error> pair_at(const PreparedArenaData& arena,
                                                               ArenaCollisionQueryScratch& scratch, float ax, float az,
                                                               float r) {
  // The first ship's ground does not depend on the direction, so it is looked up once, and a cell
  // without support is dropped before a direction is tried.
  const auto first = support_top(arena, scratch, ax, az, r);
  if (!first) return std::unexpected(Error::of(first.error()));
  if (!*first) return std::nullopt;
  for (const PlanAxis d : kPairDirections) {
    const float bx = ax + d.x * kCombatFeelSeparation;
    const float bz = az + d.z * kCombatFeelSeparation;
    const auto second = support_top(arena, scratch, bx, bz, r);
    // A failed query ends the whole search, while a direction that merely does not suit moves on
    // to the next one.
    if (!second) return std::unexpected(Error::of(second.error()));
    // A difference that is not a number is not above the tolerance.
    if (!*second || std::fabs(**first - **second) > kCombatFeelLevelTolerance) continue;
    // fmax passes a top that is not a number over in favour of the other.
    const float y = std::fmax(**first, **second) + kStagedHoverHeight;
    // Both ends share one height, taken from the higher top, so the path between the ships is
    // level and clears the lower ground by at least the hover height.
    const ArenaVector3 start{ax, y, az};
    const ArenaVector3 end{bx, y, bz};
    // The boxes are grown by r on each axis, which lets a single line stand for a ship of that
    // half size moving from one place to the other.
    const auto box = scratch.first_collision_expanded(arena, start, end, {r, r, r}, kCombatFeelSweepMask);
    if (!box) return std::unexpected(Error::of(box.error()));
    if (*box) continue;
    // Terrain is swept separately from the boxes; the pair needs both sweeps to find nothing.
    const auto ground = scratch.first_terrain_collision_fraction(arena, start, end, kCombatFeelSweepMask, r);
    if (!ground) return std::unexpected(Error::of(ground.error()));
    if (*ground) continue;
    CombatFeelStaging staging;
    staging.first_position = {ax, y, az};
    staging.second_position = {bx, y, bz};
    // Negated zero components stay -0, so the yaws keep their signs.
    staging.first_yaw_degrees = std::atan2(-d.z, d.x) * kDegreesPerRadian;
    // A yaw here is atan2(x, z) of the facing. The second ship looks back along -d at the first,
    // while the first faces (-d.z, d.x), at right angles to the line between them. For d = (0, 1)
    // the yaws are -90 and -180 degrees.
    staging.second_yaw_degrees = std::atan2(-d.x, -d.z) * kDegreesPerRadian;
    return staging;
  }
  return std::nullopt;
}

bool boundary_box(const ArenaCollisionBox& box) {
  return box.kind == ArenaCollisionKind::Box && (box.category_bits & kBoundaryWallCategory) != 0;
}

// A wall and the line a ship meets it on.
struct WallLine {
  // Position in the arena's collision_boxes list, so it holds only for the arena it was found in.
  std::uint32_t index = 0;
  // Unit vector in plan (x, z), pointing out of the wall towards the ship's side; the ship flies
  // against it.
  std::array<float, 2> direction{};
  // Point in plan on the wall's face, from which distances to the ship are counted.
  std::array<float, 2> anchor{};
  float yaw_degrees = 0.0f;
};

std::optional<WallLine> south_wall(const PreparedArenaData& arena) {
  const auto& boxes = arena.collision_boxes;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const ArenaCollisionBox& box = boxes[i];
    if (box.id != kSouthWallBoxId || !boundary_box(box)) continue;
    // The subtraction is done in 64 bits so that extreme 32-bit coordinates cannot overflow. With
    // centre 10 and half extent 4 the low face lies at z = 6, and the ship waits below that and
    // flies towards higher z, which is yaw 0.
    const auto face_z = static_cast<std::int64_t>(box.center_z) - box.half_extent_z;
    return WallLine{
        static_cast<std::uint32_t>(i), {0.0f, -1.0f}, {kSouthWallAnchorX, static_cast<float>(face_z)}, 0.0f};
  }
  return std::nullopt;
}

// The boundary body of smallest id, met from the arena's centre side across
// its thinner axis.
std::optional<WallLine> straight_wall(const PreparedArenaData& arena) {
  const auto& boxes = arena.collision_boxes;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const ArenaCollisionBox& box = boxes[i];
    // An id must match at both ends, and the box must be tall enough, so low boundary pieces are
    // passed over even when their ids fit.
    if (!boundary_box(box) || box.id.size() < kShortestBoundaryId || !box.id.starts_with(kBoundaryPrefix) ||
        !box.id.ends_with(kBodySuffix) || box.half_extent_y < kWallMinimumHalfHeight) {
      continue;
    }
    // Byte order; the first of equal ids stays.
    if (!chosen || box.id < boxes[*chosen].id) chosen = i;
  }
  if (!chosen) return std::nullopt;
  const ArenaCollisionBox& wall = boxes[*chosen];
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  const float cx = static_cast<float>(wall.center_x);
  const float cz = static_cast<float>(wall.center_z);
  std::array<float, 2> direction{};
  // The smaller half extent marks the axis through the wall's thickness; equal extents fall to z.
  // The other component stays 0, so the ship meets the broad face head on.
  if (wall.half_extent_x < wall.half_extent_z) {
    // The wall is compared with the middle of the arena. For 20 tiles of size 10 the middle is
    // 100: a wall at x = 5 gets 1 and one at 195 gets -1, both pointing inwards. A wall exactly at
    // the middle gets 1.
    direction[0] = cx <= veva_varu::numeric::u32_to_f32(arena.grid_width) * tile / 2.0f ? 1.0f : -1.0f;
  } else {
    direction[1] = cz <= veva_varu::numeric::u32_to_f32(arena.grid_height) * tile / 2.0f ? 1.0f : -1.0f;
  }
  // Only the chosen axis moves, because the other direction component is 0: centre 5 with half
  // extent 2 and direction 1 puts the face at 7.
  const std::array<float, 2> anchor{cx + direction[0] * static_cast<float>(wall.half_extent_x),
                                    cz + direction[1] * static_cast<float>(wall.half_extent_z)};
  // The signs are turned round so that the ship faces the wall; direction (1, 0) gives -90
  // degrees.
  const float yaw = std::atan2(-direction[0], -direction[1]) * kDegreesPerRadian;
  return WallLine{static_cast<std::uint32_t>(*chosen), direction, anchor, yaw};
}

}  // namespace

// A turn about the y axis, built from half the angle as quaternions require: 180 degrees gives w
// near 0 and y near 1.
PhysicsOrientation yaw_orientation(float yaw_degrees) {
  const float half = yaw_degrees * kRadiansPerDegree * 0.5f;
  return PhysicsOrientation{std::cos(half), 0.0f, std::sin(half), 0.0f};
}

// Undoes yaw_orientation for turns about y alone; the x and z components are ignored. The result
// is not wrapped to half a turn: negating both parts of a 90 degree quaternion describes the same
// facing but yields -270.
float yaw_degrees_of(const PhysicsOrientation& orientation) {
  return 2.0f * std::atan2(orientation.y, orientation.w) * kDegreesPerRadian;
}

// Accepts only pairs that damage could leave when the shield goes first. Shield 40 with armor 100
// and shield 0 with armor 60 pass; 40 with 60 is refused, and so is 0 with 0, since armor must
// remain. Values that are not numbers fail the range test. A shield of negative zero is returned
// as plain zero.
std::expected<CombatFeelVitality, Error> combat_feel_vitality(float shield, float armor) {
  const bool in_range = shield >= 0.0f && shield <= kFullVitality && armor >= 0.0f && armor <= kFullVitality;
  const bool layered = shield > 0.0f ? armor == kFullVitality : armor > 0.0f;
  if (!in_range || !layered) return fail(Error::Kind::InvalidAcceptancePair);
  // Such a pair is what plain damage makes of a fresh ship, the shield
  // first; it is given as asked (rebuilding it by damage would round the
  // values under 50).
  return CombatFeelVitality{shield == 0.0f ? 0.0f : shield, armor};
}

std::expected<CombatFeelStaging, Error> select_combat_feel_staging(const PreparedArenaData& arena,
                                                                   ArenaCollisionQueryScratch& scratch,
                                                                   float probe_half_size) {
  const std::int64_t width = arena.grid_width;
  const std::int64_t height = arena.grid_height;
  // Cells on the rim are never tried, so a side of at least 3 is needed to leave one interior
  // cell.
  if (width < 3 || height < 3 || !std::isfinite(probe_half_size) || !(probe_half_size > 0.0f)) {
    return invalid_position();
  }
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  const std::int64_t centre_x = width / 2;
  const std::int64_t centre_z = height / 2;
  // Rings of growing Chebyshev distance; rows (z) low to high, columns (x)
  // low to high; interior cells only.
  for (std::int64_t d = 0; d <= std::max(width, height); ++d) {
    for (std::int64_t j = centre_z - d; j <= centre_z + d; ++j) {
      if (j < 1 || j > height - 2) continue;
      const bool full_row = j == centre_z - d || j == centre_z + d;
      // The top and bottom rows of a ring are walked in full, the rows between only at their two
      // end columns, 2 * d apart. At d = 0 the row counts as full, which keeps the step from being
      // 0 and the inner loop from never ending.
      const std::int64_t step = full_row ? 1 : 2 * d;
      for (std::int64_t i = centre_x - d; i <= centre_x + d; i += step) {
        if (i < 1 || i > width - 2) continue;
        // Half a tile is added to reach the middle of the cell: column 3 with tile size 10 gives
        // 35.
        const float ax = (static_cast<float>(i) + 0.5f) * tile;
        const float az = (static_cast<float>(j) + 0.5f) * tile;
        auto pair = pair_at(arena, scratch, ax, az, probe_half_size);
        if (!pair) return std::unexpected(pair.error());
        if (*pair) return **pair;
      }
    }
  }
  return invalid_position();
}

std::expected<PhysicsTransform, Error> combat_feel_transform(const std::array<float, 3>& position, float yaw_degrees) {
  PhysicsTransform transform;
  transform.position = {position[0], position[1], position[2]};
  transform.orientation = yaw_orientation(yaw_degrees);
  // A yaw that is not finite spoils the quaternion and is caught here, so it needs no test of its
  // own.
  if (!finite(transform.position) || !usable(transform.orientation)) return invalid_position();
  return transform;
}

std::expected<WallImpactStaging, Error> select_wall_impact_staging(const PreparedArenaData& arena,
                                                                   ArenaCollisionQueryScratch& scratch,
                                                                   bool south_wall_case) {
  const std::optional<WallLine> wall = south_wall_case ? south_wall(arena) : straight_wall(arena);
  if (!wall) return invalid_position();
  // The ground is sampled a set distance out from the face, on the ship's side, since that is the
  // surface the ship will hover over.
  const float probe_x = wall->anchor[0] + wall->direction[0] * kWallProbeDistance;
  const float probe_z = wall->anchor[1] + wall->direction[1] * kWallProbeDistance;
  const auto top = support_top(arena, scratch, probe_x, probe_z, kWallProbeHalfExtent);
  if (!top) return std::unexpected(Error::of(top.error()));
  if (!*top) return invalid_position();
  // The chunk is looked up from the same box index that is stored, so the two always describe one
  // wall.
  const auto chunk = arena.spatial.collision_owner_chunk_index(wall->index);
  if (!chunk) return invalid_position();
  WallImpactStaging staging;
  staging.box_index = wall->index;
  staging.chunk_index = *chunk;
  staging.direction = wall->direction;
  staging.anchor = wall->anchor;
  staging.yaw_degrees = wall->yaw_degrees;
  staging.top = **top;
  staging.south_wall_case = south_wall_case;
  return staging;
}

std::expected<PhysicsTransform, Error> wall_impact_transform(const WallImpactStaging& staging, float distance,
                                                             float speed) {
  // Speed must not be negative, because the direction of flight is fixed by the wall. Distance may
  // be: it then lies on the other side of the anchor.
  if (!std::isfinite(distance) || !std::isfinite(speed) || speed < 0.0f) return invalid_position();
  const auto& [dx, dz] = staging.direction;
  PhysicsTransform transform;
  transform.position = {staging.anchor[0] + dx * distance, staging.top + kStagedHoverHeight,
                        staging.anchor[1] + dz * distance};
  transform.orientation = yaw_orientation(staging.yaw_degrees);
  // Velocity runs against the wall's outward direction. For direction (1, 0), distance 6 and speed
  // 20 the ship stands 6 beyond the anchor in x and moves at (-20, 0, 0).
  transform.linear_velocity = {-dx * speed, 0.0f, -dz * speed};
  // Finite inputs can still overflow when multiplied or added, so the results are checked as well.
  if (!finite(transform.position) || !finite(transform.linear_velocity) || !usable(transform.orientation)) {
    return invalid_position();
  }
  return transform;
}

std::expected<WallImpactMotion, Error> wall_impact_motion(const PhysicsTransform& transform) {
  const float yaw = yaw_degrees_of(transform.orientation);
  if (!std::isfinite(yaw)) return std::unexpected(Error::of(SimulationInputError::non_finite("yaw_degrees")));
  const auto& v = transform.linear_velocity;
  // Only the size of the planar velocity is kept, so the speed is never negative; vertical motion
  // does not count. Squares too large for a float make it infinite, which is refused below.
  const float speed = std::sqrt(v.x * v.x + v.z * v.z);
  if (!std::isfinite(speed)) {
    return std::unexpected(Error::of(SimulationInputError::non_finite("solid impact velocity")));
  }
  return WallImpactMotion{yaw, speed};
}

std::expected<void, Error> reset_wall_impact_ship(PhysicalPlayerShip& ship, const PhysicsTransform& transform,
                                                  bool clear_static_cooldown, bool boost_input_armed) {
  // Checked before anything is stored: a refused reset leaves the ship as it
  // was.
  const auto motion = wall_impact_motion(transform);
  if (!motion) return std::unexpected(motion.error());
  // Saved so that the full reset cannot change whether the ship takes part; it is put back
  // afterwards.
  const bool active = ship.active;
  ship.transform = transform;
  acceptance_staging::apply_full_reset(ship, motion->yaw_degrees);
  // Set after the full reset so that these values are the ones that last. The flight model starts
  // with the same forward speed as the transform's planar velocity.
  ship.flight.local_forward_velocity = motion->forward_speed;
  ship.flight.boost_input_armed = boost_input_armed;
  ship.active = active;
  // Without the request, the cooldown stays as the full reset left it.
  if (clear_static_cooldown) ship.static_damage_cooldown_remaining = 0.0f;
  return {};
}

}  // namespace qorv_runtime::physical_ship_world::staging
