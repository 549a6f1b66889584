/*
 * Reads files, lists directory trees and, when run as root, makes a directory that belongs to
 * another user. For the last, a forked child gives up its root identity and creates the files, and
 * the parent turns its exit status into text. The readers throw on failure, while
 * make_directory_as_another_user returns the reason, or an empty string on success.
 */
#include "qorv_testing/files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qorv_testing {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  // A missing directory gives an empty list, not an exception.
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool can_act_as_another_user() { return ::geteuid() == 0; }

std::string make_directory_as_another_user(const std::filesystem::path& dir,
                                           const std::vector<std::pair<std::string, std::string>>& files) {
  if (!can_act_as_another_user()) return "acting as another user needs root";
  const std::filesystem::path parent = dir.parent_path();
  // The child works relative to this descriptor, so the other user needs no search permission on
  // the directories above the parent.
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return "cannot open " + parent.string() + ": " + std::strerror(errno);
  // Everyone may create entries here, while the sticky bit keeps users from removing each other's.
  if (::fchmod(parent_fd, 01777) != 0) {
    ::close(parent_fd);
    return "cannot open " + parent.string() + " to everyone: " + std::strerror(errno);
  }
  // Built before the fork, so that the child need not allocate.
  const std::string name = dir.filename().string();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(parent_fd);
    return std::string("fork failed: ") + std::strerror(errno);
  }
  // Groups are dropped before the user id, because without root the process may no longer change
  // them. Real, effective and saved ids all change, so there is no way back to root.
  if (child == 0) {
    // Only async-signal-safe calls from here on; the exit status says which
    // step failed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kAnotherUser, kAnotherUser, kAnotherUser) != 0 ||
        ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0) {
      ::_exit(10);
    }
    if (::mkdirat(parent_fd, name.c_str(), 0755) != 0) ::_exit(11);
    const int dir_fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0) ::_exit(12);
    for (const auto& [file, text] : files) {
      // O_EXCL makes a name listed twice in `files` fail with status 13.
      const int fd = ::openat(dir_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) ::_exit(13);
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(14);
      ::close(fd);
    }
    ::_exit(0);
  }
  ::close(parent_fd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal may interrupt the wait; only other errors end it.
    if (errno != EINTR) return std::string("waitpid failed: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  static constexpr const char* kSteps[] = {"dropping to the other user", "making the directory", "opening it",
                                           "creating a file", "writing a file"};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Exit statuses 10 to 14 index kSteps: 12 gives entry 2, "opening it". A child ended by a signal
  // has -1 here and gets the general message.
  return code >= 10 && code <= 14 ? std::string("the other user failed ") + kSteps[code - 10]
                                  : "the other user's child ended abnormally";
}

}  // namespace qorv_testing
