/*
 * Turns modifier errors into a numeric code, a short name and a readable message. An error either
 * wraps a value error, whose own number, name and message are passed through, or is one of the
 * modifier's own kinds. The switches list each kind without a default and fall through to a
 * generic answer after the switch, so an unlisted kind still gets a result.
 */
#include "qorv_ui/ui_modifier_error.h"

#include <array>

namespace qorv_ui {

// Value errors keep their own number. The name table below holds eight of them, 0 to 7, which is
// why the modifier's own kinds start at 8.
std::uint8_t UiModifierError::code() const {
  switch (kind) {
    case UiModifierErrorKind::Value:
      return static_cast<std::uint8_t>(value);
    case UiModifierErrorKind::Capacity:
      return 8;
    case UiModifierErrorKind::InvalidFraction:
      return 9;
    case UiModifierErrorKind::InvalidWeight:
      return 10;
    case UiModifierErrorKind::InvalidAlpha:
      return 11;
  }
  // An unlisted kind shares 11 with InvalidAlpha, so the code alone can't tell them apart.
  return 11;
}

// The names are found by the enum's number and must stay in its order. A number past the table
// makes `at` throw std::out_of_range, where `message` returns a generic text.
std::string_view name(UiValueError error) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "NonFinite",          "NonPositive",         "NegativeSize",      "NegativeConstraint",
      "ReversedConstraint", "InvalidColorChannel", "InvalidFontWeight", "BlankText",
  };
  return kNames.at(static_cast<std::size_t>(error));
}

std::string_view message(UiValueError error) {
  switch (error) {
    case UiValueError::NonFinite:
      return "interface value is not finite";
    case UiValueError::NonPositive:
      return "interface value must be positive";
    case UiValueError::NegativeSize:
      return "interface size is negative";
    case UiValueError::NegativeConstraint:
      return "interface constraint is negative";
    case UiValueError::ReversedConstraint:
      return "interface constraint minimum exceeds its maximum";
    case UiValueError::InvalidColorChannel:
      return "interface colour channel is out of range";
    case UiValueError::InvalidFontWeight:
      return "interface font weight is out of range";
    case UiValueError::BlankText:
      return "interface text is blank";
  }
  return "interface value is invalid";
}

std::string_view message(const UiModifierError& error) {
  switch (error.kind) {
    case UiModifierErrorKind::Value:
      return message(error.value);
    case UiModifierErrorKind::Capacity:
      return "modifier element list is full";
    case UiModifierErrorKind::InvalidFraction:
      return "modifier fraction must be finite and within 0 to 1";
    case UiModifierErrorKind::InvalidWeight:
      return "modifier weight must be finite and positive";
    case UiModifierErrorKind::InvalidAlpha:
      return "modifier alpha must be finite and within 0 to 1";
  }
  return "modifier is invalid";
}

// Adds the detail that `message` leaves out, such as "Capacity(8)" or "Value(NonFinite)".
std::string debug_string(const UiModifierError& error) {
  switch (error.kind) {
    case UiModifierErrorKind::Value:
      return "Value(" + std::string(name(error.value)) + ")";
    case UiModifierErrorKind::Capacity:
      return "Capacity(" + std::to_string(error.capacity) + ")";
    case UiModifierErrorKind::InvalidFraction:
      return "InvalidFraction";
    case UiModifierErrorKind::InvalidWeight:
      return "InvalidWeight";
    case UiModifierErrorKind::InvalidAlpha:
      return "InvalidAlpha";
  }
  return "Invalid";
}

}  // namespace qorv_ui
