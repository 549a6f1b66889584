/*
 * Stores a battle result as one file in an outbox directory, named after the result id and a state
 * word. A request is checked first, then the directory is opened and judged, and an existing file
 * for that id settles the matter when its bytes are equal. Otherwise the document goes to a
 * temporary file, is flushed, and is hard-linked to its pending name, so a reader of that name
 * finds whole content. prepare_outbox_directory creates the directory, while the persist path
 * expects to find it there. Failures travel as a kind plus a system error number and become text
 * in failure_text.
 */
#include "qorv_server/battle_result_outbox.h"

#include <errno.h>

#include <array>
#include <charconv>
#include <utility>

#include "outbox_files.h"

namespace qorv_server::battle_result_outbox {

// Shared by every persist call in the process, so two threads writing the same result id still get
// different temporary names. The process id in the name separates processes.
std::atomic<std::uint64_t> TEMPORARY_SEQUENCE{0};

namespace {

using Kind = BattleResultOutboxFailure::Kind;
using outbox_files::Descriptor;
using outbox_files::NodeStatus;

// The order matters: persist turns the position plus one into a BattleResultOutboxState, so
// reordering or inserting a word changes the state reported for files already there.
constexpr std::array<std::string_view, 3> kStateWords = {"pending", "sent", "rejected"};

std::unexpected<BattleResultOutboxFailure> fail(Kind kind) { return std::unexpected(BattleResultOutboxFailure{kind}); }

std::unexpected<BattleResultOutboxFailure> system_failure(int error) {
  return std::unexpected(BattleResultOutboxFailure{Kind::System, error});
}

// No slash is accepted, so an id cannot lead out of the outbox directory once it becomes part of a
// file name.
bool result_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Zero bytes is refused just like too many, both for documents to write and for files found.
bool bounded_size(std::uint64_t size) { return size >= 1 && size <= kMaxDocumentBytes; }

std::string file_name(std::string_view result_id, std::string_view word) {
  std::string name;
  name.reserve(result_id.size() + 1 + word.size());
  name.append(result_id).append(".").append(word);
  return name;
}

// Id "r-1", process 42 and sequence 0 give ".r-1.42.0.tmp". The ".tmp" ending keeps these names
// apart from the state files. Twenty digits hold the largest 64-bit value, so to_chars cannot run
// out of room.
std::string temporary_name(std::string_view result_id, std::uint64_t pid, std::uint64_t sequence) {
  std::array<char, 20> digits{};
  std::string name = ".";
  name.append(result_id).append(".");
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), pid).ptr;
  name.append(digits.data(), end).append(".");
  end = std::to_chars(digits.data(), digits.data() + digits.size(), sequence).ptr;
  name.append(digits.data(), end).append(".tmp");
  return name;
}

// Reads `name` in the directory open as `directory` (or a whole path with
// kCurrentDirectory), without following a final link, judging both the
// name's status and the opened descriptor's.
std::expected<std::optional<std::string>, BattleResultOutboxFailure> read_bounded(int directory,
                                                                                  const std::string& name) {
  const auto seen = outbox_files::status_no_follow(directory, name);
  if (!seen) {
    // An absent name is a success without a value, which lets callers tell "nothing there" from a
    // failed read.
    if (seen.error() == ENOENT) return std::optional<std::string>{};
    return system_failure(seen.error());
  }
  if (seen->kind != NodeStatus::Kind::Regular || !bounded_size(seen->size)) return fail(Kind::NotBoundedRegular);
  auto file = outbox_files::open_for_reading(directory, name);
  // ELOOP means the name turned into a link after the status check. A file removed in that gap
  // comes back as a system failure, not as an absent one.
  if (!file) return file.error() == ELOOP ? fail(Kind::NotBoundedRegular) : system_failure(file.error());
  // The name may point to another file by the time it is opened, so the descriptor is judged again
  // by the same rules.
  const auto opened = outbox_files::status_of(*file);
  if (!opened) return system_failure(opened.error());
  if (opened->kind != NodeStatus::Kind::Regular || !bounded_size(opened->size)) return fail(Kind::NotBoundedRegular);
  // One byte above the limit, so a file that grew past it gives a count that cannot equal the size
  // seen earlier.
  std::string bytes(kMaxDocumentBytes + 1, '\0');
  const auto count = outbox_files::read_up_to(*file, bytes.data(), bytes.size());
  if (!count) return system_failure(count.error());
  // Growth and shrinkage both end here, because the count is compared with the size from before
  // the open.
  if (*count != seen->size) return fail(Kind::ChangedDuringRead);
  bytes.resize(*count);
  return std::optional<std::string>(std::move(bytes));
}

