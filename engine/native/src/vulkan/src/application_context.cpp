// The application context: creation and destruction of the whole renderer.
#include "qorv_native/application_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/audio_context.h"
#include "qorv_native/command_pool.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/environment_lighting.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/input_callbacks.h"
#include "qorv_native/log_error.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/post_process.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/texture_sampler.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// Builds the whole renderer in dependency order and tears it down again. createApplication
// resolves the shader paths first, then fills one ApplicationContext step by step, each step using
// handles the earlier ones stored there. Once the device exists, a failed required step goes
// through fail, which runs destroyApplication on the half-filled context, so teardown has to cope
// with members that are still null. The window's user pointer leads callbacks back to that
// context, and it is cleared before the context is freed.
constexpr const char* kSetupSource = "engine/native/src/vulkan/setup";
// Handed to the post-process context as it stands, whereas the composition's paths go through
// resolveShaderPath first.
constexpr const char* kBloomPrefilterPath = "assets/shaders/bloom_prefilter.frag.spv";

// The composition's eight shader files under "assets/".
struct ShaderPaths {
  // Indexed by render_program. The creation calls receive pointers into these arrays, which live
  // on createApplication's stack, so the pointers are dead once it returns.
  char vertex[render_program::kCount][kResolvedShaderPathBytes] = {};
  char fragment[render_program::kCount][kResolvedShaderPathBytes] = {};
  bool shadowFragment = false;  // the shadow program has a fragment stage
};

// Stops at the first path that does not resolve and leaves `paths` partly filled, so the result is
// usable only when this returns true.
bool resolve_paths(const RenderComposition& composition, ShaderPaths* paths) {
  for (std::size_t program = 0; program < render_program::kCount; ++program) {
    const ShaderProgramPaths& source = composition.programs[program];
    if (!resolveShaderPath(paths->vertex[program], source.vertex, source.vertexLength)) return false;
    // Only the shadow program may come without a fragment shader. Skipping it keeps shadowFragment
    // false, which later makes the shadow pass receive a null fragment path instead of an empty
    // string.
    if (program == render_program::kShadow && source.fragmentLength == 0) continue;
    if (!resolveShaderPath(paths->fragment[program], source.fragment, source.fragmentLength)) return false;
    if (program == render_program::kShadow) paths->shadowFragment = true;
  }
  return true;
}

// A failed step whose callee already reported it.
ApplicationContext* fail(ApplicationContext* context) {
  // Frees the context as well, so the caller must return straight away and not touch it again.
  destroyApplication(context);
  return nullptr;
}

// `line` is the caller's __LINE__, so the log entry points at the step that failed and not at this
// helper.
ApplicationContext* fail_with(ApplicationContext* context, const char* message, int line) {
  logErrorImpl(message, kSetupSource, line);
  return fail(context);
}

}  // namespace

