// The seven plain recording functions over the process-wide active
// controller, the frame loop's entry and the host context's provider.
#include "qorv_native/gameplay_recording.h"

#include <cstring>

#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_native/gameplay_recording_controller.h"
#include "qorv_native/host_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's X11 window lookup, as glfw3native.h declares it (an X window id is
// an unsigned long); that header would bring in Xlib and XRandR for one
// function.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qorv_native {
namespace {

// Main thread only; released by a completed shutdown or a new configure.
// Never destroyed at exit: a controller whose shutdown timed out may still
// be writing.
GameplayRecordingController* g_active = nullptr;

// The window's size in points and its framebuffer pixels per point, read on
// the main thread.
GameplayRecordingWindowSize window_size(GLFWwindow* window) {
  int width = 0;
  int height = 0;
  int pixels_wide = 0;
  int pixels_high = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwGetFramebufferSize(window, &pixels_wide, &pixels_high);
  GameplayRecordingWindowSize size;
  size.width = width;
  size.height = height;
  size.scale = width > 0 && pixels_wide > 0 ? static_cast<double>(pixels_wide) / width : 1.0;
  return size;
}

}  // namespace

GameplayRecordingController* gameplayRecordingActiveController() { return g_active; }

bool gameplayRecordingConfigureWith(const GameplayRecordingWindow* window, const char* libraryPath,
                                    const char* prefix, GameplayRecordingEnvironment environment) {
  if (!gameplayRecordingShutdown()) return false;
  if (window == nullptr || libraryPath == nullptr || libraryPath[0] == '\0') return true;
  if (prefix == nullptr || prefix[0] == '\0' || std::strchr(prefix, '/') != nullptr ||
      std::strchr(prefix, '\\') != nullptr) {
    return false;
  }
  if (window->number == 0) return true;
  g_active = new GameplayRecordingController(window->number, window->size, libraryPath, prefix,
                                             std::move(environment));
  return true;
}

bool gameplayRecordingConfigure(GLFWwindow* window, const char* libraryPath, const char* prefix) {
  if (window == nullptr) return gameplayRecordingConfigureWith(nullptr, libraryPath, prefix, {});
  GameplayRecordingWindow platform;
  // X window ids are 29-bit.
  platform.number = static_cast<std::uint32_t>(glfwGetX11Window(window) & 0xFFFFFFFFu);
  platform.size = [window] { return window_size(window); };
  return gameplayRecordingConfigureWith(&platform, libraryPath, prefix, gameplayRecordingRealEnvironment());
}

bool gameplayRecordingIsSupported() { return g_active != nullptr && g_active->isSupported(); }

bool gameplayRecordingStart(const std::uint32_t* config) {
  const auto request = gameplayRecordingConfigFromWords(config);
  return g_active != nullptr && request && g_active->start(*request);
}

bool gameplayRecordingStop() { return g_active != nullptr && g_active->stop(); }

bool gameplayRecordingSnapshot(void* out) {
  if (out == nullptr) return false;
  std::memset(out, 0, qorv_entry_abi::recording_record::kSize);
  if (g_active != nullptr) g_active->snapshot(out);
  return true;
}

bool gameplayRecordingPerformAction(std::uint32_t action) {
  return g_active != nullptr && g_active->performAction(action);
}

bool gameplayRecordingShutdown() {
  if (g_active == nullptr) return true;
  if (!g_active->shutdown()) return false;
  delete g_active;
  g_active = nullptr;
  return true;
}

bool gameplayRecordingWantsFrame(double now) { return g_active != nullptr && g_active->wantsFrame(now); }

void gameplayRecordingSubmitFrame(const GameplayRecordingFrame& frame) {
  if (g_active != nullptr) g_active->submitFrame(frame);
}

void gameplayRecordingFillProvider(GameplayRecorderProvider& provider) {
  provider.context = nullptr;
  provider.start = [](void*, const std::uint32_t* request) -> std::uint32_t {
    return gameplayRecordingStart(request) ? 1 : 0;
  };
  provider.stop = [](void*) -> std::uint32_t { return gameplayRecordingStop() ? 1 : 0; };
  provider.snapshot = [](void*, void* record) -> std::uint32_t { return gameplayRecordingSnapshot(record) ? 1 : 0; };
  provider.perform_action = [](void*, std::uint32_t action) -> std::uint32_t {
    return gameplayRecordingPerformAction(action) ? 1 : 0;
  };
}

}  // namespace qorv_native
