#include "qorv_native/input_callbacks.h"

namespace qorv_native {

void window_focus_callback(GLFWwindow*, int) {}
void key_callback(GLFWwindow*, int, int, int, int) {}
void char_callback(GLFWwindow*, unsigned int) {}
void cursor_position_callback(GLFWwindow*, double, double) {}
void mouse_button_callback(GLFWwindow*, int, int, int) {}
void scroll_callback(GLFWwindow*, double, double) {}

}  // namespace qorv_native
