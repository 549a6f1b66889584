#include "qorv_tool/tool_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace qorv_tool {
namespace {

// Reads and writes go through pieces of this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Closes a descriptor on every path out of a read or write.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error shows here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  // Hands the descriptor over without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

ReadError error_of(ReadErrorKind kind, const std::filesystem::path& path, std::size_t limit) {
  return ReadError{kind, path.string(), limit};
}

ReadErrorKind kind_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ReadErrorKind::Missing;
    case EISDIR: return ReadErrorKind::NotAFile;
    default: return ReadErrorKind::Unreadable;
  }
}

// An input opened for reading: the descriptor and, for a regular file, its
// reported size (0 for devices and pipes, whose size is unknown).
struct OpenInput {
  int fd = -1;
  std::size_t regular_size = 0;
};

// Opens `path` and refuses what holds no bytes to read (a directory) and a
// regular file whose reported size is already over `limit`.
std::expected<OpenInput, ReadError> open_input(const std::filesystem::path& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_of(kind_of_errno(errno), path, limit));
  Descriptor guard(fd);  // closes on every refusal below
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(error_of(ReadErrorKind::Unreadable, path, limit));
  if (S_ISDIR(info.st_mode)) return std::unexpected(error_of(ReadErrorKind::NotAFile, path, limit));
  OpenInput input;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto reported = static_cast<std::uintmax_t>(info.st_size);
    if (reported > limit) return std::unexpected(error_of(ReadErrorKind::TooLarge, path, limit));
    input.regular_size = static_cast<std::size_t>(reported);
  }
  input.fd = guard.release();
  return input;
}

// One read() that retries on interruption: the byte count (0 at the end), or
// the failure as a read error of `path`.
std::expected<std::size_t, ReadError> read_some(int fd, std::uint8_t* into, std::size_t capacity,
                                                const std::filesystem::path& path, std::uint64_t limit) {
  while (true) {
    const ::ssize_t got = ::read(fd, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(
        error_of(errno == EISDIR ? ReadErrorKind::NotAFile : ReadErrorKind::Unreadable, path, limit));
  }
}

WriteError write_error(const std::filesystem::path& path, int error) {
  return WriteError{path.string(), std::generic_category().message(error)};
}

void write_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view message(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::Missing: return "no such file";
    case ReadErrorKind::NotAFile: return "is a directory, not a file";
    case ReadErrorKind::TooLarge: return "too large";
    case ReadErrorKind::Unreadable: return "cannot be read";
  }
  return "cannot be read";
}

int exit_status(const ReadError& error) {
  return error.kind == ReadErrorKind::TooLarge ? kExitRefused : kExitUnreadable;
}

std::expected<std::vector<std::uint8_t>, ReadError> read_bounded(const std::filesystem::path& path,
                                                                 std::size_t limit) {
  const auto opened = open_input(path, limit);
  if (!opened) return std::unexpected(opened.error());
  const Descriptor fd(opened->fd);

  // At most limit + 1 bytes are ever read; the extra byte tells "too large".
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> bytes;
  if (opened->regular_size > 0) bytes.reserve(std::min<std::size_t>(cap, opened->regular_size + 1));
  std::size_t used = 0;
  while (used < cap) {
    if (bytes.size() == used) {
      // Fills what was reserved first (a regular file's reported size and the
      // byte that tells its end), then grows geometrically from what has
      // arrived, never past the cap.
      const std::size_t grown = std::min(cap, std::max({used * 2, kPieceBytes, bytes.capacity()}));
      bytes.resize(grown);
    }
    const auto got = read_some(fd.get(), bytes.data() + used, bytes.size() - used, path, limit);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    used += *got;
  }
  if (used > limit) return std::unexpected(error_of(ReadErrorKind::TooLarge, path, limit));
  bytes.resize(used);
  // A regular file leaves one spare byte; only geometric growth leaves enough
  // to be worth a copy.
  if (bytes.capacity() - used > used / 8) bytes.shrink_to_fit();
  return bytes;
}

std::expected<std::string, ReadError> read_bounded_text(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = read_bounded(path, limit);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::string(bytes->begin(), bytes->end());
}

std::expected<std::uint64_t, ReadError> read_streamed(const std::filesystem::path& path, std::uint64_t limit,
                                                      const std::function<void(std::span<const std::uint8_t>)>& sink) {
  const auto opened = open_input(path, limit);
  if (!opened) return std::unexpected(opened.error());
  const Descriptor fd(opened->fd);
  std::vector<std::uint8_t> piece(kPieceBytes);
  std::uint64_t total = 0;
  while (true) {
    const auto got = read_some(fd.get(), piece.data(), piece.size(), path, limit);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return total;
    // No more than limit + 1 bytes in all reach the sink (total <= limit here).
    const std::uint64_t left = limit - total;
    const std::size_t taken = *got <= left ? *got : static_cast<std::size_t>(left + 1);
    sink(std::span<const std::uint8_t>(piece.data(), taken));
    total += taken;
    if (total > limit) return std::unexpected(error_of(ReadErrorKind::TooLarge, path, limit));
  }
}

std::expected<void, WriteError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           Parents parents) {
  if (parents == Parents::Create && path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(WriteError{path.string(), error.message()});
  }
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(write_error(path, errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ::ssize_t put = ::write(fd.get(), bytes.data() + done, std::min(bytes.size() - done, kPieceBytes));
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(write_error(path, errno));
    }
    done += static_cast<std::size_t>(put);
  }
  if (fd.close() != 0) return std::unexpected(write_error(path, errno));
  return {};
}

std::expected<void, WriteError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                           Parents parents) {
  return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), parents);
}

int report(std::string_view tool, const ReadError& error) {
  std::string line(tool);
  line += ": ";
  line += error.path;
  line += ": ";
  line += message(error.kind);
  if (error.kind == ReadErrorKind::TooLarge) {
    line += " (more than ";
    line += std::to_string(error.limit);
    line += " bytes)";
  }
  write_line(line);
  return exit_status(error);
}

int report(std::string_view tool, const WriteError& error) {
  std::string line(tool);
  line += ": ";
  line += error.path;
  line += ": cannot be written: ";
  line += error.reason;
  write_line(line);
  return kExitUnreadable;
}

int fail(std::string_view tool, std::string_view text, int status) {
  std::string line(tool);
  line += ": ";
  line += text;
  write_line(line);
  return status;
}

int usage(std::string_view synopsis) {
  std::string line("usage: ");
  line += synopsis;
  write_line(line);
  return kExitUsage;
}

int run_guarded(std::string_view tool, const std::function<int()>& body) {
  int status = kExitUnreadable;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    status = fail(tool, "out of memory", kExitUnreadable);
  } catch (const std::exception& e) {
    status = fail(tool, e.what(), kExitUnreadable);
  } catch (...) {
    status = fail(tool, "failed", kExitUnreadable);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return fail(tool, "cannot write standard output", kExitUnreadable);
  }
  return status;
}

}  // namespace qorv_tool
