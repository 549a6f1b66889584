#pragma once
// Reads the documents `power-grid topology` accepts: a runtime arena document
// (recognised here, admitted by the caller) or a topology description
// {"sockets":[{"kind":K,"x":X,"y":Y,"exclusion":[CX,CY,HX,HY]}],
//  "edges":[[A,B]],"hangars":[{"side":"A","root":R,"pads":[[X,Y,FACING]]}]}
// ("exclusion" optional). With scenario_document and json_values, the only
// code of the tool that reads JSON.
#include <expected>
#include <string>
#include <string_view>

#include "qorv_simulation/power_grid_topology.h"

namespace power_grid_tool {

struct TopologyDocument {
  // The bytes are a runtime arena document (a JSON object with a
  // "schemaVersion" member); `spec` is then empty.
  bool runtime_arena = false;
  qorv_simulation::PowerGridTopologySpec spec{};
};

// The document, or one line saying what is wrong with the description
// ("topology spec edge 2 must be [A, B] with socket indices 0..65535").
std::expected<TopologyDocument, std::string> read_topology_document(std::string_view bytes);

}  // namespace power_grid_tool
