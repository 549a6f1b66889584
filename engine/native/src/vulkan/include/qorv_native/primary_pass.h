#pragma once
// The primary pass renders the 3D world for each swapchain image: it owns the
// render pass every world-space pipeline is built against, one framebuffer
// and command buffer per swapchain image, the basic pipeline configuration
// and the basic instance renderer. It renders into the HDR scene target when
// there is one, otherwise straight into the swapchain image, possibly at a
// reduced scene resolution, and replaces its framebuffers and command
// buffers generation by generation through candidates. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/basic_instance_renderer.h"
#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/swapchain_generation.h"

namespace qorv_native {

struct RendererDeviceServices;
struct EnvironmentLighting;
struct FrameContext;
struct GpuFrameTimer;
struct NativeCamera;
struct PrimaryPass;
struct VisibleEntityList;

// Recording phases.
namespace primary_phase {
inline constexpr std::uint32_t kIdle = 0;
inline constexpr std::uint32_t kWorld = 1;       // world draws, panels and effects
inline constexpr std::uint32_t kAfterWorld = 2;  // particle graphics
}  // namespace primary_phase

struct PrimaryPassRecording {
  std::uint32_t phase = primary_phase::kIdle;
  std::uint32_t generation = 0;
  std::uint32_t imageIndex = 0;
};

// The generation-bound half of the pass for a later generation.
struct PrimaryPassGenerationCandidate {
  PrimaryPass* pass = nullptr;
  std::uint32_t generation = 0;
  VkExtent2D extent{};
  float sceneScale = 0.0f;
  VkFramebuffer* framebuffers = nullptr;
  VkCommandBuffer* commandBuffers = nullptr;
  std::uint32_t imageCount = 0;
};

struct PrimaryPass {
  const RendererDeviceServices* services = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;  // the application pool
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkFramebuffer* framebuffers = nullptr;      // malloc'd, imageCount entries
  VkCommandBuffer* commandBuffers = nullptr;  // malloc'd, imageCount entries
  std::uint32_t imageCount = 0;
  VkExtent2D extent{};      // of the output
  float sceneScale = 0.0f;  // outside (0, 1] counts as 1
  BasicShaderPipelineConfig* configuration = nullptr;
  BasicInstanceRenderer* instanceRenderer = nullptr;
  GenerationState generationState;
  PrimaryPassGenerationCandidate* candidate = nullptr;  // outstanding
  PrimaryPassRecording recording;
  std::uint32_t materialSets = 0;  // material sets out of the configuration's pool
};

struct PrimaryPassCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const SwapchainGeneration* description = nullptr;
  VkImageView sceneColorView = VK_NULL_HANDLE;  // the HDR scene target, or none
  VkFormat colorFormat = VK_FORMAT_UNDEFINED;
  std::uint8_t hdr = 0;
  std::uint8_t shadows = 0;
  std::uint32_t proceduralOctaves = 0;
  std::uint32_t celestialQuality = 0;
  std::uint32_t environmentQuality = 0;
  std::uint32_t imageBasedLightingQuality = 0;
  std::uint32_t materialQuality = 0;
  float sceneScale = 0.0f;
  const EnvironmentLighting* environment = nullptr;
  VkDescriptorSetLayout shadowSetLayout = VK_NULL_HANDLE;
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;
};

// The pass with generation 1 (the description's) committed; null when a
// required member is missing or a part cannot be made.
PrimaryPass* createPrimaryPass(const PrimaryPassCreateInfo& info);

// Destroys an outstanding candidate and everything the pass owns; null is
// ignored.
void destroyPrimaryPass(PrimaryPass* pass);

// The scene extent inside the output: each side x the scene scale (a scale
// outside (0, 1] counts as 1), rounded half up, at least 1.
VkExtent2D primaryPassSceneExtent(const PrimaryPass* pass);

// A candidate for a later generation: refused unless the description is
// valid with a generation above the committed one, no candidate is
// outstanding, the scale is in (0, 1] and no recording is open.
PrimaryPassGenerationCandidate* createPrimaryPassGenerationCandidate(PrimaryPass* pass,
                                                                     const SwapchainGeneration* description,
                                                                     VkImageView sceneColorView, float sceneScale);
bool primaryPassGenerationCandidateCanCommit(const PrimaryPassGenerationCandidate* candidate);
std::uint32_t primaryPassGenerationCandidateGeneration(const PrimaryPassGenerationCandidate* candidate);
// Swaps the candidate's framebuffers, command buffers, count, extent and
// scale in, frees the old ones and the candidate.
bool commitPrimaryPassGenerationCandidate(PrimaryPassGenerationCandidate* candidate);
// Abandons an uncommitted candidate's generation and frees its resources.
void destroyPrimaryPassGenerationCandidate(PrimaryPassGenerationCandidate* candidate);

// What beginning the pass produced; `failed` until it succeeded.
struct PrimaryPassResult {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  BasicRecordStats stats;
  bool failed = true;
};

// Opens the pass for `imageIndex`: the description must be the committed
// generation with the pass's image count and extent, and a GPU timer given.
// Pins the instance renderer's resources into `frame`, begins the render pass
// (with the frame start from `frameStartTimer` when given), sets the scene
// viewport and scissor, starts GPU pass 1 and records the world draws.
bool beginPrimaryPass(PrimaryPassResult* result, PrimaryPass* pass, const SwapchainGeneration* description,
                      std::uint32_t imageIndex, VkDescriptorSet shadowSet, GpuFrameTimer* frameStartTimer,
                      GpuFrameTimer* timer, FrameContext* frame);

// Ends the world phase (GPU pass 1); needs the world phase and the command
// buffer of the recorded image.
bool primaryPassEndWorld(PrimaryPass* pass, VkCommandBuffer commandBuffer, GpuFrameTimer* timer);

// Ends the render pass and command buffer; needs the after-world phase and
// the same command buffer. A failed end cancels the recording.
bool completePrimaryPass(PrimaryPass* pass, VkCommandBuffer commandBuffer);

// Brings the pass's instances and uniforms up to the frame: the visible
// list, the camera, the 448-byte lighting and the 15,392-byte local-lighting
// blocks (the instance renderer's sync); false without a pass or when the
// sync fails, and the frame then draws no world.
bool syncPrimaryPass(PrimaryPass* pass, const VisibleEntityList* visibleList, const NativeCamera* camera,
                     const void* lighting, const void* localLighting);
// The instance renderer's submission counters (zero without a pass) and
// frame index (0 without a pass).
void primaryPassSubmissionStats(BasicSubmissionStats* out, const PrimaryPass* pass);
std::uint64_t primaryPassFrameIndex(const PrimaryPass* pass);

// A counted material set (set 2 of the basic pipeline) from the pipeline
// configuration's pool; -3 for a missing pass or output, else the Vulkan
// result. The pool is sized for 512 of them: the 513th is refused with
// VK_ERROR_OUT_OF_POOL_MEMORY whatever the driver would do. Released back to
// the same pool.
std::int32_t primaryPassAllocateMaterialDescriptorSet(PrimaryPass* pass, VkDescriptorSet* set);
std::int32_t primaryPassReleaseMaterialDescriptorSet(PrimaryPass* pass, VkDescriptorSet* set);

// Returns the recording to idle.
void cancelPrimaryPassFrame(PrimaryPass* pass);

// The render pass world-space pipelines are built against; null without a
// pass.
VkRenderPass primaryPassRenderPass(const PrimaryPass* pass);

}  // namespace qorv_native
