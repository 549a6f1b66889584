#pragma once
// The game's single window (GLFW) and the window policy that environment
// variables choose: size, borderless fullscreen on the primary monitor,
// title, and the hidden, unfocused window of the automated playtest harness.
// Main thread only.
//
//   TESSIVAR_HIDE_WINDOW          on: invisible, unfocused, never shown, no fullscreen
//   TESSIVAR_DISABLE_RETINA       on: no high-density framebuffer (a no-op on Linux)
//   TESSIVAR_NO_FOCUS             on: created and shown without taking focus
//   TESSIVAR_WINDOW_WIDTH/HEIGHT  size, 1 to 8,192 (defaults 1,920 x 1,080)
//   QORV_WINDOW_WIDTH/HEIGHT      size, 1 to 8,192, overriding the harness values
//   QORV_FULLSCREEN               on: borderless fullscreen at the primary monitor's mode
//   QORV_WINDOW_TITLE             the title when set and not empty
//   TESSIVAR_EXACT_WINDOW_SIZE    on, hidden: the size is set again and logged
// ("on": qorv_native/environment_flag.h.)
//
// A shown windowed window that would not fit the primary monitor's work area
// (the screen less its panels) opens at the work area's size instead, side by
// side (what fits keeps its size), at the work area's corner. The asked size
// stays what the environment says; a hidden harness window keeps it exactly.
#include <string>

struct GLFWwindow;

namespace qorv_native {

inline constexpr int kDefaultWindowWidth = 1920;
inline constexpr int kDefaultWindowHeight = 1080;
inline constexpr int kMaxWindowDimension = 8192;

// What the environment asks of the window.
struct WindowPolicy {
  bool hidden = false;
  bool disableRetina = false;
  bool noFocus = false;
  bool fullscreen = false;  // asked for and not hidden
  bool exactSize = false;   // only read for a hidden window
  int width = kDefaultWindowWidth;
  int height = kDefaultWindowHeight;
  std::string title;  // never empty
};

// A size value: the number its leading digits spell when that is 1 to 8,192
// (what follows is ignored, so "1280px" is 1,280); otherwise `current`.
int windowDimensionFromText(const char* text, int current);

// The policy the environment gives for a window named `displayName`: the
// title is QORV_WINDOW_TITLE, else the display name when not empty, else
// "Application".
WindowPolicy readWindowPolicy(const char* displayName);

// The size a window of `width` x `height` opens at in a work area of
// `areaWidth` x `areaHeight` (both positive; otherwise there is no area to
// fit): each side clamped to the area's.
struct WindowExtent {
  int width = 0;
  int height = 0;
  bool operator==(const WindowExtent&) const = default;
};
WindowExtent fitWindowToWorkArea(int width, int height, int areaWidth, int areaHeight);

// Initialises GLFW and creates the window without a client graphics API,
// prints its "[display]" lines and binds it for the clipboard. Null on
// failure (one line on standard error; GLFW is terminated again when the
// failure came after its initialisation). A window fitted to the work area
// prints "[display] windowFitted requested=<w>x<h> workArea=<w>x<h>
// extent=<w>x<h>" before its presentation line.
GLFWwindow* initWindow(const char* displayName);

// GLFW's error callback: "GLFW Error (%d): %s" on standard error.
void error_callback(int code, const char* description);

}  // namespace qorv_native
