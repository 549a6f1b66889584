/*
 * Finds contacts between ships built from several boxes, both for poses at rest and for motion
 * within one tick, and between a moving point and a moving sphere. Boxes are first placed in the
 * world as a prepared or swept compound. Pairs then go through a cheap test of their enclosing
 * boxes and, if that passes, a separating axis test. The overlap path keeps the deepest contact
 * and the swept path the earliest. Box contact normals point from the second body towards the
 * first.
 */
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"

#include <cmath>
#include <limits>

#include "qorv_simulation/float_rules.h"
#include "vector_forms.h"
#include "veva_varu/panic.h"
#include "veva_varu/fused_clones.h"
#include "veva_varu/fused_clones.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact {
namespace {

using namespace qorv_runtime::vector_forms;
using qorv_simulation::compare_max;
using qorv_simulation::compare_min;
using qorv_simulation::nan_ignoring_max;
using qorv_simulation::nan_ignoring_min;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Has to run before a compound is filled, because the boxes go into storage of fixed size.
void check_capacity(std::size_t count) {
  if (count > kSolverCapacity) veva_varu::panic("admitted ship compound exceeds its fixed solver capacity");
}

// The world directions of the local X, Y and Z axes under the orientation,
// the unit vectors carried through the rotation's arithmetic.
[[gnu::always_inline]] inline std::array<Vector3, 3> rotated_axes(const qorv_host_api::PhysicsOrientation& o) {
  const Vector3 q{o.x, o.y, o.z};
  return {rotate(o.w, q, {1.0f, 0.0f, 0.0f}), rotate(o.w, q, {0.0f, 1.0f, 0.0f}), rotate(o.w, q, {0.0f, 0.0f, 1.0f})};
}

Vector3 position_of(const qorv_host_api::PhysicsTransform& t) { return {t.position.x, t.position.y, t.position.z}; }

// The fifteen separating axes of a box pair in their fixed order: A's three
// face axes, B's three, then A.axis_i x B.axis_j (i outer). Calls `test(axis)`
// for each face axis and each cross axis that is not degenerate; stops with
// false as soon as a test returns false.
template <typename Test>
bool for_each_axis(const std::array<Vector3, 3>& a, const std::array<Vector3, 3>& b, Test&& test) {
  for (const Vector3& axis : a) {
    if (!test(axis)) return false;
  }
  for (const Vector3& axis : b) {
    if (!test(axis)) return false;
  }
  for (const Vector3& ai : a) {
    for (const Vector3& bj : b) {
      const Vector3 axis = cross(ai, bj);
      // Parallel edges give a cross product near zero, which says nothing about separation, so the
      // axis is skipped. For two boxes with the same orientation, X with X gives zero while X with
      // Y gives an axis already covered by the faces.
      if (degenerate(axis)) continue;
      if (!test(axis)) return false;
    }
  }
  return true;
}

// The shallowest usable axis found so far for one box pair. The normal stays empty until an axis
// with a horizontal part has been accepted.
struct OverlapSearch {
  float best_depth = kInfinity;
  std::optional<Vector3> best_normal;
};

// One axis of the overlap test. False: the boxes are separated on it.
bool apply_overlap_axis(OverlapSearch& search, const OrientedBox& a, const OrientedBox& b, const Vector3& d0,
                        const Vector3& axis) {
  // Degenerate cross axes were already skipped by for_each_axis, so only a face axis can fail
  // here, and it ends the pair as not touching.
  if (degenerate(axis)) return false;
  const Vector3 n = normalise(axis);
  const float s = dot(d0, n);
  const float ra = projected_radius(a.axes, a.half_extents, n);
  const float rb = projected_radius(b.axes, b.half_extents, n);
  // The depth is the sum of the two projected radii less the distance between the centres. Radii
  // of 2 and 1 with centres 2.5 apart give 0.5. A depth of exactly 0 still counts as touching.
  const float p = (rb + ra) - std::fabs(s);
  if (p < 0.0f) return false;
  // An axis that is almost vertical can still separate the boxes, but it never supplies the normal
  // or the depth.
  const bool horizontal = std::fma(n[0], n[0], n[2] * n[2]) >= kDegenerateSquaredLength;
  if (horizontal && p < search.best_depth) {
    search.best_depth = p;
    // The offset runs from b to a, so flipping by its sign makes the normal point towards a.
    search.best_normal = s >= 0.0f ? n : negate(n);
  }
  return true;
}

// One axis of the swept test. False: the boxes cannot touch during the tick.
bool apply_sweep_axis(SweptAxisState& state, const SweptBox& a, const SweptBox& b, const Vector3& axis) {
  if (degenerate(axis)) return false;
  const Vector3 n = normalise(axis);
  const float r = projected_radius(b.axes, b.half_extents, n) + projected_radius(a.axes, a.half_extents, n);
  const float s = dot(state.offset, n);
  const float v = dot(state.displacement, n);
  // Stays true only while the boxes overlap at the start on each axis tested so far.
  state.start_overlap = state.start_overlap && r >= std::fabs(s);
  // With almost no relative motion along the axis the divisions below would be useless. The boxes
  // either overlap on it for the whole tick or not at all.
  if (std::fabs(v) < kMotionThreshold) return r >= std::fabs(s);
  // Solves |s + v * t| = r for the times at which the projections begin and cease to overlap. With
  // s = 5, v = -6 and r = 2 the results are about 1.17 and 0.5. The sign of v decides which comes
  // first, hence the sorting below.
  const float t1 = (-r - s) / v;
  const float t2 = (r - s) / v;
  const float lo = compare_min(t1, t2);
  const float hi = compare_max(t1, t2);
  // The boxes touch only once they overlap on each axis, so the latest entry sets the contact time
  // and its axis gives the normal. In the example the separation at 0.5 is 2, so n is kept as it
  // is.
  if (lo > state.t_enter) {
    state.t_enter = lo;
    const float separation = std::fma(v, lo, s);
    state.hit_normal = separation >= 0.0f ? n : negate(n);
  }
  state.t_exit = compare_min(state.t_exit, hi);
  // When the earliest exit comes before the latest entry, there is no moment at which the boxes
  // overlap on all tested axes together.
  return state.t_exit >= state.t_enter;
}

// |a.centre - b.centre| within the sum of the enclosing half extents on X,
// then Y, then Z; a NaN comparison fails.
bool enclosing_boxes_touch(const OrientedBox& a, const OrientedBox& b) {
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(a.centre[i] - b.centre[i]) <= a.aabb_half_extents[i] + b.aabb_half_extents[i])) return false;
  }
  return true;
}

