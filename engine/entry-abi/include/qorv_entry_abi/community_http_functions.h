#pragma once
// The host functions of the community HTTP group (supported, initialize,
// shutdown, start, poll) and the poll record. All take the host context first
// and run on the main thread.
//
// Statuses: a positive request id (start); 0 done; 1 nothing finished (poll);
// -1 not initialized or stopping; -2 invalid argument; -3 not supported (the
// headless host); -4 all four request slots are in use; -5 the transfer
// library or the worker thread could not be started.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::community_http {

inline constexpr int kDone = 0;
inline constexpr int kNothing = 1;
inline constexpr int kUnavailable = -1;
inline constexpr int kInvalid = -2;
inline constexpr int kUnsupported = -3;
inline constexpr int kBusy = -4;
inline constexpr int kStartFailed = -5;
inline constexpr int kResponseTooLarge = -6;  // a transport result, never a status
inline constexpr int kStopping = -7;          // a transport result, never a status

// Methods of a request.
inline constexpr std::uint32_t kGet = 0;
inline constexpr std::uint32_t kPost = 1;
inline constexpr std::uint32_t kDelete = 2;

inline constexpr std::uint64_t kMaxBaseUrlBytes = 1024;
inline constexpr std::uint64_t kMaxPathBytes = 1024;
inline constexpr std::uint64_t kMaxTokenBytes = 512;
inline constexpr std::uint64_t kMaxBodyBytes = 16384;
// A response body holds at most this many bytes; the poll's buffer at least.
inline constexpr std::uint64_t kMaxResponseBytes = 524288;
// Request ids run from 1 to this value and then start again at 1.
inline constexpr std::uint32_t kMaxRequestId = 2147483647;

// The poll record (40 bytes): the caller fills the buffer and capacity, the
// host the rest.
namespace poll {
inline constexpr std::size_t kSize = 40;
inline constexpr std::size_t kRequestId = 0;        // u32
inline constexpr std::size_t kTransportResult = 4;  // i32: 0, -2, -5, -6 or -7
inline constexpr std::size_t kHttpStatus = 8;       // i32, 0 when there was no response
inline constexpr std::size_t kBody = 16;            // pointer
inline constexpr std::size_t kCapacity = 24;        // u64
inline constexpr std::size_t kBodyLength = 32;      // u64
}  // namespace poll

// (host) -> 1 supported, 0 not.
using SupportedFunction = int (*)(void* host);
// (host, base URL, length 1 to 1,024 without NUL) -> 0, -2, -3, -5.
using InitializeFunction = int (*)(void* host, const char* base_url, std::uint32_t length);
// (host): stops the worker and forgets every request.
using ShutdownFunction = void (*)(void* host);
// (host, method, path, length, token (may be empty), length, body or null,
// length) -> a request id, or -1, -2, -3, -4.
using StartFunction = int (*)(void* host, std::uint32_t method, const char* path, std::uint32_t path_length,
                              const char* token, std::uint32_t token_length, const void* body,
                              std::uint64_t body_length);
// (host, poll record) -> 0 a response was copied out, 1, -1, -2, -3.
using PollFunction = int (*)(void* host, void* record);

inline constexpr std::size_t kSupportedSlot = 0;
inline constexpr std::size_t kInitializeSlot = 1;
inline constexpr std::size_t kShutdownSlot = 2;
inline constexpr std::size_t kStartSlot = 3;
inline constexpr std::size_t kPollSlot = 4;

}  // namespace qorv_entry_abi::community_http
