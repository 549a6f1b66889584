#pragma once
// One instrument screen of the cockpit (`InstrumentPanel`: a retained
// document with no messages and its world-panel publisher) and the surface
// functions the screens are described with: every node is keyed by a fixed
// text and placed at an absolute rectangle of the screen canvas (pixels at
// density 1, origin top left, y down). Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "qorv_ui/ui_document.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "qorv_ui/ui_text_measurer.h"

namespace qorv_game_product::match_ui::cockpit {

using CockpitDocument = qorv_ui::UiDocument<qorv_ui::UiNoMessage, qorv_ui::DeterministicUiTextMeasurer>;
using CockpitScope = qorv_ui::UiScope<qorv_ui::UiNoMessage>;
using CockpitNode = qorv_ui::UiNodeSetup<qorv_ui::UiNoMessage>;

class InstrumentPanel {
 public:
  // Document limits: 96 node slots and nodes per description, depth 8, 128
  // paint commands.
  static constexpr qorv_ui::UiDocumentLimits kLimits{96, 96, 8, 128};
  // Initial room of the publisher's clip stack and node table.
  static constexpr std::size_t kPublisherClips = 64;
  static constexpr std::size_t kPublisherNodes = 2048;

  // A ready screen: its document (root "@root", canvas 0 x 0 until the first
  // publication, description and paint pending) and a publisher carrying
  // `ordinal` in its keys. A document the toolkit refuses stops the program
  // with "cockpit document".
  explicit InstrumentPanel(std::uint8_t ordinal);

  CockpitDocument document;
  qorv_ui::UiPresentationPublisher publisher;
  std::uint8_t ordinal = 0;
};

// An absolute rectangle of a screen canvas, in canvas pixels.
struct CanvasRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

namespace surface {

// `base` with `elements` appended in order; the first refusal.
std::expected<qorv_ui::UiModifier, qorv_ui::UiModifierError> chain(
    qorv_ui::UiModifier base, std::initializer_list<qorv_ui::UiModifierElement> elements);
// The key of a fixed text; a blank one stops the program with "static
// cockpit widget key".
qorv_ui::UiKey key(std::string_view text);
// Width, then height, then the offset of `rect`. A non-finite value stops
// the program with "finite bounded cockpit layout".
std::expected<qorv_ui::UiModifier, qorv_ui::UiModifierError> modifier(const CanvasRect& rect);
// A bare node keyed `key` at `rect`, for a caller that adds its content.
std::expected<CockpitNode, qorv_ui::UiBuildError> element(const qorv_ui::UiKey& key, const CanvasRect& rect);
// The most lines a text of `size` may take in a rectangle `height` high:
// floor(height / (size + 6)) within 1..4.
std::int32_t text_lines(float height, float size);
// A text node at `rect`: family "ui", `size` / `size` + 6, weight 400,
// colour `rgba`, text_lines(rect.height, size) lines.
std::expected<void, qorv_ui::UiBuildError> text(CockpitScope& scope, const qorv_ui::UiKey& key, const CanvasRect& rect,
                                                std::string_view text, float size, std::uint32_t rgba);
// A filled box at `rect` in 0xFF5B6CFF. At the scope's nesting limit
// nothing is added and the nesting error is returned.
std::expected<void, qorv_ui::UiBuildError> rectangle(CockpitScope& scope, const qorv_ui::UiKey& key,
                                                     const CanvasRect& rect);
// A radar contact (224-pixel space, signed pixels) in the 160-pixel plot:
// (u, v) = (x, y) / 224 inside the disc (u − 0.5)² + (v − 0.5)² ≤ 0.25,
// boundary included, gives (u, v) × 160; else none.
std::optional<std::array<float, 2>> plot_point(std::int32_t x, std::int32_t y);
// The four marker segments (x0, y0, x1, y1 each) as line segments; every
// coordinate finite within [0, 1], else the line-segment error.
std::expected<std::vector<qorv_ui::UiLineSegment>, qorv_ui::UiBuildError> contact_plot(
    const std::array<float, 16>& segments);

}  // namespace surface
}  // namespace qorv_game_product::match_ui::cockpit
