/*
 * Holds the checks around a content transfer: host statuses become error kinds, address and server
 * request values are built only from accepted input, and each received chunk is tested before the
 * download buffer records it. A server request builds its peer address through
 * ContentTransferAddress, so both share one address rule. The buffer trusts no reported figure
 * until offset, length, total, HTTP status and completion flag agree.
 */
#include "qorv_host_api/content_transfer_values.h"

namespace qorv_host_api {

std::string error_text(const ContentTransferError& error) {
  using K = ContentTransferError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "content transfer is unavailable";
    case K::NotStarted: return "content transfer is not started";
    case K::InvalidArgument: return "content transfer argument is invalid";
    case K::Io: return "content transfer connection failed";
    case K::MalformedResponse: return "content transfer response is malformed";
    case K::NotFound: return "content transfer package was not found";
    case K::EntityTagMismatch: return "content transfer entity tag does not match";
    case K::RangeNotSatisfiable: return "content transfer range is not satisfiable";
    case K::TooLarge: return "content transfer package is too large";
    case K::AlreadyRunning: return "content transfer is already running";
    case K::Capacity: return "content transfer buffer capacity was exceeded";
    case K::Rejected: return "content transfer host rejected status " + std::to_string(error.status);
    case K::InvalidHostResponse: return "content transfer host returned invalid data";
  }
  return "content transfer error";
}

// The numbering is this service's own: -1 means NotStarted here but Unavailable for the content
// store, so the two tables cannot be shared. Capacity and InvalidHostResponse have no status.
ContentTransferError content_transfer_error_from_status(std::int32_t status) {
  using K = ContentTransferError::Kind;
  switch (status) {
    case -1: return {K::NotStarted};
    case -2: return {K::InvalidArgument};
    case -3: return {K::Unavailable};
    case -4: return {K::Io};
    case -5: return {K::MalformedResponse};
    case -6: return {K::NotFound};
    case -7: return {K::EntityTagMismatch};
    case -8: return {K::RangeNotSatisfiable};
    case -9: return {K::TooLarge};
    case -10: return {K::AlreadyRunning};
    default: return {K::Rejected, status};
  }
}

std::string_view variant_name(const ContentTransferError& error) {
  using K = ContentTransferError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "Unavailable";
    case K::NotStarted: return "NotStarted";
    case K::InvalidArgument: return "InvalidArgument";
    case K::Io: return "Io";
    case K::MalformedResponse: return "MalformedResponse";
    case K::NotFound: return "NotFound";
    case K::EntityTagMismatch: return "EntityTagMismatch";
    case K::RangeNotSatisfiable: return "RangeNotSatisfiable";
    case K::TooLarge: return "TooLarge";
    case K::AlreadyRunning: return "AlreadyRunning";
    case K::Capacity: return "Capacity";
    case K::Rejected: return "Rejected";
    case K::InvalidHostResponse: return "InvalidHostResponse";
  }
  return "ContentTransferError";
}

std::optional<ContentTransferAddress> ContentTransferAddress::try_new(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxBytes) return std::nullopt;
  for (const char ch : bytes) {
    // Where char is signed, byte 0xC3 would read as -61; the cast makes it 195, so the range test
    // sees the real byte value.
    const auto b = static_cast<unsigned char>(ch);
    // Accepts printable ASCII without the space, so spaces, control characters and non-ASCII bytes
    // are refused.
    if (b < 33 || b > 126) return std::nullopt;
  }
  ContentTransferAddress address;
  if (!address.text_.write_str(bytes)) return std::nullopt;
  return address;
}

std::optional<ContentServerRequest> ContentServerRequest::try_new(
    std::string_view address, std::uint16_t port, const std::array<std::uint8_t, 32>& package_identity,
    const std::array<std::uint8_t, 32>& content_digest, std::string_view root_path) {
  if (root_path.empty() || root_path.size() > kMaxRootPathBytes) return std::nullopt;
  if (root_path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto peer = ContentTransferAddress::try_new(address);
  if (!peer) return std::nullopt;
  // The root path is copied into an owned string, so the caller's view need not outlive the
  // request.
  ContentServerRequest request(std::string(root_path), *peer);
  request.package_identity_ = package_identity;
  request.content_digest_ = content_digest;
  request.port_ = port;
  return request;
}

std::expected<ContentDownloadProgress, ContentTransferError> ContentDownloadBuffer::commit_receive(
    std::uint64_t length, const ContentDownloadChunk& chunk, bool complete) {
  const bool total_ok = chunk.total >= 1 && chunk.total <= kMaxPackageBytes;
  // Compares by subtraction because offset + length could wrap: offset UINT64_MAX - 1 with length
  // 2 fails here instead of giving a small end.
  const bool no_overflow = chunk.offset <= UINT64_MAX - length;
  // The 0 is only a placeholder; accepted also requires no_overflow, so it can never let a chunk
  // through.
  const std::uint64_t end = no_overflow ? chunk.offset + length : 0;
  // The completion flag must match the arithmetic. With total 1000 and offset 900, length 100 ends
  // at 1000 and needs complete to be true, while length 50 ends at 950 and needs it to be false.
  const bool accepted = total_ok && no_overflow && end <= chunk.total && length <= capacity() &&
                        (chunk.http_status == 200 || chunk.http_status == 206) &&
                        complete == (end == chunk.total);
  if (!accepted) {
    clear_chunk();
    return std::unexpected(ContentTransferError{ContentTransferError::Kind::InvalidHostResponse});
  }
  // The fields are written only after every test has passed, so a refused chunk never leaves its
  // figures here.
  length_ = length;
  offset_ = chunk.offset;
  total_ = chunk.total;
  http_status_ = chunk.http_status;
  if (complete) return ContentDownloadProgress::Complete;
  // A zero length short of the total is a valid answer and means that nothing arrived this time.
  return length != 0 ? ContentDownloadProgress::Chunk : ContentDownloadProgress::NoData;
}

}  // namespace qorv_host_api
