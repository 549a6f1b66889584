/*
 * Moves the physical ships by one fixed tick. Each present slot is worked on as a copy:
 * advance_slot matches it to its roster entry and fleet ship, then deactivates it, holds it still,
 * brings it back or flies it. For flight, stage_motion works out the new pose, sweeping the hull
 * against the arena, and only then is energy taken, the pose sent to the host and the new state
 * stored. synchronize_physical_ship_positions belongs after that pass: it copies the positions of
 * active ships back to the fleet and fails on a ship the fleet has already deactivated.
 */
#include "qorv_runtime/physical_ship_motion.h"

#include <cmath>
#include <limits>

#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_query/trace.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_sweep/static_contact.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vector_forms.h"

namespace qorv_runtime::physical_ship_motion {
namespace {

using namespace qorv_runtime::vector_forms;
using physical_ship_sweep::compound_contact::CollisionBox;
using physical_ship_sweep::compound_contact::SweptCompound;
using physical_ship_sweep::compound_contact::Vector3;
using physical_ship_sweep::compound_contact::static_contact::StaticClipState;
using physical_ship_sweep::compound_contact::static_contact::StaticSolid;
using physical_ship_world::PhysicalPlayerShip;
using qorv_arena_data::collision_query::ArenaCollisionQueryError;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_simulation::SimulationInputError;
using UpdateError = PhysicalShipWorldUpdateError;

constexpr float kDt = qorv_simulation::kFixedTickSeconds;
// Length below which a flattened axis has no usable direction, and also the smallest determinant
// that world_planar_to_local divides by.
constexpr float kDegenerateAxis = 0.0001f;
// A fraction of the step, not a distance: a hit at or below it counts as no room to move at all.
constexpr float kBlockedThreshold = 0.0001f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr std::uint16_t kHoldTicks = physical_ship_world::kMaterializationHoldTicks;

std::unexpected<UpdateError> simulation(SimulationInputError e) { return std::unexpected(UpdateError::of(e)); }
std::unexpected<UpdateError> arena_error(ArenaCollisionQueryError e) { return std::unexpected(UpdateError::of(e)); }
std::unexpected<UpdateError> host_error(qorv_host_api::HostPhysicsError e) { return std::unexpected(UpdateError::of(e)); }

// The rotation terms the motion reads, each pair product fused and doubled.
struct Heading {
  // The digits are row and column, so m00, m10, m20 is where local X points in the world and m02,
  // m12, m22 is where local Z points.
  float m00, m10, m20, m02, m12, m22;
};

// Expects a unit quaternion. A quarter turn about Y, with w and y at 0.7071, gives m00 = 0, m20 =
// -1, m02 = 1 and m22 = 0, so local forward points along world +X.
Heading heading_of(const PhysicsOrientation& q) {
  const auto twice = [](float v) { return v + v; };
  Heading h;
  h.m00 = 1.0f - twice(std::fma(q.y, q.y, q.z * q.z));
  h.m10 = twice(std::fma(q.x, q.y, q.w * q.z));
  h.m20 = twice(std::fma(q.x, q.z, -(q.w * q.y)));
  h.m02 = twice(std::fma(q.x, q.z, q.w * q.y));
  h.m12 = twice(std::fma(q.y, q.z, -(q.x * q.w)));
  h.m22 = 1.0f - twice(std::fma(q.x, q.x, q.y * q.y));
  return h;
}

// Horizontal right (r) and forward (f) axes.
struct PlanarAxes {
  // The axes are not rescaled after their height is dropped, so a tilted ship can have axes
  // shorter than 1.
  float rx, rz, fx, fz;
};

PlanarAxes planar_axes(const Heading& h) {
  return {std::fma(h.m02, 0.0f, h.m00), std::fma(h.m22, 0.0f, h.m20), h.m00 * 0.0f + h.m02, h.m20 * 0.0f + h.m22};
}

float planar_length(float a, float b) { return std::sqrt(std::fma(a, a, b * b)); }

// Half extents along world X and Z of the rectangle around the turned hull: each local half extent
// is spread over the world axes by the absolute direction of its own axis. For 2 across and 5
// along, no turn gives (2, 5), a quarter turn (5, 2) and 45 degrees about (4.95, 4.95).
std::array<float, 2> footprint(const PlanarAxes& axes, const std::array<float, 3>& half) {
  const float hx = half[0];
  const float hz = half[2];
  const float r = planar_length(axes.rx, axes.rz);
  const float f = planar_length(axes.fx, axes.fz);
  // An axis that points almost straight up has no direction on the ground, so it falls back to the
  // unturned one instead of dividing by a length near 0.
  const std::array<float, 2> right =
      r < kDegenerateAxis ? std::array<float, 2>{hx, 0.0f}
                          : std::array<float, 2>{std::fabs(axes.rx / r) * hx, std::fabs(axes.rz / r) * hx};
  const std::array<float, 2> forward =
      f < kDegenerateAxis ? std::array<float, 2>{0.0f, hz}
                          : std::array<float, 2>{std::fabs(axes.fx / f) * hz, std::fabs(axes.fz / f) * hz};
  return {right[0] + forward[0], right[1] + forward[1]};
}

bool finite3(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The arena solid of one collision box, corners relative to its centre.
struct SweepSolid {
  StaticSolid solid;
  Vector3 centre{};
  Vector3 half{};
  // Edge directions for the cross-product axes. The first three are also the face normals of a
  // plain box; the fourth is used only for a ramp, which raises edge_count to 4.
  std::array<Vector3, 4> edges{};
  std::size_t edge_count = 3;
  bool ramp = false;
  Vector3 face_normal{};
};

SweepSolid sweep_solid(const qorv_arena_data::ArenaCollisionBox& box) {
  using veva_varu::numeric::i128_to_f32;
  SweepSolid s;
  s.centre = {i128_to_f32(box.center_x), i128_to_f32(box.center_y), i128_to_f32(box.center_z)};
  const float hx = i128_to_f32(box.half_extent_x);
  const float hy = i128_to_f32(box.half_extent_y);
  const float hz = i128_to_f32(box.half_extent_z);
  s.half = {hx, hy, hz};
  std::array<float, 4> tops{hy, hy, hy, hy};
  s.ramp = box.kind == qorv_arena_data::ArenaCollisionKind::Ramp;
  s.edges = {Vector3{1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, 0.0f, 1.0f}, Vector3{}};
  if (s.ramp) {
    const float a = i128_to_f32(box.slope_axis_x);
    const float b = i128_to_f32(box.slope_axis_z);
    // The ramp's top is the plane y = q * x + p * z around the centre. With slope axis (1, 0), hx
    // = 4 and hy = 2, q is 0.5, so the top runs from -2 at -hx, level with the bottom, up to 2 at
    // +hx.
    const float q = (a * hy) / hx;
    const float p = (b * hy) / hz;
    // The order is -x-z, +x-z, -x+z, +x+z. The bottom four and top four of solid.corners follow
    // the same order, so tops[i] has to match it.
    const float corner_x[] = {-hx, hx, -hx, hx};
    const float corner_z[] = {-hz, -hz, hz, hz};
    for (int i = 0; i < 4; ++i) tops[i] = corner_x[i] * q + corner_z[i] * p;
    s.face_normal = {-q, 1.0f, -p};
    // Direction of the sloping edge, at right angles to face_normal: (1, q, 0) against (-q, 1, -p)
    // adds up to -q + q = 0. A slope along z alone has q = 0 and takes (0, p, 1).
    s.edges[3] = q != 0.0f ? Vector3{1.0f, q, 0.0f} : Vector3{0.0f, p, 1.0f};
    s.edge_count = 4;
  }
  s.solid.corners = {Vector3{-hx, -hy, -hz}, Vector3{hx, -hy, -hz}, Vector3{-hx, -hy, hz}, Vector3{hx, -hy, hz},
                     Vector3{-hx, tops[0], -hz}, Vector3{hx, tops[1], -hz}, Vector3{-hx, tops[2], hz},
                     Vector3{hx, tops[3], hz}};
  return s;
}

Vector3 sweep_cross(const Vector3& a, const Vector3& e) {
  return {std::fma(a[1], e[2], -(a[2] * e[1])), std::fma(a[2], e[0], -(a[0] * e[2])),
          std::fma(a[0], e[1], -(a[1] * e[0]))};
}

// The hit fraction of one swept box against one solid, or none.
std::optional<float> sweep_box_against(const physical_ship_sweep::compound_contact::SweptBox& box,
                                       const SweepSolid& s) {
  // A separating-axis test over the whole step, in the solid's own frame. Each candidate axis is
  // clipped into one shared state, and the first clip that fails ends the test without a hit. The
  // world-axis bounds go first because they are the cheapest way out.
  const Vector3 start = sub(box.start_centre, s.centre);
  const Vector3 end = sub(box.end_centre, s.centre);
  for (int a = 0; a < 3; ++a) {
    const float lo = std::fmin(start[a], end[a]) - box.aabb_half_extents[a];
    const float hi = std::fmax(start[a], end[a]) + box.aabb_half_extents[a];
    // The comparison is strict, so bounds that merely touch still go on to the axis tests.
    if (lo > s.half[a] || hi < -s.half[a]) return std::nullopt;
  }
  StaticClipState state;
  state.start = start;
  state.displacement = sub(end, start);
  for (const Vector3& axis : box.axes) {
    if (!s.solid.clip(state, box, axis)) return std::nullopt;
  }
  for (std::size_t e = 0; e < 3; ++e) {
    if (!s.solid.clip(state, box, s.edges[e])) return std::nullopt;
  }
  if (s.ramp && !s.solid.clip(state, box, s.face_normal)) return std::nullopt;
  for (const Vector3& axis : box.axes) {
    for (std::size_t e = 0; e < s.edge_count; ++e) {
      const Vector3 c = sweep_cross(axis, s.edges[e]);
      // Nearly parallel edges give a cross product close to 0, which is no usable axis. The limit
      // applies to the squared length, so 1e-8 means a length of 0.0001, and the negated
      // comparison skips NaN as well.
      if (!(std::fma(c[0], c[0], std::fma(c[1], c[1], c[2] * c[2])) >= 1e-8f)) continue;
      if (!s.solid.clip(state, box, c)) return std::nullopt;
    }
  }
  if (state.t_exit < 0.0f || state.t_enter > 1.0f) return std::nullopt;
  // With an overlap the direction decides. Movement against best_normal is a hit at 0, which
  // stage_motion treats as blocked; movement along it or away gives no hit, so a ship in contact
  // can still leave.
  if (state.overlapping) {
    if (dot(state.displacement, state.best_normal) < -0.0001f) return 0.0f;
    return std::nullopt;
  }
  return std::fmax(state.t_enter, 0.0f);
}

// The earliest hit of the swept hull against the arena's solids (categories
// 0x0E), or none.
std::expected<std::optional<float>, UpdateError> sweep_against_arena(
    const SweptCompound& compound, const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch) {
  // The bounds start inside out so that the first box replaces them. A compound without boxes
  // leaves them that way, the half extents come out as -infinity, and the call fails with the half
  // extent error below.
  constexpr float inf = std::numeric_limits<float>::infinity();
  Vector3 lo{inf, inf, inf};
  Vector3 hi{-inf, -inf, -inf};
  for (std::size_t i = 0; i < compound.count; ++i) {
    const auto& b = compound.boxes[i];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], std::fmin(b.start_centre[a], b.end_centre[a]) - b.aabb_half_extents[a]);
      hi[a] = std::fmax(hi[a], std::fmax(b.start_centre[a], b.end_centre[a]) + b.aabb_half_extents[a]);
    }
  }
  Vector3 centre{};
  Vector3 half{};
  for (int a = 0; a < 3; ++a) {
    centre[a] = (lo[a] + hi[a]) * 0.5f;
    half[a] = (hi[a] - lo[a]) * 0.5f;
  }
  if (half[0] < 0.0f || half[1] < 0.0f || half[2] < 0.0f) {
    return arena_error(ArenaCollisionQueryError::invalid_input("sweep half extent"));
  }
  if (!finite3(centre) || !finite3(lo) || !finite3(hi)) {
    return arena_error(ArenaCollisionQueryError::invalid_input("sweep geometry"));
  }
  // marks is indexed by collision box below, so a scratch sized for a different arena is refused
  // before anything is written to it.
  if (scratch.marks.size() != arena.collision_boxes.size()) {
    return arena_error(ArenaCollisionQueryError::invalid_prepared_data());
  }
  const auto& spatial = arena.spatial;
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  // floor, unlike truncation, keeps cells below 0 apart: with a tile of 10, -3 falls in cell -1
  // and 3 in cell 0.
  const auto cell = [tile](float v) { return veva_varu::numeric::f32_to_i64_saturating(std::floor(v / tile)); };
  const std::int64_t min_cx = cell(lo[0]);
  const std::int64_t max_cx = cell(hi[0]);
  const std::int64_t min_cz = cell(lo[2]);
  const std::int64_t max_cz = cell(hi[2]);
  // Several chunks may list the same box. Writing this walk's stamp to its mark lets later chunks
  // skip it.
  const std::uint32_t stamp = scratch.begin_walk();
  std::optional<float> first;
  const qorv_arena_data::collision_query::ArenaVector3 union_centre{centre[0], centre[1], centre[2]};
  const qorv_arena_data::collision_query::ArenaVector3 union_half{half[0], half[1], half[2]};
  for (const auto& chunk : spatial.chunks) {
    // A chunk's maximum is exclusive and its minimum inclusive: one with cells 0 to 8 is skipped
    // when the sweep starts at cell 8, but kept when the sweep ends at cell 0.
    if (chunk.cell_max_x_exclusive <= min_cx || chunk.cell_min_x > max_cx || chunk.cell_max_z_exclusive <= min_cz ||
        chunk.cell_min_z > max_cz) {
      continue;
    }
    const std::uint64_t begin = chunk.first_collision_box_index;
    const std::uint64_t end = begin + chunk.collision_box_index_count;
    // The index range and the indices in it are checked before use, and a bad one fails the whole
    // sweep, not just this chunk.
    if (end > spatial.chunk_collision_box_indices.size()) {
      return arena_error(ArenaCollisionQueryError::invalid_prepared_data());
    }
    for (std::uint64_t k = begin; k < end; ++k) {
      const std::uint32_t index = spatial.chunk_collision_box_indices[k];
      if (index >= arena.collision_boxes.size()) return arena_error(ArenaCollisionQueryError::invalid_prepared_data());
      if (scratch.marks[index] == stamp) continue;
      scratch.marks[index] = stamp;
      const auto& box = arena.collision_boxes[index];
      if ((box.category_bits & 0x0Eu) == 0) continue;
      // The same centre is given twice because union_half already contains the movement. This only
      // thins out the boxes before the exact test.
      if (!qorv_arena_data::collision_query::trace::collision_aabb_entry(box, union_centre, union_centre, union_half)) {
        continue;
      }
      const SweepSolid solid = sweep_solid(box);
      for (std::size_t i = 0; i < compound.count; ++i) {
        const auto hit = sweep_box_against(compound.boxes[i], solid);
        // Only the smallest fraction is kept, so the order of chunks and boxes does not affect the
        // result.
        if (hit && (!first || *hit < *first)) first = hit;
      }
    }
  }
  return first;
}

