// Any logic status and record bytes give either the one report line or a
// refusal: the line is accepted only for a record that passes every check,
// fits its buffer, ends with its only newline and carries the record's
// identity and numbers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv_native/collision_contract_report.h"

namespace record_layout = qorv_entry_abi::collision_contract_record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Four bytes of status (little-endian), then the record, zero-padded.
  std::uint32_t status = 0;
  std::array<std::uint8_t, 4> status_bytes{};
  std::memcpy(status_bytes.data(), data, size < 4 ? size : 4);
  for (int i = 0; i < 4; ++i) status |= std::uint32_t{status_bytes[i]} << (8 * i);
  record_layout::RecordBytes record{};
  if (size > 4) std::memcpy(record.data(), data + 4, size - 4 < record.size() ? size - 4 : record.size());

  const auto document = qorv_native::collisionContractReportDocument(status, record);
  if (!document) return 0;
  const record_layout::CollisionContractRecord r = record_layout::decode(record);
  if (status != 0 || r.shape_count < 1 || r.shape_count > 16 || r.shield_radius_millimeters == 0) std::abort();
  if (document->size() >= qorv_native::kCollisionContractDocumentCapacity) std::abort();
  if (document->find('\n') != document->size() - 1) std::abort();
  const std::string identity(r.product_identity.begin(), r.product_identity.end());
  if (document->find("\"productIdentity\":\"" + identity + "\"") == std::string::npos) std::abort();
  if (document->find("\"shapeCount\":" + std::to_string(r.shape_count) + ",") == std::string::npos) std::abort();
  return 0;
}
