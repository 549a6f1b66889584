// The host run's rules and captures: the render composition, the default
// lights, the frame limit, the presentation surface, the input snapshot and
// the swapchain recreation of the frame loop.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_native/application_context.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/camera.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/desktop_input.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/host_context.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/window_events.h"
#include "qorv_native/window_services.h"

namespace qorv_native {
namespace {

namespace b = qorv_entry_abi::bytes;

constexpr std::uint32_t kDirectionalLight = 2;
constexpr std::uint32_t kAmbientLight = 3;

void set_light(std::uint32_t (&words)[18], float r, float g, float bl, float x, float y, float z, std::uint32_t kind,
               float intensity) {
  const float colour[4] = {r, g, bl, 1.0f};
  const float direction[3] = {x, y, z};
  for (int i = 0; i < 4; ++i) words[4 + i] = std::bit_cast<std::uint32_t>(colour[i]);
  for (int i = 0; i < 3; ++i) words[8 + i] = std::bit_cast<std::uint32_t>(direction[i]);
  words[12] = kind;
  words[13] = std::bit_cast<std::uint32_t>(intensity);
}

}  // namespace

DefaultApplicationLights defaultApplicationLights() {
  DefaultApplicationLights lights;
  // Directions are stored as given, without normalising: this one has a length of about 0.93.
  set_light(lights.words[0], 1.0f, 0.94f, 0.86f, 0.35f, -0.82f, -0.28f, kDirectionalLight, 3.2f);
  set_light(lights.words[1], 0.34f, 0.54f, 1.0f, -0.7f, -0.35f, 0.62f, kDirectionalLight, 1.35f);
  set_light(lights.words[2], 0.18f, 0.22f, 0.3f, 0.0f, 0.0f, 0.0f, kAmbientLight, 1.0f);
  return lights;
}

// Fills in the defaults only when the frame has no lights of its own; lights already published are
// left as they are.
bool publishDefaultApplicationLights(ApplicationFrame* frame, const DefaultApplicationLights* lights) {
  if (frame == nullptr || lights == nullptr) return false;
  auto& view = frame->lights;
  if (view.data == nullptr || view.capacity < 0 || view.count < 0 || view.required < 0) return false;
  // Nothing is written here; the result tells whether the existing list is complete. A count of 2
  // with 2 required passes, while 8 with 10 required does not.
  if (view.count != 0 || view.required != 0) return view.count == view.required && view.count <= view.capacity;
  if (view.capacity < 3) {
    // Reports the room needed and leaves the count at 0. Before a retry with a larger view,
    // `required` has to be 0 again, or the check above sees 0 against 3 and returns false.
    view.required = 3;
    return false;
  }
  for (int i = 0; i < 3; ++i) view.data[i] = lights->words[i];
  view.count = 3;
  view.required = 3;
  return true;
}

// The lambdas capture nothing, so they convert to plain function pointers. They ignore the context
// because the preferences functions they call take none.
void installDesktopGraphicsPreferences(ApplicationHostContext* host) {
  if (host == nullptr) return;
  GraphicsPreferencesProvider& provider = host->graphics_preferences;
  provider.context = nullptr;
  provider.requested_quality = [](void*) { return graphicsPreferencesGetQuality(); };
  provider.environment_locked = [](void*) -> std::uint32_t { return graphicsPreferencesEnvironmentLocked() ? 1 : 0; };
  provider.save_quality = [](void*, std::uint32_t quality) { return graphicsPreferencesSaveQuality(quality); };
}

void installDesktopDocumentPanels(ApplicationHostContext* host) {
  if (host == nullptr) return;
  host->document_dialog = &linuxDocumentDialog;
  host->document_dialog_context = nullptr;
}

// The order is a priority. A signal also sets the shutdown request, so it must be tested first or
// it would be reported as "native-failure"; that reason is left for a request with neither a
// signal nor a closed window.
const char* desktopStoppedExitReason(bool signalled, bool windowClose, bool shutdownWasRequested) {
  if (signalled) return "signal";
  if (windowClose) return "window-close";
  if (shutdownWasRequested) return "native-failure";
  return "loop-ended";
}

// A non-zero status is never clean, whatever the reason. "native-failure" and unknown reasons are
// not in the list and so count as unclean.
bool desktopExitIsClean(const char* reason, int applicationStatus) {
  if (reason == nullptr || applicationStatus != 0) return false;
  for (const char* clean : {"signal", "window-close", "maximum-frame-count", "product-exit-request", "loop-ended"}) {
    if (std::strcmp(reason, clean) == 0) return true;
  }
  return false;
}

// Zero stands for no usable value: unset, empty, out of range or holding anything but digits.
// "144" gives 144, while "60fps", "+5" and "0" all give 0.
std::uint64_t environmentPositiveInteger(const char* name) {
  const char* text = name != nullptr ? std::getenv(name) : nullptr;
  if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
  }
  // strtoull reports overflow through errno but never resets it, so an old error would otherwise
  // reject a good number. The digit checks above matter too, since strtoull itself would accept
  // leading spaces and turn "-1" into a huge value.
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return errno == 0 ? value : 0;
}

