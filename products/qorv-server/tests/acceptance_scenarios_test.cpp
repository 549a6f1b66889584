/*
 * Checks the two readers that turn environment variables into acceptance scenarios: the power-grid
 * AI soak and the network scenarios. Each test builds its variables in a map and hands them over
 * through a lookup function, so the process environment is never touched. The results keep three
 * cases apart, and so do the tests: not requested, requested and accepted, and requested but
 * refused. The soak cases start from a valid set and change single values, so that each refusal
 * has one cause.
 */
#include "qorv_server/acceptance_scenarios.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace acceptance_scenarios_test {
namespace {

using namespace qorv_server::acceptance_scenarios;
using qorv_server::launch::HeadlessLaunchMode;
using qorv_server::launch::HeadlessLaunchSpec;

// The returned function owns its copy of the map, so it may outlive the argument. A name that is
// absent gives no value, which differs from a name set to empty text.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// A complete and valid request by itself. Extra entries replace the base value of the same name or
// add a new variable.
std::map<std::string, std::string> soak(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> values = {
      {"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"}, {"QORV_PLAYERS_PER_TEAM", "12"}};
  for (auto& [k, v] : extra) values[k] = v;
  return values;
}

TEST(PowerGridAiScenario, RowsWithTheirTexts) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    HeadlessLaunchMode mode;
    // No error means that the row must be accepted.
    std::optional<PowerGridAiScenarioError> error;
  };
  const auto offline = HeadlessLaunchMode::Offline;
  // The tick rows fit multiples of 600 from 1200 to 7200: 1200, 1800 and 7200 pass, 600 and 7800
  // are out of range, and 1500 and 1900 are off the step. 4294967296 is one more than 32 bits
  // hold, so it must be refused and not wrap to 0. Numbers may carry one plus sign, while the flag
  // and team size must match their text exactly, so " 1" and "012" fail.
  const std::vector<Row> rows = {
      {"listen mode", soak(), HeadlessLaunchMode::Listen, PowerGridAiScenarioError::RequiresOfflineAuthority},
      {"ticks 1900", soak({{"QORV_COMBAT_STRESS_TICKS", "1900"}}), offline,
       PowerGridAiScenarioError::TicksOutOfCadence},
      {"ticks 7800", soak({{"QORV_COMBAT_STRESS_TICKS", "7800"}}), offline,
       PowerGridAiScenarioError::TicksOutOfCadence},
      {"ticks 1800", soak({{"QORV_COMBAT_STRESS_TICKS", "1800"}}), offline, std::nullopt},
      {"ticks +1800", soak({{"QORV_COMBAT_STRESS_TICKS", "+1800"}}), offline, std::nullopt},
      {"ticks 1200", soak({{"QORV_COMBAT_STRESS_TICKS", "1200"}}), offline, std::nullopt},
      {"ticks 7200", soak({{"QORV_COMBAT_STRESS_TICKS", "7200"}}), offline, std::nullopt},
      {"ticks 600", soak({{"QORV_COMBAT_STRESS_TICKS", "600"}}), offline, PowerGridAiScenarioError::TicksOutOfCadence},
      {"ticks 1500", soak({{"QORV_COMBAT_STRESS_TICKS", "1500"}}), offline,
       PowerGridAiScenarioError::TicksOutOfCadence},
      {"ticks 2^32", soak({{"QORV_COMBAT_STRESS_TICKS", "4294967296"}}), offline,
       PowerGridAiScenarioError::TicksOutOfCadence},
      {"bot only with a blank", soak({{"QORV_BOT_ONLY", " 1"}}), offline, PowerGridAiScenarioError::RequiresBotOnly},
      {"twelve with a leading zero", soak({{"QORV_PLAYERS_PER_TEAM", "012"}}), offline,
       PowerGridAiScenarioError::RequiresTwelvePerTeam},
      {"seed +24024", soak({{"QORV_COMBAT_STRESS_SEED", "+24024"}}), offline, std::nullopt},
      {"empty seed", soak({{"QORV_COMBAT_STRESS_SEED", ""}}), offline, PowerGridAiScenarioError::SeedNotUnsigned},
      {"plus alone", soak({{"QORV_COMBAT_STRESS_SEED", "+"}}), offline, PowerGridAiScenarioError::SeedNotUnsigned},
      {"seed -1", soak({{"QORV_COMBAT_STRESS_SEED", "-1"}}), offline, PowerGridAiScenarioError::SeedNotUnsigned},
      {"two plus signs", soak({{"QORV_COMBAT_STRESS_SEED", "++1"}}), offline,
       PowerGridAiScenarioError::SeedNotUnsigned},
      {"bot only missing", soak({{"QORV_BOT_ONLY", "true"}}), offline, PowerGridAiScenarioError::RequiresBotOnly},
      {"six per team", soak({{"QORV_PLAYERS_PER_TEAM", "6"}}), offline,
       PowerGridAiScenarioError::RequiresTwelvePerTeam},
      {"negative seed", soak({{"QORV_COMBAT_STRESS_SEED", "-4"}}), offline,
       PowerGridAiScenarioError::SeedNotUnsigned},
      {"seed over 64 bits", soak({{"QORV_COMBAT_STRESS_SEED", "18446744073709551616"}}), offline,
       PowerGridAiScenarioError::SeedNotUnsigned},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto scenario = read_power_grid_ai_scenario(environment_of(row.env), row.mode);
    if (row.error) {
      // An assertion leaves the whole test, so the error is read only when there is one, and the
      // first row to fail here ends the run.
      ASSERT_FALSE(scenario);
      EXPECT_EQ(scenario.error(), *row.error);
    } else {
      // The outer value says that there was no error, the inner one that the scenario was
      // requested.
      ASSERT_TRUE(scenario && *scenario);
    }
  }
  EXPECT_EQ(power_grid_ai_scenario_error_text(PowerGridAiScenarioError::RequiresOfflineAuthority),
            "power-grid AI acceptance requires local rendered or offline headless authority");
  EXPECT_EQ(power_grid_ai_scenario_error_text(PowerGridAiScenarioError::TicksOutOfCadence),
            "power-grid AI acceptance ticks violate the bounded cadence");
  // Without seed and tick variables the reader fills in its defaults.
  const auto defaults = read_power_grid_ai_scenario(environment_of(soak()), HeadlessLaunchMode::Offline);
  ASSERT_TRUE(defaults && *defaults);
  EXPECT_EQ((*defaults)->seed, 24024u);
  EXPECT_EQ((*defaults)->ticks, 7200u);
  // The row above shows only that a plus sign is accepted; this shows that it does not change the
  // value.
  const auto plus = read_power_grid_ai_scenario(environment_of(soak({{"QORV_COMBAT_STRESS_SEED", "+24024"}})),
                                                HeadlessLaunchMode::Offline);
  ASSERT_TRUE(plus && *plus);
  EXPECT_EQ((*plus)->seed, 24024u);
  // Another soak, an empty one or none: not requested, whatever the rest holds.
  for (const char* stress : {"power-grid-ai-v1", "", "power-grid-ai-v2 ", "power-grid-ai-v3"}) {
    // The bad flag, the bad seed and listen mode would each be refused if the soak were requested.
    // Success without a scenario shows that the name is compared first, and exactly: a trailing
    // blank makes it another name.
    auto env = soak({{"QORV_BOT_ONLY", "true"}, {"QORV_COMBAT_STRESS_SEED", "-1"}});
    env["QORV_COMBAT_STRESS"] = stress;
    const auto other = read_power_grid_ai_scenario(environment_of(env), HeadlessLaunchMode::Listen);
    ASSERT_TRUE(other) << stress;
    EXPECT_FALSE(*other) << stress;
  }
  // The same holds when the soak variable is absent and not merely different.
  const auto unset = read_power_grid_ai_scenario(environment_of({{"QORV_BOT_ONLY", "0"}}), HeadlessLaunchMode::Listen);
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
}

