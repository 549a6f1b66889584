// The ship surface-attitude scenario's staging: the route's placement of the
// player's ship, its stop (the ship held at rest where it stands) and the
// sample of how it sits on the support under it.
#include "qorv_runtime/ship_surface_attitude_acceptance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/qorv_runtime.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/model.h"

namespace qorv_runtime {
namespace ship_surface_attitude_acceptance {
namespace {

using qorv_host_api::PhysicsOrientation;
using physics_frame::local_vector_to_world;

// The normalised (x, z) of a horizontal axis, or `unturned` when it is too
// short to have a direction.
std::array<float, 2> horizontal(const physics_frame::Vector3& axis, std::array<float, 2> unturned) {
  const float length = std::sqrt(axis[0] * axis[0] + axis[2] * axis[2]);
  // The test is negated so that a length that is not a number also falls back to `unturned`
  // instead of being divided by.
  if (!(length >= kMinimumHorizontalAxis)) return unturned;
  return {axis[0] / length, axis[2] / length};
}

}  // namespace

// Finds the lowest height that the turned bounds box reaches in the world. The box need not be
// centred on the ship, so its centre is turned as well. A level ship at height 10 with bounds from
// -1 to 3 in y has centre 1 and half height 2, so its bottom is at 10 + 1 - 2 = 9.
float world_hull_bottom(const PhysicsOrientation& orientation, const vevo_daza_dove::ShipBounds& bounds,
                        float ship_height) {
  using veva_varu::numeric::f64_to_f32;
  // Sums and halves are formed in double precision and narrowed once at the end.
  const physics_frame::Vector3 centre{f64_to_f32((bounds.minimum.x + bounds.maximum.x) * 0.5),
                                      f64_to_f32((bounds.minimum.y + bounds.maximum.y) * 0.5),
                                      f64_to_f32((bounds.minimum.z + bounds.maximum.z) * 0.5)};
  const physics_frame::Vector3 half{f64_to_f32((bounds.maximum.x - bounds.minimum.x) * 0.5),
                                    f64_to_f32((bounds.maximum.y - bounds.minimum.y) * 0.5),
                                    f64_to_f32((bounds.maximum.z - bounds.minimum.z) * 0.5)};
  // Row y of the rotation: the heights of the turned unit axes.
  const float ry0 = local_vector_to_world(orientation, {1.0f, 0.0f, 0.0f})[1];
  const float ry1 = local_vector_to_world(orientation, {0.0f, 1.0f, 0.0f})[1];
  const float ry2 = local_vector_to_world(orientation, {0.0f, 0.0f, 1.0f})[1];
  // The lowest corner lies this far below the centre. The absolute values choose that corner
  // without trying all eight: with half extents (2, 1, 3) and a roll of 90 degrees, only the first
  // term remains and the reach is 2.
  const float reach = std::fabs(ry0) * half[0] + std::fabs(ry1) * half[1] + std::fabs(ry2) * half[2];
  return ship_height + local_vector_to_world(orientation, centre)[1] - reach;
}

// Half extents, along world x and z, of the rectangle around the turned footprint. The axes are
// flattened and brought back to length 1, so pitch and roll do not shrink it. With half extents 2
// and 3, a yaw of 90 degrees gives {3, 2}.
std::array<float, 2> turned_footprint_half_extents(const PhysicsOrientation& orientation, float half_x,
                                                   float half_z) {
  const auto x = horizontal(local_vector_to_world(orientation, {1.0f, 0.0f, 0.0f}), {1.0f, 0.0f});
  const auto z = horizontal(local_vector_to_world(orientation, {0.0f, 0.0f, 1.0f}), {0.0f, 1.0f});
  return {std::fabs(x[0]) * half_x + std::fabs(z[0]) * half_z, std::fabs(x[1]) * half_x + std::fabs(z[1]) * half_z};
}

}  // namespace ship_surface_attitude_acceptance

namespace {

using Error = PhysicalShipWorldUpdateError;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsVector3;

// Sine and cosine of 45 degrees, the half angle of a quarter turn.
constexpr float kHalfRoot = 0.70710677f;
constexpr float kDegreesPerRadian = 57.29578f;
// Used by both the staging and the sample, so the two look for support among the same category of
// pieces.
constexpr std::uint32_t kSupportCategoryMask = 1;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

}  // namespace

// Puts the ship a fixed lift above the highest level the point query finds at the route's start,
// turned along the route. The ship itself is not looked at here;
// relocate_acceptance_ship_with_pose gets the slot and does the move, and its result is returned
// as it is.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::stage_ship_surface_attitude_acceptance(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot, ShipSurfaceAttitudeRoute route) {
  namespace attitude = ship_surface_attitude_acceptance;
  auto* world = worlds_.physical.get();
  if (world == nullptr) return fail(Error::Kind::MissingPlayer);
  if (!arena_) return fail(Error::Kind::InvalidAcceptancePosition);
  const bool toward_positive_x = route == ShipSurfaceAttitudeRoute::TowardPositiveX;
  // The route's direction picks the start point, the yaw and the sign in the rotation. The three
  // must stay in step.
  const auto& point = attitude::kRoutePoints[toward_positive_x ? 0 : 1];
  // A point query that also takes overhead pieces: whatever the ship can
  // stand on at the route's point.
  qorv_arena_data::collision_query::ArenaSupportQuery query;
  query.geometry = {point[0], point[1], 0.0f, 0.0f};
  query.policy = {kSupportCategoryMask, std::numeric_limits<float>::infinity(), true};
  const auto surface = world->scratch.support_surface_within(arena_->data, query);
  if (!surface) return std::unexpected(Error::of(surface.error()));
  // The outer result says whether the query worked, the inner one whether it found anything.
  // Finding nothing is an error here, because the ship would have nothing to stand on.
  if (!*surface) return fail(Error::Kind::InvalidAcceptancePosition);
  // Route points are planar: their second number is the world z, and the height comes from the
  // surface.
  const PhysicsVector3 position{point[0], (*surface)->top + attitude::kStagingLift, point[1]};
  // A quarter turn about the vertical axis, the same angle as the yaw passed below. The positive
  // sign turns the forward axis from +z to +x.
  const PhysicsOrientation facing{kHalfRoot, 0.0f, toward_positive_x ? kHalfRoot : -kHalfRoot, 0.0f};
  return relocate_acceptance_ship_with_pose(host, slot, position, toward_positive_x ? 90.0f : -90.0f, facing);
}

