#pragma once
// What the frontend's screens draw with: the one palette, the refusal codes
// a drawing returns, the text style of the frontend and the outlined
// rectangle.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_presentation {
struct PresentationError;
}

namespace qorv_game_product::frontend::paint {

// Every colour of the frontend's screens (#rrggbbaa).
namespace palette {
inline constexpr std::uint32_t kAccent = 0x49E7C0FFu;
inline constexpr std::uint32_t kSecondaryText = 0x97B0BCFFu;
inline constexpr std::uint32_t kOutline = 0x4F6C81FFu;
inline constexpr std::uint32_t kPanelFill = 0x0E151EBEu;
inline constexpr std::uint32_t kRowFill = 0x19232FCCu;
inline constexpr std::uint32_t kLightText = 0xEBF6FAFFu;
inline constexpr std::uint32_t kDarkText = 0x031412FFu;
inline constexpr std::uint32_t kDanger = 0xFF5B6CFFu;
inline constexpr std::uint32_t kWarning = 0xFFBE4CFFu;
inline constexpr std::uint32_t kWarningWash = 0xFFBE4C2Au;
inline constexpr std::uint32_t kSuccess = 0x5CE88FFFu;
inline constexpr std::uint32_t kDim = 0x00000048u;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTransparent = 0x00000000u;
}  // namespace palette

// A screen's drawing: success, or the code of the first refused push (1
// invalid value, 2 duplicate identity, 3 full list).
using Drawn = std::expected<void, std::uint32_t>;
inline constexpr std::uint32_t kInvalidValue = 1;

Drawn status(const match_ui::PaintStatus& painted);
Drawn status(const std::expected<void, qorv_presentation::PresentationError>& pushed);

// `family` at size / line height and weight, `lines` lines, start-aligned,
// clipped, with `spacing` between letters.
qorv_presentation::UiTextStyle style(std::string_view family, float size, float line_height, std::uint16_t weight,
                                     std::uint16_t lines = 1, float spacing = 0.2f);

// A filled rectangle with its one-unit outline under the outline bit.
match_ui::PaintStatus outlined(qorv_presentation::UiPaintList& list, std::uint64_t identity, const match_ui::Rect& rect,
                               float radius, std::uint32_t fill, std::uint32_t outline);

}  // namespace qorv_game_product::frontend::paint
