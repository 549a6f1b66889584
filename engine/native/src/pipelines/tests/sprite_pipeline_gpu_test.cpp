// The sprite pipelines on the real device (Mesa's software device under the
// test's virtual X server, validation layer on): the display pass's
// configuration as the application makes it, the three variants on its
// layout, and what each variant draws into a 64 x 64 target whose left half
// holds nearer geometry (depth 0.25) and whose right half is empty (1.0);
// and the interface atlas uploaded to its GPU image and sampled through the
// interface variant. Runs in build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorv_native/application_context.h"
#include "qorv_native/buffer_memory.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/image_data.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_passes.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/sprite_shader_pipeline_config.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_native/ui_atlas_upload.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace sprite_pipeline_gpu_test {
namespace {

using namespace qorv_native;

constexpr std::uint32_t kSide = 64;
constexpr const char* kVertexPath = "assets/shaders/sprite.vert.spv";
constexpr const char* kFragmentPath = "assets/shaders/sprite.frag.spv";

struct Vertex {
  float position[3];
  float texcoord[2];
  float unused[3];
  float color[4];
};
static_assert(sizeof(Vertex) == kSpriteVertexStride);

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Two triangles over [x0, x1) x [y0, y1) at depth z, wound counter-clockwise
// in the framebuffer (top-left, bottom-left, bottom-right, ...) unless
// `clockwise` (top-left, top-right, bottom-right, ...: the interface's own
// order).
// Every vertex samples the texture at (u, v).
void quad(Vertex* out, float x0, float y0, float x1, float y1, float z, Rgb c, bool clockwise = false,
          float u = 0.5f, float v = 0.5f) {
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  const int ccw[6] = {0, 3, 2, 0, 2, 1};
  const int cw[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) {
    const float* p = corners[clockwise ? cw[i] : ccw[i]];
    out[i] = Vertex{{p[0], p[1], z}, {u, v}, {}, {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}};
  }
}

class SpritePipelines : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QORV_RENDER_QUALITY", "low");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    testing::internal::CaptureStdout();
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Sprite Test");
    ASSERT_NE(app, nullptr);
    device = app->services->device;
    context = app->deviceContext;
    ASSERT_NE(app->displayPass, nullptr);
    config = app->displayPass->configuration;
    ASSERT_NE(config, nullptr);
    vertex = createShaderModule(device, kVertexPath);
    fragment = createShaderModule(device, kFragmentPath);
    ASSERT_NE(vertex, VK_NULL_HANDLE);
    ASSERT_NE(fragment, VK_NULL_HANDLE);
  }

  void TearDown() override {
    if (device != VK_NULL_HANDLE) {
      vkDeviceWaitIdle(device);
      for (VkPipeline p : made) vkDestroyPipeline(device, p, nullptr);
      if (set != VK_NULL_HANDLE) releaseDescriptorSet(device, config->descriptorPool, &set);
      if (atlasSet != VK_NULL_HANDLE) releaseDescriptorSet(device, config->descriptorPool, &atlasSet);
      releaseUiAtlasImage(device, atlas.get());
      releaseImageMemoryHandles(device, &white);
      destroyBufferMemory(context, &vertices);
      destroyBufferMemory(context, &readback);
      if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, framebuffer, nullptr);
      if (target != VK_NULL_HANDLE) vkDestroyRenderPass(device, target, nullptr);
      for (ImageRecord* r : {&colour, &depth}) {
        if (r->view != VK_NULL_HANDLE) vkDestroyImageView(device, r->view, nullptr);
        if (r->image != VK_NULL_HANDLE) vkDestroyImage(device, r->image, nullptr);
        releaseVulkanMemory(device, &r->memory);
      }
      vkDestroyShaderModule(device, vertex, nullptr);
      vkDestroyShaderModule(device, fragment, nullptr);
    }
    if (app != nullptr) destroyApplication(app);
    terminateWindowSystem();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
    // A failure's own lines went to the captured output too.
    if (HasFailure()) std::fputs(out.c_str(), stderr);
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    EXPECT_EQ(telemetry.liveAllocations, 0u);
  }

  VkPipeline keep(VkPipeline pipeline) {
    if (pipeline != VK_NULL_HANDLE) made.push_back(pipeline);
    return pipeline;
  }

  // The offscreen target: the swapchain's colour format and the device's
  // depth format, so the sprite render pass's pipelines are compatible with
  // it; colour ends ready to be copied out.
  void make_target() {
    const VkFormat formats[2] = {context->surfaceFormat.format, context->depthFormat};
    const VkImageUsageFlags usage[2] = {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT};
    const VkImageAspectFlags aspects[2] = {VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_DEPTH_BIT};
    ImageRecord* records[2] = {&colour, &depth};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(createNamedImage(device, context->physicalDevice, kSide, kSide, formats[i], VK_IMAGE_TILING_OPTIMAL,
                                   usage[i], VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &records[i]->image,
                                   &records[i]->memory, "sprite-test-target", memory_lifetime::kScene));
      records[i]->view = createImageView(device, records[i], formats[i], aspects[i]);
      ASSERT_NE(records[i]->view, VK_NULL_HANDLE);
    }
    // The sprite pass itself but cleared, and with colour ending ready to be
    // copied out; attachment layouts and load operations do not matter to
    // compatibility, the dependencies do.
    RenderPassDescription d = spriteRenderPassDescription(formats[0], formats[1]);
    for (VkAttachmentDescription& a : d.attachments) {
      a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    d.attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    target = createRenderPassFromDescription(device, d);
    ASSERT_NE(target, VK_NULL_HANDLE);
    const VkImageView views[2] = {colour.view, depth.view};
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = target;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = kSide;
    fb.height = kSide;
    fb.layers = 1;
    ASSERT_EQ(vkCreateFramebuffer(device, &fb, nullptr, &framebuffer), VK_SUCCESS);

    // A white texture bound as the atlas, and the vertex and read-back
    // buffers.
    std::array<std::uint8_t, 16 * 4> texels;
    texels.fill(255);
    ImageData image;
    image.pixels = texels.data();
    image.byteLength = texels.size();
    image.width = 4;
    image.height = 4;
    ASSERT_TRUE(imageDataToNamedImageMemory(app->services, &image, &white, "sprite-test-white",
                                            memory_lifetime::kScene));
    ASSERT_EQ(allocateDescriptorSet(device, config->descriptorPool, config->setLayouts[sprite_config::kTextureSetLayout],
                                    &set),
              VK_SUCCESS);
    updateSpritePipelineDescriptorSets(device, set, white.view, app->sampler);
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    ASSERT_TRUE(tryCreateNamedBufferMemory(context, &vertices, 64 * sizeof(Vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                           host, "sprite-test-vertices", memory_lifetime::kScene));
    ASSERT_TRUE(tryCreateNamedBufferMemory(context, &readback, kSide * kSide * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           host, "sprite-test-readback", memory_lifetime::kScene));
  }

  // One draw per (pipeline, six vertices) after clearing colour to black,
  // depth to 1 and the left half's depth to 0.25; then the colour image is
  // read back.
  struct Draw {
    VkPipeline pipeline;
    std::array<Vertex, 6> vertices;
  };
  void render(const std::vector<Draw>& draws) {
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device, vertices.memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    for (std::size_t i = 0; i < draws.size(); ++i) {
      std::memcpy(static_cast<Vertex*>(mapped) + i * 6, draws[i].vertices.data(), sizeof(Vertex) * 6);
    }
    vkUnmapMemory(device, vertices.memory);

    const VkCommandBuffer cb = beginSingleTimeCommands(device, app->commandPool);
    ASSERT_NE(cb, VK_NULL_HANDLE);
    VkClearValue clears[2];
    clears[0].color = VkClearColorValue{{0.0f, 0.0f, 0.0f, 1.0f}};
    clears[1].depthStencil = VkClearDepthStencilValue{1.0f, 0};
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = target;
    begin.framebuffer = framebuffer;
    begin.renderArea.extent = {kSide, kSide};
    begin.clearValueCount = 2;
    begin.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    VkClearAttachment nearer{};
    nearer.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    nearer.clearValue.depthStencil = VkClearDepthStencilValue{0.25f, 0};
    const VkClearRect left{{{0, 0}, {kSide / 2, kSide}}, 0, 1};
    vkCmdClearAttachments(cb, 1, &nearer, 1, &left);
    const VkViewport viewport{0.0f, 0.0f, float(kSide), float(kSide), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {kSide, kSide}};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);
    // The model is the identity; the projection maps pixels to clip space
    // and passes z through as depth.
    float push[32] = {};
    for (int i = 0; i < 4; ++i) push[i * 5] = 1.0f;
    float* projection = push + 16;
    projection[0] = 2.0f / kSide;
    projection[5] = 2.0f / kSide;
    projection[10] = 1.0f;
    projection[12] = -1.0f;
    projection[13] = -1.0f;
    projection[15] = 1.0f;
    vkCmdPushConstants(cb, config->pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, kSpritePushConstantBytes, push);
    const VkDescriptorSet bound = atlasSet != VK_NULL_HANDLE ? atlasSet : set;
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, config->pipelineLayout, 0, 1, &bound, 0, nullptr);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vertices.buffer, &offset);
    for (std::size_t i = 0; i < draws.size(); ++i) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, draws[i].pipeline);
      vkCmdDraw(cb, 6, 1, static_cast<std::uint32_t>(i * 6), 0);
    }
    vkCmdEndRenderPass(cb);
    VkImageMemoryBarrier written{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    written.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    written.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    written.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    written.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    written.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    written.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    written.image = colour.image;
    written.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &written);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {kSide, kSide, 1};
    vkCmdCopyImageToBuffer(cb, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
    ASSERT_TRUE(endSingleTimeCommands(device, app->commandPool, cb, app->services->graphicsQueue));
    ASSERT_EQ(vkMapMemory(device, readback.memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memcpy(pixels.data(), mapped, pixels.size());
    vkUnmapMemory(device, readback.memory);
  }

  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = pixels.data() + (y * kSide + x) * 4;
    const VkFormat f = context->surfaceFormat.format;
    const bool bgra = f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB;
    return bgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
  }

  std::array<Vertex, 6> quad_of(float x0, float y0, float x1, float y1, float z, Rgb c, bool clockwise = false,
                                float u = 0.5f, float v = 0.5f) {
    std::array<Vertex, 6> out;
    quad(out.data(), x0, y0, x1, y1, z, c, clockwise, u, v);
    return out;
  }

  // A texel value as the target stores it: sRGB targets encode.
  std::uint8_t stored(std::uint8_t value) const {
    const VkFormat f = context->surfaceFormat.format;
    if (f != VK_FORMAT_B8G8R8A8_SRGB && f != VK_FORMAT_R8G8B8A8_SRGB) return value;
    const float c = value / 255.0f;
    const float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(e * 255.0f));
  }
  bool near(Rgb got, Rgb linear) const {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
    return close(got.r, stored(linear.r)) && close(got.g, stored(linear.g)) && close(got.b, stored(linear.b));
  }

  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  const VulkanDeviceContext* context = nullptr;
  SpriteShaderPipelineConfig* config = nullptr;
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  std::vector<VkPipeline> made;
  ImageRecord colour, depth;
  VkRenderPass target = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  ImageMemory white;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkDescriptorSet atlasSet = VK_NULL_HANDLE;  // bound in place of `set` once made
  std::unique_ptr<UiAtlas> atlas;
  BufferMemory vertices, readback;
  std::array<std::uint8_t, kSide * kSide * 4> pixels{};
};

