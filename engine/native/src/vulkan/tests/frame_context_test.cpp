// The frame context over a scripted operations table: its states, the
// command-buffer ledger, retained resources and synchronisation recreation,
// without a device.
#include "qorv_native/frame_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_handles.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/swapchain_generation.h"

namespace frame_context_test {
namespace {

using qorv_native_test::fake_handle;
using namespace qorv_native;

// What the scripted device saw, in order.
std::vector<std::string> g_calls;
// Runs on from test to test without a reset, so no two scripted semaphores or fences share a
// value. The recreation test needs that when it expects a different image-available handle.
std::uintptr_t g_next_handle = 0x1000;
// Returned by the scripted fence wait. A test sets it to make the wait fail, and SetUp puts
// VK_SUCCESS back for the next one.
VkResult g_wait_result = VK_SUCCESS;

VKAPI_ATTR VkResult VKAPI_CALL create_semaphore(VkDevice, const VkSemaphoreCreateInfo*, const VkAllocationCallbacks*,
                                                VkSemaphore* semaphore) {
  *semaphore = fake_handle<VkSemaphore>(g_next_handle++);
  g_calls.push_back("create-semaphore");
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroy_semaphore(VkDevice, VkSemaphore, const VkAllocationCallbacks*) {
  g_calls.push_back("destroy-semaphore");
}
VKAPI_ATTR VkResult VKAPI_CALL create_fence(VkDevice, const VkFenceCreateInfo* info, const VkAllocationCallbacks*,
                                            VkFence* fence) {
  // Checked inside the callback, so it holds for the fence made in SetUp and for the one made by a
  // recreation alike.
  EXPECT_EQ(info->flags, VK_FENCE_CREATE_SIGNALED_BIT);
  *fence = fake_handle<VkFence>(g_next_handle++);
  g_calls.push_back("create-fence");
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroy_fence(VkDevice, VkFence, const VkAllocationCallbacks*) {
  g_calls.push_back("destroy-fence");
}
VKAPI_ATTR VkResult VKAPI_CALL reset_fences(VkDevice, std::uint32_t, const VkFence*) {
  g_calls.push_back("reset-fence");
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL wait_for_fences(VkDevice, std::uint32_t, const VkFence*, VkBool32, std::uint64_t) {
  g_calls.push_back("wait");
  return g_wait_result;
}
VKAPI_ATTR VkResult VKAPI_CALL reset_command_pool(VkDevice, VkCommandPool, VkCommandPoolResetFlags) {
  g_calls.push_back("reset-pool");
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL queue_wait_idle(VkQueue) {
  g_calls.push_back("queue-idle");
  return VK_SUCCESS;
}

// Filled by position, so the order here must follow the members of FrameOperations.
constexpr FrameOperations kScripted{create_semaphore, destroy_semaphore, create_fence,       destroy_fence,
                                    reset_fences,     wait_for_fences,   reset_command_pool, queue_wait_idle};

// Retained resources log their retains and releases.
std::vector<std::string> g_pins;
// The pointer is only a number from resource() and is printed, not followed: resource(5) logs
// "retain 5".
void retain(void* resource) {
  g_pins.push_back("retain " + std::to_string(reinterpret_cast<std::uintptr_t>(resource)));
}
void release(void* resource) {
  g_pins.push_back("release " + std::to_string(reinterpret_cast<std::uintptr_t>(resource)));
}
// Differs from release() only by being another function, which is what a repeated retain is
// checked against.
void other_release(void*) {}

void* resource(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

class FrameContextTest : public testing::Test {
 protected:
  // Builds a complete two-image description and a frame over the scripted table. Creation prints a
  // line, so stdout is captured around it and the text kept for the test that checks it.
  void SetUp() override {
    g_calls.clear();
    g_pins.clear();
    g_wait_result = VK_SUCCESS;
    services_.device = fake_handle<VkDevice>(0x10);
    services_.graphicsQueue = fake_handle<VkQueue>(0x20);
    services_.presentQueue = fake_handle<VkQueue>(0x21);
    services_.applicationCommandPool = fake_handle<VkCommandPool>(0x30);
    images_[0] = fake_handle<VkImage>(0x40);
    images_[1] = fake_handle<VkImage>(0x41);
    views_[0] = fake_handle<VkImageView>(0x50);
    views_[1] = fake_handle<VkImageView>(0x51);
    description_.generation = 1;
    description_.swapchain = fake_handle<VkSwapchainKHR>(0x60);
    description_.width = 640;
    description_.height = 360;
    description_.colorFormat = VK_FORMAT_B8G8R8A8_UNORM;
    description_.depthFormat = VK_FORMAT_D32_SFLOAT;
    description_.imageCount = 2;
    description_.images = images_;
    description_.imageViews = views_;
    description_.depthImage = fake_handle<VkImage>(0x70);
    description_.depthView = fake_handle<VkImageView>(0x71);
    testing::internal::CaptureStdout();
    frame_ = frameContextCreateWithOperations(&services_, 0, kScripted, false);
    created_line_ = testing::internal::GetCapturedStdout();
    ASSERT_NE(frame_, nullptr);
    // Drops what creation logged, so the exact call lists in the tests start with the test's own
    // first call.
    g_calls.clear();
  }

  // A test that destroys the frame itself sets frame_ to null afterwards, so this call does not
  // get a frame that is already gone.
  void TearDown() override { frameContextDestroy(frame_); }

  // A frame begun on the description with image 1 acquired.
  void record() {
    // A failed ASSERT in a helper returns from the helper only; the calling test carries on with
    // its next line.
    ASSERT_TRUE(frameContextBegin(frame_, &description_));
    ASSERT_TRUE(frameContextSetAcquiredImage(frame_, 1));
  }

  // Needs an acquired image. One buffer is appended first because the fence reset answers -3 on an
  // empty ledger, and the frame is marked only after the reset. No queue is involved; the log
  // gains a single "reset-fence".
  void submit() {
    ASSERT_TRUE(frameContextAppendCommandBuffer(frame_, fake_handle<VkCommandBuffer>(0x90)));
    ASSERT_EQ(frameContextResetCompletionFence(frame_), 0);
    ASSERT_TRUE(frameContextMarkSubmitted(frame_));
  }

  RendererDeviceServices services_;
  VkImage images_[2];
  // description_ points at these arrays instead of holding the handles, so a test can blank one
  // entry and the frame already begun on the description sees the change.
  VkImageView views_[2];
  SwapchainGeneration description_;
  FrameContext* frame_ = nullptr;
  std::string created_line_;
};

TEST_F(FrameContextTest, CreationNeedsADeviceAndEveryOperation) {
  EXPECT_EQ(created_line_, "[renderer-frame] slot=0 lifecycle=one-in-flight synchronizationGeneration=1\n");
  EXPECT_EQ(frame_->synchronizationGeneration, 1u);
  RendererDeviceServices deviceless;
  EXPECT_EQ(frameContextCreateWithOperations(&deviceless, 0, kScripted, false), nullptr);
  EXPECT_EQ(frameContextCreateWithOperations(nullptr, 0, kScripted, false), nullptr);
  // A full table with a single entry removed leaves that entry as the only ground for refusal.
  // queueWaitIdle is not called until a recreation or a destroy, yet its absence is caught here.
  FrameOperations incomplete = kScripted;
  incomplete.queueWaitIdle = nullptr;
  EXPECT_EQ(frameContextCreateWithOperations(&services_, 0, incomplete, false), nullptr);
  incomplete = kScripted;
  incomplete.resetCommandPool = nullptr;
  EXPECT_EQ(frameContextCreateWithOperations(&services_, 0, incomplete, false), nullptr);
  // Each refusal came before the first operation, so there was no half-made set of semaphores to
  // take back.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FrameContextTest, BeginAndAcquireFollowTheStates) {
  // Everything but the depth view is in place. The refusal must also leave the frame unbegun,
  // which the next check relies on.
  SwapchainGeneration invalid = description_;
  invalid.depthView = VK_NULL_HANDLE;
  EXPECT_FALSE(frameContextBegin(frame_, &invalid));
  EXPECT_FALSE(frameContextSetAcquiredImage(frame_, 0)) << "no frame begun";
  ASSERT_TRUE(frameContextBegin(frame_, &description_));
  EXPECT_FALSE(frameContextBegin(frame_, &description_)) << "already begun";
  EXPECT_EQ(frame_->generation, 1u);
  EXPECT_FALSE(frameContextAppendCommandBuffer(frame_, fake_handle<VkCommandBuffer>(0x90))) << "no image yet";
  EXPECT_FALSE(frameContextSetAcquiredImage(frame_, 2)) << "index = image count";
  // Index 1 is within the count of 2, so only the missing view can refuse it. The entry is
  // restored because the same index is acquired next.
  views_[1] = VK_NULL_HANDLE;
  EXPECT_FALSE(frameContextSetAcquiredImage(frame_, 1)) << "an image without its view";
  views_[1] = fake_handle<VkImageView>(0x51);
  ASSERT_TRUE(frameContextSetAcquiredImage(frame_, 1));
  EXPECT_FALSE(frameContextSetAcquiredImage(frame_, 0)) << "one image per frame";
  // Calls made in the wrong state answer -3 and do not touch the table, as the log at the end of
  // the test shows.
  EXPECT_EQ(frameContextResetCompletionFence(frame_), -3) << "no command buffer yet";
  EXPECT_EQ(frameContextResetRecordingPool(frame_), -3) << "frame begun";
  submit();
  EXPECT_FALSE(frameContextBegin(frame_, &description_)) << "submission pending";
  EXPECT_EQ(frameContextResetRecordingPool(frame_), -3) << "submission pending";
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 1000), 0);
  EXPECT_EQ(frameContextResetRecordingPool(frame_), 0);
  // One entry per accepted call: the fence reset in submit(), the wait, and the last pool reset.
  // The refused resets before them left nothing.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset-fence", "wait", "reset-pool"}));
}

TEST_F(FrameContextTest, TheLedgerHoldsEightBuffersUntilTheFenceReset) {
  record();
  // The capacity is 8, so handles 0x90 to 0x97 fill entries 0 to 7 in the order they were
  // appended.
  for (std::uintptr_t i = 0; i < kFrameCommandBufferCapacity; ++i) {
    EXPECT_TRUE(frameContextAppendCommandBuffer(frame_, fake_handle<VkCommandBuffer>(0x90 + i)));
  }
  EXPECT_FALSE(frameContextAppendCommandBuffer(frame_, fake_handle<VkCommandBuffer>(0x99))) << "the ninth";
  EXPECT_FALSE(frameContextAppendCommandBuffer(frame_, VK_NULL_HANDLE));
  ASSERT_EQ(frameContextCommandBufferCount(frame_), 8u);
  EXPECT_EQ(frameContextCommandBuffers(frame_)[0], fake_handle<VkCommandBuffer>(0x90));
  EXPECT_EQ(frameContextCommandBuffers(frame_)[7], fake_handle<VkCommandBuffer>(0x97));
  ASSERT_EQ(frameContextResetCompletionFence(frame_), 0);
  // The fence reset closes the frame: what is about to be submitted can no longer change, but the
  // list stays readable because the submission takes its buffers from it afterwards.
  EXPECT_FALSE(frameContextAppendCommandBuffer(frame_, fake_handle<VkCommandBuffer>(0x99))) << "after the reset";
  EXPECT_EQ(frameContextCommandBufferCount(frame_), 8u);
  EXPECT_FALSE(frameContextRetainResource(frame_, resource(1), retain, release)) << "after the reset";
  ASSERT_TRUE(frameContextMarkSubmitted(frame_));
  EXPECT_FALSE(frameContextMarkSubmitted(frame_));
  EXPECT_TRUE(frameContextHasPendingSubmission(frame_));
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 0), 0);
  // A completed wait empties the ledger, so a pointer fetched before the wait must not be used
  // after it.
  EXPECT_EQ(frameContextCommandBuffers(frame_), nullptr);
  EXPECT_EQ(frameContextCommandBufferCount(frame_), 0u);
}

TEST_F(FrameContextTest, RetainedResourcesArePinnedOnceAndReleasedLastFirst) {
  record();
  EXPECT_TRUE(frameContextRetainResource(frame_, resource(1), retain, release));
  EXPECT_TRUE(frameContextRetainResource(frame_, resource(2), retain, release));
  // The pointer is already held with the same pair of functions, so the call succeeds without a
  // second retain. With a different release function the two requests would disagree on how to let
  // go, and the call is refused.
  EXPECT_TRUE(frameContextRetainResource(frame_, resource(1), retain, release)) << "again, same functions";
  EXPECT_FALSE(frameContextRetainResource(frame_, resource(1), retain, other_release)) << "again, other release";
  EXPECT_EQ(g_pins, (std::vector<std::string>{"retain 1", "retain 2"}));
  submit();
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 0), 0);
  // Nothing is released until the wait has succeeded; then the order is reversed: 1, 2 going in
  // and 2, 1 coming out.
  EXPECT_EQ(g_pins, (std::vector<std::string>{"retain 1", "retain 2", "release 2", "release 1"}));
  g_pins.clear();
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 0), 0) << "nothing pending";
  EXPECT_TRUE(g_pins.empty());
}

