#include "qorv_server/acceptance_scenarios.h"

#include <charconv>
#include <cstdlib>

#include "veva_varu/utf8.h"

namespace qorv_server::acceptance_scenarios {
namespace {

// Plain decimal digits only, within the type.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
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
  using E = PowerGridAiScenarioError;
  if (environment("QORV_COMBAT_STRESS") != "power-grid-ai-v2") return std::nullopt;
  if (environment("QORV_BOT_ONLY") != "1") return std::unexpected(E::RequiresBotOnly);
  if (environment("QORV_PLAYERS_PER_TEAM") != "12") return std::unexpected(E::RequiresTwelvePerTeam);
  PowerGridAiScenario scenario;
  if (const auto seed = environment("QORV_COMBAT_STRESS_SEED")) {
    const auto parsed = parse_unsigned<std::uint64_t>(*seed);
    if (!parsed) return std::unexpected(E::SeedNotUnsigned);
    scenario.seed = *parsed;
  }
  if (const auto ticks = environment("QORV_COMBAT_STRESS_TICKS")) {
    const auto parsed = parse_unsigned<std::uint32_t>(*ticks);
    if (!parsed || *parsed < 1200 || *parsed > 7200 || *parsed % 600 != 0)
      return std::unexpected(E::TicksOutOfCadence);
    scenario.ticks = *parsed;
  }
  if (mode != launch::HeadlessLaunchMode::Offline) return std::unexpected(E::RequiresOfflineAuthority);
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
  if (value != (ramming ? "ram-reconciliation-v1" : "owner-contact-v1")) return std::nullopt;
  if (launch.mode != launch::HeadlessLaunchMode::Listen || launch.players_per_team != 1) return std::nullopt;
  return ramming ? NetworkScenario::Ramming : NetworkScenario::Beam;
}

}  // namespace qorv_server::acceptance_scenarios