// Opens the outbox directory without following a final link and judges the
// opened descriptor: a real directory of this process's own user that
// neither its group nor others may write in.
std::expected<Descriptor, BattleResultOutboxFailure> open_outbox(const std::string& path) {
  auto directory = outbox_files::open_directory(path);
  if (!directory) {
    if (directory.error() == ELOOP || directory.error() == ENOTDIR) return fail(Kind::NotRealDirectory);
    return system_failure(directory.error());
  }
  const auto status = outbox_files::status_of(*directory);
  if (!status) return system_failure(status.error());
  if (status->kind != NodeStatus::Kind::Directory) return fail(Kind::NotRealDirectory);
  if (status->owner != outbox_files::effective_user()) return fail(Kind::NotOwned);
  if (status->writable_by_others) return fail(Kind::WritableByOthers);
  if (status->writable_by_group) return fail(Kind::WritableByGroup);
  // Hands the open descriptor to the caller, so later file work uses the very directory that was
  // judged.
  return std::move(*directory);
}

// Status of the directory path itself, not following a final link.
std::expected<void, BattleResultOutboxFailure> real_directory(const std::string& path) {
  const auto status = outbox_files::status_no_follow(outbox_files::kCurrentDirectory, path);
  if (!status) return system_failure(status.error());
  if (status->kind != NodeStatus::Kind::Directory) return fail(Kind::NotRealDirectory);
  return {};
}

// The empty test comes first because front() on an empty view is undefined.
bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The directory path without trailing slashes ("/" stays): a final link
// named with a trailing slash would be followed by every call.
std::string directory_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Writes the temporary file whole and flushes it.
std::expected<void, int> write_temporary(int directory, const std::string& name, std::string_view bytes,
                                         bool& created) {
  auto file = outbox_files::create_new(directory, name, kFileMode);
  if (!file) return std::unexpected(file.error());
  // Set as soon as the file exists, so persist removes it even if a later step fails. It stays
  // false when creation fails, and then nothing is removed.
  created = true;
  if (auto written = outbox_files::write_all(*file, bytes); !written) return written;
  // The content must reach the disk before publish gives it the pending name, or a crash could
  // leave that name on an incomplete file.
  if (auto flushed = outbox_files::full_sync(*file); !flushed) return flushed;
  return file->close();
}

// Step 7: publishes the temporary under the pending name.
std::expected<BattleResultOutboxState, BattleResultOutboxFailure> publish(int directory, const std::string& temporary,
                                                                          const std::string& pending,
                                                                          std::string_view document) {
  // A hard link fails with EEXIST when the target exists, whereas a rename would silently replace
  // another writer's result.
  const auto linked = outbox_files::hard_link(directory, temporary, pending);
  if (linked) return BattleResultOutboxState::Written;
  if (linked.error() != EEXIST) return system_failure(linked.error());
  const auto there = read_bounded(directory, pending);
  if (!there) return std::unexpected(there.error());
  // The name existed when the link was tried but was gone when read, so there is nothing to
  // compare with.
  if (!there->has_value()) return fail(Kind::PublicationRaceLost);
  if (**there != document) return fail(Kind::DifferentContent);
  return BattleResultOutboxState::AlreadyPending;
}