// The largest attitude-region weight at the point (0 without a region).
float attitude_region_weight(const qorv_arena_data::PreparedArenaData& arena, float x, float y, float z) {
  // Overlapping regions do not add up: weights of 0.3 and 0.7 at one point give 0.7. The found
  // flag lets the first matching volume set the result even if its weight ranks below the starting
  // 0.
  float best = 0.0f;
  bool found = false;
  for (const auto& volume : arena.camera_volumes) {
    const std::string_view id = volume.id;
    if (!id.ends_with("/hangar-chase") && !id.ends_with("/underpass-camera")) continue;
    const float w = qorv_arena_data::collision_query::camera_volume_blend_weight(volume, x, y, z);
    if (!found || veva_varu::total_order_compare(w, best) > 0) best = w;
    found = true;
  }
  return best;
}

PhysicsTransform held(const PhysicsTransform& t) {
  PhysicsTransform out = t;
  out.linear_velocity = {};
  return out;
}

// An axis outside -1 to 1 panics here instead of reaching flight.step as an oversized input.
std::int8_t axis_value(qorv_simulation::ControlAxis axis, std::string_view name) {
  const auto v = static_cast<std::int8_t>(axis);
  if (v < -1 || v > 1) {
    veva_varu::panic(std::string("game-domain control axes are always discrete: ") + std::string(name));
  }
  return v;
}

