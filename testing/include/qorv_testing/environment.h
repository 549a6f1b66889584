#pragma once
// Test scaffolding for code that reads the environment and writes files.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorv_testing {

// Sets and unsets environment variables for one scope and restores every
// variable it touched when it ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Sets every variable of `home_environment(home)`.
  void set_home(const std::filesystem::path& home);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME at `home` and the XDG base directories (data, config, cache and
// state) at their usual places below it, each set explicitly: a program run
// under them finds no variable of the machine's own session that would lead
// it to the user's real files.
std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the scope ends.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` below the directory, as text.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A copy of one built program in a scratch directory of its own, beside a
// link to the programs' `lib` directory (where their shared libraries are
// found), removed when the scope ends. The programs of build/bin sit beside
// the packaged layout that build stages there; a copy runs without it, or
// beside a layout a test writes into `directory()`.
class ProgramCopy {
 public:
  // Copies `bin_dir`/`name`; throws std::runtime_error when it cannot.
  ProgramCopy(const std::filesystem::path& bin_dir, const std::string& name);
  const std::filesystem::path& directory() const { return dir_.path(); }
  std::string path() const { return (dir_.path() / name_).string(); }

 private:
  ScratchDirectory dir_;
  std::string name_;
};

// Writes `bytes` to `path`, replacing it.
void write_text(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qorv_testing
