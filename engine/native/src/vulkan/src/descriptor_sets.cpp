/*
 * Allocates and frees single descriptor sets while keeping process-wide counts of live, peak,
 * allocated and released sets. The live count is meaningful as long as sets made here are also
 * released here.
 */
#include "qorv_native/descriptor_sets.h"

#include <algorithm>

namespace qorv_native {
namespace {

// Process-wide counters, main thread only.
std::uint64_t g_live = 0;
std::uint64_t g_peak = 0;
std::uint64_t g_allocations = 0;
std::uint64_t g_releases = 0;

}  // namespace

VkResult allocateDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                               VkDescriptorSet* set) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || layout == VK_NULL_HANDLE || set == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  // Counters move on success alone, so an exhausted pool does not disturb them.
  const VkResult result = vkAllocateDescriptorSets(device, &info, set);
  if (result == VK_SUCCESS) {
    ++g_allocations;
    ++g_live;
    g_peak = std::max(g_peak, g_live);
  }
  return result;
}

std::int32_t releaseDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSet* set) {
  // A null handle counts as already released, which makes a second release of the same variable
  // harmless.
  if (set == nullptr || *set == VK_NULL_HANDLE) return 0;
  if (pool == VK_NULL_HANDLE) return -3;
  // Vulkan requires the pool to have been created with the free-descriptor-set flag. The handle is
  // cleared and the release counted whatever the result.
  const VkResult result = vkFreeDescriptorSets(device, pool, 1, set);
  *set = VK_NULL_HANDLE;
  // Keeps the unsigned count from wrapping when a set allocated elsewhere is released here.
  if (g_live > 0) --g_live;
  ++g_releases;
  return result;
}

std::uint64_t getLiveManagedDescriptorSetCount() { return g_live; }
std::uint64_t getPeakManagedDescriptorSetCount() { return g_peak; }
std::uint64_t getManagedDescriptorSetAllocationCount() { return g_allocations; }
std::uint64_t getManagedDescriptorSetReleaseCount() { return g_releases; }

}  // namespace qorv_native
