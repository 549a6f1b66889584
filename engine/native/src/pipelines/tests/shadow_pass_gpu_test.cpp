// The shadow pass on the real device (Mesa's software device under the
// test's virtual X server, validation layer on, 320 x 180, high tier): its
// creation lines, the empty first frame that clears the map once, the empty
// frames after it that record nothing, a cube recorded on the 60 Hz grid of
// unpaced frames, and creation refused for a fragment program that cannot
// be loaded. Runs in build/, the runtime asset root's
// parent.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace shadow_pass_gpu_test {
namespace {

using namespace qorv_native;

constexpr const char* kVertex = "assets/shaders/shadow.vert.spv";
const float kSun[3] = {0.35f, -0.82f, -0.28f};

class ShadowPass : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QORV_RENDER_QUALITY", "high");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    environment.unset("QORV_SHADOWS");
    environment.unset("QORV_RENDER_MESH_CULLING");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uiTextInitializePackaged();
    app = createApplication(builtInRenderComposition(), false, "Vortanis Shadow Test");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(app->shadowPass, nullptr);
    frame = frameContextCreate(app->services, 0);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(renderVisibleEntityListInitialize(&visible, 16, true));
  }

  void TearDown() override {
    renderVisibleEntityListDestroy(&visible);
    frameContextDestroy(frame);
    if (app != nullptr) destroyApplication(app);
    terminateWindowSystem();
    out += testing::internal::GetCapturedStdout();
    err += testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
    EXPECT_EQ(err.find("Validation"), std::string::npos) << err;
    if (HasFailure()) std::fputs((out + err).c_str(), stderr);
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    EXPECT_EQ(telemetry.liveAllocations, 0u);
  }

  void collect() {
    out += testing::internal::GetCapturedStdout();
    err += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }

  // One frame of the loop's shadow steps; a recorded map is submitted and
  // waited for.
  ShadowRecordStats shadow_frame(double now, bool force) {
    updateShadowPassView(app->shadowPass, &camera, kSun, nullptr, force, now);
    ShadowRecordStats stats;
    recordShadowPassCommandBuffer(&stats, app->shadowPass, true, &visible, 1, nullptr, frame);
    if (stats.readyToSubmit != 0) {
      const VkCommandBuffer commands = shadowPassCommandBuffer(app->shadowPass);
      VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &commands;
      EXPECT_EQ(vkQueueSubmit(app->services->graphicsQueue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(vkQueueWaitIdle(app->services->graphicsQueue), VK_SUCCESS);
    }
    return stats;
  }

  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
  FrameContext* frame = nullptr;
  VisibleEntityList visible;
  NativeCamera camera;
  std::string out;
  std::string err;
};

TEST_F(ShadowPass, AnEmptySceneClearsTheMapOnceAndThenReusesIt) {
  collect();
  EXPECT_NE(out.find("[renderer] shadow submission=planned-vertex-instanced capacity=8192 stride=144 bytes=1179648 "
                     "cpuPlan=vulkan-call-free\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("[mesh-culling] scope=shadow enabled=1\n"), std::string::npos) << err;
  EXPECT_EQ(app->shadowPass->resolution, 2048u);
  for (std::uint32_t slot = 0; slot < shadow_pipeline::kCount; ++slot) {
    EXPECT_NE(app->shadowPass->pipelines[slot], VK_NULL_HANDLE) << slot;
  }

  const ShadowRecordStats first = shadow_frame(1.0, false);
  EXPECT_EQ(first.recorded, 1);
  EXPECT_EQ(first.readyToSubmit, 1);
  EXPECT_EQ(first.clearOnly, 1);
  EXPECT_EQ(first.drawCalls, 0u);
  collect();
  EXPECT_NE(out.find("[shadow-volume] mode=arena radiusMetres=1100.000000 resolution=2048 minimumBias=0.000800000 "
                     "slopeBias=0.002200000\n"),
            std::string::npos)
      << out;
  // Every later empty frame, even one whose view is rebuilt, keeps the map.
  for (int i = 1; i <= 3; ++i) {
    const ShadowRecordStats later = shadow_frame(1.0 + i, i == 2);
    EXPECT_EQ(later.recorded, 0) << i;
    EXPECT_EQ(later.mapReused, 1) << i;
    EXPECT_EQ(later.failed, 0) << i;
  }
  EXPECT_EQ(app->shadowPass->refreshPending, 0);
}

// Unpaced at 144 frames a second a visible cube is drawn into the map about
// every 2.4 frames, and the frames in between reuse the map.
TEST_F(ShadowPass, UnpacedFramesRecordTheCasterOnTheSixtyHertzGrid) {
  EntityCreateInfo info;
  info.modelPaths[0] = "assets/models/cube.glb";
  Entity* cube = createEntity(app, &info);
  ASSERT_NE(cube, nullptr);
  applyEntityChanges(cube);
  visible.entries[0] = cube;
  visible.count = 1;
  int recorded = 0;
  int reused = 0;
  for (int i = 0; i < 144; ++i) {
    const ShadowRecordStats stats = shadow_frame(50.0 + i / 144.0, false);
    ASSERT_EQ(stats.failed, 0) << i;
    ASSERT_EQ(stats.recorded + stats.mapReused, 1) << i;
    recorded += stats.recorded;
    reused += stats.mapReused;
    if (stats.recorded != 0) {
      EXPECT_EQ(stats.clearOnly, 0) << i;
      EXPECT_EQ(stats.drawCalls, 1u) << i;
      EXPECT_EQ(stats.instancesDrawn, 1u) << i;
      EXPECT_EQ(stats.triangles, 12u) << i;
      EXPECT_EQ(stats.visible, 1u) << i;
    }
  }
  EXPECT_GE(recorded, 59);
  EXPECT_LE(recorded, 61);
  EXPECT_EQ(reused, 144 - recorded);
  EXPECT_EQ(app->shadowPass->mapClear, 0);
  destroyEntity(app, cube);
}

TEST_F(ShadowPass, AFragmentProgramThatCannotBeLoadedRefusesThePass) {
  EXPECT_EQ(createShadowPassContext(ShadowPassCreateInfo{app->services, 64, kVertex, "assets/shaders/none.frag.spv"}),
            nullptr);
  EXPECT_EQ(createShadowPassContext(ShadowPassCreateInfo{app->services, 64, "assets/shaders/none.vert.spv", nullptr}),
            nullptr);
  // Without a fragment path the pass has only its vertex-only pipelines.
  ShadowPassContext* depthOnly = createShadowPassContext(ShadowPassCreateInfo{app->services, 64, kVertex, nullptr});
  ASSERT_NE(depthOnly, nullptr);
  EXPECT_NE(depthOnly->pipelines[shadow_pipeline::kVertexMirrored], VK_NULL_HANDLE);
  EXPECT_EQ(depthOnly->pipelines[shadow_pipeline::kFragment], VK_NULL_HANDLE);
  destroyShadowPassContext(depthOnly);
}

}  // namespace
}  // namespace shadow_pass_gpu_test
