// The one-frame-in-flight submission context.
#include "qorv_native/frame_context.h"

#include <cstdio>
#include <limits>
#include <new>

#include "qorv_native/renderer_device_services.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// Marks calls made in the wrong state. It travels in the same integer as the Vulkan results.
constexpr std::int32_t kRefused = -3;

// The rest of the code calls these pointers without checking them, so a table with a gap is turned
// away at creation.
bool complete(const FrameOperations& o) {
  return o.createSemaphore != nullptr && o.destroySemaphore != nullptr && o.createFence != nullptr &&
         o.destroyFence != nullptr && o.resetFences != nullptr && o.waitForFences != nullptr &&
         o.resetCommandPool != nullptr && o.queueWaitIdle != nullptr;
}

// Groups the three objects so that they can be created, swapped and destroyed as one unit.
struct SynchronizationSet {
  VkSemaphore imageAvailable = VK_NULL_HANDLE;
  VkSemaphore renderFinished = VK_NULL_HANDLE;
  VkFence completionFence = VK_NULL_HANDLE;
};

// Skips null handles, which lets it clean up a set whose creation stopped halfway.
void destroy_set(const FrameOperations& o, VkDevice device, const SynchronizationSet& set) {
  if (set.completionFence != VK_NULL_HANDLE) o.destroyFence(device, set.completionFence, nullptr);
  if (set.renderFinished != VK_NULL_HANDLE) o.destroySemaphore(device, set.renderFinished, nullptr);
  if (set.imageAvailable != VK_NULL_HANDLE) o.destroySemaphore(device, set.imageAvailable, nullptr);
}

bool create_set(const FrameOperations& o, VkDevice device, SynchronizationSet* set) {
  const VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // The fence starts signalled, as if an earlier frame had finished. It must therefore be reset
  // before it is used in a submission.
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  SynchronizationSet made;
  // Creation stops at the first failure. If the second semaphore fails, the first is destroyed and
  // the caller's set stays untouched.
  if (o.createSemaphore(device, &semaphore, nullptr, &made.imageAvailable) != VK_SUCCESS ||
      o.createSemaphore(device, &semaphore, nullptr, &made.renderFinished) != VK_SUCCESS ||
      o.createFence(device, &fence, nullptr, &made.completionFence) != VK_SUCCESS) {
    destroy_set(o, device, made);
    return false;
  }
  *set = made;
  return true;
}

VkDevice device_of(const FrameContext* context) {
  return context->services != nullptr ? context->services->device : VK_NULL_HANDLE;
}

// Lets the queues finish everything submitted, presents included, so no
// semaphore of the frame is still waited on.
void wait_queues_idle(const FrameContext* context) {
  const RendererDeviceServices* services = context->services;
  if (services == nullptr) return;
  if (services->graphicsQueue != VK_NULL_HANDLE) context->operations.queueWaitIdle(services->graphicsQueue);
  // Graphics and present are often the same queue, in which case one wait is enough.
  if (services->presentQueue != VK_NULL_HANDLE && services->presentQueue != services->graphicsQueue) {
    context->operations.queueWaitIdle(services->presentQueue);
  }
}

// Releases the retained resources from the last to the first.
void release_retained(FrameContext* context) {
  while (context->retainedCount > 0) {
    // The count drops before the release function runs, so the entry is already off the list by
    // then.
    FrameRetainedResource& entry = context->retained[--context->retainedCount];
    entry.release(entry.resource);
    entry = FrameRetainedResource{};
  }
}

// Back to idle: no description, generation, image or command buffers.
void clear_frame(FrameContext* context) {
  // Forgets the command buffers without freeing them, since they belong to their pool. Retained
  // resources are left alone, so callers release those separately.
  context->generationDescription = nullptr;
  context->generation = 0;
  context->imageIndex = 0;
  for (std::uint32_t i = 0; i < context->commandBufferCount; ++i) context->commandBuffers[i] = VK_NULL_HANDLE;
  context->commandBufferCount = 0;
  context->begun = false;
  context->imageAcquired = false;
  context->fenceReset = false;
  context->submitted = false;
}

