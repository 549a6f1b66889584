#pragma once
// The refusals of modifier elements and of their value constructors.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_ui {

// A value constructor's refusal (codes 0 to 7).
enum class UiValueError : std::uint8_t {
  NonFinite,
  NonPositive,
  NegativeSize,
  NegativeConstraint,
  ReversedConstraint,
  InvalidColorChannel,
  InvalidFontWeight,
  BlankText,
};

enum class UiModifierErrorKind : std::uint8_t {
  Value,            // a value constructor refused (see `value`)
  Capacity,         // the list already holds `capacity` elements
  InvalidFraction,  // a present fraction is not finite or outside [0, 1]
  InvalidWeight,    // a weight is not finite or not above 0
  InvalidAlpha,     // an alpha is not finite or outside [0, 1]
};

struct UiModifierError {
  UiModifierErrorKind kind = UiModifierErrorKind::Value;
  UiValueError value = UiValueError::NonFinite;  // for Value
  std::uint64_t capacity = 0;                    // for Capacity

  static UiModifierError of_value(UiValueError error) { return {UiModifierErrorKind::Value, error, 0}; }
  static UiModifierError full(std::uint64_t capacity) {
    return {UiModifierErrorKind::Capacity, UiValueError::NonFinite, capacity};
  }
  static UiModifierError of(UiModifierErrorKind kind) { return {kind, UiValueError::NonFinite, 0}; }

  // 0 to 7 for Value (the value error's code), then 8 to 11.
  std::uint8_t code() const;

  bool operator==(const UiModifierError&) const = default;
};

// Fixed English text.
std::string_view message(UiValueError error);
std::string_view message(const UiModifierError& error);
// "Value(NonFinite)", "Capacity(32)", "InvalidAlpha", ...
std::string debug_string(const UiModifierError& error);
std::string_view name(UiValueError error);

}  // namespace qorv_ui
