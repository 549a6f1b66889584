#pragma once
// ArenaPresentation: the client's per-frame publisher of the whole picture.
// It owns the double-buffered presentation store, the mesh staging buffer
// of the staged-resource mapping and the optional model residency, and
// derives once per activated arena the habitat lighting, the sky, the
// practical lights, the baked terrain, the module visibility table and the
// smoothed display values of sockets, hangars and power routes. Each frame
// `publish` describes the frame in a fixed order (camera, sun and ambient,
// practical lights, terrain, sky, modules, routes, strategic scene, dynamic
// world, interface, staged resources). Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qorv_celestial/model.h"
#include "qorv_game_presentation/arena_lighting.h"
#include "qorv_game_presentation/hab_lighting.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/arena_presentation/cockpit_instruments.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/model_residency/mesh_staging.h"
#include "qorv_presentation/audio_frame.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/presentation_store.h"

namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::arena_owner {
struct GameArenaCandidate;
}

namespace qorv_game_product {
class ClientApplication;
class GameFrontend;
class WorldPresentation;
class MatchUi;
}

namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_host_api {
class LogSink;
}

namespace qorv_game_product::model_residency {
class GameModelResidency;
struct ShipView;
}  // namespace qorv_game_product::model_residency

namespace qorv_game_product::arena_presentation {

// Error codes of a frame.
inline constexpr std::uint32_t kStoreError = 70;     // store begin or habitat lighting
inline constexpr std::uint32_t kStagedError = 90;    // staged resources or sector handles
inline constexpr std::uint32_t kCameraError = 701;
inline constexpr std::uint32_t kLightError = 702;
inline constexpr std::uint32_t kTerrainError = 703;  // terrain or sky
inline constexpr std::uint32_t kModuleError = 704;
inline constexpr std::uint32_t kRouteError = 705;

// Scene capacities of the store.
inline constexpr std::uint64_t kMeshCapacity = 8192;
inline constexpr std::uint64_t kPaintCapacity = 2048;
inline constexpr std::uint64_t kTextCapacity = 512;
inline constexpr std::uint64_t kImageCapacity = 1;
inline constexpr std::uint64_t kEmitterCapacity = 64;
inline constexpr float kMinimumSkyRadius = 2400.0f;

// Identities of the arena's own scene items.
inline constexpr qorv_presentation::PresentationId kModuleIdBase = 0x1000000000000001ull;
inline constexpr qorv_presentation::PresentationId kHangarOverlayIdBase = 0x4000000000000001ull;
inline constexpr qorv_presentation::PresentationId kSkyId = 0x8000000000000000ull;
inline constexpr qorv_presentation::PresentationId kSunId = 0x9000000000000001ull;
inline constexpr qorv_presentation::PresentationId kAmbientId = 0x9000000000000002ull;
// A hangar module shows every part but its team-colour panels, which its
// overlay shows.
inline constexpr std::uint64_t kHangarPartMask = 0xFFFFFFEFFFFC03FFull;
inline constexpr std::uint64_t kHangarOverlayMask = 0x100003FC00ull;
inline constexpr std::string_view kFallbackBlock = "models/blocks/default/block-default.glb";

// The frame sizes of the loading screen and of an empty frame.
inline constexpr std::uint32_t kLoadingWidth = 1280;
inline constexpr std::uint32_t kLoadingHeight = 720;

enum class PresentationMode : std::uint8_t { LiveArena = 0, VisualFixture = 1, Editor = 2 };

// Written as a whole by the application.
struct ArenaPresentationConfig {
  std::optional<qorv_presentation::Vec3> focus;  // drives module visibility
  std::optional<std::uint32_t> selection;        // highlighted module in editor mode
  std::uint8_t hide_world_dressing = 0;
  std::uint8_t animate_routes = 0;
  std::uint8_t fixture_flag = 0;
  PresentationMode mode = PresentationMode::LiveArena;
};

// What the presentation reads of the frontend.
struct FrontendView {
  bool title_screen = false;
  bool archive_screen = false;
  std::size_t archive_subject = 0;        // the subject the archive shows
  float fade = 1.0f;                     // the frontend's fade value, smoothed into the scene blend
  std::optional<float> title_light = {};  // the title screen's light level
};

// What the presentation reads of the match interface: its screen (0 none,
// 1 lobby, 2 deployment, 3 live, 4 result), whether the scoreboard is held
// and its canvas, which the live screen draws on.
struct MatchSurface {
  std::uint8_t phase = 0;
  bool scoreboard = false;
  std::uint32_t width = 2048;
  std::uint32_t height = 1152;
};

// The application's per-frame inputs.
struct ArenaFrameInputs {
  std::optional<std::uint32_t> solo_module;
  std::optional<std::uint32_t> marked_socket;
  const model_residency::ShipView* product_view = nullptr;  // the admitted ship of the title preview
  bool title_preview = false;
  std::optional<MatchSurface> match_ui;
  std::uint8_t interface_mode = 2;  // 2 no interface, 1 match interface, else frontend only
  std::optional<FrontendView> frontend;
  bool hide_sky = false;
  // The camera frames the whole arena (its overview): every module is shown,
  // however far from the focus.
  bool whole_arena_framed = false;
  std::uint8_t viewer_team = 255;  // 255: none
  // The presented world the dynamic world stage publishes; none publishes
  // no world.
  const WorldPresentation* world = nullptr;
  // The client's installed ship product: whether it reports one, and its
  // default frame.
  bool ship_installed = false;
  const vevo_daza_dove::PreparedShip* installed_ship = nullptr;
  // The match interface, which holds the deployable operator's view the
  // placement preview is drawn from; none draws no preview.
  const MatchUi* match_interface = nullptr;
  // The client core (its installed ship is the local player's) and the
  // title frontend, whose screen picks the interface drawn; none: no
  // frontend, only the match interface.
  const ClientApplication* client = nullptr;
  const GameFrontend* game_frontend = nullptr;
  // Handed to the strategic scene unchanged.
  const deployables::DeployableTable* deployable_table = nullptr;
  // Where the interface stage writes the cockpit's failure lines; none
  // writes nothing.
  qorv_host_api::LogSink* log = nullptr;
  std::span<const deployables::DetachedDeployablePart> detached_parts;
  strategic_scene::HangarPresentationOverride hangar_override{};
};

class ArenaPresentation {
 public:
  // Every capacity allocated: the store, the staging buffer. No arena, no
  // model residency, no camera.
  ArenaPresentation();
  ~ArenaPresentation();
  ArenaPresentation(const ArenaPresentation&) = delete;
  ArenaPresentation& operator=(const ArenaPresentation&) = delete;

