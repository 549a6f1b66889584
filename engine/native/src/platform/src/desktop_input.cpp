// The raw input state and the per-frame snapshot.
#include "qorv_native/desktop_input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qorv_native/platform_activity.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace di = qorv_entry_abi::desktop_input;

// The layout the snapshot's fields fill, checked once here.
static_assert(di::kHeldKeys + 6 * 8 == di::kControllers);
static_assert(di::kControllers + kJoystickSlots * di::kControllerBytes == di::kFramebufferWidth);
static_assert(di::kText + kSnapshotTextCapacity * 4 == di::kReserved);
static_assert(di::kReserved + 4 == di::kPressedKeys);
static_assert(di::kPressedKeys + 6 * 8 == di::kSize);
static_assert(di::controller::kAxes + 6 * 4 == di::controller::kButtons);
static_assert(di::controller::kReserved + 2 == di::kControllerBytes);
static_assert(kSnapshotLastKey < 6 * 64, "the held-key words cover every reported key");

// All input gathered between captures. Two rules tie the fields together: pressesWaiting[key]
// equals the number of entries for that key in the press queue, and the text ring is empty when
// textRead equals textWrite, which is why one of its slots stays unused.
struct InputState {
  std::uint8_t keys[kInputKeyCount] = {};
  // Presses of the reported keys in the order they came, waiting for the
  // captures that deliver them, and how many each key has waiting.
  std::uint16_t presses[kKeyPressQueueSlots] = {};
  std::uint32_t pressRead = 0;
  std::uint32_t pressCount = 0;
  // A byte is enough for each count, as the whole queue holds at most 64 presses.
  std::uint8_t pressesWaiting[kSnapshotLastKey + 1] = {};
  std::uint8_t screenshotKeyPressed = 0;
  std::uint8_t screenshotKeyPressEdge = 0;
  std::uint32_t text[kTextRingSlots] = {};
  std::uint32_t textRead = 0;
  std::uint32_t textWrite = 0;
  PointerInputSample pointer;
  std::uint32_t focused = 0;
};

InputState g_input;

// The gamepad state of the slot last sampled.
struct GamepadCache {
  // No valid slot equals -1, so the first axis or button read takes a sample.
  int slot = -1;
  bool valid = false;
  GLFWgamepadstate state{};
};

GamepadCache g_gamepad;

// The waiting counts must be cleared together with the queue: a count left above zero with no
// entry to deliver it would keep a held key reading as not held. The pointer's position and
// present flag stay, and the focus flag is left to the caller.
void drop_held_and_queued() {
  std::memset(g_input.keys, 0, sizeof g_input.keys);
  g_input.pressRead = g_input.pressCount = 0;
  std::memset(g_input.pressesWaiting, 0, sizeof g_input.pressesWaiting);
  g_input.screenshotKeyPressed = 0;
  g_input.screenshotKeyPressEdge = 0;
  g_input.pointer.primaryHeld = 0;
  g_input.pointer.primaryPressed = 0;
  g_input.pointer.primaryReleased = 0;
  g_input.pointer.scrollX = 0.0;
  g_input.pointer.scrollY = 0.0;
  g_input.textRead = g_input.textWrite = 0;
}

const char* focus_word(bool focused) { return focused ? "focused" : "unfocused"; }

bool valid_slot(int slot) { return slot >= 0 && slot < kJoystickSlots; }

// Copies `text` when it is 1 to `capacity` bytes; else the fallback.
template <std::size_t N>
void name_field(di::ControllerEntry& entry, const char* text, const char* fallback, bool identifier) {
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  // A name that is too long is replaced whole, not cut: with N at 96, a 97-byte name in slot 0
  // becomes "Controller 1".
  const char* chosen = length >= 1 && length <= N ? text : fallback;
  if (identifier) {
    entry.set_identifier(chosen);
  } else {
    entry.set_name(chosen);
  }
}

}  // namespace

void resetDesktopInputState() {
  g_input = InputState{};
  g_gamepad = GamepadCache{};
}

void desktopInputKey(int key, int action) {
  // This key is handled here and then falls through to the general handling, because 301 is also a
  // reported key. The edge outlives the release, so a tap between two polls is still seen, until
  // it is consumed or focus is lost.
  if (key == kKeyF12) {
    if (action == input_action::kPress) {
      g_input.screenshotKeyPressed = 1;
      g_input.screenshotKeyPressEdge = 1;
    } else if (action == input_action::kRelease) {
      g_input.screenshotKeyPressed = 0;
    }
  }
  if (key < 0 || key >= kInputKeyCount) return;
  if (action == input_action::kPress) {
    g_input.keys[key] = 1;
    if (key <= kSnapshotLastKey && g_input.pressCount < kKeyPressQueueSlots) {
      // The write position is derived from the read position and the count: with pressRead 62 and
      // three presses waiting, the next goes to 65 % 64 = slot 1.
      g_input.presses[(g_input.pressRead + g_input.pressCount) % kKeyPressQueueSlots] = static_cast<std::uint16_t>(key);
      ++g_input.pressCount;
      ++g_input.pressesWaiting[key];
    }
  } else if (action == input_action::kRelease) {
    g_input.keys[key] = 0;
  }
}

