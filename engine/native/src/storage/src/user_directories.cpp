/*
 * Finds the directories for a user's data, pictures and videos from the home directory, the XDG
 * environment variables and the text of user-dirs.dirs. user_directories() reads the environment
 * and the file, then hands the results to resolve_user_directories(), which works on its arguments
 * alone. A source that is missing or unusable is passed over in favour of a fixed folder below the
 * home directory, and no error is reported. The file's text is parsed line by line, and a line
 * that breaks a rule is refused whole rather than repaired.
 */
#include "qorv_native/user_directories.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace qorv_native::storage {
namespace {

constexpr std::size_t kUserDirsBytes = 64 * 1024;  // a larger file is read this far
constexpr std::string_view kHomePrefix = "$HOME/";
// A directory this long leaves no room below it for an application's folders
// in a 4,096-byte path.
constexpr std::size_t kLongestDirectory = 3839;

bool control_byte(char c) {
  // The cast keeps bytes from 128 up, such as those of UTF-8 names, from turning negative and
  // counting as below 32.
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// `path` without trailing '/', one character kept.
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string below(std::string_view base, std::string_view name) {
  // An empty base stays empty, since joining it would produce an absolute path at the file system
  // root. It also keeps back() off an empty string.
  if (base.empty()) return {};
  std::string joined = trimmed(std::string(base));
  if (joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

// A base directory variable's value when it may be used: absolute, free of
// control bytes.
std::optional<std::string> base_directory(std::string_view value) {
  if (value.empty() || value.front() != '/') return std::nullopt;
  for (const char c : value) {
    if (control_byte(c)) return std::nullopt;
  }
  return trimmed(std::string(value));
}

// The value of one `KEY="value"` line when it is usable.
std::optional<std::string> line_value(std::string_view line, std::string_view key, std::string_view home) {
  std::size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  if (line.substr(at, key.size()) != key) return std::nullopt;
  at += key.size();
  while (at < line.size() && blank(line[at])) ++at;
  // Only blanks may stand between the key and '=', so a longer key that merely starts with this
  // one is refused here.
  if (at == line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && blank(line[at])) ++at;
  if (at == line.size() || line[at] != '"') return std::nullopt;
  ++at;

  std::string value;
  bool closed = false;
  for (; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      closed = true;
      ++at;
      break;
    }
    // A backslash makes the next character literal, so an escaped quote does not close the value
    // and an escaped '$' does not start an expansion. A backslash at the end of the line has
    // nothing to escape and refuses it.
    if (c == '\\') {
      if (++at == line.size()) return std::nullopt;
      c = line[at];
      if (control_byte(c)) return std::nullopt;
      value.push_back(c);
      continue;
    }
    if (control_byte(c) || c == '`') return std::nullopt;
    // "$HOME/" is the one expansion, and only at the start.
    if (c == '$') {
      if (!value.empty() || line.substr(at, kHomePrefix.size()) != kHomePrefix) return std::nullopt;
      value.append(trimmed(std::string(home)));
      if (value.back() != '/') value.push_back('/');
      // Moves on five of the six characters of "$HOME/"; the loop's own step takes the last.
      at += kHomePrefix.size() - 1;
      continue;
    }
    value.push_back(c);
  }
  if (!closed) return std::nullopt;
  while (at < line.size() && blank(line[at])) ++at;
  // After the closing quote only blanks and a comment may follow.
  if (at < line.size() && line[at] != '#') return std::nullopt;
  // The length is measured after the expansion and before trailing slashes are trimmed, so 3,839
  // bytes pass and 3,840 do not.
  if (value.empty() || value.front() != '/' || value.size() > kLongestDirectory) return std::nullopt;
  return trimmed(std::move(value));
}

std::string read_user_dirs(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(kUserDirsBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the buffer to the bytes really read; a short file would otherwise end in NUL bytes.
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// The last usable line for the key wins. A later line that is refused does not undo an earlier
// good one, and no usable line gives an empty string.
std::string user_dirs_entry(std::string_view text, std::string_view key, std::string_view home) {
  std::string found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A last line without a line feed leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto value = line_value(line, key, home)) found = std::move(*value);
  }
  return found;
}

UserDirectories resolve_user_directories(const UserDirectorySources& sources) {
  UserDirectories roots;
  // Without a home directory all three roots stay empty, even if the data directory is set.
  if (sources.home.empty()) return roots;
  const std::optional<std::string> data = base_directory(sources.data_home);
  roots.data = data ? *data : below(sources.home, ".local/share");
  roots.pictures = user_dirs_entry(sources.user_dirs, "XDG_PICTURES_DIR", sources.home);
  if (roots.pictures.empty()) roots.pictures = below(sources.home, "Pictures");
  roots.videos = user_dirs_entry(sources.user_dirs, "XDG_VIDEOS_DIR", sources.home);
  if (roots.videos.empty()) roots.videos = below(sources.home, "Videos");
  return roots;
}

std::string user_dirs_path(std::string_view home, std::string_view config_home) {
  const std::optional<std::string> config = base_directory(config_home);
  // A usable configuration directory is enough by itself; the home directory is needed only for
  // the fallback.
  if (config) return below(*config, "user-dirs.dirs");
  return home.empty() ? std::string() : below(home, ".config/user-dirs.dirs");
}

UserDirectories user_directories(std::string_view home) {
  const std::string data_home = environment("XDG_DATA_HOME");
  const std::string user_dirs = read_user_dirs(user_dirs_path(home, environment("XDG_CONFIG_HOME")));
  return resolve_user_directories({home, data_home, user_dirs});
}

}  // namespace qorv_native::storage
