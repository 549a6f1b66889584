// The post-process stage on the real device (Mesa's software device under
// the test's virtual X server, validation layer on), inside an application
// made at the high tier: the first generation's pyramid, a later generation
// whose pyramid cannot be allocated, a context without its prefilter
// program, the push block each bloom mode records, and a 1 x 1 frame. Runs
// in build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/post_process.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_quality.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace post_process_gpu_test {
namespace {

using namespace qorv_native;

constexpr const char* kPostVertex = "assets/shaders/post.vert.spv";
constexpr const char* kPostFragment = "assets/shaders/post.frag.spv";
constexpr const char* kPrefilter = "assets/shaders/bloom_prefilter.frag.spv";

// Device allocations fail from the `failAt`-th one after arming (1 = the
// next); the rest reach the loader.
int allocationsUntilFailure = 0;
// The counter falls with each call while it is above 0. Armed with 2, the first call takes it to 1
// and reaches the loader, the second takes it to 0 and fails, and later calls pass because 0 means
// disarmed. The signature is that of vkAllocateMemory, so it can take its place in the function
// table.
VkResult VKAPI_CALL failing_allocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                     const VkAllocationCallbacks* callbacks, VkDeviceMemory* memory) {
  if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return vkAllocateMemory(device, info, callbacks, memory);
}

// The push block is raw bytes, so the float is copied out and not read through a cast pointer. The
// offset is in bytes and must leave room for four of them.
float f32_at(const std::array<std::uint8_t, kPostProcessPushBytes>& block, std::size_t offset) {
  float value = 0.0f;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

// Each test gets its own application at 320 x 180 on the high tier. Output is captured from before
// the application is made until after it is gone, and TearDown then checks it for validation
// messages and looks for leaked allocations and descriptor sets. Whatever a test makes beside the
// application goes into a field, so it is released even when an assertion leaves the test early.
class PostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QORV_RENDER_QUALITY", "high");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    // Capturing starts before the application is made, because the line of generation 1 is printed
    // while it is being created.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Post-Process Test");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(app->postProcess, nullptr);
  }

  void TearDown() override {
    // A test that stops between arming and restoring would leave the failing allocator in place,
    // so the default functions come back first. The extra contexts and the target image follow
    // while the device still exists, and the application that owns it goes after them.
    vulkanMemoryUseFunctions(nullptr);
    for (PostProcessContext* extra : extras) destroyPostProcessContext(extra);
    // The application may be null when SetUp failed, since TearDown runs even then.
    if (app != nullptr && target.image != VK_NULL_HANDLE) {
      vkDestroyImageView(app->services->device, target.view, nullptr);
      vkDestroyImage(app->services->device, target.image, nullptr);
      releaseVulkanMemory(app->services->device, &target.memory);
    }
    if (app != nullptr) destroyApplication(app);
    terminateWindowSystem();
    // The captures are read after the destruction, so validation messages about objects still
    // alive or destroyed in the wrong order are caught too.
    out += testing::internal::GetCapturedStdout();
    err += testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
    EXPECT_EQ(err.find("Validation"), std::string::npos) << err;
    if (HasFailure()) std::fputs((out + err).c_str(), stderr);
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    // These counts are taken once everything is destroyed; a value other than 0 is a leak by the
    // test or by the code under it.
    EXPECT_EQ(telemetry.liveAllocations, 0u);
    EXPECT_EQ(getLiveManagedDescriptorSetCount(), 0u);
  }

  // What was printed since the last call.
  void collect() {
    // The text is appended, so out and err hold everything since SetUp. A search can therefore
    // match a line from an earlier context or generation, and an expected text has to be specific
    // enough to tell them apart.
    out += testing::internal::GetCapturedStdout();
    err += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }

  SwapchainGeneration next_generation() {
    SwapchainGeneration description;
    EXPECT_TRUE(applicationDescribeSwapchainGeneration(app, &description));
    // The description is that of the current swapchain with only the number raised, because a
    // number that is already committed is refused.
    description.generation = app->postProcess->generationState.committed + 1;
    return description;
  }

  // A second context beside the application's, over its swapchain, for
  // `policy` (a copy the caller changes).
  PostProcessContext* extra_context(RenderQualityPolicy* policy, const char* prefilter = kPrefilter) {
    SwapchainGeneration description;
    EXPECT_TRUE(applicationDescribeSwapchainGeneration(app, &description));
    PostProcessContext* context = createPostProcessContext(PostProcessCreateInfo{
        app->services, &description, VK_FORMAT_R16G16B16A16_SFLOAT, policy, kPostVertex, kPostFragment, prefilter});
    // Registered here so that TearDown destroys it; a refused creation gives null and is not kept.
    if (context != nullptr) extras.push_back(context);
    return context;
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after each match. Callers use the count to prove that a
    // message was printed once and not repeated.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
  std::vector<PostProcessContext*> extras;
  ImageRecord target;
  std::string out;
  std::string err;
};

