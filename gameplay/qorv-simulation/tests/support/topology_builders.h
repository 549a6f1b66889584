#pragma once
// Topology descriptions for the tests and benchmarks of the power grid.
#include <cstddef>
#include <cstdint>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_simulation::test_support {

// A chain of `socket_count` sockets (at least 6) `spacing` metres apart along
// +x: socket 0 is the side-A root, the last the side-B root, the rest relay
// sockets. Each root also reaches a relay leaf beside the chain so it has two
// defence branches; there are socket_count - 1 edges.
PowerGridTopologySpec chain_spec(std::size_t socket_count, std::int32_t spacing = 10);

// The topology of a description that must validate (panics otherwise).
PowerGridTopology validated(PowerGridTopologySpec spec, const MatchRules& rules = kDefaultMatchRules);

}  // namespace qorv_simulation::test_support
