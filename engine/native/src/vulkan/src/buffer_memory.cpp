/*
 * Creates a buffer together with its own memory block, holding both to a byte budget, and destroys
 * the pair again. Creation makes the buffer, asks what memory it needs, allocates and binds, and
 * each failing step undoes the ones before it. The output receives its handles after the bind
 * succeeds, so a failed call leaves it empty.
 */
#include "qorv_native/buffer_memory.h"

#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {

bool tryCreateBudgetedBufferMemory(const VulkanDeviceContext* context, BufferMemory* out, VkDeviceSize size,
                                   VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, const char* name,
                                   std::uint32_t lifetime, std::uint64_t budget, std::uint64_t* allocationSize) {
  if (out == nullptr) return false;
  *out = BufferMemory{};
  // The output has already been cleared here, even for a refused request, so it must not hold a
  // live buffer on entry or its handles are lost.
  if (size == 0 || size > budget || context == nullptr || context->device == VK_NULL_HANDLE) return false;
  const VkDevice device = context->device;

  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) return false;

  VkMemoryRequirements requirements{};
  vkGetBufferMemoryRequirements(device, buffer, &requirements);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = requirements.size;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // The driver may need more than was asked for, so the budget is checked again. A size of 1000
  // with a budget of 1010 passes the first test, but fails here if the driver requires 1024.
  const bool fits = requirements.size >= size && requirements.size <= budget;
  if (!fits ||
      !tryFindMemoryType(context->physicalDevice, requirements.memoryTypeBits, properties, &allocate.memoryTypeIndex) ||
      !tryAllocateVulkanMemory(device, &allocate, name, lifetime, &memory)) {
    vkDestroyBuffer(device, buffer, nullptr);
    return false;
  }
  if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) {
    releaseVulkanMemory(device, &memory);
    vkDestroyBuffer(device, buffer, nullptr);
    return false;
  }
  out->buffer = buffer;
  out->memory = memory;
  // Reports the driver's size, which can exceed the requested one.
  if (allocationSize != nullptr) *allocationSize = requirements.size;
  return true;
}

bool tryCreateNamedBufferMemory(const VulkanDeviceContext* context, BufferMemory* out, VkDeviceSize size,
                                VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, const char* name,
                                std::uint32_t lifetime) {
  return tryCreateBudgetedBufferMemory(context, out, size, usage, properties, name, lifetime, kUnlimitedBudget,
                                       nullptr);
}

void destroyBufferMemory(const VulkanDeviceContext* context, BufferMemory* buffer) {
  if (buffer == nullptr) return;
  const VkDevice device = context != nullptr ? context->device : VK_NULL_HANDLE;
  // The buffer goes before the memory bound to it. Clearing the struct afterwards makes a second
  // call find no handles.
  if (device != VK_NULL_HANDLE && buffer->buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer->buffer, nullptr);
  releaseVulkanMemory(device, &buffer->memory);
  *buffer = BufferMemory{};
}

}  // namespace qorv_native
