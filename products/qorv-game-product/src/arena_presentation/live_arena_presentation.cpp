// The application's arena presentation over the client's picture.
#include "qorv_game_product/arena_presentation/live_arena_presentation.h"

#include <map>
#include <string_view>

#include "qorv_game_presentation/celestial.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_host_api/product_host.h"
#include "veva_varu/int_math.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product {
namespace {

// The screen the match interface draws: its view, or by the lobby phase
// when it follows the lobby (none without a lobby).
std::uint8_t match_screen(const MatchUi& ui) {
  if (ui.match_view != match_ui::kViewByPhase) return ui.match_view;
  if (!ui.lobby_state) return match_ui::kViewByPhase;
  switch (ui.lobby_state->phase) {
    case match_ui::kPhasePlaying: return match_ui::kViewLive;
    case match_ui::kPhaseGameover: return match_ui::kViewResult;
    case match_ui::kPhaseDeploying: return match_ui::kViewDeployment;
    default: return match_ui::kViewLobby;
  }
}

// The match interface's screen and canvas; a canvas side that is not
// positive (a minimised window) keeps the full canvas.
arena_presentation::MatchSurface match_surface(const MatchUi& ui) {
  arena_presentation::MatchSurface surface;
  surface.phase = match_screen(ui);
  surface.scoreboard = ui.scoreboard_requested;
  if (ui.canvas_size[0] > 0) surface.width = static_cast<std::uint32_t>(ui.canvas_size[0]);
  if (ui.canvas_size[1] > 0) surface.height = static_cast<std::uint32_t>(ui.canvas_size[1]);
  return surface;
}

// The hangar core fixture's look as the strategic scene takes it: the lane
// of the fixture's hangar, its health, the core state as the defence stage
// (0 fortified, 1 the petals half open, 2 exposed) and the owner's team
// colour. The stage is 0: the core stays in place, where every phase's
// camera looks at it; stage 1 would hide it and park a stand-in far from
// this arena's hangar. A hangar the arena does not hold gets no override.
arena_presentation::strategic_scene::HangarPresentationOverride core_look(
    const GameArenaCandidate& candidate, const tooling::fixtures::HangarCoreVisualFixture::CoreOverride& shown) {
  arena_presentation::strategic_scene::HangarPresentationOverride look;
  const auto& hangars = candidate.prepared.data.hangars;
  if (shown.hangar_index >= hangars.size()) return look;
  const auto& hangar = hangars[shown.hangar_index];
  look.slot = arena_presentation::module_scene::hangar_lane(hangar.team_slot, hangar.index);
  look.health = shown.health;
  look.defence_stage = shown.core_state;
  look.colour_index = shown.owner;
  look.stage = 0;
  return look;
}

// The published camera as the verification reports it.
Camera reported_camera(const qorv_presentation::Camera& camera) {
  return Camera{camera.up, camera.eye, camera.target, camera.vertical_fov_degrees, camera.near, camera.far,
                camera.projection_offset};
}

}  // namespace

const model_residency::ShipView* LiveArenaPresentation::view_of(const vevo_daza_dove::PreparedShip* ship) {
  if (ship == nullptr) return nullptr;
  const auto& manifest = ship->manifest();
  ship_resources_.clear();
  for (const auto& resource : manifest.render_resources) {
    ship_resources_.push_back({resource.id, resource.sha256, resource.path});
  }
  ship_view_.manifest_sha256 = ship->manifest_sha256();
  ship_view_.artifact_id = manifest.artifact_id;
  ship_view_.resources = ship_resources_;
  return &ship_view_;
}

void LiveArenaPresentation::follow_stress_scene() {
  const arena_presentation::LodStressScene& scene = *picture_.stress();
  ProgressiveVerification& verification = *progressive;
  if (!scene.ready) {
    verification.scene_ready = false;
    return;
  }
  const auto& meshes = picture_.store().frame().meshes;
  if (!verification.scene_ready) {
    verification.scene_ready = true;
    verification.ready_report_pending = true;
    verification.ship_digest = scene.source;
    // The models the settled scene is drawn from, in the model map's order.
    verification.models.clear();
    if (const auto* residency = picture_.model_residency) {
      std::map<std::string_view, std::uint32_t> uses;
      for (const auto& mesh : meshes) ++uses[mesh.locator.as_str()];
      for (const auto& [locator, model] : residency->models()) {
        const auto used = uses.find(locator);
        if (used != uses.end()) verification.models.push_back({locator, model.resource_id, used->second});
      }
    }
    return;
  }
  // Each frame after the one that settled it is a sample of the flight.
  if (!verification.moving) return;
  std::uint64_t resident = 0;
  std::uint64_t morphs = 0;
  std::uint64_t dithers = 0;
  for (const auto& mesh : meshes) {
    if (mesh.resources.is_resident()) ++resident;
    if (mesh.morph != 0 && mesh.morph_weight > 0.0f && mesh.morph_weight < 1.0f) ++morphs;
    if (mesh.material.dither_mode != qorv_presentation::kNoLodDither) ++dithers;
  }
  verification.samples = veva_varu::saturating_add<std::uint64_t>(verification.samples, 1);
  const auto& camera = picture_.store().frame().camera;
  verification.camera = camera ? std::optional<Camera>(reported_camera(*camera)) : std::nullopt;
  verification.meshes = meshes.size();
  verification.resident = resident;
  verification.morphs = morphs;
  verification.dithers = dithers;
  if (morphs != 0) {
    verification.morphing_samples = veva_varu::saturating_add<std::uint64_t>(verification.morphing_samples, 1);
  }
}

