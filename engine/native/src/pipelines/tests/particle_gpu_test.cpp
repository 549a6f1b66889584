// The particle pass on the real device (Mesa's software device under the
// test's virtual X server, validation layer on, 320 x 180, low tier): a
// compacting program that keeps 250 of 1,000 particles on the indirect and
// the direct lane, a program that does not compact, and a texture that
// cannot be read. Runs in build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/emitter.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/image_data.h"
#include "qorv_native/particle_pass.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"

namespace particle_gpu_test {
namespace {

using namespace qorv_native;
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QORV_RENDER_QUALITY", "low");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    environment.unset("QORV_PARTICLE_SUBMISSION");
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    if (frame != nullptr) {
      frameContextWaitForCompletion(frame, kForever);
      frameContextDestroy(frame);
    }
    destroyExplosionFxRenderer(explosions);
    tessivarCaptureDestroy(capture);
    for (Emitter*& e : emitters) {
      destroyEmitter(app, e);
      e = nullptr;
    }
    destroyParticlePass(pass);
    if (camera != nullptr) {
      app->camera = nullptr;
      destroyCamera(camera);
    }
    if (app != nullptr) destroyApplication(app);
    terminateWindowSystem();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    EXPECT_EQ(telemetry.liveAllocationsByLifetime[memory_lifetime::kScene], 0u);
    EXPECT_EQ(telemetry.liveAllocations, 0u);
  }

  void open() {
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Particle Test");
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(applicationDescribeSwapchainGeneration(app, &description));
    frame = frameContextCreate(app->services, 0);
    ASSERT_NE(frame, nullptr);
    capture = tessivarCaptureCreate(TessivarCaptureCreateInfo{app->services, &description});
    ASSERT_NE(capture, nullptr);
    pass = createParticlePass(app->services);
    ASSERT_NE(pass, nullptr);
    camera = createDefaultCamera();
    ASSERT_NE(camera, nullptr);
    positionCamera(camera, 0.0f, 0.0f, 0.0f);
    setCameraLookAt(camera, 0.0f, 0.0f, -1.0f);
    setCameraAspectRatio(camera, 320.0f / 180.0f);
    applyCameraChanges(camera);
    app->camera = camera;
  }

  Emitter* add(const char* compute, std::uint32_t capacity, const char* texture = nullptr) {
    EmitterCreateInfo info;
    info.computeShaderPath = compute;
    info.texturePath = texture;
    info.capacity = capacity;
    info.lifetime = 2.0f;
    info.spawnRate = 100.0f;
    Emitter* e = createEmitter(app, &info);
    if (e != nullptr) {
      resetEmitter(e);
      emitters[count++] = e;
    }
    return e;
  }

