#pragma once
// The one frame in flight: semaphores and completion fence, the ordered
// command buffers of the frame's one submission, the resources kept alive
// until the GPU is done, the GPU frame timer, and the submit and present
// calls. States: idle, begun, image acquired, fence reset, pending, and idle
// again after a successful wait or a cancellation. Refusals change nothing.
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "qorv_native/gpu_frame_timer.h"

namespace qorv_native {

struct RendererDeviceServices;
struct SwapchainGeneration;
struct VulkanDeviceContext;

// The device functions the frame context calls, all required. The normal
// table holds Vulkan's; tests give their own.
struct FrameOperations {
  PFN_vkCreateSemaphore createSemaphore = nullptr;
  PFN_vkDestroySemaphore destroySemaphore = nullptr;
  PFN_vkCreateFence createFence = nullptr;
  PFN_vkDestroyFence destroyFence = nullptr;
  PFN_vkResetFences resetFences = nullptr;
  PFN_vkWaitForFences waitForFences = nullptr;
  PFN_vkResetCommandPool resetCommandPool = nullptr;
  // Waits until a queue is idle. A present waits on the render-finished
  // semaphore after the frame's fence has signalled, so the graphics and
  // present queues are idled before synchronisation objects are destroyed.
  PFN_vkQueueWaitIdle queueWaitIdle = nullptr;
};

// Vulkan's own functions.
const FrameOperations& vulkanFrameOperations();

// The most command buffers of one frame, and of resources one frame retains.
inline constexpr std::size_t kFrameCommandBufferCapacity = 8;
inline constexpr std::size_t kFrameRetainedResourceCapacity = 1024;

// A function a retained resource is pinned or released with.
using FrameResourceFunction = void (*)(void* resource);

struct FrameRetainedResource {
  void* resource = nullptr;
  FrameResourceFunction retain = nullptr;
  FrameResourceFunction release = nullptr;
};

struct FrameContext {
  const RendererDeviceServices* services = nullptr;
  FrameOperations operations;
  VkSemaphore imageAvailable = VK_NULL_HANDLE;
  VkSemaphore renderFinished = VK_NULL_HANDLE;
  VkFence completionFence = VK_NULL_HANDLE;  // created signalled
  GpuFrameTimer gpuTimer;
  const SwapchainGeneration* generationDescription = nullptr;  // of the begun frame
  std::uint32_t slot = 0;
  std::uint32_t synchronizationGeneration = 0;  // 1 at creation, +1 per recreation
  std::uint32_t generation = 0;                 // of the begun frame
  std::uint32_t imageIndex = 0;                 // the acquired image
  std::uint32_t commandBufferCount = 0;
  VkCommandBuffer commandBuffers[kFrameCommandBufferCapacity] = {};
  std::uint32_t retainedCount = 0;
  FrameRetainedResource retained[kFrameRetainedResourceCapacity] = {};
  bool begun = false;
  bool imageAcquired = false;
  bool fenceReset = false;
  bool submitted = false;  // a submission is pending
};

// frameContextCreateWithOperations with Vulkan's functions and a GPU timer.
FrameContext* frameContextCreate(const RendererDeviceServices* services, std::uint32_t slot);

// Null when the services have no device or an operation is missing; creates
// the synchronisation set (sync generation 1), initialises the GPU timer when
// asked and prints "[renderer-frame] slot=%u lifecycle=one-in-flight
// synchronizationGeneration=%u".
FrameContext* frameContextCreateWithOperations(const RendererDeviceServices* services, std::uint32_t slot,
                                               const FrameOperations& operations, bool withGpuTimer);

// Begins a frame on a valid description (kept by pointer until the frame
// ends): refused while a frame is begun or a submission pending.
bool frameContextBegin(FrameContext* context, const SwapchainGeneration* description);

// Records the acquired image: needs a begun frame without an image, nothing
// pending and an index of the frame's generation.
bool frameContextSetAcquiredImage(FrameContext* context, std::uint32_t imageIndex);

// Appends a command buffer to the submission: only between image
// acquisition and the fence reset, for a non-null buffer, up to 8.
bool frameContextAppendCommandBuffer(FrameContext* context, VkCommandBuffer commandBuffer);

// The frame's command buffers in submission order (null when none) and their
// count.
const VkCommandBuffer* frameContextCommandBuffers(const FrameContext* context);
std::uint32_t frameContextCommandBufferCount(const FrameContext* context);

// Keeps `resource` alive until the frame completes: retain is called once
// now, release once when the frame ends. Only while recording (begun, image
// acquired, before the fence reset). The same resource again answers whether
// its functions are the same; the 1,025th is refused.
bool frameContextRetainResource(FrameContext* context, void* resource, FrameResourceFunction retain,
                                FrameResourceFunction release);

// Resets the completion fence: -3 unless begun with an image, at least one
// command buffer and nothing pending; else the Vulkan result.
std::int32_t frameContextResetCompletionFence(FrameContext* context);

// Marks the submission pending: needs begun, image acquired, fence reset and
// nothing pending.
bool frameContextMarkSubmitted(FrameContext* context);

// Undoes a pending submission that failed: clears the frame and releases its
// resources. Needs a pending submission.
bool frameContextCancelFailedSubmission(FrameContext* context);

// -3 for a null context; 0 at once when nothing is pending; otherwise waits
// on the fence up to `timeoutNanoseconds` and returns a failure unchanged
// (the frame stays pending), or on success clears the frame, releases its
// resources and returns 0.
std::int32_t frameContextWaitForCompletion(FrameContext* context, std::uint64_t timeoutNanoseconds);

// Resets the application command pool for the next frame: -3 while a frame
// is begun or pending, else the Vulkan result.
std::int32_t frameContextResetRecordingPool(FrameContext* context);

// Replaces the synchronisation set (refused while a submission is pending;
// a failure keeps the old set): releases the retained resources, clears the
// frame, raises the synchronisation generation and, once the queues are
// idle, destroys the old set.
bool frameContextRecreateSynchronization(FrameContext* context);

// Accessors; null or false for a null context.
VkSemaphore frameContextImageAvailableSemaphore(const FrameContext* context);
VkSemaphore frameContextRenderFinishedSemaphore(const FrameContext* context);
VkFence frameContextCompletionFence(const FrameContext* context);
GpuFrameTimer* frameContextGpuTimer(FrameContext* context);
bool frameContextHasPendingSubmission(const FrameContext* context);

// Waits for a pending submission and for the queues to be idle, then
// destroys everything and frees the context. When that wait fails other than by device loss it prints one line
// and frees nothing, since the objects may still be in use. Null is ignored.
void frameContextDestroy(FrameContext* context);

// One vkQueueSubmit on the graphics queue: wait on `imageAvailable` at colour
// attachment output, the buffers in order, signal `renderFinished`, then
// `fence`. The Vulkan result.
VkResult renderSubmit(const VulkanDeviceContext* context, const VkSemaphore* imageAvailable,
                      const VkSemaphore* renderFinished, VkFence fence, const VkCommandBuffer* commandBuffers,
                      std::uint32_t count);

// Presents `imageIndex` of `swapchain` on the present queue after
// `renderFinished`. The Vulkan result.
VkResult renderPresent(const VulkanDeviceContext* context, VkSwapchainKHR swapchain, const VkSemaphore* renderFinished,
                       std::uint32_t imageIndex);

}  // namespace qorv_native
