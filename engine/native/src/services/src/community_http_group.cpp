/*
 * Checks and copies what callers pass for community HTTP before the client in community_http.h
 * sees it. Text arrives as pointer and length, is refused if it holds a NUL or exceeds its limit,
 * and goes on as a NUL-terminated stack copy. A request is started with one call and collected by
 * polling with a record whose fields are read and written by byte offset. Refused arguments give
 * kInvalid without reaching the client.
 */
#include "qorv_native/community_http_group.h"

#include <string.h>

#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_native/community_http.h"

namespace {

namespace ch = qorv_entry_abi::community_http;
namespace b = qorv_entry_abi::bytes;

bool free_of_nul(const char* text, std::size_t length) { return std::memchr(text, '\0', length) == nullptr; }

}  // namespace

extern "C" int qorvApplicationHostCommunityHttpSupportedV1(void* host) noexcept {
  return host == nullptr ? 0 : communityHttpIsSupported();
}

extern "C" int qorvApplicationHostInitializeCommunityHttpV1(void* host, const char* base_url,
                                                            std::uint32_t length) noexcept {
  if (host == nullptr || base_url == nullptr || length == 0 || length > ch::kMaxBaseUrlBytes ||
      !free_of_nul(base_url, length)) {
    return ch::kInvalid;
  }
  // The extra zeroed byte ends the text, so a URL of exactly kMaxBaseUrlBytes still fits.
  char url[ch::kMaxBaseUrlBytes + 1] = {};
  std::memcpy(url, base_url, length);
  return communityHttpInit(url);
}

extern "C" void qorvApplicationHostShutdownCommunityHttpV1(void* host) noexcept {
  if (host != nullptr) communityHttpShutdown();
}

extern "C" int qorvApplicationHostStartCommunityHttpV1(void* host, std::uint32_t method, const char* path,
                                                       std::uint32_t path_length, const char* token,
                                                       std::uint32_t token_length, const void* body,
                                                       std::uint64_t body_length) noexcept {
  if (host == nullptr || method > ch::kDelete || path == nullptr || path_length == 0 ||
      path_length > ch::kMaxPathBytes || !free_of_nul(path, path_length)) {
    return ch::kInvalid;
  }
  // The token is optional: null with length 0 passes and becomes an empty string, while null with
  // a length is refused.
  if (token_length > ch::kMaxTokenBytes || (token == nullptr && token_length != 0) ||
      (token != nullptr && !free_of_nul(token, token_length))) {
    return ch::kInvalid;
  }
  if (body_length > ch::kMaxBodyBytes || (body == nullptr && body_length != 0)) return ch::kInvalid;
  char path_text[ch::kMaxPathBytes + 1] = {};
  char token_text[ch::kMaxTokenBytes + 1] = {};
  std::memcpy(path_text, path, path_length);
  if (token_length != 0) std::memcpy(token_text, token, token_length);
  const int status = communityHttpStart(method, path_text, token_text, body, body_length);
  // Wiped with explicit_bzero because the compiler could drop a plain memset of an array that is
  // not read again.
  explicit_bzero(token_text, sizeof token_text);
  return status;
}

extern "C" int qorvApplicationHostPollCommunityHttpV1(void* host, void* record) noexcept {
  if (host == nullptr || record == nullptr) return ch::kInvalid;
  qorv_native::community::CommunityHttpPoll poll;
  poll.body = static_cast<std::uint8_t*>(b::load_pointer(record, ch::poll::kBody));
  poll.capacity = b::load_u64(record, ch::poll::kCapacity);
  if (poll.body == nullptr) return ch::kInvalid;
  const int status = communityHttpPoll(&poll);
  // Results are stored back only on kDone; with other statuses this function leaves the caller's
  // record as it was.
  if (status == ch::kDone) {
    b::store_u32(record, ch::poll::kRequestId, poll.request_id);
    b::store_i32(record, ch::poll::kTransportResult, poll.transport_result);
    b::store_i32(record, ch::poll::kHttpStatus, poll.http_status);
    b::store_u64(record, ch::poll::kBodyLength, poll.body_length);
  }
  return status;
}