std::expected<void, UpdateError> write_pose(PhysicalPlayerShip& ship, qorv_host_api::PhysicsWorld& host,
                                            const PhysicsTransform& pose) {
  if (auto r = ship.set_native_transform(host, pose); !r) return host_error(r.error());
  return {};
}

UpdateError from_start(const PhysicalShipWorldStartError& e) {
  using K = PhysicalShipWorldStartError::Kind;
  // Kinds other than the two named here are reported as MissingSpawnHeight. An ArenaQuery error
  // has to carry an ArenaCollisionQueryError payload, or std::get throws.
  switch (e.kind) {
    case K::InvalidSpawnFacing: return UpdateError::of(UpdateError::Kind::InvalidSpawnFacing);
    case K::ArenaQuery:
      return UpdateError::of(std::get<ArenaCollisionQueryError>(e.payload));
    default: return UpdateError::of(UpdateError::Kind::MissingSpawnHeight);
  }
}

// A ship a suspended tick parked away from any staging pad while its fleet
// ship stayed in play: back where it was parked, at rest, with its shield
// and armour. It materializes again from 0 like a respawned ship.
std::expected<void, UpdateError> restore_parked(PhysicalPlayerShip& ship, qorv_host_api::PhysicsWorld& host) {
  const PhysicsTransform pose = held(ship.transform);
  if (auto r = write_pose(ship, host, pose); !r) return r;
  if (auto r = ship.set_native_active(host, true); !r) return host_error(r.error());
  ship.transform = pose;
  // The flight fields are cleared one by one because yaw_degrees has to survive: stage_motion
  // builds the orientation from it, and a yaw of 0 would turn the ship away from its parked
  // heading.
  ship.flight.local_lateral_velocity = 0.0f;
  ship.flight.local_forward_velocity = 0.0f;
  ship.flight.yaw_velocity_degrees_per_second = 0.0f;
  ship.flight.boost_elapsed_seconds = 0.0f;
  ship.flight.post_boost_velocity = 0.0f;
  ship.flight.boost_active = false;
  ship.flight.boost_input_armed = false;
  ship.materialization_queued = false;
  ship.manual_lift_delivered = false;
  ship.transform_changed = false;
  ship.parked = false;
  ship.active = true;
  return {};
}

