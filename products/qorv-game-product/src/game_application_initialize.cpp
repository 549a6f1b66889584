// GameApplication: initialization from the environment, the launch plan and
// the player's profile. It opens the model residency and starts its
// bootstrap worker, reads the switches and the tooling half of the plan,
// restores the profile, brings the client core up with the network half of
// the plan (unless the launch runs apart from the game session) and ends
// every launch on the loading frame with the start-up pipeline armed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "application_steps.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_game_product/scenarios/arena_residency.h"
#include "qorv_game_product/tooling/tooling_launch.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"

namespace qorv_game_product {

namespace {
constexpr std::uint32_t kStartupPresentationError = 74;
}  // namespace

namespace {

std::unexpected<std::uint32_t> refuse_switch(GameApplication& app, SwitchRefusal refusal) {
  return refuse_startup(app, refusal.code, std::move(refusal.variable), std::move(refusal.why));
}

}  // namespace

std::expected<void, std::uint32_t> GameApplication::initialize(qorv_host_api::ProductHost& host) {
  startup_refusal.reset();
  auto initialized = initialize_steps(host);
  if (!initialized) write_startup_refusal(*this, host, initialized.error(), StartupStage::Initialize);
  return initialized;
}

std::expected<void, std::uint32_t> GameApplication::initialize_steps(qorv_host_api::ProductHost& host) {
  // The model residency: the progressive verification switch, then the
  // residency with its bootstrap worker.
  auto progressive = launch_switches::read_progressive_lod_scene();
  if (!progressive) return refuse_switch(*this, std::move(progressive.error()));
  launch_switches.progressive = *progressive;
  // The verification's stress scene is made by the presentation when it
  // first publishes.
  parts.arena_presentation->progressive.reset();
  if (*progressive != ProgressiveLodScene::Off) {
    parts.arena_presentation->progressive.emplace();
    parts.arena_presentation->progressive->moving = *progressive == ProgressiveLodScene::Moving;
  }
  auto residency = model_residency::GameModelResidency::open(host, model_residency::kClientResidencyLimits);
  if (!residency) return std::unexpected(residency.error());
  parts.arena_presentation->model_residency = std::move(*residency);

  // Observers and the explosion fixture.
  auto observers = launch_switches::read_network_observers();
  if (!observers) return refuse_switch(*this, std::move(observers.error()));
  launch_switches.observers = std::move(*observers);
  // The beam observer flies the client with the scripted beam pilot, which
  // waits for the run's start signal.
  network_beam_pilot.reset();
  if (launch_switches.observers.beam) {
    const std::string& start_id = launch_switches.observers.beam_pilot_start_id;
    auto pilot = qorv_server::headless_client::RenderedNetworkBeamPilot::try_new(
        host, std::span(reinterpret_cast<const std::uint8_t*>(start_id.data()), start_id.size()));
    if (!pilot) {
      return refuse_switch(*this, {kObserverSwitchError, "QORV_HEADLESS_SCRIPTED_PILOT_START_ID",
                                   qorv_server::headless_client::message(pilot.error())});
    }
    network_beam_pilot = std::make_unique<qorv_server::headless_client::RenderedNetworkBeamPilot>(std::move(*pilot));
  }
  launch_switches.candidate = launch_switches::read_candidate();
  auto fixture = launch_switches::read_explosion_fixture(launch_switches.candidate);
  if (!fixture) return refuse_switch(*this, std::move(fixture.error()));
  launch_switches.explosion_fixture = *fixture;

  // The tooling half of the plan, before anything reads the network half,
  // with the explosion case merged in as its fixture.
  tooling.reset();
  auto tooling_launch = tooling::launch::read_launch(host, launch_switches.explosion_fixture);
  if (!tooling_launch) return std::unexpected(tooling_launch.error());
  if (auto merged = tooling::launch::merge_explosion_case(*tooling_launch, launch_switches.explosion_fixture);
      !merged) {
    return refuse_switch(*this, std::move(merged.error()));
  }
  const char* start_phase = std::getenv(tooling::launch::kFixtureStartPhaseSwitch);
  if (auto started = tooling::launch::merge_fixture_start_phase(
          *tooling_launch, start_phase != nullptr ? std::optional<std::string_view>(start_phase) : std::nullopt);
      !started) {
    return refuse_switch(*this, std::move(started.error()));
  }
  if (*tooling_launch) tooling = std::make_unique<GameTooling>(**tooling_launch);
  const bool isolated = tooling && tooling->isolated();

  // The scenario switches, then whether the launch can carry what they arm.
  auto scenarios = launch_switches::read_scenario_switches(launch_switches.candidate);
  if (!scenarios) return refuse_switch(*this, std::move(scenarios.error()));
  launch_switches.scenarios = std::move(*scenarios);
  auto arena_residency = ArenaResidencyAcceptance::load();
  if (!arena_residency) return refuse_switch(*this, std::move(arena_residency.error()));
  launch_switches.scenarios.arena_residency = *arena_residency;
  if (auto fits = launch_switches::check_scenario_launch(launch_switches.scenarios, tooling != nullptr,
                                                         tooling && tooling->mode == ToolingMode::Playtest);
      !fits) {
    return refuse_switch(*this, std::move(fits.error()));
  }
  parts.scenarios->arm_switched_scenarios(launch_switches);

  // The player's profile, read once and handed on.
  auto profile = read_player_profile(host, isolated);
  if (!profile) return std::unexpected(profile.error());
  parts.relay->accept_audio_settings(profile->settings.encode());
  parts.world->load_camera_preference(host);
  player_settings = profile->settings;
  parts.frontend->accept_capture_settings(player_settings);
  stored_input_profile = profile->input;
  player_name = player_settings.local_name;

  // The client core and the network half of the plan.
  if (!isolated) {
    if (auto r = parts.client->initialize(host, *profile); !r) return r;
    client_core_initialized = true;
    parts.client->apply_player_input_settings(profile->settings, profile->input);
    std::string why;
    auto launch = game_launch::load_network(host, host, player_settings.local_name, &why);
    if (!launch) return refuse_startup(*this, launch.error(), "launch-plan", std::move(why));
    if (configure_game_network_launch(host, std::move(*launch)) != 0) return std::unexpected(code::kLaunch);
  }

  // Every launch starts the pipeline on the loading frame.
  startup_phase = 1;
  if (!parts.arena_presentation->publish_startup_loading()) {
    return std::unexpected(kStartupPresentationError);
  }
  return {};
}

}  // namespace qorv_game_product
