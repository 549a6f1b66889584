#pragma once
// The host functions of the recovery group (read, start write, start discard,
// poll) and of the recovery read-grant group. Their context is the host's
// recovery worker; all run on the main thread.
//
// Result codes: 0 done; 1 no document for this key (read); -1 no recovery root
// is configured; -2 invalid argument; -3 the buffer is too small (the size is
// written), or a path does not fit or no memory (grant); -4 the worker is busy
// (a job is queued or running, or its result has not been collected); -5 a
// file-system failure, a failed job or a lock or memory failure.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::recovery {

inline constexpr int kDone = 0;
inline constexpr int kAbsent = 1;
inline constexpr int kNoRoot = -1;
inline constexpr int kInvalid = -2;
inline constexpr int kTooSmall = -3;
inline constexpr int kBusy = -4;
inline constexpr int kFailed = -5;

// A document holds 1 to 1,310,720 bytes.
inline constexpr std::uint64_t kMaxDocumentBytes = 1310720;
// The poll's key buffer holds at least this many bytes.
inline constexpr std::uint64_t kKeyBytes = 32;

// Job operations.
inline constexpr std::uint32_t kWrite = 1;
inline constexpr std::uint32_t kDiscard = 2;
// Poll states.
inline constexpr std::uint32_t kIdle = 0;
inline constexpr std::uint32_t kRunning = 1;  // queued or running
inline constexpr std::uint32_t kFinished = 2;

// (worker, key, length, buffer or null, capacity, out size) -> 0 (a null
// buffer with capacity 0 asks for the size), 1 with size 0, -1, -2, -3, -5.
using ReadFunction = int (*)(void* worker, const char* key, std::uint32_t key_length, void* buffer,
                             std::uint64_t capacity, std::uint64_t* out_size);
// (worker, key, length, token (non-zero), bytes, size) -> 0 queued, -1, -2,
// -4, -5. The bytes are copied.
using StartWriteFunction = int (*)(void* worker, const char* key, std::uint32_t key_length, std::uint64_t token,
                                   const void* bytes, std::uint64_t size);
// (worker, key, length, token) -> 0 queued, -1, -2, -4, -5.
using StartDiscardFunction = int (*)(void* worker, const char* key, std::uint32_t key_length, std::uint64_t token);
// (worker, key buffer, capacity (at least 32), out key length, out token, out
// operation, out result, out state) -> 0, -2, -5. A finished result is
// reported once.
using PollFunction = int (*)(void* worker, char* key, std::uint64_t key_capacity, std::uint64_t* out_key_length,
                             std::uint64_t* out_token, std::uint32_t* out_operation, std::int32_t* out_result,
                             std::uint32_t* out_state);
// (worker, key, length, out read-grant record) -> 0, -1, -2, -3, -5.
using GrantReadFunction = int (*)(void* worker, const char* key, std::uint32_t key_length, void* out_grant);

inline constexpr std::size_t kReadSlot = 0;
inline constexpr std::size_t kStartWriteSlot = 1;
inline constexpr std::size_t kStartDiscardSlot = 2;
inline constexpr std::size_t kPollSlot = 3;

}  // namespace qorv_entry_abi::recovery
