// GameTooling: the tooling launch's state, its camera and its frame step.
#include "qorv_game_product/tooling/game_tooling.h"

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/tooling/fixtures/arena_motion.h"
#include "qorv_game_product/tooling/fixtures/barrier_family.h"
#include "qorv_game_product/tooling/fixtures/deck_groove.h"
#include "qorv_game_product/tooling/fixtures/explosion.h"
#include "qorv_game_product/tooling/fixtures/hab_doorway.h"
#include "qorv_game_product/tooling/fixtures/hab_grid.h"
#include "qorv_game_product/tooling/fixtures/hangar_cassette.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "qorv_game_product/tooling/fixtures/tower_screen.h"
#include "qorv_host_api/product_host.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_game_product {
namespace {

// Turns the launch options into the free camera's starting state. The mode is set directly,
// without a key press, so the first update still finds the mode not yet prepared and builds its
// opening pose.
tooling::PreviewCameraSession initial_camera_session(const tooling::launch::ToolingLaunch& launch) {
  tooling::PreviewCameraSession session;
  // The "no camera" number is tested before the cast because it names no mode; Orbit then stands
  // in, although step never moves a camera that was not asked for unless a fixture runs.
  session.mode = launch.camera == tooling::launch::kNoToolingCamera
                     ? tooling::PreviewCameraMode::Orbit
                     : static_cast<tooling::PreviewCameraMode>(launch.camera);
  session.distance_factor =
      launch.mode == ToolingMode::Playtest ? tooling::kPlaytestDistanceFactor : tooling::kEditorDistanceFactor;
  return session;
}

// Whether the presented scene's resources are resident, as the title's
// residency line reads the model residency.
bool scene_resident(const ArenaPresentation& view) {
  // The progressive state decides alone when present, even if a model residency exists too; a view
  // with neither has nothing to wait for and counts as resident.
  if (view.progressive) return view.progressive->scene_ready;
  if (view.model_residency) return view.model_residency->ready();
  return true;
}

}  // namespace

GameTooling::GameTooling(const tooling::launch::ToolingLaunch& launch)
    : mode(launch.mode),
      fixture(launch.fixture),
      camera(launch.camera),
      hangar_core_owner(launch.hangar_core_owner),
      fixture_start_phase(launch.fixture_start_phase),
      watch(launch.watch),
      selection(launch.selection),
      diagnostic_red_clear(launch.diagnostic_red_clear),
      flags(launch.flags),
      session(launch.session),
      camera_session(initial_camera_session(launch)) {
  // Without an asset the pointer stays null, and view_active, step and presented_frame each test
  // it.
  if (launch.asset) asset_preview = std::make_unique<tooling::asset_preview::AssetPreview>(*launch.asset);
}

// Defaulted here, below the fixture and asset preview headers, because destroying a unique_ptr
// needs the complete type it points to.
GameTooling::~GameTooling() = default;

// Ties the editor state to a newly shown arena. Recording its hash lets poll_watched_arena ignore
// a rewrite with the same content. Clearing the reported selection makes the next due selection
// poll look the id up again, even if the file is unchanged, since the module's index may differ in
// the new arena.
void GameTooling::begin_editor(const arena_owner::GameArenaCandidate& arena) {
  watched_identity = arena.prepared.artifact_sha256;
  watch_timer = 0.0f;
  selection_reported = false;
  selection_text.reset();
  selection_matched = false;
}

// Gives a pose outside the frame loop, as after a reload. No keys and a frame time of zero move
// nothing, but a mode not yet prepared still gets its opening pose, and a prepared one keeps its
// place.
std::expected<std::optional<Camera>, std::uint32_t> GameTooling::place_camera(
    const arena_owner::GameArenaCandidate& arena) {
  if (fixture != tooling::launch::kNoVisualFixture) return fixture_camera(nullptr, arena, false, 0.0f);
  if (camera == tooling::launch::kNoToolingCamera) return std::optional<Camera>();
  const auto placed = camera_session.update(arena.prepared, tooling::HeldKeys{}, 0.0f);
  if (!placed) return std::unexpected(placed.error());
  return std::optional<Camera>(*placed);
}

// Logs the line that announces the arena, then the camera mode; later mode changes are logged by
// update_camera.
void GameTooling::report_ready(qorv_host_api::ProductHost& host, const arena_owner::GameArenaCandidate& arena) {
  tooling::log(host, "[preview] ready arena=" + arena.prepared.arena_id +
                         " modules=" + std::to_string(arena.prepared.data.modules.size()) +
                         " owner=logic session=" + (session.empty() ? std::string("none") : session));
  tooling::log(host, "[preview] camera mode=" + std::string(tooling::camera_mode_name(camera_session.mode)));
}

