#pragma once
// PreviewCameraSession: the free camera of the editor preview and of a
// playtest's tooling camera, in ten modes (fly, orbit, walk, inspect, the
// celestial view, four relay-underpass views and a close material view).
// Plain arithmetic over the prepared arena, in its world units; the number
// keys 1 to 5 switch among the first five modes.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArena;
struct UnderpassRouteSample;
}  // namespace qorv_arena_data

namespace qorv_game_product::tooling {

enum class PreviewCameraMode : std::uint8_t {
  Fly = 0,
  Orbit = 1,
  Walk = 2,
  Inspect = 3,
  Celestial = 4,
  UnderpassA = 5,
  UnderpassB = 6,
  UnderpassRelay = 7,
  UnderpassChoke = 8,
  MaterialDetail = 9,
};
inline constexpr std::array<std::string_view, 10> kPreviewCameraModeNames = {
    "fly",         "orbit",       "walk",           "inspect",         "celestial",
    "underpass-a", "underpass-b", "underpass-relay", "underpass-choke", "material-detail"};
inline std::string_view camera_mode_name(PreviewCameraMode mode) {
  return kPreviewCameraModeNames[static_cast<std::size_t>(mode)];
}

// The error of a bad frame time or a camera the check refuses.
inline constexpr std::uint32_t kPreviewCameraError = 74;

// The held-key set of the host input snapshot: bit n of the 384 is key code n.
using HeldKeys = std::array<std::uint64_t, 6>;

// The orbit distance as a fraction of the arena extent.
inline constexpr float kEditorDistanceFactor = 0.72f;
inline constexpr float kPlaytestDistanceFactor = 0.52f;

struct PreviewCameraSession {
  float yaw = -135.0f;
  float pitch = 34.0f;
  float distance = 0.0f;  // 0: not yet set
  float distance_factor = kEditorDistanceFactor;
  Vec3 position{};
  Vec3 look_target{};
  float fly_yaw = 90.0f;
  float fly_pitch = -22.0f;
  PreviewCameraMode mode = PreviewCameraMode::Orbit;
  std::array<bool, 5> number_keys_held{};
  bool mode_ready = false;

  // One frame: the mode keys, the current mode, the camera. 74 for a frame
  // time that is not finite or below zero (nothing changes) or a camera the
  // check refuses.
  std::expected<Camera, std::uint32_t> update(const qorv_arena_data::PreparedArena& arena, const HeldKeys& keys,
                                              float dt);
  // The inspect mode's step (also the fallback pose of the underpass views).
  void update_inspect(const qorv_arena_data::PreparedArena& arena, const HeldKeys& keys, float dt);
};

// Whether the world point (x, z) lies on a walkable, unblocked cell.
bool walkable_world(const qorv_arena_data::PreparedArena& arena, float x, float z);

// The walk mode's start cell (column, row): the walkable cell nearest to the
// current one (first in row-major order on ties), preferring, under a heading
// step (dc, dr) other than (0, 0), the nearest with four clear cells ahead
// three abreast; the current cell when no cell is walkable.
std::array<std::uint32_t, 2> select_walk_cell(const qorv_arena_data::PreparedArena& arena, std::uint32_t column,
                                              std::uint32_t row, std::int32_t dc, std::int32_t dr);

// The pose (eye, target) of an underpass end view: from sample `from` toward
// sample `toward`, looking at sample `look`; none when an index lies past the
// route.
struct UnderpassPose {
  Vec3 position{};
  Vec3 look_target{};
};
std::optional<UnderpassPose> underpass_pose(std::span<const qorv_arena_data::UnderpassRouteSample> samples,
                                            std::size_t from, std::size_t toward, std::size_t look);

}  // namespace qorv_game_product::tooling
