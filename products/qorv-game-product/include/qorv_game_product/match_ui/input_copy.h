#pragma once
// How one action is bound, in the style of the active device, and the label
// the interface prints for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_game_product::match_ui {

struct ActionPrompt {
  static constexpr std::uint8_t kAxisNegative = 0;
  static constexpr std::uint8_t kAxisPositive = 1;
  static constexpr std::uint8_t kButton = 2;
  static constexpr std::uint8_t kUnbound = 255;
  static constexpr std::uint8_t kKeyboardStyle = 255;

  std::optional<std::uint16_t> key;  // GLFW key code
  std::uint8_t binding_kind = kUnbound;
  std::uint8_t controller_index = 0;  // GLFW gamepad axis or button
  // 0 DualSense, 1 Xbox, 2 Nintendo, 3 standard gamepad, 255 keyboard.
  std::uint8_t device_style = kKeyboardStyle;

  std::string label() const;
  // The label appended to `out`.
  void append_label(std::string& out) const;
  bool operator==(const ActionPrompt&) const = default;
};

// The name a prompt gives a punctuation key: "MINUS" (45), "EQUAL" (61),
// "[" (91) and "]" (93); empty for every other key code. The settings
// screen names these keys the same way.
std::string_view punctuation_key_name(std::uint16_t key);

}  // namespace qorv_game_product::match_ui
