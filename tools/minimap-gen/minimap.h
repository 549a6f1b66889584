#pragma once
// The minimap pictures of an arena: for each side a 300 x 180 RGBA picture
// of the arena grid's modules, sockets and hangars, each at its map pixel as
// the tracking display places the own ship on that side's picture (team A:
// u = z / extent z, v = 1 - x / extent x; team B the opposite corner, so its
// picture is team A's turned half a turn). The arena spans the pixels 11.25
// to 288.75 across and 11.25 to 168.75 down. Colours and shapes are listed in
// docs/minimap-gen.md.
//
// Every edge and centre is worked out in exact integer arithmetic (quarter
// pixels over the arena extent), and a shape covers the pixels whose centre
// lies inside it, edges included: the same arena always gives the same
// pixels, and the two sides' pictures are exact half turns of each other.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace minimap_gen {

inline constexpr int kWidth = 300;
inline constexpr int kHeight = 180;

enum class Side : std::uint8_t { TeamA, TeamB };

// "team-a" or "team-b", as the picture's file name ends.
std::string_view side_name(Side side);

// The picture of `side`: kWidth × kHeight RGBA pixels, rows top first.
// Refuses an arena whose grid has no extent.
std::expected<std::vector<std::uint8_t>, std::string> draw(const qorv_arena_data::PreparedArenaData& arena,
                                                           Side side);

// The picture as PNG bytes; the same pixels always give the same bytes.
std::vector<std::uint8_t> png(std::span<const std::uint8_t> rgba);

// Why `id` cannot name the pictures' files ("<id>-team-a.png"), or empty
// when it can: a folder separator or a leading '.' cannot.
std::string unusable_id(std::string_view id);

}  // namespace minimap_gen
