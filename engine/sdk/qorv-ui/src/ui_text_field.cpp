/*
 * Turns a text field request into the keys, modifiers and contents of its parts: a container, a
 * label, the editable box and an optional helper line. ui_text_field_parts() derives the four
 * child keys, then builds the box's content and the modifiers, and returns the first error met
 * instead of a partial result. Colours and spacing come from the requested theme, apart from the
 * fixed overlays and focus ring. ui_editable_text_node_content() makes the editable content alone,
 * with colours chosen by the caller.
 */
#include "qorv_ui/ui_text_field.h"

#include <utility>

#include "qorv_ui/ui_theme.h"

namespace qorv_ui {
namespace {

// The feedback of the field's box: a faint white over it while hovered or
// pressed, the accent ring while focused.
constexpr std::uint32_t kFieldHoverOverlay = 0xFFFFFF12u;
// The low byte is the alpha: 0x26 is 38 of 255, about twice the 18 used for hover.
constexpr std::uint32_t kFieldPressedOverlay = 0xFFFFFF26u;
constexpr std::uint32_t kFieldFocusRing = 0x49E7C0FFu;
constexpr float kFieldFocusRingWidth = 2.0f;
constexpr float kFieldMinHeight = 48.0f;
constexpr float kFieldBorderWidth = 1.0f;

// Works on a copy, so the theme's own style keeps its colour.
UiTextStyle field_style(const UiTextStyle& style, std::uint32_t colour) {
  UiTextStyle coloured = style;
  coloured.colour = colour;
  return coloured;
}

// A text of unlimited, clipped lines sharing `text`'s block.
UiNodeContent field_text(const UiSharedText& text, const UiTextStyle& style, std::uint32_t colour) {
  return UiContentText{UiTextOverflow::Clip, UiTextOptions::kUnlimitedLines, text, field_style(style, colour)};
}

// `modifier` with every element of `elements` appended, or the first refusal.
template <std::size_t N>
std::expected<UiModifier, UiBuildError> field_modifier(UiModifierElement (&&elements)[N]) {
  UiModifier modifier;
  for (UiModifierElement& element : elements) {
    // then() consumes the modifier, so the result has to be moved back before the next element is
    // appended.
    auto next = std::move(modifier).then(std::move(element));
    if (!next) return std::unexpected(UiBuildError::of_modifier(next.error()));
    modifier = std::move(*next);
  }
  return modifier;
}

}  // namespace

UiEditableTextColours ui_editable_text_colours(const UiTheme& theme) {
  // The selection is the accent with its alpha byte replaced by 0x60: 0x49E7C0FF becomes
  // 0x49E7C060, about 38% opaque, so the text stays readable through it.
  return {theme.text_muted, (theme.accent & 0xFFFFFF00u) | 0x60u, theme.accent};
}

// Holds the address of the theme from dark_theme(), a static that lives until the program ends.
UiTextFieldSpec::UiTextFieldSpec(UiKey field_key, std::string_view label_text, std::string_view value_text,
                                 UiTextSelection value_selection)
    : label(label_text),
      value(value_text),
      theme(&dark_theme()),
      key(field_key),
      selection(value_selection) {}

// The selection goes unchecked to ui_editable_text_content(), whose result is returned as it is,
// error included.
std::expected<UiNodeContent, UiBuildError> ui_editable_text_node_content(std::string_view text,
                                                                          std::string_view placeholder,
                                                                          UiTextSelection selection,
                                                                          const UiTextOptions& options,
                                                                          UiEditableTextColours colours) {
  return ui_editable_text_content(UiContentEditableText{colours.placeholder, colours.selection, colours.caret,
                                                        selection.start, selection.end, selection.caret,
                                                        UiSharedText(text), UiSharedText(placeholder), options.style});
}

std::expected<UiTextFieldParts, UiBuildError> ui_text_field_parts(const UiTextFieldSpec& request) {
  // A null theme falls back to the dark one.
  const UiTheme& theme = request.theme ? *request.theme : dark_theme();
  // Child keys extend the request's key: "name" gives the box the key "name.textbox".
  auto field_key = request.key.child("field");
  if (!field_key) return std::unexpected(field_key.error());
  auto label_key = request.key.child("label");
  if (!label_key) return std::unexpected(label_key.error());
  auto textbox_key = request.key.child("textbox");
  if (!textbox_key) return std::unexpected(textbox_key.error());
  auto helper_key = request.key.child("helper");
  if (!helper_key) return std::unexpected(helper_key.error());

  const UiEditableTextColours colours = ui_editable_text_colours(theme);
  UiContentEditableText box{colours.placeholder, colours.selection, colours.caret,
                            request.selection.start, request.selection.end,   request.selection.caret,
                            request.value,           request.placeholder,     field_style(theme.body, theme.text)};
  auto textbox = ui_editable_text_content(box);
  if (!textbox) return std::unexpected(textbox.error());

  const float padding = theme.space[3];
  // `enabled` goes to the interaction, the focus target and the text input alike, so a disabled
  // field loses all three together. The focus target carries the request's own key, not the box's
  // child key.
  auto textbox_modifier = field_modifier({
      UiFraction{1.0f, std::nullopt},
      UiMinHeight{kFieldMinHeight},
      UiBackground{theme.surface_raised},
      UiBorder{kFieldBorderWidth, request.error ? theme.danger : theme.outline, theme.radius_medium},
      UiPadding{padding, padding, padding, padding},
      UiInteraction{kFieldHoverOverlay, kFieldPressedOverlay, kFieldFocusRing, kFieldFocusRingWidth, request.enabled},
      UiFocusTarget{UiSharedText(request.key.as_str()), request.enabled},
      UiTextInput{request.enabled},
      UiSemantics{UiSharedText("textbox"), request.label},
  });
  if (!textbox_modifier) return std::unexpected(textbox_modifier.error());

  auto helper_modifier = field_modifier({UiFraction{1.0f, std::nullopt}});
  if (!helper_modifier) return std::unexpected(helper_modifier.error());
  std::optional<UiNodeContent> helper;
  // An error takes the helper's place, even when its text is empty: then no helper content is
  // made, but the border still has the danger colour.
  const UiSharedText& under = request.error ? *request.error : request.helper;
  if (!under.empty()) helper = field_text(under, theme.caption, request.error ? theme.danger : theme.text_muted);

  // helper_key and its modifier are returned even when there is no helper content.
  return UiTextFieldParts{*field_key,
                          *label_key,
                          *textbox_key,
                          *helper_key,
                          UiContentLinear{0, 0, theme.space[2]},
                          field_text(request.label, theme.label, theme.text),
                          std::move(*textbox_modifier),
                          std::move(*textbox),
                          std::move(*helper_modifier),
                          std::move(helper)};
}

}  // namespace qorv_ui
