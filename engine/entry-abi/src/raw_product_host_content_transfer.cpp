// The ContentTransfer operations of RawProductHost: the map download and the
// map server through the content-download and content-server groups.
#include <array>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

namespace cg = content;
namespace chunk = content::chunk;
namespace b = bytes;
using qorv_host_api::ContentDownloadProgress;
using qorv_host_api::ContentServerPoll;
using qorv_host_api::ContentTransferError;
using qorv_host_api::HostGroup;
using Kind = ContentTransferError::Kind;

std::unexpected<ContentTransferError> fail(Kind kind) { return std::unexpected(ContentTransferError{kind}); }
std::unexpected<ContentTransferError> fail_with(std::int32_t status) {
  return std::unexpected(qorv_host_api::content_transfer_error_from_status(status));
}

// A pump budget: 1 to 262,144 bytes.
std::optional<ContentTransferError> budget_refusal(std::uint64_t budget) {
  // The two refusals differ so that a caller can tell an empty budget from one that has to be made
  // smaller. The maximum itself passes.
  if (budget == 0) return ContentTransferError{Kind::InvalidArgument};
  if (budget > qorv_host_api::kMaxContentTransferBudget) return ContentTransferError{Kind::Capacity};
  return std::nullopt;
}

}  // namespace

RawProductHost::TransferResult RawProductHost::start_content_download(
    const qorv_host_api::ContentDownloadRequest& request) {
  // The offset may equal its limit. Both tests come before the lookup, so a bad request gives
  // InvalidArgument even on a host without downloads.
  if (request.resume_offset > qorv_host_api::kMaxContentResumeOffset || request.port == 0) {
    return fail(Kind::InvalidArgument);
  }
  const auto start = function<cg::StartDownloadFunction>(HostGroup::ContentDownload, cg::kStartDownloadSlot);
  if (!start) return fail(Kind::Unavailable);
  // A string_view promises no terminator, so the address goes to the host as a pointer with its
  // length.
  const std::string_view address = request.address.as_str();
  const std::int32_t status =
      start(group(HostGroup::ContentDownload).context, address.data(), static_cast<std::uint32_t>(address.size()),
            request.port, request.package_identity.data(), request.content_digest.data(), request.resume_offset);
  if (status != cg::kTransferOk) return fail_with(status);
  return {};
}

// Pumps the host once. The host writes into the buffer's own storage and describes the chunk in a
// record, which is checked before commit_receive takes it over. The previous chunk is dropped
// first, even if the budget is then refused, so a caller must be done with it before polling
// again.
std::expected<ContentDownloadProgress, ContentTransferError> RawProductHost::poll_content_download(
    qorv_host_api::ContentDownloadBuffer& buffer, std::uint64_t budget) {
  buffer.clear_chunk();
  if (const auto refusal = budget_refusal(budget)) return std::unexpected(*refusal);
  const auto pump = function<cg::PumpDownloadFunction>(HostGroup::ContentDownload, cg::kPumpDownloadSlot);
  if (!pump) return fail(Kind::Unavailable);
  // The pointer and the capacity are the inputs. The other fields start at 0, so a record the host
  // does not touch reads as no bytes and not complete.
  alignas(8) std::array<std::uint8_t, chunk::kSize> record{};
  b::store_pointer(record.data(), chunk::kBuffer, buffer.storage().data());
  b::store_u64(record.data(), chunk::kCapacity, buffer.capacity());
  const std::int32_t status = pump(group(HostGroup::ContentDownload).context, record.data(), budget);
  const std::uint64_t length = b::load_u64(record.data(), chunk::kLength);
  const std::uint64_t offset = b::load_u64(record.data(), chunk::kOffset);
  const std::uint64_t total = b::load_u64(record.data(), chunk::kTotal);
  const std::uint32_t complete = b::load_u32(record.data(), chunk::kComplete);
  const std::uint32_t http_status = b::load_u32(record.data(), chunk::kStatus);
  if (status == cg::kTransferIdle) {
    // Idle says that nothing arrived, so a length or a completion flag contradicts it.
    if (length != 0 || complete != 0) return fail(Kind::InvalidHostResponse);
    return ContentDownloadProgress::NoData;
  }
  // Negative statuses are host errors and go through the status mapping. A status that is not
  // negative and not one of the known codes is an invalid response instead.
  if (status < 0) return fail_with(status);
  if (status != cg::kTransferOk && status != cg::kTransferComplete) return fail(Kind::InvalidHostResponse);
  // Without this test a flag of 2 would pass as unfinished, because the commit below compares it
  // with 1.
  if (complete > 1) return fail(Kind::InvalidHostResponse);
  // An ok status with all of these at 0 means no data yet. If the offset or the total is set, an
  // empty chunk still goes on to commit_receive.
  if (status == cg::kTransferOk && complete == 0 && length == 0 && offset == 0 && total == 0) {
    return ContentDownloadProgress::NoData;
  }
  const auto outcome = buffer.commit_receive(length, {offset, total, http_status}, complete == 1);
  if (!outcome) return std::unexpected(outcome.error());
  // Completion is told twice, by the status and by the result of the commit, and the two must
  // agree. If they do not, the chunk just committed is cleared, so that refused bytes are not left
  // for the caller to use.
  if ((*outcome == ContentDownloadProgress::Complete) != (status == cg::kTransferComplete)) {
    buffer.clear_chunk();
    return fail(Kind::InvalidHostResponse);
  }
  return *outcome;
}

