// The named allocator: a fixed ledger of live device allocations and the
// process-wide memory telemetry.
#include "qorv_native/vulkan_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qorv_native {
namespace {

// Process-wide state, main thread only.
VulkanMemoryAllocationRecord g_ledger[kVulkanMemoryLedgerCapacity];
VulkanMemoryTelemetry g_telemetry;
// Allocating and freeing go through this pair, so vulkanMemoryUseFunctions can swap both while the
// ledger logic stays the same.
VulkanMemoryFunctions g_functions{vkAllocateMemory, vkFreeMemory};

void record_name(char (&out)[kVulkanMemoryNameBytes], const char* name) {
  if (name == nullptr || name[0] == '\0') name = "unnamed";
  // strnlen bounds the read and leaves room for the terminator, so a name longer than the field is
  // cut short.
  const std::size_t length = ::strnlen(name, kVulkanMemoryNameBytes - 1);
  std::memcpy(out, name, length);
  out[length] = '\0';
}

}  // namespace

const char* vulkanMemoryLifetimeName(std::uint32_t lifetime) {
  switch (lifetime) {
    case memory_lifetime::kTransient:
      return "transient";
    case memory_lifetime::kFrame:
      return "frame";
    case memory_lifetime::kSwapchain:
      return "swapchain";
    case memory_lifetime::kScene:
      return "scene";
    case memory_lifetime::kApplication:
      return "application";
    default:
      return "unknown";
  }
}

// Takes the first type that typeBits allows and that has all the required flags. With typeBits
// 0b0110, type 0 is skipped whatever its flags, and type 2 is taken only if type 1 lacks a flag.
// Vulkan has at most 32 memory types, so the shift stays in range.
bool tryFindMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags required,
                       std::uint32_t* index) {
  if (physicalDevice != VK_NULL_HANDLE && index != nullptr) {
    VkPhysicalDeviceMemoryProperties properties{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
      if ((typeBits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & required) == required) {
        *index = i;
        return true;
      }
    }
  }
  std::fprintf(stderr, "Failed to find suitable memory type\n");
  return false;
}

bool tryAllocateVulkanMemory(VkDevice device, const VkMemoryAllocateInfo* info, const char* name,
                             std::uint32_t lifetime, VkDeviceMemory* memory) {
  if (device == VK_NULL_HANDLE || info == nullptr || memory == nullptr || info->allocationSize == 0) {
    ++g_telemetry.failedAllocations;
    return false;
  }
  // The slot is found before the device is asked, so a full ledger refuses the request instead of
  // leaving an allocation that nothing tracks.
  VulkanMemoryAllocationRecord* slot = nullptr;
  for (VulkanMemoryAllocationRecord& record : g_ledger) {
    if (record.memory == VK_NULL_HANDLE) {
      slot = &record;
      break;
    }
  }
  if (slot == nullptr) {
    ++g_telemetry.ledgerFullRefusals;
    return false;
  }
  VkDeviceMemory allocated = VK_NULL_HANDLE;
  if (g_functions.allocate(device, info, nullptr, &allocated) != VK_SUCCESS || allocated == VK_NULL_HANDLE) {
    ++g_telemetry.failedAllocations;
    return false;
  }
  // The lifetime indexes the per-lifetime arrays below, so a value above kApplication is counted
  // as kApplication.
  const std::uint32_t kind = std::min(lifetime, memory_lifetime::kApplication);
  slot->memory = allocated;
  slot->size = info->allocationSize;
  slot->memoryTypeIndex = info->memoryTypeIndex;
  slot->lifetime = kind;
  record_name(slot->name, name);

  VulkanMemoryTelemetry& t = g_telemetry;
  ++t.liveAllocations;
  ++t.totalAllocations;
  ++t.liveAllocationsByLifetime[kind];
  t.liveBytes += info->allocationSize;
  t.totalBytes += info->allocationSize;
  t.liveBytesByLifetime[kind] += info->allocationSize;
  // Peaks are taken after the live counts have grown, so they include this allocation.
  t.peakLiveAllocations = std::max(t.peakLiveAllocations, t.liveAllocations);
  t.peakLiveBytes = std::max(t.peakLiveBytes, t.liveBytes);
  *memory = allocated;
  return true;
}

// Undoes the bookkeeping from the recorded size and lifetime, then frees. A handle the ledger does
// not hold is counted in unknownReleases and still goes to the free function. The caller's handle
// is cleared, so a second call through the same pointer does nothing.
void releaseVulkanMemory(VkDevice device, VkDeviceMemory* memory) {
  if (memory == nullptr || *memory == VK_NULL_HANDLE) return;
  VulkanMemoryTelemetry& t = g_telemetry;
  VulkanMemoryAllocationRecord* found = nullptr;
  for (VulkanMemoryAllocationRecord& record : g_ledger) {
    if (record.memory == *memory) {
      found = &record;
      break;
    }
  }
  if (found != nullptr) {
    --t.liveAllocations;
    t.liveBytes -= found->size;
    --t.liveAllocationsByLifetime[found->lifetime];
    t.liveBytesByLifetime[found->lifetime] -= found->size;
    ++t.totalReleases;
    *found = VulkanMemoryAllocationRecord{};
  } else {
    ++t.unknownReleases;
  }
  if (device != VK_NULL_HANDLE) g_functions.free(device, *memory, nullptr);
  *memory = VK_NULL_HANDLE;
}

void getVulkanMemoryTelemetry(VulkanMemoryTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = g_telemetry;
}

// Returns the number of live records even beyond capacity, so a first call with null gives the
// size to reserve. With 5 live and capacity 3, three records are written and 5 comes back.
std::uint64_t copyLiveVulkanMemoryAllocations(VulkanMemoryAllocationRecord* records, std::uint64_t capacity) {
  std::uint64_t live = 0;
  for (const VulkanMemoryAllocationRecord& record : g_ledger) {
    if (record.memory == VK_NULL_HANDLE) continue;
    if (records != nullptr && live < capacity) records[live] = record;
    ++live;
  }
  return live;
}

void vulkanMemoryUseFunctions(const VulkanMemoryFunctions* functions) {
  g_functions = functions != nullptr ? *functions : VulkanMemoryFunctions{vkAllocateMemory, vkFreeMemory};
}

// Clears records and counters but frees no device memory and keeps the installed functions. An
// allocation still live at this point would later be counted as an unknown release.
void vulkanMemoryResetLedger() {
  std::fill(std::begin(g_ledger), std::end(g_ledger), VulkanMemoryAllocationRecord{});
  g_telemetry = VulkanMemoryTelemetry{};
}

}  // namespace qorv_native