// The window in which command buffers and resources may be added: it opens when an image is
// acquired and closes when the fence is reset or the frame is submitted.
bool recording(const FrameContext* context) {
  return context->begun && context->imageAcquired && !context->fenceReset && !context->submitted;
}

}  // namespace

const FrameOperations& vulkanFrameOperations() {
  static const FrameOperations kVulkan{vkCreateSemaphore, vkDestroySemaphore, vkCreateFence,      vkDestroyFence,
                                       vkResetFences,     vkWaitForFences,    vkResetCommandPool, vkQueueWaitIdle};
  return kVulkan;
}

FrameContext* frameContextCreate(const RendererDeviceServices* services, std::uint32_t slot) {
  return frameContextCreateWithOperations(services, slot, vulkanFrameOperations(), true);
}

// Takes the Vulkan calls as a table, so others can be put in their place. The table is copied, but
// the services are kept by pointer and must outlive the context.
FrameContext* frameContextCreateWithOperations(const RendererDeviceServices* services, std::uint32_t slot,
                                               const FrameOperations& operations, bool withGpuTimer) {
  if (services == nullptr || services->device == VK_NULL_HANDLE || !complete(operations)) return nullptr;
  FrameContext* context = new (std::nothrow) FrameContext{};
  if (context == nullptr) return nullptr;
  context->services = services;
  context->operations = operations;
  context->slot = slot;
  SynchronizationSet set;
  if (!create_set(operations, services->device, &set)) {
    delete context;
    return nullptr;
  }
  context->imageAvailable = set.imageAvailable;
  context->renderFinished = set.renderFinished;
  context->completionFence = set.completionFence;
  context->synchronizationGeneration = 1;
  if (withGpuTimer) rendererDeviceServicesInitializeGpuFrameTimer(services, &context->gpuTimer);
  std::printf("[renderer-frame] slot=%u lifecycle=one-in-flight synchronizationGeneration=%u\n", slot,
              context->synchronizationGeneration);
  std::fflush(stdout);
  return context;
}

// Opens a frame. The expected order is begin, set the acquired image, append command buffers and
// retain resources, reset the fence, mark submitted, then wait for completion. Each step checks
// the flags left by those before it and refuses when called out of turn. The description is kept
// by pointer, so it must stay alive while the frame is open.
bool frameContextBegin(FrameContext* context, const SwapchainGeneration* description) {
  if (context == nullptr || !rendererSwapchainGenerationIsValid(description) || context->begun || context->submitted) {
    return false;
  }
  clear_frame(context);
  context->begun = true;
  context->generationDescription = description;
  context->generation = description->generation;
  gpuFrameTimerBeginFrame(&context->gpuTimer);
  return true;
}

bool frameContextSetAcquiredImage(FrameContext* context, std::uint32_t imageIndex) {
  // A frame takes one image, and its index must exist in the generation the frame began with.
  if (context == nullptr || !context->begun || context->imageAcquired || context->submitted ||
      !rendererSwapchainGenerationContainsImage(context->generationDescription, imageIndex)) {
    return false;
  }
  context->imageIndex = imageIndex;
  context->imageAcquired = true;
  return true;
}

bool frameContextAppendCommandBuffer(FrameContext* context, VkCommandBuffer commandBuffer) {
  if (context == nullptr || !recording(context) || commandBuffer == VK_NULL_HANDLE ||
      context->commandBufferCount >= kFrameCommandBufferCapacity) {
    return false;
  }
  // Buffers are kept in the order they were appended.
  context->commandBuffers[context->commandBufferCount++] = commandBuffer;
  return true;
}

const VkCommandBuffer* frameContextCommandBuffers(const FrameContext* context) {
  return context != nullptr && context->commandBufferCount > 0 ? context->commandBuffers : nullptr;
}

