/*
 * Creates, flushes, compares and removes files and directories through plain POSIX calls.
 * write_new_file opens a fresh file, passes the descriptor to write_and_flush, and keeps the file
 * only when the write, the flush, the last cancel check and the close all succeed. A caller
 * replacing a file durably then renames it into place and calls flush_parent_directory, in that
 * order. ensure_plain_directory and remove_tree both decide by node_kind, so a symbolic link is
 * Other to them and makes them fail.
 */
#include "crash_safe_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "file_descriptor.h"

namespace qorv_native::files {

namespace {

// A signal can interrupt fsync before it finishes, so EINTR means ask again. Any other error is a
// failure, because the data may not have reached the disk.
bool flush_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool cancelled(CancelCheck* cancel) { return cancel != nullptr && cancel->cancelled(); }

}  // namespace

NodeKind node_kind(const std::string& path) {
  struct stat st{};
  // Only ENOENT counts as Absent. Other errors, such as ENOTDIR or a directory that may not be
  // searched, answer Failed, so callers neither create nor report as removed something they could
  // not look at.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? NodeKind::Absent : NodeKind::Failed;
  if (S_ISDIR(st.st_mode)) return NodeKind::Directory;
  if (S_ISREG(st.st_mode)) return NodeKind::Regular;
  return NodeKind::Other;
}

Outcome write_and_flush(int fd, std::span<const std::uint8_t> bytes, CancelCheck* cancel) {
  while (!bytes.empty()) {
    if (cancelled(cancel)) return Outcome::Cancelled;
    // A write may take fewer bytes than offered, so the span advances by n and not by piece. With
    // full writes, 150000 bytes go out as 65536, 65536 and 18928.
    const std::size_t piece = std::min(bytes.size(), kWritePieceBytes);
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Outcome::Failed;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return flush_retrying(fd) ? Outcome::Done : Outcome::Failed;
}

Outcome write_new_file(const std::string& path, std::span<const std::uint8_t> bytes, CancelCheck* cancel) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::Failed;
  Outcome outcome = write_and_flush(fd, bytes, cancel);
  if (outcome == Outcome::Done && cancelled(cancel)) outcome = Outcome::Cancelled;
  // close runs whatever the outcome and can still report a late write error. It replaces only
  // Done, so an earlier Cancelled or Failed is kept.
  if (::close(fd) != 0 && outcome == Outcome::Done) outcome = Outcome::Failed;
  // Reached only after the exclusive open succeeded, so the name removed is one this call created.
  // A file that was already there fails at open and stays.
  if (outcome != Outcome::Done) ::unlink(path.c_str());
  return outcome;
}

bool flush_directory(const std::string& path) {
  const FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.get() >= 0 && flush_retrying(directory.get());
}

bool flush_parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return flush_directory(".");
  // "/a.txt" has its slash at 0, where substr would give an empty path, so the root is named
  // outright; "/d/a.txt" gives "/d".
  return flush_directory(slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool ensure_directory_chain(const std::string& root) {
  if (root.empty() || root.front() != '/') return false;
  // Every prefix that ends before a '/', then the whole path.
  for (std::size_t at = 1; at <= root.size(); ++at) {
    // For "/a/b" the prefixes tried are "/a" (at 2) and "/a/b" (at 4), parents before children so
    // that mkdir finds its parent.
    if (at < root.size() && root[at] != '/') continue;
    const std::string prefix = root.substr(0, at);
    struct stat st{};
    if (::stat(prefix.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      // EEXIST means another thread or process made it first; the second stat fills st again for
      // the directory check below.
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
      if (::stat(prefix.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool ensure_plain_directory(const std::string& path) {
  switch (node_kind(path)) {
    case NodeKind::Directory: return true;
    case NodeKind::Absent:
      if (::mkdir(path.c_str(), 0700) == 0) return true;
      // Someone else made it meanwhile: it must be a directory still.
      return errno == EEXIST && node_kind(path) == NodeKind::Directory;
    default: return false;
  }
}

bool remove_tree(const std::string& path) {
  switch (node_kind(path)) {
    case NodeKind::Absent: return true;
    case NodeKind::Regular: return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    case NodeKind::Directory: break;
    default: return false;
  }
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return false;
  bool ok = true;
  while (ok) {
    // readdir answers null both at the end and on an error. Clearing errno before each call is
    // what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Each level keeps its own directory stream open while it recurses, so depth costs
    // descriptors. The first failure stops the walk and leaves the rest in place.
    ok = remove_tree(path + "/" + std::string(name));
  }
  ::closedir(directory);
  return ok && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
}

bool same_contents(const std::string& path, std::span<const std::uint8_t> bytes, CancelCheck* cancel) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then refuses anything that is not a
  // regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool same = true;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) same = false;
  std::array<std::uint8_t, kComparePieceBytes> piece{};
  while (same && !bytes.empty()) {
    if (cancelled(cancel)) {
      same = false;
      break;
    }
    const std::size_t want = std::min(bytes.size(), piece.size());
    const ssize_t n = read_retrying(fd, piece.data(), want);
    // A short read is fine: only n bytes are compared and skipped. Zero means the file ended
    // before the expected bytes did.
    if (n <= 0 || std::memcmp(piece.data(), bytes.data(), static_cast<std::size_t>(n)) != 0) {
      same = false;
      break;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // The file must end right after the bytes.
  if (same && read_retrying(fd, piece.data(), 1) != 0) same = false;
  if (::close(fd) != 0) same = false;
  return same;
}

}  // namespace qorv_native::files
