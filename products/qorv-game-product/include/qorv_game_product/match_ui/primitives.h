#pragma once
// The match interface's drawing primitives: the paint status every painter
// returns, the canvas clip, text styles, plain rectangle and text pushes, and
// the shared panel, outlined panel, label pill and countdown text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_presentation/ui_paint_list.h"

namespace qorv_game_product::match_ui {

// Why a push was refused, as the interface's callers count it.
enum class PaintRefusal : std::uint8_t {
  Invalid = 0,    // a negative extent or a value the list does not accept
  Duplicate = 1,  // the identity is already in this frame's list
  Full = 2,       // the list (or its text store) is full
};
using PaintStatus = std::expected<void, PaintRefusal>;

PaintRefusal refusal_of(const qorv_presentation::PresentationError& error);

// The interface canvas every command is clipped to.
inline constexpr std::int32_t kCanvasWidth = 2048;
inline constexpr std::int32_t kCanvasHeight = 1152;
// An outline drawn over a filled rectangle takes its identity with this bit.
inline constexpr std::uint64_t kOutlineBit = 1ull << 59;

// Colours used across the interface (#rrggbbaa).
namespace colour {
inline constexpr std::uint32_t kAccent = 0x49e7c0ffu;
inline constexpr std::uint32_t kCrown = 0x5ce88fffu;
inline constexpr std::uint32_t kDanger = 0xff5b6cffu;  // ROOTS
inline constexpr std::uint32_t kWarning = 0xffbe4cffu;
inline constexpr std::uint32_t kPending = 0x63b8ffffu;
inline constexpr std::uint32_t kPrimaryText = 0xebf6faffu;
inline constexpr std::uint32_t kSecondaryText = 0x97b0bcffu;
inline constexpr std::uint32_t kSteel = 0x4f6c81ffu;
inline constexpr std::uint32_t kHudPanel = 0x080e1696u;
inline constexpr std::uint32_t kLobbyCard = 0x0e151ebeu;
inline constexpr std::uint32_t kOperatorCard = 0x19232fccu;
inline constexpr std::uint32_t kBackdrop = 0x00000048u;
// `rgba` with its alpha byte replaced.
constexpr std::uint32_t with_alpha(std::uint32_t rgba, std::uint8_t alpha) { return (rgba & 0xffffff00u) | alpha; }
}  // namespace colour

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Text alignment of a style.
inline constexpr std::uint8_t kStart = 0;
inline constexpr std::uint8_t kCentre = 1;
inline constexpr std::uint8_t kEnd = 2;

// A style of `family` ("ui" or "ui-display") at size/line height and weight,
// letter spacing 0.2, `lines` lines, aligned `alignment`.
qorv_presentation::UiTextStyle text_style(std::string_view family, float size, float line_height,
                                          std::uint16_t weight, std::uint16_t lines = 1,
                                          std::uint8_t alignment = kStart);

// A rectangle with the canvas clip and opacity 1; `outline` 0 fills it.
PaintStatus push_rect(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect, float radius,
                      float outline, std::uint32_t colour);
// A filled rectangle, then its outline under `id | kOutlineBit`.
PaintStatus push_outlined_rect(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect, float radius,
                               std::uint32_t fill, float outline_width, std::uint32_t outline);
// A text with the canvas clip and opacity 1.
PaintStatus push_text(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect,
                      const qorv_presentation::UiTextStyle& style, std::uint32_t colour, std::string_view text);

// "{:02}" of `value`.
std::string two_digits(std::uint64_t value);

// `text` (valid UTF-8) without leading and trailing White_Space.
std::string_view trim_white_space(std::string_view text);

// Filled panel 300004 (#080e1696, radius 0).
PaintStatus push_panel(qorv_presentation::UiPaintList& list, const Rect& rect);
// Filled panel 500007 (radius 5) and its steel outline.
PaintStatus push_panel_with_outline(qorv_presentation::UiPaintList& list, const Rect& rect);

struct LabelPill {
  Rect rect;
  std::string_view text;
  std::uint64_t background_id = 0;  // non-zero
  std::uint64_t text_id = 0;        // non-zero
  qorv_presentation::UiTextStyle style;
  std::uint32_t fill = 0;
  std::uint32_t outline = 0;
  std::uint32_t text_colour = 0;
};
// The capsule, its outline when it has a radius, and the centred text. A
// zero identity is a broken invariant (std::logic_error).
PaintStatus push_label_pill(qorv_presentation::UiPaintList& list, const LabelPill& pill);

// "{:02}:{:02}" of minutes and seconds, rounded up to whole seconds.
std::string format_countdown(std::uint32_t milliseconds);

}  // namespace qorv_game_product::match_ui
