/*
 * Takes one frame from swapchain image acquisition to presentation, recording the primary,
 * optional post-process and display passes and, when a capture is due, a readback. Each pass
 * yields a command buffer, and the frame context gathers them in order, submits them as one batch
 * and supplies the semaphores and fence that tie acquire, submit and present together. The
 * function then blocks until the GPU has finished, so timings, captured pixels and the command
 * pool can be handled before it returns. Errors come back as text, and a stale swapchain is
 * instead signalled through a flag on the application context.
 */
#include "qorv_native/frame_driver.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/basic_instance_renderer.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/post_process.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();

// Joins a message and a numeric result code, so code -4 gives "text: -4". The buffer bounds the
// output, and longer text is cut to 159 characters.
std::string with_code(const char* text, int code) {
  char line[160];
  std::snprintf(line, sizeof line, "%s: %d", text, code);
  return line;
}

}  // namespace

// An empty return means no error, not that a frame was shown: an out-of-date swapchain also
// returns empty. Callers need `presented` to tell the two apart, since it turns true only at the
// very end.
std::string driveFrame(ApplicationContext* app, FrameContext* frame, const SwapchainGeneration& description,
                       TessivarCapture* capture, BasicRecordStats* stats, bool* presented) {
  *presented = false;
  const VulkanDeviceContext& device = *app->deviceContext;
  std::uint32_t index = 0;
  const VkResult acquired = vkAcquireNextImageKHR(device.device, description.swapchain, kNoTimeout,
                                                  frameContextImageAvailableSemaphore(frame), VK_NULL_HANDLE, &index);
  // No image was acquired here, so there is nothing to record or present, and the frame ends early
  // without an error.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    app->swapchainRecreationRequested = 1;
    return {};
  }
  // A suboptimal result still delivers a usable image and signals the semaphore, so the frame
  // carries on with it.
  if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
    return with_code("Failed to acquire swapchain image", acquired);
  }
  if (!frameContextBegin(frame, &description) || !frameContextSetAcquiredImage(frame, index)) {
    return "Failed to begin the renderer frame context";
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
  // An HDR scene is tone-mapped into the swapchain image, which the display
  // pass then draws over.
  const VkExtent2D extent{description.width, description.height};
  if (app->postProcess != nullptr &&
      !recordPostProcessCommandBuffer(app->postProcess, index, extent, &app->quality, timer)) {
    return "Post-process command recording failed";
  }
  DisplayPassResult display;
  if (!recordDisplayPass(&display, app->displayPass, &description, index, app->interfaceRenderer, timer)) {
    return "Display render-pass command recording failed";
  }
  // The decision is taken once and kept, because the readback recorded here must be matched by the
  // write after the GPU has finished.
  const bool exporting = capture != nullptr && tessivarCaptureShouldCapture(capture, windowSystemTime());
  const VkCommandBuffer readback = exporting ? tessivarCaptureRecord(capture, &description, index) : VK_NULL_HANDLE;
  const VkCommandBuffer post = postProcessCommandBuffer(app->postProcess, index);
  // List order is submission order: the scene first, then tone mapping, the display pass over it,
  // and last the readback of the finished image. Null entries stand for passes that did not run
  // and are skipped.
  for (const VkCommandBuffer buffer : {primary.commandBuffer, post, display.commandBuffer, readback}) {
    if (buffer != VK_NULL_HANDLE && !frameContextAppendCommandBuffer(frame, buffer)) {
      return "Renderer frame submission ledger rejected pass order";
    }
  }
  // The fence is reset only once all recording has succeeded. The earlier error returns therefore
  // leave it untouched, rather than unsignalled with no submission to signal it.
  const std::int32_t fence = frameContextResetCompletionFence(frame);
  if (fence != 0 || !frameContextMarkSubmitted(frame)) {
    return with_code("Failed to prepare renderer frame completion fence", fence);
  }
  const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame);
  const VkSemaphore renderFinished = frameContextRenderFinishedSemaphore(frame);
  const VkResult submitted =
      renderSubmit(&device, &imageAvailable, &renderFinished, frameContextCompletionFence(frame),
                   frameContextCommandBuffers(frame), frameContextCommandBufferCount(frame));
  // The frame was already marked as submitted, so that state has to be undone when the queue did
  // not accept the work.
  if (submitted != VK_SUCCESS) {
    frameContextCancelFailedSubmission(frame);
    return with_code("Failed to submit draw command buffers", submitted);
  }
  const VkResult shown = renderPresent(&device, description.swapchain, &renderFinished, index);
  // The work is already queued, so the frame still runs to completion and counts as presented; the
  // swapchain is merely flagged for rebuilding.
  if (shown == VK_ERROR_OUT_OF_DATE_KHR || shown == VK_SUBOPTIMAL_KHR) {
    app->swapchainRecreationRequested = 1;
  } else if (shown != VK_SUCCESS) {
    return with_code("Failed to present swapchain image", shown);
  }
  // Timer results, the captured image and the command pool are all in use by the GPU until this
  // wait ends, so the steps below must stay after it.
  const std::int32_t waited = frameContextWaitForCompletion(frame, kNoTimeout);
  if (waited != 0) return with_code("Failed to wait for renderer frame completion", waited);
  GpuFrameTiming timing;
  gpuFrameTimerReadTiming(timer, &timing);
  if (exporting) tessivarCaptureWriteLatest(capture);
  const std::int32_t reset = frameContextResetRecordingPool(frame);
  if (reset != 0) return with_code("Failed to reset renderer frame command pool", reset);
  if (stats != nullptr) *stats = primary.stats;
  *presented = true;
  return {};
}

}  // namespace qorv_native
