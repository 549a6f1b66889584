#pragma once
// Path rules of the boundary. Paths use '/' as their only separator.
#include <string_view>

namespace qorv_host_api {

// True when `path` is absolute on this platform. Only a leading '/' makes a
// path absolute: a drive prefix such as "C:/x" names a relative path here and
// would resolve against the working directory.
constexpr bool host_path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A relative path inside a bundle or package: non-empty, no leading or
// trailing '/', no byte 0-31, '\' or 127, and no segment that is empty, "."
// or "..".
bool valid_relative_path(std::string_view path);

// A document path that the user chose: non-empty, absolute, no control
// character, no backslash and no ".." segment ("." segments are allowed).
bool valid_selected_path(std::string_view path);

}  // namespace qorv_host_api
