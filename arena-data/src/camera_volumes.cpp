/*
 * Builds camera volumes from JSON entries and computes how strongly a volume applies at a point.
 * Preparation stores the integers as read, without range checks, and the weight function converts
 * them to floats on each call. The weight is 1 inside the box, falls linearly across a band around
 * it, and is 0 beyond that.
 */
#include "qorv_arena_data/camera_volumes.h"

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/prepared_readers.h"
#include "support.h"
#include "veva_varu/numeric.h"

namespace qorv_arena_data {

using detail::refuse;

namespace prepared {
namespace {

using namespace tables;

ArenaResult<ArenaCameraVolume> prepare_volume(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime camera volume must be an object");
  ArenaCameraVolume volume;
  ARENA_ASSIGN(volume.index, required_u32(entry, "index"));
  ARENA_ASSIGN(volume.id, required_string(entry, "id"));
  ARENA_ASSIGN(volume.profile, required_string(entry, "profile"));
  // Pairs each key with the address of its field in the local volume, so one loop can read them
  // all. A new required integer field needs a row here.
  const std::pair<const char*, std::int32_t*> values[] = {
      {"priority", &volume.priority},           {"centerX", &volume.center_x},
      {"centerY", &volume.center_y},            {"centerZ", &volume.center_z},
      {"halfExtentX", &volume.half_extent_x},   {"halfExtentY", &volume.half_extent_y},
      {"halfExtentZ", &volume.half_extent_z},   {"blendDistance", &volume.blend_distance},
      {"boomHeight", &volume.boom_height},      {"boomDistance", &volume.boom_distance},
      {"lookAhead", &volume.look_ahead},        {"targetHeight", &volume.target_height},
  };
  for (const auto& [key, field] : values) ARENA_ASSIGN(*field, required_i32(entry, key));
  ARENA_ASSIGN(volume.spectator_allowed, required_bool(entry, "spectatorAllowed"));
  ARENA_ASSIGN(volume.forward_x, optional_i32(entry, "forwardX"));
  ARENA_ASSIGN(volume.forward_z, optional_i32(entry, "forwardZ"));
  ARENA_ASSIGN(volume.bidirectional, optional_bool(entry, "bidirectional"));
  ARENA_ASSIGN(volume.hysteresis_milliseconds, optional_i32(entry, "hysteresisMilliseconds"));
  return volume;
}

}  // namespace

ArenaResult<std::vector<ArenaCameraVolume>> prepare_camera_volumes(qorv_json::Items volumes) {
  return detail::build_table<ArenaCameraVolume>(volumes, "prepared camera-volume allocation failed", prepare_volume);
}

}  // namespace prepared

namespace collision_query {

float camera_volume_blend_weight(const ArenaCameraVolume& volume, float x, float y, float z) {
  // NaN compares false with everything, so it could slip past the tests below; such points get no
  // weight at all.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0f;
  const auto f32 = [](std::int32_t value) { return veva_varu::numeric::i128_to_f32(value); };
  const float dx = f32(volume.half_extent_x) - std::fabs(x - f32(volume.center_x));
  const float dy = f32(volume.half_extent_y) - std::fabs(y - f32(volume.center_y));
  const float dz = f32(volume.half_extent_z) - std::fabs(z - f32(volume.center_z));
  // Distance to the nearest face, negative outside. With centre 0 and half extent 10, x = 13 gives
  // dx = -3. Outside, the axis with the largest overshoot decides, so the band is itself
  // box-shaped.
  const float m = std::min(dx, std::min(dy, dz));
  if (m >= 0.0f) return 1.0f;
  // With no band the weight is a hard step from 1 to 0, and the division below never sees a zero
  // divisor.
  if (volume.blend_distance <= 0) return 0.0f;
  const float b = f32(volume.blend_distance);
  if (m <= -b) return 0.0f;
  // With a blend distance of 4, a point 1 unit outside has m = -1 and weighs (-1 + 4) / 4 = 0.75.
  return std::clamp((m + b) / b, 0.0f, 1.0f);
}

}  // namespace collision_query
}  // namespace qorv_arena_data
