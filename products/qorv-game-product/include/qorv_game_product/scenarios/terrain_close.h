#pragma once
// Terrain close-up acceptance: the client places the local ship on a
// terrain cell chosen when the local match starts, facing the terrain's
// centre, and checks that the chase camera settles above and away from it.
// Lines under "terrain-close". Main thread only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::terrain_close {

inline constexpr std::string_view kCategory = "terrain-close";
inline constexpr std::string_view kScenario = "terrain-close-v1";
inline constexpr std::uint32_t kScenarioFailed = 84;
// Frames with the ship and the camera presented before the camera is judged.
inline constexpr std::uint32_t kSettleFrames = 24;
// The ship hovers this far above the support under it.
inline constexpr float kHoverHeight = 3.75f;
// The settled chase camera stands at least this high above the ship and
// this far from it across the ground.
inline constexpr float kMinimumCameraHeight = 8.0f;
inline constexpr float kMinimumCameraPlanar = 20.0f;

// The scenario's state: created unprepared when the switch names it,
// prepared at the start of the local match, armed once the ship stands on
// the cell, done after the ready line.
struct TerrainCloseVisualAcceptance {
  // The support an arena author placed under the cell: none while
  // unprepared; once prepared, absent or its height.
  std::optional<std::optional<float>> authored_support;
  std::uint32_t cell_x = 0;  // the cell's grid column
  std::uint32_t cell_z = 0;  // and row
  float x = 0.0f;            // the placement, world metres
  float z = 0.0f;
  float terrain_support = 0.0f;  // the highest terrain under the cell
  float heading = 0.0f;          // degrees, 0 faces +z, 90 faces +x
  std::optional<std::string> arena;
  std::uint32_t settle_frames = 0;
  struct Relocation {
    bool done = false;
    std::uint8_t slot = 0;  // the local player's
  } relocation;
  bool armed = false;
  bool done = false;

  bool prepared() const { return authored_support.has_value(); }
};

// The heading from (x, z) toward (to_x, to_z) in degrees; 0 when it is not
// finite (the two points coincide in a way atan2 cannot resolve).
float heading_toward(float x, float z, float to_x, float to_z);

// Prepares `scenario` on `arena`: the cell the playtest's start-pose search
// chooses outside every camera volume, faced toward the centre of the terrain
// domain it was found in, with no authored support. False (nothing changes)
// when no cell qualifies.
bool prepare_terrain_close(TerrainCloseVisualAcceptance& scenario, const qorv_arena_data::PreparedArena& arena);

// The start of the local match: prepares the scenario on the current arena.
// False without an arena, without a usable same-process authority or
// without a qualifying cell.
bool prepare_terrain_close_visual_acceptance(GameApplication& app, TerrainCloseVisualAcceptance& scenario);

// "[terrain-close] armed ..." of a prepared scenario with a known arena.
std::string armed_line(const TerrainCloseVisualAcceptance& scenario);

// What the observer reads of one frame: the local ship's presented
// position, the world presentation's camera and its mode (0 chase).
struct SettleSample {
  std::optional<Vec3> ship;
  std::optional<Vec3> camera;
  std::uint8_t camera_mode = 0;
};

// One frame of the armed scenario: frames with ship and camera count; at
// the 24th the camera is judged and the ready line (or the failed line, at
// level 3, and 84) written. Nothing before arming or after the verdict.
std::expected<void, std::uint32_t> observe_settle(TerrainCloseVisualAcceptance& scenario, qorv_host_api::LogSink& log,
                                                  const SettleSample& sample);

// The command of the frame while the scenario runs: neutral. In the lobby,
// once the local player is known, it carries the ready request once (the
// playtest has no frontend scenario to send it; `ready_submitted` is the
// switchboard's one ready flag). Once, when the lobby plays with the local
// player known, the local ship is relocated to the prepared cell through
// the authority, the acceptance camera restored, the chase view requested
// and the armed line written. 84 when the local player is not in the lobby,
// the scenario unprepared, the authority absent or refusing, or the line
// not written.
std::expected<void, std::uint32_t> prepare_terrain_close_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 TerrainCloseVisualAcceptance& scenario,
                                                                 LiveCommand& command, bool& ready_submitted);

// The observer of the frame: gathers the local ship and the camera and
// hands them to `observe_settle`.
std::expected<void, std::uint32_t> advance_terrain_close_visual_acceptance(GameApplication& app,
                                                                           qorv_host_api::ProductHost& host,
                                                                           TerrainCloseVisualAcceptance& scenario);

}  // namespace qorv_game_product::terrain_close
