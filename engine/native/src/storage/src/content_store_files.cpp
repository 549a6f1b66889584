// The content store's file work: root and paths, directories, verification,
// removal, pruning and counting.
#include "content_store_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstring>
#include <string_view>

#include "file_descriptor.h"
#include "qorv_native/network_sha256.h"

namespace qorv_native::content_store {

namespace {

// Turns a configured root and an (identity, digest) pair into fixed-size paths, then makes,
// verifies, prunes and counts what lies under them. build_paths fills the Paths that prepare,
// prune_stages and package_count take; nothing is remembered between calls, so the directories
// must exist before they are listed. Files to be opened are first looked at with lstat, opened
// without following links and checked again on the descriptor, while the root's own components may
// be links. Failures come back as negative statuses.
constexpr std::size_t kHexBytes = 64;
constexpr std::size_t kMaxPath = kContentRootBytes - 1;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Joins `parts` into `out`; false when the result does not fit with its NUL.
template <std::size_t N>
bool join(char (&out)[N], std::initializer_list<std::string_view> parts) {
  std::size_t length = 0;
  for (const std::string_view part : parts) {
    // length never exceeds N - 1, so the subtraction cannot wrap and one byte stays free for the
    // NUL: with N = 4,096 the parts may total 4,095 bytes. On false, `out` has no NUL written
    // after the parts copied so far and must not be read as a string.
    if (part.size() > N - 1 - length) return false;
    std::memcpy(out + length, part.data(), part.size());
    length += part.size();
  }
  out[length] = '\0';
  return true;
}

bool is_directory(const char* path, bool follow) {
  struct stat st{};
  const int looked = follow ? ::stat(path, &st) : ::lstat(path, &st);
  return looked == 0 && S_ISDIR(st.st_mode);
}

// Where the walk over the root's components starts: after "/", a drive
// prefix "X:/" or a network prefix "//server/share"; 0 for a relative root.
// -1 for a network prefix without a server or share name.
std::ptrdiff_t walk_start(std::string_view root) {
  // Tested before the single "/", which a network prefix also starts with; otherwise the walk
  // would try to make the server name as a directory.
  if (root.starts_with("//")) {
    const std::size_t server_end = root.find('/', 2);
    if (server_end == std::string_view::npos || server_end == 2) return -1;
    // With nothing after the share, find gives npos, the largest value, and min turns it into the
    // end of the text. "//server/share/x" and "//server/share" both give 14; for the second the
    // walk has nothing left to make.
    const std::size_t share_end = std::min(root.find('/', server_end + 1), root.size());
    if (share_end == server_end + 1) return -1;
    return static_cast<std::ptrdiff_t>(share_end);
  }
  if (root.starts_with("/")) return 1;
  if (root.size() >= 3 && ((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z')) &&
      root[1] == ':' && root[2] == '/') {
    return 3;
  }
  return 0;
}

// Makes the components of the root from `start` on, following links.
std::int32_t prepare_root(const char* root) {
  const std::string_view text(root);
  const std::ptrdiff_t start = walk_start(text);
  if (start < 0) return cg::kStoreInvalidFile;
  char prefix[kContentRootBytes];
  std::size_t from = static_cast<std::size_t>(start);
  // Handles one component per round, parents first, because mkdir makes a single level: "/a/b"
  // starts at 1 and goes through "/a", then "/a/b".
  while (from < text.size()) {
    while (from < text.size() && text[from] == '/') ++from;
    if (from >= text.size()) break;
    const std::size_t end = std::min(text.find('/', from), text.size());
    std::memcpy(prefix, root, end);
    prefix[end] = '\0';
    struct stat st{};
    // Another process may make the directory between stat and mkdir, so EEXIST is accepted when a
    // directory is there now. A dangling link also gives ENOENT and then EEXIST, but is_directory
    // fails on it and the root is refused.
    if (::stat(prefix, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return cg::kStoreInvalidFile;
    } else if (errno != ENOENT || (::mkdir(prefix, 0700) != 0 && !(errno == EEXIST && is_directory(prefix, true)))) {
      return cg::kStoreInvalidFile;
    }
    from = end;
  }
  return cg::kStoreDone;
}

// Makes "Incoming" or "Packages" when missing, without following links.
std::int32_t prepare_directory(const char* path) {
  struct stat st{};
  // lstat sees a link itself, so a link is refused here even when it leads to a directory.
  if (::lstat(path, &st) == 0) return S_ISDIR(st.st_mode) ? cg::kStoreDone : cg::kStoreInvalidFile;
  if (errno != ENOENT) return cg::kStoreIo;
  // A failed mkdir still counts as done when a directory has appeared since the lstat.
  if (::mkdir(path, 0700) == 0 || is_directory(path, false)) return cg::kStoreDone;
  return cg::kStoreIo;
}

bool is_hex(const char* text) { return is_lower_hex(text, kHexBytes); }

// One entry of the prune list: a modification time and a name.
struct Aged {
  struct timespec modified{};
  // A copy of the name with its NUL, because the dirent it comes from may be overwritten by the
  // next readdir.
  std::array<char, kStageNameBytes + 1> name{};
};

// Newest first; equal times by name, the smaller name first.
bool before(const Aged& a, const Aged& b) {
  // Names within one directory are unique, so no two stages tie and the choice of what to keep
  // does not depend on the order readdir gives.
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
  if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
  return std::strcmp(a.name.data(), b.name.data()) < 0;
}

// A stage's modification time, looked at without following links; -4 for
// anything but a regular file that can be opened, 1 when it vanished.
std::int32_t modified_time(const char* path, struct timespec& out) {
  struct stat st{};
  if (::lstat(path, &st) != 0) return errno == ENOENT ? 1 : cg::kStoreInvalidFile;
  if (!S_ISREG(st.st_mode)) return cg::kStoreInvalidFile;
  // O_NONBLOCK keeps the open from hanging if a FIFO takes the path after the lstat, O_NOFOLLOW
  // makes it fail on a link, and the fstat checks the type of what was really opened.
  const FileDescriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return cg::kStoreInvalidFile;
  out = st.st_mtim;
  return cg::kStoreDone;
}

// A directory stream closed with its scope unless closed explicitly.
class Directory {
 public:
  explicit Directory(const char* path) : dir_(::opendir(path)) {}
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }
  // False when closing failed.
  bool close() {
    // Cleared first so that the destructor does not close the stream a second time. The stream
    // must be open: both callers test get() for null before they get here.
    DIR* const dir = dir_;
    dir_ = nullptr;
    return ::closedir(dir) == 0;
  }

 private:
  DIR* dir_;
};

}  // namespace

std::int32_t copy_root(const char* configured, char (&out)[kContentRootBytes]) {
  // `out` is not written again until the length check has passed, so a failure leaves an empty
  // string.
  out[0] = '\0';
  if (configured == nullptr) return cg::kStoreNoRoot;
  std::string_view text(configured, strnlen(configured, kContentRootBytes));
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxPath) return cg::kStoreNoRoot;
  std::size_t length = text.size();
  for (std::size_t i = 0; i < length; ++i) out[i] = text[i] == '\\' ? '/' : text[i];
  // Looks at `out`, where '\' is already '/', so that "C:\" is recognised as a drive too.
  const bool drive = length >= 3 && out[1] == ':' && out[2] == '/' &&
                     ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  const std::size_t keep = drive ? 3 : 1;
  while (length > keep && out[length - 1] == '/') --length;
  out[length] = '\0';
  return cg::kStoreDone;
}

std::int32_t build_paths(const ContentStoreContext& store, const std::uint8_t* identity,
                         const std::uint8_t* digest, Paths& paths) {
  if (const std::int32_t status = copy_root(store.root.data(), paths.root); status != cg::kStoreDone) return status;
  char id[kHexBytes + 1];
  char sum[kHexBytes + 1];
  write_lower_hex(identity, cg::kIdentityBytes, id);
  write_lower_hex(digest, cg::kDigestBytes, sum);
  const std::string_view root(paths.root);
  // A root such as "/" or "C:/" brings its own slash; a second one would turn "/Incoming" into
  // "//Incoming".
  const std::string_view separator = root.ends_with('/') ? "" : "/";
  // The stage name carries identity and digest, the package name below only the identity. Stages
  // for different digests can therefore lie side by side, but they share one package path.
  if (!join(paths.stage_name, {id, ".", sum, ".part"})) return cg::kStoreInvalid;
  // The order matters: the stage and package paths are built from the two directory paths joined
  // just before them.
  if (!join(paths.incoming, {root, separator, "Incoming"}) || !join(paths.packages, {root, separator, "Packages"}) ||
      !join(paths.stage, {paths.incoming, "/", paths.stage_name}) ||
      !join(paths.package, {paths.packages, "/", id, ".kelmap"})) {
    return cg::kStoreInvalid;
  }
  return cg::kStoreDone;
}

std::int32_t prepare(const Paths& paths, bool incoming, bool packages) {
  if (const std::int32_t status = prepare_root(paths.root); status != cg::kStoreDone) return status;
  if (incoming) {
    if (const std::int32_t status = prepare_directory(paths.incoming); status != cg::kStoreDone) return status;
  }
  if (packages) return prepare_directory(paths.packages);
  return cg::kStoreDone;
}

std::int32_t flush_directory(const char* path) {
  return qorvSyncDirectoryPath(path) == 0 ? cg::kStoreDone : cg::kStoreIo;
}

bool cancelled(const ContentStoreContext& store) {
  return store.cancel != nullptr && store.cancel(store.cancel_context) != 0;
}

std::int32_t verify(const ContentStoreContext& store, const char* path, std::uint64_t size,
                    const std::uint8_t* digest, std::uint8_t* buffer, std::uint64_t buffer_length, Verified& found) {
  found = Verified{};
  // Every failure goes through here so that a caller never finds unverified bytes in its buffer,
  // not even when the buffer has the wrong length.
  const auto fail = [&](std::int32_t status) {
    if (buffer != nullptr) std::memset(buffer, 0, static_cast<std::size_t>(buffer_length));
    return status;
  };
  struct stat st{};
  if (::lstat(path, &st) != 0) return fail(errno == ENOENT ? cg::kStoreMismatch : cg::kStoreInvalidFile);
  if (!S_ISREG(st.st_mode)) return fail(cg::kStoreInvalidFile);
  FileDescriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(errno == ENOENT ? cg::kStoreMismatch : cg::kStoreInvalidFile);
  if (::fstat(file.get(), &st) != 0) return fail(cg::kStoreIo);
  if (!S_ISREG(st.st_mode)) return fail(cg::kStoreInvalidFile);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > cg::kMaxPackageBytes) return fail(cg::kStoreTooLarge);
  // Settles the size before any byte is read, so a file of another size costs no hashing. The
  // buffer check after it keeps `buffer + done` within bounds in the loop.
  if (length != size) return fail(cg::kStoreMismatch);
  if (buffer != nullptr && buffer_length != size) return fail(cg::kStoreInvalid);

