// The clipboard binding: the window through which clipboard text is read and
// written, and the text rule both directions share.
#include "qorv_native/clipboard.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "veva_varu/utf8.h"

namespace qorv_native {
namespace {

// Keeps the one window through which clipboard text travels and serves it two ways: direct set and
// get calls, and a pair of status-returning functions handed out through a 32-byte group record.
// Both ways share the same binding and the same UTF-8 rule, so a window has to be bound before
// text can move. Writes are copied into a terminated buffer first, then take the direct path.
GLFWwindow* g_clipboard_window = nullptr;  // main thread only

namespace b = qorv_entry_abi::bytes;

constexpr std::uint32_t kGroupVersion = 1;
constexpr std::uint32_t kGroupBytes = 32;

std::uint32_t writeClipboard(void*, const char* text, std::uint32_t length) {
  // The search for a zero has to come before the copy: the validator stops at the first zero, so
  // the five bytes "ab", zero, "cd" would otherwise pass and set just "ab".
  if (text == nullptr || length == 0 || length > kMaxClipboardTextBytes || std::memchr(text, '\0', length) != nullptr) {
    return 2;
  }
  // The window system takes a terminated text.
  char terminated[kMaxClipboardTextBytes + 1];
  std::memcpy(terminated, text, length);
  terminated[length] = '\0';
  if (!validateClipboardTextUtf8(terminated)) return 2;
  return setClipboardText(terminated) ? 0 : 3;
}

std::uint32_t readClipboard(void*, char* buffer, std::uint32_t capacity, std::uint32_t* outLength) {
  if (outLength == nullptr) return 2;
  *outLength = 0;
  if (buffer == nullptr || capacity == 0 || capacity > kMaxClipboardTextBytes) return 2;
  if (g_clipboard_window == nullptr) return 1;
  glfwGetError(nullptr);
  const char* text = glfwGetClipboardString(g_clipboard_window);
  // Nothing held, or nothing held as text, reads as an empty clipboard.
  if (text == nullptr || *text == '\0') return 0;
  if (!validateClipboardTextUtf8(text)) return 2;
  const std::size_t length = std::strlen(text);
  // The capacity counts text bytes alone, since no terminator is copied: 4,096 bytes fit a
  // capacity of 4,096, and the caller must rely on the length.
  if (length > capacity) return 2;
  std::memcpy(buffer, text, length);
  *outLength = static_cast<std::uint32_t>(length);
  return 0;
}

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
  // Clears any error left by an earlier call, so the check after the set reports this call's
  // outcome.
  glfwGetError(nullptr);
  glfwSetClipboardString(g_clipboard_window, text);
  return glfwGetError(nullptr) == GLFW_NO_ERROR;
}

const char* getClipboardText() {
  if (g_clipboard_window == nullptr) return nullptr;
  const char* text = glfwGetClipboardString(g_clipboard_window);
  return validateClipboardTextUtf8(text) ? text : nullptr;
}

void clipboardHostApi(void* groupRecord) {
  if (groupRecord == nullptr) return;
  b::store_u32(groupRecord, 0, kGroupVersion);
  b::store_u32(groupRecord, 4, kGroupBytes);
  b::store_pointer(groupRecord, 8, nullptr);
  b::store_function(groupRecord, 16, &writeClipboard);
  b::store_function(groupRecord, 24, &readClipboard);
}

void bindClipboardWindow(GLFWwindow* window) { g_clipboard_window = window; }

void releaseWindowBindings(GLFWwindow* window) {
  // Comparing first keeps a newer window's binding when an older window is released.
  if (window != nullptr && g_clipboard_window == window) g_clipboard_window = nullptr;
}

}  // namespace qorv_native
