// The pure decisions of the device set-up: device scoring and choice, queue
// families, present mode, surface format, material diagnostics, sampler
// anisotropy, the audio switch, swapchain sizes and usages, and the
// instance's API version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_handles.h"
#include "qorv_native/application_context.h"
#include "qorv_native/logical_device.h"
#include "qorv_native/physical_device_selection.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/surface_choice.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/vulkan_instance.h"
#include "qorv_testing/environment.h"

namespace device_choice_test {
namespace {

using namespace qorv_native;

// Builds the facts of a device that counts as compatible as long as both family indices are zero
// or more; -1 stands for no such family. Tests then spoil one field at a time, so a refusal can be
// traced to it.
PhysicalDeviceFacts device(VkPhysicalDeviceType type, std::uint32_t maxImage, bool anisotropy, std::int64_t graphics,
                           std::int64_t present, const char* name) {
  PhysicalDeviceFacts facts;
  facts.properties.deviceType = type;
  facts.properties.limits.maxImageDimension2D = maxImage;
  std::snprintf(facts.properties.deviceName, sizeof facts.properties.deviceName, "%s", name);
  facts.features.samplerAnisotropy = anisotropy ? VK_TRUE : VK_FALSE;
  facts.hasSwapchain = true;
  facts.families = {graphics, present};
  facts.surfaceFormatCount = 2;
  facts.presentModeCount = 4;
  return facts;
}

// Pins the score as a sum: the largest image side divided by 256, then 2000, 1000, 500, 100 or 0
// for a discrete, integrated, virtual, CPU or other device, then 100 for anisotropy and 50 when
// one family does both jobs. An incompatible device gets -1.
TEST(DeviceChoice, ScoresByTypeSizeAnisotropyAndSharedFamily) {
  struct Row {
    PhysicalDeviceFacts facts;
    bool compatible;
    std::int32_t score;
  };
  PhysicalDeviceFacts noSwapchain = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, 0, 0, "d");
  noSwapchain.hasSwapchain = false;
  PhysicalDeviceFacts noFormats = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, 0, 0, "d");
  noFormats.surfaceFormatCount = 0;
  PhysicalDeviceFacts noModes = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, 0, 0, "d");
  noModes.presentModeCount = 0;
  // The first row is 16384 / 256 = 64 plus 2000, 100 and 50, so 2214. The second has separate
  // families and misses the 50. In the fifth, 255 / 256 rounds down to 0, leaving just the 50. The
  // last two lack a graphics or a present family.
  const Row rows[] = {
      {device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, 0, 0, "d"), true, 64 + 2000 + 100 + 50},
      {device(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 8192, false, 0, 1, "i"), true, 32 + 1000},
      {device(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 4096, false, 1, 1, "v"), true, 16 + 500 + 50},
      {device(VK_PHYSICAL_DEVICE_TYPE_CPU, 16384, true, 0, 0, "c"), true, 64 + 100 + 100 + 50},
      {device(VK_PHYSICAL_DEVICE_TYPE_OTHER, 255, false, 0, 0, "o"), true, 50},
      {noSwapchain, false, -1},
      {noFormats, false, -1},
      {noModes, false, -1},
      {device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, -1, 0, "d"), false, -1},
      {device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16384, true, 0, -1, "d"), false, -1},
  };
  for (const Row& r : rows) {
    const PhysicalDeviceScore score = scorePhysicalDevice(r.facts);
    EXPECT_EQ(score.compatible, r.compatible) << r.facts.properties.deviceName;
    EXPECT_EQ(score.score, r.score) << r.facts.properties.deviceName;
  }
}