// The description is taken last so that it describes the new swapchain; use it only after a true
// result. A failure stops at that step, and the steps already done are not rolled back.
bool recreateRuntimeSwapchain(ApplicationContext* application, TessivarCapture** capture, FrameContext* frame,
                              SwapchainGeneration* description) {
  if (!frameContextRecreateSynchronization(frame)) {
    std::fputs("Failed to recreate frame synchronization objects\n", stderr);
    return false;
  }
  if (!recreateApplicationSwapchain(application, capture)) {
    std::fputs("Failed to recreate Vulkan swapchain\n", stderr);
    return false;
  }
  if (!applicationDescribeSwapchainGeneration(application, description)) {
    std::fputs("Failed to describe the recreated swapchain generation\n", stderr);
    return false;
  }
  return true;
}

}  // namespace qorv_native

using namespace qorv_native;

// Returns 0 only for a null host. A result of 1 does not mean that something was captured: the two
// flags on the host tell that, separately for the metrics and the surface.
extern "C" std::uint32_t qorvApplicationHostCapturePresentationSurfaceV1(ApplicationHostContext* host,
                                                                         const ApplicationContext* application) noexcept {
  if (host == nullptr) return 0;
  // Both flags drop first, so an early return cannot leave the previous capture marked as current.
  host->presentation_surface_captured = 0;
  host->display_metrics_valid = 0;
  if (application == nullptr || application->swapchain == nullptr || application->deviceContext == nullptr) return 1;
  const std::uint32_t width = application->swapchain->width;
  const std::uint32_t height = application->swapchain->height;
  int windowWidth = 0;
  int windowHeight = 0;
  windowSize(application->deviceContext->window, &windowWidth, &windowHeight);
  std::uint8_t* metrics = host->display_metrics.data();
  b::store_u32(metrics, 0, width);
  b::store_u32(metrics, 4, height);
  b::store_i32(metrics, 8, windowWidth);
  b::store_i32(metrics, 12, windowHeight);
  // The four sizes are stored in any case, but count as valid only when all are positive; a
  // framebuffer of 0 by 0 clears the flag.
  host->display_metrics_valid = width > 0 && height > 0 && windowWidth > 0 && windowHeight > 0 ? 1 : 0;
  const NativeCamera* camera = application->camera;
  // Without a camera the display metrics can still be valid while the surface stays uncaptured.
  if (width == 0 || height == 0 || camera == nullptr) return 1;
  std::uint8_t* surface = host->presentation_surface.data();
  b::store_u32(surface, 0, width);
  b::store_u32(surface, 4, height);
  // Byte offsets of the surface: sizes at 0 and 4, eye at 8, forward at 20, yaw at 32, view at 36
  // and projection at 100. Each matrix takes 64 bytes, so the view ends where the projection
  // starts and the whole record ends at 164.
  for (int i = 0; i < 3; ++i) b::store_f32(surface, 8 + 4 * static_cast<std::size_t>(i), camera->eye[i]);
  for (int i = 0; i < 3; ++i) b::store_f32(surface, 20 + 4 * static_cast<std::size_t>(i), camera->forward[i]);
  b::store_f32(surface, 32, camera->yaw);
  for (int i = 0; i < 16; ++i) b::store_f32(surface, 36 + 4 * static_cast<std::size_t>(i), camera->view[i]);
  for (int i = 0; i < 16; ++i) b::store_f32(surface, 100 + 4 * static_cast<std::size_t>(i), camera->projection[i]);
  // Set only after the last field is stored. The tier and fallback mask below change only along
  // with a captured surface.
  host->presentation_surface_captured = 1;
  host->graphics_active_tier = application->quality.tier;
  host->graphics_fallback_mask = application->quality.fallback;
  return 1;
}

extern "C" std::uint32_t qorvApplicationHostCaptureDesktopInputV1(ApplicationHostContext* host,
                                                                  GLFWwindow* window) noexcept {
  if (host == nullptr || window == nullptr) return 0;
  int width = 0;
  int height = 0;
  // This is the framebuffer's size in pixels, which can differ from the window's size on a scaled
  // display.
  windowFramebufferSize(window, &width, &height);
  const qorv_entry_abi::desktop_input::DesktopInputSnapshot snapshot =
      buildDesktopInputSnapshot(width, height, &readWindowSystemJoystick, nullptr);
  alignas(8) const qorv_entry_abi::desktop_input::RecordBytes record = qorv_entry_abi::desktop_input::encode(snapshot);
  // The encoded record lives on this stack frame. The setter's result is passed on, so 0 can come
  // from it as well as from a null argument.
  return qorvApplicationHostSetInputSnapshotV1(host, record.data());
}
