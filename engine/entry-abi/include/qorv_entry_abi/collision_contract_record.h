#pragma once
// The 56-byte collision contract report record: the logic's export
// qorvCollisionContractReportV1 fills it, the host's report writer reads it.
// Little-endian fields at fixed offsets (docs/collision-contract-report.md).
// The encoder writes whatever the fields say; the reader checks nothing: the
// writer applies its own acceptance rules to the decoded fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorv_entry_abi::collision_contract_record {

inline constexpr std::size_t kSize = 56;
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kRecordSize = 4;
inline constexpr std::size_t kProductIdentity = 8;  // 24 bytes
inline constexpr std::size_t kShapeCount = 32;
inline constexpr std::size_t kShieldRadiusMillimeters = 36;
inline constexpr std::size_t kVerdicts = 40;  // four u32 words
inline constexpr std::size_t kProductIdentityBytes = 24;
inline constexpr std::size_t kVerdictCount = 4;

using RecordBytes = std::array<std::uint8_t, kSize>;

// The record field by field. Verdict order: old AABB corner clear, admitted
// hull hit, shield outside clear, shield inside hit; 1 means the case gave
// its expected verdict.
struct CollisionContractRecord {
  std::uint32_t version = 1;
  std::uint32_t size = kSize;
  std::array<char, kProductIdentityBytes> product_identity{};  // lower-case hexadecimal, not terminated
  std::uint32_t shape_count = 0;
  std::uint32_t shield_radius_millimeters = 0;
  std::array<std::uint32_t, kVerdictCount> verdicts{};
  friend bool operator==(const CollisionContractRecord&, const CollisionContractRecord&) = default;
};

void encode(const CollisionContractRecord& record, std::span<std::uint8_t, kSize> out);
RecordBytes encode(const CollisionContractRecord& record);
CollisionContractRecord decode(std::span<const std::uint8_t, kSize> bytes);

}  // namespace qorv_entry_abi::collision_contract_record

extern "C" {
// The logic's report of the shipped ship's collision contract into `record`
// (56 writable bytes). 0: filled; 1: a null record; 4: the report failed
// (nothing written); 5: the logic failed inside the call.
std::uint32_t qorvCollisionContractReportV1(void* record) noexcept;
}
