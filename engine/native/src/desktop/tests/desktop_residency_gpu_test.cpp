// The desktop residency on the real device (Mesa's software device under the
// test's virtual X server, validation layer on): the descriptor it lends is
// one the logic's residency runtime admits, with or without an audio
// context; the live-owner rule; material binding and release; and a refused
// release that marks the device lost without ending the process. Runs in
// build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#include <AL/alc.h>

#include <cstdlib>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_native/application_context.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/desktop_residency.h"
#include "qorv_native/image_data.h"
#include "qorv_native/model_promotion.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace desktop_residency_gpu_test {
namespace {

using namespace qorv_native;
namespace b = qorv_entry_abi::bytes;
namespace rs = qorv_entry_abi::residency;

class Residency : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QORV_RENDER_QUALITY", "low");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    testing::internal::CaptureStdout();
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Desktop Residency");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    destroyApplication(app);
    terminateWindowSystem();
  }
  DesktopResidency* create(AudioContext* audio = nullptr) {
    return desktopResidencyCreate(app->deviceContext, app->services, app->primaryPass, audio);
  }
  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
};

// OpenAL Soft on its null back end, made current.
struct NullOpenAL {
  NullOpenAL() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    device = alcOpenDevice(nullptr);
    context = device != nullptr ? alcCreateContext(device, nullptr) : nullptr;
    if (context != nullptr) alcMakeContextCurrent(context);
  }
  ~NullOpenAL() {
    alcMakeContextCurrent(nullptr);
    if (context != nullptr) alcDestroyContext(context);
    if (device != nullptr) alcCloseDevice(device);
  }
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
};

TEST_F(Residency, CreationNeedsTheDeviceServicesAndPass) {
  EXPECT_EQ(desktopResidencyCreate(nullptr, app->services, app->primaryPass, nullptr), nullptr);
  EXPECT_EQ(desktopResidencyCreate(app->deviceContext, nullptr, app->primaryPass, nullptr), nullptr);
  EXPECT_EQ(desktopResidencyCreate(app->deviceContext, app->services, nullptr, nullptr), nullptr);
  EXPECT_EQ(desktopResidencyBootstrap(nullptr), nullptr);
  EXPECT_TRUE(desktopResidencyDestroy(nullptr));
  desktopResidencyReleaseBootstrap(nullptr);
}

// The logic admits the lent descriptor and takes both devices; without an
// audio context it runs without audio promotion.
TEST_F(Residency, TheLogicAdmitsTheDescriptorWithAndWithoutAudio) {
  NullOpenAL openal;
  ASSERT_NE(openal.context, nullptr);
  AudioContext* lent = lendAudioContext(openal.context);
  for (AudioContext* audio : {static_cast<AudioContext*>(nullptr), lent}) {
    const char* what = audio != nullptr ? "with audio" : "without audio";
    DesktopResidency* residency = create(audio);
    ASSERT_NE(residency, nullptr) << what;
    EXPECT_EQ(desktopResidencyLiveOwners(residency), 1u) << what << ": the promotion device";
    void* d = desktopResidencyBootstrap(residency);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(b::load_u32(d, 0), 1u);
    EXPECT_EQ(b::load_u32(d, 4), 120u);
    EXPECT_EQ(b::load_u64(d, 48), 805306368u);
    EXPECT_EQ(b::load_u64(d, 88), 262144u);
    EXPECT_EQ(b::load_pointer(d, 112) != nullptr, audio != nullptr) << what;
    {
      auto host = rs::bootstrap::admit_native(d);
      ASSERT_TRUE(host.has_value()) << what << ": " << qorv_residency::name(host.error());
      EXPECT_TRUE((*host)->has_audio_preparation()) << what;
      EXPECT_EQ((*host)->has_audio_promotion(), audio != nullptr) << what;
      EXPECT_EQ(b::load_pointer(d, 24), nullptr) << what << ": the logic took the model device";
      EXPECT_EQ(b::load_pointer(d, 112), nullptr) << what << ": and the audio device";
      desktopResidencyReleaseBootstrap(residency);
      EXPECT_FALSE(desktopResidencyDestroy(residency)) << what << ": the logic still holds the promotion device";
      EXPECT_EQ(desktopResidencyLiveOwners(residency), 1u) << what;
    }
    EXPECT_EQ(desktopResidencyLiveOwners(residency), 0u) << what << ": the logic let its device go";
    EXPECT_TRUE(desktopResidencyDestroy(residency)) << what;
  }
  destroyAudioContext(lent);
}

TEST_F(Residency, TheHostReleasesWhatTheLogicDidNotTakeOnce) {
  DesktopResidency* residency = create();
  ASSERT_NE(residency, nullptr);
  desktopResidencyReleaseBootstrap(residency);
  EXPECT_EQ(desktopResidencyLiveOwners(residency), 0u);
  EXPECT_EQ(b::load_pointer(desktopResidencyBootstrap(residency), 24), nullptr);
  desktopResidencyReleaseBootstrap(residency);  // nothing left to release
  EXPECT_EQ(desktopResidencyLiveOwners(residency), 0u);
  EXPECT_TRUE(desktopResidencyDestroy(residency));

  // Destroy alone releases a device still held.
  residency = create();
  ASSERT_NE(residency, nullptr);
  EXPECT_TRUE(desktopResidencyDestroy(residency));
}

