#include "qorv_native/graphics_preferences.h"

#include <cstdlib>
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

const char* graphicsPreferencesRequestedQuality() {
  const char* requested = std::getenv("QORV_RENDER_QUALITY");
  return requested != nullptr && requested[0] != '\0' ? requested : "auto";
}

const char* graphicsPreferencesRequestSource() {
  const char* requested = std::getenv("QORV_RENDER_QUALITY");
  if (requested != nullptr && requested[0] != '\0') return "environment";
  return g_path[0] == '\0' ? "isolated-adaptive" : "adaptive-default";
}

}  // namespace qorv_native
