/*
 * Maps the content store's status numbers to error kinds and turns errors into sentences or bare
 * variant names. A status goes through content_store_error_from_status first; the resulting kind
 * then selects the text. The number itself is kept only for HostRejected, the one content store
 * kind whose sentence prints it. A second, separate error type covers reading content into a
 * buffer.
 */
#include "qorv_host_api/content_store_values.h"

namespace qorv_host_api {

ContentStoreError content_store_error_from_status(std::int32_t status) {
  using K = ContentStoreError::Kind;
  switch (status) {
    case -1: return {K::Unavailable};
    case -2: return {K::InvalidArgument};
    case -3: return {K::Io};
    case -4: return {K::InvalidFile};
    case -5: return {K::Mismatch};
    case -6: return {K::HashMismatch};
    case -7: return {K::TooLarge};
    case -8: return {K::Capacity};
    case -9: return {K::Busy};
    case -10: return {K::Cancelled};
    // Each unlisted value, 0 and positive ones included, keeps its number: -11 becomes
    // HostRejected with status -11. No status maps to InvalidHostResponse.
    default: return {K::HostRejected, status};
  }
}

std::string error_text(const ContentStoreError& error) {
  using K = ContentStoreError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "content store is unavailable";
    case K::Cancelled: return "content store operation was cancelled";
    case K::InvalidArgument: return "content store argument is invalid";
    case K::Io: return "content store input or output failed";
    case K::InvalidFile: return "content store file is not a regular file";
    case K::Mismatch: return "content store bytes do not match";
    case K::HashMismatch: return "content store package failed verification";
    case K::TooLarge: return "content store file is too large";
    case K::Capacity: return "content store capacity was exceeded";
    case K::Busy: return "content store commit worker is busy";
    case K::HostRejected: return "content store host rejected status " + std::to_string(error.status);
    case K::InvalidHostResponse: return "content store host returned invalid data";
  }
  // Reached only if kind holds a value outside the listed enumerators. With no default label, a
  // compiler can warn when a new kind has no case.
  return "content store error";
}

// The views point at string literals, so they stay valid for the whole run of the program. The
// status is not part of the name.
std::string_view variant_name(const ContentStoreError& error) {
  using K = ContentStoreError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "Unavailable";
    case K::Cancelled: return "Cancelled";
    case K::InvalidArgument: return "InvalidArgument";
    case K::Io: return "Io";
    case K::InvalidFile: return "InvalidFile";
    case K::Mismatch: return "Mismatch";
    case K::HashMismatch: return "HashMismatch";
    case K::TooLarge: return "TooLarge";
    case K::Capacity: return "Capacity";
    case K::Busy: return "Busy";
    case K::HostRejected: return "HostRejected";
    case K::InvalidHostResponse: return "InvalidHostResponse";
  }
  return "ContentStoreError";
}

std::string error_text(const HostContentError& error) {
  using K = HostContentError::Kind;
  switch (error.kind) {
    case K::Capacity:
      // With required 5000 and capacity 4096 this reads "content of 5000 bytes exceeds the buffer
      // of 4096 bytes".
      return "content of " + std::to_string(error.required) + " bytes exceeds the buffer of " +
             std::to_string(error.capacity) + " bytes";
    case K::HostRejected: return "content host rejected status " + std::to_string(error.status);
    case K::InvalidHostResponse: return "content host returned invalid data";
  }
  return "content error";
}

}  // namespace qorv_host_api
