// Staged uploads on Mesa's software device: the resumable buffer and image
// uploads step by step, cancellation mid-transfer, the batch upload buffer
// and the synchronous one-time helpers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gpu_device.h"
#include "qorv_native/batch_upload_buffer.h"
#include "qorv_native/buffer_upload.h"
#include "qorv_native/command_pool.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/image_upload.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/transfer_submission.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace uploads_gpu_test {
namespace {

using namespace qorv_native;

// Runs buffer, image, batch and one-time uploads on a Vulkan device that the fixture makes anew
// for each test. A resumable upload is begun, stepped until its status is 0, and then either
// finished, which hands its resources to the test, or destroyed, after a cancel if it was stopped
// early. Status 1 means call again and -3 means the upload cannot go on. Tests must release
// whatever they own, because teardown reads the live allocation count and expects zero.
std::uint64_t live_allocations() {
  VulkanMemoryTelemetry telemetry;
  getVulkanMemoryTelemetry(&telemetry);
  return telemetry.liveAllocations;
}

// Owns the window settings, the device context and the command pool shared by the steps of one
// test. Tests borrow the context and pool and must have no resources left when teardown begins.
class UploadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The settings have to be in the environment before the device context is created.
    qorv_native_test::use_small_window(environment_);
    testing::internal::CaptureStdout();
    device_ = createVulkanDeviceContext("Vortanis Upload Test");
    // Ends the capture before the assertion below can leave SetUp(), so that a failed creation
    // does not swallow the output of later tests.
    qorv_native_test::captured_stdout();
    ASSERT_NE(device_, nullptr);
    pool_ = createCommandPool(device_->device, device_->graphicsQueueFamilyIndex);
    ASSERT_NE(pool_, VK_NULL_HANDLE);
  }
  void TearDown() override {
    // GoogleTest calls TearDown() even after a fatal failure in SetUp(), so there may be no device
    // to take down.
    if (device_ == nullptr) return;
    // The pool must not be destroyed while its command buffers are still executing, as they may be
    // after a test that failed midway.
    vkDeviceWaitIdle(device_->device);
    vkDestroyCommandPool(device_->device, pool_, nullptr);
    destroyVulkanDeviceContext(device_);
    terminateWindowSystem();
    EXPECT_EQ(live_allocations(), 0u);
  }

  // Steps until 0 and returns the bytes each submitting step moved.
  template <typename Upload, typename Step>
  std::vector<std::uint64_t> run(Upload* upload, Step step) {
    std::vector<std::uint64_t> sizes;
    // The bound turns a transfer that never completes into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
      std::uint64_t submitted = 0;
      const std::int32_t status = step(upload, &submitted);
      // A step that finds the previous transfer still running reports 0 bytes. Leaving those out
      // makes the list depend on the chunking alone and not on the speed of the device.
      if (submitted != 0) sizes.push_back(submitted);
      if (status == 0) return sizes;
      // A fatal assertion cannot be used in a function that returns a value, so the check is
      // followed by an explicit return.
      EXPECT_EQ(status, 1);
      if (status != 1) return sizes;
      if (submitted == 0) std::this_thread::yield();
    }
    ADD_FAILURE() << "the upload never finished";
    return sizes;
  }

  qorv_testing::ScopedEnvironment environment_;
  VulkanDeviceContext* device_ = nullptr;
  VkCommandPool pool_ = VK_NULL_HANDLE;
};

// The 1 MiB source through 64 KiB of staging gives 1048576 / 65536 = 16 equal steps.
TEST_F(UploadTest, ABufferUploadMovesOneChunkPerSubmittingStep) {
  const std::vector<std::uint8_t> source(1 << 20, 0x5A);
  BufferUpload upload;
  ASSERT_TRUE(beginBufferUpload(device_, source.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 65536, kUnlimitedBudget,
                                kUnlimitedBudget, &upload));
  EXPECT_EQ(upload.stagingCapacity, 65536u);
  const auto sizes = run(&upload, [&](BufferUpload* u, std::uint64_t* submitted) {
    return stepBufferUpload(device_, pool_, u, source.data(), 65536, submitted);
  });
  EXPECT_EQ(sizes, std::vector<std::uint64_t>(16, 65536));
  EXPECT_EQ(stepBufferUpload(device_, pool_, &upload, source.data(), 65536, nullptr), 0) << "done stays done";
  BufferMemory finished;
  std::uint64_t size = 0;
  ASSERT_TRUE(finishBufferUpload(device_, &upload, &finished, &size));
  EXPECT_GE(size, source.size());
  // Finishing moves the buffer out of the record into `finished`, which the test must now destroy.
  // A second finish has nothing to hand over and returns false.
  EXPECT_EQ(upload.destination.buffer, VK_NULL_HANDLE) << "the record is idle again";
  EXPECT_FALSE(finishBufferUpload(device_, &upload, &finished, &size));
  destroyBufferMemory(device_, &finished);
}