std::uint32_t frameContextCommandBufferCount(const FrameContext* context) {
  return context != nullptr ? context->commandBufferCount : 0;
}

// Keeps a resource alive while the GPU may use it. The retain function runs here, and the matching
// release runs once the frame has completed, was cancelled, or its context is rebuilt or
// destroyed.
bool frameContextRetainResource(FrameContext* context, void* resource, FrameResourceFunction retain,
                                FrameResourceFunction release) {
  if (context == nullptr || resource == nullptr || retain == nullptr || release == nullptr || !recording(context)) {
    return false;
  }
  for (std::uint32_t i = 0; i < context->retainedCount; ++i) {
    const FrameRetainedResource& entry = context->retained[i];
    // A resource added twice is retained once, so it is also released once. The same pointer with
    // different functions is refused, because one entry cannot hold both pairs.
    if (entry.resource == resource) return entry.retain == retain && entry.release == release;
  }
  // Checked before retaining, so a refusal does not leave behind a reference that nobody releases.
  if (context->retainedCount >= kFrameRetainedResourceCapacity) return false;
  retain(resource);
  context->retained[context->retainedCount++] = FrameRetainedResource{resource, retain, release};
  return true;
}

// Requires an acquired image and at least one command buffer. Once reset, the fence signals again
// only through a submission, so resetting it with nothing to submit would leave a later wait
// hanging.
std::int32_t frameContextResetCompletionFence(FrameContext* context) {
  if (context == nullptr || !context->begun || !context->imageAcquired || context->commandBufferCount == 0 ||
      context->submitted) {
    return kRefused;
  }
  const VkResult result = context->operations.resetFences(device_of(context), 1, &context->completionFence);
  // If the reset fails the flag stays false, and the frame cannot be marked as submitted.
  if (result == VK_SUCCESS) context->fenceReset = true;
  return result;
}

// Records the state and makes no queue call itself. From here on the frame ends through a
// completed wait, a cancel or destruction.
bool frameContextMarkSubmitted(FrameContext* context) {
  if (context == nullptr || !context->begun || !context->imageAcquired || !context->fenceReset || context->submitted) {
    return false;
  }
  context->submitted = true;
  return true;
}

// Undoes the submitted mark when the queue refused the work. It releases the retained resources
// without waiting, so it must not be used for work the GPU has accepted.
bool frameContextCancelFailedSubmission(FrameContext* context) {
  if (context == nullptr || !context->submitted) return false;
  clear_frame(context);
  release_retained(context);
  return true;
}

std::int32_t frameContextWaitForCompletion(FrameContext* context, std::uint64_t timeoutNanoseconds) {
  if (context == nullptr) return kRefused;
  // With nothing submitted there is nothing to wait for, so this counts as success.
  if (!context->submitted) return 0;
  const VkResult result =
      context->operations.waitForFences(device_of(context), 1, &context->completionFence, VK_TRUE, timeoutNanoseconds);
  // On a timeout the frame keeps its state and resources, because the GPU may still be using them.
  // The caller can simply wait again.
  if (result != VK_SUCCESS) return result;
  clear_frame(context);
  release_retained(context);
  return 0;
}

// Resets every command buffer from the application pool at once, so it is refused while a frame is
// being recorded or is still pending.
std::int32_t frameContextResetRecordingPool(FrameContext* context) {
  if (context == nullptr || context->services == nullptr || context->begun || context->submitted) return kRefused;
  return context->operations.resetCommandPool(device_of(context), context->services->applicationCommandPool, 0);
}