// One present slot's motion; `ship` is a copy that the caller keeps only on
// success.
std::expected<void, UpdateError> advance_slot(PhysicalPlayerShip& ship,
                                              physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                              qorv_host_api::PhysicsWorld& host, const PlayerRoster& roster,
                                              qorv_simulation::PowerGridMatch& match,
                                              const qorv_arena_data::PreparedArenaData& arena) {
  ship.transform_changed = false;
  // A ship advances only when the records agree: the roster slot has an identity, that slot names
  // this ship's fleet handle, and the fleet knows the handle. The range check comes first because
  // player_id indexes the roster.
  if (ship.player_id >= kRosterSlots) return std::unexpected(UpdateError::of(UpdateError::Kind::MissingPlayer));
  const PlayerControlSlot& entry = roster.slots[ship.player_id];
  if (!entry.has_identity()) return std::unexpected(UpdateError::of(UpdateError::Kind::MissingPlayer));
  if (!entry.fleet_handle || *entry.fleet_handle != ship.fleet_handle) {
    return std::unexpected(UpdateError::of(UpdateError::Kind::MissingStrategicActor));
  }
  const qorv_simulation::ShipState* fleet_ship = match.fleet_mut().ship_by_handle_mut(ship.fleet_handle);
  if (fleet_ship == nullptr) return std::unexpected(UpdateError::of(UpdateError::Kind::MissingStrategicShip));
  const std::uint32_t available = qorv_simulation::available_energy(*fleet_ship);
  const bool fleet_active = fleet_ship->active;
  const std::uint32_t respawn_countdown = fleet_ship->respawn_countdown;
  const qorv_simulation::PlanarPosition position = fleet_ship->position;

  if (ship.active) {
    // The fleet decides whether a ship is in play. Once it drops out, the host body is switched
    // off and the tick ends here; the ship is queued straight away only if no respawn countdown is
    // running.
    if (!fleet_active) {
      if (auto r = ship.set_native_active(host, false); !r) return host_error(r.error());
      ship.shield_body_inactive = true;
      ship.active = false;
      ship.materialization_queued = respawn_countdown == 0;
      return {};
    }
    // The current tick is counted before the test: from 0, a hold of 3 ticks would keep the ship
    // still for two ticks and let it fly on the third. The cap then keeps the counter at
    // kHoldTicks.
    ship.materialization_elapsed_ticks =
        std::min<std::uint16_t>(veva_varu::saturating_add<std::uint16_t>(ship.materialization_elapsed_ticks, 1),
                                kHoldTicks);
    if (ship.materialization_elapsed_ticks < kHoldTicks) {
      const PhysicsTransform pose = held(ship.transform);
      if (auto r = write_pose(ship, host, pose); !r) return r;
      ship.transform.linear_velocity = {};
      return {};
    }
    // A remainder shorter than one tick becomes 0, not negative. fmax would turn NaN into 0, so
    // NaN is passed through separately.
    const auto count_down = [](float v) { return std::isnan(v) ? v : std::fmax(v - kDt, 0.0f); };
    // These timers sit after the materialization hold and before the position_held test, so they
    // stand still during the first and keep running during the second.
    ship.static_damage_cooldown_remaining = count_down(ship.static_damage_cooldown_remaining);
    ship.static_cue_cooldown_remaining = count_down(ship.static_cue_cooldown_remaining);
    ship.ramming_immunity_remaining = count_down(ship.ramming_immunity_remaining);
    for (auto& c : ship.ram_damage_cooldowns) c = veva_varu::saturating_sub<std::uint8_t>(c, 1);
    if (ship.position_held) {
      const PhysicsTransform pose = held(ship.transform);
      if (auto r = write_pose(ship, host, pose); !r) return r;
      ship.transform.linear_velocity = {};
      return {};
    }
    // The step runs on copies of flight and hover, which are stored only after the motion, the
    // energy and the host write have all succeeded.
    qorv_simulation::ShipFlightState flight = ship.flight;
    const auto step = flight.step(flight_control(entry.flight), available);
    if (!step) return simulation(step.error());
    // Boost is paid first, and lift needs its full cost from what is left: with 1000 available and
    // 700 used for boost, lift is possible only if it costs 300 or less.
    const std::uint32_t left = veva_varu::saturating_sub(available, step->boost_energy_milli);
    const bool lift = entry.flight.vertical_thrust && left >= kManualLiftCostMilli;
    qorv_simulation::HoverSuspensionState hover = ship.hover;
    const auto motion = stage_motion(ship, MotionRequest{&flight, &hover, step->planar_motion, lift}, arena,
                                     world.scratch, world.profile.hull_half_extents, world.profile.hull_boxes);
    if (!motion) return std::unexpected(motion.error());
    // Energy is taken only after stage_motion has succeeded, so a step that cannot be worked out
    // costs nothing.
    if (auto r = commit_flight_energy(match.fleet_mut(), ship.fleet_handle, step->boost_energy_milli,
                                      lift ? kManualLiftCostMilli : 0);
        !r) {
      return r;
    }
    if (auto r = write_pose(ship, host, motion->transform); !r) return r;
    ship.flight = flight;
    ship.hover = hover;
    ship.manual_lift_delivered = lift;
    ship.surface_attitude = motion->attitude;
    ship.transform = motion->transform;
    return {};
  }
  if (!fleet_active) {
    ship.materialization_queued = respawn_countdown == 0;
    ship.parked = false;  // out of play now: it comes back through a respawn
    return {};
  }
  // Respawn at the staging pad the fleet placed the ship on.
  const auto* pad = physical_ship_world::spawn::find_pad(arena, position.x, position.y);
  // The pad has priority: a parked ship whose fleet position has a pad takes the full respawn
  // below, with fresh shield and armour. Without a pad it is put back as it was.
  if (pad == nullptr && ship.parked) return restore_parked(ship, host);
  if (pad == nullptr) return std::unexpected(UpdateError::of(UpdateError::Kind::MissingSpawnHeight));
  const auto spawn = physical_ship_world::spawn::spawn_position(arena, world.scratch, *pad);
  if (!spawn) return std::unexpected(from_start(spawn.error()));
  const auto facing = physical_ship_world::spawn::spawn_orientation(pad->facing_x, pad->facing_z);
  if (!facing) return std::unexpected(from_start(facing.error()));
  PhysicsTransform pose;
  pose.position = {(*spawn)[0], (*spawn)[1], (*spawn)[2]};
  pose.orientation = facing->orientation;
  if (auto r = write_pose(ship, host, pose); !r) return r;
  // The old values are put back if the host refuses to activate the body, so a ship that did not
  // respawn does not keep fresh shield and armour.
  const float shield = ship.shield;
  const float armor = ship.armor;
  ship.shield = physical_ship_world::kFreshVitality;
  ship.armor = physical_ship_world::kFreshVitality;
  if (auto r = ship.set_native_active(host, true); !r) {
    ship.shield = shield;
    ship.armor = armor;
    return host_error(r.error());
  }
  ship.transform = pose;
  ship.spawn_position = {position.x, position.y};
  // The reset has to come before the yaw is set. stage_motion derives the orientation from
  // yaw_degrees, so a 0 left there would turn the ship away from the pad's facing on its first
  // planar step.
  ship.flight = {};
  ship.flight.yaw_degrees = facing->yaw_degrees;
  ship.hover = {};
  ship.surface_attitude = {};
  // Starts the materialization hold from the beginning. The ramming immunity set below does not
  // run down until that hold is over.
  ship.materialization_elapsed_ticks = 0;
  ship.materialization_queued = false;
  ship.shield_recharge_deadline_tick = 0;
  ship.ram_damage_cooldowns = {};
  ship.static_damage_cooldown_remaining = 0.0f;
  ship.static_cue_cooldown_remaining = 0.0f;
  ship.collision_impact_sequence = 0;
  ship.collision_impulse_velocity = {};
  ship.ramming_immunity_remaining = physical_ship_world::kFreshRammingImmunitySeconds;
  ship.manual_lift_delivered = false;
  ship.vitality_held = false;
  ship.transform_changed = false;
  ship.parked = false;
  ship.active = true;
  return {};
}

}  // namespace

