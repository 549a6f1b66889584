#pragma once
// The refusals of the description builder (UiScope), its keys and the
// content constructors.
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_ui/ui_modifier_error.h"

namespace qorv_ui {

enum class UiBuildErrorKind : std::uint8_t {
  Modifier,              // a modifier refusal (codes 0 to 11, see `modifier`)
  Capacity,              // a key or generated key over `limit` (128) bytes
  BlankKey,              // a key, or a key suffix, with nothing but whitespace
  InvalidLimits,         // a root scope whose limits cannot hold a node
  NodeCapacity,          // the description already holds `limit` nodes
  Depth,                 // a container at depth `limit`
  InvalidImageSource,    // an image source rectangle or intrinsic size out of range
  InvalidTextLines,      // maximum lines below 1
  InvalidTextSelection,  // selection or caret outside the text or inside a character
  BlankAssetId,          // a blank image locator
  InvalidLine,           // a line's thickness, ends or segment count out of range
  InvalidScrollExtent,   // a scroll extent out of range
};

struct UiBuildError {
  UiBuildErrorKind kind = UiBuildErrorKind::BlankKey;
  UiModifierError modifier;  // for Modifier
  std::uint64_t limit = 0;   // Capacity: the capacity; NodeCapacity and Depth: the maximum

  static UiBuildError of(UiBuildErrorKind kind, std::uint64_t limit = 0) { return {kind, {}, limit}; }
  static UiBuildError of_modifier(UiModifierError error) { return {UiBuildErrorKind::Modifier, error, 0}; }

  // 0 to 11 for Modifier, then Capacity 12, BlankKey 14 (13 is not used),
  // InvalidLimits 15 ... InvalidScrollExtent 23.
  std::uint8_t code() const;

  bool operator==(const UiBuildError&) const = default;
};

// Fixed English text.
std::string_view message(const UiBuildError& error);
// "Capacity(128)", "NodeCapacity { maximum: 256 }", "Modifier(InvalidAlpha)", ...
std::string debug_string(const UiBuildError& error);
// The variant's name: "Modifier", "Capacity", "BlankKey", ...
std::string_view name(UiBuildErrorKind kind);

}  // namespace qorv_ui
