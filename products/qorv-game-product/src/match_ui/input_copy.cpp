// The labels of action bindings.
#include "qorv_game_product/match_ui/input_copy.h"

#include <array>
#include <string_view>

namespace qorv_game_product::match_ui {
namespace {

// Buttons 0-3, 6 and 7 by device style: DualSense, Xbox, Nintendo, standard.
std::string_view face_button(std::uint8_t button, std::uint8_t style) {
  // Rows are positions rather than button numbers: buttons 0 to 3 fill the first four rows, and 6
  // and 7 take the last two. Columns are device styles, so a new style needs a new entry in each
  // row and a wider clamp below.
  static constexpr std::array<std::array<std::string_view, 4>, 6> kNames{{
      {"CROSS", "A", "B", "A"},
      {"CIRCLE", "B", "A", "B"},
      {"SQUARE", "X", "Y", "X"},
      {"TRIANGLE", "Y", "X", "Y"},
      {"CREATE", "VIEW", "MINUS", "BACK"},
      {"OPTIONS", "MENU", "PLUS", "START"},
  }};
  // Holds only for the buttons the caller lists. Button 7 gives 7 - 2 = 5, the OPTIONS row, but 4
  // would land on SQUARE and 8 would index past the table. A style above 3 reads the standard
  // column.
  const std::size_t row = button <= 3 ? button : button - 2u;  // 6 and 7 follow 0-3
  return kNames[row][style > 3 ? 3 : style];
}

// `number` in decimal appended to `out`.
void append_number(std::string& out, unsigned number) {
  // Twelve places are ample, since a 32-bit value has at most ten decimal digits.
  std::array<char, 12> digits{};
  std::size_t n = 0;
  // The body runs before the test so that 0 still yields one digit. Digits come out lowest first
  // (103 is stored as 3, 0, 1), so the last loop reads them backwards.
  do {
    digits[n++] = static_cast<char>('0' + number % 10u);
    number /= 10u;
  } while (number != 0u);
  while (n > 0) out.push_back(digits[--n]);
}

void append_controller_label(const ActionPrompt& prompt, std::string& out) {
  const std::uint8_t index = prompt.controller_index;
  switch (prompt.binding_kind) {
    case ActionPrompt::kButton:
      switch (index) {
        case 0: case 1: case 2: case 3: case 6: case 7: out.append(face_button(index, prompt.device_style)); return;
        case 4: out.append("LEFT BUMPER"); return;
        case 5: out.append("RIGHT BUMPER"); return;
        case 8: out.append("GUIDE"); return;
        case 9: out.append("LEFT STICK"); return;
        case 10: out.append("RIGHT STICK"); return;
        case 11: out.append("D-PAD UP"); return;
        case 12: out.append("D-PAD RIGHT"); return;
        case 13: out.append("D-PAD DOWN"); return;
        case 14: out.append("D-PAD LEFT"); return;
        default:
          out.append("BUTTON ");
          append_number(out, index);
          return;
      }
    case ActionPrompt::kAxisNegative:
    case ActionPrompt::kAxisPositive: {
      static constexpr std::array<std::string_view, 6> kAxes{"LEFT X",  "LEFT Y",       "RIGHT X",
                                                             "RIGHT Y", "LEFT TRIGGER", "RIGHT TRIGGER"};
      // An axis past the table still gets a usable label: index 7 becomes AXIS 7, while index 2
      // becomes RIGHT X. The direction sign follows in both cases.
      if (index < kAxes.size()) {
        out.append(kAxes[index]);
      } else {
        out.append("AXIS ");
        append_number(out, index);
      }
      out.append(prompt.binding_kind == ActionPrompt::kAxisPositive ? " +" : " \u2212");
      return;
    }
    default: out.append("UNBOUND"); return;
  }
}

void append_keyboard_label(std::uint16_t key, std::string& out) {
  // Named punctuation is tried first, and an empty name means the key falls through to the tables
  // below.
  if (const std::string_view name = punctuation_key_name(key); !name.empty()) {
    out.append(name);
    return;
  }
  switch (key) {
    case 32: out.append("SPACE"); return;
    case 256: out.append("ESC"); return;
    case 257: case 335: out.append("ENTER"); return;
    case 258: out.append("TAB"); return;
    case 259: out.append("BACKSPACE"); return;
    case 261: out.append("DELETE"); return;
    case 262: out.append("RIGHT"); return;
    case 263: out.append("LEFT"); return;
    case 264: out.append("DOWN"); return;
    case 265: out.append("UP"); return;
    case 266: out.append("PAGE UP"); return;
    case 267: out.append("PAGE DOWN"); return;
    case 268: out.append("HOME"); return;
    case 299: out.append("F10"); return;
    case 333: out.append("KP SUBTRACT"); return;
    case 334: out.append("KP ADD"); return;
    case 340: out.append("L SHIFT"); return;
    default: break;
  }
  // Codes 65 to 90 are the ASCII capitals, so the code is itself the label. Whatever is left
  // prints its number, as in KEY 300.
  if (key >= 65 && key <= 90) {
    out.push_back(static_cast<char>(key));
    return;
  }
  out.append("KEY ");
  append_number(out, key);
}

}  // namespace

std::string_view punctuation_key_name(std::uint16_t key) {
  switch (key) {
    case 45: return "MINUS";
    case 61: return "EQUAL";
    case 91: return "[";
    case 93: return "]";
    default: return {};
  }
}

std::string ActionPrompt::label() const {
  std::string out;
  append_label(out);
  return out;
}

void ActionPrompt::append_label(std::string& out) const {
  // The device style alone picks the branch: a controller prompt ignores `key`, and a keyboard
  // prompt ignores the controller fields.
  if (device_style != kKeyboardStyle) {
    append_controller_label(*this, out);
  } else if (!key) {
    out.append("UNBOUND");
  } else {
    append_keyboard_label(*key, out);
  }
}

}  // namespace qorv_game_product::match_ui
