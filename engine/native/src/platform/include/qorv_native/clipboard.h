#pragma once
// The system clipboard, reached through the game window. Main thread only.
struct GLFWwindow;

namespace qorv_native {

// The most bytes of clipboard text either way.
inline constexpr unsigned kMaxClipboardTextBytes = 4096;

// True for a non-null text of 1 to 4,096 bytes before its terminating zero
// that is well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF, no truncated sequence).
bool validateClipboardTextUtf8(const char* text);

// Puts `text` on the clipboard: false without a bound window, for a text that
// fails validateClipboardTextUtf8, or when the window system raised an error.
bool setClipboardText(const char* text);

// The clipboard's text when a window is bound and the text passes
// validateClipboardTextUtf8, else null. The text belongs to the window system
// and stays valid until the next clipboard call.
const char* getClipboardText();

// Fills `groupRecord` (32 bytes) with the host-services clipboard group:
// version 1, size 32, no context, then the write and read functions of
// qorv_entry_abi/window_service_functions.h over the bound window's
// clipboard. Writing answers 0, 2 for a text that is not 1 to 4,096 bytes
// of UTF-8 without NUL, 3 when the clipboard cannot be set (no window
// among them); reading 0 with the text (length 0 for an empty clipboard),
// 1 without a window, 2 for a capacity outside 1 to 4,096 (the length then
// 0) or a text that is not UTF-8 or does not fit.
void clipboardHostApi(void* groupRecord);

// Binds `window` for clipboard access (initWindow does).
void bindClipboardWindow(GLFWwindow* window);

// Forgets the binding when it is `window`; called before the window is
// destroyed.
void releaseWindowBindings(GLFWwindow* window);

}  // namespace qorv_native
