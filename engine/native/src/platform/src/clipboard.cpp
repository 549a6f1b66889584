// The clipboard binding: the window through which clipboard text is read and
// written, and the text rule both directions share.
#include "qorv_native/clipboard.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>
#include <string_view>

#include "veva_varu/utf8.h"

namespace qorv_native {
namespace {

GLFWwindow* g_clipboard_window = nullptr;  // main thread only

}  // namespace

bool validateClipboardTextUtf8(const char* text) {
  if (text == nullptr) return false;
  // Never reads past the byte after the longest accepted text.
  const std::size_t length = ::strnlen(text, kMaxClipboardTextBytes + 1);
  if (length == 0 || length > kMaxClipboardTextBytes) return false;
  return veva_varu::utf8::is_valid(std::string_view(text, length));
}

bool setClipboardText(const char* text) {
  if (g_clipboard_window == nullptr || !validateClipboardTextUtf8(text)) return false;
  glfwGetError(nullptr);
  glfwSetClipboardString(g_clipboard_window, text);
  return glfwGetError(nullptr) == GLFW_NO_ERROR;
}

const char* getClipboardText() {
  if (g_clipboard_window == nullptr) return nullptr;
  const char* text = glfwGetClipboardString(g_clipboard_window);
  return validateClipboardTextUtf8(text) ? text : nullptr;
}

void bindClipboardWindow(GLFWwindow* window) { g_clipboard_window = window; }

void releaseWindowBindings(GLFWwindow* window) {
  if (window != nullptr && g_clipboard_window == window) g_clipboard_window = nullptr;
}

}  // namespace qorv_native