  // One frame as the desktop host runs it: compute recorded first and
  // submitted after the primary pass, the draws after the world, the
  // read-back after the fence. Empty, or what failed.
  std::string run_frame(const std::function<void(VkCommandBuffer)>& world = {}, const char* screenshot = nullptr) {
    const EmitterList list{emitters, count};
    for (std::uint32_t i = 0; i < count; ++i) {
      applyEmitterChanges(emitters[i]);
      updateEmitterParamsUBO(app->services->device, emitters[i]);
      updateEmitterTransformUBO(app->services->device, emitters[i], camera);
    }
    const VulkanDeviceContext& device = *app->deviceContext;
    std::uint32_t index = 0;
    if (vkAcquireNextImageKHR(device.device, description.swapchain, kForever,
                              frameContextImageAvailableSemaphore(frame), VK_NULL_HANDLE, &index) != VK_SUCCESS) {
      return "acquire";
    }
    if (!frameContextBegin(frame, &description) || !frameContextSetAcquiredImage(frame, index)) return "begin";
    GpuFrameTimer* timer = frameContextGpuTimer(frame);
    if (!particlePassPrepare(pass, list, timer, &stats, 1.0f / 60.0f)) return "prepare";
    const VkCommandBuffer compute = particlePassComputeCommandBuffer(pass);
    PrimaryPassResult primary;
    DisplayPassResult display;
    if (!beginPrimaryPass(&primary, app->primaryPass, &description, index, shadowPassDescriptorSet(app->shadowPass),
                          timer, timer, frame) ||
        (world && (world(primary.commandBuffer), false)) ||
        !primaryPassEndWorld(app->primaryPass, primary.commandBuffer, timer)) {
      return "primary";
    }
    if (!particlePassRecordGraphics(pass, primary.commandBuffer, camera, primaryPassSceneExtent(app->primaryPass),
                                    &stats, &record)) {
      return "graphics";
    }
    if (!completePrimaryPass(app->primaryPass, primary.commandBuffer) ||
        !recordDisplayPass(&display, app->displayPass, &description, index, app->interfaceRenderer, timer)) {
      return "record";
    }
    VkCommandBuffer readback = VK_NULL_HANDLE;
    if (screenshot != nullptr) {
      if (!tessivarCaptureRequestScreenshot(capture, screenshot)) return "screenshot";
      readback = tessivarCaptureRecord(capture, &description, index);
      if (readback == VK_NULL_HANDLE) return "readback";
    }
    for (const VkCommandBuffer buffer : {primary.commandBuffer, compute, display.commandBuffer, readback}) {
      if (buffer != VK_NULL_HANDLE && !frameContextAppendCommandBuffer(frame, buffer)) return "append";
    }
    if (frameContextResetCompletionFence(frame) != 0 || !frameContextMarkSubmitted(frame)) return "fence";
    const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame);
    const VkSemaphore renderFinished = frameContextRenderFinishedSemaphore(frame);
    if (renderSubmit(&device, &imageAvailable, &renderFinished, frameContextCompletionFence(frame),
                     frameContextCommandBuffers(frame), frameContextCommandBufferCount(frame)) != VK_SUCCESS) {
      return "submit";
    }
    if (!particlePassMarkSubmitted(pass)) return "mark";
    renderPresent(&device, description.swapchain, &renderFinished, index);
    if (frameContextWaitForCompletion(frame, kForever) != 0) return "wait";
    if (!particlePassCollectCompleted(pass)) return "collect";
    if (screenshot != nullptr) tessivarCaptureWriteLatest(capture);
    if (frameContextResetRecordingPool(frame) != 0) return "reset";
    return "";
  }

  // Empty when the picture matches its approved one in the test data;
  // QORV_REGENERATE_GOLDENS=1 approves it first.
  static std::string approved(const std::string& shot, const std::string& name, const char* filter) {
    const std::filesystem::path golden = std::filesystem::path(QORV_TEST_DATA_DIR) / (name + ".bmp");
    if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
      std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    }
    return qorv_testing::golden_mismatch(
        shot, golden,
        std::string("QORV_REGENERATE_GOLDENS=1 build/tests/qorv_native_pipelines_gpu_tests --gtest_filter=") + filter);
  }

  std::uint32_t control_word(const Emitter* e, int word) const {
    std::uint32_t words[8];
    std::memcpy(words, e->compute->controlMapping, sizeof words);
    return words[word];
  }

  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
  FrameContext* frame = nullptr;
  ParticlePass* pass = nullptr;
  TessivarCapture* capture = nullptr;
  ExplosionFxRenderer* explosions = nullptr;
  NativeCamera* camera = nullptr;
  SwapchainGeneration description;
  Emitter* emitters[4] = {};
  std::uint32_t count = 0;
  ParticleSubmissionStats stats;
  ParticleRecordStats record;
};