// Brings the ship to rest without moving or levelling it: position, orientation and the pitch and
// roll angles stay. Unlike the sample, it does not ask whether the ship is active or has armor.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::stop_ship_surface_attitude_acceptance(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot) {
  auto* world = worlds_.physical.get();
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return fail(Error::Kind::MissingPlayer);
  auto& ship = *world->ships[slot];
  // Both bodies held where the ship stands; a refused shield body puts the
  // hull body back to the record (set_native_transform).
  const qorv_host_api::PhysicsTransform held{ship.transform.position, ship.transform.orientation, PhysicsVector3{}};
  if (auto moved = ship.set_native_transform(host, held); !moved) return std::unexpected(Error::of(moved.error()));
  // The record is cleared only after the host has accepted the resting pose, so a refusal leaves
  // its speeds as they were.
  ship.transform.linear_velocity = PhysicsVector3{};
  ship.surface_attitude.pitch_velocity_radians_per_second = 0.0f;
  ship.surface_attitude.roll_velocity_radians_per_second = 0.0f;
  // The flight keeps its own speeds beside the transform's velocity. They are cleared too, or the
  // record would still describe a moving ship while its body stands still.
  auto& flight = ship.flight;
  flight.local_lateral_velocity = 0.0f;
  flight.local_forward_velocity = 0.0f;
  flight.yaw_velocity_degrees_per_second = 0.0f;
  flight.post_boost_velocity = 0.0f;
  return {};
}

