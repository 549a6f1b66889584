#include "qorv_entry_abi/residency_bridge.h"

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::residency {

std::expected<void, ResourceError> NativeResidencyHost::advance(std::uint64_t, std::uint64_t) { return {}; }

bool NativeResidencyHost::holds_resident(const ResidencyKey&) const { return false; }

std::expected<PinnedResidency, ResourceError> NativeResidencyHost::pin_adapter(const ResidencyKey&, std::uint64_t) {
  return std::unexpected(ResourceError::NotResident);
}

std::expected<void*, ResourceError> NativeRenderResourcesFactory::create(const void*, std::uint64_t,
                                                                         PinnedResidency) {
  return std::unexpected(ResourceError::NotResident);
}

namespace bootstrap {

namespace {

// A versioned table pointer: 8-aligned with the expected header.
bool table_header_is(const void* table, std::uint32_t size) {
  return bytes::aligned8(table) && bytes::load_u32(table, 0) == 1 && bytes::load_u32(table, 4) == size;
}

}  // namespace

std::expected<NativeResidencyHost, AdmitError> admit(const void* d) {
  if (!bytes::aligned8(d) || bytes::load_u32(d, 0) != 1 || bytes::load_u32(d, 4) != 120) {
    return std::unexpected(AdmitError::BadField);
  }
  const std::uint32_t workers = bytes::load_u32(d, 32);
  const std::uint32_t request_slots = bytes::load_u32(d, 36);
  const std::uint32_t lease_slots = bytes::load_u32(d, 40);
  const bool fields_ok = table_header_is(bytes::load_pointer(d, 8), 120) &&
                         table_header_is(bytes::load_pointer(d, 16), 56) && bytes::load_pointer(d, 24) != nullptr &&
                         (workers == 1 || workers == 2) && request_slots >= 1 && request_slots <= 65536 &&
                         lease_slots >= 1 && lease_slots <= 65536 && bytes::load_u64(d, 48) != 0;
  if (!fields_ok) return std::unexpected(AdmitError::BadField);
  const void* audio_preparation = bytes::load_pointer(d, 96);
  const void* audio_promotion = bytes::load_pointer(d, 104);
  const void* audio_device = bytes::load_pointer(d, 112);
  const bool optional_ok = (audio_preparation == nullptr || table_header_is(audio_preparation, 32)) &&
                           (audio_device == nullptr || table_header_is(audio_promotion, 56)) &&
                           (audio_preparation != nullptr || audio_device == nullptr);
  if (!optional_ok) return std::unexpected(AdmitError::BadOptionalTable);
  return NativeResidencyHost::empty();
}

}  // namespace bootstrap

}  // namespace qorv_entry_abi::residency