qorv_simulation::ShipFlightAxes flight_control(const qorv_simulation::ShipFlightControl& control) {
  qorv_simulation::ShipFlightAxes axes;
  axes.boost = control.boost;
  axes.forward = axis_value(control.forward, "forward");
  axes.strafe = axis_value(control.strafe, "strafe");
  axes.yaw = axis_value(control.yaw, "yaw");
  return axes;
}

// Works out one tick without changing the ship or the host: planar step, sweep, support search,
// hover, then attitude. request.flight and request.hover must not be null. Both are changed in
// place, possibly before an error is returned, so the caller passes copies.
std::expected<MotionResult, UpdateError> stage_motion(const PhysicalPlayerShip& ship, const MotionRequest& request,
                                                      const qorv_arena_data::PreparedArenaData& arena,
                                                      qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
                                                      const std::array<float, 3>& hull_half_extents,
                                                      std::span<const CollisionBox> hull_boxes) {
  qorv_simulation::ShipFlightState& flight = *request.flight;
  const PhysicsTransform& current = ship.transform;
  const Heading h = heading_of(current.orientation);
  const PlanarAxes axes = planar_axes(h);
  // The footprint comes from the orientation before this step; both support queries below reuse it
  // at the new x and z.
  const std::array<float, 2> foot = footprint(axes, hull_half_extents);

  float x = current.position.x;
  float z = current.position.z;
  float y = current.position.y;
  float vx = current.linear_velocity.x;
  float vz = current.linear_velocity.z;
  // Without planar motion, x, z and the orientation stay as they are, the horizontal velocity is
  // carried over, and only hover can change the height.
  if (request.planar_motion) {
    const float l = flight.local_lateral_velocity;
    const float v = flight.local_forward_velocity;
    // World velocity is the forward axis times v plus the right axis times l. After a quarter turn
    // about Y, v = 10 and l = 0 give vx = 10 and vz = 0. vy comes from the tilt and is 0 for a
    // level ship.
    vx = std::fma(h.m02, v, l * h.m00);
    const float vy = std::fma(h.m12, v, h.m10 * l);
    vz = std::fma(h.m22, v, l * h.m20);
    const float dx = vx * kDt;
    const float dz = vz * kDt;
    float nx = x + dx;
    float nz = z + dz;
    const float ny = y + vy * kDt;
    const float length = std::sqrt(std::fma(dx, dx, dz * dz));
    // Only the horizontal length decides whether to sweep; a shorter step is taken in full.
    if (length >= kSweepThreshold) {
      if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) {
        return simulation(SimulationInputError::non_finite("sweep position"));
      }
      PhysicsTransform end = current;
      // Only the position differs between current and end, so the hull is swept without turning.
      end.position = {nx, ny, nz};
      const SweptCompound compound = physical_ship_sweep::compound_contact::swept_compound(hull_boxes, current, end);
      const auto hit = sweep_against_arena(compound, arena, scratch);
      if (!hit) return std::unexpected(hit.error());
      if (*hit) {
        const float t = **hit;
        if (t > kBlockedThreshold) {
          // t is a fraction and the skin a distance, so the skin is divided by the step length
          // before the two are added. With length 0.5 and t = 0.4, a skin of 0.01 would give k =
          // 0.42. The cap at 1 keeps the ship within its planned step.
          const float k = std::fmin(1.0f, t + kSweepAdvanceSkin / length);
          nx = x + dx * k;
          nz = z + dz * k;
        } else {
          // Clearing the flight speeds and the boost keeps the old motion from carrying into the
          // next tick. vx and vz are cleared too, so that hover and the result see a ship at rest.
          nx = x;
          nz = z;
          flight.local_lateral_velocity = 0.0f;
          flight.local_forward_velocity = 0.0f;
          flight.boost_elapsed_seconds = 0.0f;
          flight.post_boost_velocity = 0.0f;
          flight.boost_active = false;
          flight.boost_input_armed = false;
          vx = 0.0f;
          vz = 0.0f;
        }
      }
    }
    x = nx;
    z = nz;
    // The height takes its full step even when the sweep has shortened x and z; hover settles it
    // below.
    y = ny;
  }

  // Support under the footprint.
  qorv_arena_data::collision_query::ArenaSupportQuery support_query;
  support_query.geometry = {x, z, foot[0], foot[1]};
  const auto& retained = request.hover->retained_support_top;
  // The height bound follows the support that hover already holds, or else the ship itself: a
  // retained top of 10 gives 22, while no retained top and y = 20 give 16.75.
  support_query.policy = {1, retained ? *retained + 12.0f : y - 3.25f, false};
  const auto support = scratch.support_surface_top_within_including_terrain(arena, support_query);
  if (!support) return arena_error(support.error());

  qorv_simulation::HoverInput hover_input;
  hover_input.y = y;
  // This is the vertical speed of the current transform, not the tilt-based vy above, which has
  // only shifted y.
  hover_input.vertical_velocity = current.linear_velocity.y;
  hover_input.support_top = *support;
  hover_input.horizontal_speed = std::sqrt(std::fma(vx, vx, vz * vz));
  hover_input.manual_lift = request.manual_lift;
  hover_input.delta_time = kDt;
  const auto hover = request.hover->step(hover_input);
  if (!hover) return simulation(hover.error());
  y = hover->y;
  const float vy = hover->vertical_velocity;

  MotionResult result;
  result.attitude = ship.surface_attitude;
  result.transform.orientation = current.orientation;
  if (request.planar_motion) {
    // The weight is read at the height hover has just chosen. At 0 the surface query is skipped,
    // but attitude.step still runs, with a straight-up normal and no clearance.
    const float weight = attitude_region_weight(arena, x, y, z);
    std::array<float, 3> normal{0.0f, 1.0f, 0.0f};
    std::optional<float> clearance;
    const float yaw = flight.yaw_degrees * kDegreesToRadians;
    if (weight > 0.0f) {
      qorv_arena_data::collision_query::ArenaSupportQuery q;
      q.geometry = {x, z, foot[0], foot[1]};
      q.policy = {1, y - 2.0f, false};
      const auto surface = scratch.support_surface_within(arena, q);
      if (!surface) return arena_error(surface.error());
      if (*surface) {
        clearance = y - (*surface)->top;
        const auto& n = (*surface)->normal;
        const float c = std::cos(yaw);
        const float s = std::sin(yaw);
        // Turns the surface normal from world axes into the ship's yaw frame. At a yaw of 90
        // degrees, a normal leaning toward world +X ends up leaning toward local +Z, which is
        // forward.
        normal = {c * n.x - s * n.z, n.y, c * n.z + s * n.x};
      }
    }
    if (auto r = result.attitude.step(normal, weight, clearance, kDt); !r) return simulation(r.error());
    // The bank from sideways movement goes into this tick's orientation only. It is not stored in
    // the attitude, so it cannot build up. A lateral speed of 50 adds about -0.061 radians, or
    // -3.5 degrees.
    const float roll = result.attitude.roll_radians + (flight.local_lateral_velocity / -100.0f) * 0.12217305f;
    const float hy = yaw * 0.5f;
    const float hp = result.attitude.pitch_radians * 0.5f;
    const float hr = roll * 0.5f;
    const float sy = std::sin(hy), cy = std::cos(hy);
    const float sp = std::sin(hp), cp = std::cos(hp);
    const float sr = std::sin(hr), cr = std::cos(hr);
    // Half-angle product of yaw about Y, pitch about X and roll about Z, with roll applied first
    // and yaw last. A yaw of 90 degrees without pitch or roll gives about (0.7071, 0, 0.7071, 0).
    float qw = cy * cp * cr + sy * sp * sr;
    float qx = cy * sp * cr + sy * cp * sr;
    float qy = sy * cp * cr - cy * sp * sr;
    float qz = cy * cp * sr - sy * sp * cr;
    // heading_of relies on unit length, so rounding error is scaled out before this orientation is
    // used for the next step.
    const float inverse = 1.0f / std::sqrt(std::fma(qw, qw, std::fma(qx, qx, std::fma(qy, qy, qz * qz))));
    qw = qw * inverse;
    qx = qx * inverse;
    qy = qy * inverse;
    qz = qz * inverse;
    const float squared = std::fma(qw, qw, std::fma(qx, qx, std::fma(qy, qy, qz * qz)));
    if (!std::isfinite(qw) || !std::isfinite(qx) || !std::isfinite(qy) || !std::isfinite(qz) ||
        !(squared >= 0.999f && squared <= 1.001f)) {
      return simulation(SimulationInputError::non_finite("orientation"));
    }
    result.transform.orientation = {qw, qx, qy, qz};
  }
  result.transform.position = {x, y, z};
  result.transform.linear_velocity = {vx, vy, vz};
  // Velocity and position are checked last because hover can still change vy and y.
  if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) {
    return simulation(SimulationInputError::non_finite("velocity"));
  }
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    return simulation(SimulationInputError::non_finite("position"));
  }
  return result;
}

