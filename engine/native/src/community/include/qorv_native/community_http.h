#pragma once
// The community HTTP client: one process-wide client with one base URL, four
// request slots and one worker thread that runs each request through libcurl
// and hands the finished response to the logic's polling. Only the desktop
// client links the real client (qorv_native_community_http); every other
// program links the headless stub (qorv_native_community_http_stub), whose
// supported query answers 0, whose initialize, start and poll answer -3 and
// whose shutdown does nothing. The host functions of the community HTTP group
// check their arguments and call these. Main thread, except the worker.
//
// Statuses as in qorv_entry_abi/community_http_functions.h. A request's
// transport result: 0 the transfer completed (whatever the HTTP status); -2
// the URL would exceed 2,048 bytes; -5 the transfer failed (connection, TLS,
// time-out, protocol, or libcurl could not be set up); -6 the response
// exceeded 524,288 bytes; -7 the client was shutting down.
#include <cstddef>
#include <cstdint>

namespace qorv_native::community {

// The poll record, laid out as the host-services poll record.
struct CommunityHttpPoll {
  std::uint32_t request_id = 0;
  std::int32_t transport_result = 0;
  std::int32_t http_status = 0;  // 0 when no response arrived
  std::uint32_t padding = 0;
  std::uint8_t* body = nullptr;   // the caller's buffer
  std::uint64_t capacity = 0;     // at least 524,288
  std::uint64_t body_length = 0;  // out
};
static_assert(sizeof(CommunityHttpPoll) == 40 && offsetof(CommunityHttpPoll, body) == 16 &&
              offsetof(CommunityHttpPoll, body_length) == 32);

}  // namespace qorv_native::community

extern "C" {
// 1 where the real client is linked, 0 in the headless stub.
int communityHttpIsSupported() noexcept;
// Starts the client with `base_url` (NUL-terminated, 8 to 1,024 bytes,
// "https://" or "http://" to a loopback host, no trailing '/'): 0 started, or
// already started with the same URL; -2 a bad URL or another URL while
// started; -5 libcurl or the thread could not be started.
int communityHttpInit(const char* base_url) noexcept;
// Queues a request: method 0 GET, 1 POST, 2 DELETE; `path` NUL-terminated,
// beginning with '/', at most 1,024 bytes; `bearer_token` NUL-terminated, at
// most 512 bytes, null or empty for none; `body` of at most 16,384 bytes.
// The new request id (1 to 2,147,483,647, then 1 again); -1 not started or
// stopping; -2 invalid; -4 all four slots are in use.
int communityHttpStart(std::uint32_t method, const char* path, const char* bearer_token, const void* body,
                       std::uint64_t body_length) noexcept;
// Hands over the first finished response in slot order and frees its slot:
// 0; 1 nothing finished; -1 not started; -2 invalid record.
int communityHttpPoll(qorv_native::community::CommunityHttpPoll* record) noexcept;
// Stops the worker (a running transfer ends within about 100 ms) and forgets
// every request; nothing when not started.
void communityHttpShutdown() noexcept;
}