// Does nothing on a host without the function, so it can be called without asking whether
// downloads are available.
void RawProductHost::stop_content_download() {
  const auto stop = function<cg::StopDownloadFunction>(HostGroup::ContentDownload, cg::kStopDownloadSlot);
  if (stop) stop(group(HostGroup::ContentDownload).context);
}

// Returns the port the host wrote, not the requested one, so callers must go by the returned
// value.
std::expected<std::uint16_t, ContentTransferError> RawProductHost::start_content_server(
    const qorv_host_api::ContentServerRequest& request) {
  const auto start = function<cg::StartServerFunction>(HostGroup::ContentServer, cg::kStartServerSlot);
  if (!start) return fail(Kind::Unavailable);
  const std::string_view address = request.address().as_str();
  const std::string& path = request.root_path();
  std::uint16_t port = 0;
  const std::int32_t status =
      start(group(HostGroup::ContentServer).context, address.data(), static_cast<std::uint32_t>(address.size()),
            request.port(), request.package_identity().data(), request.content_digest().data(), path.data(),
            static_cast<std::uint32_t>(path.size()), &port);
  if (status != cg::kTransferOk) return fail_with(status);
  // The ok status says that the server was started, but port 0 gives nobody a way to reach it. It
  // is stopped before the error is returned; otherwise it would keep running behind a reported
  // failure.
  if (port == 0) {
    stop_content_server();
    return fail(Kind::InvalidHostResponse);
  }
  return port;
}

// Gives the host one slice of work, bounded by the budget. Idle is a success, and no file data
// passes through this call.
std::expected<ContentServerPoll, ContentTransferError> RawProductHost::poll_content_server(std::uint64_t budget) {
  if (const auto refusal = budget_refusal(budget)) return std::unexpected(*refusal);
  const auto pump = function<cg::PumpServerFunction>(HostGroup::ContentServer, cg::kPumpServerSlot);
  if (!pump) return fail(Kind::Unavailable);
  const std::int32_t status = pump(group(HostGroup::ContentServer).context, budget);
  if (status == cg::kTransferOk) return ContentServerPoll::Progressed;
  if (status == cg::kTransferIdle) return ContentServerPoll::Idle;
  if (status < 0) return fail_with(status);
  return fail(Kind::InvalidHostResponse);
}

void RawProductHost::stop_content_server() {
  const auto stop = function<cg::StopServerFunction>(HostGroup::ContentServer, cg::kStopServerSlot);
  if (stop) stop(group(HostGroup::ContentServer).context);
}

}  // namespace qorv_entry_abi