void desktopInputCodepoint(std::uint32_t codepoint) {
  const std::uint32_t next = (g_input.textWrite + 1) % kTextRingSlots;
  // When the ring is full, the read index must step on before the write index lands on it, or the
  // two would be equal and the ring would look empty. With textRead 0 and textWrite 127, textRead
  // becomes 1, slot 127 takes the new code point and textWrite wraps to 0.
  if (next == g_input.textRead) g_input.textRead = (g_input.textRead + 1) % kTextRingSlots;
  g_input.text[g_input.textWrite] = codepoint;
  g_input.textWrite = next;
}

void desktopInputFocus(int focused) {
  g_input.focused = focused == 1 ? 1 : 0;
  if (g_input.focused == 0) drop_held_and_queued();
  std::printf("[input-diagnostic] event=window-focus value=%s\n", focus_word(g_input.focused != 0));
  std::fflush(stdout);
}

void desktopInputPointerMoved(std::int32_t x, std::int32_t y) {
  g_input.pointer.present = 1;
  g_input.pointer.x = x;
  g_input.pointer.y = y;
}

void desktopInputPrimaryButton(int action, std::int32_t x, std::int32_t y) {
  // Other actions leave the pointer untouched, its position included.
  if (action != input_action::kPress && action != input_action::kRelease) return;
  desktopInputPointerMoved(x, y);
  if (action == input_action::kPress) {
    g_input.pointer.primaryHeld = 1;
    // The two edges are set independently and neither clears the other, so a click that starts and
    // ends between two samples leaves primaryHeld 0 with both edges 1.
    g_input.pointer.primaryPressed = 1;
  } else {
    g_input.pointer.primaryHeld = 0;
    g_input.pointer.primaryReleased = 1;
  }
}

void desktopInputScroll(double xOffset, double yOffset, std::int32_t x, std::int32_t y) {
  desktopInputPointerMoved(x, y);
  g_input.pointer.scrollX += xOffset;
  g_input.pointer.scrollY += yOffset;
}

void convertCursorToFramebuffer(double x, double y, int windowWidth, int windowHeight, int framebufferWidth,
                                int framebufferHeight, std::int32_t* outX, std::int32_t* outY) {
  using veva_varu::numeric::i64_to_f64;
  // A cursor at x 100.7 in a window 1,280 wide with a 2,560-pixel framebuffer scales by 2 to 201.4
  // and is stored as 201. The fallback of 1 avoids dividing by zero.
  const double scaleX = windowWidth > 0 ? i64_to_f64(framebufferWidth) / i64_to_f64(windowWidth) : 1.0;
  const double scaleY = windowHeight > 0 ? i64_to_f64(framebufferHeight) / i64_to_f64(windowHeight) : 1.0;
  if (outX != nullptr) *outX = veva_varu::numeric::f64_to_i32_saturating(x * scaleX);
  if (outY != nullptr) *outY = veva_varu::numeric::f64_to_i32_saturating(y * scaleY);
}

// Not held is -1, which C++ treats as true, so callers must compare with 1.
int isKeyPressed(int key) { return key >= 0 && key < kInputKeyCount && g_input.keys[key] != 0 ? 1 : -1; }

int isScreenshotKeyPressed() { return g_input.screenshotKeyPressed; }

int consumeScreenshotKeyPressEdge() {
  if (g_input.screenshotKeyPressEdge == 0) return 0;
  g_input.screenshotKeyPressEdge = 0;
  return 1;
}

std::uint32_t consumeTextInputCodepoint() {
  if (g_input.textRead == g_input.textWrite) return 0;
  const std::uint32_t codepoint = g_input.text[g_input.textRead];
  g_input.textRead = (g_input.textRead + 1) % kTextRingSlots;
  return codepoint;
}

void consumePointerInputSample(PointerInputSample* out) {
  // The copy comes before the clearing, and a null `out` just discards the edges and scroll.
  // Position, present and held are lasting state and carry over to the next sample.
  if (out != nullptr) *out = g_input.pointer;
  g_input.pointer.primaryPressed = 0;
  g_input.pointer.primaryReleased = 0;
  g_input.pointer.scrollX = 0.0;
  g_input.pointer.scrollY = 0.0;
}