TEST(DeviceChoice, TiesKeepTheFirstAndIncompatibleDevicesAreNeverChosen) {
  // Both score 32 + 1000 + 100 + 50 = 1182, so a later candidate must score strictly more to
  // replace the first.
  const PhysicalDeviceFacts first = device(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 8192, true, 0, 0, "first");
  const PhysicalDeviceFacts second = device(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 8192, true, 0, 0, "second");
  EXPECT_EQ(choosePhysicalDevice(std::vector{first, second}), 0);
  // With a swapchain this would score 128 + 2000 + 100 + 50 = 2278 and beat the other's 1182;
  // without one, index 1 is chosen.
  PhysicalDeviceFacts best = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 32768, true, 0, 0, "no-swapchain");
  best.hasSwapchain = false;
  EXPECT_EQ(choosePhysicalDevice(std::vector{best, second}), 1);
  EXPECT_EQ(choosePhysicalDevice(std::vector{best}), -1);
  EXPECT_EQ(choosePhysicalDevice(std::vector<PhysicalDeviceFacts>{}), -1);
  // The first argument is printed as the candidate number and need not match a list position. type
  // is the numeric VkPhysicalDeviceType: 2 for a discrete GPU here, 4 for the CPU below. The text
  // is compared whole, so renaming or reordering a key breaks this.
  EXPECT_EQ(physicalDeviceLine(3, best, scorePhysicalDevice(best)),
            "[renderer-device] candidate=3 compatible=0 score=-1 type=2 graphicsQueue=0 presentQueue=0 "
            "anisotropy=1 portability=0 name=\"no-swapchain\"\n");
  // Missing families must print as -1, not as a large unsigned number.
  PhysicalDeviceFacts lost = device(VK_PHYSICAL_DEVICE_TYPE_CPU, 4096, false, -1, -1, "lost");
  lost.hasPortabilitySubset = true;
  EXPECT_EQ(physicalDeviceLine(0, lost, scorePhysicalDevice(lost)),
            "[renderer-device] candidate=0 compatible=0 score=-1 type=4 graphicsQueue=-1 presentQueue=-1 "
            "anisotropy=0 portability=1 name=\"lost\"\n");
}

// Each family is given as its flags, whether it can present, and whether the support query failed.
// A family that does both jobs beats an earlier separate pair; otherwise graphics and present are
// chosen apart, and -1 marks a job no family can do.
TEST(DeviceChoice, QueueFamiliesPreferOneFamilyForBoth) {
  struct Row {
    std::vector<QueueFamilyFacts> families;
    std::int64_t graphics, present;
  };
  const VkQueueFlags g = VK_QUEUE_GRAPHICS_BIT;
  const VkQueueFlags c = VK_QUEUE_COMPUTE_BIT;
  // In the third row families 1 and 0 would do as a pair, but family 2 does both and is taken for
  // each. In the fourth, family 0 seems to do both, yet its query failed, so 1 and 2 are chosen.
  const Row rows[] = {
      {{{g, true, false}}, 0, 0},
      {{{c, true, false}, {g, false, false}}, 1, 0},                    // separate families
      {{{c, true, false}, {g, false, false}, {g, true, false}}, 2, 2},  // one with both wins
      {{{g, true, true}, {g, false, false}, {c, true, false}}, 1, 2},   // a failed support query skips 0
      {{{c, false, false}}, -1, -1},
      {{}, -1, -1},
  };
  for (const Row& r : rows) {
    const QueueFamilyChoice choice = chooseQueueFamilies(r.families);
    EXPECT_EQ(choice.graphics, r.graphics);
    EXPECT_EQ(choice.present, r.present);
  }
}

// A visible window prefers mailbox, then FIFO; a hidden one prefers immediate, then mailbox.
TEST(SurfaceChoice, PresentModePolicy) {
  using M = VkPresentModeKHR;
  struct Row {
    std::vector<M> modes;
    bool hidden;
    M selected;
    const char* name;
  };
  // The first two rows offer the same modes, so the hidden flag alone changes the answer. In the
  // fourth, a visible window passes over immediate although it is listed first. The last two offer
  // a single mode outside the preferences, which is taken; one without a name of its own is
  // reported as other.
  const Row rows[] = {
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
       false,
       VK_PRESENT_MODE_MAILBOX_KHR,
       "mailbox"},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
       true,
       VK_PRESENT_MODE_IMMEDIATE_KHR,
       "immediate"},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, true, VK_PRESENT_MODE_MAILBOX_KHR, "mailbox"},
      {{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, false, VK_PRESENT_MODE_FIFO_KHR, "fifo"},
      {{VK_PRESENT_MODE_FIFO_RELAXED_KHR}, false, VK_PRESENT_MODE_FIFO_RELAXED_KHR, "fifo-relaxed"},
      {{VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR}, false, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR, "other"},
  };
  for (const Row& r : rows) {
    const PresentModeChoice choice = choosePresentMode(r.modes, r.hidden);
    EXPECT_EQ(choice.mode, r.selected);
    EXPECT_STREQ(choice.name, r.name);
  }
  const std::vector<M> all{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                           VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  EXPECT_EQ(presentModeLine(4, choosePresentMode(all, true), true),
            "[present-mode] policy=hidden-candidate count=4 fifo=1 mailbox=1 immediate=1 selected=immediate value=0\n");
  // FIFO relaxed does not count as plain FIFO, so fifo stays 0 while the mode is still selected.
  // value is the numeric VkPresentModeKHR, 3 here and 0 for immediate above.
  EXPECT_EQ(presentModeLine(1, choosePresentMode(std::vector{VK_PRESENT_MODE_FIFO_RELAXED_KHR}, false), false),
            "[present-mode] policy=visible-game count=1 fifo=0 mailbox=0 immediate=0 selected=fifo-relaxed value=3\n");
}

