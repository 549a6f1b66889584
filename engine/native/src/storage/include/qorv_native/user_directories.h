#pragma once
// Where a Linux desktop keeps a user's files: the data directory of the XDG
// base directories and the pictures and videos directories of the XDG user
// directories (`user-dirs.dirs`). The storage layout builds its roots on them.
#include <string>
#include <string_view>

namespace qorv_native::storage {

// The three roots, absolute when the home directory is, without a trailing
// '/' (a root of "/" stays "/"); all empty without a home directory.
struct UserDirectories {
  std::string data;      // $XDG_DATA_HOME, else $HOME/.local/share
  std::string pictures;  // XDG_PICTURES_DIR of user-dirs.dirs, else $HOME/Pictures
  std::string videos;    // XDG_VIDEOS_DIR of user-dirs.dirs, else $HOME/Videos
  bool operator==(const UserDirectories&) const = default;
};

// What the roots come from: the home directory, the value of
// XDG_DATA_HOME (empty when unset) and the text of user-dirs.dirs (empty when
// there is none).
struct UserDirectorySources {
  std::string_view home;
  std::string_view data_home;
  std::string_view user_dirs;
};

// The roots from `sources`. A base directory variable that is empty, not
// absolute or holds a control byte is ignored, as the base directory rules
// say. Pure.
UserDirectories resolve_user_directories(const UserDirectorySources& sources);

// The directory that `key` ("XDG_PICTURES_DIR") names in the text of a
// user-dirs.dirs file, or "" when no line names one that is usable. A line is
// `KEY="value"` (blanks before the key and around '=' allowed, a '#' comment
// or blanks after the closing quote); the value is "$HOME/" followed by a
// path below the home directory, or an absolute path. A backslash takes the
// next character as it is; any other '$', a '`', a control byte, a missing
// closing quote, other text after it or a directory of more than 3,839 bytes
// (no room left for an application's folders below it) makes the line
// unusable. The last usable line wins. Nothing is expanded or run.
std::string user_dirs_entry(std::string_view text, std::string_view key, std::string_view home);

// The user-dirs.dirs file: in $XDG_CONFIG_HOME when that is usable (as
// above), else in `home`/.config.
std::string user_dirs_path(std::string_view home, std::string_view config_home);

// The roots for `home` from this process's XDG_DATA_HOME, XDG_CONFIG_HOME and
// the user-dirs.dirs file they lead to (its first 64 KiB).
UserDirectories user_directories(std::string_view home);

}  // namespace qorv_native::storage
