/*
 * Turns a build error into a numeric code, a kind name, a fixed sentence and a diagnostic string.
 * A modifier error is passed on to the modifier's own functions for the code, sentence and
 * diagnostic, so its detail is kept. Other kinds are answered from the kind alone, except that
 * debug_string adds the stored limit for the three capacity and depth kinds.
 */
#include "qorv_ui/ui_build_error.h"

#include <array>

namespace qorv_ui {

// Non-modifier codes are built from the enum's number: a kind numbered 2 gives 14. Renumbering the
// enum therefore changes the codes callers see.
std::uint8_t UiBuildError::code() const {
  if (kind == UiBuildErrorKind::Modifier) return modifier.code();
  if (kind == UiBuildErrorKind::Capacity) return 12;
  return static_cast<std::uint8_t>(12 + static_cast<std::uint8_t>(kind));
}

std::string_view name(UiBuildErrorKind kind) {
  // Indexed by the enum's number, so the order here must follow the enum. at() throws
  // std::out_of_range for a number of 12 or more instead of reading past the table.
  static constexpr std::array<std::string_view, 12> kNames = {
      "Modifier",         "Capacity",         "BlankKey",   "InvalidLimits",
      "NodeCapacity",     "Depth",            "InvalidImageSource", "InvalidTextLines",
      "InvalidTextSelection", "BlankAssetId", "InvalidLine", "InvalidScrollExtent",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view message(const UiBuildError& error) {
  switch (error.kind) {
    case UiBuildErrorKind::Modifier:
      return message(error.modifier);
    case UiBuildErrorKind::Capacity:
      return "interface key is longer than its capacity";
    case UiBuildErrorKind::BlankKey:
      return "interface key is blank";
    case UiBuildErrorKind::InvalidLimits:
      return "interface description limits cannot hold a node";
    case UiBuildErrorKind::NodeCapacity:
      return "interface description reached its node limit";
    case UiBuildErrorKind::Depth:
      return "interface description reached its depth limit";
    case UiBuildErrorKind::InvalidImageSource:
      return "interface image source is out of range";
    case UiBuildErrorKind::InvalidTextLines:
      return "interface text needs at least one line";
    case UiBuildErrorKind::InvalidTextSelection:
      return "interface text selection is outside the text";
    case UiBuildErrorKind::BlankAssetId:
      return "interface image locator is blank";
    case UiBuildErrorKind::InvalidLine:
      return "interface line is out of range";
    case UiBuildErrorKind::InvalidScrollExtent:
      return "interface scroll extent is out of range";
  }
  // Reached only when the kind matches none of the cases above.
  return "interface description is invalid";
}

// With a limit of 128, Capacity gives "Capacity(128)"; with 64, Depth gives "Depth { maximum: 64
// }".
std::string debug_string(const UiBuildError& error) {
  switch (error.kind) {
    case UiBuildErrorKind::Modifier:
      return "Modifier(" + debug_string(error.modifier) + ")";
    case UiBuildErrorKind::Capacity:
      return "Capacity(" + std::to_string(error.limit) + ")";
    case UiBuildErrorKind::NodeCapacity:
    case UiBuildErrorKind::Depth:
      return std::string(name(error.kind)) + " { maximum: " + std::to_string(error.limit) + " }";
    default:
      return std::string(name(error.kind));
  }
}

}  // namespace qorv_ui
