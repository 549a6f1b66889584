#pragma once
// The packaged arena launch descriptor "QRN1": which packaged map catalogue
// and current arena the client application starts with. Four lines separated
// by single line feeds, none after the last (docs/packaged-launch-descriptor.md):
//   QRN1 | flags (unsigned decimal) | catalogue path | current arena (may be empty)
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_native {

// Writes the descriptor into `out` (`capacity` bytes, no NUL is written) with
// every '\' of the two paths turned into '/', and sets `length`. Statuses of
// the content reads: 0 written; 4 a path longer than 4,095 bytes or holding a
// byte below 32 or 127; 2 a length outside 1 to 8,255 bytes or beyond
// `capacity` (`length` is then the needed size when it is at most 8,255).
std::uint32_t write_packaged_launch_descriptor(std::uint32_t flags, std::string_view catalogue_path,
                                               std::string_view current_arena, char* out, std::size_t capacity,
                                               std::size_t& length);

}  // namespace qorv_native
