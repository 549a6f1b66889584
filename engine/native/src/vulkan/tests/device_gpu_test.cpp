// The renderer on Mesa's software device under a virtual X server: creation
// and teardown with their lines and allocations, the presented picture read
// back, swapchain recreation that succeeds and one that fails after the old
// swapchain was retired, shader modules, and the GPU frame timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "gpu_device.h"
#include "qorv_native/buffer_memory.h"
#include "qorv_native/command_pool.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/resource_transitions.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_instance.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace device_gpu_test {
namespace {

using namespace qorv_native;
using qorv_native_test::Renderer;

// The count comes from the library's own accounting and takes no renderer or device, so it covers
// the whole process. Zero after a test means nothing allocated through that accounting is still
// held, whichever object made it.
std::uint64_t live_allocations() {
  VulkanMemoryTelemetry telemetry;
  getVulkanMemoryTelemetry(&telemetry);
  return telemetry.liveAllocations;
}

TEST(Renderer, CreatesItsPartsAndReleasesEveryAllocation) {
  qorv_testing::ScopedEnvironment environment;
  qorv_native_test::use_small_window(environment);
  // The start-up lines are printed while the renderer opens, so the capture has to begin first.
  // GoogleTest allows one capture per stream at a time, so each one must be collected before the
  // next starts.
  testing::internal::CaptureStdout();
  {
    // The inner block ends the renderer's life before the output and the live count are read
    // below, so both include what its destructor does.
    Renderer renderer;
    ASSERT_TRUE(renderer.open());
    const ApplicationContext& app = *renderer.app;
    EXPECT_EQ(app.swapchainGeneration, 1u);
    EXPECT_EQ(app.swapchain->width, 320u);
    EXPECT_EQ(app.swapchain->height, 180u);
    EXPECT_EQ(app.swapchain->transferSourceEnabled, 1u) << "screenshots want transfer-source images";
    EXPECT_EQ(app.audio, nullptr);
    EXPECT_EQ(app.explosionRenderer, nullptr);
    EXPECT_EQ(app.quality.tier, 0u);
    EXPECT_EQ(rendererDeviceServicesDevice(app.services), app.deviceContext->device);
    EXPECT_EQ(rendererDeviceServicesAllocationContext(app.services), app.deviceContext);

    // The device memory of a scene without models: the swapchain's depth
    // image, the low tier's environment fallbacks, the shadow map the
    // primary pass samples and the shadow casters' instance stream, the
    // instance renderer's fixed buffers, and the interface renderer's atlas
    // and vertex batch.
    VulkanMemoryAllocationRecord records[16];
    const std::uint64_t live = copyLiveVulkanMemoryAllocations(records, 16);
    // A set makes the comparison independent of allocation order, but it also folds duplicates
    // together.
    std::set<std::pair<std::string, std::uint32_t>> named;
    for (std::uint64_t i = 0; i < live; ++i) named.emplace(records[i].name, records[i].lifetime);
    const std::set<std::pair<std::string, std::uint32_t>> expected = {
        {"swapchain-depth-stencil", memory_lifetime::kSwapchain},
        {"directional-shadow-map", memory_lifetime::kSwapchain},
        {"shadow-instance-stream", memory_lifetime::kApplication},
        {"environment-irradiance-fallback", memory_lifetime::kApplication},
        {"environment-specular-fallback", memory_lifetime::kApplication},
        {"environment-brdf-fallback", memory_lifetime::kApplication},
        {"basic-frame-uniform", memory_lifetime::kApplication},
        {"basic-lighting-uniform", memory_lifetime::kApplication},
        {"basic-local-lighting-uniform", memory_lifetime::kApplication},
        {"basic-instance-stream", memory_lifetime::kApplication},
        {"ui-atlas", memory_lifetime::kApplication},
        {"sprite-batch-upload", memory_lifetime::kApplication}};
    // Catches what the set hides: if one name were allocated twice, 13 records would still give a
    // set of 12 equal to the expected one, and only this count would differ.
    EXPECT_EQ(live, expected.size());
    EXPECT_EQ(named, expected);

    // The path is a temporary string, which lives until the end of the full expression, long
    // enough for the call. The module belongs to the caller and is destroyed by hand below.
    const VkShaderModule module =
        createShaderModule(app.deviceContext->device, (std::string(QORV_TEST_SHADER_DIR) + "/fullscreen.vert.spv").c_str());
    EXPECT_NE(module, VK_NULL_HANDLE);
    vkDestroyShaderModule(app.deviceContext->device, module, nullptr);
    // Standard error has a capture of its own, so this can run inside the standard output capture
    // that is still open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(createShaderModule(app.deviceContext->device, "assets/shaders/missing.spv"), VK_NULL_HANDLE);
    // The shader's source text stands where a compiled module is expected. The refusal rests on
    // the file's length, so an edit that made its byte count a multiple of four could change the
    // outcome here.
    EXPECT_EQ(createShaderModule(app.deviceContext->device, (std::string(QORV_TEST_DATA_DIR) + "/shaders/fullscreen.vert").c_str()),
              VK_NULL_HANDLE)
        << "not whole 32-bit words";
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to open file: assets/shaders/missing.spv\n"), std::string::npos);
    EXPECT_NE(errors.find("Error [engine/native/src/vulkan/shaders:"), std::string::npos);

    // frame_once returns the failure as text, so an empty string is success. Further frames after
    // the first also exercise the reuse of the single frame slot.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(renderer.frame_once(), "");
  }
  const std::string out = qorv_native_test::captured_stdout();
  // Each fragment is searched for on its own, so their order is not checked. Several stop before
  // the end of their line, which leaves values that differ between machines, such as the loader
  // version, out of the test. The 14 queries fit a start and an end stamp for the frame and for
  // each of the six scopes named: 2 + 2 * 6.
  for (const char* line :
       {"[display] presentation=windowed extent=320x180\n", "[renderer-device] candidate=0 compatible=1 ",
        "[material-diagnostic] view=lit panelSampling=filtered ", "graphicsQueueFamilyIndex 0\n",
        "[present-mode] policy=visible-game ", "[renderer-capabilities] loaderApi=",
        "[renderer-capability-manifest] schema=renderer-capabilities-v1 properties2=1 ",
        "[gpu] timing=timestamp scope=shadow-primary-particle-draw-particle-compute-post-sprite queries=14 ",
        "[renderer-frame] slot=0 lifecycle=one-in-flight synchronizationGeneration=1\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  // Goes with the null explosionRenderer checked above: a part that was not created must not
  // announce itself.
  EXPECT_EQ(out.find("[explosion-fx]"), std::string::npos);
  EXPECT_EQ(live_allocations(), 0u);
}

// The presented image of one frame, copied out after the display pass: B, G,
// R, A bytes per pixel.
std::string presented_pixels(Renderer& renderer) {
  const VulkanDeviceContext* device = renderer.app->deviceContext;
  const std::uint32_t width = renderer.description.width;
  const std::uint32_t height = renderer.description.height;
  // The first factor is widened so that the product is computed in 64 bits. For the small window
  // it is 320 * 180 * 4 = 230400 bytes.
  const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
  BufferMemory readback;
  // Host-coherent memory lets the mapped bytes be read without invalidating the range first.
  // EXPECT is used because GoogleTest's ASSERT macros return without a value, which a function
  // returning a string cannot do.
  EXPECT_TRUE(tryCreateNamedBufferMemory(device, &readback, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                         "test-readback", memory_lifetime::kTransient));
  // The assertions inside return from the lambda only: a failed one leaves the remaining commands
  // unrecorded and marks the test failed, while the outer function goes on to its clean-up.
  const std::string failure = renderer.frame_once([&](VkCommandBuffer commands, std::uint32_t index) {
    const VkImage image = renderer.description.images[index];
    TransitionBatch batch;
    VkImageMemoryBarrier barrier{};
    // After the display pass the image is in its presentation state, and the copy below names the
    // transfer-source layout, so the transition must be recorded before it.
    ASSERT_TRUE(rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, image_use::kPresent,
                                            image_use::kTransferSource, &barrier));
    ASSERT_TRUE(rendererRecordResourceTransitions(commands, &batch, nullptr, 0, &barrier, 1));
    // The zeroed row length and image height mean tightly packed rows, 320 * 4 = 1280 bytes each,
    // so the copy fills the buffer exactly and the pixel loop needs no stride.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    // The same batch object serves twice; it is initialised again so that the second pair of
    // transitions is planned apart from the one already recorded.
    rendererTransitionBatchInitialize(&batch);
    VkBufferMemoryBarrier hostRead{};
    // The image has to be back in its presentation state before the frame is presented.
    ASSERT_TRUE(rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, image_use::kTransferSource,
                                            image_use::kPresent, &barrier));
    // Makes the copy's writes available to the host. Waiting for the queue does not do that by
    // itself, so without this barrier the mapped bytes might not show the copy.
    ASSERT_TRUE(rendererPlanBufferTransition(&batch, readback.buffer, 0, bytes, buffer_use::kTransferWrite,
                                             buffer_use::kHostRead, &hostRead));
    ASSERT_TRUE(rendererRecordResourceTransitions(commands, &batch, &hostRead, 1, &barrier, 1));
  });
  EXPECT_EQ(failure, "");
  // Zero-filled, so if mapping fails every pixel has alpha 0 and matches none of the colours the
  // tests compare with, all of which have alpha 0xff.
  std::string pixels(bytes, '\0');
  void* mapped = nullptr;
  // Reading here relies on frame_once returning only after the device has finished the frame.
  if (vkMapMemory(device->device, readback.memory, 0, bytes, 0, &mapped) == VK_SUCCESS) {
    std::memcpy(pixels.data(), mapped, bytes);
    vkUnmapMemory(device->device, readback.memory);
  }
  destroyBufferMemory(device, &readback);
  return pixels;
}

// True when every pixel is `bgra`.
bool every_pixel(const std::string& pixels, const char (&bgra)[5]) {
  // Without this an empty picture would pass, because the loop would find nothing to reject.
  if (pixels.empty()) return false;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // The array has five elements because the literal carries a terminator; only the first four
    // are compared. memcmp is needed since zero bytes are part of the colour.
    if (std::memcmp(pixels.data() + i, bgra, 4) != 0) return false;
  }
  return true;
}

