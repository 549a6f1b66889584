#pragma once
// Text rules of the storage paths that more than one resolver applies.
#include <string_view>

namespace qorv_native::path_text {

constexpr bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A relative path of letters, digits, '-', '.', '_' and '/' whose segments are
// none of empty, "." and "..": so no leading, trailing or doubled '/'.
constexpr bool plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  for (const char c : path) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '/') return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace qorv_native::path_text