TEST_F(Particles, CompactedParticlesAreDrawnOnTheIndirectLane) {
  open();
  Emitter* e = add(QORV_PARTICLE_TEST_SHADER, 1000);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->compute->lane, particle_lane::kIndirect);
  // Before any frame completed nothing is live, and the draw reads 0.
  EXPECT_EQ(e->compute->liveCount, 0u);
  ASSERT_EQ(run_frame(), "");
  EXPECT_EQ(e->compute->liveCount, 250u);
  EXPECT_EQ(e->compute->rejectCount, 0u);
  EXPECT_EQ(control_word(e, 1), 250u);  // the draw's instance count
  EXPECT_EQ(control_word(e, 0), 6u);    // the quad's vertices
  EXPECT_EQ(control_word(e, 6), 1000u);
  // The pass is idle again and the reset was committed after submission.
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));
  EXPECT_EQ(e->resetState, emitter_reset::kNone);

  // The next frame draws what the previous one computed.
  ASSERT_EQ(run_frame(), "");
  EXPECT_EQ(stats.lane, particle_lane::kIndirect);
  EXPECT_EQ(stats.emitterCandidates, 1u);
  EXPECT_EQ(stats.live, 250u);
  EXPECT_EQ(stats.submitted, 250u);
  EXPECT_EQ(stats.indirectDraws, 1u);
  EXPECT_EQ(stats.directDraws, 0u);
  EXPECT_EQ(stats.dispatches, 1u);
  EXPECT_EQ(stats.commandBuffers, 1u);
  // One barrier before the dispatches, the control reset, one after.
  EXPECT_EQ(stats.barrierCommands, 3u);
  EXPECT_EQ(stats.barrierBufferEntries, 7u);
  EXPECT_TRUE(particleSubmissionStatsAreValid(&stats));
  EXPECT_EQ(record.particleInstances, 250u);
  EXPECT_EQ(record.triangles, 500u);
}

TEST_F(Particles, TheDirectLaneDrawsEverySlot) {
  environment.set("QORV_PARTICLE_SUBMISSION", "direct");
  open();
  Emitter* e = add(QORV_PARTICLE_TEST_SHADER, 1000);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->compute->lane, particle_lane::kDirect);
  ASSERT_EQ(run_frame(), "");
  ASSERT_EQ(run_frame(), "");
  EXPECT_EQ(stats.lane, particle_lane::kDirect);
  EXPECT_EQ(stats.submitted, 1000u);
  EXPECT_EQ(stats.directDraws, 1u);
  // The program still compacts: the live count is read back.
  EXPECT_EQ(stats.live, 250u);
  EXPECT_EQ(stats.barrierCommands, 3u);
  EXPECT_TRUE(particleSubmissionStatsAreValid(&stats));
}

// A program that does not compact stays on the direct lane even when the
// indirect one is asked for; its frame has no control-block reset, so two
// barrier commands, and an unreadable texture gives the white default.
TEST_F(Particles, NonCompactingEmittersAndAnUnreadableTexture) {
  environment.set("QORV_PARTICLE_SUBMISSION", "indirect");
  open();
  Emitter* plain = add("assets/shaders/deployable_damage_warning.comp.spv", 128, "assets/textures/missing.png");
  ASSERT_NE(plain, nullptr);
  Emitter* other = add("assets/shaders/hangar_materialization.comp.spv", 64, "assets/textures/missing.png");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(plain->compute->lane, particle_lane::kDirect);
  EXPECT_EQ(plain->resources, other->resources);  // one quad per texture
  // The same programs and texture: one pipeline, one shared material.
  EXPECT_EQ(plain->pipeline, other->pipeline);
  EXPECT_EQ(plain->material, other->material);
  ASSERT_EQ(run_frame(), "");
  EXPECT_EQ(stats.emitterCandidates, 2u);
  EXPECT_EQ(stats.compactionEmitters, 0u);
  EXPECT_EQ(stats.barrierCommands, 2u);
  EXPECT_EQ(stats.barrierBufferEntries, 4u);
  EXPECT_EQ(stats.submitted, 192u);
  EXPECT_TRUE(particleSubmissionStatsAreValid(&stats));
  PfxGraphicsCacheStats cache;
  getPfxGraphicsCacheStats(&cache, app);
  EXPECT_EQ(cache.livePipelines, 1u);
  EXPECT_EQ(cache.pipelineHits, 1u);
  EXPECT_EQ(cache.liveMaterials, 1u);
  EXPECT_EQ(cache.materialHits, 1u);
  EXPECT_EQ(cache.materialMisses, 1u);
}

