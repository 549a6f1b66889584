// The upload runs of the render probe: one staged upload to completion, read
// back through a host-visible buffer and compared with its source.
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "qorv_native/buffer_upload.h"
#include "qorv_native/command_pool.h"
#include "qorv_native/image_upload.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/render_probe.h"
#include "qorv_native/resource_transitions.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

// The device and a command pool of its own for the run.
struct UploadDevice {
  VulkanDeviceContext* context = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;

  // May fail with the context already created; the destructor then still releases it, so callers
  // need no cleanup of their own.
  bool open() {
    context = createVulkanDeviceContext("Vortanis Render Probe");
    if (context == nullptr) return false;
    pool = createCommandPool(context->device, context->graphicsQueueFamilyIndex);
    return pool != VK_NULL_HANDLE;
  }

  ~UploadDevice() {
    if (context != nullptr) {
      // Commands from the pool may still be executing, so the device has to go idle before the
      // pool and then the device context are destroyed.
      vkDeviceWaitIdle(context->device);
      if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(context->device, pool, nullptr);
      destroyVulkanDeviceContext(context);
      terminateWindowSystem();
    }
  }
};

// A deterministic byte pattern that differs from its neighbours and repeats
// only after 251 bytes.
std::vector<std::uint8_t> pattern(std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  // Values run from 3 to 253, so they fit a byte and never match zeroed memory. The i / 251 term
  // shifts each block by one: byte 0 is 3 but byte 251 is 4, so data misplaced by a whole block is
  // also noticed.
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 251 + 3);
  return bytes;
}

// A host-visible buffer the device copies into, and the bytes it then holds.
struct ReadbackBuffer {
  const VulkanDeviceContext* context;
  BufferMemory buffer;

  // A failed creation is not reported here; it shows up later as a null handle, which makes equals
  // return false.
  ReadbackBuffer(const VulkanDeviceContext* c, std::uint64_t length) : context(c) {
    tryCreateNamedBufferMemory(context, &buffer, length, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                               "probe-readback", memory_lifetime::kTransient);
  }
  ~ReadbackBuffer() { destroyBufferMemory(context, &buffer); }

  // Call this only once the copy into the buffer has completed. The memory is host-coherent, so
  // the mapping needs no explicit invalidation.
  bool equals(const std::vector<std::uint8_t>& expected) const {
    void* mapped = nullptr;
    if (buffer.memory == VK_NULL_HANDLE ||
        vkMapMemory(context->device, buffer.memory, 0, expected.size(), 0, &mapped) != VK_SUCCESS) {
      return false;
    }
    const bool same = std::memcmp(mapped, expected.data(), expected.size()) == 0;
    vkUnmapMemory(context->device, buffer.memory);
    return same;
  }
};

