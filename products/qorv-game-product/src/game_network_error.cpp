/*
 * Maps the values of two enums to fixed text: a short name and a readable sentence for each
 * network error, and a function-style name for each scenario hook. The views point at string
 * literals, so they stay valid for the whole run and nobody has to free them. The switches have no
 * default case, which lets a compiler that checks enum switches warn when a new enumerator has no
 * text.
 */
#include "qorv_game_product/game_network_error.h"

#include "qorv_game_product/scenarios/scenario_drivers.h"

namespace qorv_game_product {

std::string_view debug_string(GameNetworkError error) {
  switch (error) {
    case GameNetworkError::Configuration: return "Configuration";
    case GameNetworkError::Client: return "Client";
    case GameNetworkError::Authority: return "Authority";
    case GameNetworkError::Presentation: return "Presentation";
  }
  // Reached only by a value outside the listed enumerators, for example one cast from a number; it
  // reads as Configuration.
  return "Configuration";
}

std::string_view error_text(GameNetworkError error) {
  switch (error) {
    case GameNetworkError::Configuration: return "the network configuration was refused";
    case GameNetworkError::Client: return "the client network refused the configuration";
    case GameNetworkError::Authority: return "the match authority could not start";
    case GameNetworkError::Presentation: return "the first frame could not be presented";
  }
  // Same fallback as in debug_string, so both texts agree on an unlisted value.
  return "the network configuration was refused";
}

std::string_view hook_name(ScenarioHook hook) {
  switch (hook) {
    case ScenarioHook::NetworkBeamObserver: return "advance_network_beam_observer";
    case ScenarioHook::NetworkRammingObserver: return "advance_network_ramming_observer";
    case ScenarioHook::FullMatchPerformance: return "publish_full_match_performance";
    case ScenarioHook::AcceptancePhase: return "report_acceptance_phase";
    case ScenarioHook::PostRoundLifecycle: return "advance_post_round_lifecycle_acceptance";
    case ScenarioHook::CombatFeel: return "advance_combat_feel_acceptance";
    case ScenarioHook::TerrainCloseVisual: return "advance_terrain_close_visual_acceptance";
    case ScenarioHook::SustainedBeamVisual: return "advance_sustained_beam_visual_acceptance";
    case ScenarioHook::RocketVisual: return "advance_rocket_visual_acceptance";
    case ScenarioHook::RelayDeployment: return "advance_relay_deployment_acceptance";
    case ScenarioHook::WeaponLaunchOrigin: return "advance_weapon_launch_origin_acceptance";
    case ScenarioHook::DamageWarningVisual: return "advance_damage_warning_visual_acceptance";
    case ScenarioHook::DeployableVisual: return "advance_deployable_visual_acceptance";
    case ScenarioHook::SectorResidencyReport: return "report_sector_residency";
    case ScenarioHook::ArenaResidencyReport: return "report_arena_residency";
    case ScenarioHook::AcceptanceCameraRigReport: return "report_acceptance_camera_rig";
    case ScenarioHook::CockpitLifecycleReport: return "report_cockpit_lifecycle";
    case ScenarioHook::FleetPresentationReport: return "report_pf_v2_fleet_presentation";
  }
  // An unlisted hook gives an empty name instead of borrowing another hook's, so callers can tell
  // it apart from the names above.
  return "";
}

}  // namespace qorv_game_product