// The swept enclosing boxes meet on X, then Y, then Z; a NaN comparison fails.
bool swept_enclosing_boxes_touch(const SweptBox& a, const SweptBox& b) {
  for (int i = 0; i < 3; ++i) {
    const float a_lo = nan_ignoring_min(a.start_centre[i], a.end_centre[i]);
    const float a_hi = nan_ignoring_max(a.start_centre[i], a.end_centre[i]);
    const float b_lo = nan_ignoring_min(b.start_centre[i], b.end_centre[i]);
    const float b_hi = nan_ignoring_max(b.start_centre[i], b.end_centre[i]);
    const float a_e = a.aabb_half_extents[i];
    const float b_e = b.aabb_half_extents[i];
    if (!(b_hi + b_e >= a_lo - a_e && a_hi + a_e >= b_lo - b_e)) return false;
  }
  return true;
}

}  // namespace

// Places the boxes in the world under one pose and gathers the bounds of the whole compound. Boxes
// have no rotation of their own, so they share the same axes.
QORV_FUSED_CLONES PreparedCompound oriented_compound(std::span<const CollisionBox> boxes,
                                   const qorv_host_api::PhysicsTransform& transform) {
  check_capacity(boxes.size());
  PreparedCompound compound;
  // Reversed infinite bounds let the first box set both ends. With no boxes they stay reversed.
  compound.aabb_min = {kInfinity, kInfinity, kInfinity};
  compound.aabb_max = {-kInfinity, -kInfinity, -kInfinity};
  const auto& o = transform.orientation;
  const Vector3 q{o.x, o.y, o.z};
  const std::array<Vector3, 3> axes = rotated_axes(o);
  const Vector3 position = position_of(transform);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    OrientedBox& box = compound.boxes[i];
    box.centre = add(rotate(o.w, q, boxes[i].centre), position);
    box.axes = axes;
    box.half_extents = boxes[i].half_extents;
    box.aabb_half_extents = aabb_half_extents(axes, box.half_extents);
    for (int k = 0; k < 3; ++k) {
      compound.aabb_min[k] = nan_ignoring_min(compound.aabb_min[k], box.centre[k] - box.aabb_half_extents[k]);
      compound.aabb_max[k] = nan_ignoring_max(compound.aabb_max[k], box.centre[k] + box.aabb_half_extents[k]);
    }
  }
  compound.count = boxes.size();
  return compound;
}

