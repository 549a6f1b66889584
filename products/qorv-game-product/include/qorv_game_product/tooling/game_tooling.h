#pragma once
// GameTooling: the developer tooling of a tooling launch (editor preview,
// playtest tooling camera, asset preview), built once from the launch plan's
// tooling half and owned by the application until shutdown. Its frame step
// keeps the editor's arena in step with the watched file, follows the
// editor's selection, moves the tooling camera and runs the asset preview.
// Every line it writes goes under the log category "game-tooling".
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/tooling/preview_camera.h"
#include "qorv_game_product/tooling/tooling_launch.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_presentation {
struct PresentationFrame;
}
namespace qorv_arena_data {
struct ArenaModule;
}

namespace qorv_game_product {

class GameApplication;
namespace arena_owner {
struct GameArenaCandidate;
}
namespace tooling::asset_preview {
class AssetPreview;
}
namespace tooling::fixtures {
class ArenaMotionFixture;
class BarrierFamilyVisualFixture;
class DeckGrooveVisualFixture;
class ExplosionVisualFixture;
class HabDoorwayVisualFixture;
class HabGridVisualFixture;
class HangarCassetteVisualFixture;
class HangarCoreVisualFixture;
class TowerScreenVisualFixture;
}  // namespace tooling::fixtures

namespace tooling {
// The editor's host resources: the watched arena file (a runtime arena
// document or a map package), read whole into 32 MiB at most every 0.5 s,
// and the selection file (the selected module's stable id), 4,096 bytes at
// most every 0.1 s.
inline constexpr std::uint32_t kWatchedArenaResource = 14;
inline constexpr std::size_t kWatchedArenaBytes = 32u * 1024u * 1024u;
inline constexpr float kWatchPeriodSeconds = 0.5f;
inline constexpr std::uint32_t kSelectionResource = 15;
inline constexpr std::size_t kSelectionBytes = 4096;
inline constexpr float kSelectionPeriodSeconds = 0.1f;
// The tooling's failure codes: the host input unreadable for the preview
// camera; an editor without an active arena, or a reloaded arena that
// cannot be activated.
inline constexpr std::uint32_t kToolingInputError = 76;
inline constexpr std::uint32_t kToolingArenaError = 79;
}  // namespace tooling

class GameTooling {
 public:
  // Built from the merged launch: the camera session starts in the launch
  // camera's mode (orbit without one) with the mode's distance factor; the
  // asset preview exists exactly when the launch carries an asset launch.
  explicit GameTooling(const tooling::launch::ToolingLaunch& launch);
  virtual ~GameTooling();
  GameTooling(const GameTooling&) = delete;
  GameTooling& operator=(const GameTooling&) = delete;

  // Whether the launch runs apart from the game session (no client core, no
  // network): editor and asset preview always, a playtest only for the
  // arena motion fixture.
  bool isolated() const {
    return mode == ToolingMode::Editor || mode == ToolingMode::AssetPreview ||
           (mode == ToolingMode::Playtest && fixture == kIsolatedVisualFixture);
  }
  // An asset-preview launch whose preview shows no arena: the start-up
  // prepares no initial arena.
  bool asset_preview_without_arena() const {
    return mode == ToolingMode::AssetPreview && fixture != kIsolatedVisualFixture;
  }
  // The start-up's editor branch: editor mode, or the arena motion fixture.
  bool editor_start() const { return mode == ToolingMode::Editor || fixture == kIsolatedVisualFixture; }

