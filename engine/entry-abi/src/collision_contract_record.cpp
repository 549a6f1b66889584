/*
 * Copies a CollisionContractRecord to and from its fixed kSize-byte layout. Encode and decode walk
 * the same offsets, so a change to a field must be made in both. Neither checks a value: version
 * and size come back as they were stored.
 */
#include "qorv_entry_abi/collision_contract_record.h"

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::collision_contract_record {

void encode(const CollisionContractRecord& record, std::span<std::uint8_t, kSize> out) {
  void* base = out.data();
  bytes::store_u32(base, kVersion, record.version);
  bytes::store_u32(base, kRecordSize, record.size);
  for (std::size_t i = 0; i < kProductIdentityBytes; ++i) {
    out[kProductIdentity + i] = static_cast<std::uint8_t>(record.product_identity[i]);
  }
  bytes::store_u32(base, kShapeCount, record.shape_count);
  bytes::store_u32(base, kShieldRadiusMillimeters, record.shield_radius_millimeters);
  // Verdicts are packed 4 bytes apart, so verdict 2 starts at kVerdicts + 8.
  for (std::size_t i = 0; i < kVerdictCount; ++i) bytes::store_u32(base, kVerdicts + 4 * i, record.verdicts[i]);
}

// Starts from zeroed bytes, so a byte that no field write covers is 0; the span overload leaves
// such a byte unchanged.
RecordBytes encode(const CollisionContractRecord& record) {
  RecordBytes out{};
  encode(record, out);
  return out;
}

CollisionContractRecord decode(std::span<const std::uint8_t, kSize> in) {
  const void* base = in.data();
  CollisionContractRecord record;
  record.version = bytes::load_u32(base, kVersion);
  record.size = bytes::load_u32(base, kRecordSize);
  for (std::size_t i = 0; i < kProductIdentityBytes; ++i) {
    record.product_identity[i] = static_cast<char>(in[kProductIdentity + i]);
  }
  record.shape_count = bytes::load_u32(base, kShapeCount);
  record.shield_radius_millimeters = bytes::load_u32(base, kShieldRadiusMillimeters);
  for (std::size_t i = 0; i < kVerdictCount; ++i) record.verdicts[i] = bytes::load_u32(base, kVerdicts + 4 * i);
  return record;
}

}  // namespace qorv_entry_abi::collision_contract_record
