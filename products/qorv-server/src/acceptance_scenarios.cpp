/*
 * Reads acceptance scenario requests from environment variables and refuses those that do not fit
 * the way the server was launched. Both readers keep three outcomes apart: nothing requested, a
 * valid request and a refusal. They encode them differently: read_power_grid_ai_scenario refuses
 * with an error and returns an empty optional when nothing is requested, while
 * read_network_scenario refuses with nullopt and returns NetworkScenario::None when nothing is
 * requested.
 */
#include "qorv_server/acceptance_scenarios.h"

#include "qorv_server/power_grid_ai_acceptance.h"

#include <charconv>
#include <cstdlib>

#include "veva_varu/utf8.h"

namespace qorv_server::acceptance_scenarios {

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because the storage behind getenv may change with a later change to the
  // environment. A variable set to empty text gives an empty string, not nullopt.
  return std::string(value);
}

std::string_view power_grid_ai_scenario_error_text(PowerGridAiScenarioError error) {
  switch (error) {
    case PowerGridAiScenarioError::RequiresBotOnly: return "power-grid AI acceptance requires QORV_BOT_ONLY=1";
    case PowerGridAiScenarioError::RequiresTwelvePerTeam:
      return "power-grid AI acceptance requires QORV_PLAYERS_PER_TEAM=12";
    case PowerGridAiScenarioError::SeedNotUnsigned: return "power-grid AI acceptance seed is not an unsigned integer";
    case PowerGridAiScenarioError::TicksOutOfCadence:
      return "power-grid AI acceptance ticks violate the bounded cadence";
    case PowerGridAiScenarioError::RequiresOfflineAuthority:
      return "power-grid AI acceptance requires local rendered or offline headless authority";
  }
  return "power-grid AI acceptance failed";
}

std::expected<std::optional<PowerGridAiScenario>, PowerGridAiScenarioError> read_power_grid_ai_scenario(
    const EnvironmentLookup& environment, launch::HeadlessLaunchMode mode) {
  auto scenario = power_grid_ai_acceptance::parse_scenario(environment);
  // Errors and the absence of a request both leave before the mode check, so a server that asked
  // for no scenario is not refused for its mode.
  if (!scenario || !*scenario) return scenario;
  if (mode != launch::HeadlessLaunchMode::Offline) {
    return std::unexpected(PowerGridAiScenarioError::RequiresOfflineAuthority);
  }
  return scenario;
}

std::optional<NetworkScenario> read_network_scenario(const EnvironmentLookup& environment,
                                                     const launch::HeadlessLaunchSpec& launch) {
  const auto ramming = environment("QORV_NETWORK_RAMMING_SCENARIO");
  const auto beam = environment("QORV_NETWORK_BEAM_SCENARIO");
  if (!ramming && !beam) return NetworkScenario::None;
  if (ramming && beam) return std::nullopt;
  const auto& value = ramming ? *ramming : *beam;
  if (!veva_varu::utf8::is_valid(value)) return std::nullopt;
  // Each variable accepts exactly one value. A variable that is set but empty still counts as a
  // request and is refused here.
  if (value != (ramming ? "ram-reconciliation-v1" : "owner-contact-v1")) return std::nullopt;
  if (launch.mode != launch::HeadlessLaunchMode::Listen || launch.players_per_team != 1) return std::nullopt;
  return ramming ? NetworkScenario::Ramming : NetworkScenario::Beam;
}

}  // namespace qorv_server::acceptance_scenarios
