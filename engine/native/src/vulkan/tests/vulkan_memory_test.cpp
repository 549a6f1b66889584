// The allocation ledger and its telemetry over scripted allocation
// functions, and the argument checks of the buffer, image, framebuffer and
// descriptor helpers, without a device.
#include "qorv_native/vulkan_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_handles.h"
#include "qorv_native/batch_upload_buffer.h"
#include "qorv_native/buffer_upload.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/framebuffers.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/image_upload.h"
#include "qorv_native/vulkan_device_context.h"

namespace vulkan_memory_test {
namespace {

using qorv_native_test::fake_handle;
using namespace qorv_native;

// Swaps the ledger's allocate and free functions for scripted ones that hand out numbered handles,
// count requests and note what was freed, so that counters, names and the capacity limit can be
// checked exactly. LedgerTest clears the ledger and installs the functions before each test and
// undoes both afterwards, because that state is shared by the whole process. The remaining tests
// need no scripted functions: they compute sizes, or pass arguments that the helpers must settle
// by their own checks, since the made-up handles cannot be given to a driver.
std::uintptr_t g_next_memory = 0x10000;
// Counts requests that reach the device functions, refused ones included. Comparing it with the
// telemetry tells a refusal by the ledger from one by the device.
std::uint64_t g_allocations = 0;
std::vector<VkDeviceMemory> g_freed;

// Every call gives a new handle. The number is not reset between tests, so a handle left from an
// earlier test cannot match a later record.
VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                        VkDeviceMemory* memory) {
  ++g_allocations;
  *memory = fake_handle<VkDeviceMemory>(g_next_memory++);
  return VK_SUCCESS;
}
// Fails without writing the output handle, and still counts the request.
VKAPI_ATTR VkResult VKAPI_CALL refuse(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                      VkDeviceMemory*) {
  ++g_allocations;
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR void VKAPI_CALL free_memory(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
  g_freed.push_back(memory);
}

const VkDevice kDevice = fake_handle<VkDevice>(0x10);

// Resets the request count and the freed list along with the ledger, so each test can compare
// absolute numbers. Only the handle numbering runs on.
class LedgerTest : public testing::Test {
 protected:
  void SetUp() override {
    vulkanMemoryResetLedger();
    g_allocations = 0;
    g_freed.clear();
    const VulkanMemoryFunctions scripted{allocate, free_memory};
    vulkanMemoryUseFunctions(&scripted);
  }
  void TearDown() override {
    vulkanMemoryUseFunctions(nullptr);
    // Clears records of made-up handles that a failed test may have left, which would otherwise
    // count as live allocations in a later test.
    vulkanMemoryResetLedger();
  }

  static VkMemoryAllocateInfo info(VkDeviceSize size, std::uint32_t type = 0) {
    VkMemoryAllocateInfo i{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    i.allocationSize = size;
    i.memoryTypeIndex = type;
    return i;
  }

  static VulkanMemoryTelemetry telemetry() {
    VulkanMemoryTelemetry t;
    getVulkanMemoryTelemetry(&t);
    return t;
  }
};

// Allocates 100 and 30 bytes under different lifetimes and then releases the 100. Live values fall
// from 130 to 30 bytes, while the peaks and the running totals keep 2 allocations and 130 bytes.
TEST_F(LedgerTest, CountsLiveAndPeakAllocationsByLifetime) {
  VkDeviceMemory a = VK_NULL_HANDLE;
  VkDeviceMemory b = VK_NULL_HANDLE;
  const VkMemoryAllocateInfo hundred = info(100, 2);
  const VkMemoryAllocateInfo thirty = info(30);
  ASSERT_TRUE(tryAllocateVulkanMemory(kDevice, &hundred, "scene-mesh", memory_lifetime::kScene, &a));
  ASSERT_TRUE(tryAllocateVulkanMemory(kDevice, &thirty, "frame-uniforms", memory_lifetime::kFrame, &b));
  VulkanMemoryTelemetry t = telemetry();
  EXPECT_EQ(t.liveAllocations, 2u);
  EXPECT_EQ(t.liveBytes, 130u);
  EXPECT_EQ(t.liveAllocationsByLifetime[memory_lifetime::kScene], 1u);
  EXPECT_EQ(t.liveBytesByLifetime[memory_lifetime::kFrame], 30u);
  releaseVulkanMemory(kDevice, &a);
  // The release clears the caller's handle, which is what makes a repeated release harmless
  // further down.
  EXPECT_EQ(a, VK_NULL_HANDLE);
  t = telemetry();
  EXPECT_EQ(t.liveAllocations, 1u);
  EXPECT_EQ(t.liveBytes, 30u);
  EXPECT_EQ(t.peakLiveAllocations, 2u);
  EXPECT_EQ(t.peakLiveBytes, 130u);
  EXPECT_EQ(t.totalAllocations, 2u);
  EXPECT_EQ(t.totalReleases, 1u);
  EXPECT_EQ(t.totalBytes, 130u);
  EXPECT_EQ(t.liveBytesByLifetime[memory_lifetime::kScene], 0u);

  VulkanMemoryAllocationRecord live[4];
  ASSERT_EQ(copyLiveVulkanMemoryAllocations(live, 4), 1u);
  EXPECT_STREQ(live[0].name, "frame-uniforms");
  EXPECT_EQ(live[0].size, 30u);
  // With no array and no room the call still returns the number of live records, so a caller can
  // ask for the count first.
  EXPECT_EQ(copyLiveVulkanMemoryAllocations(nullptr, 0), 1u);
  releaseVulkanMemory(kDevice, &b);
  releaseVulkanMemory(kDevice, &b);  // null now: ignored
  EXPECT_EQ(telemetry().totalReleases, 2u);
  EXPECT_EQ(g_freed.size(), 2u);
}

// Unusual names and lifetimes are adjusted, not refused: 60 characters are cut to 47, an empty or
// null name becomes "unnamed", and lifetime 7 is stored as application.
TEST_F(LedgerTest, NamesAreCutAt47AndLifetimesAbove4AreApplication) {
  const std::string sixty(60, 'n');
  struct Row {
    const char* name;
    std::uint32_t lifetime;
    std::string expectedName;
    std::uint32_t expectedLifetime;
  };
  const Row rows[] = {
      {sixty.c_str(), memory_lifetime::kScene, std::string(47, 'n'), memory_lifetime::kScene},
      {"", memory_lifetime::kTransient, "unnamed", memory_lifetime::kTransient},
      {nullptr, memory_lifetime::kSwapchain, "unnamed", memory_lifetime::kSwapchain},
      {"class-seven", 7, "class-seven", memory_lifetime::kApplication},
  };
  for (const Row& r : rows) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkMemoryAllocateInfo sixtyFour = info(64);
    ASSERT_TRUE(tryAllocateVulkanMemory(kDevice, &sixtyFour, r.name, r.lifetime, &memory));
    VulkanMemoryAllocationRecord record;
    // Each pass releases its allocation, so the ledger holds exactly the record of the current
    // row.
    ASSERT_EQ(copyLiveVulkanMemoryAllocations(&record, 1), 1u);
    EXPECT_EQ(std::string(record.name), r.expectedName);
    EXPECT_EQ(record.lifetime, r.expectedLifetime);
    releaseVulkanMemory(kDevice, &memory);
  }
  // The name lookup does not share the fallback used for storing: 7 is recorded as application,
  // but asking for the name of 7 itself gives "unknown".
  EXPECT_STREQ(vulkanMemoryLifetimeName(7), "unknown");
  EXPECT_STREQ(vulkanMemoryLifetimeName(memory_lifetime::kApplication), "application");
  EXPECT_STREQ(vulkanMemoryLifetimeName(memory_lifetime::kTransient), "transient");
}

// The ledger has a fixed number of slots and must keep a record of each live allocation. A full
// ledger therefore refuses first; asking the device would yield memory that it could not track.
TEST_F(LedgerTest, The2049thLiveAllocationIsRefusedWithoutAskingTheDevice) {
  std::vector<VkDeviceMemory> memories(kVulkanMemoryLedgerCapacity);
  const VkMemoryAllocateInfo one = info(1);
  for (VkDeviceMemory& memory : memories) ASSERT_TRUE(tryAllocateVulkanMemory(kDevice, &one, "x", 0, &memory));
  ASSERT_EQ(g_allocations, kVulkanMemoryLedgerCapacity);
  VkDeviceMemory extra = VK_NULL_HANDLE;
  EXPECT_FALSE(tryAllocateVulkanMemory(kDevice, &one, "x", 0, &extra));
  EXPECT_EQ(extra, VK_NULL_HANDLE);
  EXPECT_EQ(g_allocations, kVulkanMemoryLedgerCapacity) << "the device was not asked";
  // A full ledger has its own counter and does not add to the failed allocations.
  EXPECT_EQ(telemetry().ledgerFullRefusals, 1u);
  EXPECT_EQ(telemetry().failedAllocations, 0u);
  // A freed slot takes the next allocation.
  releaseVulkanMemory(kDevice, &memories[100]);
  EXPECT_TRUE(tryAllocateVulkanMemory(kDevice, &one, "x", 0, &extra));
  // Slot 100 was released above and its handle is null, so the loop passes over it, and `extra` is
  // released separately.
  for (VkDeviceMemory& memory : memories) releaseVulkanMemory(kDevice, &memory);
  releaseVulkanMemory(kDevice, &extra);
  EXPECT_EQ(telemetry().liveAllocations, 0u);
}

// Separates failed allocations from releases of memory that the ledger never recorded.
TEST_F(LedgerTest, RefusalsAndUnknownReleasesAreCountedApart) {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  const VkMemoryAllocateInfo zero = info(0);
  const VkMemoryAllocateInfo one = info(1);
  EXPECT_FALSE(tryAllocateVulkanMemory(kDevice, &zero, "x", 0, &memory));
  EXPECT_FALSE(tryAllocateVulkanMemory(VK_NULL_HANDLE, &one, "x", 0, &memory));
  EXPECT_FALSE(tryAllocateVulkanMemory(kDevice, nullptr, "x", 0, &memory));
  const VulkanMemoryFunctions refusing{refuse, free_memory};
  vulkanMemoryUseFunctions(&refusing);
  EXPECT_FALSE(tryAllocateVulkanMemory(kDevice, &one, "x", 0, &memory));
  // The four failures are the zero size, the null device, the null allocation info and the
  // device's own refusal. Only the last got as far as the scripted function, hence one request.
  EXPECT_EQ(telemetry().failedAllocations, 4u);
  EXPECT_EQ(g_allocations, 1u);

  // This handle never came from the ledger. Its release goes to the unknown counter and leaves
  // totalReleases alone, so the totals still match recorded allocations.
  VkDeviceMemory stranger = fake_handle<VkDeviceMemory>(0x9999);
  releaseVulkanMemory(kDevice, &stranger);
  EXPECT_EQ(telemetry().unknownReleases, 1u);
  EXPECT_EQ(telemetry().totalReleases, 0u);
  ASSERT_EQ(g_freed.size(), 1u) << "unknown memory is freed too";
  EXPECT_EQ(g_freed[0], fake_handle<VkDeviceMemory>(0x9999));
}

// The longer side decides the count: 256 halves eight times to reach 1, which makes nine levels
// even when the other side is 1 from the start. An empty extent has no levels.
TEST(ImageHelpers, MipLevelsStopAtOneByOne) {
  EXPECT_EQ(fullMipLevelCount(256, 1), 9u);
  EXPECT_EQ(fullMipLevelCount(4, 4), 3u);
  EXPECT_EQ(fullMipLevelCount(1, 1), 1u);
  EXPECT_EQ(fullMipLevelCount(0, 0), 0u);
  // A tenth level of a 256 x 1 image is refused before the device is asked.
  VkImage image = fake_handle<VkImage>(1);
  // Both outputs start as non-null handles to prove that a refusal clears them, so that a caller
  // cannot go on to use or release stale values.
  VkDeviceMemory memory = fake_handle<VkDeviceMemory>(1);
  EXPECT_FALSE(createBudgetedImageWithMipLevels(kDevice, fake_handle<VkPhysicalDevice>(2), 256, 1, 10,
                                                VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL,
                                                VK_IMAGE_USAGE_SAMPLED_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &image,
                                                &memory, "x", 0, kUnlimitedBudget, nullptr));
  EXPECT_EQ(image, VK_NULL_HANDLE);
  EXPECT_EQ(memory, VK_NULL_HANDLE);
  // Two levels from 31 would include level 32, but an image with 32-bit sides has at most 32
  // levels, numbered 0 to 31. The call after it has a valid range and no aspect.
  EXPECT_EQ(createImageViewForMipRange(kDevice, fake_handle<VkImage>(1), VK_FORMAT_R8G8B8A8_UNORM,
                                       VK_IMAGE_ASPECT_COLOR_BIT, 31, 2),
            VK_NULL_HANDLE);
  EXPECT_EQ(createImageViewForMipRange(kDevice, fake_handle<VkImage>(1), VK_FORMAT_R8G8B8A8_UNORM, 0, 0, 1),
            VK_NULL_HANDLE);
}

// Each call lacks one thing: images, width, render pass or device. The result is a null array, and
// the destroy call accepts such an array even with a count of 3, so cleanup after a failed
// creation needs no check of its own.
TEST(Framebuffers, RefuseEmptyAndMissingInputs) {
  const VkImageView views[2] = {fake_handle<VkImageView>(1), fake_handle<VkImageView>(2)};
  const VkRenderPass pass = fake_handle<VkRenderPass>(3);
  EXPECT_EQ(createColorOnlyFramebuffers(kDevice, views, 0, {640, 360}, pass), nullptr);
  EXPECT_EQ(createColorOnlyFramebuffers(kDevice, views, 2, {0, 360}, pass), nullptr);
  EXPECT_EQ(createColorDepthImageViewFramebuffers(kDevice, views, views[0], 2, {640, 360}, VK_NULL_HANDLE), nullptr);
  EXPECT_EQ(createSharedColorDepthFramebuffers(VK_NULL_HANDLE, views[0], views[1], 2, {640, 360}, pass), nullptr);
  destroySwapChainFramebuffers(kDevice, nullptr, 3);
}

// Returns 0 when there is no set to release and -3 when there is a set but no pool to return it
// to. In the second case the handle is kept, so the caller still has the set. Neither case may
// change the counters.
TEST(DescriptorSets, ReleasingNothingTouchesNoCounter) {
  const std::uint64_t releases = getManagedDescriptorSetReleaseCount();
  VkDescriptorSet none = VK_NULL_HANDLE;
  EXPECT_EQ(releaseDescriptorSet(kDevice, fake_handle<VkDescriptorPool>(1), &none), 0);
  EXPECT_EQ(releaseDescriptorSet(kDevice, fake_handle<VkDescriptorPool>(1), nullptr), 0);
  VkDescriptorSet set = fake_handle<VkDescriptorSet>(2);
  EXPECT_EQ(releaseDescriptorSet(kDevice, VK_NULL_HANDLE, &set), -3);
  EXPECT_EQ(set, fake_handle<VkDescriptorSet>(2));
  EXPECT_EQ(getManagedDescriptorSetReleaseCount(), releases);
  EXPECT_EQ(getLiveManagedDescriptorSetCount(), 0u);
}

// A chain's size is the sum of its levels times the pixel size: 16 + 4 + 1 pixels make 84 bytes at
// 4 bytes each and 168 at 8. A result of 0 marks a chain that cannot be uploaded, and the begin
// calls rely on the same size rule.
TEST(Uploads, ChainSizesAndRefusalsBeforeAnyAllocation) {
  EXPECT_EQ(imageUploadChainBytes(4, 4, 3, VK_FORMAT_R8G8B8A8_UNORM), 84u);
  EXPECT_EQ(imageUploadChainBytes(4, 4, 4, VK_FORMAT_R8G8B8A8_UNORM), 0u) << "a level below 1 x 1";
  EXPECT_EQ(imageUploadChainBytes(2, 1, 2, VK_FORMAT_R8G8B8A8_SRGB), 12u);
  EXPECT_EQ(imageUploadChainBytes(4, 4, 3, VK_FORMAT_R16G16B16A16_SFLOAT), 168u);
  EXPECT_EQ(imageUploadChainBytes(4, 4, 1, VK_FORMAT_R8G8B8_UNORM), 0u) << "not an upload format";
  // 2^16 x 2^16 pixels of 8 bytes are 2^35 bytes, which overflows 32 bits; the arithmetic has to
  // be 64-bit throughout.
  EXPECT_EQ(imageUploadChainBytes(65536, 65536, 1, VK_FORMAT_R16G16B16A16_SFLOAT), std::uint64_t{1} << 35);

  // Refused by their rules before anything is allocated (the fake device is
  // never reached).
  VulkanDeviceContext context;
  // Only the device handle is set, so the calls below get past a null check on the device and are
  // refused for their sizes.
  context.device = kDevice;
  BufferUpload buffer;
  EXPECT_FALSE(beginBufferUpload(&context, 10, 0, 64, kUnlimitedBudget, kUnlimitedBudget, &buffer)) << "not x4";
  EXPECT_FALSE(beginBufferUpload(&context, 0, 0, 64, kUnlimitedBudget, kUnlimitedBudget, &buffer));
  EXPECT_FALSE(beginBufferUpload(&context, 8, 0, 3, kUnlimitedBudget, kUnlimitedBudget, &buffer)) << "chunk < 4";
  ImageUpload image;
  // A 4 x 4 image has three levels, so asking for a fourth is refused even though 84 is the right
  // total for three.
  EXPECT_FALSE(beginImageUpload(&context, 4, 4, 4, VK_FORMAT_R8G8B8A8_UNORM, 84, 64, kUnlimitedBudget, kUnlimitedBudget,
                                &image));
  EXPECT_FALSE(
      beginImageUpload(&context, 4, 4, 3, VK_FORMAT_R8G8B8A8_UNORM, 80, 64, kUnlimitedBudget, kUnlimitedBudget, &image))
      << "the total must be the chain's";
  EXPECT_FALSE(
      beginImageUpload(&context, 4, 4, 3, VK_FORMAT_R8G8B8A8_UNORM, 84, 3, kUnlimitedBudget, kUnlimitedBudget, &image))
      << "less than a pixel of staging";
  // Starts at 1 to prove that a refused step still writes 0. The record is idle after the failed
  // begins and gives -3, the same status as a cancelled upload.
  std::uint64_t submitted = 1;
  EXPECT_EQ(stepBufferUpload(&context, fake_handle<VkCommandPool>(1), &buffer, "", 64, &submitted), -3) << "not begun";
  EXPECT_EQ(submitted, 0u);

  BatchUploadBuffer batch;
  // Asking for 0 bytes succeeds without creating a buffer, so the made-up device is enough. With
  // nothing mapped, even a single byte has no write target.
  EXPECT_TRUE(batchUploadBufferEnsure(&context, &batch, 0));
  EXPECT_FALSE(batchUploadBufferEnsure(&context, &batch, kBatchUploadMaxBytes + 1));
  EXPECT_EQ(batchUploadBufferWriteTarget(&batch, 0, 1), nullptr) << "nothing mapped";
}

}  // namespace

}  // namespace vulkan_memory_test