int windowHasFocus() { return static_cast<int>(g_input.focused); }

int reconcileWindowInputFocus(GLFWwindow* window) {
  if (window == nullptr) return windowHasFocus();
  const bool platform = qorvMacOSWindowHasInputFocus(window);
  // GLFW's answer is gathered for the diagnostic line alone; the platform's answer decides the
  // focus.
  const bool glfw = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
  if (platform == (g_input.focused != 0)) return windowHasFocus();
  g_input.focused = platform ? 1 : 0;
  if (!platform) drop_held_and_queued();
  std::printf("[input-diagnostic] event=window-focus-reconciled value=%s glfw=%s platform=%s\n", focus_word(platform),
              focus_word(glfw), focus_word(platform));
  std::fflush(stdout);
  return windowHasFocus();
}

bool joystickPresent(int slot) { return valid_slot(slot) && glfwJoystickPresent(slot) == GLFW_TRUE; }

bool joystickIsGamepad(int slot) { return joystickPresent(slot) && glfwJoystickIsGamepad(slot) == GLFW_TRUE; }

const char* joystickName(int slot) {
  if (!joystickPresent(slot)) return nullptr;
  if (glfwJoystickIsGamepad(slot) == GLFW_TRUE) {
    // A gamepad without a mapping name falls through to the joystick's own name.
    if (const char* name = glfwGetGamepadName(slot)) return name;
  }
  return glfwGetJoystickName(slot);
}

const char* joystickGuid(int slot) { return joystickPresent(slot) ? glfwGetJoystickGUID(slot) : nullptr; }

int gamepadSampleState(int slot) {
  g_gamepad.slot = slot;
  // A failed sample may leave an older state in the cache, so readers must check `valid` before
  // using it.
  g_gamepad.valid = joystickIsGamepad(slot) && glfwGetGamepadState(slot, &g_gamepad.state) == GLFW_TRUE;
  return g_gamepad.valid ? 1 : 0;
}

float gamepadAxisValue(int slot, int axis) {
  if (!valid_slot(slot) || axis < 0 || axis > GLFW_GAMEPAD_AXIS_LAST) return 0.0f;
  // A valid sample is reused however old it is; fresh values for the same slot need another
  // gamepadSampleState call.
  if (g_gamepad.slot != slot || !g_gamepad.valid) gamepadSampleState(slot);
  return g_gamepad.valid ? g_gamepad.state.axes[axis] : 0.0f;
}

int gamepadButtonPressed(int slot, int button) {
  if (!valid_slot(slot) || button < 0 || button > GLFW_GAMEPAD_BUTTON_LAST) return 0;
  if (g_gamepad.slot != slot || !g_gamepad.valid) gamepadSampleState(slot);
  return g_gamepad.valid && g_gamepad.state.buttons[button] == GLFW_PRESS ? 1 : 0;
}

void readWindowSystemJoystick(void*, int slot, JoystickReading* out) {
  *out = JoystickReading{};
  out->present = joystickPresent(slot);
  if (!out->present) return;
  out->gamepad = joystickIsGamepad(slot);
  out->name = joystickName(slot);
  out->guid = joystickGuid(slot);
  // Sampling once up front makes the axis and button reads below come from the same cached state.
  if (out->gamepad && gamepadSampleState(slot) == 1) {
    out->stateValid = true;
    for (int axis = 0; axis < 6; ++axis) out->axes[axis] = gamepadAxisValue(slot, axis);
    for (int button = 0; button <= GLFW_GAMEPAD_BUTTON_LAST; ++button) {
      // Button 3, for example, sets bit 3, adding 8 to the mask.
      if (gamepadButtonPressed(slot, button) != 0) out->buttons |= static_cast<std::uint16_t>(1u << button);
    }
  }
}

