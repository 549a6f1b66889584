#pragma once
// What the entry boundary needs of resource residency: admission of the
// host's residency descriptor, the native residency host that the product host
// holds, and resolution of resident values for the renderer.
//
// The residency host here is a placeholder until the residency broker and its
// workers are wired to the entry: it admits a well-formed descriptor, advances
// without work and holds no resident values, so every resolution reports the
// resource as not resident. Code above this header uses only these names.
#include <cstdint>
#include <expected>
#include <string>

#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_id.h"

namespace qorv_entry_abi::residency {

using qorv_residency::ResourceError;

// A model locator and the resource it names in the residency manifest.
struct ModelUriBinding {
  std::string locator;
  qorv_residency::ResourceId resource;
};

// Names one lease of the residency: the residency's identifier, the slot and
// the slot's generation.
struct ResidencyKey {
  std::uint64_t identifier = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};

// A resident value held pinned for as long as the renderer keeps a handle.
struct PinnedResidency {
  std::uint64_t reserved_bytes = 0;
};

// The residency host that the product host owns once installed. Move-only;
// its destructor releases everything it owns.
class NativeResidencyHost {
 public:
  NativeResidencyHost(NativeResidencyHost&&) = default;
  NativeResidencyHost& operator=(NativeResidencyHost&&) = default;
  NativeResidencyHost(const NativeResidencyHost&) = delete;
  NativeResidencyHost& operator=(const NativeResidencyHost&) = delete;

  // The residency of an application that streams nothing.
  static NativeResidencyHost empty() { return NativeResidencyHost(); }

  // Collects worker results, promotes and evicts; once per frame.
  std::expected<void, ResourceError> advance(std::uint64_t now_nanoseconds, std::uint64_t frame_number);

  // True when `key` names an occupied slot of this residency whose resource is
  // resident with a value.
  bool holds_resident(const ResidencyKey& key) const;

  // Pins the resident value of `key`, reserving `allocation_bytes` for the
  // renderer's record.
  std::expected<PinnedResidency, ResourceError> pin_adapter(const ResidencyKey& key, std::uint64_t allocation_bytes);

 private:
  NativeResidencyHost() = default;
};

// The resident-render table of the renderer: {u32 version 1, u32 size 48,
// allocation size, create, retain, release, pin}.
namespace resident_render_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 48;
inline constexpr std::size_t kAllocationBytes = 8;
inline constexpr std::size_t kCreate = 16;
inline constexpr std::size_t kRetain = 24;
inline constexpr std::size_t kRelease = 32;
inline constexpr std::size_t kPin = 40;
using AllocationBytesFunction = std::uint64_t (*)();
}  // namespace resident_render_table

// Creates a render-resources handle from a pinned value through the
// resident-render table; `allocation_bytes` is what the table's first slot
// returned.
struct NativeRenderResourcesFactory {
  static std::expected<void*, ResourceError> create(const void* render_table, std::uint64_t allocation_bytes,
                                                    PinnedResidency pinned);
};

namespace bootstrap {

enum class AdmitError : std::uint8_t {
  BadField = 1,          // a required field is missing or out of range
  BadOptionalTable = 2,  // an optional audio table is malformed
};

// Admits a residency descriptor {u32 version 1, u32 size 120, ...} into a
// residency host.
std::expected<NativeResidencyHost, AdmitError> admit(const void* descriptor);

}  // namespace bootstrap

}  // namespace qorv_entry_abi::residency
