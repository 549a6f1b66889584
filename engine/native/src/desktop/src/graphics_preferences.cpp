#include "qorv_native/graphics_preferences.h"

#include <cstring>

namespace qorv_native {
namespace {

char g_path[kGraphicsPreferencesPathBytes + 1] = {};

}  // namespace

bool graphicsPreferencesConfigure(const char* path) {
  g_path[0] = '\0';
  if (path == nullptr) return true;
  const std::size_t length = std::strlen(path);
  if (length > kGraphicsPreferencesPathBytes) return false;
  std::memcpy(g_path, path, length + 1);
  return true;
}

const char* graphicsPreferencesPath() { return g_path; }

}  // namespace qorv_native