  // Editor state for an arena that has just become active.
  void begin_editor(const arena_owner::GameArenaCandidate& arena);
  // The first tooling camera for an arena: none without fixture and launch
  // camera, else the camera (or the fixture's error code). The camera
  // session keeps its pose across arenas, so an editor reload keeps the
  // view.
  std::expected<std::optional<Camera>, std::uint32_t> place_camera(const arena_owner::GameArenaCandidate& arena);
  // The two ready lines.
  void report_ready(qorv_host_api::ProductHost& host, const arena_owner::GameArenaCandidate& arena);
  // One frame of the tooling camera: none without fixture and launch camera
  // or without an arena; 76 when the host input cannot be read, 74 from the
  // camera session.
  std::expected<std::optional<Camera>, std::uint32_t> update_camera(qorv_host_api::ProductHost& host,
                                                                    const arena_owner::GameArenaCandidate* arena,
                                                                    bool scene_ready, float delta);
  // The editor's selection file, read at most every 0.1 s; true when the
  // selection changed (and its line was written).
  bool poll_editor_selection(qorv_host_api::ProductHost& host, std::span<const qorv_arena_data::ArenaModule> modules,
                             float delta);
  // The tooling's frame step (right after the live camera is set): the
  // editor's watched file and selection, the tooling camera handed to the
  // arena presentation (70 when it refuses it), the asset preview's frame.
  // 79 for an editor without an active arena or an arena that cannot be
  // activated.
  virtual std::expected<void, std::uint32_t> step(GameApplication& app, qorv_host_api::ProductHost& host,
                                                  float delta);
  // The watched arena file, read at most every 0.5 s: a changed content
  // that prepares to another arena is activated in place of the current
  // one; one that cannot be read whole or does not prepare leaves the
  // arena as it is and is reported once ("[preview] reload rejected").
  std::expected<void, std::uint32_t> poll_watched_arena(GameApplication& app, qorv_host_api::ProductHost& host,
                                                        float delta);
  // The editor and the asset preview are tooling views: the arena
  // publication draws no interface meanwhile.
  bool view_active() const;
  // The frame the host presents in place of the arena's: the first of the
  // asset preview's, the barrier family's, the hab doorway's, the hab
  // grid's and the explosion's; none otherwise.
  const qorv_presentation::PresentationFrame* presented_frame() const;
  // The armed fixture's camera, its slot filled first when empty: stepped
  // (`host` given) or as it stands (`host` null, the first placement).
  std::expected<std::optional<Camera>, std::uint32_t> fixture_camera(qorv_host_api::ProductHost* host,
                                                                     const arena_owner::GameArenaCandidate& arena,
                                                                     bool scene_ready, float delta);

  // The launch values (the fixture after the explosion merge; 255 none).
  ToolingMode mode = ToolingMode::Editor;
  std::uint8_t fixture = tooling::launch::kNoVisualFixture;
  std::uint8_t camera = tooling::launch::kNoToolingCamera;
  std::uint8_t hangar_core_owner = 2;
  // The phase the fixture's tour starts at (the hangar cassette, hangar core
  // and hab grid fixtures; 0 the first).
  std::uint32_t fixture_start_phase = 0;
  bool watch = false;
  bool selection = false;
  bool diagnostic_red_clear = false;
  std::uint32_t flags = 0;
  std::string session;

  std::unique_ptr<tooling::asset_preview::AssetPreview> asset_preview;
  // The visual fixtures' slots: each filled on its first use and kept (a
  // failed creation leaves it empty, to be tried again on the next frame).
  std::unique_ptr<tooling::fixtures::ArenaMotionFixture> arena_motion;
  std::unique_ptr<tooling::fixtures::HangarCassetteVisualFixture> hangar_cassette;
  std::unique_ptr<tooling::fixtures::DeckGrooveVisualFixture> deck_groove;
  std::unique_ptr<tooling::fixtures::BarrierFamilyVisualFixture> barrier_family;
  std::unique_ptr<tooling::fixtures::TowerScreenVisualFixture> tower_screen;
  std::unique_ptr<tooling::fixtures::HangarCoreVisualFixture> hangar_core;
  std::unique_ptr<tooling::fixtures::HabDoorwayVisualFixture> hab_doorway;
  std::unique_ptr<tooling::fixtures::HabGridVisualFixture> hab_grid;
  std::unique_ptr<tooling::fixtures::ExplosionVisualFixture> explosion;
  tooling::PreviewCameraSession camera_session;

  // The editor's selection: the matched module's index and the last
  // selection text (none: no selection).
  bool selection_matched = false;
  std::uint32_t selected_module = 0;
  std::optional<std::string> selection_text;
  bool selection_reported = false;
  float watch_timer = 0.0f;
  float selection_timer = 0.0f;
  // The content identity of the arena the editor shows.
  std::optional<std::array<std::uint8_t, 32>> watched_identity;
  // The SHA-256 of the watched file's bytes at the last poll, and of the
  // last content whose reload was rejected (its line is written once).
  std::optional<std::array<std::uint8_t, 32>> watched_bytes;
  std::optional<std::array<std::uint8_t, 32>> rejected_bytes;
  // A failed read of the watched file was reported; cleared by the next
  // read that succeeds.
  bool read_rejected = false;
  bool last_scene_ready = false;

  // The read buffers of the watched file (32 MiB) and the selection file
  // (4,096 bytes), reserved on first use and kept.
  veva_varu::BoundedVec<std::uint8_t> watch_buffer;
  veva_varu::BoundedVec<std::uint8_t> selection_buffer;
};

namespace tooling {
// "[preview] reload complete arena={} cameraPreserved=true".
void report_reload_complete(qorv_host_api::ProductHost& host, const arena_owner::GameArenaCandidate& arena);
// One "game-tooling" line at the ordinary level; a message out of bounds or
// holding a control character is dropped without a report.
void log(qorv_host_api::ProductHost& host, std::string_view message);
}  // namespace tooling

}  // namespace qorv_game_product
