#pragma once
// The text rules of content paths: slash-separated relative paths of models,
// ship artifacts and their resources.
#include <string_view>

namespace veva_varu::path_text {

// True when every byte of `text` is in the path alphabet: ASCII letters of
// both cases, digits, "-", ".", "_" and "/" (the empty text too).
bool in_alphabet(std::string_view text);

// True when splitting `path` at every "/" gives no segment that is empty, "."
// or "..": so the empty path, a leading, trailing or doubled "/" all fail.
bool has_sound_segments(std::string_view path);

}  // namespace veva_varu::path_text
