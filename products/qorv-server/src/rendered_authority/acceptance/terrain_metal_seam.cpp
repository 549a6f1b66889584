#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"

namespace qorv_server::rendered_authority {

TerrainMetalSeamAcceptance::TerrainMetalSeamAcceptance(std::uint8_t) {}
bool TerrainMetalSeamAcceptance::drive() const { return false; }
bool TerrainMetalSeamAcceptance::advance(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) { return false; }
bool TerrainMetalSeamAcceptance::finished() const { return false; }

}  // namespace qorv_server::rendered_authority
