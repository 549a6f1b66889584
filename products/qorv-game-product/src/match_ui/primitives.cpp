// The match interface's drawing primitives.
#include "qorv_game_product/match_ui/primitives.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::match_ui {
namespace {

// The clip is the whole canvas, not the rectangle, so an element is not cut to its own bounds. The
// identity becomes the geometry's key.
qorv_presentation::UiPaintGeometry geometry(std::uint64_t id, const Rect& rect, std::uint32_t colour) {
  qorv_presentation::UiPaintGeometry g;
  g.bounds = {rect.x, rect.y, rect.width, rect.height};
  g.clip = {0, 0, kCanvasWidth, kCanvasHeight};
  g.key = id;
  g.colour = colour;
  g.opacity = 1.0f;
  return g;
}

// Turns the paint list's own error into the PaintRefusal that callers pass along.
PaintStatus status_of(const std::expected<void, qorv_presentation::PresentationError>& pushed) {
  if (pushed) return {};
  return std::unexpected(refusal_of(pushed.error()));
}

}  // namespace

// Only a duplicate identity and a full list stay distinguishable; every other error becomes
// Invalid.
PaintRefusal refusal_of(const qorv_presentation::PresentationError& error) {
  switch (error.kind) {
    case qorv_presentation::PresentationErrorKind::DuplicateIdentity: return PaintRefusal::Duplicate;
    case qorv_presentation::PresentationErrorKind::Capacity: return PaintRefusal::Full;
    default: return PaintRefusal::Invalid;
  }
}

// The family is unwrapped with value(), so a family that with_family refuses throws here instead
// of coming back as a PaintStatus.
qorv_presentation::UiTextStyle text_style(std::string_view family, float size, float line_height,
                                          std::uint16_t weight, std::uint16_t lines, std::uint8_t alignment) {
  auto style = qorv_presentation::UiTextStyle::with_family(family).value();
  style.font_size = size;
  style.line_height = line_height;
  // score_text_size in the scoreboard counts on this spacing when it estimates a width, so the two
  // values have to change together.
  style.letter_spacing = 0.2f;
  style.weight = weight;
  style.max_lines = lines;
  style.alignment = alignment;
  return style;
}

PaintStatus push_rect(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect, float radius,
                      float outline, std::uint32_t colour) {
  // Only negative sizes are refused here; a zero width or height goes on to the list.
  if (rect.width < 0 || rect.height < 0) return std::unexpected(PaintRefusal::Invalid);
  return status_of(list.push_ui_rectangle(geometry(id, rect, colour), radius, outline));
}

PaintStatus push_outlined_rect(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect, float radius,
                               std::uint32_t fill, float outline_width, std::uint32_t outline) {
  if (auto r = push_rect(list, id, rect, radius, 0.0f, fill); !r) return r;
  // The outline's identity is the fill's with kOutlineBit set. An id that already has that bit
  // would give both elements the same key.
  return push_rect(list, id | kOutlineBit, rect, radius, outline_width, outline);
}

PaintStatus push_text(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect,
                      const qorv_presentation::UiTextStyle& style, std::uint32_t colour, std::string_view text) {
  if (rect.width < 0 || rect.height < 0) return std::unexpected(PaintRefusal::Invalid);
  return status_of(list.push_ui_text(geometry(id, rect, colour), text, style));
}

// Works on whole code points, and stops at the first one that is not white space or does not
// decode. The result is a view into the caller's text, so that text must outlive it.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto first = veva_varu::utf8::decode(text, 0);
    if (!first || !veva_varu::unicode::is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    // The last byte may be the tail of a longer character, so the start of that character is found
    // before decoding. The loop condition keeps size() - 1 from wrapping.
    const std::size_t start = veva_varu::utf8::character_start(text, text.size() - 1);
    const auto last = veva_varu::utf8::decode(text, start);
    if (!last || !veva_varu::unicode::is_white_space(last->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// Pads but never cuts: 7 gives "07" and 123 stays "123".
std::string two_digits(std::uint64_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

}  // namespace qorv_game_product::match_ui

namespace qorv_game_product::match_ui {

namespace {
// One fixed identity, so two such panels in one list would share a key. The outlined panel has its
// own and can stand beside it.
constexpr std::uint64_t kPanelId = 300004;
constexpr std::uint64_t kOutlinedPanelId = 500007;
constexpr float kOutlinedPanelRadius = 5.0f;
constexpr std::int32_t kPillPadding = 8;

void require_identity(std::uint64_t id) {
  if (id == 0) veva_varu::panic("match UI identities are non-zero");
}
}  // namespace

PaintStatus push_panel(qorv_presentation::UiPaintList& list, const Rect& rect) {
  return push_rect(list, kPanelId, rect, 0.0f, 0.0f, colour::kHudPanel);
}

PaintStatus push_panel_with_outline(qorv_presentation::UiPaintList& list, const Rect& rect) {
  return push_outlined_rect(list, kOutlinedPanelId, rect, kOutlinedPanelRadius, colour::kHudPanel, 1.0f,
                            colour::kSteel);
}

// Pushes the fill, then the outline, then the text, and stops at the first refusal.
PaintStatus push_label_pill(qorv_presentation::UiPaintList& list, const LabelPill& pill) {
  require_identity(pill.background_id);
  const Rect& rect = pill.rect;
  // Half the height rounds the ends fully. The height is held at 0 or above because this runs
  // before the size check.
  const float radius = veva_varu::numeric::i128_to_f32(std::max(rect.height, 0)) * 0.5f;
  if (rect.width < 0 || rect.height < 0) return std::unexpected(PaintRefusal::Invalid);
  if (auto pushed = push_rect(list, pill.background_id, rect, radius, 0.0f, pill.fill); !pushed) return pushed;
  // A pill of zero height gets no outline.
  if (radius > 0.0f) {
    if (auto pushed = push_rect(list, pill.background_id | kOutlineBit, rect, radius, 1.0f, pill.outline); !pushed) {
      return pushed;
    }
  }
  auto style = pill.style;
  // Replaces whatever alignment the caller's style had.
  style.alignment = kCentre;
  require_identity(pill.text_id);
  // NaN saturates to 0; the text box never outgrows the pill.
  const std::int32_t line = veva_varu::numeric::f32_to_i32_saturating(std::round(style.line_height));
  // std::clamp needs its upper bound to be no less than 0, which the size check above has ensured.
  const std::int32_t text_height = std::clamp(line, 0, rect.height);
  // A narrow pill gives up padding first: at width 10 the padding is 5 and the text width 0, never
  // negative.
  const std::int32_t padding = std::min(rect.width / 2, kPillPadding);
  // Centres the line vertically: a 24 high pill with a 16 high line starts its text 4 below the
  // top.
  const Rect text_rect{rect.x + padding, rect.y + (rect.height - text_height) / 2, rect.width - 2 * padding,
                       text_height};
  return push_text(list, pill.text_id, text_rect, style, pill.text_colour, pill.text);
}

// Rounds up to whole seconds, so 1 ms still shows "00:01" and only 0 shows "00:00". Minutes are
// not capped at two digits.
std::string format_countdown(std::uint32_t milliseconds) {
  // Saturates before adding 999, since a wrapped sum would turn a huge countdown into almost
  // nothing.
  const std::uint32_t total = milliseconds > 0xFFFFFFFFu - 999u ? 0xFFFFFFFFu : milliseconds + 999u;
  return two_digits(total / 60000u) + ":" + two_digits((total / 1000u) % 60u);
}

}  // namespace qorv_game_product::match_ui
