#pragma once
// The few window-system calls a frame driver needs beside the renderer: event
// polling, the framebuffer size, a size request and the final shutdown of the
// window system. Main thread only; every function is a no-op (or answers
// zero) for a null window.
struct GLFWwindow;

namespace qorv_native {

// Handles pending window events (callbacks run inside).
void pollWindowEvents();
// Waits at most `seconds` for a window event and handles what arrived.
void waitWindowEvents(double seconds);
// The framebuffer size in pixels.
void windowFramebufferSize(GLFWwindow* window, int* width, int* height);
// Asks the window system for a client area of `width` x `height` screen
// coordinates; the change arrives later as events.
void requestWindowSize(GLFWwindow* window, int width, int height);
// The window size in screen coordinates.
void windowSize(GLFWwindow* window, int* width, int* height);
// Whether the window is shown, and whether it is minimised.
bool windowVisible(GLFWwindow* window);
bool windowIconified(GLFWwindow* window);
// True once the window was asked to close.
bool windowShouldClose(GLFWwindow* window);
// The window system's clock in seconds (0 before it is initialised).
double windowSystemTime();
// Ends the window system after the last window is gone.
void terminateWindowSystem();

}  // namespace qorv_native
