/*
 * Finds when two moving ship boxes first touch within a step, and writes resolved pairs back to
 * the host. Cheap filters come first: a sorted list of world bounds for collidable ships, and a
 * padded test on the swept centre paths. The sweep itself is a separating-axis test over time,
 * giving the step fraction at which contact begins. Committing moves hull and shield bodies of
 * both ships and puts back the previous poses if the host refuses.
 */
#include "qorv_runtime/physical_ship_sweep/pair_sweep.h"

#include <bit>
#include <cmath>

#include "qorv_host_api/product_host.h"
#include "veva_varu/panic.h"

namespace qorv_runtime::physical_ship_sweep {

namespace {

using Vector3 = std::array<float, 3>;
using qorv_host_api::PhysicsTransform;

// Serves both as the speed below which relative motion counts as none and as the shortest usable
// horizontal axis.
constexpr float kMotionThreshold = 1e-4f;

struct Axes {
  Vector3 x;
  Vector3 y;
  Vector3 z;
};

// The ship's X, Y and Z axes from the closed-form rotation entries.
Axes ship_axes(const qorv_host_api::PhysicsOrientation& q) {
  // These entries form a pure rotation only for a unit quaternion; nothing here normalises it. The
  // middle column is not computed, since Y is taken from a cross product below.
  const auto twice = [](float f) { return f + f; };
  const float r00 = 1.0f - twice(std::fma(q.y, q.y, q.z * q.z));
  const float r10 = twice(std::fma(q.x, q.y, q.w * q.z));
  const float r20 = twice(std::fma(q.x, q.z, -(q.w * q.y)));
  const float r02 = twice(std::fma(q.x, q.z, q.w * q.y));
  const float r12 = twice(std::fma(q.y, q.z, -(q.x * q.w)));
  const float r22 = 1.0f - twice(std::fma(q.x, q.x, q.y * q.y));
  // The zero products leave finite values alone, apart from a zero's sign, but an infinite entry
  // becomes NaN.
  const Vector3 x{std::fma(r02, 0.0f, r00), std::fma(r12, 0.0f, r10), std::fma(r22, 0.0f, r20)};
  const Vector3 z{r00 * 0.0f + r02, r10 * 0.0f + r12, r20 * 0.0f + r22};
  // Y is Z cross X, which keeps the axes right-handed.
  const Vector3 y{std::fma(z[1], x[2], -(z[2] * x[1])), std::fma(z[2], x[0], -(z[0] * x[2])),
                  std::fma(z[0], x[1], -(z[1] * x[0]))};
  return {x, y, z};
}

// Half the height of the rotated box along world Y. Half extents (2, 1, 4) give 1 when level and 2
// when rolled 90 degrees, because the X axis then points up or down.
float vertical_extent(const Axes& r, const Vector3& h) {
  return std::fma(std::fabs(r.x[1]), h[0], std::fma(std::fabs(r.y[1]), h[1], std::fabs(r.z[1]) * h[2]));
}

float horizontal_dot(const Vector3& u, float nx, float nz) { return std::fma(u[0], nx, u[2] * nz); }

// Half the width of the rotated box along the horizontal direction (nx, nz), which must have unit
// length for the result to be a distance.
float horizontal_radius(const Axes& r, const Vector3& h, float nx, float nz) {
  const float a = std::fabs(horizontal_dot(r.x, nx, nz)) * h[0];
  const float b = std::fabs(horizontal_dot(r.y, nx, nz)) * h[1];
  const float c = std::fabs(horizontal_dot(r.z, nx, nz)) * h[2];
  return a + b + c;
}

// Narrows [enter, exit] by the interval where |s + v*t| <= radius; false when
// it becomes empty. A NaN bound leaves the running value.
bool narrow(float radius, float s, float v, float& enter, float& exit) {
  // Dividing by a speed this small would give huge or infinite times, so the offset alone decides
  // and the interval is left as it was.
  if (std::fabs(v) < kMotionThreshold) return radius >= std::fabs(s);
  // Times at which the offset reaches either edge of the radius. With radius 3, s = -10 and v = 20
  // they are 0.35 and 0.65; a negative v swaps their order, hence the sorting below.
  const float t1 = (-radius - s) / v;
  const float t2 = (radius - s) / v;
  const float lo = std::isnan(std::fmin(t1, t2)) ? t1 : std::fmin(t1, t2);
  const float hi = std::isnan(std::fmax(t1, t2)) ? t1 : std::fmax(t1, t2);
  enter = std::fmax(enter, lo);
  exit = std::fmin(exit, hi);
  // An interval of a single instant still counts as contact.
  return !(exit < enter);
}

// The IEEE total order key of a float: -0 before +0, NaNs at the ends.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Flipping the lower 31 bits of a negative reverses its magnitude order, so integers sort as the
  // floats do: -0 maps to -1 and +0 to 0.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

std::expected<void, qorv_host_api::HostPhysicsError> write(qorv_host_api::PhysicsWorld& host, std::uint32_t id,
                                                           const PhysicsTransform& pose) {
  return host.set_physics_body_transform(id, pose);
}

// Hull, then shield; a refused shield write puts `previous` back on the hull.
std::expected<void, qorv_host_api::HostPhysicsError> write_ship(
    qorv_host_api::PhysicsWorld& host, const PhysicsTransform& pose,
    const physical_ship_world::PhysicalPlayerShip& previous) {
  if (auto hull = write(host, previous.hull_body_id, pose); !hull) return hull;
  if (auto shield = write(host, previous.shield_body_id, pose); !shield) {
    (void)write(host, previous.hull_body_id, previous.transform);
    return shield;
  }
  return {};
}

// Best effort: a refused hull write ends it, and no failure is reported to the caller.
void restore_ship(qorv_host_api::PhysicsWorld& host, const physical_ship_world::PhysicalPlayerShip& previous) {
  if (!write(host, previous.hull_body_id, previous.transform)) return;
  if (!write(host, previous.shield_body_id, previous.transform)) {
    (void)write(host, previous.hull_body_id, previous.transform);
  }
}

}  // namespace

// A ship takes part only once its materialization hold has run out; the tick equal to the limit
// already counts.
bool collidable(const std::optional<physical_ship_world::PhysicalPlayerShip>& ship) {
  return ship && ship->armor > 0.0f && ship->active &&
         ship->materialization_elapsed_ticks >= physical_ship_world::kMaterializationHoldTicks;
}

// Returns the step fraction in [0, 1] at which the boxes first overlap on all tested axes, or
// nothing. Take level boxes with half extents of 1, A going from x = -10 to 10 and B still at the
// origin: the X axis has radius 2, s = -10 and v = 20, so contact lasts from 0.4 to 0.6 and the
// result is 0.4.
std::optional<float> swept_pair_fraction(const PhysicsTransform& start_a, const PhysicsTransform& end_a,
                                         const PhysicsTransform& start_b, const PhysicsTransform& end_b,
                                         const std::array<float, 3>& half_a, const std::array<float, 3>& half_b) {
  // Subtracting B's motion lets the test treat B as standing still while A moves.
  const float dx = (end_a.position.x - start_a.position.x) - (end_b.position.x - start_b.position.x);
  const float dz = (end_a.position.z - start_a.position.z) - (end_b.position.z - start_b.position.z);
  // Pairs without relative horizontal motion get no result, even when they already overlap or
  // close vertically.
  if (std::sqrt(std::fma(dx, dx, dz * dz)) < kMotionThreshold) return std::nullopt;

  const std::array<Axes, 4> axes{ship_axes(start_a.orientation), ship_axes(end_a.orientation),
                                 ship_axes(start_b.orientation), ship_axes(end_b.orientation)};
  // Rotation during the step is covered by taking the larger of the start and end extents.
  const float extent_a = std::fmax(vertical_extent(axes[0], half_a), vertical_extent(axes[1], half_a));
  const float extent_b = std::fmax(vertical_extent(axes[2], half_b), vertical_extent(axes[3], half_b));
  const float vertical_radius = extent_a + extent_b;
  const float s_v = start_a.position.y - start_b.position.y;
  const float v_v = (end_a.position.y - start_a.position.y) - (end_b.position.y - start_b.position.y);

  float enter = 0.0f;
  float exit = 1.0f;
  if (std::fabs(v_v) < kMotionThreshold) {
    // Negating the comparison makes a NaN radius or offset count as a miss.
    if (!(vertical_radius >= std::fabs(s_v))) return std::nullopt;
  } else {
    const float t1 = (-vertical_radius - s_v) / v_v;
    const float t2 = (vertical_radius - s_v) / v_v;
    const float lo = std::isnan(std::fmin(t1, t2)) ? t1 : std::fmin(t1, t2);
    const float hi = std::isnan(std::fmax(t1, t2)) ? t1 : std::fmax(t1, t2);
    enter = std::fmax(lo, 0.0f);
    exit = std::fmin(hi, 1.0f);
    if (exit < enter) return std::nullopt;
  }

  const float ox = start_a.position.x - start_b.position.x;
  const float oz = start_a.position.z - start_b.position.z;
  // Candidate axes: X and Z of start a, end a, start b, end b.
  for (std::size_t i = 0; i < 8; ++i) {
    // Index 5, for example, selects axes[2] and its Z: the Z axis of B's start pose.
    const Axes& r = axes[i / 2];
    const Vector3& a = (i % 2 == 0) ? r.x : r.z;
    const float length = std::sqrt(std::fma(a[0], a[0], a[2] * a[2]));
    // An axis that points almost straight up has no usable horizontal direction, so it is skipped
    // rather than normalised.
    if (!(length >= kMotionThreshold)) continue;
    const float nx = a[0] / length;
    const float nz = a[2] / length;
    const float radius_a = std::fmax(horizontal_radius(axes[0], half_a, nx, nz), horizontal_radius(axes[1], half_a, nx, nz));
    const float radius_b = std::fmax(horizontal_radius(axes[2], half_b, nx, nz), horizontal_radius(axes[3], half_b, nx, nz));
    const float radius = radius_a + radius_b;
    const float s = std::fma(ox, nx, oz * nz);
    const float v = std::fma(dx, nx, dz * nz);
    // Settled here rather than in narrow(), so a NaN radius or offset leaves the pair in play
    // instead of separating it.
    if (std::fabs(v) < kMotionThreshold) {
      if (radius < std::fabs(s)) return std::nullopt;
      continue;
    }
    // The interval is shared by all axes, so it becomes empty also when the axes overlap at
    // different times but never together.
    if (!narrow(radius, s, v, enter, exit)) return std::nullopt;
  }
  if (enter <= 1.0f && exit >= 0.0f) return std::fmax(enter, 0.0f);
  return std::nullopt;
}

// Half the box diagonal plus one percent and 0.1 as margin, so it holds for any rotation. Half
// extents (3, 4, 12) have a diagonal of 13 and give 13.23.
float compound_reach(const std::array<float, 3>& half_extents) {
  const auto& h = half_extents;
  return std::sqrt(std::fma(h[0], h[0], std::fma(h[1], h[1], h[2] * h[2]))) * 1.01f + 0.1f;
}

// Compares the range each centre covers on each world axis, widened by `reach` on both sides; one
// axis with a gap is enough to rule the pair out. With reach 5, A going from 0 to 10 and B resting
// at 21, 15 is below 16 and they are apart; with B at 20 the ranges touch and count as meeting.
bool swept_bounds_meet(const qorv_host_api::PhysicsTransform& start_a, const qorv_host_api::PhysicsTransform& end_a,
                       const qorv_host_api::PhysicsTransform& start_b, const qorv_host_api::PhysicsTransform& end_b,
                       float reach) {
  const auto apart = [reach](float sa, float ea, float sb, float eb) {
    // A NaN coordinate never rules a pair out.
    if (std::isnan(sa) || std::isnan(ea) || std::isnan(sb) || std::isnan(eb)) return false;
    return std::fmax(sa, ea) + reach < std::fmin(sb, eb) - reach ||
           std::fmax(sb, eb) + reach < std::fmin(sa, ea) - reach;
  };
  const auto& pa = start_a.position;
  const auto& qa = end_a.position;
  const auto& pb = start_b.position;
  const auto& qb = end_b.position;
  return !(apart(pa.x, qa.x, pb.x, qb.x) || apart(pa.y, qa.y, pb.y, qb.y) || apart(pa.z, qa.z, pb.z, qb.z));
}

// Lists the world-aligned bounds of collidable ships, ordered by their lowest x. Without half
// extents the list is empty, and it is a panic for any ship to be collidable then.
RetainedShipList retained_ship_broadphase(const ShipSlots& ships, const std::optional<std::array<float, 3>>& half) {
  RetainedShipList list;
  if (!half) {
    for (const auto& ship : ships) {
      if (collidable(ship)) veva_varu::panic("materialized roster frame has an admitted collision profile");
    }
    return list;
  }
  const Vector3& h = *half;
  for (std::size_t slot = 0; slot < ships.size(); ++slot) {
    if (!collidable(ships[slot])) continue;
    const auto& t = ships[slot]->transform;
    const Axes r = ship_axes(t.orientation);
    Vector3 e{};
    for (int k = 0; k < 3; ++k) {
      // The same projection as vertical_extent, done for each world axis in turn.
      e[k] = std::fma(std::fabs(r.x[k]), h[0], std::fma(std::fabs(r.y[k]), h[1], std::fabs(r.z[k]) * h[2]));
    }
    const Vector3 p{t.position.x, t.position.y, t.position.z};
    RetainedShipBounds& entry = list.entries[list.count++];
    entry.slot = slot;
    for (int k = 0; k < 3; ++k) {
      entry.aabb_min[k] = p[k] - e[k];
      entry.aabb_max[k] = p[k] + e[k];
    }
  }
  // Stable insertion sort: the entries were appended in slot order.
  for (std::size_t i = 1; i < list.count; ++i) {
    const RetainedShipBounds moving = list.entries[i];
    std::size_t j = i;
    // The strict comparison keeps equal keys in slot order, and the total order gives even a NaN
    // bound a fixed place, so the result is repeatable.
    while (j > 0 && total_order_key(list.entries[j - 1].aabb_min[0]) > total_order_key(moving.aabb_min[0])) {
      list.entries[j] = list.entries[j - 1];
      --j;
    }
    list.entries[j] = moving;
  }
  return list;
}

// `ships` already holds the new transforms, while the previous records supply the body ids and the
// poses to go back to. Both slots must be occupied, otherwise it panics.
std::expected<void, qorv_host_api::HostPhysicsError> commit_pair_transforms(
    qorv_host_api::PhysicsWorld& host, const ShipSlots& ships, std::size_t a, std::size_t b,
    const physical_ship_world::PhysicalPlayerShip& previous_a,
    const physical_ship_world::PhysicalPlayerShip& previous_b) {
  if (a >= ships.size() || !ships[a]) veva_varu::panic("resolved source ship");
  if (b >= ships.size() || !ships[b]) veva_varu::panic("resolved target ship");
  // No extra rollback is needed here: write_ship has already tried to put A's hull back, and B is
  // untouched.
  if (auto first = write_ship(host, ships[a]->transform, previous_a); !first) return first;
  if (auto second = write_ship(host, ships[b]->transform, previous_b); !second) {
    // A was fully written, so both its bodies must go back. B is restored too, and the error
    // returned is the one from B's write, whatever the restores do.
    restore_ship(host, previous_a);
    restore_ship(host, previous_b);
    return second;
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_sweep
