/*
 * Gives a test its own surroundings: changed environment variables, a temporary directory, or a
 * program copied next to a link to its libraries. The destructors put the variables back and
 * delete the directory. ScopedEnvironment saves a variable's old value before it first touches it,
 * and the environment it changes is that of the whole process.
 */
#include "qorv_testing/environment.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace qorv_testing {

ScopedEnvironment::~ScopedEnvironment() {
  // An entry without a value stands for a variable that did not exist, so it is unset again, not
  // set to an empty text.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  // Only the first value counts: if a variable goes from 1 to 2 and then to 3, the destructor must
  // bring back 1.
  for (const auto& s : saved_) {
    if (s.first == name) return;
  }
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void ScopedEnvironment::set_home(const std::filesystem::path& home) {
  for (const auto& [name, value] : home_environment(home)) set(name, value);
}

// The XDG variables are spelled out because inherited ones would take precedence over the defaults
// below HOME.
std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()}};
}

ScratchDirectory::ScratchDirectory() {
  // mkdtemp writes the chosen name over the six X characters, so it needs a string it may change.
  std::string pattern = (std::filesystem::temp_directory_path() / "qorv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // A test may have taken away the owner's rights to this directory, and without them its entries
  // cannot be removed. Errors are ignored because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ProgramCopy::ProgramCopy(const std::filesystem::path& bin_dir, const std::string& name) : name_(name) {
  std::error_code error;
  std::filesystem::copy_file(bin_dir / name, dir_.path() / name, error);
  // Tried only after a successful copy, so `error` keeps the first failure for the message.
  if (!error) std::filesystem::create_directory_symlink(bin_dir / "lib", dir_.path() / "lib", error);
  if (error) throw std::runtime_error("cannot copy " + name + ": " + error.message());
}

void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qorv_testing