// A model's four uploaded views and its vertex buffer, borrowed from the
// cube's render resources.
MaterialBinding cube_binding(const RenderResources& cube) {
  MaterialBinding binding;
  for (int i = 0; i < 4; ++i) {
    binding.views[i] = static_cast<const ImageMemory*>(cube.materials[0].images[i])->view;
    binding.slotMap[i] = static_cast<std::uint32_t>(i);
  }
  binding.vertexBuffer = cube.vertexBuffer.buffer;
  return binding;
}

TEST_F(Residency, MaterialsAreBoundThroughTheSlotMapAndReleased) {
  RenderResources* cube = createRenderResourcesFromFile(app, "assets/models/cube.glb");
  ASSERT_NE(cube, nullptr);
  DesktopResidency* residency = create();
  ASSERT_NE(residency, nullptr);
  const std::uint64_t before = getLiveManagedDescriptorSetCount();

  struct Case {
    const char* what;
    void (*change)(MaterialBinding&);
    std::int32_t status;
  };
  const Case cases[] = {
      {"every slot its own", [](MaterialBinding&) {}, 0},
      {"all slots share slot 0", [](MaterialBinding& m) { m.slotMap[1] = m.slotMap[2] = m.slotMap[3] = 0; }, 0},
      {"a morph buffer", [](MaterialBinding& m) { m.morphBuffer = m.vertexBuffer, m.morphBytes = 176; }, 0},
      {"the third slot maps to 4", [](MaterialBinding& m) { m.slotMap[2] = 4; }, -3},
      {"a map entry names a missing view", [](MaterialBinding& m) { m.views[3] = VK_NULL_HANDLE; }, -3},
      {"no vertex buffer", [](MaterialBinding& m) { m.vertexBuffer = VK_NULL_HANDLE; }, -3},
  };
  for (const Case& c : cases) {
    MaterialBinding binding = cube_binding(*cube);
    c.change(binding);
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(desktopResidencyBindMaterial(residency, binding, &set), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(set, VK_NULL_HANDLE) << c.what;
      EXPECT_EQ(getLiveManagedDescriptorSetCount(), before) << c.what << ": no set allocated";
      continue;
    }
    ASSERT_NE(set, VK_NULL_HANDLE) << c.what;
    EXPECT_EQ(getLiveManagedDescriptorSetCount(), before + 1) << c.what;
    EXPECT_EQ(releaseMaterial(residency, &set), 0) << c.what;
    EXPECT_EQ(set, VK_NULL_HANDLE) << c.what;
    EXPECT_EQ(getLiveManagedDescriptorSetCount(), before) << c.what;
  }
  EXPECT_EQ(bindMaterial(residency, nullptr, nullptr), -3);
  EXPECT_EQ(retireWork(residency), VK_SUCCESS);
  EXPECT_FALSE(desktopResidencyDeviceLost(residency));
  EXPECT_TRUE(desktopResidencyDestroy(residency));
  deleteRenderResources(getRenderResources(cube->key));
  destroyRenderResources(app, cube);
}

// The model device data a promotion hands over is read the same way.
TEST_F(Residency, ModelDeviceDataIsBoundThroughItsMap) {
  RenderResources* cube = createRenderResourcesFromFile(app, "assets/models/cube.glb");
  ASSERT_NE(cube, nullptr);
  DesktopResidency* residency = create();
  ASSERT_NE(residency, nullptr);
  ModelDeviceData data;
  data.vertexBuffer.buffer = cube->vertexBuffer.buffer;
  data.imageViews[0] = static_cast<const ImageMemory*>(cube->materials[0].images[0])->view;
  VkDescriptorSet set = VK_NULL_HANDLE;
  EXPECT_EQ(bindMaterial(residency, &data, &set), 0) << "every slot maps to the one image";
  EXPECT_EQ(releaseMaterial(residency, &set), 0);
  data.textureSlotMap[1] = 1;  // a slot of its own without a view
  EXPECT_EQ(bindMaterial(residency, &data, &set), -3);
  EXPECT_EQ(set, VK_NULL_HANDLE);
  EXPECT_TRUE(desktopResidencyDestroy(residency));
  deleteRenderResources(getRenderResources(cube->key));
  destroyRenderResources(app, cube);
}

// A refused release is reported and marks the device lost; the process goes
// on (the run loop ends the run at its next check), and nothing more is
// bound or waited for.
TEST_F(Residency, ARefusedReleaseMarksTheDeviceLost) {
  RenderResources* cube = createRenderResourcesFromFile(app, "assets/models/cube.glb");
  ASSERT_NE(cube, nullptr);
  DesktopResidency* residency = create();
  ASSERT_NE(residency, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_NE(releaseMaterial(residency, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[residency] material descriptor retirement failed\n");
  EXPECT_TRUE(desktopResidencyDeviceLost(residency));
  VkDescriptorSet set = VK_NULL_HANDLE;
  EXPECT_EQ(desktopResidencyBindMaterial(residency, cube_binding(*cube), &set), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(set, VK_NULL_HANDLE);
  EXPECT_EQ(retireWork(residency), VK_ERROR_DEVICE_LOST);
  EXPECT_TRUE(desktopResidencyDestroy(residency));
  deleteRenderResources(getRenderResources(cube->key));
  destroyRenderResources(app, cube);
}

}  // namespace

}  // namespace desktop_residency_gpu_test