  ScopedSha256 hash;
  if (networkSha256Init(hash.get()) != 0) return fail(cg::kStoreIo);
  std::uint8_t scratch[kHashPieceBytes];
  std::uint64_t done = 0;
  while (done < size) {
    if (cancelled(store)) return fail(cg::kStoreCancelled);
    // A 20,000-byte file is asked for as 8,192, 8,192 and 3,616 bytes. A short read only moves
    // `done` on by what arrived.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kHashPieceBytes, size - done));
    std::uint8_t* const into = buffer != nullptr ? buffer + done : scratch;
    const ssize_t n = read_retrying(file.get(), into, piece);
    // An end of file here means the file became shorter after the fstat, which counts as an I/O
    // failure and not as a mismatch.
    if (n <= 0) return fail(cg::kStoreIo);
    if (networkSha256Update(hash.get(), into, static_cast<std::size_t>(n)) != 0) return fail(cg::kStoreIo);
    done += static_cast<std::uint64_t>(n);
  }
  std::uint8_t actual[cg::kDigestBytes];
  if (networkSha256Final(hash.get(), actual) != 0) return fail(cg::kStoreIo);
  // Set before the digests are compared, so a caller can tell a complete file with the wrong
  // digest from one that is absent or has another size, though all three give the same status.
  found.full_length = true;
  if (std::memcmp(actual, digest, cg::kDigestBytes) != 0) return fail(cg::kStoreMismatch);
  // release() hands the descriptor over so that it is closed once, here, where a failing close can
  // still be reported.
  if (::close(file.release()) != 0) return fail(cg::kStoreIo);
  found.size = size;
  return cg::kStoreDone;
}

std::int32_t remove_file(const char* path) {
  struct stat st{};
  if (::lstat(path, &st) != 0) return errno == ENOENT ? cg::kStoreDone : cg::kStoreInvalidFile;
  if (!S_ISREG(st.st_mode)) return cg::kStoreInvalidFile;
  // A file that vanished after the lstat is as good as removed.
  if (::unlink(path) != 0 && errno != ENOENT) return cg::kStoreIo;
  return cg::kStoreDone;
}

std::int32_t prune_stages(const Paths& paths) {
  Directory dir(paths.incoming);
  if (dir.get() == nullptr) return cg::kStoreIo;
  // The first `count` entries are the newest stages seen so far, newest first; the list never
  // holds more than kKeptStages.
  std::array<Aged, kKeptStages> kept{};
  std::size_t count = 0;
  bool deleted = false;
  std::int32_t status = cg::kStoreDone;
  char path[kContentRootBytes];
  const auto delete_stage = [&](const char* name) {
    if (!join(path, {paths.incoming, "/", name})) return cg::kStoreInvalid;
    const std::int32_t removed = remove_file(path);
    if (removed == cg::kStoreDone) deleted = true;
    return removed;
  };
  while (status == cg::kStoreDone) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // reset each round because the calls below may leave it set.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) status = cg::kStoreIo;
      break;
    }
    // The caller's own stage is skipped before counting, so it survives whatever its age and takes
    // none of the kept places.
    if (!is_stage_name(entry->d_name) || std::strcmp(entry->d_name, paths.stage_name) == 0) continue;
    Aged candidate;
    std::memcpy(candidate.name.data(), entry->d_name, kStageNameBytes + 1);
    if (!join(path, {paths.incoming, "/", entry->d_name})) {
      status = cg::kStoreInvalid;
      break;
    }
    const std::int32_t looked = modified_time(path, candidate.modified);
    if (looked == 1) continue;  // gone meanwhile
    if (looked != cg::kStoreDone) {
      status = looked;
      break;
    }
    // The position of the first kept stage that the candidate goes before, or `count` when there
    // is none.
    const auto at = static_cast<std::size_t>(
        std::find_if(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count),
                     [&](const Aged& other) { return before(candidate, other); }) -
        kept.begin());
    // Reached only with a full list whose entries all go before the candidate, so the candidate
    // itself is deleted.
    if (at >= kKeptStages) {
      status = delete_stage(candidate.name.data());
      continue;
    }
    // Makes room by deleting the oldest kept stage. With times 90, 80, 70, 60, 50, 40, 30 and a
    // candidate of 55, `at` is 4, the stage of 30 goes, and 50 and 40 move back one place.
    if (count == kKeptStages) {
      status = delete_stage(kept[kKeptStages - 1].name.data());
      if (status != cg::kStoreDone) break;
      --count;
    }
    std::move_backward(kept.begin() + static_cast<std::ptrdiff_t>(at),
                       kept.begin() + static_cast<std::ptrdiff_t>(count),
                       kept.begin() + static_cast<std::ptrdiff_t>(count + 1));
    kept[at] = candidate;
    ++count;
  }
  // An earlier failure is kept in preference to the one from closing.
  if (!dir.close() && status == cg::kStoreDone) status = cg::kStoreIo;
  if (status != cg::kStoreDone) return status;
  return deleted ? flush_directory(paths.incoming) : cg::kStoreDone;
}