// A staging request of 6 bytes is rounded down to one 4-byte word. An allowance of 3 is less than
// a word, so the step submits nothing and makes no fence, yet still returns 1 because the upload
// can continue with a larger allowance.
TEST_F(UploadTest, StagingIsWholeWordsAndASmallAllowanceMovesNothing) {
  const std::uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BufferUpload upload;
  ASSERT_TRUE(beginBufferUpload(device_, 8, 0, 6, kUnlimitedBudget, kUnlimitedBudget, &upload));
  EXPECT_EQ(upload.stagingCapacity, 4u);
  // Starts at a value other than 0 to prove that the step writes the count even when it moves
  // nothing.
  std::uint64_t submitted = 9;
  EXPECT_EQ(stepBufferUpload(device_, pool_, &upload, source, 3, &submitted), 1);
  EXPECT_EQ(submitted, 0u);
  EXPECT_EQ(upload.inFlight.fence, VK_NULL_HANDLE);
  // An allowance of 7 also moves one word at a time, so the 8 bytes take two submissions of 4.
  const auto sizes = run(&upload, [&](BufferUpload* u, std::uint64_t* moved) {
    return stepBufferUpload(device_, pool_, u, source, 7, moved);
  });
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{4, 4}));
  // A completed upload still owns its destination until it is finished or destroyed, so the record
  // cannot be reused yet.
  EXPECT_FALSE(beginBufferUpload(device_, 8, 0, 6, kUnlimitedBudget, kUnlimitedBudget, &upload)) << "not idle";
  EXPECT_TRUE(destroyBufferUpload(device_, &upload));
  const std::uint64_t before = live_allocations();
  BufferUpload overBudget;
  EXPECT_FALSE(beginBufferUpload(device_, 1 << 20, 0, 4096, 4096, kUnlimitedBudget, &overBudget))
      << "the destination is above its budget";
  // A refused begin must leave no staging or destination memory behind.
  EXPECT_EQ(live_allocations(), before);
}

// The chain holds 16 + 4 + 1 pixels, or 84 bytes, and the staging 12. The step allowance is
// unlimited, so only the staging size and the row ends limit a step: a 16-byte row splits into 12
// and 4, and two 8-byte rows do not fit together.
TEST_F(UploadTest, AnImageUploadGoesRowByRowThroughThreePixelsOfStaging) {
  std::vector<std::uint8_t> source(84);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  ImageUpload upload;
  ASSERT_TRUE(beginImageUpload(device_, 4, 4, 3, VK_FORMAT_R8G8B8A8_UNORM, 84, 12, kUnlimitedBudget, kUnlimitedBudget,
                               &upload));
  const auto sizes = run(&upload, [&](ImageUpload* u, std::uint64_t* submitted) {
    return stepImageUpload(device_, pool_, u, source.data(), ~std::uint64_t{0}, submitted);
  });
  // Level 0 (4 x 4): rows of 3 and 1 pixels; level 1 (2 x 2): one whole row
  // at a time; level 2: its pixel.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{12, 4, 12, 4, 12, 4, 12, 4, 8, 8, 4}));
  EXPECT_EQ(upload.complete, 1u);
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  ASSERT_TRUE(finishSampledImageUpload(device_, &upload, &image, &memory, &view, nullptr));
  // Finishing passed the three objects to the test. The view goes before its image and the image
  // before its memory, and the memory is released through the ledger so that the teardown count
  // returns to zero.
  vkDestroyImageView(device_->device, view, nullptr);
  vkDestroyImage(device_->device, image, nullptr);
  releaseVulkanMemory(device_->device, &memory);
}

// A submitted transfer still uses the staging memory, so destruction has to wait until a cancel
// has seen it end. The cancel is polled like a step: 1 while the transfer runs, 0 once the record
// can be destroyed.
TEST_F(UploadTest, CancelledMidTransferThenDestroyed) {
  const std::vector<std::uint8_t> source(1 << 20, 7);
  BufferUpload buffer;
  ASSERT_TRUE(beginBufferUpload(device_, source.size(), 0, 65536, kUnlimitedBudget, kUnlimitedBudget, &buffer));
  std::uint64_t submitted = 0;
  ASSERT_EQ(stepBufferUpload(device_, pool_, &buffer, source.data(), 65536, &submitted), 1);
  ASSERT_EQ(submitted, 65536u);
  EXPECT_FALSE(destroyBufferUpload(device_, &buffer)) << "a transfer is in flight";
  std::int32_t status = 1;
  while ((status = cancelBufferUpload(device_, pool_, &buffer)) == 1) std::this_thread::yield();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stepBufferUpload(device_, pool_, &buffer, source.data(), 65536, &submitted), -3) << "cancelled is final";
  BufferMemory out;
  EXPECT_FALSE(finishBufferUpload(device_, &buffer, &out, nullptr));
  EXPECT_TRUE(destroyBufferUpload(device_, &buffer));

  // A row is 64 x 4 = 256 bytes, so a 1024-byte step covers 4 of the 64 rows and cannot complete
  // the upload before the cancel.
  std::vector<std::uint8_t> pixels(64 * 64 * 4, 9);
  ImageUpload image;
  ASSERT_TRUE(beginImageUpload(device_, 64, 64, 1, VK_FORMAT_R8G8B8A8_SRGB, pixels.size(), 1024, kUnlimitedBudget,
                               kUnlimitedBudget, &image));
  ASSERT_EQ(stepImageUpload(device_, pool_, &image, pixels.data(), 1024, &submitted), 1);
  EXPECT_FALSE(destroyImageUpload(device_, &image));
  while ((status = cancelImageUpload(device_, pool_, &image)) == 1) std::this_thread::yield();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(destroyImageUpload(device_, &image));
}

