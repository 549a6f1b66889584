// Arbitrary bytes as a compound body record: the native checks accept only
// records whose every value a Halvex body can take, and the accepted shapes
// become primitives centred on their offset. Layout of the input: 652 bytes
// of body record; missing bytes read as zero.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "halvex/halvex.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_native/physics_record_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ph = qorv_entry_abi::physics;
  alignas(8) std::array<std::uint8_t, ph::kCompoundBodyRecordSize> bytes{};
  std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
  const ph::BodyRecord record = ph::decode_body_record(bytes.data(), ph::kMaxShapes);
  if (!qorv_native::validBodySpec(record)) return 0;

  if (record.id == 0 || record.shape_count < 1 || record.shape_count > ph::kMaxShapes || record.group == 0 ||
      record.mask == 0 || !(record.mass >= 0.0f) || record.kinematic > 1 || record.no_contact_response > 1) {
    std::abort();
  }
  std::array<AABB, ph::kMaxShapes> primitives{};
  qorv_native::copyBodyShapes(record.shapes, record.shape_count, primitives.data());
  const bool hull = record.shapes[0].host_kind == ph::kHostHullCorners;
  for (std::uint32_t i = 0; i < record.shape_count; ++i) {
    const AABB& a = primitives[i];
    if ((a.kind == ph::kHostHullCorners) != hull || a.kind < 0 || a.kind > 3) std::abort();
    for (int axis = 0; axis < 3; ++axis) {
      if (!(a.minimum[axis] < 0.0f) || a.maximum[axis] != -a.minimum[axis] || !std::isfinite(a.offset[axis])) {
        std::abort();
      }
    }
  }
  return 0;
}
