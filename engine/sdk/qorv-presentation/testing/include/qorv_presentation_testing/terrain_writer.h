#pragma once
// Writes baked terrain residency bytes "QVBT0001" for tests and tools' tests,
// as the terrain baker lays them out (heights and normals through
// write_array).
#include <cstdint>
#include <expected>
#include <vector>

#include "qorv_presentation/baked_terrain.h"

namespace qorv_presentation_testing {

// A valid descriptor of a columns × rows grid: heights i × 3 - 7 (vertex i),
// normals (0, 32767, 1), the fixed topology, and the material `kind` with
// texture size from the grid (cell spacing 1000).
qorv_presentation::BakedTerrainDescriptor terrain_grid(std::uint32_t columns, std::uint32_t rows,
                                                       qorv_presentation::BakedTerrainMaterialKind kind);

// The residency bytes of `d` (not validated: any header values are written
// as given; missing lists are written empty).
std::expected<std::vector<std::uint8_t>, qorv_presentation::ResidencyStatus> write_terrain_bytes(
    const qorv_presentation::BakedTerrainDescriptor& d, qorv_presentation::Cancellation cancel = {});

}  // namespace qorv_presentation_testing
