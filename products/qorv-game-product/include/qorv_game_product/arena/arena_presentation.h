#pragma once
// ArenaPresentation: the per-frame publisher of the whole picture, as far as
// the application core configures, activates and publishes it. The
// interface keeps the state the core reads (the activated candidate, the
// configuration, the camera); the client's presentation
// (arena_presentation/live_arena_presentation.h) draws the arena.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/game_model_residency.h"
#include "qorv_game_product/arena_presentation/presentation_observation.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "qorv_host_api/product_host.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_presentation {
struct PresentationFrame;
}

namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::arena_presentation {
class ArenaPresentation;
}

namespace qorv_game_product {

class WorldPresentation;
class MatchUi;
class ClientApplication;

using arena_owner::GameArenaCandidate;

// Interface fields copied into the match interface.
struct InterfaceFields {
  std::uint32_t flags = 0;
  friend bool operator==(const InterfaceFields&, const InterfaceFields&) = default;
};

struct ArenaPresentationConfig {
  std::optional<Vec3> focus;
  std::optional<std::uint32_t> module;
  InterfaceFields interface;
  std::uint8_t focus_pin = 0;  // non-zero: the focus stays where it is
  std::uint8_t view = 0;       // 5 and above: observer and replay views
  // The editor preview's picture: every module shown, the selected module
  // highlighted, no routes or strategic scene.
  bool editor = false;
};

// The request of one publication.
struct PublishRequest {
  bool presented_world = false;
  bool tooling_view = false;
  std::optional<std::int32_t> world_outcome;
  bool map_loading = false;
  std::optional<std::uint8_t> local_team;
  float delta = 0.0f;
  bool title_screen = false;  // the frontend shows its title screen
  bool arena_overview = false;  // the camera frames the whole arena, as on the title
  bool archive_screen = false;  // the frontend shows its systems archive
  // The presented world and the client's installed ship, which the dynamic
  // world stage publishes.
  const WorldPresentation* world = nullptr;
  const vevo_daza_dove::PreparedShip* installed_ship = nullptr;
  // The latest accepted strategic state (none before the first), which the
  // routes, lights and the strategic scene show, and the match interface
  // with the operator's placement preview.
  const qorv_protocol::StrategicState* strategic = nullptr;
  const MatchUi* match_interface = nullptr;
  // The client core and the title frontend the interface layer draws for;
  // a tooling view draws no interface.
  const ClientApplication* client = nullptr;
  const GameFrontend* frontend = nullptr;
  // While the hangar core fixture is armed: the look its phase gives that
  // hangar's core.
  std::optional<tooling::fixtures::HangarCoreVisualFixture::CoreOverride> hangar_core;
};

// A model of the model map that the progressive scene's mesh instances use.
struct ProgressiveModelUse {
  std::string asset_path;
  std::uint32_t resource_id = 0;
  std::uint32_t instances = 0;
};

// The progressive level-of-detail verification: a scene of 512 ships that
// reports once it is ready and, in its moving variant, every 60 samples.
struct ProgressiveVerification {
  bool scene_ready = false;
  bool moving = false;  // "moving-v1", else "dense-v1"
  bool ready_report_pending = false;
  std::optional<std::array<std::uint8_t, 32>> ship_digest;
  // The model map's entries in key order.
  std::vector<ProgressiveModelUse> models;
  std::uint64_t samples = 0;
  std::optional<Camera> camera;
  std::uint64_t meshes = 0;
  std::uint64_t resident = 0;
  std::uint64_t morphs = 0;
  std::uint64_t dithers = 0;
  std::uint64_t morphing_samples = 0;
};

class ArenaPresentation {
 public:
  virtual ~ArenaPresentation() = default;

  virtual std::expected<void, std::uint32_t> publish(qorv_host_api::ProductHost&, const GameArenaCandidate&,
                                                     const PublishRequest&) = 0;
  // Switches to `candidate`; an error code when it cannot be presented.
  // This body, `set_camera` and `reset` keep the interface's own state; an
  // implementation that overrides them calls them.
  virtual std::expected<void, std::uint32_t> activate(const GameArenaCandidate& candidate) {
    activated = &candidate;
    arena_staged = false;
    return {};
  }
  // The two-line loading screen ("PREPARING ARENA", "ESC TO QUIT").
  virtual std::expected<void, std::uint32_t> publish_startup_loading() = 0;
  // Brings the audio residency in line with the frame's sources; false when
  // a residency call fails.
  virtual bool reconcile_audio(std::span<const qorv_presentation::audio::AudioSource>) = 0;
  // Where the sound of `source` stands.
  virtual model_residency::AudioResidencyState audio_state(const qorv_presentation::audio::AudioSource&) = 0;
  // The "[celestial-environment]" line of the active arena's sky, when it
  // has one.
  virtual std::optional<std::string> celestial_environment_line() const = 0;
  // The frame the host presents: the last one published; none before the
  // first publication.
  virtual const qorv_presentation::PresentationFrame* published_frame() const = 0;
  // False for a camera it rejects.
  virtual bool set_camera(const Camera& next) {
    if (!is_valid(next)) return false;
    camera = next;
    return true;
  }
  virtual void reset() {
    activated = nullptr;
    arena_staged = false;
  }
  // Switches the measurement of the published frames on (zero peaks, the
  // capacities set) or off.
  virtual void observe_presentation(bool on) = 0;
  // The measurement, while it is on.
  virtual const arena_presentation::PresentationObservation* presentation_observation() const = 0;
  // The client's picture behind this presentation, whose display values the
  // verification scenarios read; none before it is built.
  virtual const arena_presentation::ArenaPresentation* live_picture() const = 0;

  bool arena_staged = false;
  // The candidate it is activated for (compared by identity).
  const GameArenaCandidate* activated = nullptr;
  ArenaPresentationConfig configuration;
  std::optional<Camera> camera;
  std::uint32_t drawable_height = 0;
  std::unique_ptr<GameModelResidency> model_residency;
  std::optional<ProgressiveVerification> progressive;
};

}  // namespace qorv_game_product