std::int64_t package_count(const Paths& paths) {
  Directory dir(paths.packages);
  if (dir.get() == nullptr) return cg::kStoreIo;
  std::int64_t count = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return cg::kStoreIo;
      break;
    }
    // Goes by the name alone; the type of the entry is not looked at.
    count += is_package_name(entry->d_name) ? 1 : 0;
  }
  if (!dir.close()) return cg::kStoreIo;
  return count;
}

bool is_stage_name(const char* name) {
  // The length test comes first and keeps the fixed offsets inside the name: 64 hex digits, '.' at
  // 64, 64 more from 65, and ".part" at 129.
  return strnlen(name, kStageNameBytes + 1) == kStageNameBytes && is_hex(name) && name[kHexBytes] == '.' &&
         is_hex(name + kHexBytes + 1) && std::strcmp(name + 2 * kHexBytes + 1, ".part") == 0;
}

bool is_package_name(const char* name) {
  return strnlen(name, kPackageNameBytes + 1) == kPackageNameBytes && is_hex(name) &&
         std::strcmp(name + kHexBytes, ".kelmap") == 0;
}

}  // namespace qorv_native::content_store

extern "C" int qorvSyncDirectoryPath(const char* path) noexcept {
  if (path == nullptr) return -1;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int synced = 0;
  do {
    // Flushing a directory makes its entries durable, such as names added or removed, which
    // flushing a file's data alone need not do.
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // close may change errno, so the value left by fsync is put back for the caller.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced == 0 ? 0 : -1;
}