TEST_F(FrameContextTest, The1025thDistinctResourceIsRefused) {
  record();
  // Starts at 1 because resource(0) would be a null pointer.
  for (std::uintptr_t i = 1; i <= kFrameRetainedResourceCapacity; ++i) {
    ASSERT_TRUE(frameContextRetainResource(frame_, resource(i), retain, release));
  }
  EXPECT_FALSE(frameContextRetainResource(frame_, resource(5000), retain, release));
  // A held resource is recognised even when the table is full. After 1024 entries, 5000 is turned
  // away while 7 is accepted, and neither adds to g_pins.
  EXPECT_TRUE(frameContextRetainResource(frame_, resource(7), retain, release)) << "a retained one still answers";
  EXPECT_EQ(g_pins.size(), kFrameRetainedResourceCapacity);
}

TEST_F(FrameContextTest, AFailedWaitKeepsTheFramePendingAndItsResources) {
  record();
  ASSERT_TRUE(frameContextRetainResource(frame_, resource(3), retain, release));
  submit();
  g_wait_result = VK_TIMEOUT;
  // The wait's own result is passed back and the frame is left as it was, so the same wait can be
  // tried again. Releasing here would drop resources the GPU may still be reading.
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 10), VK_TIMEOUT);
  EXPECT_TRUE(frameContextHasPendingSubmission(frame_));
  EXPECT_EQ(g_pins, (std::vector<std::string>{"retain 3"}));
  g_wait_result = VK_SUCCESS;
  EXPECT_EQ(frameContextWaitForCompletion(frame_, 10), 0);
  EXPECT_FALSE(frameContextHasPendingSubmission(frame_));
  EXPECT_EQ(g_pins.back(), "release 3");
}

