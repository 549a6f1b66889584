#pragma once
// The game window's input callbacks, installed by createApplication (which
// also calls the focus callback once with the window's focus). Each converts
// what GLFW reports (cursor positions into framebuffer pixels) and updates
// the desktop input state (qorv_native/desktop_input.h). Main thread only
// (GLFW calls them from inside event polling).
struct GLFWwindow;

namespace qorv_native {

void window_focus_callback(GLFWwindow* window, int focused);
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void char_callback(GLFWwindow* window, unsigned int codepoint);
void cursor_position_callback(GLFWwindow* window, double x, double y);
void mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void scroll_callback(GLFWwindow* window, double x, double y);

}  // namespace qorv_native
