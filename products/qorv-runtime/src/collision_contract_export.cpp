/*
 * Writes a collision contract report into a caller's raw record and answers with a status code, so
 * that no exception crosses the C boundary. The exported entry point supplies the shipping report
 * as the source, and report_into_record runs it and encodes the result.
 */
#include "qorv_runtime/collision_contract_export.h"

#include <span>

#include "qorv_entry_abi/collision_contract_record.h"
#include "qorv_entry_abi/entry_status.h"

namespace qorv_runtime::shipping_collision_contract {

namespace record_layout = qorv_entry_abi::collision_contract_record;
namespace status = qorv_entry_abi::status;

std::uint32_t report_into_record(void* record, ReportSource source) noexcept {
  // Tested before the source runs, so a null record costs no report work.
  if (record == nullptr) return status::kInvalidArgument;
  try {
    const auto report = source();
    if (!report) return status::kApplicationError;
    record_layout::CollisionContractRecord out;
    out.product_identity = report->product_identity;
    out.shape_count = report->shape_count;
    out.shield_radius_millimeters = report->shield_radius_millimeters;
    const ContractExpectations& e = report->expectations;
    out.verdicts = {e.old_aabb_corner_clear ? 1u : 0u, e.admitted_hull_hit ? 1u : 0u,
                    e.shield_outside_clear ? 1u : 0u, e.shield_inside_hit ? 1u : 0u};
    // The caller's memory is first touched here, after the source has succeeded. It must have room
    // for kSize bytes.
    record_layout::encode(out, std::span<std::uint8_t, record_layout::kSize>(static_cast<std::uint8_t*>(record),
                                                                             record_layout::kSize));
    return status::kOk;
  } catch (...) {
    // The function is noexcept, so an exception that escaped would end the process.
    return status::kApplicationFailed;
  }
}

}  // namespace qorv_runtime::shipping_collision_contract

extern "C" std::uint32_t qorvCollisionContractReportV1(void* record) noexcept {
  return qorv_runtime::shipping_collision_contract::report_into_record(
      record, qorv_runtime::shipping_collision_contract::shipping_collision_contract_report);
}
