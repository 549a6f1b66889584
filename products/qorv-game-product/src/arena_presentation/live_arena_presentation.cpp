// The application's arena presentation over the client's picture.
#include "qorv_game_product/arena_presentation/live_arena_presentation.h"

#include "qorv_game_presentation/celestial.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_host_api/product_host.h"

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

}  // namespace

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
