#pragma once
// The host functions of the content groups of the host-services table: the
// content read (always offered), the content store and its writer (0x40000,
// context: the host's content-commit worker), the content download (0x80000)
// and the content server (0x10): their types, slots, statuses and the two
// boundary records they fill. Every function takes the group's context first
// and runs on the main thread; only a writer's publish runs on a worker.
// Identities and digests are 32 raw bytes; texts cross as pointer and length
// without a NUL byte.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::content {

// --- Content read group (one function) ---
// (context, kind, buffer or null, capacity, out length) -> 0 found (a null
// buffer with capacity 0 asks for the size), 1 absent, 2 too small (the size
// is written), 4 invalid argument, other refusals of the bindings.
using ReadContentFunction = std::uint32_t (*)(void* host, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                                              std::uint64_t* out_length);
inline constexpr std::uint32_t kContentFound = 0;
inline constexpr std::uint32_t kContentAbsent = 1;
inline constexpr std::uint32_t kContentTooSmall = 2;
inline constexpr std::uint32_t kContentInvalid = 4;

// --- Content store group ---
// Statuses shared by every store function.
inline constexpr std::int32_t kStoreDone = 0;
inline constexpr std::int32_t kStorePresent = 1;        // the package is already committed and verified
inline constexpr std::int32_t kStoreNoRoot = -1;        // no content root, or one that cannot be normalised
inline constexpr std::int32_t kStoreInvalid = -2;       // invalid argument, or a path over 4,095 bytes
inline constexpr std::int32_t kStoreIo = -3;            // reading, writing, flushing, linking, unlinking, a lock
inline constexpr std::int32_t kStoreInvalidFile = -4;   // not a regular file or directory, cannot be opened
inline constexpr std::int32_t kStoreMismatch = -5;      // absent, wrong length, wrong digest, range outside
inline constexpr std::int32_t kStoreHashMismatch = -6;  // a committed package fails verification
inline constexpr std::int32_t kStoreTooLarge = -7;      // a file above 16 MiB
inline constexpr std::int32_t kStoreCapacity = -8;      // 256 packages, or no memory for a writer
inline constexpr std::int32_t kStoreBusy = -9;          // the commit worker's slot is taken
inline constexpr std::int32_t kStoreCancelled = -10;

// Which file a read looks at.
inline constexpr std::uint32_t kWhichStage = 1;
inline constexpr std::uint32_t kWhichPackage = 2;

// The limits of a package and of one chunk or range.
inline constexpr std::uint64_t kMaxPackageBytes = 16777216;
inline constexpr std::uint64_t kMaxChunkBytes = 65536;
inline constexpr std::size_t kIdentityBytes = 32;
inline constexpr std::size_t kDigestBytes = 32;

// Commit poll states.
inline constexpr std::uint32_t kCommitIdle = 0;
inline constexpr std::uint32_t kCommitRunning = 1;  // queued or running
inline constexpr std::uint32_t kCommitFinished = 2;

using OpenStageFunction = std::int32_t (*)(void* store, const std::uint8_t* identity, const std::uint8_t* digest,
                                           std::uint64_t size, std::uint64_t* out_staged);
using AppendStageFunction = std::int32_t (*)(void* store, const std::uint8_t* identity, const std::uint8_t* digest,
                                             std::uint64_t size, std::uint64_t offset, const std::uint8_t* chunk,
                                             std::uint64_t chunk_length, std::uint64_t* out_length);
using ReadStoreFunction = std::int32_t (*)(void* store, const std::uint8_t* identity, const std::uint8_t* digest,
                                           std::uint64_t size, std::uint32_t which, std::uint8_t* buffer,
                                           std::uint64_t buffer_length, std::uint64_t* out_length);
using CommitStageFunction = std::int32_t (*)(void* store, const std::uint8_t* identity, const std::uint8_t* digest,
                                             std::uint64_t size);
using DiscardStageFunction = CommitStageFunction;
using ReadStoreRangeFunction = std::int32_t (*)(void* store, const std::uint8_t* identity,
                                                const std::uint8_t* digest, std::uint64_t size, std::uint32_t which,
                                                std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length);
using StartCommitFunction = CommitStageFunction;
// Every output is zeroed first; a finished result is reported once.
using PollCommitFunction = std::int32_t (*)(void* worker, std::uint8_t* out_identity, std::uint8_t* out_digest,
                                            std::uint64_t* out_size, std::int32_t* out_result,
                                            std::uint32_t* out_state);

inline constexpr std::size_t kOpenStageSlot = 0;
inline constexpr std::size_t kAppendStageSlot = 1;
inline constexpr std::size_t kReadStoreSlot = 2;
inline constexpr std::size_t kCommitStageSlot = 3;
inline constexpr std::size_t kDiscardStageSlot = 4;
inline constexpr std::size_t kReadStoreRangeSlot = 5;
inline constexpr std::size_t kStartCommitSlot = 6;
inline constexpr std::size_t kPollCommitSlot = 7;

