#pragma once
// Combat feel, authority side: a staged shooter and victim, four shots the client confirms one by one, and the victim's respawn.
#include <cstdint>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

class CombatFeelAcceptance {
 public:
  CombatFeelAcceptance() = default;
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The client's acknowledgement of hold `step` (0..4): false, the state
  // unchanged, out of order.
  bool acknowledge(std::uint8_t step);
};

}  // namespace qorv_server::rendered_authority
