#pragma once
// Buffers with bound memory from the named, budgeted allocator. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

// A buffer and the memory bound to it; both null when empty.
struct BufferMemory {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

// A byte budget that never refuses.
inline constexpr std::uint64_t kUnlimitedBudget = ~std::uint64_t{0};

// Creates an exclusive buffer of `size` bytes with memory of `properties`
// under `name` and `lifetime`, bound at offset 0. Refused for a zero size, a
// size or memory requirement above `budget`, or a missing device. Reports the
// allocation size; on failure everything made is released and the output
// cleared.
bool tryCreateBudgetedBufferMemory(const VulkanDeviceContext* context, BufferMemory* out, VkDeviceSize size,
                                   VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, const char* name,
                                   std::uint32_t lifetime, std::uint64_t budget, std::uint64_t* allocationSize);

// The same without a budget.
bool tryCreateNamedBufferMemory(const VulkanDeviceContext* context, BufferMemory* out, VkDeviceSize size,
                                VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, const char* name,
                                std::uint32_t lifetime);

// Destroys the buffer, releases its memory and clears both.
void destroyBufferMemory(const VulkanDeviceContext* context, BufferMemory* buffer);

}  // namespace qorv_native
