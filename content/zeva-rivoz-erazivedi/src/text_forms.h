#pragma once
// Text forms the catalogue's rules share: the lower-case digest text, the path
// alphabet and the segment rule of paths.
#include <algorithm>
#include <span>
#include <string_view>

#include "zeva_rivoz_erazivedi/catalogue_document.h"

namespace zeva_rivoz_erazivedi::text_forms {

// Exactly 64 bytes of "0"-"9" and "a"-"f".
inline bool is_lower_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ASCII letters, digits, "-", ".", "_" and "/".
inline bool is_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/';
}

inline bool is_path_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_path_byte); }

// Split at every "/", no segment is empty, "." or "..".
inline bool has_sound_segments(std::string_view path) {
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

// The catalogue model with exactly this path, found by bisection in the
// path-sorted list.
inline const RuntimeModel* find_model(std::span<const RuntimeModel> models, std::string_view path) {
  const auto at = std::lower_bound(models.begin(), models.end(), path,
                                   [](const RuntimeModel& m, std::string_view p) { return std::string_view(m.path) < p; });
  return at != models.end() && at->path == path ? &*at : nullptr;
}

}  // namespace zeva_rivoz_erazivedi::text_forms
