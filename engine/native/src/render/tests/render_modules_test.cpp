// The GPU frame timer's arithmetic and its behaviour without a query pool,
// and the shared error line.
#include <gtest/gtest.h>

#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/log_error.h"

namespace render_modules_test {
namespace {

using namespace qorv_native;

TEST(GpuFrameTimer, TicksHonourTheValidBits) {
  EXPECT_EQ(gpuTimestampTicks(1000, 1500, 64), 500u);
  EXPECT_EQ(gpuTimestampTicks(1000, 1500, 36), 500u);
  // A 36-bit counter that wrapped between the two stamps.
  const std::uint64_t top = (std::uint64_t{1} << 36) - 100;
  EXPECT_EQ(gpuTimestampTicks(top, 150, 36), 250u);
  EXPECT_EQ(gpuTimestampTicks(~std::uint64_t{0} - 9, 10, 64), 20u);
}

TEST(GpuFrameTimer, WithoutAQueryPoolNothingIsRecordedAndNothingRead) {
  GpuFrameTimer timer;
  gpuFrameTimerBeginFrame(&timer);
  // No command buffer is touched without a pool, so a null one is safe here.
  gpuFrameTimerRecordStart(&timer, VK_NULL_HANDLE);
  gpuFrameTimerRecordPassStart(&timer, VK_NULL_HANDLE, gpu_pass::kPrimary);
  EXPECT_EQ(timer.passMask, 0u);
  GpuFrameTiming timing;
  EXPECT_FALSE(gpuFrameTimerReadTiming(&timer, &timing));
  EXPECT_FALSE(gpuFrameTimerReadTiming(nullptr, &timing));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(gpuFrameTimerInitialize(&timer, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[gpu] timing=unavailable reason=device\n");
  gpuFrameTimerDestroy(&timer);
  gpuFrameTimerDestroy(nullptr);
}

TEST(LogError, OneLineWithSourceAndLine) {
  testing::internal::CaptureStderr();
  logErrorImpl("Failed to create renderer device services", "engine/native/src/vulkan/setup", 42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error [engine/native/src/vulkan/setup:42]: Failed to create renderer device services\n");
}

}  // namespace

}  // namespace render_modules_test