TEST_F(FrameContextTest, ACancelledSubmissionClearsTheFrameAndReleases) {
  EXPECT_FALSE(frameContextCancelFailedSubmission(frame_)) << "nothing pending";
  record();
  ASSERT_TRUE(frameContextRetainResource(frame_, resource(4), retain, release));
  submit();
  // Meant for a frame that was marked submitted but whose queue submission failed: its fence has
  // been reset and no work will signal it, so the frame is cleared without relying on a completed
  // wait.
  EXPECT_TRUE(frameContextCancelFailedSubmission(frame_));
  EXPECT_FALSE(frameContextHasPendingSubmission(frame_));
  EXPECT_EQ(frame_->generation, 0u);
  EXPECT_EQ(frameContextCommandBufferCount(frame_), 0u);
  EXPECT_EQ(g_pins.back(), "release 4");
  EXPECT_TRUE(frameContextBegin(frame_, &description_)) << "a new frame can begin";
}

TEST_F(FrameContextTest, RecreatingTheSynchronizationIsRefusedWhilePending) {
  record();
  submit();
  const VkFence fence = frameContextCompletionFence(frame_);
  // submit() has logged a fence reset. With the log emptied, a refusal that had first created a
  // new set would show up.
  g_calls.clear();
  EXPECT_FALSE(frameContextRecreateSynchronization(frame_));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(frameContextCompletionFence(frame_), fence);
  EXPECT_EQ(frame_->synchronizationGeneration, 1u);
  EXPECT_TRUE(frameContextHasPendingSubmission(frame_));
}

