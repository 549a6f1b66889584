#pragma once
// The desktop renderer's root object: device context, swapchain, device
// services, command pool, sampler, passes, interface renderer, effects,
// quality selection and audio context, and the swapchain generation number.
// The desktop host creates it once at start-up, before the logic session,
// and destroys it once at the end. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/render_composition.h"
#include "qorv_native/render_quality.h"

struct GLFWwindow;

namespace qorv_native {

struct AudioContext;
struct NativeCamera;
struct DisplayPass;
struct EnvironmentLighting;
struct ExplosionFxRenderer;
struct PfxGraphicsCache;
struct PostProcessContext;
struct PrimaryPass;
struct RendererDeviceServices;
struct ShadowPassContext;
struct SwapchainContext;
struct SwapchainGeneration;
struct TessivarCapture;
struct UiRenderer;
struct VulkanDeviceContext;

struct ApplicationContext {
  VulkanDeviceContext* deviceContext = nullptr;
  SwapchainContext* swapchain = nullptr;  // the current one
  RendererDeviceServices* services = nullptr;
  EnvironmentLighting* environmentLighting = nullptr;
  VkCommandPool commandPool = VK_NULL_HANDLE;  // the application pool
  VkSampler sampler = VK_NULL_HANDLE;          // the application sampler
  PrimaryPass* primaryPass = nullptr;
  DisplayPass* displayPass = nullptr;
  PfxGraphicsCache* particleGraphicsCache = nullptr;  // filled by the particle pass
  ExplosionFxRenderer* explosionRenderer = nullptr;   // optional
  UiRenderer* interfaceRenderer = nullptr;
  PostProcessContext* postProcess = nullptr;  // only with an HDR scene
  ShadowPassContext* shadowPass = nullptr;
  RenderQualityPolicy quality;
  AudioContext* audio = nullptr;  // null when audio is off
  void* scene = nullptr;          // the desktop host's current scene; cleared at destruction
  NativeCamera* camera = nullptr;  // the active camera; set and owned by the desktop host
  // Set by the framebuffer-size callback and by the desktop host; the host
  // recreates the swapchain while it is set, and a successful recreation
  // clears it.
  std::uint8_t swapchainRecreationRequested = 0;
  std::uint32_t swapchainGeneration = 0;  // 1 after creation, +1 per successful recreation
};

// Builds the renderer from the composition: window and device, command pool,
// first swapchain, sampler, device services, the audio context when
// `audioAllowed` and not switched off by QORV_AUDIO_DISABLED, the input
// callbacks, the quality selection, environment lighting, the shadow pass,
// the post-process context of an HDR scene, the primary and display passes,
// the interface renderer and (with stage 4) the explosion renderer. Null on
// failure, after one line and releasing what was made.
ApplicationContext* createApplication(const RenderComposition& composition, bool audioAllowed, const char* windowTitle);

// Waits for the device to be idle and destroys everything createApplication
// made, in reverse order. Null is ignored.
void destroyApplication(ApplicationContext* context);

// The window's framebuffer-size callback: asks the context found through the
// window's user pointer for a swapchain recreation.
void framebufferResizeCallback(GLFWwindow* window, int width, int height);

// True when QORV_AUDIO_DISABLED turns audio off: set to anything but "", "0"
// and "false" (so "FALSE" turns it off and "false" keeps it).
bool audioDisabledByEnvironment();

// Describes the context's current swapchain as its current generation (the
// device's depth format and the swapchain's depth image); false when the
// swapchain cannot be described.
bool applicationDescribeSwapchainGeneration(const ApplicationContext* context, SwapchainGeneration* description);

// Replaces the swapchain after a resize or a resumed drawable in one
// transaction: a new swapchain, candidates of every generation-bound owner
// and a new frame export (`exportSlot`, the host's current export, is
// replaced). On success prints "[swapchain] recreated generation=%u
// extent=%ux%u images=%u" and raises the generation. On failure nothing in
// use changes except that the old swapchain may have been retired by its
// replacement's creation (then it can no longer be described or presented
// to), and the host must end the run.
bool recreateApplicationSwapchain(ApplicationContext* context, TessivarCapture** exportSlot);

}  // namespace qorv_native
