#pragma once
// The raw input of the game window between frames, and the per-frame
// snapshot the logic reads (DesktopInputSnapshot, docs/input-snapshot.md).
// The window's callbacks (qorv_native/input_callbacks.h) feed the state
// below: held keys with a queue of their presses, the screenshot key, the
// pointer with its primary-button edges and accumulated scroll, and a ring of
// typed code points. Input counts
// only while the window has focus: losing it drops everything held or
// queued. Main thread only (callbacks run inside event polling).
#include <cstdint>

#include "qorv_entry_abi/desktop_input_snapshot.h"

struct GLFWwindow;

namespace qorv_native {

// Window-system key codes the desktop host watches.
inline constexpr int kKeyF7 = 296;   // the performance panel
inline constexpr int kKeyF12 = 301;  // screenshots
// Key codes the state holds, and the highest one a snapshot reports.
inline constexpr int kInputKeyCount = 1024;
inline constexpr int kSnapshotLastKey = 348;
// Key presses waiting for the captures that deliver them, one press of a
// key a frame; a press that finds the queue full is not queued.
inline constexpr std::uint32_t kKeyPressQueueSlots = 64;
// The text ring holds one code point less than its slots.
inline constexpr std::uint32_t kTextRingSlots = 128;
inline constexpr std::uint32_t kSnapshotTextCapacity = 32;
inline constexpr int kJoystickSlots = 16;

// Window-system actions.
namespace input_action {
inline constexpr int kRelease = 0;
inline constexpr int kPress = 1;
inline constexpr int kRepeat = 2;
}  // namespace input_action

// What the pointer did since the last sample.
struct PointerInputSample {
  std::uint32_t present = 0;  // set by the first pointer event, never cleared
  std::int32_t x = 0;         // framebuffer pixels
  std::int32_t y = 0;
  std::uint32_t primaryHeld = 0;
  std::uint32_t primaryPressed = 0;   // edge
  std::uint32_t primaryReleased = 0;  // edge
  double scrollX = 0.0;               // accumulated
  double scrollY = 0.0;
};

// Clears every held key and queued press, the screenshot key, the pointer and
// the text ring, and sets the focus flag to 0 (tests, and a new window).
void resetDesktopInputState();

// The state changes the callbacks make, with window coordinates already
// converted to framebuffer pixels.
// A press sets the key held and, for the reported keys 0 to 348, queues the
// press; a release clears the held key; repeats change nothing. F12 (301
// only) also drives the screenshot key.
void desktopInputKey(int key, int action);
void desktopInputCodepoint(std::uint32_t codepoint);  // a full ring drops its oldest code point
// Focus 1 gains; anything else loses focus and drops all held and queued
// input. Prints "[input-diagnostic] event=window-focus value=focused|unfocused".
void desktopInputFocus(int focused);
void desktopInputPointerMoved(std::int32_t x, std::int32_t y);
void desktopInputPrimaryButton(int action, std::int32_t x, std::int32_t y);  // press or release of button 0
void desktopInputScroll(double xOffset, double yOffset, std::int32_t x, std::int32_t y);

// A cursor position in window coordinates scaled per axis by framebuffer /
// window size (1 where the window side is not positive) and truncated toward
// zero.
void convertCursorToFramebuffer(double x, double y, int windowWidth, int windowHeight, int framebufferWidth,
                                int framebufferHeight, std::int32_t* outX, std::int32_t* outY);

// Queries of the state.
int isKeyPressed(int key);  // 1 held, -1 otherwise
int isScreenshotKeyPressed();
int consumeScreenshotKeyPressEdge();         // 1 and clears the edge when set, else 0
std::uint32_t consumeTextInputCodepoint();   // the oldest, or 0 when none
void consumePointerInputSample(PointerInputSample* out);  // clears both edges and both sums
int windowHasFocus();

// Sets the focus flag to the platform's answer when they differ, dropping
// input on a loss, and prints "[input-diagnostic] event=window-focus-
// reconciled value=%s glfw=%s platform=%s". Returns the focus (the flag as it
// is without a window).
int reconcileWindowInputFocus(GLFWwindow* window);

// One joystick as a snapshot reports it.
struct JoystickReading {
  bool present = false;
  bool gamepad = false;       // it has a standard gamepad mapping
  const char* name = nullptr; // null when missing
  const char* guid = nullptr;
  bool stateValid = false;    // a gamepad whose state was read
  float axes[6] = {};         // left x, left y, right x, right y, left trigger, right trigger
  std::uint16_t buttons = 0;  // bit b: standard gamepad button b (0 to 14) pressed
};

// Reads the joystick in `slot` (0 to 15).
using JoystickReader = void (*)(void* context, int slot, JoystickReading* out);

// The window system's joysticks (the gamepad queries below).
void readWindowSystemJoystick(void* context, int slot, JoystickReading* out);

// Builds the frame's snapshot from the state: header, focus, the framebuffer
// size (kept when both sides are positive); while focused also the pressed
// and held keys (0 to 348: the waiting presses delivered oldest first, each
// key at most once a frame, the rest waiting in order for the next capture;
// a delivered key reads as held in its frame even when it was released
// again, and a held key with a press still waiting reads as not held until
// that press is delivered), the joysticks, the pointer sample (printing the
// pointer-edge diagnostic on an edge) and up to 32 typed code points, the
// rest staying queued.
qorv_entry_abi::desktop_input::DesktopInputSnapshot buildDesktopInputSnapshot(int framebufferWidth,
                                                                              int framebufferHeight,
                                                                              JoystickReader joysticks,
                                                                              void* joystickContext);

// Joysticks and their gamepad state, slots 0 to 15 only (null or 0 outside).
bool joystickPresent(int slot);
bool joystickIsGamepad(int slot);
const char* joystickName(int slot);  // the gamepad mapping's name, else the joystick's
const char* joystickGuid(int slot);
// Samples the slot's gamepad state into the cache: 1 valid, 0 not.
int gamepadSampleState(int slot);
// From the cache, sampling first when it holds another slot or nothing.
float gamepadAxisValue(int slot, int axis);
int gamepadButtonPressed(int slot, int button);

}  // namespace qorv_native
