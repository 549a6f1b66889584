#pragma once
// Hover glide, authority side: the local ship's launch off a rise and its glide, judged after 360 updates.
#include <cstdint>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

class HoverGlideAcceptance {
 public:
  explicit HoverGlideAcceptance(std::uint8_t slot);
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // Measuring, and the runtime ticks since the scenario was armed.
  bool active() const;
  std::uint32_t ticks_since_armed() const;
};

}  // namespace qorv_server::rendered_authority
