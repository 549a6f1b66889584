// Baked terrain residency bytes: any input is read or refused with a status,
// never a crash; a read geometry holds its fixed topology.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qorv_presentation/baked_terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_presentation;
  const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable({data, size}, Cancellation{});
  if (geometry) {
    const BakedTerrainDescriptor& d = geometry->descriptor();
    if (!valid_topology(*d.indices, d.columns, d.rows)) __builtin_trap();
  } else if (geometry.error() != ResidencyStatus::Invalid && geometry.error() != ResidencyStatus::Limit) {
    __builtin_trap();
  }
  return 0;
}
