#pragma once
// Text rules of the storage paths that more than one resolver applies.
#include <string_view>

#include "qorv_host_api/host_paths.h"

namespace qorv_native::path_text {

constexpr bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A relative path of letters, digits, '-', '.', '_' and '/' whose segments are
// none of empty, "." and "..": so no leading, trailing or doubled '/'.
inline bool plain_relative_path(std::string_view path) {
  for (const char c : path) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '/') return false;
  }
  return qorv_host_api::valid_relative_path(path);
}

}  // namespace qorv_native::path_text