void LiveArenaPresentation::pass_on_state() {
  picture_.model_residency = model_residency ? model_residency->live() : nullptr;
  picture_.surface_height = drawable_height;
  picture_.config().focus = configuration.focus;
  picture_.config().selection = configuration.module;
  picture_.config().mode =
      configuration.editor ? arena_presentation::PresentationMode::Editor : arena_presentation::PresentationMode::LiveArena;
}

std::expected<void, std::uint32_t> LiveArenaPresentation::publish(qorv_host_api::ProductHost& host,
                                                                  const GameArenaCandidate& candidate,
                                                                  const PublishRequest& request) {
  pass_on_state();
  if (progressive && !picture_.stress()) {
    picture_.create_stress_scene(progressive->moving ? arena_presentation::StressKind::Moving
                                                     : arena_presentation::StressKind::Dense);
  }
  arena_presentation::ArenaFrameInputs inputs;
  if (request.local_team) inputs.viewer_team = *request.local_team;
  // The title screen shows the whole arena.
  if (request.title_screen || request.archive_screen) {
    inputs.frontend =
        arena_presentation::FrontendView{.title_screen = request.title_screen, .archive_screen = request.archive_screen};
    // The title cinematic's light level, while it frames the arena.
    if (request.title_screen && request.frontend != nullptr) {
      inputs.frontend->title_light = request.frontend->state.title_light;
    }
    if (request.archive_screen && request.frontend != nullptr) {
      inputs.frontend->archive_subject = request.frontend->state.archive.subject;
    }
  }
  inputs.whole_arena_framed = request.arena_overview;
  inputs.world = request.world;
  inputs.ship_installed = request.installed_ship != nullptr;
  inputs.installed_ship = request.installed_ship;
  // The title shows the admitted ship (the stress scene in its place).
  inputs.title_preview = request.title_screen && request.installed_ship != nullptr;
  inputs.product_view = view_of(request.installed_ship);
  inputs.match_interface = request.match_interface;
  if (request.match_interface != nullptr) inputs.match_ui = match_surface(*request.match_interface);
  inputs.interface_mode = request.tooling_view ? 2 : 1;
  inputs.client = request.client;
  inputs.game_frontend = request.frontend;
  inputs.log = &host;
  if (request.hangar_core) inputs.hangar_override = core_look(candidate, *request.hangar_core);
  if (auto published = picture_.publish(candidate, request.strategic, inputs, request.delta); !published) {
    return published;
  }
  if (picture_.staged_ready) arena_staged = true;
  if (progressive && inputs.title_preview) follow_stress_scene();
  return {};
}

std::expected<void, std::uint32_t> LiveArenaPresentation::activate(const GameArenaCandidate& candidate) {
  pass_on_state();
  if (auto activated_picture = picture_.activate(candidate); !activated_picture) return activated_picture;
  return ArenaPresentation::activate(candidate);
}

std::expected<void, std::uint32_t> LiveArenaPresentation::publish_startup_loading() {
  return picture_.publish_startup_loading();
}

bool LiveArenaPresentation::reconcile_audio(std::span<const qorv_presentation::audio::AudioSource> sources) {
  pass_on_state();
  return picture_.reconcile_audio(sources).has_value();
}

model_residency::AudioResidencyState LiveArenaPresentation::audio_state(
    const qorv_presentation::audio::AudioSource& source) {
  pass_on_state();
  return picture_.audio_state(source);
}

std::optional<std::string> LiveArenaPresentation::celestial_environment_line() const {
  if (!picture_.celestial()) return std::nullopt;
  return qorv_game_presentation::celestial::celestial_environment_log(*picture_.celestial(), 15, 0);
}

bool LiveArenaPresentation::set_camera(const Camera& next) {
  if (!is_valid(next) || !picture_.set_camera(picture_camera(next))) return false;
  return ArenaPresentation::set_camera(next);
}

void LiveArenaPresentation::reset() {
  picture_.reset();
  ArenaPresentation::reset();
}

}  // namespace qorv_game_product
