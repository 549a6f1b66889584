#pragma once
// The content store: downloaded map packages under the content root
// ("MapLibrary" in the product). A package (1 to 16 MiB) is named by a
// 32-byte identity and verified by the SHA-256 digest of its bytes. It is
// staged chunk by chunk in "Incoming/<id>.<digest>.part" (mode 0600, flushed
// to disk after every chunk, so an interrupted download resumes where it
// stopped) and committed by hashing the stage again and hard-linking it to
// "Packages/<id>.kelmap"; a committed package is always complete and
// verified. Both directories are made with mode 0700. Nothing is printed:
// every failure is one of the statuses of qorv_entry_abi/content_group.h.
//
// The store functions take a ContentStoreContext (the host passes its
// content-commit worker, which is one). They may run on any thread; file
// operations take no lock, so a stage must not be appended to, discarded or
// read while a commit of the same package is queued or running.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"

namespace qorv_native {

// Asked between steps of a long operation; non-zero cancels it (-10).
using ContentCancelFunction = qorv_entry_abi::content::writer::CancelledFunction;

inline constexpr std::size_t kContentRootBytes = 4096;
// A stage name is 134 bytes ("<64 hex>.<64 hex>.part"), a package name 71
// ("<64 hex>.kelmap").
inline constexpr std::size_t kStageNameBytes = 134;
inline constexpr std::size_t kPackageNameBytes = 71;
// At most this many packages are committed (well-formed names only), and at
// most this many stages besides the one being opened survive an open.
inline constexpr std::size_t kMaxPackages = 256;
inline constexpr std::size_t kKeptStages = 7;
// Whole files are hashed in pieces of this many bytes.
inline constexpr std::size_t kHashPieceBytes = 8192;

// What every store operation works in: the configured root (NUL-terminated;
// normalised by each operation, empty: not configured) and an optional
// cancel hook.
struct ContentStoreContext {
  std::array<char, kContentRootBytes> root{};
  void* cancel_context = nullptr;
  ContentCancelFunction cancel = nullptr;
};

// The functions of the content-store or content-store writer group in slot
// order; none for any other group.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> content_store_group_functions(
    qorv_host_api::HostGroup group);

}  // namespace qorv_native

extern "C" {
// Every package operation first checks a non-null context, identity and
// digest and a size of 1 to 16,777,216 bytes (-2).

// Prepares both directories. 1 when the package is committed and verifies
// (out = size); else 0 with the bytes already staged (0: a fresh download).
// Other stages are pruned to the seven newest first; a stage longer than the
// package is removed (out 0).
std::int32_t qorvApplicationHostOpenContentStageV1(void* store, const std::uint8_t* identity,
                                                   const std::uint8_t* digest, std::uint64_t size,
                                                   std::uint64_t* out_staged) noexcept;
// Appends one chunk (1 to 65,536 bytes) at exactly the stage's end `offset`
// (-5 otherwise; a missing stage is created only at offset 0) and flushes it.
std::int32_t qorvApplicationHostAppendContentStageV1(void* store, const std::uint8_t* identity,
                                                     const std::uint8_t* digest, std::uint64_t size,
                                                     std::uint64_t offset, const std::uint8_t* chunk,
                                                     std::uint64_t chunk_length, std::uint64_t* out_length) noexcept;
// Reads and verifies the whole stage (which 1) or package (which 2) into a
// buffer of exactly `size` bytes; the buffer is all zero after a failure.
std::int32_t qorvApplicationHostReadContentStoreV1(void* store, const std::uint8_t* identity,
                                                   const std::uint8_t* digest, std::uint64_t size,
                                                   std::uint32_t which, std::uint8_t* buffer,
                                                   std::uint64_t buffer_length, std::uint64_t* out_length) noexcept;
// Verifies the stage and links it into "Packages": 0 committed, 1 already
// present. A stage of the full size whose digest differs is removed (still
// -5), so the next download starts from 0.
std::int32_t qorvApplicationHostCommitContentStageV1(void* store, const std::uint8_t* identity,
                                                     const std::uint8_t* digest, std::uint64_t size) noexcept;
// Removes the stage; 0 also when there is none.
std::int32_t qorvApplicationHostDiscardContentStageV1(void* store, const std::uint8_t* identity,
                                                      const std::uint8_t* digest, std::uint64_t size) noexcept;
// Reads `length` (1 to 65,536) bytes at `offset` without verification; a
// stage may be shorter than the package but must cover the range.
std::int32_t qorvApplicationHostReadContentStoreRangeV1(void* store, const std::uint8_t* identity,
                                                        const std::uint8_t* digest, std::uint64_t size,
                                                        std::uint32_t which, std::uint64_t offset,
                                                        std::uint8_t* buffer, std::uint64_t length) noexcept;
// A writer record {1, 32, context, publish, destroy} over a private copy of
// the store's root: -2 null output or a root that cannot be normalised, -1 no
// root, -8 no memory. The record is zeroed first.
std::int32_t qorvApplicationHostAcquireContentStoreWriterV1(void* store, void* out_writer) noexcept;
// The writer's publish (any thread): hashes `bytes` (-5 when they do not
// match the digest, before the disk is touched), keeps a staged prefix that
// matches them byte for byte (otherwise discards it), appends the rest and
// commits. 0 committed, 1 already present.
std::int32_t contentStoreWriterPublish(void* writer, const std::uint8_t* identity, const std::uint8_t* digest,
                                       std::uint64_t size, const std::uint8_t* bytes, std::uint64_t count,
                                       void* cancel_context, qorv_native::ContentCancelFunction cancel) noexcept;
// Flushes the directory at `path` to disk: 0, or -1.
int qorvSyncDirectoryPath(const char* path) noexcept;
}