// Uses the orientation of the end pose for the whole tick and never reads that of the start pose.
// Only translation is swept; a turn within the tick is treated as if it had already happened.
QORV_FUSED_CLONES SweptCompound swept_compound(std::span<const CollisionBox> boxes,
                                               const qorv_host_api::PhysicsTransform& start,
                             const qorv_host_api::PhysicsTransform& end) {
  check_capacity(boxes.size());
  SweptCompound compound;
  const auto& o = end.orientation;
  const Vector3 q{o.x, o.y, o.z};
  const std::array<Vector3, 3> axes = rotated_axes(o);
  const Vector3 start_position = position_of(start);
  const Vector3 end_position = position_of(end);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SweptBox& box = compound.boxes[i];
    // The same turned offset is added to both positions, so each box moves by exactly the ship's
    // translation.
    const Vector3 r = rotate(o.w, q, boxes[i].centre);
    box.start_centre = add(start_position, r);
    box.end_centre = add(end_position, r);
    box.axes = axes;
    box.half_extents = boxes[i].half_extents;
    box.aabb_half_extents = aabb_half_extents(axes, box.half_extents);
  }
  compound.count = boxes.size();
  return compound;
}

// Tests two boxes at rest. The fraction is 0 as no time is involved, and a pair that yields no
// usable normal is reported as no contact.
std::optional<CompoundContact> box_overlap(const OrientedBox& a, const OrientedBox& b) {
  OverlapSearch search;
  const Vector3 d0 = sub(a.centre, b.centre);
  const bool touching =
      for_each_axis(a.axes, b.axes, [&](const Vector3& axis) { return apply_overlap_axis(search, a, b, d0, axis); });
  if (!touching || !search.best_normal) return std::nullopt;
  return CompoundContact{0.0f, *search.best_normal, search.best_depth};
}

// Finds when two boxes first touch during the tick, as a fraction from 0 to 1. The depth is always
// 0, because the boxes are only just meeting at that time.
std::optional<CompoundContact> swept_box_contact(const SweptBox& a, const SweptBox& b) {
  SweptAxisState state;
  state.offset = sub(a.start_centre, b.start_centre);
  // Subtracting b's motion lets the axis tests treat b as standing still while a moves. Two ships
  // with equal motion have a displacement of zero.
  state.displacement = sub(sub(a.end_centre, a.start_centre), sub(b.end_centre, b.start_centre));
  const bool possible =
      for_each_axis(a.axes, b.axes, [&](const Vector3& axis) { return apply_sweep_axis(state, a, b, axis); });
  // A pair that already overlaps at the start is left out here; box_overlap is the test that
  // reports a depth for it.
  if (!possible || state.start_overlap) return std::nullopt;
  // The span of contact has to meet the tick, which runs from 0 to 1.
  if (state.t_exit < 0.0f || state.t_enter > 1.0f) return std::nullopt;
  const float t = nan_ignoring_max(state.t_enter, 0.0f);
  Vector3 normal{};
  if (state.hit_normal) {
    normal = *state.hit_normal;
  } else {
    // No axis supplied a normal, so the direction from b's centre to a's at the contact time is
    // used instead.
    const Vector3 p{state.offset[0] + t * state.displacement[0], state.offset[1] + t * state.displacement[1],
                    state.offset[2] + t * state.displacement[2]};
    // Too short to give a direction, or NaN (a NaN pose): no contact.
    if (degenerate(p)) return std::nullopt;
    normal = normalise(p);
  }
  return CompoundContact{t, normal, 0.0f};
}

// Prepares both compounds for a single query. A caller testing one pose against many others can
// prepare it once and use the other overload.
std::optional<CompoundContact> deepest_compound_overlap(const qorv_host_api::PhysicsTransform& transform_a,
                                                        const qorv_host_api::PhysicsTransform& transform_b,
                                                        std::span<const CollisionBox> boxes_a,
                                                        std::span<const CollisionBox> boxes_b) {
  return deepest_compound_overlap(oriented_compound(boxes_a, transform_a), oriented_compound(boxes_b, transform_b));
}

std::optional<CompoundContact> deepest_compound_overlap(const PreparedCompound& a, const PreparedCompound& b) {
  std::optional<CompoundContact> deepest;
  for (std::size_t i = 0; i < a.count; ++i) {
    for (std::size_t j = 0; j < b.count; ++j) {
      // Saves running up to fifteen axis tests on pairs whose enclosing boxes are already apart.
      if (!enclosing_boxes_touch(a.boxes[i], b.boxes[j])) continue;
      const auto contact = box_overlap(a.boxes[i], b.boxes[j]);
      // The comparison is strict, so among equally deep contacts the first pair in box order is
      // kept.
      if (contact && (!deepest || contact->depth > deepest->depth)) deepest = contact;
    }
  }
  return deepest;
}

