// The content-store operations of the host-services table: open, append,
// whole and range reads, commit and discard of one package's stage.
#include "qorv_native/content_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "content_store_files.h"
#include "file_descriptor.h"
#include "qorv_native/content_commit_worker.h"

namespace {

namespace cs = qorv_native::content_store;
namespace cg = qorv_entry_abi::content;
using qorv_native::ContentStoreContext;

// The check shared by the store operations below; an empty package and one above kMaxPackageBytes
// are refused.
bool package_arguments(const void* store, const std::uint8_t* identity, const std::uint8_t* digest,
                       std::uint64_t size) {
  return store != nullptr && identity != nullptr && digest != nullptr && size >= 1 && size <= cg::kMaxPackageBytes;
}

const ContentStoreContext& store_of(void* store) { return *static_cast<const ContentStoreContext*>(store); }

bool valid_which(std::uint32_t which) { return which == cg::kWhichStage || which == cg::kWhichPackage; }

// Builds the paths and prepares the directories the operation needs.
std::int32_t paths_for(void* store, const std::uint8_t* identity, const std::uint8_t* digest, bool incoming,
                       bool packages, cs::Paths& paths) {
  // Callers set the flags for the directories they will touch: an append needs only "Incoming",
  // while a commit needs both.
  if (const std::int32_t built = cs::build_paths(store_of(store), identity, digest, paths); built != cg::kStoreDone) {
    return built;
  }
  return cs::prepare(paths, incoming, packages);
}

// The stage's size and kind after opening it without following links.
struct Opened {
  std::int32_t status = cg::kStoreDone;
  std::uint64_t length = 0;
};

// Works on the descriptor, so it describes the file that was opened even if the path has since
// come to name another.
Opened stat_open_file(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return {cg::kStoreIo, 0};
  if (!S_ISREG(st.st_mode)) return {cg::kStoreInvalidFile, 0};
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > cg::kMaxPackageBytes) return {cg::kStoreTooLarge, length};
  return {cg::kStoreDone, length};
}

// Removes the stage and flushes "Incoming".
std::int32_t remove_stage(const cs::Paths& paths) {
  // The flush makes the removal last through a crash; without it the old stage could come back.
  if (const std::int32_t removed = cs::remove_file(paths.stage); removed != cg::kStoreDone) return removed;
  return cs::flush_directory(paths.incoming);
}

