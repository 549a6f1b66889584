#pragma once
// Values of the content services: whole content records by kind, and the
// staged store of downloaded map packages with its commit worker and its
// worker-thread writer.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qorv_host_api {

// The limits of a package and of one appended chunk or range read.
inline constexpr std::uint64_t kMaxContentPackageBytes = 16777216;
inline constexpr std::size_t kMaxContentChunkBytes = 65536;

// One package of the store: its identity, the SHA-256 of its bytes and its
// size (1 to 16,777,216 bytes, checked by every operation). The host names
// the stage and the package file after the hexadecimal forms of the first two.
struct ContentPackageRef {
  std::array<std::uint8_t, 32> identity{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t size = 0;
  friend bool operator==(const ContentPackageRef&, const ContentPackageRef&) = default;
};

// Which file of a package a read looks at.
enum class ContentStoreLocation : std::uint8_t {
  Staged = 0,   // the incoming stage (partial or complete)
  Package = 1,  // the committed package
};

// Error of the content store. Host codes map as content_store_error_from_status
// says.
struct ContentStoreError {
  enum class Kind : std::uint8_t {
    Unavailable = 0,   // no store, or no content root (-1)
    Cancelled = 1,     // -10
    InvalidArgument = 2,
    Io = 3,
    InvalidFile = 4,   // a stage or package that is not a regular file or cannot be opened
    Mismatch = 5,      // the staged length differs from the offset, or bytes differ from their digest
    HashMismatch = 6,  // a stored file fails verification again
    TooLarge = 7,      // a file above 16 MiB
    Capacity = 8,      // 256 packages committed, no memory, or a chunk above 65,536 bytes
    Busy = 9,          // the commit worker's one slot is taken
    HostRejected = 10, // carries the host's status
    InvalidHostResponse = 11,
  };
  Kind kind;
  std::int32_t status = 0;  // HostRejected only
  friend bool operator==(const ContentStoreError&, const ContentStoreError&) = default;
};

// -1 Unavailable, -2 InvalidArgument, -3 Io, -4 InvalidFile, -5 Mismatch,
// -6 HashMismatch, -7 TooLarge, -8 Capacity, -9 Busy, -10 Cancelled; any
// other code HostRejected with it.
ContentStoreError content_store_error_from_status(std::int32_t status);
// The fixed English text of the error.
std::string error_text(const ContentStoreError& error);
// The variant's name, e.g. "HashMismatch".
std::string_view variant_name(const ContentStoreError& error);

// What a commit or a writer's publish did.
enum class ContentCommit : std::uint8_t { Committed, AlreadyPresent };

// What opening a package's stage found.
struct ContentStageOpen {
  std::uint64_t resume_offset = 0;  // bytes already staged (0: fresh); the size when already present
  bool already_present = false;     // the package is committed and verified
  friend bool operator==(const ContentStageOpen&, const ContentStageOpen&) = default;
};

// What the commit worker reports.
struct ContentCommitPoll {
  enum class State : std::uint8_t { Idle, Running, Finished };
  State state = State::Idle;
  ContentPackageRef package;  // Running and Finished
  std::int32_t code = 0;      // Finished: the host's raw result
  // Finished: the result (codes 0 and 1 succeed).
  std::expected<ContentCommit, ContentStoreError> outcome = ContentCommit::Committed;
};

// A worker thread's handle on the store: publishes whole packages in one call
// (stages, verifies and commits). Owned by the logic; it may move to any
// thread, and is used by one thread at a time.
class WorkerContentStoreWriter {
 public:
  virtual ~WorkerContentStoreWriter() = default;
  // Publishes `bytes` (exactly the reference's size) as the package. The host
  // checks them against the digest, keeps a staged prefix that matches them
  // byte for byte, appends the rest and commits, polling `cancel` (may be
  // null) between steps.
  virtual std::expected<ContentCommit, ContentStoreError> publish(const ContentPackageRef& package,
                                                                  std::span<const std::uint8_t> bytes,
                                                                  const std::atomic<bool>* cancel) = 0;
};

// What a content read found.
enum class ContentRead : std::uint8_t { Absent, Found };

// Error of a content read.
struct HostContentError {
  enum class Kind : std::uint8_t { Capacity, HostRejected, InvalidHostResponse };
  Kind kind;
  std::uint64_t capacity = 0;  // Capacity: the buffer's maximum
  std::uint64_t required = 0;  // Capacity: the size the host reported
  std::uint32_t status = 0;    // HostRejected: the host's status
  friend bool operator==(const HostContentError&, const HostContentError&) = default;
};

std::string error_text(const HostContentError& error);

}  // namespace qorv_host_api
