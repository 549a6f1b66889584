#pragma once
// The few file-system calls of the battle-result outbox, kept in one place:
// descriptors closed with their scope, opens that never follow a final
// link, status of an opened descriptor, create-new files, hard links that
// never replace a name, full flushes, and the process id. Failures are errno
// values; interrupted calls are repeated.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_server::outbox_files {

// What a status call saw.
struct NodeStatus {
  enum class Kind : std::uint8_t { Regular, Directory, Link, Other };
  Kind kind = Kind::Other;
  std::uint64_t size = 0;
  bool writable_by_others = false;
  bool writable_by_group = false;
  std::uint64_t owner = 0;  // the owning user's id
  unsigned mode = 0;        // the permission bits
};

// An open descriptor, closed with its scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  // Closes now and reports the close's failure.
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

// The directory descriptor that relative names are resolved against;
// `kCurrentDirectory` for paths taken as they are.
inline constexpr int kCurrentDirectory = -100;  // AT_FDCWD on Linux

// Status of `name` (relative to `directory`) without following a final link.
std::expected<NodeStatus, int> status_no_follow(int directory, const std::string& name);
// Status of an open descriptor.
std::expected<NodeStatus, int> status_of(const Descriptor& file);

// Opens a directory read-only; a final link is refused (ELOOP), a
// non-directory too (ENOTDIR).
std::expected<Descriptor, int> open_directory(const std::string& path);
// Opens `name` read-only and non-blocking; a final link is refused (ELOOP).
std::expected<Descriptor, int> open_for_reading(int directory, const std::string& name);
// Creates `name` new (fails with EEXIST when the name exists, links
// included), write-only, with `mode` less the process's file-creation mask.
std::expected<Descriptor, int> create_new(int directory, const std::string& name, unsigned mode);

// Reads into `buffer` until it is full or the end is reached; the count.
std::expected<std::size_t, int> read_up_to(const Descriptor& file, char* buffer, std::size_t capacity);
// Writes all of `bytes`; a write that accepts nothing fails with EIO.
std::expected<void, int> write_all(const Descriptor& file, std::string_view bytes);
// Flushes a file or directory to stable storage (the platform's full
// synchronisation where it has one).
std::expected<void, int> full_sync(const Descriptor& file);

// Links `from` to `to`, both in `directory`; never replaces `to` (EEXIST).
std::expected<void, int> hard_link(int directory, const std::string& from, const std::string& to);
// Removes `name`; failures are the caller's to ignore or report.
std::expected<void, int> remove(int directory, const std::string& name);
// Creates directory `path` (no parents) with `mode` less the mask.
std::expected<void, int> make_directory(const std::string& path, unsigned mode);

// This process's identifier.
std::uint64_t process_id();
// The user id this process acts as (its effective user).
std::uint64_t effective_user();
// The system's message for an errno value.
std::string system_error_text(int error);

}  // namespace qorv_server::outbox_files
