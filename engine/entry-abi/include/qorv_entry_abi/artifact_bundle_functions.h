#pragma once
// The host functions of the artifact publish and artifact writer groups, the
// bundle entry record and the writer record. Publishing runs on the main
// thread; a writer's publish on the worker that holds it.
//
// Result codes: 0 published, or already published with the same entries (the
// locator is written); -1 no artifacts root; -2 invalid argument; -3 the
// locator does not fit, a path does not fit, or (acquisition) the root is too
// long or no memory; -4 another bundle already holds the digest; -5 a
// file-system failure; -6 cancelled.
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_entry_abi::artifact_bundles {

inline constexpr int kDone = 0;
inline constexpr int kNoRoot = -1;
inline constexpr int kInvalid = -2;
inline constexpr int kNoRoom = -3;
inline constexpr int kConflict = -4;
inline constexpr int kFailed = -5;
inline constexpr int kCancelled = -6;

inline constexpr std::size_t kDigestBytes = 32;
inline constexpr std::uint32_t kMaxEntries = 32;
inline constexpr std::uint64_t kMaxTotalBytes = 67108864;  // 64 MiB over all entries
inline constexpr std::size_t kMaxRelativePathBytes = 160;
inline constexpr std::size_t kMaxNamespaceBytes = 32;
// The locator "generated/<namespace>/<digest hex>" fits this many bytes.
inline constexpr std::uint64_t kMaxLocatorBytes = 240;

// One entry (32 bytes): path pointer, path length (u64 below 2^32: a u32
// and four zero bytes), contents pointer, contents length (u64, at least 1).
namespace entry {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kPath = 0;
inline constexpr std::size_t kPathLength = 8;
inline constexpr std::size_t kContents = 16;
inline constexpr std::size_t kContentsLength = 24;
}  // namespace entry

// (host, namespace, length, digest (32 bytes), entries, count, out locator,
// capacity, out length) -> 0 .. -5.
using PublishFunction = int (*)(void* host, const char* name_space, std::uint32_t namespace_length,
                                const std::uint8_t* digest, const void* entries, std::uint32_t entry_count,
                                char* out_locator, std::uint64_t capacity, std::uint64_t* out_length);
// (host, namespace, length, out writer record) -> 0, -1, -2, -3.
using AcquireWriterFunction = int (*)(void* host, const char* name_space, std::uint32_t namespace_length,
                                      void* out_writer);

// The writer record (32 bytes) has the read grant's layout: {u32 1, u32 32,
// context, publish, destroy}. Its publish refuses another namespace (-2).
namespace writer {
inline constexpr std::uint32_t kVersion = small_services::grant::kVersion;
inline constexpr std::uint32_t kSize = small_services::grant::kSize;
inline constexpr std::size_t kContext = small_services::grant::kContext;
inline constexpr std::size_t kPublish = small_services::grant::kRead;
inline constexpr std::size_t kDestroy = small_services::grant::kDestroy;
using CancelledFunction = small_services::grant::CancelledFunction;
// (context, namespace, length, digest, entries, count, out locator, capacity,
// out length, cancel context, cancelled or null) -> 0 .. -6.
using PublishFunction = int (*)(void* context, const char* name_space, std::uint32_t namespace_length,
                                const std::uint8_t* digest, const void* entries, std::uint32_t entry_count,
                                char* out_locator, std::uint64_t capacity, std::uint64_t* out_length,
                                void* cancel_context, CancelledFunction cancelled);
using DestroyFunction = small_services::grant::DestroyFunction;
}  // namespace writer

}  // namespace qorv_entry_abi::artifact_bundles
