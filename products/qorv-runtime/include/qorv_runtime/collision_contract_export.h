#pragma once
// The logic's side of qorvCollisionContractReportV1 (declared with the
// record in qorv_entry_abi/collision_contract_record.h): a report turned into
// the 56-byte record, with every failure reported as a status and nothing
// thrown across the boundary.
#include <cstdint>
#include <expected>

#include "qorv_runtime/shipping_collision_contract.h"

namespace qorv_runtime::shipping_collision_contract {

// Where a report comes from: the shipped one, or a stand-in in tests.
using ReportSource = std::expected<CollisionContractReport, CollisionContractError> (*)();

// Fills `record` (56 writable bytes) from the report `source` builds: 0 when
// filled, 1 for a null record, 4 when the report failed (the record is left
// as it was), 5 when building it threw.
std::uint32_t report_into_record(void* record, ReportSource source) noexcept;

}  // namespace qorv_runtime::shipping_collision_contract
