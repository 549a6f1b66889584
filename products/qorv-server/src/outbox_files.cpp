/*
 * Wraps the POSIX file calls so that a failure comes back as the errno value inside
 * std::unexpected, read straight after the failing call. The three opening functions go through
 * open_at, which adds the close-on-exec and no-follow flags and repeats an interrupted call; the
 * Descriptor it returns owns the number until it is moved from, closed or destroyed. Both status
 * functions convert through node_status, so the status of a name and that of an opened descriptor
 * can be compared field by field.
 */
#include "outbox_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace qorv_server::outbox_files {

// The header spells the value as a literal; on a platform with another AT_FDCWD the build stops
// here instead of resolving names against a wrong descriptor.
static_assert(kCurrentDirectory == AT_FDCWD, "kCurrentDirectory is the platform's AT_FDCWD");

namespace {

// FIFOs, sockets and devices match no branch and keep the default kind, Other.
NodeStatus node_status(const struct stat& st) {
  NodeStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = NodeStatus::Kind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = NodeStatus::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = NodeStatus::Kind::Link;
  }
  // st_size is signed; a negative value would turn into a huge unsigned size.
  status.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  status.writable_by_others = (st.st_mode & S_IWOTH) != 0;
  status.writable_by_group = (st.st_mode & S_IWGRP) != 0;
  status.owner = static_cast<std::uint64_t>(st.st_uid);
  // Drops the file-type bits and keeps set-id and sticky bits: 0100644 gives 0644.
  status.mode = static_cast<unsigned>(st.st_mode & 07777);
  return status;
}

std::expected<Descriptor, int> open_at(int directory, const std::string& name, int flags, unsigned mode = 0) {
  while (true) {
    // O_NOFOLLOW concerns the last path component alone; links in earlier components are still
    // followed.
    const int fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd >= 0) return Descriptor(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first; the self-move test keeps it from being closed
    // and then kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> Descriptor::close() {
  const int fd = fd_;
  // Cleared before the close, so the destructor cannot close a number that another open may have
  // received since.
  fd_ = -1;
  // A close that is interrupted has still released the descriptor on Linux:
  // it is never repeated.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<NodeStatus, int> status_no_follow(int directory, const std::string& name) {
  struct stat st{};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return node_status(st);
}

std::expected<NodeStatus, int> status_of(const Descriptor& file) {
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  return node_status(st);
}

std::expected<Descriptor, int> open_directory(const std::string& path) {
  return open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
}

std::expected<Descriptor, int> open_for_reading(int directory, const std::string& name) {
  // Non-blocking, so a planted FIFO cannot hold the writer; the descriptor's
  // status then refuses it.
  return open_at(directory, name, O_RDONLY | O_NONBLOCK);
}

std::expected<Descriptor, int> create_new(int directory, const std::string& name, unsigned mode) {
  return open_at(directory, name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

std::expected<std::size_t, int> read_up_to(const Descriptor& file, char* buffer, std::size_t capacity) {
  std::size_t count = 0;
  // A read may return less than asked, so a count below capacity means the end was reached.
  while (count < capacity) {
    const ssize_t n = ::read(file.get(), buffer + count, capacity - count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return count;
}

std::expected<void, int> write_all(const Descriptor& file, std::string_view bytes) {
  // Drops what was accepted: if 4 of 10 bytes go out, the next write offers 6. After an error,
  // earlier bytes stay written.
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> full_sync(const Descriptor& file) {
  while (true) {
#ifdef F_FULLFSYNC
    // On Apple systems fsync may leave data in the drive's cache; F_FULLFSYNC asks the drive to
    // flush it.
    if (::fcntl(file.get(), F_FULLFSYNC) == 0) return {};
#else
    if (::fsync(file.get()) == 0) return {};
#endif
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> hard_link(int directory, const std::string& from, const std::string& to) {
  // linkat without AT_SYMLINK_FOLLOW links the name itself and fails with
  // EEXIST rather than replace `to`.
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> remove(int directory, const std::string& name) {
  // With flags 0 a directory is not removed.
  if (::unlinkat(directory, name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> make_directory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(errno);
  return {};
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t effective_user() { return static_cast<std::uint64_t>(::geteuid()); }

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace qorv_server::outbox_files