// Both variables must be on. In these rows unset, empty, 0 and FALSE count as off, while 1, yes
// and true count as on.
TEST(SurfaceChoice, HiddenCandidateNeedsBothSwitches) {
  struct Row {
    const char* candidate;
    const char* hide;
    bool hidden;
  };
  const Row rows[] = {{"1", "1", true},  {"yes", "true", true}, {"1", nullptr, false}, {nullptr, "1", false},
                      {"0", "1", false}, {"1", "FALSE", false}, {"", "1", false}};
  for (const Row& r : rows) {
    qorv_testing::ScopedEnvironment environment;
    // Both variables are set or unset in each row, so a value exported by the shell cannot decide
    // a result.
    r.candidate ? environment.set("TESSIVAR_CANDIDATE", r.candidate) : environment.unset("TESSIVAR_CANDIDATE");
    r.hide ? environment.set("TESSIVAR_HIDE_WINDOW", r.hide) : environment.unset("TESSIVAR_HIDE_WINDOW");
    EXPECT_EQ(presentModeHiddenCandidate(), r.hidden);
  }
}

// The preferred pair, B8G8R8A8_UNORM with sRGB non-linear, wins from second place in the list.
// Without it, the entry listed first is expected here, its colour space kept. An empty list gives
// no value, so callers must test the optional before using it.
TEST(SurfaceChoice, SurfaceFormatPrefersUnormSrgbNonLinear) {
  const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unormOther{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
  EXPECT_EQ(chooseSurfaceFormat(std::vector{srgb, unorm})->format, VK_FORMAT_B8G8R8A8_UNORM);
  const auto first = chooseSurfaceFormat(std::vector{unormOther, srgb});
  EXPECT_EQ(first->format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(first->colorSpace, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT);
  EXPECT_FALSE(chooseSurfaceFormat(std::vector<VkSurfaceFormatKHR>{}).has_value());
}

// Three strings decide the result: the diagnostic view, the sampling mode and the harness switch.
// With neither view nor sampling set, the lit view is accepted without the harness; setting either
// one needs it. Words match exactly, case included, and an empty view is refused while an unset
// one is not.
TEST(LogicalDevice, MaterialDiagnosticsNeedTheHarnessAndAKnownView) {
  struct Row {
    const char* diagnostic;
    const char* sampling;
    const char* candidate;
    bool wireframe;
    bool accepted;
    std::uint8_t view;
    std::uint8_t point;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, false, true, material_view::kLit, 0},
      {"normals", nullptr, nullptr, true, false, 0, 0},  // no harness
      {"normals", nullptr, "true", true, false, 0, 0},   // the harness must be exactly "1"
      {"normals", nullptr, "1", false, true, material_view::kNormals, 0},
      {"lit", "point-control", "1", false, true, material_view::kLit, 1},
      {"base-color", "filtered", "1", false, true, material_view::kBaseColor, 0},
      {"emissive", nullptr, "1", false, true, material_view::kEmissive, 0},
      {"wireframe", nullptr, "1", true, true, material_view::kWireframe, 0},
      {"wireframe", nullptr, "1", false, false, 0, 0},  // no fill-mode-non-solid
      {"Normals", nullptr, "1", true, false, 0, 0},
      {"", nullptr, "1", true, false, 0, 0},
      {nullptr, "point", "1", true, false, 0, 0},
      {nullptr, "filtered", nullptr, true, false, 0, 0},
  };
  for (const Row& r : rows) {
    MaterialDiagnosticSettings settings;
    // The odd starting value shows that a refusal writes the view back to 0 rather than leaving
    // the old one.
    settings.view = 9;
    EXPECT_EQ(readMaterialDiagnosticSettings(r.diagnostic, r.sampling, r.candidate, r.wireframe, &settings), r.accepted)
        << (r.diagnostic ? r.diagnostic : "(unset)");
    EXPECT_EQ(settings.view, r.view);
    EXPECT_EQ(settings.panelPointSampling, r.point);
  }
}


// A CPU device (llvmpipe) never filters anisotropically, whatever it offers:
// there one frame of the arena-motion tour cost ten seconds.
TEST(LogicalDevice, SamplerAnisotropyIsTheLimitUpTo16AndNoneOnACpuDevice) {
  struct Row {
    VkPhysicalDeviceType type;
    bool offered;
    float limit;
    float anisotropy;
  };
  // The limit is clamped: 8 stays 8, 64 becomes 16 and 0 becomes 1. Without the feature, or on a
  // CPU device, the answer is 1 even with a limit of 16.
  const Row rows[] = {
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true, 16.0f, 16.0f},
      {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true, 8.0f, 8.0f},
      {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, true, 64.0f, 16.0f},
      {VK_PHYSICAL_DEVICE_TYPE_OTHER, true, 0.0f, 1.0f},  // a limit below 1 is no anisotropy
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false, 16.0f, 1.0f},
      {VK_PHYSICAL_DEVICE_TYPE_CPU, true, 16.0f, 1.0f},
  };
  for (const Row& r : rows) {
    VkPhysicalDeviceProperties properties{};
    properties.deviceType = r.type;
    properties.limits.maxSamplerAnisotropy = r.limit;
    VkPhysicalDeviceFeatures features{};
    features.samplerAnisotropy = r.offered ? VK_TRUE : VK_FALSE;
    EXPECT_EQ(samplerAnisotropyFor(properties, features), r.anisotropy) << r.type << " " << r.limit;
  }
}
// Anything outside the accepted words disables audio, even off and FALSE. The window switches
// above read FALSE the other way, as off, so the two rules must not be merged.
TEST(ApplicationContext, OnlyEmptyZeroAndLowerCaseFalseKeepAudio) {
  struct Row {
    const char* value;
    bool disabled;
  };
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false},  {"false", false},
                      {"FALSE", true},  {"1", true}, {"off", true}, {"true", true}};
  for (const Row& r : rows) {
    qorv_testing::ScopedEnvironment environment;
    r.value ? environment.set("QORV_AUDIO_DISABLED", r.value) : environment.unset("QORV_AUDIO_DISABLED");
    EXPECT_EQ(audioDisabledByEnvironment(), r.disabled) << (r.value ? r.value : "(unset)");
  }
}

