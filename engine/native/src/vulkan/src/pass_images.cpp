/*
 * Pairs the per-image framebuffers with their command buffers so that a failed allocation leaves
 * neither behind, and releases both together.
 */
#include "pass_images.h"

#include <cstdlib>

#include "qorv_native/command_pool.h"
#include "qorv_native/framebuffers.h"

namespace qorv_native {

bool allocatePassCommandBuffers(VkDevice device, VkCommandPool pool, VkFramebuffer* framebuffers, std::uint32_t count,
                                VkCommandBuffer** commandBuffers) {
  *commandBuffers = framebuffers != nullptr ? allocateCommandBuffers(device, pool, count) : nullptr;
  if (*commandBuffers != nullptr) return true;
  destroySwapChainFramebuffers(device, framebuffers, count);
  return false;
}

void freePassImages(VkDevice device, VkCommandPool pool, VkFramebuffer* framebuffers, VkCommandBuffer* commandBuffers,
                    std::uint32_t count) {
  // The handles go back to the pool before their array is freed, since Vulkan reads them from it.
  // The array must come from the malloc family.
  if (commandBuffers != nullptr) {
    if (count != 0 && device != VK_NULL_HANDLE) vkFreeCommandBuffers(device, pool, count, commandBuffers);
    std::free(commandBuffers);
  }
  destroySwapChainFramebuffers(device, framebuffers, count);
}

}  // namespace qorv_native
