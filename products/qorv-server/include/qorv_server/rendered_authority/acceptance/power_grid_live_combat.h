#pragma once
// Power-grid live combat in local play: builds a relay chain, proves the relay shield, fortifies, demolishes and captures the enemy hangar.
#include <cstdint>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

class PowerGridLiveCombatAcceptance {
 public:
  PowerGridLiveCombatAcceptance() = default;
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;

};

}  // namespace qorv_server::rendered_authority
