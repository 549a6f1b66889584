#include "qorv_native/ui_text.h"

namespace qorv_native {
namespace {

bool g_initialized = false;
int g_fallbacks = 0;

}  // namespace

bool uiTextInitialize(const char* primaryFontPath) {
  if (primaryFontPath == nullptr || primaryFontPath[0] == '\0') return false;
  g_initialized = true;
  g_fallbacks = 0;
  return true;
}

int uiTextRegisterFallbackFont(const char* fontPath) {
  if (!g_initialized || fontPath == nullptr || fontPath[0] == '\0') return -1;
  return ++g_fallbacks;
}

void uiTextShutdown() {
  g_initialized = false;
  g_fallbacks = 0;
}

}  // namespace qorv_native
