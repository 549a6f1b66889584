// GLFW's side of the desktop input: the window's callbacks.
#include "qorv_native/input_callbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>

#include "qorv_native/desktop_input.h"

namespace qorv_native {
namespace {

// A window-coordinate position in framebuffer pixels.
void framebuffer_position(GLFWwindow* window, double x, double y, std::int32_t* outX, std::int32_t* outY) {
  // Without a window the four sizes stay zero, and convertCursorToFramebuffer then works with a
  // scale of 1 instead of dividing by a zero width.
  int windowWidth = 0;
  int windowHeight = 0;
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  if (window != nullptr) {
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
  }
  // On an 800x600 window with a 1600x1200 framebuffer the scale is 2, so a cursor at x 100.7
  // becomes pixel 201, the fraction being cut off.
  convertCursorToFramebuffer(x, y, windowWidth, windowHeight, framebufferWidth, framebufferHeight, outX, outY);
}

// The cursor where it is now.
void current_position(GLFWwindow* window, std::int32_t* outX, std::int32_t* outY) {
  double x = 0.0;
  double y = 0.0;
  if (window != nullptr) glfwGetCursorPos(window, &x, &y);
  framebuffer_position(window, x, y, outX, outY);
}

}  // namespace

void window_focus_callback(GLFWwindow*, int focused) { desktopInputFocus(focused); }

// Only the key and the action go on; the scan code and the modifier bits are dropped, so keys are
// told apart by GLFW key number alone.
void key_callback(GLFWwindow*, int key, int, int action, int) { desktopInputKey(key, action); }

void char_callback(GLFWwindow*, unsigned int codepoint) { desktopInputCodepoint(codepoint); }

void cursor_position_callback(GLFWwindow* window, double x, double y) {
  std::int32_t px = 0;
  std::int32_t py = 0;
  framebuffer_position(window, x, y, &px, &py);
  desktopInputPointerMoved(px, py);
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int) {
  if (button != GLFW_MOUSE_BUTTON_LEFT) return;
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  std::int32_t px = 0;
  std::int32_t py = 0;
  // GLFW passes no position with a button event, so the cursor is asked for here, after the
  // filters above have let the event through.
  current_position(window, &px, &py);
  desktopInputPrimaryButton(action, px, py);
}

void scroll_callback(GLFWwindow* window, double x, double y) {
  std::int32_t px = 0;
  std::int32_t py = 0;
  // The callback's x and y are scroll offsets, not a place, so the pointer position has to be read
  // separately.
  current_position(window, &px, &py);
  desktopInputScroll(x, y, px, py);
}

}  // namespace qorv_native
