/*
 * Runs the renderer on a real Vulkan device for tests, one complete frame at a time. open() must
 * succeed before frame_once(), which acquires an image, records the passes, submits, presents and
 * waits, so an empty result means that frame has finished. Any other result names the step that
 * failed, and the frame stops there. The destructor copes with a partly opened renderer.
 */
#include "gpu_device.h"

#include <cstdlib>
#include <limits>

#include "qorv_native/command_pool.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/window_events.h"

namespace qorv_native_test {

using namespace qorv_native;

void use_small_window(qorv_testing::ScopedEnvironment& environment) {
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  // The low tier: the tiers have tests of their own.
  environment.set("QORV_RENDER_QUALITY", "low");
  // Cleared so that values inherited from the shell do not reach the application.
  for (const char* name : {"TESSIVAR_HIDE_WINDOW", "QORV_FULLSCREEN", "TESSIVAR_FRAME_EXPORT"}) {
    environment.unset(name);
  }
}

// Needs a stdout capture already started, and fails the test if a validation message was printed.
std::string captured_stdout() {
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
  return out;
}

bool Renderer::open() {
  uiTextInitializePackaged();  // the interface renderer needs its fonts
  app = createApplication(builtInRenderComposition(), false, "Vortanis GPU Test");
  if (app == nullptr || !applicationDescribeSwapchainGeneration(app, &description)) return false;
  frameExport = tessivarCaptureCreate(TessivarCaptureCreateInfo{app->services, &description});
  frame = frameContextCreate(app->services, 0);
  return frameExport != nullptr && frame != nullptr;
}

Renderer::~Renderer() {
  if (frame != nullptr) {
    // The GPU may still be using the frame's objects, and they need the application's device, so
    // the frame goes first.
    frameContextWaitForCompletion(frame, std::numeric_limits<std::uint64_t>::max());
    frameContextDestroy(frame);
  }
  tessivarCaptureDestroy(frameExport);
  if (app != nullptr) {
    destroyApplication(app);
    terminateWindowSystem();
  }
}

std::string Renderer::frame_once(const std::function<void(VkCommandBuffer, std::uint32_t)>& extra) {
  const VulkanDeviceContext& device = *app->deviceContext;
  std::uint32_t index = 0;
  if (vkAcquireNextImageKHR(device.device, description.swapchain, std::numeric_limits<std::uint64_t>::max(),
                            frameContextImageAvailableSemaphore(frame), VK_NULL_HANDLE, &index) != VK_SUCCESS) {
    return "acquire";
  }
  if (!frameContextBegin(frame, &description) || !frameContextSetAcquiredImage(frame, index)) return "begin";
  GpuFrameTimer* timer = frameContextGpuTimer(frame);
  PrimaryPassResult primary;
  DisplayPassResult display;
  // The chain stops at the first failure, and each call needs the one before it.
  if (!beginPrimaryPass(&primary, app->primaryPass, &description, index, shadowPassDescriptorSet(app->shadowPass),
                        timer, timer, frame) ||
      !primaryPassEndWorld(app->primaryPass, primary.commandBuffer, timer) ||
      !completePrimaryPass(app->primaryPass, primary.commandBuffer) ||
      !recordDisplayPass(&display, app->displayPass, &description, index, app->interfaceRenderer, timer)) {
    return "record";
  }
  if (!frameContextAppendCommandBuffer(frame, primary.commandBuffer) ||
      !frameContextAppendCommandBuffer(frame, display.commandBuffer)) {
    return "append";
  }
  VkCommandBuffer* extraBuffer = nullptr;
  if (extra) {
    extraBuffer = allocateCommandBuffers(device.device, app->commandPool, 1);
    const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    if (extraBuffer == nullptr || vkBeginCommandBuffer(*extraBuffer, &begin) != VK_SUCCESS) return "extra";
    extra(*extraBuffer, index);
    if (vkEndCommandBuffer(*extraBuffer) != VK_SUCCESS || !frameContextAppendCommandBuffer(frame, *extraBuffer)) {
      return "extra";
    }
  }
  // Comes after the last append, because the reset closes the ledger, and before the submission,
  // which needs an unsignalled fence.
  if (frameContextResetCompletionFence(frame) != 0 || !frameContextMarkSubmitted(frame)) return "fence";
  const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame);
  const VkSemaphore renderFinished = frameContextRenderFinishedSemaphore(frame);
  if (renderSubmit(&device, &imageAvailable, &renderFinished, frameContextCompletionFence(frame),
                   frameContextCommandBuffers(frame), frameContextCommandBufferCount(frame)) != VK_SUCCESS) {
    // The frame is already marked submitted. Left so, the destructor would wait without limit on a
    // fence nothing signals.
    frameContextCancelFailedSubmission(frame);
    return "submit";
  }
  // Judged only at the end, so the wait and the clean-up still run when presenting fails.
  const VkResult presented = renderPresent(&device, description.swapchain, &renderFinished, index);
  if (frameContextWaitForCompletion(frame, std::numeric_limits<std::uint64_t>::max()) != 0) return "wait";
  if (extraBuffer != nullptr) {
    // Allowed only after the wait. The first call returns the buffer to its pool, the second frees
    // the array that held its handle.
    vkFreeCommandBuffers(device.device, app->commandPool, 1, extraBuffer);
    std::free(extraBuffer);
  }
  if (frameContextResetRecordingPool(frame) != 0) return "reset";
  return presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR ? "" : "present";
}

}  // namespace qorv_native_test