// Answers in three ways. There is no sample when no ship in play can be measured, an error when
// the arena is missing or the query fails, and otherwise a sample, whose support stays empty if
// nothing lies under the ship.
std::expected<std::optional<ShipSurfaceAttitudeSample>, PhysicalShipWorldUpdateError>
QorvRuntime::ship_surface_attitude_acceptance_sample(std::uint8_t slot) {
  namespace attitude = ship_surface_attitude_acceptance;
  auto* world = worlds_.physical.get();
  // The initial ship is needed because the hull bounds come from its manifest.
  if (world == nullptr || !initial_ship_ || slot >= world->ships.size() || !world->ships[slot]) return std::nullopt;
  const auto& ship = *world->ships[slot];
  if (!ship.active || !(ship.armor > 0.0f)) return std::nullopt;
  if (!arena_) return fail(Error::Kind::InvalidAcceptancePosition);

  const auto& pose = ship.transform;
  const auto& bounds = initial_ship_->manifest().bounds;
  // The query takes extents along the world axes, so the hull's half width and half length are
  // turned with the ship first.
  const auto footprint = attitude::turned_footprint_half_extents(
      pose.orientation, veva_varu::numeric::f64_to_f32((bounds.maximum.x - bounds.minimum.x) * 0.5),
      veva_varu::numeric::f64_to_f32((bounds.maximum.z - bounds.minimum.z) * 0.5));
  qorv_arena_data::collision_query::ArenaSupportQuery query;
  query.geometry = {pose.position.x, pose.position.z, footprint[0], footprint[1]};
  // Here the search has a ceiling, measured down from the ship's own position, and overhead pieces
  // are not asked for. The staging query above has neither limit.
  query.policy = {kSupportCategoryMask, pose.position.y - attitude::kSampleCeilingBelowShip, false};
  const auto surface = world->scratch.support_surface_within(arena_->data, query);
  if (!surface) return std::unexpected(Error::of(surface.error()));

  ShipSurfaceAttitudeSample sample;
  sample.position = {pose.position.x, pose.position.y, pose.position.z};
  // Taken from the orientation itself, not from the flight's record of it.
  sample.yaw_degrees = physical_ship_world::staging::yaw_degrees_of(pose.orientation);
  sample.attitude = ship.surface_attitude;
  sample.surface_airborne = ship.hover.surface_airborne;
  if (*surface) {
    const auto& found = **surface;
    const auto& boxes = arena_->data.collision_boxes;
    // The index comes from the query and is checked before it is used to read the box's id and
    // kind.
    if (found.collision_index >= boxes.size()) return fail(Error::Kind::InvalidAcceptancePosition);
    const auto& box = boxes[found.collision_index];
    const auto up = physics_frame::local_vector_to_world(pose.orientation, {0.0f, 1.0f, 0.0f});
    // The dot product of the ship's up axis and the surface normal, which for unit vectors is the
    // cosine of the angle between them.
    const float alignment = up[0] * found.normal.x + up[1] * found.normal.y + up[2] * found.normal.z;
    ShipSurfaceSupport support;
    support.box_index = found.collision_index;
    support.box_id = box.id;
    support.box_kind = box.kind;
    support.top = found.top;
    support.normal = {found.normal.x, found.normal.y, found.normal.z};
    // Rounding can push the cosine slightly past 1, where acos gives no number, so it is clamped
    // first. An alignment of 1 gives 0 degrees and 0.5 gives 60.
    support.tilt_degrees = std::acos(std::clamp(alignment, -1.0f, 1.0f)) * kDegreesPerRadian;
    // Positive when the hull's lowest point is above the support's top, negative when it is below:
    // a bottom at 9 over a top at 8.5 gives 0.5.
    support.clearance = attitude::world_hull_bottom(pose.orientation, bounds, pose.position.y) - found.top;
    sample.support = std::move(support);
  }
  return sample;
}

}  // namespace qorv_runtime