TEST_F(PostProcess, TheHighTierBuildsThePyramidAndSamplesShadows) {
  const PostProcessContext& post = *app->postProcess;
  collect();
  // The pyramid starts at half the frame and halves with rounding down: 160 x 90, 80 x 45 and 40 x
  // 22 make 18880 pixels, at 8 bytes each 151040. One draw fills the first level and each further
  // level takes a blit, hence 2 blits for 3 levels.
  EXPECT_NE(out.find("[post-process] generation=1 extent=320x180 bloom=pyramid levels=3 targetBytes=151040 "
                     "prefilterDraws=1 reconstructionBlits=2 postQualitySpecialization=1\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(post.pyramidMode);
  EXPECT_TRUE(post.committed.drawsPyramid);
  // Binding 0 is the scene colour and binding 1 the bloom source. In the fallback binding 1 is
  // given the scene colour as well, so it is never left without a view.
  EXPECT_EQ(post.boundViews[0], post.committed.sceneColorView);
  EXPECT_EQ(post.boundViews[1], post.committed.pyramidView);
  EXPECT_EQ(app->quality.bloomMode, render_bloom::kPyramid);
  EXPECT_EQ(app->quality.bloomBytes, bloomPyramidBytes(320, 180, 3));
  EXPECT_EQ(app->quality.fallback & render_fallback::kConstructionFailed, 0u);

  // The tier draws shadows: the lighting block tells the primary pass to
  // sample the map.
  ASSERT_EQ(app->quality.shadows, 1u);
  NativeCamera camera;
  std::uint8_t block[kLightingBlockBytes];
  ASSERT_TRUE(buildLightingUBO(block, &camera, nullptr, 0, app, nullptr, false, 1.0f, 0.0));
  float shadowFlag = -1.0f;
  // The flag is the float at byte 444 of the block, and this offset has to follow the block's
  // layout.
  std::memcpy(&shadowFlag, block + 444, 4);
  EXPECT_EQ(shadowFlag, 1.0f);
}

TEST_F(PostProcess, APyramidThatCannotBeAllocatedCommitsOnTheThresholdFallback) {
  PostProcessContext* post = app->postProcess;
  collect();
  // Generation 2's scene colour is allocated, its pyramid is refused.
  static const VulkanMemoryFunctions failing{failing_allocate, vkFreeMemory};
  vulkanMemoryUseFunctions(&failing);
  // The first allocation of the candidate, its scene colour, succeeds and the second, the pyramid,
  // fails. A further allocation made ahead of the pyramid would need a higher number here.
  allocationsUntilFailure = 2;
  const SwapchainGeneration description = next_generation();
  PostProcessGenerationCandidate* candidate = createPostProcessGenerationCandidate(post, &description);
  vulkanMemoryUseFunctions(nullptr);
  // Losing the pyramid does not lose the generation: the candidate is complete with the threshold
  // bloom and can be committed.
  ASSERT_NE(candidate, nullptr);
  EXPECT_EQ(postProcessGenerationCandidateId(candidate), 2u);
  EXPECT_EQ(createPostProcessGenerationCandidate(post, &description), nullptr) << "one candidate at a time";
  ASSERT_TRUE(commitPostProcessGenerationCandidate(post, candidate));
  collect();
  EXPECT_EQ(count(err, "[post-process] bloom pyramid generation=2 construction failed; retaining complete "
                       "threshold-9tap fallback\n"),
            1u)
      << err;
  EXPECT_NE(out.find("[post-process] generation=2 extent=320x180 bloom=threshold-9tap levels=0 targetBytes=0 "
                     "prefilterDraws=0 reconstructionBlits=0 postQualitySpecialization=1\n"),
            std::string::npos)
      << out;
  // The commit brings the bindings and the application's policy into line with what was really
  // built.
  EXPECT_EQ(post->boundViews[1], post->committed.sceneColorView) << "binding 1 samples the scene colour";
  EXPECT_EQ(app->quality.bloomMode, render_bloom::kThreshold9Tap);
  EXPECT_EQ(app->quality.bloomLevels, 0u);
  EXPECT_NE(app->quality.fallback & render_fallback::kConstructionFailed, 0u);

  GpuFrameTimer timer;
  ASSERT_TRUE(recordPostProcessCommandBuffer(post, 0, {320, 180}, &app->quality, &timer));
  // Byte 12 of the push block holds the bloom value, which has to match the view at binding 1.
  EXPECT_EQ(f32_at(post->lastPostPush, 12), post_bloom_value::kThreshold9Tap);
  EXPECT_EQ(f32_at(post->lastPostPush, 24), 0.0f);

  // The next generation tries the pyramid again, and the policy follows.
  const SwapchainGeneration third = next_generation();
  candidate = createPostProcessGenerationCandidate(post, &third);
  ASSERT_NE(candidate, nullptr);
  ASSERT_TRUE(commitPostProcessGenerationCandidate(post, candidate));
  EXPECT_EQ(app->quality.bloomMode, render_bloom::kPyramid);
  EXPECT_EQ(app->quality.fallback & render_fallback::kConstructionFailed, 0u);
  EXPECT_EQ(post->boundViews[1], post->committed.pyramidView);
}

TEST_F(PostProcess, CandidatesOfStaleGenerationsAreRefusedAndAbandonedOnes) {
  PostProcessContext* post = app->postProcess;
  SwapchainGeneration description = next_generation();
  description.generation = 1;
  EXPECT_EQ(createPostProcessGenerationCandidate(post, &description), nullptr) << "1 is committed";
  // Numbers need not be consecutive: with 1 committed, 3 is accepted.
  description.generation = 3;
  PostProcessGenerationCandidate* candidate = createPostProcessGenerationCandidate(post, &description);
  ASSERT_NE(candidate, nullptr);
  // The pair is the committed generation and the pending one, where 0 means that none is pending.
  EXPECT_EQ(post->generationState, (GenerationState{1, 3}));
  EXPECT_NE(postProcessGenerationCandidateSceneColorView(candidate), post->committed.sceneColorView);
  // Abandoning a candidate releases its own targets and frees the single candidate slot; the
  // committed number does not move.
  destroyPostProcessGenerationCandidate(post, candidate);
  EXPECT_EQ(post->generationState, (GenerationState{1, 0}));
  EXPECT_EQ(post->candidate, nullptr);
  EXPECT_NE(postProcessSceneColorView(post), VK_NULL_HANDLE) << "the committed targets stay in use";
}

TEST_F(PostProcess, AMissingPrefilterProgramFallsBackToTheThresholdBloom) {
  // The context writes its fallback into the policy it was given, so a copy keeps the
  // application's own policy on the pyramid, which the last check of this test relies on.
  RenderQualityPolicy policy = app->quality;
  ASSERT_EQ(policy.bloomMode, render_bloom::kPyramid);
  collect();
  PostProcessContext* post = extra_context(&policy, "assets/shaders/no-such-prefilter.frag.spv");
  ASSERT_NE(post, nullptr);
  collect();
  EXPECT_EQ(count(err, "[post-process] bloom pyramid pipeline construction failed; using threshold-9tap fallback\n"),
            1u)
      << err;
  // The application's own generation 1 was reported with bloom=pyramid, so this text can only come
  // from the extra context.
  EXPECT_NE(out.find("[post-process] generation=1 extent=320x180 bloom=threshold-9tap levels=0 targetBytes=0 "),
            std::string::npos)
      << out;
  EXPECT_FALSE(post->pyramidMode);
  EXPECT_EQ(post->prefilterPipeline, VK_NULL_HANDLE);
  EXPECT_EQ(policy.bloomMode, render_bloom::kThreshold9Tap);
  EXPECT_EQ(policy.fallback & render_fallback::kConstructionFailed, render_fallback::kConstructionFailed);
  // Without a prefilter path at all a pyramid policy is refused.
  RenderQualityPolicy pyramid = app->quality;
  // A program that fails to load is a failure to fall back from, but a pyramid policy with no path
  // at all is a wrong request, and no context is made for it.
  EXPECT_EQ(extra_context(&pyramid, nullptr), nullptr);
}

TEST_F(PostProcess, EachBloomModePushesItsValue) {
  struct Row {
    const char* name;
    std::uint32_t bloomMode;
    std::uint32_t postQuality;
    float pushed;
    const char* line;
  };
  // The pushed value is 0 for off, 1 for the threshold bloom and 2 for the pyramid. The last two
  // rows share the bloom mode and differ in the post quality, which shows that the two are set
  // independently.
  const Row rows[] = {
      {"pyramid", render_bloom::kPyramid, 1, 2.0f, "bloom=pyramid levels=3 "},
      {"threshold", render_bloom::kThreshold9Tap, 2, 1.0f, "bloom=threshold-9tap levels=0 "},
      {"bloom off", render_bloom::kOff, 1, 0.0f, "bloom=off levels=0 targetBytes=0 prefilterDraws=0 "
                                                 "reconstructionBlits=0 postQualitySpecialization=1\n"},
      {"balanced", render_bloom::kOff, 0, 0.0f, "bloom=off levels=0 targetBytes=0 prefilterDraws=0 "
                                                "reconstructionBlits=0 postQualitySpecialization=0\n"},
  };
  for (const Row& row : rows) {
    RenderQualityPolicy policy = app->quality;
    policy.bloomMode = row.bloomMode;
    // The level count has to go with the mode: 3 levels fit the 320 x 180 frame, and the modes
    // without a pyramid have none.
    policy.bloomLevels = row.bloomMode == render_bloom::kPyramid ? 3 : 0;
    policy.postQuality = row.postQuality;
    collect();
    PostProcessContext* post = extra_context(&policy);
    ASSERT_NE(post, nullptr) << row.name;
    collect();
    EXPECT_NE(out.rfind(row.line), std::string::npos) << row.name << "\n" << out;
    GpuFrameTimer timer;
    ASSERT_TRUE(recordPostProcessCommandBuffer(post, 0, {320, 180}, &policy, &timer)) << row.name;
    EXPECT_EQ(f32_at(post->lastPostPush, 12), row.pushed) << row.name;
    // The post quality is pushed as a float at byte 28, so quality 2 arrives as 2.0.
    EXPECT_EQ(f32_at(post->lastPostPush, 28), static_cast<float>(row.postQuality)) << row.name;
  }
  // Refusals: an extent with a zero side, an image the generation lacks, no
  // timer.
  GpuFrameTimer timer;
  PostProcessContext* post = app->postProcess;
  EXPECT_FALSE(recordPostProcessCommandBuffer(post, 0, {0, 180}, &app->quality, &timer));
  // Valid image indices run from 0 to imageCount - 1, so the count itself is the first one
  // refused; asking for its command buffer gives a null handle.
  EXPECT_FALSE(recordPostProcessCommandBuffer(post, post->committed.imageCount, {320, 180}, &app->quality, &timer));
  EXPECT_FALSE(recordPostProcessCommandBuffer(post, 0, {320, 180}, &app->quality, nullptr));
  EXPECT_EQ(postProcessCommandBuffer(post, post->committed.imageCount), VK_NULL_HANDLE);
}

TEST_F(PostProcess, AOnePixelFrameHasAOnePixelPyramid) {
  // A 1 x 1 target in the swapchain's format stands in for a swapchain image.
  const VkDevice device = app->services->device;
  const VkFormat format = app->deviceContext->surfaceFormat.format;
  // The image is stored in the fixture's target, where TearDown finds it, and needs colour
  // attachment usage because the post-process pass draws into it.
  ASSERT_TRUE(createNamedImage(device, app->services->physicalDevice, 1, 1, format, VK_IMAGE_TILING_OPTIMAL,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                               &target.image, &target.memory, "post-process-test-target", memory_lifetime::kScene));
  target.view = createImageView(device, &target, format, VK_IMAGE_ASPECT_COLOR_BIT);
  ASSERT_NE(target.view, VK_NULL_HANDLE);
  SwapchainGeneration description = next_generation();
  description.width = 1;
  description.height = 1;
  description.imageCount = 1;
  // With a count of 1 the address of a single handle serves as the array. The handles live in the
  // fixture and so outlast this function's description.
  description.images = &target.image;
  description.imageViews = &target.view;
  collect();
  PostProcessGenerationCandidate* candidate = createPostProcessGenerationCandidate(app->postProcess, &description);
  ASSERT_NE(candidate, nullptr);
  // Half of 1 rounds down to 0, so the extent is held at 1 x 1. That is one level of 8 bytes,
  // filled by the prefilter draw, with no further level to blit.
  EXPECT_EQ(candidate->targets.pyramidExtent.width, 1u);
  EXPECT_EQ(candidate->targets.pyramidExtent.height, 1u);
  ASSERT_TRUE(commitPostProcessGenerationCandidate(app->postProcess, candidate));
  collect();
  EXPECT_NE(out.find("[post-process] generation=2 extent=1x1 bloom=pyramid levels=1 targetBytes=8 prefilterDraws=1 "
                     "reconstructionBlits=0 postQualitySpecialization=1\n"),
            std::string::npos)
      << out;
  GpuFrameTimer timer;
  EXPECT_TRUE(recordPostProcessCommandBuffer(app->postProcess, 0, {1, 1}, &app->quality, &timer));
  EXPECT_EQ(f32_at(app->postProcess->lastPostPush, 16), 1.0f);
}

}  // namespace

}  // namespace post_process_gpu_test
