// The cockpit screen's document and publisher, the surface functions that
// describe its nodes, and the meter track node.
#include "qorv_game_product/match_ui/cockpit_surface.h"

#include <cmath>
#include <utility>

#include "qorv_game_product/match_ui/meter.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::match_ui {

// Builds the cockpit's UI nodes from keys and rectangles. The node path runs through element,
// which gets width, height and offset as one modifier from modifier and chain; text and rectangle
// then hand the finished node to a scope. A refused modifier travels up as a UiBuildError, while a
// broken precondition such as a non-finite rectangle or a refused key panics. plot_point and
// contact_plot map or check coordinates and emit no node. The meter track calls chain itself
// because its node also needs a background and a corner clip.
std::expected<void, qorv_ui::UiBuildError> MeterTrack::rectangle(qorv_ui::UiScope<qorv_ui::UiNoMessage>& scope,
                                                                 const qorv_ui::UiKey& key, std::uint32_t rgba,
                                                                 float corner_radius) const {
  using qorv_ui::UiModifier;
  auto chained = cockpit::surface::chain(
      UiModifier(), {qorv_ui::UiWidth{static_cast<float>(width)}, qorv_ui::UiHeight{static_cast<float>(height)},
                     qorv_ui::UiOffset{static_cast<float>(x), static_cast<float>(y)}, qorv_ui::UiBackground{rgba},
                     qorv_ui::UiClip{corner_radius}});
  if (!chained) return std::unexpected(qorv_ui::UiBuildError::of_modifier(chained.error()));
  qorv_ui::UiNodeSetup<qorv_ui::UiNoMessage> setup;
  setup.key = key;
  setup.modifier = std::move(*chained);
  return scope.container(std::move(setup), qorv_ui::UiContentEmpty{}, [](auto&) {});
}