TEST_F(UploadTest, TheBatchBufferGrowsByPowersOfTwo) {
  // The counters outlive a single batch buffer, so the test compares differences from this
  // snapshot, not absolute values.
  BatchUploadTelemetry before;
  batchUploadGetTelemetry(&before);
  BatchUploadBuffer batch;
  ASSERT_TRUE(batchUploadBufferEnsure(device_, &batch, 5000));
  EXPECT_EQ(batch.capacity, 8192u);
  const VkBuffer first = batch.buffer.buffer;
  ASSERT_TRUE(batchUploadBufferEnsure(device_, &batch, 8000));
  EXPECT_EQ(batch.buffer.buffer, first) << "it still fits";
  // The limit is the 8000 bytes last asked for, not the capacity of 8192: 4000 + 4000 just fits,
  // while 4000 + 4001 is refused although the buffer has room.
  EXPECT_NE(batchUploadBufferWriteTarget(&batch, 4000, 4000), nullptr);
  EXPECT_EQ(batchUploadBufferWriteTarget(&batch, 4000, 4001), nullptr) << "past the used length";
  ASSERT_TRUE(batchUploadBufferEnsure(device_, &batch, 9000));
  EXPECT_EQ(batch.capacity, 16384u);
  EXPECT_FALSE(batchUploadBufferEnsure(device_, &batch, kBatchUploadMaxBytes + 1));
  EXPECT_EQ(batch.capacity, 16384u) << "a refusal keeps the buffer";
  BatchUploadTelemetry after;
  batchUploadGetTelemetry(&after);
  // The buffers of 8192 and 16384 bytes are the two creations, and replacing the first is the one
  // growth. The request that still fitted and the refused one count as neither.
  EXPECT_EQ(after.creations - before.creations, 2u);
  EXPECT_EQ(after.growths - before.growths, 1u);
  EXPECT_EQ(after.liveBytes, before.liveBytes + 16384);
  // The old buffer must be gone before the larger one is counted; if both were live at once, the
  // peak would rise by 8192 + 16384 = 24576.
  EXPECT_EQ(after.peakLiveBytes, std::max<std::uint64_t>(before.peakLiveBytes, before.liveBytes + 16384));
  batchUploadBufferDestroy(device_, &batch);
  batchUploadGetTelemetry(&after);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
}

TEST_F(UploadTest, TheOneTimeHelpersFillImagesAndBuffers) {
  // Four levels packed one after another: 32 + ... pixels aside, 64 + 16 + 8 + 4 = 92 bytes.
  std::vector<std::uint8_t> chain(8 * 2 * 4 + 4 * 1 * 4 + 2 * 1 * 4 + 4, 3);
  BufferMemory staging;
  ASSERT_TRUE(tryCreateStagingBufferMemory(device_, chain.size(), chain.data(), &staging));
  ImageRecord image;
  ASSERT_TRUE(createNamedImageWithMipLevels(
      device_->device, device_->physicalDevice, 8, 2, 4, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL,
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &image.image,
      &image.memory, "test-mip-chain", memory_lifetime::kScene));
  EXPECT_TRUE(uploadBufferToTextureImageMipChain(device_->device, pool_, device_->graphicsQueue, staging.buffer,
                                                 image.image, 8, 2, 4));
  // The first region reads 2 x 1 pixels, which are 8 bytes, so the second begins at staging offset
  // 8. It writes one pixel at x 4, y 1, inside the 8 x 2 base level.
  const TextureRegion regions[] = {{0, 0, 0, 2, 1}, {8, 4, 1, 1, 1}};
  EXPECT_TRUE(
      updateTextureImageRegions(device_->device, pool_, device_->graphicsQueue, staging.buffer, image.image, regions));
  image.view =
      createImageViewWithMipLevels(device_->device, &image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 4);
  EXPECT_NE(image.view, VK_NULL_HANDLE);
  vkDestroyImageView(device_->device, image.view, nullptr);
  vkDestroyImage(device_->device, image.image, nullptr);
  releaseVulkanMemory(device_->device, &image.memory);

  BufferMemory vertices;
  ASSERT_TRUE(tryCreateNamedStagedBufferMemory(device_, pool_, &vertices, chain.size(),
                                               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                               chain.data(), "test-vertices", memory_lifetime::kScene));
  VulkanMemoryAllocationRecord records[4];
  // The image memory was released above, so the two live records are `staging` and `vertices`. A
  // third would be the temporary staging buffer of the helper.
  ASSERT_EQ(copyLiveVulkanMemoryAllocations(records, 4), 2u) << "the staging copy is gone";
  destroyBufferMemory(device_, &vertices);
  destroyBufferMemory(device_, &staging);
}

}  // namespace

}  // namespace uploads_gpu_test