// Shader paths carry explicit lengths, valid from 1 to 240, and resolving puts assets/ in front.
// The built-in composition is expected to have the primary, post-process and display stages and no
// explosion effects.
TEST(ApplicationContext, CompositionPathsAndTheBuiltInComposition) {
  const RenderComposition composition = builtInRenderComposition();
  ASSERT_EQ(composition.stageCount, 3u);
  EXPECT_TRUE(renderCompositionHasStage(composition, render_stage::kPrimary));
  EXPECT_TRUE(renderCompositionHasStage(composition, render_stage::kPostProcess));
  EXPECT_TRUE(renderCompositionHasStage(composition, render_stage::kDisplay));
  EXPECT_FALSE(renderCompositionHasStage(composition, render_stage::kExplosionEffects));
  const ShaderProgramPaths& display = composition.programs[render_program::kDisplay];
  char path[kResolvedShaderPathBytes];
  ASSERT_TRUE(resolveShaderPath(path, display.fragment, display.fragmentLength));
  EXPECT_STREQ(path, "assets/shaders/sprite.frag.spv");
  // 240 characters is the longest accepted; with the 7 of assets/ and the terminator, the buffer
  // must hold 248 bytes.
  const std::string longest(240, 'a');
  ASSERT_TRUE(resolveShaderPath(path, longest.data(), 240));
  EXPECT_EQ(std::string(path), "assets/" + longest);
  EXPECT_FALSE(resolveShaderPath(path, longest.data(), 241));
  EXPECT_FALSE(resolveShaderPath(path, longest.data(), 0));
  EXPECT_FALSE(resolveShaderPath(path, nullptr, 4));

  // A bad length anywhere refuses the composition before any window exists.
  RenderComposition bad = composition;
  // Each case starts again from the good composition, so just one length is bad: one too long and
  // two zero, across three programs and both vertex and fragment paths.
  bad.programs[render_program::kPrimary].fragmentLength = 241;
  EXPECT_EQ(createApplication(bad, false, "unused"), nullptr);
  bad = composition;
  bad.programs[render_program::kShadow].vertexLength = 0;
  EXPECT_EQ(createApplication(bad, false, "unused"), nullptr);
  bad = composition;
  bad.programs[render_program::kDisplay].fragmentLength = 0;
  EXPECT_EQ(createApplication(bad, false, "unused"), nullptr);
}

