/*
 * Converts ship-frame vectors to world space and direction pairs to unit quaternions, in single
 * precision and without any shared state. A ship frame is first narrowed from double to float,
 * then rotated by the body's orientation, and the position alone is also translated. The reverse
 * path builds a perpendicular right, up, forward basis and reads the quaternion from it. Input
 * that cannot be represented comes back as nullopt, so callers must test each result before using
 * it.
 */
#include "qorv_runtime/physics_frame.h"

#include <cmath>
#include <limits>

#include "vector_forms.h"
#include "veva_varu/numeric.h"
#include "veva_varu/fused_clones.h"

namespace qorv_runtime::physics_frame {
namespace {

constexpr float kShortestDirection = 1e-6f;  // 9.999999974752427e-07
constexpr float kUnitSquaredLow = 0.999f;    // 0.9990000128746033
constexpr float kUnitSquaredHigh = 1.001f;   // 1.0010000467300415
constexpr double kLargestFloat = 3.4028234663852886e38;

using vector_forms::cross;

// sqrt(fused(z, z, fused(y, y, fused(x, x, 0)))).
float frame_length(const Vector3& v) {
  return std::sqrt(std::fma(v[2], v[2], std::fma(v[1], v[1], std::fma(v[0], v[0], 0.0f))));
}

Vector3 divided(const Vector3& v, float length) { return {v[0] / length, v[1] / length, v[2] / length}; }

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A ship-frame number as a float, when it is finite and within the float range.
std::optional<float> to_float(double value) {
  // The range test runs on the double, so nothing beyond the largest finite float reaches the
  // narrowing.
  if (!std::isfinite(value) || std::fabs(value) > kLargestFloat) return std::nullopt;
  return veva_varu::numeric::f64_to_f32(value);
}

std::optional<Vector3> to_floats(const vevo_daza_dove::ShipVector3& v) {
  const auto x = to_float(v.x);
  const auto y = to_float(v.y);
  const auto z = to_float(v.z);
  if (!x || !y || !z) return std::nullopt;
  return Vector3{*x, *y, *z};
}

// up x forward normalised, when it is longer than 1e-6.
std::optional<Vector3> right_from(const Vector3& up, const Vector3& forward) {
  const Vector3 right = cross(up, forward);
  const float length = frame_length(right);
  // The negated comparison also rejects a NaN length. Parallel vectors, or an up vector close to
  // zero, end here as well.
  if (!(length > kShortestDirection)) return std::nullopt;
  return divided(right, length);
}

// w*w + (x*x + (y*y + z*z)), the last product rounded, then three fused steps.
float quaternion_squared_length(float w, float x, float y, float z) {
  return std::fma(w, w, std::fma(x, x, std::fma(y, y, z * z)));
}

}  // namespace

QORV_FUSED_CLONES Vector3 local_vector_to_world(const qorv_host_api::PhysicsOrientation& orientation,
                                                const Vector3& v) {
  // Computes v + w*t + q x t with t = 2(q x v), which is a pure rotation only for a unit
  // quaternion; nothing is normalised here. For a quarter turn about y, w and y are about 0.7071,
  // and v = (0,0,1) gives t = (1.414,0,0), q x t = (0,0,-1) and the result (1,0,0).
  const Vector3 q{orientation.x, orientation.y, orientation.z};
  const float w = orientation.w;
  const Vector3 c = cross(q, v);
  const Vector3 t{c[0] + c[0], c[1] + c[1], c[2] + c[2]};
  const Vector3 e = cross(q, t);
  return {std::fma(w, t[0], e[0] + v[0]), std::fma(w, t[1], e[1] + v[1]), std::fma(w, t[2], e[2] + v[2])};
}

std::optional<ShipFrameFloats> ship_frame_floats(const vevo_daza_dove::ShipFrame& frame) {
  const auto position = to_floats(frame.position);
  if (!position) return std::nullopt;
  const auto forward = to_floats(frame.forward);
  if (!forward) return std::nullopt;
  const auto up = to_floats(frame.up);
  if (!up) return std::nullopt;
  // Narrowing does not depend on the transform, so one result can be placed with several
  // transforms.
  return ShipFrameFloats{*position, *forward, *up};
}

std::optional<WorldFrame> place_ship_frame(const ShipFrameFloats& frame,
                                           const qorv_host_api::PhysicsTransform& transform) {
  const auto& o = transform.orientation;
  const Vector3 rotated = local_vector_to_world(o, frame.position);
  WorldFrame world;
  world.position = {rotated[0] + transform.position.x, rotated[1] + transform.position.y,
                    rotated[2] + transform.position.z};
  // Finite inputs can still overflow in the rotation or the sum, so each world vector is tested
  // after it is computed.
  if (!finite(world.position)) return std::nullopt;
  world.forward = local_vector_to_world(o, frame.forward);
  if (!finite(world.forward)) return std::nullopt;
  world.up = local_vector_to_world(o, frame.up);
  if (!finite(world.up)) return std::nullopt;
  return world;
}

std::optional<WorldFrame> world_ship_frame(const vevo_daza_dove::ShipFrame& frame,
                                           const qorv_host_api::PhysicsTransform& transform) {
  const auto floats = ship_frame_floats(frame);
  if (!floats) return std::nullopt;
  return place_ship_frame(*floats, transform);
}

std::optional<qorv_host_api::PhysicsOrientation> frame_orientation(const Vector3& forward, const Vector3& up) {
  const float forward_length = frame_length(forward);
  if (!(forward_length > kShortestDirection)) return std::nullopt;
  const Vector3 f = divided(forward, forward_length);

  // When up is parallel to forward the y axis stands in, and when forward itself lies along y the
  // x axis does. A unit f cannot be parallel to both, so the final test catches a degenerate f,
  // such as the zero left when the length overflowed to infinity.
  auto right = right_from(up, f);
  if (!right) right = right_from({0.0f, 1.0f, 0.0f}, f);
  if (!right) right = right_from({1.0f, 0.0f, 0.0f}, f);
  if (!right) return std::nullopt;
  const Vector3 r = *right;
  // Rebuilding up from f and r makes the basis perpendicular even when the given up was tilted or
  // not of unit length.
  const Vector3 u = cross(f, r);

  // The rotation matrix has the columns r, u, f.
  const float trace = (r[0] + u[1]) + f[2];
  float w, x, y, z;
  // The branches choose a large quaternion component to solve for first, which keeps the divisor s
  // away from zero. The identity has trace 3, so root is 2, s is 4, w is 1 and the rest are 0. A
  // half turn about x has trace -1 and r[0] = 1, so the next branch gives s = 4 and x = 1.
  if (trace > 0.0f) {
    const float root = std::sqrt(trace + 1.0f);
    const float s = root + root;
    w = 0.25f * s;
    x = (u[2] - f[1]) / s;
    y = (f[0] - r[2]) / s;
    z = (r[1] - u[0]) / s;
  } else if (r[0] > f[2] && r[0] > u[1]) {
    const float root = std::sqrt(((1.0f + r[0]) - u[1]) - f[2]);
    const float s = root + root;
    w = (u[2] - f[1]) / s;
    x = 0.25f * s;
    y = (r[1] + u[0]) / s;
    z = (r[2] + f[0]) / s;
  } else if (u[1] > f[2]) {
    const float root = std::sqrt(((1.0f + u[1]) - r[0]) - f[2]);
    const float s = root + root;
    w = (f[0] - r[2]) / s;
    x = (u[0] + r[1]) / s;
    y = 0.25f * s;
    z = (f[1] + u[2]) / s;
  } else {
    const float root = std::sqrt(((1.0f + f[2]) - r[0]) - u[1]);
    const float s = root + root;
    w = (r[1] - u[0]) / s;
    x = (f[0] + r[2]) / s;
    y = (f[1] + u[2]) / s;
    z = 0.25f * s;
  }

  const float norm = std::sqrt(quaternion_squared_length(w, x, y, z));
  w = w / norm;
  x = x / norm;
  y = y / norm;
  z = z / norm;
  for (const float component : {w, x, y, z}) {
    // Both NaN and infinity fail this comparison.
    if (!(std::fabs(component) <= std::numeric_limits<float>::max())) return std::nullopt;
  }
  const float squared = quaternion_squared_length(w, x, y, z);
  if (!(squared >= kUnitSquaredLow && squared <= kUnitSquaredHigh)) return std::nullopt;
  return qorv_host_api::PhysicsOrientation{w, x, y, z};
}

}  // namespace qorv_runtime::physics_frame
