/*
 * Works out what a camera volume asks of the camera at a point: a blend weight, timing and
 * look-ahead values, and for a one-way volume also a boom offset. The offset is built in the
 * horizontal plane, kept inside the volume's box and then raised if the box cut the boom short.
 */
#include "qorv_game_product/world/camera_environment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera_math.h"

namespace qorv_game_product::world {

using namespace camera_math;

namespace {

constexpr float kBoomWall = 12.0f;
constexpr float kMaximumShift = 18.0f;
constexpr float kMaximumCentering = 6.0f;

float to_float(std::int64_t value) { return static_cast<float>(value); }

// The interval of one axis the boom may stand in: the box shrunk by 12 on
// each side, from the smaller to the larger end so that a narrow box still
// gives an interval around its centre.
float clamp_into_box(float value, std::int32_t center, std::int32_t half_extent) {
  // Widening to 64 bits keeps centre plus or minus extent from overflowing. With centre 0 and half
  // extent 10, low is 2 and high is -2, so the value is clamped to -2 to 2.
  const float low = to_float(std::int64_t{center} - half_extent) + kBoomWall;
  const float high = to_float(std::int64_t{center} + half_extent) - kBoomWall;
  return std::clamp(value, std::min(low, high), std::max(low, high));
}

bool combat_hangar(const std::string& profile) { return profile.starts_with("hangar-combat-"); }

Vec3 limit_length(const Vec3& v, float maximum) {
  // The division happens only when l exceeds maximum, so a zero vector comes back unchanged.
  const float l = length(v);
  return l > maximum ? scale(v, maximum / l) : v;
}

}  // namespace

CameraEnvironment camera_environment(const qorv_arena_data::ArenaCameraVolume& volume, const Vec3& point,
                                     const Vec3& direction) {
  CameraEnvironment env;
  env.weight = qorv_arena_data::collision_query::camera_volume_blend_weight(volume, point[0], point[1], point[2]);
  if (volume.hysteresis_milliseconds) env.hysteresis_seconds = to_float(*volume.hysteresis_milliseconds) / 1000.0f;
  env.look_ahead = to_float(volume.look_ahead);
  env.target_height = to_float(volume.target_height);

  // Without a full forward direction, or when the volume works both ways, only the values set so
  // far are returned.
  if (!volume.forward_x || !volume.forward_z || volume.bidirectional.value_or(false)) return env;
  const Vec3 forward = normalise_or_forward({to_float(*volume.forward_x), 0.0f, to_float(*volume.forward_z)});
  // Written as a negation so that a NaN dot product also ends here.
  if (!(dot(direction, forward) >= 0.35f)) return env;

  const Vec3 center{to_float(volume.center_x), to_float(volume.center_y), to_float(volume.center_z)};
  Vec3 lateral{};
  if (combat_hangar(volume.profile)) {
    const Vec3 to_center = sub(center, point);
    // Removing the part along forward leaves the sideways way to the centre line. For other
    // profiles lateral stays zero, and so do the shift and the centering.
    lateral = sub(to_center, scale(forward, dot(to_center, forward)));
  }
  const float lateral_length = length(lateral);
  float shift_x = lateral[0];
  float shift_z = lateral[2];
  if (lateral_length > kMaximumShift) {
    // A lateral of (24, 0, 0) is scaled by 18 / 24 = 0.75, which gives a shift of 18.
    shift_x *= kMaximumShift / lateral_length;
    shift_z *= kMaximumShift / lateral_length;
  }
  const float boom_distance = to_float(volume.boom_distance);
  const float boom_x = clamp_into_box(point[0] + shift_x - boom_distance * forward[0], volume.center_x,
                                      volume.half_extent_x);
  const float boom_z = clamp_into_box(point[2] + shift_z - boom_distance * forward[2], volume.center_z,
                                      volume.half_extent_z);
  const float offset_x = boom_x - point[0];
  const float offset_z = boom_z - point[2];
  const float planar = std::sqrt(offset_x * offset_x + offset_z * offset_z);
  // Makes up for a shortened boom with height: a distance of 40 clamped to 30 in the plane adds 10
  // * 0.7 = 7. A longer offset adds nothing.
  const float rise = std::max(boom_distance - planar, 0.0f) * 0.7f;
  env.framing_offset = Vec3{offset_x, to_float(volume.boom_height) + rise, offset_z};
  env.forward = forward;
  // Points from the centre line towards the point, opposite to the boom's shift, and has its own
  // smaller limit.
  env.centering = limit_length(scale(lateral, -1.0f), kMaximumCentering);
  return env;
}

}  // namespace qorv_game_product::world
