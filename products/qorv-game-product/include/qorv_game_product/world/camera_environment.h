#pragma once
// The framing an authored camera volume asks of the chase camera for a ship
// at a point facing a direction.
#include <optional>

#include "qorv_arena_data/camera_volumes.h"
#include "qorv_game_product/presentation_camera.h"

namespace qorv_game_product::world {

struct CameraEnvironment {
  // x, z: where the boom stands relative to the ship (world axes); y: the
  // camera's height above the ship. Present exactly with `forward`.
  std::optional<Vec3> framing_offset;
  std::optional<Vec3> forward;  // the volume's unit forward, y = 0
  std::optional<float> hysteresis_seconds;
  float weight = 0.0f;  // how strongly the volume applies at the point
  Vec3 centering{};     // toward a combat hangar's centre line
  float look_ahead = 0.0f;
  float target_height = 0.0f;
};

// Pure; never fails.
CameraEnvironment camera_environment(const qorv_arena_data::ArenaCameraVolume& volume, const Vec3& point,
                                     const Vec3& direction);

}  // namespace qorv_game_product::world