// The cache's limits: 16 pipelines, 256 emitters on one, and a pipeline
// whose last emitter leaves while a material is still held stays alive.
TEST_F(Particles, TheGraphicsCacheLimits) {
  open();
  const std::string vertex = "assets/shaders/particle.vert.spv";
  // Not the emitters' default pair, which the emitter below acquires.
  const char* fragment = "./assets/shaders/particle.frag.spv";
  std::vector<PfxGraphicsPipelineSlot*> slots;
  std::string prefix;
  for (int i = 0; i < 16; ++i, prefix += "./") {
    slots.push_back(acquirePfxGraphicsPipeline(app, (prefix + vertex).c_str(), fragment, 0, 0));
    ASSERT_NE(slots.back(), nullptr) << i;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(acquirePfxGraphicsPipeline(app, (prefix + vertex).c_str(), fragment, 0, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Particle graphics pipeline cache capacity exceeded (16)\n");
  PfxGraphicsCacheStats stats;
  getPfxGraphicsCacheStats(&stats, app);
  EXPECT_EQ(stats.livePipelines, 16u);
  EXPECT_EQ(stats.capacityRejects, 1u);
  for (std::size_t i = 1; i < slots.size(); ++i) releasePfxGraphicsPipeline(app, &slots[i]);
  slots.resize(1);

  // The first slot holds one reference: 255 more fit, the 257th is refused
  // until one is released.
  for (int i = 1; i < 256; ++i) slots.push_back(acquirePfxGraphicsPipeline(app, vertex.c_str(), fragment, 0, 0));
  EXPECT_EQ(slots.back(), slots.front());
  testing::internal::CaptureStderr();
  EXPECT_EQ(acquirePfxGraphicsPipeline(app, vertex.c_str(), fragment, 0, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Particle graphics pipeline emitter capacity exceeded (256): " + vertex + " + " + fragment + "\n");
  releasePfxGraphicsPipeline(app, &slots.back());
  EXPECT_EQ(slots.back(), nullptr);
  slots.back() = acquirePfxGraphicsPipeline(app, vertex.c_str(), fragment, 0, 0);
  EXPECT_NE(slots.back(), nullptr);
  for (std::size_t i = 1; i < slots.size(); ++i) releasePfxGraphicsPipeline(app, &slots[i]);

  // One reference left and a material held: releasing keeps the pipeline.
  Emitter* e = add(QORV_PARTICLE_TEST_SHADER, 16);
  ASSERT_NE(e, nullptr);
  const VkImageView view = static_cast<const ImageMemory*>(e->resources->materials[0].images[0])->view;
  PfxGraphicsMaterialSlot* material = acquirePfxGraphicsMaterial(app, slots[0], view, app->sampler);
  ASSERT_NE(material, nullptr);
  testing::internal::CaptureStderr();
  releasePfxGraphicsPipeline(app, &slots[0]);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Particle graphics pipeline released with live materials"),
            std::string::npos);
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(getPfxGraphicsPipelineConfig(slots[0]) != nullptr, true);
  releasePfxGraphicsMaterial(app, slots[0], &material);
  EXPECT_EQ(material, nullptr);
  releasePfxGraphicsPipeline(app, &slots[0]);
  EXPECT_EQ(slots[0], nullptr);
  getPfxGraphicsCacheStats(&stats, app);
  EXPECT_EQ(stats.livePipelines, 1u);  // the emitter's own
  EXPECT_EQ(stats.liveMaterials, 1u);
  EXPECT_EQ(stats.peakPipelines, 16u);
}

// The game's own programs, on the direct lane (every slot drawn in slot
// order, so the picture does not hang on the order of compaction), against
// their approved picture: a plain emitter that is reset midway and a
// thruster emitter whose mask fires two of its three thrusters. Births,
// deaths, motion, the reset and the choice of thruster all reach the
// pixels, so a change to how the programs step their particles shows.
TEST_F(Particles, TheGamesProgramsStepTheirParticlesToTheApprovedPicture) {
  environment.set("QORV_PARTICLE_SUBMISSION", "direct");
  open();
  const auto emitter = [&](const char* program, float x, float rate) {
    EmitterCreateInfo info;
    info.computeShaderPath = program;
    info.capacity = 256;
    info.lifetime = 0.4f;
    info.spawnRate = rate;
    info.position[0] = x;
    info.position[2] = -8.0f;
    info.acceleration[1] = -2.0f;
    for (int k = 0; k < 3; ++k) {
      info.spawnMin[k] = -0.3f;
      info.spawnMax[k] = 0.3f;
      info.velocityMin[k] = -1.0f;
      info.velocityMax[k] = 1.0f;
    }
    Emitter* e = createEmitter(app, &info);
    if (e != nullptr) {
      resetEmitter(e);
      emitters[count++] = e;
    }
    return e;
  };
  Emitter* plain = emitter("assets/shaders/particle.comp.spv", -2.0f, 1500.0f);
  ASSERT_NE(plain, nullptr);
  Emitter* thrusters = emitter("assets/shaders/ship_thruster.comp.spv", 2.0f, 3000.0f);
  ASSERT_NE(thrusters, nullptr);
  configureEmitterThrusterFrame(thrusters, 0, 0x1u, 0, 0.0f, 1.5f, 0.0f, 0.0f, 2.0f, 0.0f, 1.0f);
  configureEmitterThrusterFrame(thrusters, 1, 0x2u, 0, 0.0f, -1.5f, 0.0f, 0.0f, -2.0f, 0.0f, 1.0f);
  configureEmitterThrusterFrame(thrusters, 2, 0x4u, 0, 1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 1.0f);
  setEmitterThrusterControlMask(thrusters, 0x5u);
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "qorv-particle-programs";
  std::filesystem::create_directories(scratch);
  const std::string shot = (scratch / "particle-programs.bmp").string();
  std::filesystem::remove(shot);
  constexpr int kFrames = 40;
  for (int f = 0; f < kFrames; ++f) {
    if (f == 25) resetEmitter(plain);
    ASSERT_EQ(run_frame({}, f + 1 == kFrames ? shot.c_str() : nullptr), "") << f;
  }
  tessivarCaptureDestroy(capture);
  capture = nullptr;
  EXPECT_EQ(approved(shot, "particle-programs",
                     "Particles.TheGamesProgramsStepTheirParticlesToTheApprovedPicture"),
            "");
  // Both emitters are alive on the picture: the thruster emitter's
  // particles sit right of the middle, the plain emitter's left of it.
  const auto picture = qorv_testing::read_bmp(shot);
  ASSERT_TRUE(picture.has_value());
  const auto lit_columns = [&](int from, int to) {
    int lit = 0;
    for (int x = from; x < to; ++x) {
      for (int y = 0; y < 180; ++y) {
        const auto p = qorv_testing::probe_pixel(*picture, x, y);
        if (p[0] + p[1] + p[2] > 60) {
          ++lit;
          break;
        }
      }
    }
    return lit;
  };
  EXPECT_GT(lit_columns(0, 160), 5);
  EXPECT_GT(lit_columns(160, 320), 5);
}

// Each explosion layer alone, at an age of 0.4 s, against its approved
// picture: one explosion of profile 2 in front of the camera.
TEST_F(Particles, EachExplosionLayerAloneMatchesItsApprovedPicture) {
  open();
  explosions = createExplosionFxRenderer(ExplosionFxRendererCreateInfo{app->services, primaryPassRenderPass(app->primaryPass)});
  ASSERT_NE(explosions, nullptr);
  ExplosionFxEvent event;
  event.position[2] = -8.0f;
  event.direction[2] = 1.0f;  // the shell's ring faces the camera
  event.radius = 1.5f;
  event.seed = 7;
  ASSERT_TRUE(submitExplosionFxEvent(explosions, 2, &event));
  syncExplosionFxRenderer(explosions, 10.0);
  syncExplosionFxRenderer(explosions, 10.4);
  ASSERT_FLOAT_EQ(explosions->events.slots[0].age, 0.4f);
  const char* names[3] = {"explosion-fireball", "explosion-shell", "explosion-debris"};
  const std::uint32_t vertices[3] = {kExplosionFxFireballVertices, kExplosionFxShellVertices,
                                     kExplosionFxDebrisVertices};
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "qorv-explosion-layers";
  std::filesystem::create_directories(scratch);
  for (int layer = 0; layer < 3; ++layer) {
    const std::string shot = (scratch / (std::string(names[layer]) + ".bmp")).string();
    std::filesystem::remove(shot);
    const auto draw_layer = [&](VkCommandBuffer cb) {
      const VkExtent2D extent = primaryPassSceneExtent(app->primaryPass);
      const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                                0.0f, 1.0f};
      const VkRect2D scissor{{0, 0}, extent};
      vkCmdSetViewport(cb, 0, 1, &viewport);
      vkCmdSetScissor(cb, 0, 1, &scissor);
      float matrices[32];
      std::memcpy(matrices, camera->view, 64);
      std::memcpy(matrices + 16, camera->projection, 64);
      vkCmdPushConstants(cb, explosions->layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof matrices, matrices);
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cb, 0, 1, &explosions->buffer.buffer, &offset);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, explosions->pipelines[layer]);
      vkCmdDraw(cb, vertices[layer], 1, 0, 0);
    };
    ASSERT_EQ(run_frame(draw_layer, shot.c_str()), "");
    // The publication queue writes the picture; destroying the export
    // drains it.
    tessivarCaptureDestroy(capture);
    capture = tessivarCaptureCreate(TessivarCaptureCreateInfo{app->services, &description});
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(approved(shot, names[layer], "Particles.EachExplosionLayerAloneMatchesItsApprovedPicture"), "")
        << names[layer];
    const auto picture = qorv_testing::read_bmp(shot);
    ASSERT_TRUE(picture.has_value());
    const auto corner = qorv_testing::probe_pixel(*picture, 2, 2);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 30) << names[layer];
    // The fireball fills the middle; the shell's ring leaves it dark; the
    // debris is a spray of sparks.
    const auto middle = qorv_testing::probe_pixel(*picture, 160, 90);
    const int lit = middle[0] + middle[1] + middle[2];
    std::uint32_t sparks = 0;
    for (std::uint32_t y = 0; y < 180; ++y) {
      for (std::uint32_t x = 0; x < 320; ++x) {
        const auto p = qorv_testing::probe_pixel(*picture, x, y);
        if (p[0] + p[1] + p[2] > 60) ++sparks;
      }
    }
    if (layer == 0) {
      EXPECT_GT(lit, 200) << names[layer];
    }
    if (layer == 1) {
      EXPECT_LT(lit, 30) << names[layer];
      const auto ring = qorv_testing::probe_pixel(*picture, 160, 90 - 34);
      EXPECT_GT(ring[0] + ring[1] + ring[2], 100) << names[layer];
    }
    EXPECT_GT(sparks, 20u) << names[layer];
  }
}

}  // namespace

}  // namespace particle_gpu_test
