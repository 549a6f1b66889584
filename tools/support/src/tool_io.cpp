#include "qorv_tool/tool_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

namespace qorv_tool {
namespace {

// Closes a descriptor on every path out of read_bounded.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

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
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_of(kind_of_errno(errno), path, limit));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(error_of(ReadErrorKind::Unreadable, path, limit));
  if (S_ISDIR(info.st_mode)) return std::unexpected(error_of(ReadErrorKind::NotAFile, path, limit));

  // At most limit + 1 bytes are ever read; the extra byte tells "too large".
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto reported = static_cast<std::uintmax_t>(info.st_size);
    if (reported > limit) return std::unexpected(error_of(ReadErrorKind::TooLarge, path, limit));
    bytes.reserve(std::min<std::size_t>(cap, static_cast<std::size_t>(reported) + 1));
  }
  std::size_t used = 0;
  while (used < cap) {
    if (bytes.size() == used) {
      // Grows geometrically from what has arrived, never past the cap.
      const std::size_t grown = std::min(cap, std::max<std::size_t>(used * 2, 64 * 1024));
      bytes.resize(grown);
    }
    const ::ssize_t got = ::read(fd.get(), bytes.data() + used, std::min(bytes.size(), cap) - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_of(errno == EISDIR ? ReadErrorKind::NotAFile : ReadErrorKind::Unreadable,
                                      path, limit));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > limit) return std::unexpected(error_of(ReadErrorKind::TooLarge, path, limit));
  bytes.resize(used);
  bytes.shrink_to_fit();
  return bytes;
}

std::expected<std::string, ReadError> read_bounded_text(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = read_bounded(path, limit);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::string(bytes->begin(), bytes->end());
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