// None means that no scenario was asked for, and an empty optional means that the request was
// refused.
TEST(NetworkScenario, OnlyOneExactValueInListenModeWithOnePerTeam) {
  // The first spec keeps its default mode and is the accepted one. The other two each differ from
  // it in one setting, so a refusal can be traced to that setting.
  HeadlessLaunchSpec one;
  one.players_per_team = 1;
  HeadlessLaunchSpec two = one;
  two.players_per_team = 2;
  HeadlessLaunchSpec offline = one;
  offline.mode = HeadlessLaunchMode::Offline;
  const std::map<std::string, std::string> ram = {{"QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1"}};
  const std::map<std::string, std::string> beam = {{"QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v1"}};
  std::map<std::string, std::string> both = ram;
  both.insert(beam.begin(), beam.end());

  // Two per team is no error here, because the limits apply only once a scenario is requested.
  EXPECT_EQ(read_network_scenario(environment_of({}), two), NetworkScenario::None);
  EXPECT_EQ(read_network_scenario(environment_of(ram), one), NetworkScenario::Ramming);
  EXPECT_EQ(read_network_scenario(environment_of(beam), one), NetworkScenario::Beam);
  // Each value is valid alone, but the two scenarios exclude each other.
  EXPECT_EQ(read_network_scenario(environment_of(both), one), std::nullopt);
  EXPECT_EQ(read_network_scenario(environment_of(ram), two), std::nullopt);
  EXPECT_EQ(read_network_scenario(environment_of(beam), offline), std::nullopt);
  EXPECT_EQ(read_network_scenario(environment_of({{"QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v2"}}), one),
            std::nullopt);
  // A byte that is not valid UTF-8 is refused like any other wrong value and is not treated as
  // unset.
  EXPECT_EQ(read_network_scenario(environment_of({{"QORV_NETWORK_BEAM_SCENARIO", "\xff"}}), one), std::nullopt);
}

}  // namespace

}  // namespace acceptance_scenarios_test
