#pragma once
// The battle-result outbox: a directory in which each finished result is one
// file named after its result id and a state word. This server writes
// "<id>.pending" once, through a temporary ".<id>.<pid>.<seq>.tmp" created
// new (mode 0600), written whole and flushed, then hard-linked to the pending
// name (a link never replaces an existing name), the temporary removed and
// the directory flushed. The community service's worker, outside this
// system, renames a handled file to "<id>.sent" or "<id>.rejected"; this
// server only reads those to recognise a result already delivered. One
// result id never holds two different contents.
//
// The directory and every file are opened without following a final link
// and judged by the opened descriptor, and a directory writable by other
// users is refused: nobody else may plant or swap results for the worker.
// Every routine here may run on the outbox's worker thread; the only state
// shared between writers is `TEMPORARY_SEQUENCE`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_server::battle_result_outbox {

// A result id: 1 to 64 bytes of 'a'-'z', '0'-'9', '-', '.', '_'.
inline constexpr std::size_t kMaxResultIdBytes = 64;
// A document (and every file the outbox reads): 1 to 65,536 bytes.
inline constexpr std::size_t kMaxDocumentBytes = 65'536;
// The mode of a directory `prepare_outbox_directory` creates.
inline constexpr unsigned kDirectoryMode = 0700;
// The mode the temporary (and so the pending) file is created with.
inline constexpr unsigned kFileMode = 0600;

// The process-wide sequence of temporary names: starts at 0, incremented
// (fetch-and-add) once per write attempt, so concurrent writers in this
// process never share a temporary name (the process id separates processes).
extern std::atomic<std::uint64_t> TEMPORARY_SEQUENCE;

// One finished result to write: its id and the encoded document.
struct BattleResultOutboxRequest {
  std::string result_id;
  std::string document;  // the document's bytes
  friend bool operator==(const BattleResultOutboxRequest&, const BattleResultOutboxRequest&) = default;
};

// Whether `result_id` is a result id (length and characters above).
bool valid_result_id(std::string_view result_id);

// Why an outbox operation failed: one of the outbox's own refusals, or the
// operating system's error (`system_error`, an errno value).
struct BattleResultOutboxFailure {
  enum class Kind : std::uint8_t {
    InvalidRequest = 0,        // "invalid battle-result outbox request"
    PathNotAbsolute = 1,       // "battle-result outbox path must be absolute"
    NotRealDirectory = 2,      // "battle-result outbox must be a real directory"
    WritableByOthers = 3,      // "battle-result outbox must not be writable by others"
    DifferentContent = 4,      // "resultId already exists with different content"
    PublicationRaceLost = 5,   // "battle-result publication race lost its target"
    NotBoundedRegular = 6,     // "battle-result evidence is not one bounded regular file"
    ChangedDuringRead = 7,     // "battle-result evidence changed during read"
    System = 8,                // the system's own text for `system_error`
    JobFault = 9,              // "battle-result outbox job ended abnormally" (the job threw)
    WorkerNotStarted = 10,     // "battle-result outbox worker could not be started"
    NotOwned = 11,             // "battle-result outbox must be owned by the server's user"
    WritableByGroup = 12,      // "battle-result outbox must not be writable by its group"
  };
  Kind kind = Kind::InvalidRequest;
  int system_error = 0;  // meaningful for System only
  friend bool operator==(const BattleResultOutboxFailure&, const BattleResultOutboxFailure&) = default;
};

// The fixed text of a failure (the system's message for System).
std::string failure_text(const BattleResultOutboxFailure& failure);

// What one write reports, by its state byte.
enum class BattleResultOutboxState : std::uint8_t {
  Written = 0,          // written now as a pending file
  AlreadyPending = 1,   // a pending file with identical bytes already existed
  AlreadySent = 2,      // a sent file with identical bytes already existed
  AlreadyRejected = 3,  // a rejected file with identical bytes already existed
  Failed = 4,           // the write failed (`failure` says why)
};

struct BattleResultOutboxCompletion {
  BattleResultOutboxState state = BattleResultOutboxState::Failed;
  std::optional<BattleResultOutboxFailure> failure;  // present exactly for Failed

  static BattleResultOutboxCompletion failed(BattleResultOutboxFailure why) {
    return {BattleResultOutboxState::Failed, why};
  }
  bool delivered() const { return state != BattleResultOutboxState::Failed; }
  friend bool operator==(const BattleResultOutboxCompletion&, const BattleResultOutboxCompletion&) = default;
};

// Writes `request` into the outbox `directory` (absolute) as described above;
// every failure is state 4. A failure after the link (the directory flush)
// also reports state 4 with the pending file in place; a retry then finds it
// and reports state 1. Never throws but std::bad_alloc.
BattleResultOutboxCompletion persist_battle_result_to_outbox(const BattleResultOutboxRequest& request,
                                                            std::string_view directory);

// The bytes of the file at `path` (opened without following a final link),
// nothing when no file is there, or a failure: anything but one regular file
// of 1 to 65,536 bytes is NotBoundedRegular, a size that differs between the
// status and the read ChangedDuringRead.
std::expected<std::optional<std::string>, BattleResultOutboxFailure> read_regular_file(std::string_view path);

// The start-up check of the configured outbox directory: the path must be
// absolute; it is examined without following a final link and, when missing,
// created (without parents) with mode 0700; it must then be a real directory
// owned by this process's effective user and writable neither by its group
// nor by others (as a secret file must be the server's own), so no other
// user can plant, replace or remove a result in it. Every write checks the
// same again.
std::expected<void, BattleResultOutboxFailure> prepare_outbox_directory(std::string_view path);

}  // namespace qorv_server::battle_result_outbox
