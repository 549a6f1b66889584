#pragma once
// The official screen's retained document as the toolkit holds it, and the
// description functions that build its tree from a view. Shared by the
// screen's sources only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_game_product/frontend/official_ui.h"
#include "qorv_ui/ui_document.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "qorv_ui/ui_text_measurer.h"

namespace qorv_game_product {

using OfficialDocument = qorv_ui::UiDocument<OfficialMessage, qorv_ui::DeterministicUiTextMeasurer>;
using OfficialScope = qorv_ui::UiScope<OfficialMessage>;
using OfficialNode = qorv_ui::UiNodeSetup<OfficialMessage>;

// The screen's canvas, in logical pixels.
inline constexpr std::uint32_t kOfficialCanvasWidth = 2048;
inline constexpr std::uint32_t kOfficialCanvasHeight = 1152;

struct OfficialUi::Document {
  // Limits: 256 node slots and nodes per description, depth 16, 512 paint
  // commands.
  static constexpr qorv_ui::UiDocumentLimits kLimits{256, 256, 16, 512};
  // The publisher's byte in the paint keys, and its initial clip and node
  // room.
  static constexpr std::uint32_t kPublisherByte = 3;

  Document();

  OfficialDocument document;
  qorv_ui::UiPresentationPublisher publisher;
};

namespace frontend::official::view {

// The code field as the description shows it: a copy of the active field's
// text, caret and selection, and the error text under it.
struct DescribedField {
  std::string_view text;
  qorv_ui::UiTextSelection selection;
  std::optional<std::string_view> error;
};

// A text node keyed `key` that fills the width, in `style`: the toolkit's
// key errors for a blank key or one over 128 bytes.
std::expected<void, qorv_ui::UiBuildError> text(OfficialScope& scope, std::string_view key, std::string_view text,
                                                const qorv_ui::UiTextStyle& style);

// The whole screen from `view` (the panel, its content column and, in code
// modes 0 and 1, the code field from `field`).
std::expected<void, qorv_ui::UiBuildError> describe(OfficialScope& scope, const OfficialView& view,
                                                    const DescribedField& field);

}  // namespace frontend::official::view
}  // namespace qorv_game_product
