#pragma once
// A scenario of `power-grid play`: a topology file, how many strategic ticks
// to run, and the commands to apply along the way (docs/power-grid.md).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_simulation/match_command.h"

namespace power_grid_tool {

// One command of the list; the payload fields its kind does not use stay at
// their defaults.
struct ScenarioCommand {
  std::uint64_t tick = 0;  // applied after this many strategic ticks
  qorv_simulation::MatchCommandKind kind = qorv_simulation::MatchCommandKind::RegisterShip;
  std::string actor;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  qorv_simulation::PlanarPosition position{};
  std::uint32_t amount = 0;
  qorv_simulation::PowerGridStructureKind structure = qorv_simulation::PowerGridStructureKind::Relay;
  std::uint16_t socket = 0;
  std::uint32_t damage = 0;
  std::uint8_t hangar = 0;
  std::optional<std::uint64_t> sequence{};  // none: the match's next sequence
};

struct Scenario {
  std::string topology;  // a runtime arena document or a topology description
  std::uint64_t ticks = 0;
  std::vector<ScenarioCommand> commands;  // ordered by tick
};

}  // namespace power_grid_tool
