// Heightfield bodies: a grid of integer millimetre heights becomes a static
// triangle mesh placed so that sample (x, z) lies at (origin x + x cell size,
// height, origin z + z cell size).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "halvex/halvex.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_native/physics_host_world.h"
#include "veva_varu/numeric.h"
#include "world_access.h"

namespace qorv_native::physics_world {

namespace {

namespace ph = qorv_entry_abi::physics;
using veva_varu::numeric::i64_to_f80;

// This equals 512 x 512 samples; a grid of 513 x 512 has 262656 and is refused.
constexpr std::uint64_t kMaxSamples = 262144;
// The largest signed 32-bit value, so the later cast of the column count to int32 cannot turn
// negative.
constexpr std::uint32_t kMaxColumns = 2147483647;

// Millimetres computed in extended precision, as metres rounded to f32; none
// when the result is NaN or beyond the largest finite f32.
std::optional<float> metres(long double millimetres) {
  const long double m = millimetres / 1000.0L;
  // The range is tested before narrowing, because converting a value outside the range of float is
  // undefined in C++.
  if (std::isnan(m) || std::fabs(m) > static_cast<long double>(std::numeric_limits<float>::max())) {
    return std::nullopt;
  }
  return static_cast<float>(m);
}

bool valid_record(const ph::HeightfieldRecord& r) {
  // Rows are read as signed, so 0x80000002 counts as negative and fails the minimum of 2.
  if (r.id == 0 || r.columns < 2 || r.columns > kMaxColumns || static_cast<std::int32_t>(r.rows) < 2 ||
      r.cell_size <= 0 || r.lowest > r.highest || r.group == 0 || r.mask == 0 || r.heights == nullptr) {
    return false;
  }
  // The product needs 64 bits: 2 columns by 0x80000002 rows is 0x100000004, which cut to 32 bits
  // would be 4 and could match a height count of 4.
  const std::uint64_t samples = std::uint64_t{r.columns} * r.rows;
  if (samples > kMaxSamples || samples != r.height_count) return false;
  // The heights are read only after the count has matched the grid. Both limits must be reached by
  // a sample: for 0, 5, -5, 3 only the pair -5 and 5 passes.
  const auto [low, high] = std::minmax_element(r.heights, r.heights + samples);
  return *low == r.lowest && *high == r.highest;
}

}  // namespace

// Keeps the same order of checks and the same slot handling as create_body, and shares its table
// of ids and slots.
std::uint32_t create_heightfield(PhysicsHostWorld* world, const void* heightfield_record) {
  const ph::HeightfieldRecord r = ph::decode_heightfield_record(heightfield_record);
  if (!valid_record(r)) return ph::kInvalidArgument;
  if (const std::uint32_t status = world_status(world); status != ph::kOk) return status;
  if (qorvNativePhysicsFindBodyV1(world, r.id) != nullptr) return ph::kBodyExists;
  PhysicsBodySlot* slot = qorvNativePhysicsFreeBodyV1(world);
  if (slot == nullptr) return ph::kNoFreeSlot;

  // The nothrow form turns a failed allocation into a status instead of an exception.
  const std::unique_ptr<float[]> heights(new (std::nothrow) float[r.height_count]);
  if (!heights) return ph::kHostFailure;
  for (std::uint64_t i = 0; i < r.height_count; ++i) {
    const auto m = metres(i64_to_f80(r.heights[i]));
    if (!m) return ph::kInvalidArgument;
    heights[i] = *m;
  }
  const long double cell = i64_to_f80(r.cell_size);
  // Sums stay in millimetres and extended precision and are rounded to float once. With origin
  // 10000, cell size 2000 and 3 columns this is 10000 + 2000 * 2 * 0.5 = 12000, so the centre is
  // at 12 m and the samples run from 10 to 14 m.
  const auto centre_x = metres(i64_to_f80(r.origin_x) + cell * i64_to_f80(r.columns - 1) * 0.5L);
  const auto centre_y = metres((i64_to_f80(r.lowest) + i64_to_f80(r.highest)) * 0.5L);
  const auto centre_z = metres(i64_to_f80(r.origin_z) + cell * i64_to_f80(r.rows - 1) * 0.5L);
  const auto spacing = metres(cell);
  const auto lowest = metres(i64_to_f80(r.lowest));
  const auto highest = metres(i64_to_f80(r.highest));
  // The slot is still untouched at this point, so a refusal has nothing to undo.
  if (!centre_x || !centre_y || !centre_z || !spacing || !lowest || !highest) return ph::kInvalidArgument;

  *slot = PhysicsBodySlot{world, r.id, r.group, r.mask, nullptr, nullptr};
  slot->body = createPhysicsRigidBodyFromHeightfield(
      world->context, slot, static_cast<std::int32_t>(r.group), static_cast<std::int32_t>(r.mask), heights.get(),
      static_cast<std::int32_t>(r.columns), *spacing, *lowest, *highest, static_cast<std::int32_t>(r.rows));
  if (slot->body == nullptr) {
    *slot = PhysicsBodySlot{};
    return ph::kHostFailure;
  }
  // The body's origin is the middle of the grid and of the height range, not the first sample, so
  // the pose carries the centre computed above.
  const std::array<float, 3> centre{*centre_x, *centre_y, *centre_z};
  const std::array<float, 4> identity{1.0f, 0.0f, 0.0f, 0.0f};
  const std::array<float, 3> still{};
  updatePhysicsRigidBodyTransform(slot->body, centre.data(), identity.data(), still.data());
  return ph::kOk;
}

}  // namespace qorv_native::physics_world