std::expected<void, UpdateError> commit_flight_energy(qorv_simulation::PowerGridFleet& fleet, std::uint8_t handle,
                                                      std::uint32_t boost_energy_milli,
                                                      std::uint32_t lift_energy_milli) {
  using qorv_simulation::FleetMutationError;
  using qorv_simulation::FleetMutationErrorKind;
  // Tested by subtraction because the sum itself could wrap: 4294967290 plus 10 would come out as
  // 4 and look affordable.
  if (boost_energy_milli > std::numeric_limits<std::uint32_t>::max() - lift_energy_milli) {
    return simulation(SimulationInputError::out_of_range("flight energy"));
  }
  const std::uint32_t total = boost_energy_milli + lift_energy_milli;
  // A step that costs nothing succeeds before the fleet ship is looked up, so a missing or
  // inactive ship is no error in that case.
  if (total == 0) return {};
  qorv_simulation::ShipState* ship = fleet.ship_by_handle_mut(handle);
  if (ship == nullptr) return std::unexpected(UpdateError::of(FleetMutationError{FleetMutationErrorKind::ActorMissing}));
  if (!ship->active) return std::unexpected(UpdateError::of(FleetMutationError{FleetMutationErrorKind::ActorInactive}));
  if (qorv_simulation::available_energy(*ship) < total) {
    return std::unexpected(UpdateError::of(FleetMutationError{FleetMutationErrorKind::InsufficientEnergy}));
  }
  // The checks all come before this subtraction, so a refused payment leaves the fleet as it was.
  ship->energy -= total;
  return {};
}

