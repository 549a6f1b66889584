#pragma once
// The window's input callbacks, which fill the host's input snapshot. Until
// desktop input capture exists they record nothing: keys, text, cursor,
// buttons, scroll and focus changes are ignored. Main thread only (GLFW calls
// them from inside event polling).
struct GLFWwindow;

namespace qorv_native {

void window_focus_callback(GLFWwindow* window, int focused);
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void char_callback(GLFWwindow* window, unsigned int codepoint);
void cursor_position_callback(GLFWwindow* window, double x, double y);
void mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void scroll_callback(GLFWwindow* window, double x, double y);

}  // namespace qorv_native
