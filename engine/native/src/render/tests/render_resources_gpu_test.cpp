// Render resources on the real device (Mesa's software device under the
// test's virtual X server, validation layer on): textures shared between
// models, skins and what happens when their material sets run out, and the
// refusals of image memory. Runs in build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qorv_native/application_context.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/image_data.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace render_resources_gpu_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_native;

// Each test gets a whole application and ends by checking that no device allocation is left alive,
// so a test that forgets to release something fails in TearDown even when its own expectations
// hold. When SetUp fails its assertion the body is skipped, but TearDown still runs, then with a
// null app.
class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the application is created, so that start-up already sees the low quality and the
    // small window.
    environment.set("QORV_RENDER_QUALITY", "low");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    testing::internal::CaptureStdout();
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Render Resources");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    destroyApplication(app);
    terminateWindowSystem();
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    // Read after the application is gone: whatever still counts here was leaked by the test or by
    // the teardown itself.
    EXPECT_EQ(telemetry.liveAllocations, 0u);
  }
  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
};

// Takes a model out of the cache and then destroys it. The order matters: the entry is found
// through the record's own key, which must be read before the record is destroyed.
void release(ApplicationContext* app, RenderResources* resources) {
  deleteRenderResources(getRenderResources(resources->key));
  destroyRenderResources(app, resources);
}

// Two models with the same default textures share them. Entries count distinct textures and
// references count their users, so the second model leaves the entries at 4 and takes the
// references from 4 to 8.
TEST_F(Device, EqualTexturesAreUploadedOnce) {
  RenderResources* cube = createRenderResourcesFromFile(app, "assets/models/cube.glb");
  ASSERT_NE(cube, nullptr);
  // The four default texels (the white base colour and metallic-roughness
  // differ by their texture profile).
  EXPECT_EQ(getTextureCacheEntryCount(), 4u);
  RenderResources* plane = createRenderResourcesFromFile(app, "assets/models/plane.glb");
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(getTextureCacheEntryCount(), 4u);
  EXPECT_EQ(getTextureCacheReferenceCount(), 8u);
  EXPECT_EQ(cube->materials[0].images[2], plane->materials[0].images[2]);
  // Loading a path again returns the same record and raises its count to 2 instead of making a
  // second one.
  EXPECT_EQ(createRenderResourcesFromFile(app, "assets/models/cube.glb"), cube);
  EXPECT_EQ(getRenderResources("assets/models/cube.glb")->referenceCount, 2);
  // Undoes the second load by hand, so that the release below drops the one remaining use.
  --getRenderResources("assets/models/cube.glb")->referenceCount;
  release(app, cube);
  // Releasing the cube takes away its 4 references; the textures stay until the plane's 4 are gone
  // too.
  EXPECT_EQ(getTextureCacheEntryCount(), 4u) << "the plane keeps them";
  EXPECT_EQ(getTextureCacheReferenceCount(), 4u);
  release(app, plane);
  EXPECT_EQ(getTextureCacheEntryCount(), 0u);
  EXPECT_EQ(getRenderResourceEntryCount(), 0u);
}

