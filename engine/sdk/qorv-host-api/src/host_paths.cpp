#include "qorv_host_api/host_paths.h"

#include "qorv_host_api/text_rules.h"
#include "veva_varu/path_text.h"

namespace qorv_host_api {

namespace {

// Calls `visit` with every segment between '/' separators; stops at the first
// refusal.
template <typename Visit>
bool all_segments(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!visit(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool valid_relative_path(std::string_view path) {
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == 127 || ch == '\\') return false;
  }
  // An empty segment also stands for an empty path and a leading or trailing '/'.
  return veva_varu::path_text::has_sound_segments(path);
}

bool valid_selected_path(std::string_view path) {
  if (!host_path_is_absolute(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (!text_rules::free_of_control_characters(path)) return false;
  return all_segments(path, [](std::string_view s) { return s != ".."; });
}

}  // namespace qorv_host_api
