// The frame loop of the render probe: its frames are the shared frame
// driver's, with a window resize on the way.
#include <chrono>
#include <cstdio>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/frame_driver.h"
#include "qorv_native/render_probe.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

// Passed to the final wait so that frames still in flight are not abandoned after a deadline.
constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();
constexpr auto kResizeWait = std::chrono::seconds(5);

// State shared by the steps of one run. The resize and recreate steps return an empty string on
// success and the failure text otherwise, which the loop stores directly as the result.
struct ProbeRun {
  ApplicationContext* app = nullptr;
  FrameContext* frame = nullptr;
  TessivarCapture* frameExport = nullptr;
  SwapchainGeneration description;

  // Asks the window for a new size and waits until its framebuffer has it.
  std::string resize(std::uint32_t width, std::uint32_t height) {
    GLFWwindow* window = app->deviceContext->window;
    requestWindowSize(window, static_cast<int>(width), static_cast<int>(height));
    const auto deadline = std::chrono::steady_clock::now() + kResizeWait;
    int w = 0;
    int h = 0;
    while (true) {
      // Sleeps for at most 50 ms at a time, so the deadline is checked even when no event arrives.
      // The size is compared before the deadline, so a change seen in the last wait still counts.
      waitWindowEvents(0.05);
      windowFramebufferSize(window, &w, &h);
      if (w == static_cast<int>(width) && h == static_cast<int>(height)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        char line[128];
        std::snprintf(line, sizeof line, "the window did not take the size %ux%u (it has %dx%d)", width, height, w, h);
        return line;
      }
    }
    // Requests the rebuild explicitly, so the loop recreates the swapchain before the next frame
    // without waiting for a frame to report it out of date.
    app->swapchainRecreationRequested = 1;
    return {};
  }

  // Rebuilds frame synchronization first, then the swapchain, then refreshes the description that
  // driveFrame receives. The capture pointer is passed by address because the recreation may put
  // another capture in its place.
  std::string recreate() {
    if (!frameContextRecreateSynchronization(frame)) return "Failed to recreate frame synchronization objects";
    if (!recreateApplicationSwapchain(app, &frameExport)) return "Failed to recreate Vulkan swapchain";
    if (!applicationDescribeSwapchainGeneration(app, &description)) {
      return "Failed to describe the recreated swapchain generation";
    }
    return {};
  }
};

}  // namespace

// A failure after the application exists does not return early: it skips or leaves the loop and
// falls through to the shared teardown below.
RenderProbeFramesResult renderProbeFrames(const RenderProbeFramesRequest& request) {
  RenderProbeFramesResult result;
  ProbeRun driver;
  uiTextInitializePackaged();  // the interface renderer needs its fonts
  driver.app = createApplication(builtInRenderComposition(), false, "Vortanis Render Probe");
  if (driver.app == nullptr) {
    result.failure = "Failed to create the application context";
    return result;
  }
  if (!applicationDescribeSwapchainGeneration(driver.app, &driver.description)) {
    result.failure = "Failed to describe the initial renderer generation";
  } else {
    driver.frameExport = tessivarCaptureCreate(TessivarCaptureCreateInfo{driver.app->services, &driver.description});
    driver.frame = frameContextCreate(driver.app->services, 0);
    if (driver.frameExport == nullptr || driver.frame == nullptr) result.failure = "Failed to create the frame context";
  }

  bool resized = false;
  // Frames that only ask for a new swapchain do not count; a swapchain that
  // never stays current ends the run instead of spinning.
  std::uint64_t attempts = 0;
  // Allows two tries per frame plus 16 spare, so 10 frames may take 36 attempts and the 37th ends
  // the run. The count is widened before the multiplication so that it cannot wrap in 32 bits.
  const std::uint64_t mostAttempts = std::uint64_t{request.frames} * 2 + 16;
  while (result.failure.empty() && result.frames < request.frames) {
    if (++attempts > mostAttempts) {
      result.failure = "the swapchain kept going out of date";
      break;
    }
    pollWindowEvents();
    // The flag is needed because result.frames stays at resizeAt when an attempt presents nothing,
    // which would otherwise trigger the resize again. A resizeAt of 0 resizes before the first
    // frame, and one at or past request.frames never takes effect.
    if (request.resize && !resized && result.frames == request.resizeAt) {
      resized = true;
      result.failure = driver.resize(request.width, request.height);
      if (!result.failure.empty()) break;
    }
    if (driver.app->swapchainRecreationRequested != 0) {
      result.failure = driver.recreate();
      if (!result.failure.empty()) break;
    }
    bool presented = false;
    result.failure = driveFrame(driver.app, driver.frame, driver.description, nullptr, nullptr, &presented);
    if (presented) ++result.frames;
  }

  if (driver.frame != nullptr) {
    // The frame context must be idle before it is destroyed, since the device may still be using
    // its objects.
    frameContextWaitForCompletion(driver.frame, kNoTimeout);
    frameContextDestroy(driver.frame);
  }
  tessivarCaptureDestroy(driver.frameExport);
  // These values are read through the application, so they must be taken before it is destroyed.
  result.generation = driver.app->swapchainGeneration;
  result.width = driver.app->swapchain->width;
  result.height = driver.app->swapchain->height;
  destroyApplication(driver.app);
  terminateWindowSystem();
  // The counters are read after teardown on purpose: whatever is still live at this point was not
  // released by the run.
  VulkanMemoryTelemetry telemetry;
  getVulkanMemoryTelemetry(&telemetry);
  result.liveAllocations = telemetry.liveAllocations;
  result.liveDescriptorSets = getLiveManagedDescriptorSetCount();
  return result;
}

}  // namespace qorv_native
