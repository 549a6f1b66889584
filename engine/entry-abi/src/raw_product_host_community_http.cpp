// The community HTTP operations of RawProductHost.
#include <algorithm>
#include <array>
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

namespace ch = community_http;
namespace b = bytes;
using qorv_host_api::CommunityHttpError;
using qorv_host_api::HostGroup;
using Kind = CommunityHttpError::Kind;

std::unexpected<CommunityHttpError> fail(Kind kind) { return std::unexpected(CommunityHttpError{kind}); }

// A host status that is not a success as an error.
CommunityHttpError community_error(int status) {
  // Codes without a case become Rejected and keep their number, so an unfamiliar host status can
  // still be diagnosed.
  switch (status) {
    case ch::kUnsupported: return {Kind::Unsupported};
    case ch::kUnavailable: return {Kind::Unavailable};
    case ch::kInvalid: return {Kind::InvalidArgument};
    case ch::kBusy: return {Kind::Busy};
    case ch::kStartFailed: return {Kind::StartFailed};
    case ch::kResponseTooLarge: return {Kind::ResponseTooLarge};
    case ch::kStopping: return {Kind::Stopping};
    default: return {Kind::Rejected, status};
  }
}

// Zeroes all of the buffer's storage: the host may have written anywhere in it.
void wipe_storage(qorv_host_api::CommunityHttpResponseBuffer& buffer) {
  (void)buffer.set_filled(buffer.capacity());
  // The fill was raised to the full capacity first, so the clearing is not limited to the length
  // recorded before.
  buffer.clear_sensitive();
}

}  // namespace

bool RawProductHost::community_http_supported() {
  const auto supported = function<ch::SupportedFunction>(HostGroup::CommunityHttp, ch::kSupportedSlot);
  // Only an exact 1 means yes. A missing function, 0 or any other value gives false.
  return supported && supported(group(HostGroup::CommunityHttp).context) == 1;
}

std::expected<void, CommunityHttpError> RawProductHost::initialize_community_http(std::string_view base_url) {
  // Checked before the function lookup, so a bad URL gives InvalidArgument even where the host has
  // no HTTP support. An embedded NUL would end the text early for anything reading it as a C
  // string.
  if (base_url.empty() || base_url.size() > ch::kMaxBaseUrlBytes || base_url.find('\0') != std::string_view::npos) {
    return fail(Kind::InvalidArgument);
  }
  const auto initialize = function<ch::InitializeFunction>(HostGroup::CommunityHttp, ch::kInitializeSlot);
  if (!initialize) return fail(Kind::Unsupported);
  const int status =
      initialize(group(HostGroup::CommunityHttp).context, base_url.data(), static_cast<std::uint32_t>(base_url.size()));
  if (status == ch::kDone) return {};
  return std::unexpected(community_error(status));
}

std::expected<std::uint32_t, CommunityHttpError> RawProductHost::start_community_http(
    const qorv_host_api::CommunityHttpRequest& request) {
  // As with the base URL, the request's own refusal comes before Unsupported.
  if (!request.is_valid()) return fail(Kind::InvalidArgument);
  const auto start = function<ch::StartFunction>(HostGroup::CommunityHttp, ch::kStartSlot);
  if (!start) return fail(Kind::Unsupported);
  // An absent token goes as an empty text. The token is passed where it is,
  // never copied here.
  const std::string_view token = request.bearer_token.value_or(std::string_view(""));
  // An empty view may hold a null pointer, so the literal "" takes its place and the host gets a
  // non-null token pointer with length 0.
  const int status = start(group(HostGroup::CommunityHttp).context, request.method, request.path.data(),
                           static_cast<std::uint32_t>(request.path.size()), token.empty() ? "" : token.data(),
                           static_cast<std::uint32_t>(token.size()), request.body.data(), request.body.size());
  // A positive status is the request id itself: 7 means request 7 was started. Zero and negative
  // values are treated as failures.
  if (status > 0) return static_cast<std::uint32_t>(status);
  return std::unexpected(community_error(status));
}

// There are three outcomes: a response, an empty optional when nothing has finished, or an error.
// The body stays in the caller's buffer, so it must be consumed before the next poll with that
// buffer.
std::expected<std::optional<qorv_host_api::CommunityHttpResponse>, CommunityHttpError>
RawProductHost::poll_community_http(qorv_host_api::CommunityHttpResponseBuffer& buffer) {
  // Done before anything can return, so the previous response's body does not linger even when
  // polling is unsupported.
  buffer.clear_sensitive();
  const auto poll = function<ch::PollFunction>(HostGroup::CommunityHttp, ch::kPollSlot);
  if (!poll) return fail(Kind::Unsupported);
  // Passes data both ways: the body pointer and capacity go in, the id, length and results come
  // out. Zeroing makes outputs the host skipped read as 0.
  alignas(8) std::array<std::uint8_t, ch::poll::kSize> record{};
  b::store_pointer(record.data(), ch::poll::kBody, buffer.data());
  b::store_u64(record.data(), ch::poll::kCapacity, buffer.capacity());
  const int status = poll(group(HostGroup::CommunityHttp).context, record.data());
  const std::uint32_t id = b::load_u32(record.data(), ch::poll::kRequestId);
  const std::uint64_t length = b::load_u64(record.data(), ch::poll::kBodyLength);
  if (status == ch::kNothing) {
    // Nothing to report must come with a zero id and length. An answer that says nothing but names
    // a request contradicts itself, so the buffer is wiped and the answer refused.
    if (id == 0 && length == 0) return std::optional<qorv_host_api::CommunityHttpResponse>();
    wipe_storage(buffer);
    return fail(Kind::InvalidHostResponse);
  }
  if (status != ch::kDone) return std::unexpected(community_error(status));
  // The host's length is bounded before it becomes the filled size: with a capacity of 4096, 4096
  // passes and 4097 is refused. Id 0 is refused because starting a request only yields positive
  // ids.
  if (length > buffer.capacity() || id == 0) {
    wipe_storage(buffer);
    return fail(Kind::InvalidHostResponse);
  }
  (void)buffer.set_filled(static_cast<std::size_t>(length));
  // The transport result and HTTP status are handed on uninterpreted, so a returned response does
  // not by itself mean that the request succeeded.
  return qorv_host_api::CommunityHttpResponse{id, b::load_i32(record.data(), ch::poll::kTransportResult),
                                              b::load_i32(record.data(), ch::poll::kHttpStatus)};
}

void RawProductHost::shutdown_community_http() {
  const auto shutdown = function<ch::ShutdownFunction>(HostGroup::CommunityHttp, ch::kShutdownSlot);
  // A host without this function is left alone, so shutdown can be called whether or not HTTP is
  // supported.
  if (shutdown) shutdown(group(HostGroup::CommunityHttp).context);
}

}  // namespace qorv_entry_abi
