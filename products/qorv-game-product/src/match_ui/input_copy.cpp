// The labels of action bindings.
#include "qorv_game_product/match_ui/input_copy.h"

#include <array>
#include <string_view>

namespace qorv_game_product::match_ui {
namespace {

// Buttons 0-3, 6 and 7 by device style: DualSense, Xbox, Nintendo, standard.
std::string_view face_button(std::uint8_t button, std::uint8_t style) {
  static constexpr std::array<std::array<std::string_view, 4>, 6> kNames{{
      {"CROSS", "A", "B", "A"},
      {"CIRCLE", "B", "A", "B"},
      {"SQUARE", "X", "Y", "X"},
      {"TRIANGLE", "Y", "X", "Y"},
      {"CREATE", "VIEW", "MINUS", "BACK"},
      {"OPTIONS", "MENU", "PLUS", "START"},
  }};
  const std::size_t row = button <= 3 ? button : button - 2u;  // 6 and 7 follow 0-3
  return kNames[row][style > 3 ? 3 : style];
}

std::string controller_label(const ActionPrompt& prompt) {
  const std::uint8_t index = prompt.controller_index;
  switch (prompt.binding_kind) {
    case ActionPrompt::kButton:
      switch (index) {
        case 0: case 1: case 2: case 3: case 6: case 7: return std::string(face_button(index, prompt.device_style));
        case 4: return "LEFT BUMPER";
        case 5: return "RIGHT BUMPER";
        case 8: return "GUIDE";
        case 9: return "LEFT STICK";
        case 10: return "RIGHT STICK";
        case 11: return "D-PAD UP";
        case 12: return "D-PAD RIGHT";
        case 13: return "D-PAD DOWN";
        case 14: return "D-PAD LEFT";
        default: return "BUTTON " + std::to_string(index);
      }
    case ActionPrompt::kAxisNegative:
    case ActionPrompt::kAxisPositive: {
      static constexpr std::array<std::string_view, 6> kAxes{"LEFT X",  "LEFT Y",       "RIGHT X",
                                                             "RIGHT Y", "LEFT TRIGGER", "RIGHT TRIGGER"};
      const std::string axis = index < kAxes.size() ? std::string(kAxes[index]) : "AXIS " + std::to_string(index);
      return axis + (prompt.binding_kind == ActionPrompt::kAxisPositive ? " +" : " \u2212");
    }
    default: return "UNBOUND";
  }
}

std::string keyboard_label(std::uint16_t key) {
  switch (key) {
    case 32: return "SPACE";
    case 45: return "MINUS";
    case 61: return "EQUAL";
    case 91: return "[";
    case 93: return "]";
    case 256: return "ESC";
    case 257: case 335: return "ENTER";
    case 258: return "TAB";
    case 259: return "BACKSPACE";
    case 261: return "DELETE";
    case 262: return "RIGHT";
    case 263: return "LEFT";
    case 264: return "DOWN";
    case 265: return "UP";
    case 266: return "PAGE UP";
    case 267: return "PAGE DOWN";
    case 268: return "HOME";
    case 299: return "F10";
    case 333: return "KP SUBTRACT";
    case 334: return "KP ADD";
    case 340: return "L SHIFT";
    default: break;
  }
  if (key >= 65 && key <= 90) return std::string(1, static_cast<char>(key));
  return "KEY " + std::to_string(key);
}

}  // namespace

std::string ActionPrompt::label() const {
  if (device_style != kKeyboardStyle) return controller_label(*this);
  if (!key) return "UNBOUND";
  return keyboard_label(*key);
}

}  // namespace qorv_game_product::match_ui
