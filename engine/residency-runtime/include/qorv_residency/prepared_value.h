#pragma once
// What preparation produces: the loader's value (raw bytes, a prepared model,
// a prepared sound or a group) and the shared, immutable record that the
// broker, jobs and pins hold, which keeps the value's bytes reserved on the
// source-bytes budget until its last holder lets go.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "qorv_residency/budget.h"
#include "qorv_residency/resource_spec.h"

namespace qorv_residency {

// A model prepared by the loader for the renderer. The loader's own record
// derives from it; dropping the last reference frees the preparation.
class PreparedModel {
 public:
  virtual ~PreparedModel() = default;
};

// A sound prepared by the loader for the audio engine, on the same terms.
class PreparedSound {
 public:
  virtual ~PreparedSound() = default;
};

// Raw bytes, kept as read.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// A dependency group's value: it has no content.
struct GroupValue {};

using PreparedValue =
    std::variant<RawBytes, std::shared_ptr<const PreparedModel>, std::shared_ptr<const PreparedSound>, GroupValue>;

using PreparedIdentity = std::array<std::uint8_t, 32>;

// A prepared value as the broker stores it. Immutable once made; shared
// between the main thread and workers by reference count.
struct Prepared {
  PreparedValue value;
  Reservation reservation;  // the job's reservation, lowered to `size`
  std::uint64_t size = 0;   // prepared bytes as the loader reported them; 0 for groups
  // SHA-256 of "residency-v1", kind and format (4 bytes little-endian each),
  // the digest and each dependency's identity: equal to the resource's key
  // when it was prepared from the manifest's entries.
  PreparedIdentity identity{};
};

// The identity of a value prepared from `entry` with dependencies whose
// identities are `dependencies`, in dependency order.
PreparedIdentity prepared_identity(const ResourceSpec& entry, std::span<const PreparedIdentity> dependencies);

}  // namespace qorv_residency