// --- Content-store writer group (one function) ---
// (context, out writer record) -> 0 with the record filled; the record is
// zeroed first.
using AcquireWriterFunction = std::int32_t (*)(void* store, void* out_writer);
// The writer record (32 bytes): {u32 1, u32 32, context, publish, destroy}.
namespace writer {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 32;
inline constexpr std::size_t kContext = 8;
inline constexpr std::size_t kPublish = 16;
inline constexpr std::size_t kDestroy = 24;
// Asked between steps on the publishing thread; non-zero cancels.
using CancelledFunction = int (*)(void* token);
// (context, identity, digest, size, bytes, count, cancel token, cancelled) ->
// a store status; 0 committed, 1 already present.
using PublishFunction = std::int32_t (*)(void* context, const std::uint8_t* identity, const std::uint8_t* digest,
                                         std::uint64_t size, const std::uint8_t* bytes, std::uint64_t count,
                                         void* token, CancelledFunction cancelled);
using DestroyFunction = void (*)(void* context);
}  // namespace writer

// --- Transfer statuses (download and server groups) ---
inline constexpr std::int32_t kTransferOk = 0;         // started, progressed, listening
inline constexpr std::int32_t kTransferIdle = 1;       // nothing could be done now
inline constexpr std::int32_t kTransferComplete = 2;   // download pump only
inline constexpr std::int32_t kTransferNotStarted = -1;
inline constexpr std::int32_t kTransferInvalid = -2;
inline constexpr std::int32_t kTransferUnresolved = -3;
inline constexpr std::int32_t kTransferIo = -4;
inline constexpr std::int32_t kTransferMalformed = -5;  // also: a server whose bound port reads 0
inline constexpr std::int32_t kTransferNotFound = -6;
inline constexpr std::int32_t kTransferTagMismatch = -7;
inline constexpr std::int32_t kTransferRange = -8;
inline constexpr std::int32_t kTransferTooLarge = -9;
inline constexpr std::int32_t kTransferRunning = -10;

// The table's limits on transfer arguments.
inline constexpr std::uint32_t kMaxAddressBytes = 255;  // bytes 33 to 126 each
inline constexpr std::uint32_t kMaxPathBytes = 4096;
inline constexpr std::uint64_t kMaxResumeOffset = 16777215;
inline constexpr std::uint64_t kMaxPumpBudget = 262144;
inline constexpr std::uint64_t kMaxDownloadChunk = 65536;

// --- Content download group ---
// The chunk record of a pump (48 bytes): the caller sets the buffer and its
// capacity, the host writes the rest.
namespace chunk {
inline constexpr std::size_t kSize = 48;
inline constexpr std::size_t kBuffer = 0;     // pointer
inline constexpr std::size_t kCapacity = 8;   // u64, 1 to 65,536
inline constexpr std::size_t kLength = 16;    // u64, bytes delivered by this pump
inline constexpr std::size_t kOffset = 24;    // u64, file offset of the first delivered byte
inline constexpr std::size_t kTotal = 32;     // u64, the package length the response announced
inline constexpr std::size_t kComplete = 40;  // u32, 1 once the whole body arrived
inline constexpr std::size_t kStatus = 44;    // u32, HTTP status, 0 before it is known
}  // namespace chunk

using StartDownloadFunction = std::int32_t (*)(void* host, const char* address, std::uint32_t address_length,
                                               std::uint16_t port, const std::uint8_t* identity,
                                               const std::uint8_t* digest, std::uint64_t resume_offset);
using StopDownloadFunction = void (*)(void* host);
using PumpDownloadFunction = std::int32_t (*)(void* host, void* chunk_record, std::uint64_t budget);
inline constexpr std::size_t kStartDownloadSlot = 0;
inline constexpr std::size_t kStopDownloadSlot = 1;
inline constexpr std::size_t kPumpDownloadSlot = 2;

// --- Content server group ---
// `path` names the package file itself, "<identity hex>.kelmap".
using StartServerFunction = std::int32_t (*)(void* host, const char* address, std::uint32_t address_length,
                                             std::uint16_t port, const std::uint8_t* identity,
                                             const std::uint8_t* digest, const char* path,
                                             std::uint32_t path_length, std::uint16_t* out_port);
using StopServerFunction = void (*)(void* host);
using PumpServerFunction = std::int32_t (*)(void* host, std::uint64_t budget);
inline constexpr std::size_t kStartServerSlot = 0;
inline constexpr std::size_t kStopServerSlot = 1;
inline constexpr std::size_t kPumpServerSlot = 2;

}  // namespace qorv_entry_abi::content
