#pragma once
// Wall impact, authority side: the local ship staged before a wall, its first impact, the cool-down and the telemetry.
#include <cstdint>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

class WallImpactAcceptance {
 public:
  WallImpactAcceptance(std::uint8_t slot, std::uint8_t wall_case);
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The run the client flies: active, and past the mark where boost is let go.
  bool run_active() const;
  bool boost_release_reached() const;
};

}  // namespace qorv_server::rendered_authority
