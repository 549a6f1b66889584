#pragma once
// Whole-file reads of the native host and the file read grant: a small
// object that names one absolute file and reads it whole later, on any
// thread, so the logic can hand a file to a worker without a path.
//
// The grant is a boundary record of 32 bytes:
//    0 u32 version 1 | 4 u32 size 32 | 8 context (the granted path, a
//   4,096-byte heap block owned by the grant) | 16 read | 24 destroy
// The logic owns a filled grant and calls destroy exactly once; a failed
// creation leaves all four fields zero.
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_native::file_grant {

namespace record = qorv_entry_abi::small_services::grant;
inline constexpr std::uint32_t kVersion = record::kVersion;
inline constexpr std::uint32_t kSize = record::kSize;
inline constexpr std::size_t kContext = record::kContext;
inline constexpr std::size_t kRead = record::kRead;
inline constexpr std::size_t kDestroy = record::kDestroy;
// The granted path lives in a block of this many bytes (at most 4,095 bytes
// of path and its NUL).
inline constexpr std::size_t kPathBlockBytes = 4096;
// Files are read in pieces of at most this many bytes; cancellation is asked
// before each piece.
inline constexpr std::size_t kReadPieceBytes = 65536;

// Statuses of a grant read and of qorvApplicationReadFileV1.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kAbsent = 1;
inline constexpr std::uint32_t kTooSmall = 2;      // the needed size is written
inline constexpr std::uint32_t kInputOutput = 3;   // also: the file grew while read
inline constexpr std::uint32_t kBadArgument = 4;
inline constexpr std::uint32_t kCancelled = 5;

// Statuses of the grant creation besides kOk and kBadArgument.
inline constexpr std::uint32_t kNoRoom = 2;          // no memory, or the absolute path does not fit
inline constexpr std::uint32_t kNoWorkingDirectory = 3;

// Asked on the reading thread; non-zero cancels.
using CancelFunction = record::CancelledFunction;
using ReadFunction = record::ReadFunction;
using DestroyFunction = record::DestroyFunction;

}  // namespace qorv_native::file_grant

extern "C" {
// Fills `out_grant` (32 bytes) with a grant for `path` (NUL-terminated, 1 to
// 4,095 bytes). A relative path is made absolute against the working directory
// now, not when the grant is read. The file is not opened here. Statuses:
// 0 ok; 2 no memory or the absolute path does not fit; 3 the working directory
// cannot be read; 4 bad argument.
std::uint32_t qorvCreateFileReadGrantV1(const char* path, void* out_grant) noexcept;

// Reads the whole regular file at `path` (NUL-terminated). A null buffer with
// capacity 0 only asks for the size. Statuses: 0 with the size written; 2 the
// capacity is smaller (size written); 3 the file cannot be opened (absence
// included), is not a regular file, cannot be read, or changed its length
// while read; 4 a null or empty path, a null out size, or a null buffer with
// a non-zero capacity. The out size is 0 after every failure but 2.
std::uint32_t qorvApplicationReadFileV1(const char* path, void* buffer, std::uint64_t capacity,
                                        std::uint64_t* out_size) noexcept;
}