// Answers with the camera for this frame: a fixture takes precedence over the free camera, and an
// empty optional means there is nothing to set.
std::expected<std::optional<Camera>, std::uint32_t> GameTooling::update_camera(
    qorv_host_api::ProductHost& host, const arena_owner::GameArenaCandidate* arena, bool scene_ready, float delta) {
  if ((fixture == tooling::launch::kNoVisualFixture && camera == tooling::launch::kNoToolingCamera) ||
      arena == nullptr) {
    return std::optional<Camera>();
  }
  // Only a change of readiness is logged, so the line does not repeat every frame.
  if (scene_ready != last_scene_ready) {
    last_scene_ready = scene_ready;
    tooling::log(host, std::string("[preview-residency] state=") + (scene_ready ? "ready" : "loading") +
                           " arena=" + arena->prepared.arena_id);
  }
  if (fixture != tooling::launch::kNoVisualFixture) return fixture_camera(&host, *arena, scene_ready, delta);

  // Input is read after the fixture branch, so a fixture runs without the host's keys. The outer
  // result reports a failed read, the inner one whether there is any input.
  const auto input = host.read_input();
  if (!input) return std::unexpected(tooling::kToolingInputError);
  // A host without input holds no key.
  const tooling::HeldKeys keys = *input ? (*input)->held_keys : tooling::HeldKeys{};
  // Kept because update may switch the mode itself on a number key; comparing afterwards shows
  // whether to log it.
  const tooling::PreviewCameraMode before = camera_session.mode;
  const auto moved = camera_session.update(arena->prepared, keys, delta);
  if (!moved) return std::unexpected(moved.error());
  if (camera_session.mode != before) {
    tooling::log(host, "[preview] camera mode=" + std::string(tooling::camera_mode_name(camera_session.mode)));
  }
  return std::optional<Camera>(*moved);
}

// One frame of the tooling. Reload comes first, then selection, then either the asset preview or
// the camera, so the later parts work on the arena shown after the reload. The first error ends
// the frame and is returned.
std::expected<void, std::uint32_t> GameTooling::step(GameApplication& app, qorv_host_api::ProductHost& host,
                                                     float delta) {
  if (mode == ToolingMode::Editor && watch) {
    if (auto r = poll_watched_arena(app, host, delta); !r) return r;
  }
  // Read only after the watch poll, which may replace the owner's current arena; a pointer taken
  // earlier could refer to the one it replaced.
  const GameArenaCandidate* active = app.arena.owner.current.get();
  if (mode == ToolingMode::Editor) {
    // The editor cannot go on without an arena, while the other modes may pass null on to
    // update_camera, which then answers with no camera.
    if (active == nullptr) return std::unexpected(tooling::kToolingArenaError);
    if (poll_editor_selection(host, active->prepared.data.modules, delta)) {
      ArenaPresentationConfig config;
      config.editor = true;
      // An id that is blank or matches no module leaves `module` unset, so reconfiguring with this
      // config removes the earlier highlight.
      if (selection_matched) config.module = selected_module;
      if (auto r = app.configure_arena_presentation(host, active, config); !r) return std::unexpected(r.error());
    }
  }
  if (mode == ToolingMode::AssetPreview) {
    // The asset preview drives its own frame, so this mode returns before any arena camera work.
    if (asset_preview) return asset_preview->frame(host, delta);
    return {};
  }
  // Tested before the presentation is dereferenced, so a launch with neither fixture nor camera
  // does not need one here.
  if (fixture == tooling::launch::kNoVisualFixture && camera == tooling::launch::kNoToolingCamera) return {};
  ArenaPresentation& view = *app.parts.arena_presentation;
  const auto moved = update_camera(host, active, scene_resident(view), delta);
  if (!moved) return std::unexpected(moved.error());
  if (*moved && !view.set_camera(**moved)) return std::unexpected(code::kCamera);
  return {};
}

// The editor counts from the start, the asset preview only once it exists; a playtest launch with
// no asset does not.
bool GameTooling::view_active() const { return mode == ToolingMode::Editor || asset_preview != nullptr; }


namespace tooling {

void report_reload_complete(qorv_host_api::ProductHost& host, const arena_owner::GameArenaCandidate& arena) {
  // The cameraPreserved value is fixed text, not a check made here.
  log(host, "[preview] reload complete arena=" + arena.prepared.arena_id + " cameraPreserved=true");
}

void log(qorv_host_api::ProductHost& host, std::string_view message) {
  // The host's log check refuses an empty, oversized or control-holding
  // message; the tooling drops such a line and ignores the host's answer.
  (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "game-tooling", message);
}

}  // namespace tooling

}  // namespace qorv_game_product