// Tells the caller where a download stands: kStorePresent when the verified package is already
// there, otherwise the number of staged bytes to resume from.
std::int32_t open_stage(void* store, const std::uint8_t* identity, const std::uint8_t* digest, std::uint64_t size,
                        std::uint64_t* out_staged) {
  cs::Paths paths;
  if (const std::int32_t ready = paths_for(store, identity, digest, true, true, paths); ready != cg::kStoreDone) {
    return ready;
  }
  struct stat st{};
  if (::lstat(paths.package, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return cg::kStoreHashMismatch;
    cs::Verified found;
    const std::int32_t verified = cs::verify(store_of(store), paths.package, size, digest, nullptr, 0, found);
    // A cancel says nothing about the bytes, so it is kept apart from the other failures, which
    // are reported as a hash mismatch.
    if (verified == cg::kStoreCancelled) return verified;
    if (verified != cg::kStoreDone) return cg::kStoreHashMismatch;
    *out_staged = size;
    return cg::kStorePresent;
  }
  // Only a missing package leads on to the stage; any other lstat error ends the call.
  if (errno != ENOENT) return cg::kStoreIo;
  if (const std::int32_t pruned = cs::prune_stages(paths); pruned != cg::kStoreDone) return pruned;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO,
  // which the regular-file check then refuses.
  const qorv_native::FileDescriptor stage(::open(paths.stage, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // No stage yet is a normal start: *out_staged is still 0 from the entry point.
  if (stage.get() < 0) return errno == ENOENT ? cg::kStoreDone : cg::kStoreInvalidFile;
  const Opened opened = stat_open_file(stage.get());
  if (opened.status != cg::kStoreDone) return opened.status;
  // A stage longer than the package cannot be a part of it. For a size of 100, a stage of 120 is
  // removed and the download starts at 0, while one of 60 resumes at 60.
  if (opened.length > size) return remove_stage(paths);
  *out_staged = opened.length;
  return cg::kStoreDone;
}

// Adds one chunk at the end of the stage and reports the new length only when the bytes have been
// flushed.
std::int32_t append_stage(void* store, const std::uint8_t* identity, const std::uint8_t* digest, std::uint64_t offset, const std::uint8_t* chunk, std::uint64_t chunk_length,
                          std::uint64_t* out_length) {
  cs::Paths paths;
  if (const std::int32_t ready = paths_for(store, identity, digest, true, false, paths); ready != cg::kStoreDone) {
    return ready;
  }
  struct stat st{};
  bool created = false;
  if (::lstat(paths.stage, &st) != 0) {
    if (errno != ENOENT) return cg::kStoreInvalidFile;
    // Only a chunk at offset 0 may create the stage; a later one would leave the start missing.
    if (offset != 0) return cg::kStoreMismatch;
    created = true;
  } else if (!S_ISREG(st.st_mode)) {
    return cg::kStoreInvalidFile;
  }
  qorv_native::FileDescriptor stage(
      ::open(paths.stage, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (stage.get() < 0) return cg::kStoreInvalidFile;
  const Opened opened = stat_open_file(stage.get());
  if (opened.status != cg::kStoreDone) return opened.status;
  // The offset must equal the current length, so a repeated or skipped chunk is refused. With 60
  // bytes staged, offset 40 or 80 gives kStoreMismatch.
  if (opened.length != offset) return cg::kStoreMismatch;
  std::uint64_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on with the rest. A cancel or error
  // can leave part of the chunk in the stage; opening the stage again reports the real length.
  while (written < chunk_length) {
    if (cs::cancelled(store_of(store))) return cg::kStoreCancelled;
    const ssize_t n = ::write(stage.get(), chunk + written, static_cast<std::size_t>(chunk_length - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return cg::kStoreIo;
    written += static_cast<std::uint64_t>(n);
  }
  if (::fsync(stage.get()) != 0) return cg::kStoreIo;
  // release() gives the descriptor up so that it is not closed twice, and the explicit close lets
  // a late write error be reported.
  if (::close(stage.release()) != 0) return cg::kStoreIo;
  // Only a new file adds a name to "Incoming"; later chunks change the file alone, which fsync has
  // covered.
  if (created) {
    if (const std::int32_t flushed = cs::flush_directory(paths.incoming); flushed != cg::kStoreDone) return flushed;
  }
  *out_length = offset + chunk_length;
  return cg::kStoreDone;
}

// Reads a part without hashing it: only the kind and length of the file are checked. The whole
// read goes through cs::verify instead.
std::int32_t read_range(void* store, const std::uint8_t* identity, const std::uint8_t* digest, std::uint64_t size,
                        std::uint32_t which, std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length) {
  cs::Paths paths;
  const bool stage = which == cg::kWhichStage;
  if (const std::int32_t ready = paths_for(store, identity, digest, stage, !stage, paths); ready != cg::kStoreDone) {
    return ready;
  }
  const char* const path = stage ? paths.stage : paths.package;
  struct stat st{};
  if (::lstat(path, &st) != 0) return errno == ENOENT ? cg::kStoreMismatch : cg::kStoreInvalidFile;
  if (!S_ISREG(st.st_mode)) return cg::kStoreInvalidFile;
  qorv_native::FileDescriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return errno == ENOENT ? cg::kStoreMismatch : cg::kStoreInvalidFile;
  const Opened opened = stat_open_file(file.get());
  if (opened.status == cg::kStoreIo || opened.status == cg::kStoreInvalidFile) return opened.status;
  if (opened.status == cg::kStoreTooLarge) return cg::kStoreTooLarge;
  // A stage may be incomplete but must cover the range, while a package must have its full size.
  // With size 100 and 60 bytes staged, offset 50 and length 20 need 70 bytes and are refused. The
  // sum cannot wrap because the entry point has bounded both values by size.
  if (opened.length > size || (!stage && opened.length != size) || opened.length < offset + length) {
    return cg::kStoreMismatch;
  }
  const off_t target = static_cast<off_t>(offset);
  if (::lseek(file.get(), target, SEEK_SET) != target) return cg::kStoreIo;
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = qorv_native::read_retrying(file.get(), buffer + done, static_cast<std::size_t>(length - done));
    // A result of 0 means the file ended before the length just checked, which counts as an I/O
    // error here.
    if (n <= 0) return cg::kStoreIo;
    done += static_cast<std::uint64_t>(n);
  }
  if (::close(file.release()) != 0) return cg::kStoreIo;
  return cg::kStoreDone;
}

// Verifies the stage, gives it its package name with a hard link, and then removes the stage name.
// The steps are flushed in this order so that a crash leaves the bytes under at least one of the
// two names.
std::int32_t commit_stage(void* store, const std::uint8_t* identity, const std::uint8_t* digest, std::uint64_t size) {
  cs::Paths paths;
  if (const std::int32_t ready = paths_for(store, identity, digest, true, true, paths); ready != cg::kStoreDone) {
    return ready;
  }
  const ContentStoreContext& context = store_of(store);
  cs::Verified stage;
  if (const std::int32_t verified = cs::verify(context, paths.stage, size, digest, nullptr, 0, stage);
      verified != cg::kStoreDone) {
    // A complete stage with the wrong bytes could only ever fail again: every
    // resume would start at its end. Removing it lets the next download start
    // from the beginning.
    if (verified == cg::kStoreMismatch && stage.full_length) {
      if (const std::int32_t removed = remove_stage(paths); removed != cg::kStoreDone) return removed;
    }
    // An incomplete stage is kept, so its download can resume.
    return verified;
  }
  struct stat st{};
  // The package may already be there, for example after a crash between the link and the unlink.
  // If it verifies, only the stage is left to remove.
  if (::lstat(paths.package, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return cg::kStoreHashMismatch;
    cs::Verified package;
    const std::int32_t verified = cs::verify(context, paths.package, size, digest, nullptr, 0, package);
    if (verified == cg::kStoreCancelled) return verified;
    if (verified != cg::kStoreDone) return cg::kStoreHashMismatch;
    if (const std::int32_t removed = remove_stage(paths); removed != cg::kStoreDone) return removed;
    return cg::kStorePresent;
  }
  if (errno != ENOENT) return cg::kStoreIo;
  // Counted after the check for an existing package, so committing one that is already stored
  // still succeeds when the store is full.
  const std::int64_t packages = cs::package_count(paths);
  if (packages < 0) return cg::kStoreIo;
  if (static_cast<std::uint64_t>(packages) >= qorv_native::kMaxPackages) return cg::kStoreCapacity;
  if (cs::cancelled(context)) return cg::kStoreCancelled;
  std::int32_t result = cg::kStoreDone;
  // link fails with EEXIST when the name is taken, whereas rename would silently replace the
  // package.
  if (::link(paths.stage, paths.package) != 0) {
    if (errno != EEXIST) return cg::kStoreIo;
    // Another writer committed the package meanwhile.
    cs::Verified package;
    const std::int32_t verified = cs::verify(context, paths.package, size, digest, nullptr, 0, package);
    if (verified == cg::kStoreCancelled) return verified;
    if (verified != cg::kStoreDone) return cg::kStoreHashMismatch;
    result = cg::kStorePresent;
  }
  // The new package name must be on disk before the stage name goes, or a crash could lose both.
  if (cs::flush_directory(paths.packages) != cg::kStoreDone) return cg::kStoreIo;
  if (::unlink(paths.stage) != 0) return cg::kStoreIo;
  if (cs::flush_directory(paths.incoming) != cg::kStoreDone) return cg::kStoreIo;
  return result;
}

// A stage that is already gone counts as discarded, so the call can be repeated.
std::int32_t discard_stage(void* store, const std::uint8_t* identity, const std::uint8_t* digest) {
  cs::Paths paths;
  if (const std::int32_t ready = paths_for(store, identity, digest, true, false, paths); ready != cg::kStoreDone) {
    return ready;
  }
  struct stat st{};
  if (::lstat(paths.stage, &st) != 0) return errno == ENOENT ? cg::kStoreDone : cg::kStoreInvalidFile;
  if (!S_ISREG(st.st_mode)) return cg::kStoreInvalidFile;
  // Something else may remove the stage between the lstat and this call, and that is the outcome
  // wanted here.
  if (::unlink(paths.stage) != 0 && errno != ENOENT) return cg::kStoreIo;
  return cs::flush_directory(paths.incoming);
}

// Erases the signature so that different functions fit one table; a caller must cast back to the
// exact type before calling.
template <typename F>
qorv_entry_abi::HostFunction fn(F f) {
  return reinterpret_cast<qorv_entry_abi::HostFunction>(f);
}

}  // namespace

extern "C" std::int32_t qorvApplicationHostOpenContentStageV1(void* store, const std::uint8_t* identity,
                                                              const std::uint8_t* digest, std::uint64_t size,
                                                              std::uint64_t* out_staged) noexcept {
  if (!package_arguments(store, identity, digest, size) || out_staged == nullptr) return cg::kStoreInvalid;
  *out_staged = 0;
  return open_stage(store, identity, digest, size, out_staged);
}

extern "C" std::int32_t qorvApplicationHostAppendContentStageV1(void* store, const std::uint8_t* identity,
                                                                const std::uint8_t* digest, std::uint64_t size,
                                                                std::uint64_t offset, const std::uint8_t* chunk,
                                                                std::uint64_t chunk_length,
                                                                std::uint64_t* out_length) noexcept {
  // The offset is compared with size before the subtraction, which could otherwise wrap. With size
  // 100 and offset 90, at most 10 bytes are accepted.
  if (!package_arguments(store, identity, digest, size) || chunk == nullptr || chunk_length == 0 ||
      chunk_length > cg::kMaxChunkBytes || offset > size || chunk_length > size - offset || out_length == nullptr) {
    return cg::kStoreInvalid;
  }
  *out_length = 0;
  return append_stage(store, identity, digest, offset, chunk, chunk_length, out_length);
}

// Reads a whole stage or package and checks it against size and digest in the same pass. The
// buffer must be exactly `size` bytes, and *out_length stays 0 unless the check succeeds.
extern "C" std::int32_t qorvApplicationHostReadContentStoreV1(void* store, const std::uint8_t* identity,
                                                              const std::uint8_t* digest, std::uint64_t size,
                                                              std::uint32_t which, std::uint8_t* buffer,
                                                              std::uint64_t buffer_length,
                                                              std::uint64_t* out_length) noexcept {
  if (out_length != nullptr) *out_length = 0;
  if (!package_arguments(store, identity, digest, size) || !valid_which(which) || buffer == nullptr ||
      out_length == nullptr || buffer_length != size) {
    return cg::kStoreInvalid;
  }
  // Clears the buffer when the paths fail, before cs::verify has had a chance to use it.
  const auto zeroed = [&](std::int32_t status) {
    std::memset(buffer, 0, static_cast<std::size_t>(buffer_length));
    return status;
  };
  cs::Paths paths;
  const bool stage = which == cg::kWhichStage;
  if (const std::int32_t ready = paths_for(store, identity, digest, stage, !stage, paths); ready != cg::kStoreDone) {
    return zeroed(ready);
  }
  cs::Verified found;
  const std::int32_t verified =
      cs::verify(store_of(store), stage ? paths.stage : paths.package, size, digest, buffer, buffer_length, found);
  if (verified != cg::kStoreDone) return verified;
  *out_length = size;
  return cg::kStoreDone;
}

// Also called by the commit worker's thread, which passes its own store context.
extern "C" std::int32_t qorvApplicationHostCommitContentStageV1(void* store, const std::uint8_t* identity,
                                                                const std::uint8_t* digest,
                                                                std::uint64_t size) noexcept {
  if (!package_arguments(store, identity, digest, size)) return cg::kStoreInvalid;
  return commit_stage(store, identity, digest, size);
}

// The size is only checked for range here; the stage is found by identity and digest.
extern "C" std::int32_t qorvApplicationHostDiscardContentStageV1(void* store, const std::uint8_t* identity,
                                                                 const std::uint8_t* digest,
                                                                 std::uint64_t size) noexcept {
  if (!package_arguments(store, identity, digest, size)) return cg::kStoreInvalid;
  return discard_stage(store, identity, digest);
}

extern "C" std::int32_t qorvApplicationHostReadContentStoreRangeV1(void* store, const std::uint8_t* identity,
                                                                   const std::uint8_t* digest, std::uint64_t size,
                                                                   std::uint32_t which, std::uint64_t offset,
                                                                   std::uint8_t* buffer,
                                                                   std::uint64_t length) noexcept {
  // These checks come first because `zeroed` writes `length` bytes: the buffer must exist and the
  // length be bounded before it may run.
  if (buffer == nullptr || length == 0 || length > cg::kMaxChunkBytes) return cg::kStoreInvalid;
  const auto zeroed = [&](std::int32_t status) {
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    return status;
  };
  if (!package_arguments(store, identity, digest, size) || !valid_which(which) || offset > size ||
      length > size - offset) {
    return zeroed(cg::kStoreInvalid);
  }
  const std::int32_t status = read_range(store, identity, digest, size, which, offset, buffer, length);
  // A read that fails midway has already filled part of the buffer, so the whole range is cleared.
  return status == cg::kStoreDone ? status : zeroed(status);
}

namespace qorv_native {

// Callers find the functions by position, so their order is part of the interface. Slots without a
// function are value-initialised to null, and a group not handled here gets only null slots.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> content_store_group_functions(
    qorv_host_api::HostGroup group) {
  using qorv_host_api::HostGroup;
  switch (group) {
    case HostGroup::ContentStore:
      return {fn(&qorvApplicationHostOpenContentStageV1),      fn(&qorvApplicationHostAppendContentStageV1),
              fn(&qorvApplicationHostReadContentStoreV1),      fn(&qorvApplicationHostCommitContentStageV1),
              fn(&qorvApplicationHostDiscardContentStageV1),   fn(&qorvApplicationHostReadContentStoreRangeV1),
              fn(&qorvApplicationHostStartContentCommitV1),    fn(&qorvApplicationHostPollContentCommitV1)};
    case HostGroup::ContentStoreWriter: return {fn(&qorvApplicationHostAcquireContentStoreWriterV1)};
    default: return {};
  }
}

}  // namespace qorv_native