// Loads a model with three skins when a single material set is left. The load must still succeed,
// with the skins drawing through the base material's set while keeping their own images in their
// slots.
TEST_F(Device, SkinsWithoutMaterialSetsShareTheBaseSet) {
  qorv_testing::ScratchDirectory dir;
  fs::copy_file("assets/models/cube.glb", dir.path() / "hull.glb");
  for (const char* skin : {"1", "2", "3"}) fs::create_directories(dir.path() / "skins" / skin);
  std::vector<unsigned char> red(16, 0);
  // Four RGBA texels, opaque red: bytes 0, 4, 8 and 12 are red, and 3, 7, 11 and 15 are alpha.
  for (int i = 0; i < 16; i += 4) red[i] = red[i + 3] = 255;
  stbi_write_png((dir.path() / "skins" / "1" / "base.png").c_str(), 2, 2, 4, red.data(), 8);
  // Skins 1 and 3 get identical pictures to show sharing between skins; skin 2 keeps an empty
  // directory to provoke the read error.
  stbi_write_png((dir.path() / "skins" / "3" / "base.png").c_str(), 2, 2, 4, red.data(), 8);

  // Every material set but one taken: the model's base material gets it,
  // its skins do not.
  std::vector<VkDescriptorSet> taken;
  VkDescriptorSet set = VK_NULL_HANDLE;
  while (primaryPassAllocateMaterialDescriptorSet(app->primaryPass, &set) == VK_SUCCESS) taken.push_back(set);
  // The pool's size is part of the test: if it changes, this stops the test before the later
  // counts mislead.
  ASSERT_EQ(taken.size(), 512u);
  primaryPassReleaseMaterialDescriptorSet(app->primaryPass, &taken.back());
  // The freed set must leave the list as well, or the loop at the end would release it a second
  // time.
  taken.pop_back();
  // The counter may already hold fallbacks from earlier tests, so the difference is compared
  // below.
  const std::uint64_t before = renderResourceSkinSetFallbackCount();
  testing::internal::CaptureStderr();
  RenderResources* hull = createRenderResourcesFromFile(app, (dir.path() / "hull.glb").c_str());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_NE(hull, nullptr) << errors;
  // The base material in slot 0 and the three skins in slots 1 to 3.
  EXPECT_EQ(hull->materialCount, 4);
  EXPECT_EQ(renderResourceSkinSetFallbackCount() - before, 3u);
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(hull->materials[slot].descriptorSet, hull->materials[0].descriptorSet);
  // Skin 2 has no base colour: its line, and the base material's image.
  EXPECT_NE(errors.find("[asset-load] severity=error kind=image path=\"" + (dir.path() / "skins/2/base.png").string() +
                        "\" reason=read-or-decode-failed "),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("errno=2 os=\"No such file or directory\""), std::string::npos) << errors;
  EXPECT_NE(errors.find("Failed to allocate fragment descriptor set"), std::string::npos) << errors;
  // Skin 2 borrows the base image, while skins 1 and 3 have a texture of their own, held once for
  // both.
  EXPECT_EQ(hull->materials[2].images[0], hull->materials[0].images[0]);
  EXPECT_NE(hull->materials[1].images[0], hull->materials[0].images[0]);
  EXPECT_EQ(hull->materials[1].images[0], hull->materials[3].images[0]) << "equal skins share one texture";
  release(app, hull);
  for (VkDescriptorSet& s : taken) EXPECT_EQ(primaryPassReleaseMaterialDescriptorSet(app->primaryPass, &s), VK_SUCCESS);
  // The 511 sets taken here and the one given to the hull are all back, so the set shared by four
  // slots was counted once.
  EXPECT_EQ(app->primaryPass->materialSets, 0u);
  EXPECT_EQ(getTextureCacheEntryCount(), 0u);
}

// Goes through refusals one argument at a time, then makes the same image with sound arguments,
// which shows that the pixels themselves were not the cause.
TEST_F(Device, ImageMemoryRefusals) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  ImageData image;
  image.pixels = pixels.data();
  image.width = 4;
  image.height = 4;
  // One byte short of the 64 that 4 x 4 RGBA texels need.
  image.byteLength = pixels.size() - 1;
  ImageMemory memory;
  EXPECT_FALSE(imageDataToNamedImageMemory(app->services, &image, &memory, "test-image", memory_lifetime::kScene));
  image.byteLength = pixels.size();
  EXPECT_FALSE(imageDataToNamedImageMemoryInternal(app->services, &image, &memory, "test-image", 3, true, 5));
  EXPECT_FALSE(imageDataToNamedImageMemory(app->services, &image, &memory, "", 3));
  ASSERT_TRUE(imageDataToNamedImageMemory(app->services, &image, &memory, "test-image", memory_lifetime::kScene));
  EXPECT_EQ(memory.mipLevels, 1u);
  // The second region ends at x = 2 + 2 = 4 and y = 3 + 1 = 4, exactly on the image's edge, which
  // is still inside.
  const ImageRegion inside[2] = {{0, 0, 2, 2}, {2, 3, 2, 1}};
  EXPECT_TRUE(updateImageMemoryRgbaRegions(app->services, &memory, pixels.data(), 4, 4, inside, 2));
  const ImageRegion beyond[2] = {{0, 0, 2, 2}, {3, 0, 2, 1}};  // one texel past the source's width
  // The first region is valid, yet the call as a whole is refused because of the second.
  EXPECT_FALSE(updateImageMemoryRgbaRegions(app->services, &memory, pixels.data(), 4, 4, beyond, 2));
  ImageMemory chained;
  ASSERT_TRUE(imageDataToTextureImageMemory(app->services, &image, &chained, 1));
  // The full chain of a 4 x 4 image: 4, 2 and 1 texels wide.
  EXPECT_EQ(chained.mipLevels, 3u);
  EXPECT_FALSE(updateImageMemoryRgbaRegions(app->services, &chained, pixels.data(), 4, 4, inside, 1))
      << "only single-level textures take regions";
  // These images belong to the test and not to the application, so they must be released here,
  // before TearDown counts live allocations.
  releaseImageMemoryHandles(app->deviceContext->device, &chained);
  releaseImageMemoryHandles(app->deviceContext->device, &memory);
  EXPECT_EQ(memory.image, VK_NULL_HANDLE);
}

}  // namespace

}  // namespace render_resources_gpu_test
#undef STB_IMAGE_WRITE_IMPLEMENTATION