  // Derives everything from `arena` and publishes its first frame.
  std::expected<void, std::uint32_t> activate(const arena_owner::GameArenaCandidate& arena);
  // Drops the active arena and publishes an empty 1 x 1 frame.
  void reset();
  // Stores the camera (none: absent); outside the live mode the focus
  // follows its eye. False for an invalid camera, which changes nothing.
  bool set_camera(const std::optional<qorv_presentation::Camera>& camera);
  // Describes and publishes one frame of `arena`, which must be the active
  // one. The first failing stage's code; nothing is published then.
  std::expected<void, std::uint32_t> publish(const arena_owner::GameArenaCandidate& arena,
                                             const qorv_protocol::StrategicState* strategic,
                                             const ArenaFrameInputs& inputs, float delta);
  // The two-line loading screen.
  std::expected<void, std::uint32_t> publish_startup_loading();

  // Brings the model residency's sounds in step with the frame's `sources`
  // (sorted by source id): what they name and the always-wanted effects are
  // requested and leased, the rest given back. Nothing happens before the
  // model catalogue bootstrap has finished; a failing residency call is 90.
  std::expected<void, std::uint32_t> reconcile_audio(std::span<const qorv_presentation::audio::AudioSource> sources);
  // Where the sound of `source` stands for the host: pending before the
  // bootstrap has finished, then as the model residency's sounds say.
  model_residency::AudioResidencyState audio_state(const qorv_presentation::audio::AudioSource& source) const;

