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
#include "qorv_game_product/arena_presentation/presentation_observation.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/model_residency/mesh_staging.h"
#include "qorv_presentation/audio_frame.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_residency/resource_session.h"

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

// The sun and the ambient light of every scene, at `scale` of their full
// intensity.
qorv_presentation::SceneLight sun_light(float scale);
qorv_presentation::SceneLight ambient_light(float scale);

// The progressive level-of-detail stress scene: 512 copies of the title
// ship (1024 meshes) in four distance bands in front of a fixed camera,
// which reports ready once 180 frames in a row were fully resident, and in
// its moving variant then flies the camera through the bands and back.
inline constexpr std::size_t kStressShips = 512;
inline constexpr std::size_t kStressMeshes = 1024;
inline constexpr std::uint16_t kStressSettledFrames = 180;
inline constexpr std::uint16_t kStressPhaseFrames = 1200;
inline constexpr qorv_presentation::PresentationId kStressIdBase = 0xE004000000000000ull;

enum class StressKind : std::uint8_t { Dense = 0, Moving = 1 };

struct LodStressScene {
  // The two title-ship meshes captured from the admitted ship.
  std::array<qorv_presentation::MeshInstance, 2> meshes{};
  std::size_t mesh_count = 0;
  std::uint64_t moving_frames = 0;      // frames published since ready
  std::uint64_t transition_frames = 0;  // of those, frames with a morph under way
  std::uint16_t settled_frames = 0;     // consecutive settled frames before ready
  std::uint16_t phase = 0;              // 0 .. 1199, the camera's flight
  StressKind kind = StressKind::Dense;
  // The manifest digest of the ship the meshes were captured from.
  std::optional<std::array<std::uint8_t, 32>> source;
  bool ready = false;
};

// Where the sector residency of the active arena stands, for acceptance
// runs that watch sectors come and go.
struct SectorEvidence {
  std::uint64_t active = 0;     // sectors holding a request
  std::uint64_t issued = 0;     // sector requests issued so far
  std::uint64_t resident = 0;   // requests that completed resident
  std::uint64_t failed = 0;     // requests that completed failed
  std::uint64_t released = 0;   // requests withdrawn
  std::uint64_t pending = 0;    // models demanded in the last frame without a lease
  qorv_residency::ResidencyMetrics metrics;
  bool admitted = false;        // the admitted sector manifest is the wanted one
  std::uint8_t status = 255;    // the sector residency's error code; 255 none
};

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

  // Creates the stress scene, which replaces every frame published with a
  // title preview from then on. `reset` leaves it in place.
  void create_stress_scene(StressKind kind);
  const std::optional<LodStressScene>& stress() const { return stress_; }

  // Switches the measurement of published frames on (zero peaks) or off.
  void observe_presentation(bool on);
  // Raises the measurement's peaks to the frame just published, while it
  // is on: its meshes and paint commands, and the deployables of
  // `strategic` with the meshes drawn for them (the operator's placement
  // ghost is not one of them).
  void observe_power_grid_ai(const qorv_protocol::StrategicState* strategic);
  const PresentationObservation& observation() const { return observation_; }

  // The sector residency's counters and the session's metrics; 90 without a
  // model residency or when the session cannot report.
  std::expected<SectorEvidence, std::uint32_t> sector_evidence();

  // A digest of where the components of the infrastructure product on
  // `socket` stand at its displayed progress: none while the socket shows
  // no progress or carries no product.
  std::optional<std::array<std::uint8_t, 32>> acceptance_infrastructure_transform_sha256(
      const arena_owner::GameArenaCandidate& arena, std::uint32_t socket, bool reveal) const;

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
  // Publishes the draft through the staged-resource mapping, planning
  // detail for `camera`; the sector prefetch follows the focus when asked.
  std::expected<void, std::uint32_t> publish_staged_resources(qorv_presentation::PresentationDraft& draft,
                                                              const ArenaFrameInputs& inputs, float delta,
                                                              const std::optional<qorv_presentation::Camera>& camera,
                                                              bool prefetch);
  // The stress scene's frame in place of the arena's.
  std::expected<void, std::uint32_t> publish_stress(const ArenaFrameInputs& inputs);
  std::expected<void, std::uint32_t> capture_stress_ship(const vevo_daza_dove::PreparedShip& ship);
  // Whether every model the last frame demanded holds its lease.
  bool demanded_models_resident() const;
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
  std::optional<LodStressScene> stress_;
  PresentationObservation observation_;
};

}  // namespace qorv_game_product::arena_presentation