std::expected<BattleResultOutboxState, BattleResultOutboxFailure> persist(const BattleResultOutboxRequest& request,
                                                                          std::string_view directory) {
  // Runs before the file system is touched, since the id is about to become part of file names.
  if (!valid_result_id(request.result_id) || !bounded_size(request.document.size())) {
    return fail(Kind::InvalidRequest);
  }
  if (!absolute(directory)) return fail(Kind::PathNotAbsolute);
  const std::string path = directory_path(directory);
  if (auto real = real_directory(path); !real) return std::unexpected(real.error());
  auto opened = open_outbox(path);
  if (!opened) return std::unexpected(opened.error());
  // Borrowed from `opened`, which must stay open until the last use of `dir` below.
  const int dir = opened->get();

  // Looks under each state word, so a result already sent or rejected is not queued as pending
  // again. Equal bytes count as success, different bytes under the same id as failure.
  for (std::size_t i = 0; i < kStateWords.size(); ++i) {
    const auto found = read_bounded(dir, file_name(request.result_id, kStateWords[i]));
    if (!found) return std::unexpected(found.error());
    if (!found->has_value()) continue;
    if (**found != request.document) return fail(Kind::DifferentContent);
    // A match under "sent" has i = 1 and gives the state with value 2.
    return static_cast<BattleResultOutboxState>(i + 1);
  }

  // Relaxed order is enough because the number has to be unique and orders no other memory.
  const std::uint64_t sequence = TEMPORARY_SEQUENCE.fetch_add(1, std::memory_order_relaxed);
  const std::string temporary = temporary_name(request.result_id, outbox_files::process_id(), sequence);
  bool created = false;
  const auto written = write_temporary(dir, temporary, request.document, created);
  std::expected<BattleResultOutboxState, BattleResultOutboxFailure> state =
      written ? publish(dir, temporary, file_name(request.result_id, "pending"), request.document)
              : system_failure(written.error());
  // Runs after success and failure alike. Once linked, the content lives on under the pending
  // name, so a failed removal does not change the outcome.
  if (created) (void)outbox_files::remove(dir, temporary);
  if (!state) return state;
  // Flushing the directory makes the new name itself durable; the file's flush covered its
  // content. If this or the close fails, the file stays published, and a retry with the same
  // request finds it in the loop above.
  if (auto flushed = outbox_files::full_sync(*opened); !flushed) return system_failure(flushed.error());
  if (auto closed = opened->close(); !closed) return system_failure(closed.error());
  return state;
}

}  // namespace

bool valid_result_id(std::string_view result_id) {
  if (result_id.empty() || result_id.size() > kMaxResultIdBytes) return false;
  for (const char c : result_id) {
    if (!result_id_byte(c)) return false;
  }
  return true;
}

// The system error number is read for Kind::System alone. The line after the switch serves values
// outside the listed kinds.
std::string failure_text(const BattleResultOutboxFailure& failure) {
  switch (failure.kind) {
    case Kind::InvalidRequest: return "invalid battle-result outbox request";
    case Kind::PathNotAbsolute: return "battle-result outbox path must be absolute";
    case Kind::NotRealDirectory: return "battle-result outbox must be a real directory";
    case Kind::WritableByOthers: return "battle-result outbox must not be writable by others";
    case Kind::DifferentContent: return "resultId already exists with different content";
    case Kind::PublicationRaceLost: return "battle-result publication race lost its target";
    case Kind::NotBoundedRegular: return "battle-result evidence is not one bounded regular file";
    case Kind::ChangedDuringRead: return "battle-result evidence changed during read";
    case Kind::System: return outbox_files::system_error_text(failure.system_error);
    case Kind::JobFault: return "battle-result outbox job ended abnormally";
    case Kind::WorkerNotStarted: return "battle-result outbox worker could not be started";
    case Kind::NotOwned: return "battle-result outbox must be owned by the server's user";
    case Kind::WritableByGroup: return "battle-result outbox must not be writable by its group";
  }
  return "battle-result outbox failure";
}

BattleResultOutboxCompletion persist_battle_result_to_outbox(const BattleResultOutboxRequest& request,
                                                            std::string_view directory) {
  const auto state = persist(request, directory);
  if (!state) return BattleResultOutboxCompletion::failed(state.error());
  return {*state, std::nullopt};
}

// Takes relative paths too, and an absent file gives an empty optional rather than a failure.
std::expected<std::optional<std::string>, BattleResultOutboxFailure> read_regular_file(std::string_view path) {
  return read_bounded(outbox_files::kCurrentDirectory, std::string(path));
}

// Can be repeated: an existing directory is not created again, but it goes through the same checks
// as a new one.
std::expected<void, BattleResultOutboxFailure> prepare_outbox_directory(std::string_view path_text) {
  if (!absolute(path_text)) return fail(Kind::PathNotAbsolute);
  const std::string path = directory_path(path_text);
  const auto seen = outbox_files::status_no_follow(outbox_files::kCurrentDirectory, path);
  if (!seen) {
    if (seen.error() != ENOENT) return system_failure(seen.error());
    // Created without parents; a name that appeared meanwhile is examined
    // like any other.
    if (auto made = outbox_files::make_directory(path, kDirectoryMode); !made && made.error() != EEXIST) {
      return system_failure(made.error());
    }
  }
  if (auto real = real_directory(path); !real) return real;
  // Opened just for its checks on owner and write permissions; persist opens and judges the
  // directory again for itself.
  auto directory = open_outbox(path);
  if (!directory) return std::unexpected(directory.error());
  return {};
}

}  // namespace qorv_server::battle_result_outbox