// Sweeps both compounds and keeps the contact with the smallest fraction; on a tie the earlier
// pair in box order stays. Pairs overlapping at the start give no contact here, so
// deepest_compound_overlap has to be asked about those.
std::optional<CompoundContact> first_swept_compound_contact(const qorv_host_api::PhysicsTransform& start_a,
                                                            const qorv_host_api::PhysicsTransform& end_a,
                                                            const qorv_host_api::PhysicsTransform& start_b,
                                                            const qorv_host_api::PhysicsTransform& end_b,
                                                            std::span<const CollisionBox> boxes_a,
                                                            std::span<const CollisionBox> boxes_b) {
  const SweptCompound a = swept_compound(boxes_a, start_a, end_a);
  const SweptCompound b = swept_compound(boxes_b, start_b, end_b);
  std::optional<CompoundContact> first;
  for (std::size_t i = 0; i < a.count; ++i) {
    for (std::size_t j = 0; j < b.count; ++j) {
      if (!swept_enclosing_boxes_touch(a.boxes[i], b.boxes[j])) continue;
      const auto contact = swept_box_contact(a.boxes[i], b.boxes[j]);
      if (contact && (!first || first->fraction > contact->fraction)) first = contact;
    }
  }
  return first;
}

// Answers yes or no and stops at the first box pair in contact, without looking for the deepest.
// The bounds of the whole compounds are compared first, and written so that a NaN bound means no
// overlap.
bool PreparedCompound::overlaps(const PreparedCompound& other) const {
  if (count == 0 || other.count == 0) return false;
  for (int k = 0; k < 3; ++k) {
    if (!(other.aabb_max[k] >= aabb_min[k] && aabb_max[k] >= other.aabb_min[k])) return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < other.count; ++j) {
      if (!enclosing_boxes_touch(boxes[i], other.boxes[j])) continue;
      if (box_overlap(boxes[i], other.boxes[j])) return true;
    }
  }
  return false;
}

bool compound_overlaps_box(const qorv_host_api::PhysicsTransform& transform, std::span<const CollisionBox> boxes,
                           const CollisionBox& world_box) {
  const PreparedCompound ship = oriented_compound(boxes, transform);
  // The world box becomes a compound of one under a default transform. This relies on that
  // transform leaving its coordinates unchanged.
  const PreparedCompound box = oriented_compound(std::span(&world_box, 1), qorv_host_api::PhysicsTransform{});
  return ship.overlaps(box);
}

// Finds when a moving point first reaches a moving sphere. The time comes from their relative
// motion, but the position returned lies on the point's own path in the world.
std::optional<PointSphereContact> first_swept_point_sphere_contact(const Vector3& point_start,
                                                                   const Vector3& point_end,
                                                                   const Vector3& centre_start,
                                                                   const Vector3& centre_end, float radius) {
  if (!std::isfinite(radius) || !(radius > 0.0f)) return std::nullopt;
  const Vector3 path = sub(point_end, point_start);
  const auto at = [&](float t) {
    return Vector3{point_start[0] + t * path[0], point_start[1] + t * path[1], point_start[2] + t * path[2]};
  };
  const Vector3 m = sub(point_start, centre_start);
  const float g = dot(m, m);
  const float radius_squared = radius * radius;
  // A point that starts inside or on the sphere is in contact at once, at its starting position.
  if (radius_squared >= g) return PointSphereContact{0.0f, at(0.0f)};
  const Vector3 d = sub(path, sub(centre_end, centre_start));
  const float a = dot(d, d);
  // The point starts outside and hardly moves relative to the sphere, so it cannot reach it, and
  // the division by a below would be unsound.
  if (a < kDegenerateSquaredLength) return std::nullopt;
  const float b = dot(m, d);
  // A quarter of the usual discriminant of a * t^2 + 2 * b * t + (g - radius^2) = 0, as b leaves
  // out the factor 2. With m = (5, 0, 0), d = (-8, 0, 0) and radius 1, a is 64, b is -40 and this
  // is 1600 - 1536 = 64. Then t is (40 - 8) / 64 = 0.5, where the point is 1 from the centre.
  const float disc = std::fma(b, b, (g - radius_squared) * (-a));
  if (disc < 0.0f) return std::nullopt;
  // The smaller root is the entry into the sphere; the larger one would be the exit.
  const float t = (-b - std::sqrt(disc)) / a;
  // A negative time means the point is moving away, and one above 1 falls after the tick. The
  // negated form also turns down NaN.
  if (!(t >= 0.0f && t <= 1.0f)) return std::nullopt;
  return PointSphereContact{t, at(t)};
}

}  // namespace qorv_runtime::physical_ship_sweep::compound_contact
