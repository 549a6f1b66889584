#pragma once
// The acceptance scenarios a server start may request through its
// environment: the power-grid AI soak ("QORV_COMBAT_STRESS") and the two
// network acceptance scenarios (ramming and beam). Read once at start-up.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_server/launch.h"

namespace qorv_server::acceptance_scenarios {

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_environment(const char* name);

// The power-grid AI soak: the bot-world seed and how many ticks it runs.
struct PowerGridAiScenario {
  std::uint64_t seed = 24024;
  std::uint32_t ticks = 7200;
};

enum class PowerGridAiScenarioError : std::uint8_t {
  RequiresBotOnly,
  RequiresTwelvePerTeam,
  SeedNotUnsigned,
  TicksOutOfCadence,
  RequiresOfflineAuthority,
};
std::string_view power_grid_ai_scenario_error_text(PowerGridAiScenarioError error);

// Nothing when the soak is not requested ("QORV_COMBAT_STRESS" is not
// exactly "power-grid-ai-v2"); else the scenario or why it is refused.
std::expected<std::optional<PowerGridAiScenario>, PowerGridAiScenarioError> read_power_grid_ai_scenario(
    const EnvironmentLookup& environment, launch::HeadlessLaunchMode mode);

enum class NetworkScenario : std::uint8_t { None, Ramming, Beam };

// "QORV_NETWORK_RAMMING_SCENARIO" (exactly "ram-reconciliation-v1") or
// "QORV_NETWORK_BEAM_SCENARIO" (exactly "owner-contact-v1"); either needs
// listen mode with one player per team and they exclude each other.
// Nothing on any breach (start-up code 79).
std::optional<NetworkScenario> read_network_scenario(const EnvironmentLookup& environment,
                                                     const launch::HeadlessLaunchSpec& launch);

}  // namespace qorv_server::acceptance_scenarios