// Inverse of the horizontal velocity mapping in stage_motion: solves for the lateral and forward
// amounts whose axes add up to (x, z), with d as the determinant. After a quarter turn about Y the
// axes are r = (0, -1) and f = (1, 0), d is 1, and (10, 0) gives lateral 0 and forward 10.
std::array<float, 2> world_planar_to_local(const PhysicsOrientation& orientation, float x, float z) {
  const Heading h = heading_of(orientation);
  const float rx = std::fma(h.m02, 0.0f, h.m00);
  const float rz = std::fma(h.m22, 0.0f, h.m20);
  const float fz = h.m20 * 0.0f + h.m22;
  const float fx = h.m02 + h.m00 * 0.0f;
  const float d = std::fma(rx, fz, -(rz * fx));
  if (std::fabs(d) >= kDegenerateAxis) {
    return {std::fma(x, fz, fx * (-z)) / d, std::fma(rx, z, rz * (-x)) / d};
  }
  // On a steep tilt the flattened axes can be very short or nearly parallel, and dividing by d
  // would blow the result up. The input is projected onto each axis separately instead, and an
  // axis too short to have a direction passes the world value through.
  const float r = planar_length(rx, rz);
  const float f = planar_length(fx, fz);
  const float lateral = r < kDegenerateAxis ? x : std::fma(x, rx / r, rz * z / r);
  const float forward = f < kDegenerateAxis ? z : std::fma(x, fx / f, fz * z / f);
  return {lateral, forward};
}

