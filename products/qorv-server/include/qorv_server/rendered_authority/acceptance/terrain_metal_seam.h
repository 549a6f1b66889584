#pragma once
// Terrain and metal seam, authority side: the local ship staged before a seam, driven across it and judged.
#include <cstdint>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

class TerrainMetalSeamAcceptance {
 public:
  explicit TerrainMetalSeamAcceptance(std::uint8_t slot);
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The client holds forward while this is set.
  bool drive() const;
};

}  // namespace qorv_server::rendered_authority
