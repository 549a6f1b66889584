#pragma once
// The host's collision contract report: the one-shot run that `Game` and
// `Skelvarn` make when started with "--collision-contract-report <path>". It
// asks the logic for the report record (qorvCollisionContractReportV1),
// checks it, and writes one JSON line to the path:
//
//   {"schema":"qorv-collision-contract-report-v1","productIdentity":"...",
//    "shapeCount":N,"shieldRadiusMillimeters":N,"matrix":{...}}
//
// (on one line, then a newline; docs/collision-contract-report.md). Every
// failure is one fixed line on standard error and status 1; no window,
// device or logic session is involved. Main thread; writes no other file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qorv_entry_abi/collision_contract_record.h"

namespace qorv_native {

inline constexpr std::string_view kCollisionContractReportOption = "--collision-contract-report";
// The formatted line, newline included, must be shorter than this.
inline constexpr std::size_t kCollisionContractDocumentCapacity = 512;
// The hull shape counts a report may carry: one box up to a full compound.
inline constexpr std::uint32_t kMinReportShapes = 1;
inline constexpr std::uint32_t kMaxReportShapes = 16;

enum class CollisionContractDocumentError : std::uint8_t {
  EvidenceRejected,  // "collision contract report: product evidence rejected"
  CapacityExceeded,  // "collision contract report: document capacity exceeded"
};

// The line to write for a record the logic returned with `status`: refused
// unless the status is 0, the version 1, the size 56, the identity 24
// characters of [0-9a-f], the shape count 1 to 16, the shield radius not 0
// and all four verdicts 1.
std::expected<std::string, CollisionContractDocumentError> collisionContractReportDocument(
    std::uint32_t status, std::span<const std::uint8_t, qorv_entry_abi::collision_contract_record::kSize> record);

// Whether the process was started for the report: at least two arguments and
// the second exactly "--collision-contract-report".
bool collisionContractReportRequested(int count, const char* const* vector);

// Runs the report for `vector` = {program, "--collision-contract-report",
// path}; returns the process status (0 written, 1 any failure, with its
// line on standard error).
int collisionContractReportRun(int count, const char* const* vector);

}  // namespace qorv_native