std::expected<void, UpdateError> advance_ship_motion(physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                                     qorv_host_api::PhysicsWorld& host, const PlayerRoster& roster,
                                                     qorv_simulation::PowerGridMatch& match,
                                                     const qorv_arena_data::PreparedArenaData& arena) {
  // The first failure ends the pass: slots before it keep their new state, the failing slot keeps
  // its old one and later slots are not advanced.
  for (auto& slot : world.ships) {
    if (!slot) continue;
    PhysicalPlayerShip next = *slot;
    if (auto r = advance_slot(next, world, host, roster, match, arena); !r) return r;
    *slot = next;
  }
  return {};
}

std::expected<void, UpdateError> synchronize_physical_ship_positions(
    const physical_ship_world::AuthoritativePhysicalShipWorld& world, qorv_simulation::PowerGridFleet& fleet) {
  using qorv_simulation::FleetMutationError;
  using qorv_simulation::FleetMutationErrorKind;
  for (const auto& slot : world.ships) {
    // Inactive slots are skipped so that an old transform does not overwrite the fleet position,
    // which selects the staging pad on respawn.
    if (!slot || !slot->active) continue;
    // Halves round up, below 0 as well: 2.5 becomes 3 and -2.5 becomes -2.
    const auto round = [](float v) { return veva_varu::numeric::f32_to_i32_saturating(std::floor(v + 0.5f)); };
    const qorv_simulation::PlanarPosition rounded{round(slot->transform.position.x), round(slot->transform.position.z)};
    qorv_simulation::ShipState* ship = fleet.ship_by_handle_mut(slot->fleet_handle);
    if (ship == nullptr) return std::unexpected(UpdateError::of(FleetMutationError{FleetMutationErrorKind::ActorMissing}));
    if (!ship->active) return std::unexpected(UpdateError::of(FleetMutationError{FleetMutationErrorKind::ActorInactive}));
    if (ship->position != rounded) ship->position = rounded;
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_motion