TEST_F(SpritePipelines, TheDisplayPassConfigurationAndTheVariantsAreMadeOnItsLayout) {
  EXPECT_NE(config->descriptorPool, VK_NULL_HANDLE);
  EXPECT_NE(config->setLayouts[sprite_config::kTextureSetLayout], VK_NULL_HANDLE);
  EXPECT_EQ(config->setLayouts[0], VK_NULL_HANDLE);
  EXPECT_EQ(config->setLayouts[2], VK_NULL_HANDLE);
  EXPECT_NE(config->pipelineLayout, VK_NULL_HANDLE);
  EXPECT_NE(config->pipelines[sprite_config::kDisplayPipeline], VK_NULL_HANDLE);
  for (std::size_t i = 1; i < kPipelineConfigPipelines; ++i) EXPECT_EQ(config->pipelines[i], VK_NULL_HANDLE) << i;

  const VkRenderPass display = displayPassRenderPass(app->displayPass);
  const VkRenderPass primary = primaryPassRenderPass(app->primaryPass);
  ASSERT_NE(primary, VK_NULL_HANDLE);
  EXPECT_NE(keep(createUiSpritePipeline(device, config->pipelineLayout, display, vertex, fragment)), VK_NULL_HANDLE);
  for (std::uint32_t hdr : {0u, 1u}) {
    EXPECT_NE(keep(createWorldUiSpritePipeline(device, config->pipelineLayout, primary, vertex, fragment, hdr)),
              VK_NULL_HANDLE);
  }

  // Refusals: an empty extent or a missing path before anything is made; a
  // shader file that does not exist after its line, with nothing left over.
  testing::internal::CaptureStderr();
  EXPECT_EQ(createSpriteShaderPipelineConfig(context, VkExtent2D{0, 720}, display, kVertexPath, kFragmentPath), nullptr);
  EXPECT_EQ(createSpriteShaderPipelineConfig(context, VkExtent2D{1280, 720}, display, nullptr, kFragmentPath), nullptr);
  EXPECT_EQ(createSpriteShaderPipelineConfig(context, VkExtent2D{1280, 720}, VK_NULL_HANDLE, kVertexPath,
                                             kFragmentPath),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(createSpriteShaderPipelineConfig(context, VkExtent2D{1280, 720}, display, kVertexPath,
                                             "assets/shaders/missing.frag.spv"),
            nullptr);
  EXPECT_EQ(createUiSpritePipeline(device, config->pipelineLayout, display, VK_NULL_HANDLE, fragment), VK_NULL_HANDLE);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error [engine/native/src/pipelines/sprite/sprite_pipeline_config:"), std::string::npos) << err;
  EXPECT_NE(err.find("]: Failed to create fragment shader module for SPRITE shader pipeline"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to create SPRITE graphics pipeline\n"), std::string::npos) << err;
}

TEST_F(SpritePipelines, EachVariantDrawsWithItsOwnDepthAndCulling) {
  make_target();
  const VkRenderPass display = displayPassRenderPass(app->displayPass);
  const VkPipeline sprite = config->pipelines[sprite_config::kDisplayPipeline];
  const VkPipeline screen = keep(createUiSpritePipeline(device, config->pipelineLayout, display, vertex, fragment));
  const VkPipeline world =
      keep(createWorldUiSpritePipeline(device, config->pipelineLayout, display, vertex, fragment, 0));
  ASSERT_NE(screen, VK_NULL_HANDLE);
  ASSERT_NE(world, VK_NULL_HANDLE);
  // Rows 0-7: the screen interface across both halves, behind the nearer
  // geometry by depth: drawn everywhere.
  // Rows 16-23: a world panel at 0.5, then a second at 0.75 over it: hidden
  // on the left; on the right the second lands too, as the first wrote no
  // depth.
  // Rows 32-39: the display sprite pipeline, wound counter-clockwise: drawn
  // where the depth test passes. Rows 48-55: wound clockwise: culled.
  render({
      {screen, quad_of(0, 0, 64, 8, 0.5f, kRed, true)},
      {world, quad_of(0, 16, 64, 24, 0.5f, kGreen)},
      {world, quad_of(0, 16, 64, 24, 0.75f, kBlue, true)},
      {sprite, quad_of(0, 32, 64, 40, 0.5f, kRed)},
      {sprite, quad_of(0, 48, 64, 56, 0.5f, kGreen, true)},
  });
  struct Probe {
    std::uint32_t x, y;
    Rgb expected;
  };
  for (const Probe p : {Probe{8, 4, kRed}, Probe{56, 4, kRed}, Probe{8, 20, kBlack}, Probe{56, 20, kBlue},
                        Probe{8, 36, kBlack}, Probe{56, 36, kRed}, Probe{8, 52, kBlack}, Probe{56, 52, kBlack},
                        Probe{56, 12, kBlack}}) {
    const Rgb got = at(p.x, p.y);
    EXPECT_EQ(got, p.expected) << "(" << p.x << ", " << p.y << ") got " << int(got.r) << "," << int(got.g) << ","
                               << int(got.b);
  }
}

TEST_F(SpritePipelines, TheAtlasIsUploadedWholeOnceThenByChangedRegions) {
  make_target();
  const VkPipeline screen = keep(createUiSpritePipeline(device, config->pipelineLayout,
                                                        displayPassRenderPass(app->displayPass), vertex, fragment));
  ASSERT_NE(screen, VK_NULL_HANDLE);
  atlas = createUiAtlas(UiGlyphSource{});
  ASSERT_NE(atlas, nullptr);
  ASSERT_EQ(allocateDescriptorSet(device, config->descriptorPool,
                                  config->setLayouts[sprite_config::kTextureSetLayout], &atlasSet),
            VK_SUCCESS);
  ASSERT_TRUE(uploadAtlas(app->services, atlas.get(), atlasSet));
  ASSERT_NE(atlas->gpuImage, nullptr);
  EXPECT_FALSE(atlas->dirty);
  EXPECT_EQ(atlas->counters.atlasUploads, 1u);
  EXPECT_EQ(atlas->counters.atlasUploadedBytes, 16'777'216u);
  EXPECT_EQ(atlas->counters.regionUploadBatches, 0u);
  ASSERT_TRUE(uploadAtlas(app->services, atlas.get(), atlasSet));
  EXPECT_EQ(atlas->counters.atlasUploads, 1u) << "nothing changed: nothing sent";

  // The white block tinted by the vertex colour, the thumbnail's fill, and
  // an empty texel.
  const float texel = 1.0f / 2048.0f;
  const auto draw = [&] {
    render({{screen, quad_of(0, 0, 64, 16, 0.0f, kGreen, true, 3 * texel, 3 * texel)},
            {screen, quad_of(0, 16, 64, 32, 0.0f, Rgb{255, 255, 255}, true, 81 * texel, 52 * texel)},
            {screen, quad_of(0, 32, 64, 48, 0.0f, Rgb{255, 255, 255}, true, 1000.5f * texel, 1000.5f * texel)}});
  };
  draw();
  EXPECT_TRUE(near(at(32, 8), kGreen));
  EXPECT_TRUE(near(at(32, 24), Rgb{7, 19, 31})) << int(at(32, 24).r) << "," << int(at(32, 24).g);
  EXPECT_TRUE(near(at(32, 40), kBlack)) << "transparent texels leave the picture as it was";

  // A new thumbnail goes up as one region of 160 x 90.
  std::vector<std::uint8_t> magenta(kUiThumbnailBytes);
  for (std::size_t i = 0; i < magenta.size(); i += 4) {
    magenta[i] = 255;
    magenta[i + 1] = 0;
    magenta[i + 2] = 255;
    magenta[i + 3] = 255;
  }
  ASSERT_TRUE(uiAtlasUpdateHostScreenshotThumbnail(atlas.get(), magenta.data(), magenta.size()));
  ASSERT_TRUE(uploadAtlas(app->services, atlas.get(), atlasSet));
  EXPECT_EQ(atlas->counters.regionUploadBatches, 1u);
  EXPECT_EQ(atlas->counters.atlasUploadedBytes, 16'777'216u + 57'600u);
  draw();
  EXPECT_TRUE(near(at(32, 24), Rgb{255, 0, 255}));

  // Past 512 rectangles only their union goes up.
  for (std::int32_t i = 0; i < 513; ++i) uiRendererMarkAtlasDirty(atlas.get(), 1000 + i, 500, 1, 1);
  // A white 3 x 3 block around the texel the third quad samples, so that
  // filtering cannot mix in its empty neighbours.
  for (std::uint32_t y = 999; y <= 1001; ++y) std::memset(uiAtlasTexel(atlas.get(), 999, y), 255, 12);
  uiRendererMarkAtlasDirty(atlas.get(), 999, 999, 3, 3);
  ASSERT_TRUE(atlas->dirtyOverflow);
  ASSERT_TRUE(uploadAtlas(app->services, atlas.get(), atlasSet));
  EXPECT_EQ(atlas->counters.regionUploadBatches, 2u);
  EXPECT_EQ(atlas->counters.atlasUploadedBytes, 16'777'216u + 57'600u + 514u * 502u * 4u);
  EXPECT_EQ(atlas->counters.atlasUploads, 3u);
  draw();
  EXPECT_TRUE(near(at(32, 40), Rgb{255, 255, 255})) << "the texels inside the union arrived";
}

}  // namespace

}  // namespace sprite_pipeline_gpu_test
