#pragma once
// The rule every entry name of a map package must pass, so that no name can
// reach outside the directory a package might be unpacked into.
#include <string_view>

namespace qorv_arena_data::kelmap {

// True for 1 to 128 bytes of UTF-8 without "/" or "\", that are not ".." and,
// when longer than two bytes, hold no ".." anywhere, and that contain no
// control character (U+0000 to U+001F, U+007F to U+009F). "." passes.
bool is_safe_entry_path(std::string_view name);

}  // namespace qorv_arena_data::kelmap