// Unset, empty, "0" and "false" keep audio on; any other text turns it off. The comparison is
// case-sensitive, so "FALSE" disables audio just as "1" does.
bool audioDisabledByEnvironment() {
  const char* value = std::getenv("QORV_AUDIO_DISABLED");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

// Only records the request and ignores the reported size, so no Vulkan work happens inside the
// window system's callback. The user pointer is null before setup stores it and after teardown
// clears it, and the event is then dropped.
void framebufferResizeCallback(GLFWwindow* window, int, int) {
  auto* context = static_cast<ApplicationContext*>(glfwGetWindowUserPointer(window));
  if (context != nullptr) context->swapchainRecreationRequested = 1;
}

// The description borrows the swapchain's arrays and handles, so it goes stale as soon as that
// swapchain is replaced or destroyed. A generation number of 0 is refused, which is why
// createApplication sets it to 1 before the first call.
bool applicationDescribeSwapchainGeneration(const ApplicationContext* context, SwapchainGeneration* description) {
  if (context == nullptr || context->deviceContext == nullptr || context->swapchain == nullptr ||
      context->swapchain->depthStencil == nullptr) {
    if (description != nullptr) *description = SwapchainGeneration{};
    return false;
  }
  const ImageRecord& depth = *context->swapchain->depthStencil;
  return rendererSwapchainGenerationDescribe(description, context->swapchain, context->swapchainGeneration,
                                             context->deviceContext->depthFormat, depth.image, depth.view);
}

// Returns a complete application or null with everything released. Two parts may be missing from a
// successful result: audio and the explosion renderer.
ApplicationContext* createApplication(const RenderComposition& composition, bool audioAllowed,
                                      const char* windowTitle) {
  // 1-3. Composition, context, device.
  ShaderPaths paths;
  // Checked before a window or device exists, so a bad composition leaves nothing to undo. A stage
  // count equal to kRenderStageCapacity is still accepted.
  if (composition.stageCount == 0 || composition.stageCount > kRenderStageCapacity ||
      !resolve_paths(composition, &paths)) {
    return nullptr;
  }
  // The braces start the members from their initial values, which lets destroyApplication tell
  // what was never made. The nothrow form turns exhausted memory into a null return.
  ApplicationContext* context = new (std::nothrow) ApplicationContext{};
  if (context == nullptr) return nullptr;
  context->deviceContext = createVulkanDeviceContext(windowTitle);
  if (context->deviceContext == nullptr) {
    // A plain delete is enough here: the device context has released its own parts on failure, and
    // nothing else has been made yet.
    delete context;
    return nullptr;
  }
  VulkanDeviceContext& device = *context->deviceContext;

  // 4-8. Generation, window hooks, pool, first swapchain, sampler, services.
  context->swapchainGeneration = 1;
  // Stored before the callback is installed, because the callback finds the application only
  // through this pointer.
  glfwSetWindowUserPointer(device.window, context);
  glfwSetFramebufferSizeCallback(device.window, framebufferResizeCallback);
  // Command buffers can only be submitted to queues of their pool's family, so the pool is made
  // for the graphics family. The swapchain needs it next, for its depth-stencil image.
  context->commandPool = createCommandPool(device.device, device.graphicsQueueFamilyIndex);
  if (context->commandPool == VK_NULL_HANDLE) return fail(context);
  context->swapchain = createVulkanSwapchainContextReplacing(&device, context->commandPool, VK_NULL_HANDLE);
  if (context->swapchain == nullptr) return fail(context);
  if (!createTextureSampler(&device, &context->sampler)) return fail(context);
  context->services = rendererDeviceServicesCreate(&device, context->commandPool, context->sampler);
  if (context->services == nullptr) return fail_with(context, "Failed to create renderer device services", __LINE__);

  // 9. Audio: a missing context only means no sound.
  if (audioAllowed && !audioDisabledByEnvironment()) context->audio = createAudioContext();

  // 10. Input callbacks, and the focus the window has now.
  glfwSetKeyCallback(device.window, key_callback);
  glfwSetCharCallback(device.window, char_callback);
  glfwSetWindowFocusCallback(device.window, window_focus_callback);
  glfwSetCursorPosCallback(device.window, cursor_position_callback);
  glfwSetMouseButtonCallback(device.window, mouse_button_callback);
  glfwSetScrollCallback(device.window, scroll_callback);
  // GLFW reports only changes of focus, so the current state is passed in by hand; otherwise it
  // would stay unknown until the first change.
  window_focus_callback(device.window, glfwGetWindowAttrib(device.window, GLFW_FOCUSED));

  // 11-13. Quality, environment lighting, shadow pass.
  selectRenderQuality(&context->quality, &device, context->swapchain->width, context->swapchain->height);
  // Needs the iblQuality that selectRenderQuality has just chosen.
  context->environmentLighting = createEnvironmentLighting(context->services, context->quality.iblQuality);
  if (context->environmentLighting == nullptr) {
    return fail_with(context, "Failed to create environment-lighting fallback resources", __LINE__);
  }
  // Quality was selected before anyone knew whether image-based lighting could be built. The
  // outcome is fed back here, ahead of the post-process and primary passes that read these
  // settings.
  applyRenderIblConstructionResult(&context->quality, context->quality.imageBasedLighting != 0,
                                   environmentLightingIblConstructed(context->environmentLighting));
  context->shadowPass = createShadowPassContext(
      ShadowPassCreateInfo{context->services, context->quality.shadowMapSize, paths.vertex[render_program::kShadow],
                           paths.shadowFragment ? paths.fragment[render_program::kShadow] : nullptr});
  if (context->shadowPass == nullptr) {
    return fail_with(context, "Failed to create directional shadow resources", __LINE__);
  }

  // 14-16. The first generation, the post-process context of an HDR scene
  // (the primary pass then draws into its scene colour, and it tone-maps
  // into the swapchain image) and the primary pass.
  SwapchainGeneration generation;
  // This one description serves both the post-process context and the primary pass, so they are
  // built for the same generation.
  if (!applicationDescribeSwapchainGeneration(context, &generation)) {
    return fail_with(context, "Failed to describe the initial renderer generation", __LINE__);
  }
  if (context->quality.hdr != 0) {
    context->postProcess = createPostProcessContext(PostProcessCreateInfo{
        context->services, &generation, static_cast<VkFormat>(context->quality.sceneFormat), &context->quality,
        paths.vertex[render_program::kPostProcess], paths.fragment[render_program::kPostProcess],
        kBloomPrefilterPath});
    if (context->postProcess == nullptr) {
      return fail_with(context, "Failed to create HDR post-processing pipeline", __LINE__);
    }
  }
  PrimaryPassCreateInfo primary;
  primary.services = context->services;
  primary.description = &generation;
  // postProcess is still null here when HDR is off.
  primary.sceneColorView = postProcessSceneColorView(context->postProcess);
  // Has to match the image the pass draws into: the scene format with HDR, otherwise the
  // swapchain's surface format.
  primary.colorFormat =
      context->quality.hdr != 0 ? static_cast<VkFormat>(context->quality.sceneFormat) : device.surfaceFormat.format;
  primary.hdr = context->quality.hdr;
  primary.shadows = context->quality.shadows;
  primary.proceduralOctaves = context->quality.proceduralOctaves;
  primary.celestialQuality = context->quality.celestialQuality;
  primary.environmentQuality = context->quality.environmentQuality;
  primary.imageBasedLightingQuality = context->quality.iblQuality;
  primary.materialQuality = context->quality.materialQuality;
  primary.sceneScale = context->quality.sceneScale;
  primary.environment = context->environmentLighting;
  // The layout comes from the shadow pass, which therefore has to exist before the primary pass.
  primary.shadowSetLayout = shadowPassDescriptorSetLayout(context->shadowPass);
  primary.vertexShaderPath = paths.vertex[render_program::kPrimary];
  primary.fragmentShaderPath = paths.fragment[render_program::kPrimary];
  context->primaryPass = createPrimaryPass(primary);
  if (context->primaryPass == nullptr) return fail_with(context, "Failed to create the primary pass owner", __LINE__);

  // 17-18. The display pass and the interface renderer.
  if (!applicationDescribeSwapchainGeneration(context, &generation)) {
    return fail_with(context, "Failed to create the display pass owner", __LINE__);
  }
  context->displayPass =
      createDisplayPass(DisplayPassCreateInfo{context->services, &generation, paths.vertex[render_program::kDisplay],
                                              paths.fragment[render_program::kDisplay]});
  if (context->displayPass == nullptr) return fail_with(context, "Failed to create the display pass owner", __LINE__);
  // Built from the display pass and the primary pass's render pass, so it follows both. It shares
  // the display program's shaders.
  context->interfaceRenderer =
      createUiRenderer(context, context->displayPass, primaryPassRenderPass(context->primaryPass),
                       paths.vertex[render_program::kDisplay], paths.fragment[render_program::kDisplay]);
  if (context->interfaceRenderer == nullptr) {
    return fail_with(context, "Failed to create the required declarative UI renderer", __LINE__);
  }

  // 19. Explosion effects, only when composed; missing is not a failure.
  if (renderCompositionHasStage(composition, render_stage::kExplosionEffects)) {
    context->explosionRenderer = createExplosionFxRenderer(
        ExplosionFxRendererCreateInfo{context->services, primaryPassRenderPass(context->primaryPass)});
    // The pointer stays null and creation still succeeds, so later users have to expect an absent
    // explosion renderer.
    if (context->explosionRenderer == nullptr) {
      std::fprintf(stderr, "[explosion-fx] layered renderer unavailable; continuing without explosion presentation\n");
    }
  }
  return context;
}

// Also serves as the cleanup of a partly built application. Owners go before what they were built
// from: the interface renderer before the display and primary passes, and all of them before the
// services.
void destroyApplication(ApplicationContext* context) {
  if (context == nullptr) return;
  VulkanDeviceContext* device = context->deviceContext;
  // Submitted work may still use these resources, and destroying them before the device is idle
  // would be invalid.
  if (device != nullptr && device->device != VK_NULL_HANDLE) vkDeviceWaitIdle(device->device);
  // Only the pointers are dropped; neither object is freed here.
  context->scene = nullptr;
  context->camera = nullptr;
  destroyExplosionFxRenderer(context->explosionRenderer);
  destroyPfxGraphicsCache(context);
  destroyUiRenderer(context, context->interfaceRenderer);
  destroyDisplayPass(context->displayPass);
  destroyPrimaryPass(context->primaryPass);
  destroyEnvironmentLighting(context->environmentLighting);
  destroyPostProcessContext(context->postProcess);
  destroyShadowPassContext(context->shadowPass);
  destroyAudioContext(context->audio);
  // Created with the pool and the sampler, so the services go before either of those is destroyed.
  rendererDeviceServicesDestroy(context->services);
  if (device != nullptr && device->device != VK_NULL_HANDLE) {
    if (context->sampler != VK_NULL_HANDLE) vkDestroySampler(device->device, context->sampler, nullptr);
    // Destroying the pool also frees any command buffers still allocated from it.
    if (context->commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device->device, context->commandPool, nullptr);
  }
  // The swapchain, its views and its depth image belong to the device and surface, so they must go
  // while both still exist.
  destroyVulkanSwapchainContext(device, context->swapchain);
  // A resize event arriving while the window is torn down then finds null instead of a context
  // about to be freed.
  if (device != nullptr && device->window != nullptr) glfwSetWindowUserPointer(device->window, nullptr);
  destroyVulkanDeviceContext(device);
  delete context;
}

}  // namespace qorv_native
