#pragma once
// The editing keys an interface reads from the host's input snapshot: Tab,
// Enter, Escape, the arrows, Home, End, Backspace, Delete, the shortcut
// letters and the four modifier keys. Which key does what is the owner's
// choice; this only says whether a key is held.
#include <cstddef>
#include <cstdint>

namespace qorv_host_api {
struct HostInputSnapshot;
}

namespace qorv_ui::host_input {

// One editing key (0 to 22). Where a key exists twice (keypad Enter, the
// left and right modifier keys), either one counts.
enum class HostEditorKey : std::uint8_t {
  Tab,        // key code 258
  Enter,      // 257, or 335 (keypad Enter)
  Escape,     // 256
  Left,       // 263
  Right,      // 262
  Up,         // 265
  Down,       // 264
  Home,       // 268
  End,        // 269
  Backspace,  // 259
  Delete,     // 261
  A,          // 65
  C,          // 67
  O,          // 79
  S,          // 83
  V,          // 86
  X,          // 88
  Z,          // 90
  Y,          // 89
  Shift,      // 340, 344
  Control,    // 341, 345
  Super,      // 343, 347
  Alt,        // 342, 346
};

inline constexpr std::size_t kHostEditorKeyCount = 23;

// True when `input` holds `key` down (any of its key codes); false for a
// value outside the 23 keys.
bool host_editor_key_pressed(HostEditorKey key, const qorv_host_api::HostInputSnapshot& input);

}  // namespace qorv_ui::host_input