TEST(Swapchain, ImageCountsExtentsAndUsages) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = 2;
  caps.maxImageCount = 0;
  // One image more than the minimum is asked for, so 2 gives 3, and a maximum of 0 means no upper
  // bound. With minimum and maximum both 3, the extra one is cut.
  EXPECT_EQ(swapchainImageCount(caps), 3u) << "unlimited";
  caps.minImageCount = 3;
  caps.maxImageCount = 3;
  EXPECT_EQ(swapchainImageCount(caps), 3u);

  caps.minImageExtent = {64, 64};
  caps.maxImageExtent = {4096, 2048};
  // All ones means the surface leaves the size to the swapchain, so the requested size is used,
  // clamped per axis: 8000 x 10 becomes 4096 x 64.
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(swapchainExtent(caps, 1280, 720).width, 1280u);
  EXPECT_EQ(swapchainExtent(caps, 8000, 10).height, 64u);
  EXPECT_EQ(swapchainExtent(caps, 8000, 10).width, 4096u);
  caps.currentExtent = {800, 450};
  EXPECT_EQ(swapchainExtent(caps, 1, 1).width, 800u) << "the surface's own extent wins";

  struct Row {
    VkImageUsageFlags supported;
    const char* exportSwitch;
    bool screenshots;
    std::uint32_t wanted, enabled;
  };
  // Transfer source is wanted when screenshots are on or the export switch is 1, and enabled only
  // if the surface supports it too. The last row wants it without support, so the usage stays
  // colour attachment alone.
  const Row rows[] = {
      {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, nullptr, true, 1, 1},
      {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, "0", false, 0, 0},
      {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, "1", false, 1, 1},
      {0, "1", true, 1, 0},
  };
  for (const Row& r : rows) {
    SwapchainImageUsagePolicy policy;
    selectSwapchainImageUsagePolicy(&policy, r.supported, r.exportSwitch, r.screenshots);
    EXPECT_EQ(policy.transferSourceWanted, r.wanted);
    EXPECT_EQ(policy.transferSourceEnabled, r.enabled);
    EXPECT_EQ(policy.usage,
              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                  (r.enabled ? VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_SRC_BIT} : VkImageUsageFlags{0}));
  }
}

TEST(VulkanInstance, AsksForVulkan11AndJoinsExtensionLists) {
  const VkApplicationInfo info = vulkanInstanceApplicationInfo();
  EXPECT_EQ(info.apiVersion, VK_API_VERSION_1_1);
  EXPECT_STREQ(info.pApplicationName, "Hello Vulkan");
  EXPECT_STREQ(info.pEngineName, "No Engine");
  EXPECT_EQ(info.applicationVersion, VK_MAKE_VERSION(1, 0, 0));

  const char* first[] = {"VK_KHR_surface", "VK_KHR_xcb_surface"};
  const char* second[] = {"VK_KHR_get_physical_device_properties2"};
  // The two entries of the first list keep their places, and the second list starts right after
  // them at index 2.
  const char** joined = addStringsToArray(first, 2, second, 1);
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined[1], "VK_KHR_xcb_surface");
  EXPECT_STREQ(joined[2], "VK_KHR_get_physical_device_properties2");
  std::free(joined);
  // Two empty lists still give a real pointer, so null can be taken to mean a failed allocation.
  const char** none = addStringsToArray(first, 0, second, 0);
  EXPECT_NE(none, nullptr);
  std::free(none);
}

}  // namespace

}  // namespace device_choice_test