// A renderer with one frame presented, its start-up lines checked and set
// aside.
class RendererTest : public testing::Test {
 protected:
  void SetUp() override {
    qorv_native_test::use_small_window(environment_);
    // Both variables are removed so that values inherited from the caller's shell cannot change
    // the clear colour the tests expect.
    environment_.unset("TESSIVAR_CANDIDATE");
    environment_.unset("TESSIVAR_DIAGNOSTIC_RED_CLEAR");
    testing::internal::CaptureStdout();
    // The results are kept and the capture is closed before anything is asserted. An ASSERT placed
    // earlier would return with the capture still open and disturb the next test that starts one.
    const bool opened = renderer.open();
    const std::string frame = opened ? renderer.frame_once() : "";
    qorv_native_test::captured_stdout();
    ASSERT_TRUE(opened);
    ASSERT_EQ(frame, "");
  }

  // Declared before the renderer and therefore destroyed after it, so the renderer is torn down
  // while this object still exists.
  qorv_testing::ScopedEnvironment environment_;
  Renderer renderer;
};

TEST_F(RendererTest, ThePresentedImageIsTheClearColour) {
  qorv_testing::ScopedEnvironment& environment = environment_;
  testing::internal::CaptureStdout();
  // The byte patterns below are in B, G, R, A order and mean nothing in another format, so a
  // mismatch ends the test here.
  ASSERT_EQ(renderer.description.colorFormat, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_TRUE(every_pixel(presented_pixels(renderer), "\x00\x00\x00\xff"));
  // The variables change while the renderer is already open, so these checks also require the
  // setting to take effect on the next frame, without reopening.
  environment.set("TESSIVAR_DIAGNOSTIC_RED_CLEAR", "1");
  EXPECT_TRUE(every_pixel(presented_pixels(renderer), "\x00\x00\x00\xff")) << "only in a harness run";
  environment.set("TESSIVAR_CANDIDATE", "1");
  // Blue 0, green 0, red 0xff, alpha 0xff: opaque red, which needs both variables set to 1.
  EXPECT_TRUE(every_pixel(presented_pixels(renderer), "\x00\x00\xff\xff"));
  environment.set("TESSIVAR_DIAGNOSTIC_RED_CLEAR", "true");
  EXPECT_TRUE(every_pixel(presented_pixels(renderer), "\x00\x00\x00\xff")) << "exactly \"1\"";
  qorv_native_test::captured_stdout();
}

TEST_F(RendererTest, RecreationReplacesEveryGenerationBoundPart) {
  testing::internal::CaptureStdout();
  const SwapchainContext* old = renderer.app->swapchain;
  ASSERT_TRUE(frameContextRecreateSynchronization(renderer.frame));
  // The export is passed by address because recreation may replace it; the check against
  // generation 2 below looks at whatever it points to afterwards.
  ASSERT_TRUE(recreateApplicationSwapchain(renderer.app, &renderer.frameExport));
  const std::string out = qorv_native_test::captured_stdout();
  EXPECT_NE(out.find("[render-quality] phase=resize tier=low output=320x180 previousSceneScale=1.000 sceneScale=1.000 "
                     "sceneExtent=320x180\n"),
            std::string::npos)
      << out;
  // The extent is the same as before, so the generation number is what shows the change. The image
  // count is left open because the driver has a say in it.
  EXPECT_NE(out.find("[swapchain] recreated generation=2 extent=320x180 images="), std::string::npos) << out;
  // The old pointer is compared but not followed, since its object may be gone by now.
  EXPECT_NE(renderer.app->swapchain, old);
  EXPECT_EQ(renderer.app->swapchainGeneration, 2u);
  EXPECT_EQ(renderer.app->swapchainRecreationRequested, 0u);
  EXPECT_TRUE(tessivarCaptureMatchesGeneration(renderer.frameExport, 2));
  EXPECT_EQ(renderer.app->primaryPass->generationState.committed, 2u);
  EXPECT_EQ(renderer.app->displayPass->generationState.committed, 2u);
  // The description taken earlier names the images of generation 1, so it is refreshed before
  // another frame is drawn.
  ASSERT_TRUE(applicationDescribeSwapchainGeneration(renderer.app, &renderer.description));
  EXPECT_EQ(renderer.description.generation, 2u);
  testing::internal::CaptureStdout();
  ASSERT_EQ(renderer.frame_once(), "");
  qorv_native_test::captured_stdout();
}

TEST_F(RendererTest, AFailedRecreationLeavesTheRetiredSwapchainUnusable) {
  testing::internal::CaptureStdout();
  // An open primary recording refuses the primary candidate, after the new
  // swapchain was created from the old one.
  GpuFrameTimer* timer = frameContextGpuTimer(renderer.frame);
  PrimaryPassResult primary;
  ASSERT_TRUE(beginPrimaryPass(&primary, renderer.app->primaryPass, &renderer.description, 0, VK_NULL_HANDLE, timer,
                               timer, renderer.frame));
  // Both pointers are kept to show that a failure leaves the application's swapchain and the
  // caller's export exactly where they were.
  SwapchainContext* old = renderer.app->swapchain;
  TessivarCapture* exportBefore = renderer.frameExport;
  EXPECT_FALSE(recreateApplicationSwapchain(renderer.app, &renderer.frameExport));
  const std::string out = qorv_native_test::captured_stdout();
  EXPECT_EQ(out.find("[swapchain] recreated"), std::string::npos);
  EXPECT_EQ(renderer.app->swapchain, old);
  EXPECT_EQ(renderer.app->swapchainGeneration, 1u);
  EXPECT_EQ(renderer.frameExport, exportBefore);
  // It was the primary pass that refused, yet the display pass must return to generation 1 as
  // well: either all parts move to the new generation or none does.
  EXPECT_EQ(renderer.app->displayPass->generationState, (GenerationState{1, 0})) << "its candidate was abandoned";
  EXPECT_EQ(renderer.app->displayPass->candidate, nullptr);
  // The old swapchain was retired by its replacement's creation: it no
  // longer describes a generation, so no frame can begin on it.
  EXPECT_EQ(old->retired, 1u);
  SwapchainGeneration description;
  EXPECT_FALSE(applicationDescribeSwapchainGeneration(renderer.app, &description));
  // Closes the recording left open above, so that the refusal checked next cannot be put down to
  // it.
  cancelPrimaryPassFrame(renderer.app->primaryPass);
  EXPECT_FALSE(frameContextBegin(renderer.frame, &description));
}

TEST(GpuFrameTimer, PassesWithoutStartsReadZeroAndMissingStampsDoNotWait) {
  qorv_testing::ScopedEnvironment environment;
  qorv_native_test::use_small_window(environment);
  testing::internal::CaptureStdout();
  // The timer needs a device but no renderer, so this test builds the context itself and has to
  // release everything by hand at the end.
  VulkanDeviceContext* device = createVulkanDeviceContext("Vortanis GPU Test");
  qorv_native_test::captured_stdout();
  ASSERT_NE(device, nullptr);
  const VkCommandPool pool = createCommandPool(device->device, device->graphicsQueueFamilyIndex);
  GpuFrameTimer timer;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(gpuFrameTimerInitialize(&timer, device));
  qorv_native_test::captured_stdout();

  // A whole frame: pass 0 ends without a start, pass 6 does not exist, pass 1
  // runs.
  gpuFrameTimerBeginFrame(&timer);
  VkCommandBuffer commands = beginSingleTimeCommands(device->device, pool);
  gpuFrameTimerRecordStart(&timer, commands);
  gpuFrameTimerRecordPassEnd(&timer, commands, gpu_pass::kShadow);
  // Valid passes run from 0 to 5, so 6 is the first index out of range. Both calls must be ignored
  // rather than write a stamp beyond the pass queries.
  gpuFrameTimerRecordPassStart(&timer, commands, 6);
  gpuFrameTimerRecordPassEnd(&timer, commands, 6);
  gpuFrameTimerRecordPassStart(&timer, commands, gpu_pass::kPrimary);
  gpuFrameTimerRecordPassEnd(&timer, commands, gpu_pass::kPrimary);
  gpuFrameTimerRecordEnd(&timer, commands);
  ASSERT_TRUE(endSingleTimeCommands(device->device, pool, commands, device->graphicsQueue));
  GpuFrameTiming timing;
  ASSERT_TRUE(gpuFrameTimerReadTiming(&timer, &timing));
  // The mask has one bit per pass. Exact equality shows that neither the shadow pass, which only
  // ended, nor pass 6 left a bit: with the primary pass at 1 the value is 1 << 1 = 2.
  EXPECT_EQ(timing.passMask, 1u << gpu_pass::kPrimary);
  EXPECT_EQ(timing.passMilliseconds[gpu_pass::kShadow], 0.0);
  // Only a lower bound, because the duration depends on the machine and such a short recording may
  // fit within one timestamp tick.
  EXPECT_GE(timing.frameMilliseconds, 0.0);

  // The next frame's start is written but its end never is: the frame reads
  // 0 ms at once instead of waiting for a stamp that will not come.
  gpuFrameTimerBeginFrame(&timer);
  commands = beginSingleTimeCommands(device->device, pool);
  gpuFrameTimerRecordStart(&timer, commands);
  gpuFrameTimerRecordPassStart(&timer, commands, gpu_pass::kSprite);
  ASSERT_TRUE(endSingleTimeCommands(device->device, pool, commands, device->graphicsQueue));
  // A missing end stamp is not an error: the read still succeeds and reports zero.
  ASSERT_TRUE(gpuFrameTimerReadTiming(&timer, &timing));
  EXPECT_EQ(timing.frameMilliseconds, 0.0);
  // A pass's bit follows its start alone, so a pass that never ended is marked as present with a
  // duration of 0.
  EXPECT_EQ(timing.passMask, 1u << gpu_pass::kSprite);
  EXPECT_EQ(timing.passMilliseconds[gpu_pass::kSprite], 0.0);

  // A frame recorded but never submitted (abandoned before submission) on a
  // fresh timer: its stamps never reach the device, and reading them answers
  // at once with 0 ms.
  gpuFrameTimerDestroy(&timer);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(gpuFrameTimerInitialize(&timer, device));
  qorv_native_test::captured_stdout();
  gpuFrameTimerBeginFrame(&timer);
  commands = beginSingleTimeCommands(device->device, pool);
  gpuFrameTimerRecordStart(&timer, commands);
  gpuFrameTimerRecordEnd(&timer, commands);
  // Takes the place of the submitting call used above: no queue is passed, and the recording is
  // dropped.
  abortSingleTimeCommands(device->device, pool, &commands);
  ASSERT_TRUE(gpuFrameTimerReadTiming(&timer, &timing));
  EXPECT_EQ(timing.frameMilliseconds, 0.0);

  // Vulkan requires a device's child objects to be destroyed before the device, so the timer and
  // the pool go first and the window system last.
  gpuFrameTimerDestroy(&timer);
  vkDestroyCommandPool(device->device, pool, nullptr);
  destroyVulkanDeviceContext(device);
  terminateWindowSystem();
}

// The capability manifest chains the subgroup properties, a Vulkan 1.1
// structure: on an instance that asks for Vulkan 1.0 the validation layer
// reports the chain, which is why the renderer's instance asks for 1.1.
TEST(CapabilityManifest, ChainsStructuresThatNeedVulkan11) {
  const char* layers = std::getenv("VK_INSTANCE_LAYERS");
  // The null test must come first, because building a std::string from a null pointer is
  // undefined. The variable can list several layers, hence a search rather than a comparison.
  if (layers == nullptr || std::string(layers).find("VK_LAYER_KHRONOS_validation") == std::string::npos) {
    GTEST_SKIP() << "needs the validation layer";
  }
  qorv_testing::ScopedEnvironment environment;
  qorv_native_test::use_small_window(environment);
  testing::internal::CaptureStdout();
  VulkanDeviceContext* device = createVulkanDeviceContext("Vortanis GPU Test");
  ASSERT_NE(device, nullptr);
  const std::string withVulkan11 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(withVulkan11.find("Validation"), std::string::npos) << withVulkan11;
  EXPECT_EQ(device->capabilities.manifest.properties2Captured, 1u);
  // A nonzero size shows that the chained subgroup structure was really filled in.
  EXPECT_NE(device->capabilities.manifest.subgroup.subgroupSize, 0u);

  // The same capture on a context whose instance asks for Vulkan 1.0.
  VkApplicationInfo application = vulkanInstanceApplicationInfo();
  application.apiVersion = VK_API_VERSION_1_0;
  // The properties2 query became core in Vulkan 1.1, so a 1.0 instance has to enable this
  // extension to offer it.
  const char* extensions[] = {VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME};
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &application;
  info.enabledExtensionCount = 1;
  info.ppEnabledExtensionNames = extensions;
  // A member-by-member copy that shares every handle with the original; only the instance and the
  // physical device are replaced. For that reason just the new instance is destroyed below, and
  // the copy is never given to destroyVulkanDeviceContext, which would release the shared handles
  // twice.
  VulkanDeviceContext older = *device;
  ASSERT_EQ(vkCreateInstance(&info, nullptr, &older.instance), VK_SUCCESS);
  std::uint32_t count = 1;
  // Room for one device is offered. With more present the call returns VK_INCOMPLETE, a positive
  // code, so anything not negative is accepted.
  ASSERT_GE(vkEnumeratePhysicalDevices(older.instance, &count, &older.physicalDevice), 0);
  testing::internal::CaptureStdout();
  rendererCaptureCapabilityManifest(&older);
  const std::string withVulkan10 = testing::internal::GetCapturedStdout();
  EXPECT_NE(withVulkan10.find("VUID-VkPhysicalDeviceProperties2-pNext-pNext"), std::string::npos) << withVulkan10;
  vkDestroyInstance(older.instance, nullptr);
  destroyVulkanDeviceContext(device);
  terminateWindowSystem();
}

}  // namespace

}  // namespace device_gpu_test
