#pragma once
// The text field widget's description: UiTextFieldSpec, the colours of an
// editable text, and the parts UiScope::editable_text and UiScope::text_field
// (ui_scope.h) assemble, made here once for every message type.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_ui/ui_build_error.h"
#include "qorv_ui/ui_key.h"
#include "qorv_ui/ui_modifier.h"
#include "qorv_ui/ui_node_content.h"
#include "qorv_ui/ui_shared.h"
#include "qorv_ui/ui_text_edit.h"
#include "qorv_ui/ui_text_options.h"

namespace qorv_ui {

struct UiTheme;

// The colours of an editable text, 0xRRGGBBAA; the defaults are the dark
// theme's (ui_editable_text_colours of it).
struct UiEditableTextColours {
  std::uint32_t placeholder = 0x97B0BCFFu;  // the theme's muted text
  std::uint32_t selection = 0x49E7C060u;    // the theme's accent at alpha 0x60
  std::uint32_t caret = 0x49E7C0FFu;        // the theme's accent
  bool operator==(const UiEditableTextColours&) const = default;
};

// Placeholder in `theme.text_muted`, selection in `theme.accent` with its
// alpha replaced by 0x60, caret in `theme.accent`.
UiEditableTextColours ui_editable_text_colours(const UiTheme& theme);

// A labelled, framed, focusable single-line text box. The owner keeps the
// UiTextEditState and makes a request from it every time it describes.
struct UiTextFieldSpec {
  // `key` names the field (its nodes' keys and its focus identity); `value`
  // and `selection` come from the edit state. Defaults: empty modifier of
  // capacity 32, no placeholder, helper or error, the dark theme, enabled.
  UiTextFieldSpec(UiKey key, std::string_view label, std::string_view value, UiTextSelection selection);

  UiModifier modifier;         // applied to the field's outer node
  UiSharedText label;          // shown above the box
  UiSharedText value;          // shown in the box
  UiSharedText placeholder;    // shown in the box while the value is empty
  UiSharedText helper;         // shown under the box unless an error is
  const UiTheme* theme;        // must outlive the description; null reads as the dark theme
  UiKey key;
  std::optional<UiSharedText> error;  // when present: shown under the box, box framed in the error colour
  UiTextSelection selection;          // of `value`
  bool enabled = true;                // false: no focus, no typing, no feedback
};

// An editable text content: InvalidTextSelection unless start <= end <=
// text length, caret <= text length, each on a character boundary.
std::expected<UiNodeContent, UiBuildError> ui_editable_text_node_content(std::string_view text,
                                                                          std::string_view placeholder,
                                                                          UiTextSelection selection,
                                                                          const UiTextOptions& options,
                                                                          UiEditableTextColours colours);

// Everything of a text field but its outer modifier, which the request holds.
struct UiTextFieldParts {
  UiKey field_key;    // "<key>.field": the outer column
  UiKey label_key;    // "<key>.label"
  UiKey textbox_key;  // "<key>.textbox"
  UiKey helper_key;   // "<key>.helper"
  UiNodeContent column;   // linear: start, start, the field spacing
  UiNodeContent label;    // text
  UiModifier textbox_modifier;
  UiNodeContent textbox;  // editable text
  UiModifier helper_modifier;
  std::optional<UiNodeContent> helper;  // absent when there is nothing to show under the box
};

// The parts of `request`'s field, or the builder error of a key that cannot be
// formed (Capacity 128, BlankKey) or a selection outside the value
// (InvalidTextSelection).
std::expected<UiTextFieldParts, UiBuildError> ui_text_field_parts(const UiTextFieldSpec& request);

}  // namespace qorv_ui
