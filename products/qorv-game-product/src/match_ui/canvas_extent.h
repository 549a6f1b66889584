#pragma once
// A canvas extent as the live painters read it: the value taken as unsigned
// 32-bit and capped at the largest signed 32-bit value, so a negative or
// oversized canvas places its elements far off the canvas instead of failing.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace qorv_game_product::match_ui {

inline constexpr std::int64_t kMaxCanvasExtent = std::numeric_limits<std::int32_t>::max();

inline std::int64_t canvas_extent(std::uint32_t value) { return std::min<std::int64_t>(value, kMaxCanvasExtent); }
inline std::int64_t canvas_extent(std::int32_t value) { return canvas_extent(static_cast<std::uint32_t>(value)); }

}  // namespace qorv_game_product::match_ui
