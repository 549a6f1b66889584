// The frame driver of the render probe.
#include <chrono>
#include <cstdio>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/post_process.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_probe.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();
constexpr auto kResizeWait = std::chrono::seconds(5);

std::string with_code(const char* text, int code) {
  char line[160];
  std::snprintf(line, sizeof line, "%s: %d", text, code);
  return line;
}

struct FrameDriver {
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
      waitWindowEvents(0.05);
      windowFramebufferSize(window, &w, &h);
      if (w == static_cast<int>(width) && h == static_cast<int>(height)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        char line[128];
        std::snprintf(line, sizeof line, "the window did not take the size %ux%u (it has %dx%d)", width, height, w, h);
        return line;
      }
    }
    app->swapchainRecreationRequested = 1;
    return {};
  }

  std::string recreate() {
    if (!frameContextRecreateSynchronization(frame)) return "Failed to recreate frame synchronization objects";
    if (!recreateApplicationSwapchain(app, &frameExport)) return "Failed to recreate Vulkan swapchain";
    if (!applicationDescribeSwapchainGeneration(app, &description)) {
      return "Failed to describe the recreated swapchain generation";
    }
    return {};
  }

  // One frame from acquisition to the pool reset; `presented` tells whether
  // it got that far (an out-of-date swapchain only asks for recreation).
  std::string render(bool* presented) {
    *presented = false;
    const VulkanDeviceContext& device = *app->deviceContext;
    std::uint32_t index = 0;
    const VkResult acquired = vkAcquireNextImageKHR(device.device, description.swapchain, kNoTimeout,
                                                    frameContextImageAvailableSemaphore(frame), VK_NULL_HANDLE, &index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
      app->swapchainRecreationRequested = 1;
      return {};
    }
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
      return with_code("Failed to acquire a swapchain image", acquired);
    }
    if (!frameContextBegin(frame, &description) || !frameContextSetAcquiredImage(frame, index)) {
      return "Renderer frame context refused the acquired image";
    }
    GpuFrameTimer* timer = frameContextGpuTimer(frame);
    PrimaryPassResult primary;
    if (!beginPrimaryPass(&primary, app->primaryPass, &description, index, shadowPassDescriptorSet(app->shadowPass),
                          timer, timer, frame)) {
      return "Primary render-pass command recording failed";
    }
    if (!primaryPassEndWorld(app->primaryPass, primary.commandBuffer, timer)) {
      return "Primary world-pass completion failed";
    }
    if (!completePrimaryPass(app->primaryPass, primary.commandBuffer)) {
      return "Primary render-pass command completion failed";
    }
    // An HDR scene is tone-mapped into the swapchain image before the
    // display pass draws over it.
    if (app->postProcess != nullptr &&
        !recordPostProcessCommandBuffer(app->postProcess, index, VkExtent2D{description.width, description.height},
                                        &app->quality, timer)) {
      return "Post-process command recording failed";
    }
    DisplayPassResult display;
    if (!recordDisplayPass(&display, app->displayPass, &description, index, app->interfaceRenderer, timer)) {
      return "Display render-pass command recording failed";
    }
    const VkCommandBuffer post = postProcessCommandBuffer(app->postProcess, index);
    if (!frameContextAppendCommandBuffer(frame, primary.commandBuffer) ||
        (post != VK_NULL_HANDLE && !frameContextAppendCommandBuffer(frame, post)) ||
        !frameContextAppendCommandBuffer(frame, display.commandBuffer)) {
      return "Renderer frame submission ledger rejected pass order";
    }
    const std::int32_t fence = frameContextResetCompletionFence(frame);
    if (fence != 0 || !frameContextMarkSubmitted(frame)) {
      return with_code("Failed to prepare renderer frame completion fence", fence);
    }
    const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame);
    const VkSemaphore renderFinished = frameContextRenderFinishedSemaphore(frame);
    const VkResult submitted =
        renderSubmit(&device, &imageAvailable, &renderFinished, frameContextCompletionFence(frame),
                     frameContextCommandBuffers(frame), frameContextCommandBufferCount(frame));
    if (submitted != VK_SUCCESS) {
      frameContextCancelFailedSubmission(frame);
      return with_code("Failed to submit draw command buffers", submitted);
    }
    const VkResult shown = renderPresent(&device, description.swapchain, &renderFinished, index);
    if (shown == VK_ERROR_OUT_OF_DATE_KHR || shown == VK_SUBOPTIMAL_KHR) {
      app->swapchainRecreationRequested = 1;
    } else if (shown != VK_SUCCESS) {
      return with_code("Failed to present the frame", shown);
    }
    const std::int32_t waited = frameContextWaitForCompletion(frame, kNoTimeout);
    if (waited != 0) return with_code("Renderer frame completion wait failed", waited);
    GpuFrameTiming timing;
    gpuFrameTimerReadTiming(timer, &timing);
    const std::int32_t reset = frameContextResetRecordingPool(frame);
    if (reset != 0) return with_code("Failed to reset the renderer command pool", reset);
    *presented = true;
    return {};
  }
};

}  // namespace

RenderProbeFramesResult renderProbeFrames(const RenderProbeFramesRequest& request) {
  RenderProbeFramesResult result;
  FrameDriver driver;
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
  const std::uint64_t mostAttempts = std::uint64_t{request.frames} * 2 + 16;
  while (result.failure.empty() && result.frames < request.frames) {
    if (++attempts > mostAttempts) {
      result.failure = "the swapchain kept going out of date";
      break;
    }
    pollWindowEvents();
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
    result.failure = driver.render(&presented);
    if (presented) ++result.frames;
  }

  if (driver.frame != nullptr) {
    frameContextWaitForCompletion(driver.frame, kNoTimeout);
    frameContextDestroy(driver.frame);
  }
  tessivarCaptureDestroy(driver.frameExport);
  result.generation = driver.app->swapchainGeneration;
  result.width = driver.app->swapchain->width;
  result.height = driver.app->swapchain->height;
  destroyApplication(driver.app);
  terminateWindowSystem();
  VulkanMemoryTelemetry telemetry;
  getVulkanMemoryTelemetry(&telemetry);
  result.liveAllocations = telemetry.liveAllocations;
  result.liveDescriptorSets = getLiveManagedDescriptorSetCount();
  return result;
}

}  // namespace qorv_native
