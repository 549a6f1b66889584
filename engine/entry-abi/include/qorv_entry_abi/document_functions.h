#pragma once
// The host functions of the documents group (select, read, write atomically),
// the document read-grant and write-grant groups, and the document writer
// record they hand out. Every function takes the host context first and runs
// on the main thread; only a writer's write runs on the worker that holds it.
//
// Result codes: 0 done; 1 cancelled (the user closed the panel, or a writer's
// cancel function answered non-zero); -1 not supported (no panel); -2 invalid
// argument or refused path; -3 the buffer is too small (the size is written)
// or the chosen path is too long, or no memory; -4 input/output failure.
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_entry_abi::documents {

inline constexpr int kDone = 0;
inline constexpr int kCancelled = 1;
inline constexpr int kUnsupported = -1;
inline constexpr int kInvalid = -2;
inline constexpr int kTooSmall = -3;
inline constexpr int kInputOutput = -4;

// Panel modes and document kinds as the host sees them.
inline constexpr std::uint32_t kModeOpen = 1;
inline constexpr std::uint32_t kModeSave = 2;
inline constexpr std::uint32_t kFirstKind = 1;  // arena
inline constexpr std::uint32_t kLastKind = 4;   // celestial

// The longest document path, and the buffer a selected path is read into.
inline constexpr std::uint64_t kMaxPathBytes = 4096;

// (host, mode, kind, title, length, initial path or null, length, out path,
// capacity, out length) -> 0 the path is written (no NUL), 1 cancelled, -1,
// -2, -3.
using SelectFunction = int (*)(void* host, std::uint32_t mode, std::uint32_t kind, const char* title,
                               std::uint32_t title_length, const char* initial_path, std::uint32_t initial_length,
                               char* out_path, std::uint64_t capacity, std::uint64_t* out_length);
// (host, path, length, buffer or null, capacity, out size) -> 0 (a null
// buffer with capacity 0 asks for the size), -2, -3 with the size, -4.
using ReadFunction = int (*)(void* host, const char* path, std::uint32_t path_length, void* buffer,
                             std::uint64_t capacity, std::uint64_t* out_size);
// (host, path, length, bytes, count) -> 0, -2, -4.
using WriteAtomicFunction = int (*)(void* host, const char* path, std::uint32_t path_length, const void* bytes,
                                    std::uint64_t count);
// (host, path, length, out read-grant record) -> 0, -2, -3, -4.
using GrantReadFunction = int (*)(void* host, const char* path, std::uint32_t path_length, void* out_grant);
// (host, path, length, out writer record) -> 0, -2, -3.
using GrantWriteFunction = int (*)(void* host, const char* path, std::uint32_t path_length, void* out_writer);

inline constexpr std::size_t kSelectSlot = 0;
inline constexpr std::size_t kReadSlot = 1;
inline constexpr std::size_t kWriteAtomicSlot = 2;

// The writer record (32 bytes) has the read grant's layout: {u32 1, u32 32,
// context, write, destroy}. Its write replaces the document atomically.
namespace writer {
inline constexpr std::uint32_t kVersion = small_services::grant::kVersion;
inline constexpr std::uint32_t kSize = small_services::grant::kSize;
inline constexpr std::size_t kContext = small_services::grant::kContext;
inline constexpr std::size_t kWrite = small_services::grant::kRead;
inline constexpr std::size_t kDestroy = small_services::grant::kDestroy;
using CancelledFunction = small_services::grant::CancelledFunction;
// (context, bytes, count, cancel context, cancelled or null) -> 0, 1, -2, -4.
using WriteFunction = int (*)(void* context, const void* bytes, std::uint64_t count, void* cancel_context,
                              CancelledFunction cancelled);
using DestroyFunction = small_services::grant::DestroyFunction;
}  // namespace writer

}  // namespace qorv_entry_abi::documents
