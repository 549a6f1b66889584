/*
 * Gives the rest of the program its window events, sizes, states and clock through thin calls to
 * GLFW. A null window is accepted throughout: sizes read as zero, questions answer false and a
 * resize request does nothing. GLFW must be initialized first, as initWindow does, and
 * terminateWindowSystem comes last because it destroys any remaining windows.
 */
#include "qorv_native/window_events.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace qorv_native {

void pollWindowEvents() { glfwPollEvents(); }

void waitWindowEvents(double seconds) { glfwWaitEventsTimeout(seconds); }

// Measured in pixels, whereas windowSize uses screen coordinates; the two differ on scaled
// displays.
void windowFramebufferSize(GLFWwindow* window, int* width, int* height) {
  int w = 0;
  int h = 0;
  if (window != nullptr) glfwGetFramebufferSize(window, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void requestWindowSize(GLFWwindow* window, int width, int height) {
  if (window != nullptr) glfwSetWindowSize(window, width, height);
}

void windowSize(GLFWwindow* window, int* width, int* height) {
  int w = 0;
  int h = 0;
  if (window != nullptr) glfwGetWindowSize(window, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

bool windowVisible(GLFWwindow* window) {
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
}

bool windowIconified(GLFWwindow* window) {
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE;
}

double windowSystemTime() { return glfwGetTime(); }

bool windowShouldClose(GLFWwindow* window) { return window != nullptr && glfwWindowShouldClose(window) == GLFW_TRUE; }

void terminateWindowSystem() { glfwTerminate(); }

}  // namespace qorv_native