di::DesktopInputSnapshot buildDesktopInputSnapshot(int framebufferWidth, int framebufferHeight,
                                                   JoystickReader joysticks, void* joystickContext) {
  di::DesktopInputSnapshot s;
  s.focused = static_cast<std::uint32_t>(windowHasFocus());
  if (framebufferWidth > 0 && framebufferHeight > 0) {
    s.framebuffer_width = static_cast<std::uint32_t>(framebufferWidth);
    s.framebuffer_height = static_cast<std::uint32_t>(framebufferHeight);
  }
  // An unfocused frame returns before anything is consumed, so its snapshot carries just the focus
  // and framebuffer size.
  if (s.focused == 0) return s;

  // The waiting presses, oldest first, up to the first whose key already has
  // one in this frame: that one and all after it wait for the next capture,
  // so presses keep their order across frames and each press of a key has a
  // frame of its own. A delivered key reads as held in its frame, even when
  // it was released again; a key held with a press still waiting reads as
  // not held until the frame that delivers the press, so that the held set
  // never shows a press the pressed set has not.
  while (g_input.pressCount > 0) {
    // Key 65 lands in word 1, bit 1. With 65, 65, 66 waiting, this frame delivers the first 65 and
    // stops at the second; the next frame delivers 65 and 66 together.
    const std::uint16_t key = g_input.presses[g_input.pressRead];
    std::uint64_t& word = s.pressed_keys[key / 64];
    const std::uint64_t bit = std::uint64_t{1} << (key % 64);
    if ((word & bit) != 0) break;
    word |= bit;
    g_input.pressRead = (g_input.pressRead + 1) % kKeyPressQueueSlots;
    --g_input.pressCount;
    --g_input.pressesWaiting[key];
  }
  for (int key = 0; key <= kSnapshotLastKey; ++key) {
    const auto word = static_cast<std::size_t>(key / 64);
    const std::uint64_t bit = std::uint64_t{1} << (key % 64);
    // In that example, key 66 held down reads as not held in the first frame, because its press
    // still waits, and as held in the second.
    if ((s.pressed_keys[word] & bit) != 0 || (g_input.keys[key] != 0 && g_input.pressesWaiting[key] == 0)) {
      s.held_keys[word] |= bit;
    }
  }
  for (int slot = 0; slot < kJoystickSlots && joysticks != nullptr; ++slot) {
    JoystickReading reading;
    joysticks(joystickContext, slot, &reading);
    if (!reading.present) continue;
    // Entries are packed without gaps: joysticks in slots 0 and 3 fill entries 0 and 1, and the
    // slot field keeps the real number.
    di::ControllerEntry& entry = s.controllers[s.controller_count++];
    entry.slot = static_cast<std::uint32_t>(slot);
    char fallbackName[32];
    char fallbackIdentifier[32];
    std::snprintf(fallbackName, sizeof fallbackName, "Controller %d", slot + 1);
    std::snprintf(fallbackIdentifier, sizeof fallbackIdentifier, "joystick-%d", slot);
    name_field<96>(entry, reading.name, fallbackName, false);
    name_field<64>(entry, reading.guid, fallbackIdentifier, true);
    entry.is_gamepad = reading.gamepad ? 1 : 0;
    if (reading.gamepad && reading.stateValid) {
      entry.has_state = 1;
      std::copy(std::begin(reading.axes), std::end(reading.axes), entry.axes.begin());
      // The mask keeps bits 0 to 14, the standard buttons, whatever else a supplied reader sets.
      entry.buttons = static_cast<std::uint16_t>(reading.buttons & 0x7FFF);
    }
  }

  PointerInputSample pointer;
  // This takes the edges and scroll out of the shared state, so a second capture or another
  // consumer in the same frame would find them cleared.
  consumePointerInputSample(&pointer);
  s.pointer_present = pointer.present != 0 ? 1 : 0;
  s.pointer_x = pointer.x;
  s.pointer_y = pointer.y;
  s.primary_held = pointer.primaryHeld != 0 ? 1 : 0;
  s.primary_pressed = pointer.primaryPressed != 0 ? 1 : 0;
  s.primary_released = pointer.primaryReleased != 0 ? 1 : 0;
  s.scroll_x = veva_varu::numeric::f64_to_f32(pointer.scrollX);
  s.scroll_y = veva_varu::numeric::f64_to_f32(pointer.scrollY);
  if (s.primary_pressed != 0 || s.primary_released != 0) {
    // Both edges in one sample do not tell which came first: a release followed by a new press
    // also prints "press-release", with the button still held.
    const char* phase = s.primary_pressed != 0 && s.primary_released != 0 ? "press-release"
                        : s.primary_pressed != 0                          ? "press"
                                                                          : "release";
    std::printf("[input-diagnostic] event=pointer-edge phase=%s x=%d y=%d surface=%ux%u\n", phase, s.pointer_x,
                s.pointer_y, s.framebuffer_width, s.framebuffer_height);
    std::fflush(stdout);
  }
  // The loop compares the indices, not the returned value, because 0 is also the answer for an
  // empty ring. Of 40 typed code points, 32 go out now and 8 with the next focused capture.
  while (s.text_count < kSnapshotTextCapacity && g_input.textRead != g_input.textWrite) {
    s.text[s.text_count++] = consumeTextInputCodepoint();
  }
  return s;
}

}  // namespace qorv_native
