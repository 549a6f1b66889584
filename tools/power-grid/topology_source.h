#pragma once
// The topology of a file `power-grid` is given: a runtime arena document
// (admitted, then prepared as the runtime does) or a topology description,
// validated with the default rules.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "qorv_simulation/power_grid_topology.h"
#include "qorv_tool/tool_io.h"

namespace power_grid_tool {

// Why no topology came out: the file could not be read, or it was refused
// (the refusal's text).
struct TopologyFailure {
  std::optional<qorv_tool::ReadError> read{};
  std::string refusal{};
};

std::expected<qorv_simulation::PowerGridTopology, TopologyFailure> load_topology(const std::filesystem::path& path);

}  // namespace power_grid_tool
