#pragma once
// Reads a scenario document of `power-grid play`:
// {"topology":FILE,"ticks":N,"commands":[{"tick":T,"kind":K,"actor":ID,
//  "team":0|1, the kind's payload, optional "sequence"}]}
// With topology_document and json_values, the only code of the tool that
// reads JSON.
#include <expected>
#include <string>
#include <string_view>

#include "scenario.h"

namespace power_grid_tool {

// The largest scenario document the tool reads.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{4} << 20;

// The scenario, or one line saying what is wrong with the document
// ("scenario command 3: kind 6 (damage hangar) takes \"hangar\" and \"damage\"").
std::expected<Scenario, std::string> read_scenario_document(std::string_view bytes);

}  // namespace power_grid_tool
