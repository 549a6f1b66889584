#pragma once
// Descriptor sets counted process-wide, so a run can report sets that were
// never returned. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// Allocates one set of `layout` from `pool`; on success counts it. Returns the
// Vulkan result.
VkResult allocateDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                               VkDescriptorSet* set);

// Frees the set to its pool and clears it, counting the release: 0 without
// work for a null set, -3 for a null pool, else the Vulkan result.
std::int32_t releaseDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSet* set);

std::uint64_t getLiveManagedDescriptorSetCount();
std::uint64_t getPeakManagedDescriptorSetCount();
std::uint64_t getManagedDescriptorSetAllocationCount();
std::uint64_t getManagedDescriptorSetReleaseCount();

}  // namespace qorv_native