  const qorv_presentation::PresentationStore& store() const { return store_; }
  ArenaPresentationConfig& config() { return config_; }
  const ArenaPresentationConfig& config() const { return config_; }
  const std::optional<qorv_presentation::Camera>& camera() const { return camera_; }
  bool active() const { return active_ != nullptr; }
  const arena_owner::GameArenaCandidate* active_arena() const { return active_; }
  std::span<const qorv_game_presentation::arena_lighting::ArenaPracticalLight> practical_lights() const {
    return practical_lights_.lights;
  }
  std::uint32_t dropped_practical_lights() const { return practical_lights_.dropped; }
  std::span<const std::uint8_t> module_visible() const { return module_visible_; }
  std::span<const float> socket_progress() const { return socket_progress_; }
  std::span<const float> hangar_exposure() const { return hangar_exposure_; }
  std::span<const module_scene::RouteValue> route_values() const { return route_values_; }
  // The active arena's sky; none without an active arena.
  const std::optional<qorv_celestial::CelestialEnvironment>& celestial() const { return celestial_; }

  // The model residency the staged resources are bound to (owned by the
  // caller, which keeps it alive while it is set); none by default.
  model_residency::GameModelResidency* model_residency = nullptr;
  // The cockpit's instrument screens the interface stage publishes.
  CockpitInstruments cockpit;
  // The host's presentation surface height in pixels (0: none reported).
  std::uint32_t surface_height = 0;
  bool staged_ready = false;      // the last frame's staged meshes were all resolved
  bool whole_arena_view = false;  // the application wants the whole arena made ready
  bool whole_arena_ready = false;

 private:
  std::expected<void, std::uint32_t> publish_scene(qorv_presentation::PresentationDraft& draft,
                                                   const arena_owner::GameArenaCandidate& arena,
                                                   const qorv_protocol::StrategicState* strategic,
                                                   const ArenaFrameInputs& inputs, float delta);
  std::expected<void, std::uint32_t> publish_lights(qorv_presentation::PresentationDraft& draft,
                                                    const arena_owner::GameArenaCandidate& arena,
                                                    const qorv_protocol::StrategicState* strategic,
                                                    const ArenaFrameInputs& inputs);
  std::expected<void, std::uint32_t> publish_modules(qorv_presentation::PresentationDraft& draft,
                                                     const arena_owner::GameArenaCandidate& arena,
                                                     const qorv_protocol::StrategicState* strategic,
                                                     const ArenaFrameInputs& inputs);
  void update_display_values(const arena_owner::GameArenaCandidate& arena,
                             const qorv_protocol::StrategicState* strategic, const ArenaFrameInputs& inputs,
                             float delta);
  // Publishes the draft through the staged-resource mapping.
  std::expected<void, std::uint32_t> publish_staged_resources(qorv_presentation::PresentationDraft& draft,
                                                              const ArenaFrameInputs& inputs, float delta);
  std::expected<void, std::uint32_t> release_sector_handles(bool stop_silently);

  std::optional<qorv_game_presentation::hab_lighting::HabLightingScene> hab_lighting_;
  const arena_owner::GameArenaCandidate* active_ = nullptr;
  std::optional<std::uint64_t> strategic_revision_;
  qorv_presentation::PresentationStore store_;
  model_residency::MeshStagingBuffer staging_;
  std::vector<std::uint8_t> module_visible_;
  std::vector<qorv_presentation::BakedTerrainInstance> baked_terrain_;
  std::vector<qorv_presentation::MeshInstance> terrain_meshes_;
  std::vector<module_scene::RouteValue> route_values_;
  std::vector<float> socket_progress_;
  std::vector<float> hangar_exposure_;
  std::optional<qorv_celestial::CelestialEnvironment> celestial_;
  ArenaPresentationConfig config_;
  std::optional<qorv_presentation::Camera> camera_;
  qorv_game_presentation::arena_lighting::ArenaPracticalLights practical_lights_;
  float sky_radius_ = kMinimumSkyRadius;
};

}  // namespace qorv_game_product::arena_presentation
