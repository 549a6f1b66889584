#pragma once
// Every device allocation of the renderer goes through one allocator that
// names it, sorts it into a lifetime class and counts it in a fixed ledger of
// live allocations, for telemetry and the leak report at exit. The ledger,
// the telemetry and the allocation functions are process-global and
// unsynchronised: main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Lifetime classes of an allocation; a class above 4 is recorded as 4.
namespace memory_lifetime {
inline constexpr std::uint32_t kTransient = 0;
inline constexpr std::uint32_t kFrame = 1;
inline constexpr std::uint32_t kSwapchain = 2;
inline constexpr std::uint32_t kScene = 3;
inline constexpr std::uint32_t kApplication = 4;
inline constexpr std::uint32_t kCount = 5;
}  // namespace memory_lifetime

// The most live allocations the ledger holds; one more is refused before the
// device is asked.
inline constexpr std::size_t kVulkanMemoryLedgerCapacity = 2048;
// Bytes of a recorded name: at most 47 characters and a NUL.
inline constexpr std::size_t kVulkanMemoryNameBytes = 48;

// One live allocation (a ledger slot, or a caller's copy of one).
struct VulkanMemoryAllocationRecord {
  VkDeviceMemory memory = VK_NULL_HANDLE;  // null: the slot is free
  std::uint64_t size = 0;                  // bytes
  std::uint32_t memoryTypeIndex = 0;
  std::uint32_t lifetime = 0;              // 0 to 4
  char name[kVulkanMemoryNameBytes] = {};  // "unnamed" for a null or empty name
};

struct VulkanMemoryTelemetry {
  std::uint64_t liveAllocations = 0;
  std::uint64_t peakLiveAllocations = 0;
  std::uint64_t totalAllocations = 0;
  std::uint64_t totalReleases = 0;
  std::uint64_t failedAllocations = 0;   // refused arguments or a device refusal
  std::uint64_t ledgerFullRefusals = 0;  // refused because all ledger slots were in use
  std::uint64_t unknownReleases = 0;     // releases of memory the ledger did not hold
  std::uint64_t liveBytes = 0;
  std::uint64_t peakLiveBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t liveAllocationsByLifetime[memory_lifetime::kCount] = {};
  std::uint64_t liveBytesByLifetime[memory_lifetime::kCount] = {};
};

// "transient", "frame", "swapchain", "scene", "application"; "unknown" above 4.
const char* vulkanMemoryLifetimeName(std::uint32_t lifetime);

// The lowest memory type allowed by `typeBits` whose flags hold every one of
// `required`; false (after "Failed to find suitable memory type") when none.
bool tryFindMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags required,
                       std::uint32_t* index);

// Allocates device memory and records it in the first free ledger slot.
// Refused (counted as a failed allocation) for a null device, info or output
// or a zero size; refused without asking the device when the ledger is full.
bool tryAllocateVulkanMemory(VkDevice device, const VkMemoryAllocateInfo* info, const char* name,
                             std::uint32_t lifetime, VkDeviceMemory* memory);

// Frees the memory and clears the handle, removing it from the ledger (memory
// the ledger does not know is freed too and counted apart). A null handle is
// ignored.
void releaseVulkanMemory(VkDevice device, VkDeviceMemory* memory);

// A copy of the telemetry.
void getVulkanMemoryTelemetry(VulkanMemoryTelemetry* telemetry);

// The number of live allocations; with `records`, copies up to `capacity` of
// them in ledger slot order.
std::uint64_t copyLiveVulkanMemoryAllocations(VulkanMemoryAllocationRecord* records, std::uint64_t capacity);

// The functions that reach the device. The loader's by default; a test gives
// its own to count allocations without a device.
struct VulkanMemoryFunctions {
  PFN_vkAllocateMemory allocate = nullptr;
  PFN_vkFreeMemory free = nullptr;
};

// Uses `functions` from now on; null restores the loader's.
void vulkanMemoryUseFunctions(const VulkanMemoryFunctions* functions);

// Forgets every ledger record and counter, without freeing anything (tests
// that start from an empty ledger).
void vulkanMemoryResetLedger();

}  // namespace qorv_native
