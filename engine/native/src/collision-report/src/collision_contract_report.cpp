/*
 * Fetches one record from the logic, checks it, formats it as a line of JSON and writes that to
 * the path on the command line. Data moves one way: raw bytes are decoded, the decoded fields pass
 * a single gate, and only then is text built. The output file is opened last, so a usage error or
 * a refused record leaves whatever is already at the path untouched.
 */
#include "qorv_native/collision_contract_report.h"

#include <cstdio>

namespace qorv_native {
namespace {

namespace record_layout = qorv_entry_abi::collision_contract_record;

constexpr const char* kEvidenceRejected = "collision contract report: product evidence rejected\n";
constexpr const char* kCapacityExceeded = "collision contract report: document capacity exceeded\n";
constexpr const char* kCannotOpen = "collision contract report: cannot open output path\n";
constexpr const char* kWriteFailed = "collision contract report: output write failed\n";

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The formatter relies on this gate twice: lower-case hex needs no JSON escaping, and since each
// verdict must equal 1, the matrix can be written as constant text.
bool accepted(std::uint32_t status, const record_layout::CollisionContractRecord& r) {
  if (status != 0 || r.version != 1 || r.size != record_layout::kSize) return false;
  for (const char c : r.product_identity) {
    if (!lower_hex(c)) return false;
  }
  if (r.shape_count < kMinReportShapes || r.shape_count > kMaxReportShapes) return false;
  if (r.shield_radius_millimeters == 0) return false;
  for (const std::uint32_t verdict : r.verdicts) {
    if (verdict != 1) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, CollisionContractDocumentError> collisionContractReportDocument(
    std::uint32_t status, std::span<const std::uint8_t, record_layout::kSize> record) {
  const record_layout::CollisionContractRecord r = record_layout::decode(record);
  if (!accepted(status, r)) return std::unexpected(CollisionContractDocumentError::EvidenceRejected);
  char line[kCollisionContractDocumentCapacity];
  // The precision stops %s after the identity's 24 characters, since the array holds no
  // terminator.
  const int length = std::snprintf(
      line, sizeof line,
      "{\"schema\":\"qorv-collision-contract-report-v1\",\"productIdentity\":\"%.*s\",\"shapeCount\":%u,"
      "\"shieldRadiusMillimeters\":%u,\"matrix\":{\"oldAabbCorner\":\"clear\",\"admittedHull\":\"hit\","
      "\"shieldOutside\":\"clear\",\"shieldInside\":\"hit\"}}\n",
      static_cast<int>(r.product_identity.size()), r.product_identity.data(), r.shape_count,
      r.shield_radius_millimeters);
  // snprintf returns the length the full text needs, not what it stored, so 511 still fits the 512
  // bytes with its terminator and 512 already means a cut line.
  if (length < 1 || static_cast<std::size_t>(length) >= sizeof line) {
    return std::unexpected(CollisionContractDocumentError::CapacityExceeded);
  }
  return std::string(line, static_cast<std::size_t>(length));
}

bool collisionContractReportRequested(int count, const char* const* vector) {
  return count >= 2 && vector != nullptr && vector[1] != nullptr &&
         std::string_view(vector[1]) == kCollisionContractReportOption;
}

int collisionContractReportRun(int count, const char* const* vector) {
  // Without the option this fails silently; the usage line is kept for a request with a wrong
  // argument count or no path.
  if (!collisionContractReportRequested(count, vector)) return 1;
  if (count != 3 || vector[2] == nullptr || vector[2][0] == '\0') {
    std::fprintf(stderr, "Usage: %s %s <report-path>\n", vector[0] != nullptr ? vector[0] : "Game",
                 kCollisionContractReportOption.data());
    return 1;
  }
  record_layout::RecordBytes record{};
  const std::uint32_t status = qorvCollisionContractReportV1(record.data());
  const auto document = collisionContractReportDocument(status, record);
  if (!document) {
    std::fputs(document.error() == CollisionContractDocumentError::EvidenceRejected ? kEvidenceRejected
                                                                                       : kCapacityExceeded,
               stderr);
    return 1;
  }
  std::FILE* file = std::fopen(vector[2], "wb");
  if (file == nullptr) {
    std::fputs(kCannotOpen, stderr);
    return 1;
  }
  const std::size_t written = std::fwrite(document->data(), 1, document->size(), file);
  // The close comes before either result is tested, so a short write still releases the file, and
  // an error that shows only when buffered bytes are flushed counts as a failure.
  const bool closed = std::fclose(file) == 0;
  if (written != document->size() || !closed) {
    std::fputs(kWriteFailed, stderr);
    return 1;
  }
  return 0;
}

}  // namespace qorv_native