namespace cockpit {

// CockpitDocument::create reports failure through its result, so an immediately invoked lambda
// unwraps it inside the initializer list. A failure panics, which means a constructed panel holds
// a usable document.
InstrumentPanel::InstrumentPanel(std::uint8_t screen_ordinal)
    : document([] {
        auto made = CockpitDocument::create(kLimits);
        if (!made) veva_varu::panic("cockpit document");
        return std::move(*made);
      }()),
      publisher(screen_ordinal, kPublisherClips, kPublisherNodes),
      ordinal(screen_ordinal) {}

namespace surface {

using qorv_ui::UiBuildError;
using qorv_ui::UiModifier;
using qorv_ui::UiModifierError;

namespace {

constexpr std::uint32_t kRectangleFill = 0xFF5B6CFFu;
// The plot's square in the radar space and in the screen.
constexpr float kRadarSpan = 224.0f;
constexpr float kPlotSpan = 160.0f;

bool finite(const CanvasRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

// Folds the elements onto base from left to right and stops at the first one refused, returning
// its error. An empty list gives base back unchanged.
std::expected<UiModifier, UiModifierError> chain(UiModifier base,
                                                std::initializer_list<qorv_ui::UiModifierElement> elements) {
  for (const auto& element : elements) {
    auto next = std::move(base).then(element);
    if (!next) return std::unexpected(next.error());
    // base was moved from by the call to then, so it must be refilled here before the next pass or
    // the return reads it.
    base = std::move(*next);
  }
  return base;
}

// For key text fixed in the source: a text that UiKey refuses panics instead of returning an error
// the caller could handle.
qorv_ui::UiKey key(std::string_view text) {
  auto made = qorv_ui::UiKey::try_new(text);
  if (!made) veva_varu::panic("static cockpit widget key");
  return *made;
}

std::expected<UiModifier, UiModifierError> modifier(const CanvasRect& rect) {
  // The check covers position and size together. It tests for finite values alone, so a negative
  // width still goes on to the modifier.
  if (!finite(rect)) veva_varu::panic("finite bounded cockpit layout");
  return chain(UiModifier(),
               {qorv_ui::UiWidth{rect.width}, qorv_ui::UiHeight{rect.height}, qorv_ui::UiOffset{rect.x, rect.y}});
}

std::expected<CockpitNode, UiBuildError> element(const qorv_ui::UiKey& node_key, const CanvasRect& rect) {
  auto placed = modifier(rect);
  if (!placed) return std::unexpected(UiBuildError::of_modifier(placed.error()));
  CockpitNode node;
  node.key = node_key;
  node.modifier = std::move(*placed);
  return node;
}

// Counts the whole lines that fit in the height, from 1 to 4. With size 12 a line is 18 high, so a
// height of 40 gives 40 / 18 = 2.2 and thus 2 lines, and a height of 100 gives 5.5, capped at 4.
std::int32_t text_lines(float height, float size) {
  const float line = size + 6.0f;
  if (!std::isfinite(size) || !std::isfinite(line)) veva_varu::panic("finite bounded cockpit layout");
  const float lines = std::floor(height / line);
  // A NaN quotient (a zero-height line) takes the single line.
  if (!(lines >= 1.0f)) return 1;
  // Large and infinite counts leave with 4 before the conversion, which therefore sees 1, 2 or 3.
  return lines >= 4.0f ? 4 : veva_varu::numeric::f32_to_i32_saturating(lines);
}

std::expected<void, UiBuildError> text(CockpitScope& scope, const qorv_ui::UiKey& node_key, const CanvasRect& rect,
                                       std::string_view text, float size, std::uint32_t rgba) {
  const std::int32_t lines = text_lines(rect.height, size);
  auto node = element(node_key, rect);
  if (!node) return std::unexpected(node.error());
  qorv_ui::UiTextOptions options;
  options.style.family = qorv_ui::UiSharedText("ui");
  options.style.size = size;
  // Must stay equal to the line height in text_lines, or max_lines would be counted for lines of
  // another height.
  options.style.line_height = size + 6.0f;
  options.style.weight = 400;
  options.style.colour = rgba;
  options.max_lines = lines;
  return scope.text(std::move(*node), text, options);
}

std::expected<void, UiBuildError> rectangle(CockpitScope& scope, const qorv_ui::UiKey& node_key,
                                            const CanvasRect& rect) {
  auto node = element(node_key, rect);
  if (!node) return std::unexpected(node.error());
  // then consumes the modifier, so the result is put back into the node before the node itself
  // moves on.
  auto filled = std::move(node->modifier).then(qorv_ui::UiBackground{kRectangleFill});
  if (!filled) return std::unexpected(UiBuildError::of_modifier(filled.error()));
  node->modifier = std::move(*filled);
  // A box through the container, which refuses at the nesting limit.
  return scope.container(std::move(*node), qorv_ui::UiContentEmpty{}, [](CockpitScope&) {});
}

// Scales a radar point into the plot and drops points outside the circle inscribed in the square.
// (112, 112) gives u = v = 0.5 and lands on (80, 80). (224, 112) has du = 0.5, so the sum is
// exactly 0.25 and the rim point is kept at (160, 56 + 24).
std::optional<std::array<float, 2>> plot_point(std::int32_t x, std::int32_t y) {
  const float u = static_cast<float>(x) / kRadarSpan;
  const float v = static_cast<float>(y) / kRadarSpan;
  const float du = u - 0.5f;
  const float dv = v - 0.5f;
  if (!(du * du + dv * dv <= 0.25f)) return std::nullopt;
  return std::array<float, 2>{u * kPlotSpan, v * kPlotSpan};
}

// Reads the 16 floats as four segments of four coordinates each. One coordinate outside 0 to 1
// refuses the whole plot, with no partial result.
std::expected<std::vector<qorv_ui::UiLineSegment>, UiBuildError> contact_plot(const std::array<float, 16>& segments) {
  std::vector<qorv_ui::UiLineSegment> out;
  out.reserve(4);
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t k = 0; k < 4; ++k) {
      const float c = segments[4 * s + k];
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused as well.
      if (!(c >= 0.0f && c <= 1.0f)) return std::unexpected(UiBuildError::of(qorv_ui::UiBuildErrorKind::InvalidLine));
    }
    out.push_back({segments[4 * s], segments[4 * s + 1], segments[4 * s + 2], segments[4 * s + 3]});
  }
  return out;
}

}  // namespace surface
}  // namespace cockpit
}  // namespace qorv_game_product::match_ui