// Steps until done: the number of steps that submitted a copy, or nothing
// when a step fails or none can ever move a byte.
template <typename Upload, typename Step>
std::optional<std::uint32_t> run_steps(Upload* upload, Step step) {
  std::uint32_t steps = 0;
  while (true) {
    // Taken before the step, because the step may itself change the fence. It tells a step that
    // was waiting on an earlier copy from one that was free to submit.
    const bool polling = upload->inFlight.fence != VK_NULL_HANDLE;
    std::uint64_t submitted = 0;
    const std::int32_t status = step(upload, &submitted);
    // A step returns 0 when the upload is done and 1 when there is more to do; any other status is
    // a failure. Bytes submitted by the step that returns 0 are not counted.
    if (status == 0) return steps;
    if (status != 1) return std::nullopt;
    if (submitted != 0) {
      ++steps;
    } else if (!polling) {
      return std::nullopt;  // a submitting step that moved nothing: the allowance is too small
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

// Sets failure only when the device cannot be created; an upload that is rejected, stalls or fails
// on the way is reported as refused instead.
RenderProbeUploadResult renderProbeBufferUpload(std::uint64_t bytes, std::uint64_t chunk, std::uint64_t allowance) {
  RenderProbeUploadResult result;
  result.bytes = bytes;
  UploadDevice device;
  if (!device.open()) {
    result.failure = "Failed to create the Vulkan device";
    return result;
  }
  const VulkanDeviceContext* context = device.context;
  BufferUpload upload;
  // The finished buffer is the source of the read-back copy, hence the transfer-source usage.
  if (!beginBufferUpload(context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, chunk, kUnlimitedBudget, kUnlimitedBudget,
                         &upload)) {
    result.refused = true;
    return result;
  }
  const std::vector<std::uint8_t> source = pattern(bytes);
  const std::optional<std::uint32_t> steps = run_steps(&upload, [&](BufferUpload* u, std::uint64_t* submitted) {
    return stepBufferUpload(context, device.pool, u, source.data(), allowance, submitted);
  });
  BufferMemory finished;
  if (!steps || !finishBufferUpload(context, &upload, &finished, nullptr)) {
    while (cancelBufferUpload(context, device.pool, &upload) == 1) std::this_thread::yield();
    // The upload may be destroyed only after cancelling stops returning 1, which means that work
    // is still pending.
    destroyBufferUpload(context, &upload);
    result.refused = true;
    return result;
  }
  result.steps = *steps;
  {
    // The inner scope releases the read-back buffer while the device is still open and before the
    // uploaded buffer is destroyed.
    ReadbackBuffer readback(context, bytes);
    result.equal = tryCopyBuffer(context->device, device.pool, context->graphicsQueue, finished.buffer,
                                 readback.buffer.buffer, 0, 0, bytes) &&
                   readback.equals(source);
  }
  destroyBufferMemory(context, &finished);
  return result;
}

RenderProbeUploadResult renderProbeImageUpload(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                               std::uint64_t stagingPixels) {
  RenderProbeUploadResult result;
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  const std::uint64_t total = imageUploadChainBytes(width, height, levels, format);
  result.bytes = total;
  UploadDevice device;
  if (!device.open()) {
    result.failure = "Failed to create the Vulkan device";
    return result;
  }
  const VulkanDeviceContext* context = device.context;
  ImageUpload upload;
  // The 2^40 limit keeps stagingPixels * 4, the byte size at four bytes per RGBA8 pixel, at 2^42
  // or less, so the product cannot wrap. An empty chain is refused before any upload starts.
  if (total == 0 || stagingPixels > (std::uint64_t{1} << 40) ||
      !beginImageUpload(context, width, height, levels, format, total, stagingPixels * 4, kUnlimitedBudget,
                        kUnlimitedBudget, &upload)) {
    result.refused = true;
    return result;
  }
  const std::vector<std::uint8_t> source = pattern(total);
  // The allowance is the whole chain, so the staging size given to beginImageUpload is what can
  // split this upload into several steps.
  const std::optional<std::uint32_t> steps = run_steps(&upload, [&](ImageUpload* u, std::uint64_t* submitted) {
    return stepImageUpload(context, device.pool, u, source.data(), total, submitted);
  });
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (!steps || !finishImageUpload(context, &upload, &image, &memory, nullptr)) {
    while (cancelImageUpload(context, device.pool, &upload) == 1) std::this_thread::yield();
    destroyImageUpload(context, &upload);
    result.refused = true;
    return result;
  }
  result.steps = *steps;
  {
    // Every level, from shader-read layout, into the read-back buffer level
    // after level, as the source holds them.
    ReadbackBuffer readback(context, total);
    // A 32-bit extent has at most 32 mip levels, so a full chain fits.
    VkBufferImageCopy regions[32];
    mipChainCopyRegions(width, height, levels, regions);
    VkCommandBuffer commands = beginSingleTimeCommands(context->device, device.pool);
    TransitionBatch batch;
    VkImageMemoryBarrier barrier{};
    // The chain stops at the first failure, so no barrier is recorded without a command buffer and
    // a read-back buffer to copy into.
    bool recorded = commands != VK_NULL_HANDLE && readback.buffer.buffer != VK_NULL_HANDLE &&
                    rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, levels,
                                                image_use::kShaderRead, image_use::kTransferSource, &barrier) &&
                    rendererRecordResourceTransitions(commands, &batch, nullptr, 0, &barrier, 1);
    if (recorded) {
      vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer.buffer, levels,
                             regions);
      VkBufferMemoryBarrier hostRead{};
      // The batch still holds the image transition that was already recorded, so it is reset
      // before the buffer barrier is planned.
      rendererTransitionBatchInitialize(&batch);
      // Makes the transfer writes available to host reads; without this barrier the mapped bytes
      // need not show the copy, even on coherent memory.
      recorded = rendererPlanBufferTransition(&batch, readback.buffer.buffer, 0, total, buffer_use::kTransferWrite,
                                              buffer_use::kHostRead, &hostRead) &&
                 rendererRecordResourceTransitions(commands, &batch, &hostRead, 1, nullptr, 0);
    }
    if (recorded) {
      // The comparison runs only if the submission succeeded, so equal stays unset by stale buffer
      // contents.
      result.equal = endSingleTimeCommands(context->device, device.pool, commands, context->graphicsQueue) &&
                     readback.equals(source);
    } else {
      abortSingleTimeCommands(context->device, device.pool, &commands);
    }
  }
  // finishImageUpload handed over both the image and its memory, so they are released here, the
  // image before the memory bound to it.
  vkDestroyImage(context->device, image, nullptr);
  releaseVulkanMemory(context->device, &memory);
  return result;
}

}  // namespace qorv_native
