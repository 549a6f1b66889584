/*
 * Packs an ApplicationDescriptor into the fixed byte record that crosses the entry boundary.
 * Numbers and text lengths go to set offsets, then the two texts are copied into their own fields.
 */
#include "qorv_entry_abi/application_descriptor.h"

#include <algorithm>
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi {

RawApplicationDescriptorV1 RawApplicationDescriptorV1::from(const ApplicationDescriptor& descriptor) {
  if (descriptor.identity.size() > kIdentityBytes) veva_varu::panic("validated identity");
  if (descriptor.display_name.size() > kDisplayNameBytes) veva_varu::panic("validated name");
  RawApplicationDescriptorV1 raw;
  void* p = raw.bytes_.data();
  bytes::store_u32(p, 0, kVersion);
  bytes::store_u32(p, 4, kSize);
  bytes::store_u32(p, kKindOffset, descriptor.kind);
  bytes::store_u32(p, kReservedOffset, 0);
  bytes::store_u64(p, kCapabilitiesOffset, descriptor.capabilities);
  bytes::store_u32(p, kIdentityLengthOffset, static_cast<std::uint32_t>(descriptor.identity.size()));
  bytes::store_u32(p, kDisplayNameLengthOffset, static_cast<std::uint32_t>(descriptor.display_name.size()));
  // No terminator is written here. qorvApplicationEntryValidateV1 wants a zero byte right after
  // each text, so raw must already hold zero there.
  std::copy(descriptor.identity.begin(), descriptor.identity.end(), raw.bytes_.begin() + kIdentityOffset);
  std::copy(descriptor.display_name.begin(), descriptor.display_name.end(), raw.bytes_.begin() + kDisplayNameOffset);
  return raw;
}

}  // namespace qorv_entry_abi
