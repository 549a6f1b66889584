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

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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

// Writes `bytes` to `path`, replacing it.
void write_text(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qorv_testing
