/*
 * Offers two independent checks on path text: one on its characters, one on its slash-separated
 * segments. Neither implies the other, since ".." passes the first and fails the second.
 */
#include "veva_varu/path_text.h"

namespace veva_varu::path_text {

bool in_alphabet(std::string_view text) {
  for (const char c : text) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '.' && c != '_' && c != '/') return false;
  }
  return true;
}

bool has_sound_segments(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty segment arises from an empty path or from a leading, trailing or doubled slash, so
    // "/a", "a/" and "a//b" all fail.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace veva_varu::path_text
