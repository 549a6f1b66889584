// Replacing the swapchain and every generation-bound owner in one
// transaction.
#include <cstdio>

#include "qorv_native/application_context.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/post_process.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_generation_transaction.h"
#include "qorv_native/surface_choice.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

// Waits, 0.1 s at a time, until the framebuffer has an area again; false when
// the window is closed first.
bool wait_for_framebuffer(GLFWwindow* window) {
  // A minimised window reports a framebuffer of 0, and no swapchain can be created at that size.
  int width = 0;
  int height = 0;
  windowFramebufferSize(window, &width, &height);
  while (width == 0 || height == 0) {
    // Checked on each turn, so closing a minimised window ends the wait.
    if (windowShouldClose(window)) return false;
    waitWindowEvents(0.1);
    windowFramebufferSize(window, &width, &height);
  }
  return true;
}

}  // namespace

// Builds a new swapchain and new candidates for each pass, then switches to them in one commit or
// discards them all. Returning false before the old swapchain is retired leaves the context as it
// was. After that point the context still holds the old swapchain, but marked as retired.
bool recreateApplicationSwapchain(ApplicationContext* context, TessivarCapture** exportSlot) {
  if (context == nullptr || context->deviceContext == nullptr || context->swapchain == nullptr ||
      exportSlot == nullptr || *exportSlot == nullptr) {
    return false;
  }
  VulkanDeviceContext& device = *context->deviceContext;
  if (!wait_for_framebuffer(device.window)) return false;
  // Submitted work may still use the old images and views, and they are destroyed at the end of
  // this function.
  vkDeviceWaitIdle(device.device);

  VkSurfaceFormatKHR format{};
  if (!getBestSurfaceFormat(&device, &format)) {
    std::fprintf(stderr, "Unable to query replacement swapchain surface format\n");
    return false;
  }
  // Checked before the old swapchain is retired, so a format change leaves it usable.
  if (format.format != device.surfaceFormat.format || format.colorSpace != device.surfaceFormat.colorSpace) {
    std::fprintf(stderr, "Swapchain surface format changed; full pipeline rebuild is required\n");
    return false;
  }

  // Creating a swapchain from the old one retires the old one, even when the
  // creation or anything after it fails: from here on it can no longer be
  // acquired from, presented to or described.
  SwapchainContext* old = context->swapchain;
  old->retired = 1;
  SwapchainContext* replacement = createVulkanSwapchainContextReplacing(&device, context->commandPool, old->swapchain);
  if (replacement == nullptr) return false;

  // Written to the context only on success, so a failed attempt uses the same number again next
  // time.
  const std::uint32_t next = context->swapchainGeneration + 1;
  SwapchainGeneration description;
  // All start as null, so the cleanup below can be reached from any step, including a description
  // that fails.
  DisplayPassGenerationCandidate* display = nullptr;
  PostProcessGenerationCandidate* post = nullptr;
  PrimaryPassGenerationCandidate* primary = nullptr;
  TessivarCapture* newExport = nullptr;
  RendererGenerationTransaction* transaction = nullptr;
  float sceneScale = 0.0f;
  if (rendererSwapchainGenerationDescribe(&description, replacement, next, device.depthFormat,
                                          replacement->depthStencil->image, replacement->depthStencil->view)) {
    display = createDisplayPassGenerationCandidate(context->displayPass, &description);
    // Post-processing is optional; without it the candidate stays null and is passed on as such.
    if (context->postProcess != nullptr)
      post = createPostProcessGenerationCandidate(context->postProcess, &description);
    // The scale depends on the new output size, so it is worked out again for each recreation.
    sceneScale = renderQualitySceneResolutionScale(context->quality.tier, context->quality.editor != 0,
                                                   description.width, description.height);
    // Has to follow the post-process candidate, whose scene colour view it takes as an input.
    primary = createPrimaryPassGenerationCandidate(context->primaryPass, &description,
                                                   postProcessGenerationCandidateSceneColorView(post), sceneScale);
    newExport = tessivarCaptureCreate(TessivarCaptureCreateInfo{context->services, &description});
    // The transaction gets each owner paired with its candidate, and the export slot with the new
    // capture, so they can all change over together.
    transaction = createRendererGenerationTransaction(
        RendererGenerationTransaction{context->primaryPass, primary, context->postProcess, post, context->displayPass,
                                      display, exportSlot, newExport});
  }
  if (transaction == nullptr || !rendererGenerationTransactionIsReady(transaction) ||
      !commitRendererGenerationTransaction(transaction)) {
    // Once a transaction exists it holds the candidates, so destroying it takes the place of the
    // separate calls. Doing both would release them twice.
    if (transaction != nullptr) {
      destroyRendererGenerationTransaction(transaction);
    } else {
      destroyPrimaryPassGenerationCandidate(primary);
      destroyPostProcessGenerationCandidate(context->postProcess, post);
      destroyDisplayPassGenerationCandidate(display);
      tessivarCaptureDestroy(newExport);
    }
    // Comes last because the candidates were built from a description that borrows the
    // replacement's images and views.
    destroyVulkanSwapchainContext(&device, replacement);
    return false;
  }
  destroyRendererGenerationTransaction(transaction);

  const float previousScale = context->quality.sceneScale;
  context->quality.sceneScale = sceneScale;
  // Read after the commit, so the log shows the extent of the primary pass now in use.
  const VkExtent2D scene = primaryPassSceneExtent(context->primaryPass);
  std::printf(
      "[render-quality] phase=resize tier=%s output=%ux%u previousSceneScale=%.3f sceneScale=%.3f "
      "sceneExtent=%ux%u\n",
      renderQualityTierName(context->quality.tier), description.width, description.height,
      static_cast<double>(previousScale), static_cast<double>(sceneScale), scene.width, scene.height);
  // The context is moved to the replacement before the old one is destroyed, so it does not point
  // at freed memory. Passing the old swapchain to the creation only retired it, and it still has
  // to be destroyed here.
  context->swapchain = replacement;
  destroyVulkanSwapchainContext(&device, old);
  // Cleared only on success, so a failed attempt leaves the request standing.
  context->swapchainRecreationRequested = 0;
  context->swapchainGeneration = next;
  std::printf("[swapchain] recreated generation=%u extent=%ux%u images=%u\n", next, description.width,
              description.height, description.imageCount);
  std::fflush(stdout);
  return true;
}

}  // namespace qorv_native
