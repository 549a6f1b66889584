#pragma once
// Camera volumes: authored boxes of the arena inside which the chase camera
// takes a particular framing. The volume is the axis-aligned box centre +-
// half extents in whole world units (metres); the framing values are carried
// unchanged for the camera. A hangar's chase volume is named after the hangar
// id followed by "/hangar-chase".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

struct ArenaCameraVolume {
  std::uint32_t index = 0;  // equals the position
  std::string id;
  std::string profile;
  std::int32_t priority = 0;
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::int32_t center_z = 0;
  std::int32_t half_extent_x = 0;  // any value; zero or negative is accepted
  std::int32_t half_extent_y = 0;
  std::int32_t half_extent_z = 0;
  std::int32_t blend_distance = 0;  // world units over which the weight falls to 0
  std::int32_t boom_height = 0;
  std::int32_t boom_distance = 0;
  std::int32_t look_ahead = 0;
  std::int32_t target_height = 0;
  bool spectator_allowed = false;
  std::optional<std::int32_t> forward_x;  // horizontal direction, x component
  std::optional<std::int32_t> forward_z;
  std::optional<bool> bidirectional;
  std::optional<std::int32_t> hysteresis_milliseconds;
};

namespace prepared {
// The `cameraVolumes` entries (empty when the key is absent or null).
ArenaResult<std::vector<ArenaCameraVolume>> prepare_camera_volumes(qorv_json::Items volumes);
}  // namespace prepared

namespace collision_query {
// How strongly the point (world metres) lies in the volume, 0 to 1: 1 inside
// or on the box, falling linearly to 0 over `blend_distance` beyond its faces,
// measured per axis by the largest overshoot (not the straight-line
// distance). A non-finite coordinate gives 0. Pure; allocates nothing.
float camera_volume_blend_weight(const ArenaCameraVolume& volume, float x, float y, float z);
}  // namespace collision_query

}  // namespace qorv_arena_data