// Replaces both semaphores and the fence, and abandons a frame that has begun but was not
// submitted. A submitted frame has to complete or be cancelled first.
bool frameContextRecreateSynchronization(FrameContext* context) {
  if (context == nullptr || context->submitted) return false;
  SynchronizationSet made;
  // The new set is made before the old one is touched, so a failure leaves the context as it was.
  if (!create_set(context->operations, device_of(context), &made)) return false;
  release_retained(context);
  const SynchronizationSet old{context->imageAvailable, context->renderFinished, context->completionFence};
  context->imageAvailable = made.imageAvailable;
  context->renderFinished = made.renderFinished;
  context->completionFence = made.completionFence;
  ++context->synchronizationGeneration;
  clear_frame(context);
  // The old semaphores may still be in use by a queued present, which the fence does not cover.
  // Destroying them before the queues are idle would be invalid.
  wait_queues_idle(context);
  destroy_set(context->operations, device_of(context), old);
  return true;
}

VkSemaphore frameContextImageAvailableSemaphore(const FrameContext* context) {
  return context != nullptr ? context->imageAvailable : VK_NULL_HANDLE;
}

VkSemaphore frameContextRenderFinishedSemaphore(const FrameContext* context) {
  return context != nullptr ? context->renderFinished : VK_NULL_HANDLE;
}

VkFence frameContextCompletionFence(const FrameContext* context) {
  return context != nullptr ? context->completionFence : VK_NULL_HANDLE;
}

GpuFrameTimer* frameContextGpuTimer(FrameContext* context) { return context != nullptr ? &context->gpuTimer : nullptr; }

bool frameContextHasPendingSubmission(const FrameContext* context) { return context != nullptr && context->submitted; }

// Waits without a time limit for a submitted frame, then frees the resources, timer and
// synchronization objects before the context itself.
void frameContextDestroy(FrameContext* context) {
  if (context == nullptr) return;
  if (context->submitted) {
    const VkResult result = context->operations.waitForFences(device_of(context), 1, &context->completionFence, VK_TRUE,
                                                              std::numeric_limits<std::uint64_t>::max());
    if (result != VK_SUCCESS) {
      std::fprintf(stderr, "[renderer-frame] completion wait failed during destroy result=%d\n",
                   static_cast<int>(result));
      // After any other error the GPU may still be using these objects, so the context is left
      // allocated. A lost device will not finish the work, so teardown goes ahead.
      if (result != VK_ERROR_DEVICE_LOST) return;
    }
  }
  // Needed even after the fence wait, because the fence says nothing about presents that still
  // wait on a semaphore.
  wait_queues_idle(context);
  release_retained(context);
  gpuFrameTimerDestroy(&context->gpuTimer);
  destroy_set(context->operations, device_of(context),
              SynchronizationSet{context->imageAvailable, context->renderFinished, context->completionFence});
  *context = FrameContext{};
  delete context;
}

// Submits all command buffers as one batch that waits for the acquired image, then signals the
// present semaphore and the fence.
VkResult renderSubmit(const VulkanDeviceContext* context, const VkSemaphore* imageAvailable,
                      const VkSemaphore* renderFinished, VkFence fence, const VkCommandBuffer* commandBuffers,
                      std::uint32_t count) {
  if (context == nullptr || imageAvailable == nullptr || renderFinished == nullptr || commandBuffers == nullptr ||
      count == 0) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  // Only colour output waits for the image, so earlier stages such as vertex work can run before
  // it is available.
  const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = imageAvailable;
  submit.pWaitDstStageMask = &waitStage;
  submit.commandBufferCount = count;
  submit.pCommandBuffers = commandBuffers;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = renderFinished;
  return vkQueueSubmit(context->graphicsQueue, 1, &submit, fence);
}

// Queues the image for display once the rendering semaphore has signalled. The raw result is
// returned, so the caller must handle an out-of-date or suboptimal swapchain.
VkResult renderPresent(const VulkanDeviceContext* context, VkSwapchainKHR swapchain, const VkSemaphore* renderFinished,
                       std::uint32_t imageIndex) {
  if (context == nullptr || swapchain == VK_NULL_HANDLE || renderFinished == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = renderFinished;
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain;
  present.pImageIndices = &imageIndex;
  return vkQueuePresentKHR(context->presentQueue, &present);
}

}  // namespace qorv_native