TEST_F(FrameContextTest, RecreatingReplacesTheSetAfterTheQueuesAreIdle) {
  record();
  ASSERT_TRUE(frameContextRetainResource(frame_, resource(5), retain, release));
  const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame_);
  // A frame that is begun but not submitted does not block this. It is dropped, and what it
  // retained is released.
  ASSERT_TRUE(frameContextRecreateSynchronization(frame_));
  EXPECT_EQ(frame_->synchronizationGeneration, 2u);
  EXPECT_NE(frameContextImageAvailableSemaphore(frame_), imageAvailable);
  EXPECT_FALSE(frame_->begun);
  EXPECT_EQ(frame_->generationDescription, nullptr);
  EXPECT_EQ(g_pins.back(), "release 5");
  // The new set first; the old one only once both queues are idle, since a
  // present may still wait on its render-finished semaphore.
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"create-semaphore", "create-semaphore", "create-fence", "queue-idle",
                                      "queue-idle", "destroy-fence", "destroy-semaphore", "destroy-semaphore"}));
}

TEST_F(FrameContextTest, DestroyWaitsForAPendingFrameAndTheQueues) {
  record();
  submit();
  frameContextDestroy(frame_);
  frame_ = nullptr;
  // The first entry comes from submit(). Destroy adds the fence wait, one idle wait for each of
  // the two queues, and then the objects, fence first.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset-fence", "wait", "queue-idle", "queue-idle", "destroy-fence",
                                               "destroy-semaphore", "destroy-semaphore"}));
}

TEST_F(FrameContextTest, AFailedWaitAtDestroyLeavesTheObjectsAlone) {
  record();
  submit();
  g_wait_result = VK_TIMEOUT;
  g_calls.clear();
  testing::internal::CaptureStderr();
  // The frame stays allocated and pending when its wait times out, which is why frame_ is kept and
  // can be destroyed again below.
  frameContextDestroy(frame_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[renderer-frame] completion wait failed during destroy result=2\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"wait"}));
  // After device loss the objects are destroyed all the same.
  g_wait_result = VK_ERROR_DEVICE_LOST;
  testing::internal::CaptureStderr();
  frameContextDestroy(frame_);
  // Ends the capture and drops the text, since only the calls matter for this second destroy.
  testing::internal::GetCapturedStderr();
  frame_ = nullptr;
  // A semaphore is the last object destroyed, so finding it at the end shows the teardown ran to
  // its finish.
  EXPECT_EQ(g_calls.back(), "destroy-semaphore");
}

}  // namespace

}  // namespace frame_context_test
