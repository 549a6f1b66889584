#pragma once
// What the live-screen painters' tests compare: paint boxes as printable
// numbers and the interface colours written out, so a wrong constant in the
// painters shows.
#include <array>
#include <cstdint>

#include "qorv_game_product/match_ui/primitives.h"

namespace match_ui_test::painted {

using Box = std::array<std::int32_t, 4>;
inline Box box(const qorv_game_product::match_ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }

inline constexpr std::uint32_t kTeal = 0x49e7c0ffu;
inline constexpr std::uint32_t kGreen = 0x5ce88fffu;
inline constexpr std::uint32_t kRed = 0xff5b6cffu;
inline constexpr std::uint32_t kAmber = 0xffbe4cffu;
inline constexpr std::uint32_t kBlue = 0x63b8ffffu;
inline constexpr std::uint32_t kWhite = 0xebf6faffu;
inline constexpr std::uint32_t kSecondary = 0x97b0bcffu;
inline constexpr std::uint32_t kSteel = 0x4f6c81ffu;
inline constexpr std::uint32_t kCard = 0x0e151ebeu;
inline constexpr std::uint32_t kOperatorCard = 0x19232fccu;
inline constexpr std::uint32_t kHudPanel = 0x080e1696u;

}  // namespace match_ui_test::painted
