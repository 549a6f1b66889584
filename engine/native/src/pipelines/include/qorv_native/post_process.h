#pragma once
// The HDR post-process stage. When the quality policy renders the scene in
// 16-bit float, the primary pass draws into this stage's scene colour; once
// per frame the stage optionally builds a bloom pyramid from it (a
// half-resolution prefilter draw, then down-sampling blits) and tone-maps the
// scene with exposure and bloom into the swapchain image, over which the
// display pass then draws the interface. The swapchain-sized targets are
// replaced generation by generation through candidates, as the primary and
// display passes' are. Main thread only.
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

#include "qorv_native/swapchain_generation.h"

namespace qorv_native {

struct GpuFrameTimer;
struct PipelineConfig;
struct RenderQualityPolicy;
struct RendererDeviceServices;
struct PostProcessContext;

// Bytes of the push block both draws use.
inline constexpr std::uint32_t kPostProcessPushBytes = 36;
// The most pyramid levels the stage builds.
inline constexpr std::uint32_t kPostProcessMaxBloomLevels = 4;

// The bloom-mode values the push block carries at offset 12.
namespace post_bloom_value {
inline constexpr float kOff = 0.0f;
inline constexpr float kThreshold9Tap = 1.0f;
inline constexpr float kPyramid = 2.0f;  // also the prefilter draw's
}  // namespace post_bloom_value

struct PostProcessCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const SwapchainGeneration* description = nullptr;  // the first generation
  VkFormat sceneColorFormat = VK_FORMAT_UNDEFINED;
  RenderQualityPolicy* policy = nullptr;  // borrowed for the context's life; told the bloom result
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;
  const char* bloomPrefilterShaderPath = nullptr;  // required when the policy asks for the pyramid
};

// The targets of one generation.
struct PostProcessTargets {
  VkImage sceneColorImage = VK_NULL_HANDLE;
  VkDeviceMemory sceneColorMemory = VK_NULL_HANDLE;
  VkImageView sceneColorView = VK_NULL_HANDLE;
  VkFramebuffer* framebuffers = nullptr;      // malloc'd, imageCount entries
  VkCommandBuffer* commandBuffers = nullptr;  // malloc'd, imageCount entries
  std::uint32_t imageCount = 0;
  VkExtent2D extent{};
  VkImage pyramidImage = VK_NULL_HANDLE;
  VkDeviceMemory pyramidMemory = VK_NULL_HANDLE;
  VkImageView pyramidView = VK_NULL_HANDLE;       // all levels
  VkImageView pyramidBaseView = VK_NULL_HANDLE;   // level 0
  VkFramebuffer pyramidFramebuffer = VK_NULL_HANDLE;
  VkExtent2D pyramidExtent{};  // level 0
  bool drawsPyramid = false;
  std::uint32_t levels = 0;  // of the pyramid; 0 without one
};

struct PostProcessGenerationCandidate {
  PostProcessContext* context = nullptr;
  std::uint32_t generation = 0;
  PostProcessTargets targets;
};

struct PostProcessContext {
  const RendererDeviceServices* services = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;  // the application pool
  VkFormat sceneColorFormat = VK_FORMAT_UNDEFINED;
  PipelineConfig* configuration = nullptr;  // pool, set layout, pipeline layout, the post pipeline (slot 0)
  VkRenderPass postRenderPass = VK_NULL_HANDLE;   // the swapchain format
  VkRenderPass bloomRenderPass = VK_NULL_HANDLE;  // pyramid mode: the scene-colour format
  VkPipeline prefilterPipeline = VK_NULL_HANDLE;  // pyramid mode
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  VkImageView boundViews[2] = {};  // what bindings 0 and 1 sample
  PostProcessTargets committed;
  bool pyramidReady = false;  // the committed pyramid has been moved to shader read once
  RenderQualityPolicy* policy = nullptr;
  bool pyramidMode = false;
  std::uint32_t configuredLevels = 0;  // 0 to 4
  GenerationState generationState;
  PostProcessGenerationCandidate* candidate = nullptr;  // pending
  std::array<std::uint8_t, kPostProcessPushBytes> lastPostPush{};  // the last post draw's block
};

// The context with its first generation committed (which prints its
// "[post-process] generation=1 ..." line); null when a member is missing or
// a required part cannot be made. A bloom pyramid that cannot be built
// falls back to the threshold 9-tap bloom with one line on standard error
// and tells the policy.
PostProcessContext* createPostProcessContext(const PostProcessCreateInfo& info);
// Abandons and destroys a pending candidate, then everything the context
// owns; null is ignored.
void destroyPostProcessContext(PostProcessContext* context);

// A staged candidate for a later generation; null for an invalid
// description, a generation not above the committed one, a pending
// candidate or a failed part. A pyramid that cannot be built leaves the
// candidate on the threshold fallback with one line on standard error.
PostProcessGenerationCandidate* createPostProcessGenerationCandidate(PostProcessContext* context,
                                                                     const SwapchainGeneration* description);
VkImageView postProcessGenerationCandidateSceneColorView(const PostProcessGenerationCandidate* candidate);
// The candidate's generation; 0 without one.
std::uint32_t postProcessGenerationCandidateId(const PostProcessGenerationCandidate* candidate);
bool postProcessGenerationCandidateCanCommit(const PostProcessContext* context,
                                             const PostProcessGenerationCandidate* candidate);
// Swaps the candidate's targets in, tells the policy the bloom result, prints
// the "[post-process] generation=..." line, rewrites the set and frees the
// previous generation's targets and the candidate.
bool commitPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate);
// Abandons the candidate's staged generation when it is the pending one and
// frees it. Null is ignored.
void destroyPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate);

// Records the frame's post-process into the command buffer of
// `imageIndex`: the bloom pyramid when it is drawn, then the tone-mapping
// draw into the swapchain image, inside GPU timer slot 4. False when it
// cannot (a refused argument or a failed record).
bool recordPostProcessCommandBuffer(PostProcessContext* context, std::uint32_t imageIndex, VkExtent2D extent,
                                    const RenderQualityPolicy* policy, GpuFrameTimer* timer);

// Accessors; null when absent or out of range.
VkImageView postProcessSceneColorView(const PostProcessContext* context);
VkCommandBuffer postProcessCommandBuffer(const PostProcessContext* context, std::uint32_t imageIndex);

// The generation state operations (the rules every generation-bound owner
// follows).
bool postProcessGenerationStateStage(GenerationState* state, std::uint32_t generation);
bool postProcessGenerationStateCanCommit(const GenerationState* state, std::uint32_t generation);
bool postProcessGenerationStateCommit(GenerationState* state, std::uint32_t generation);
bool postProcessGenerationStateAbandon(GenerationState* state, std::uint32_t generation);

// The size of pyramid level `level` below a base of `base`: each level
// halves both sides, never below 1.
VkExtent2D postProcessPyramidLevelExtent(VkExtent2D base, std::uint32_t level);
// The levels a pyramid of `configured` levels gets over a frame of
// `extent`: the configured count, limited to the mip chain the base
// (max(1, w/2) x max(1, h/2)) can hold. 0 for no levels or an empty side.
std::uint32_t postProcessPyramidLevels(VkExtent2D extent, std::uint32_t configured);

// The bloom-mode value of the post draw: the pyramid when it is drawn and
// the policy enables bloom, else the threshold 9-tap when the policy enables
// bloom, else off.
float postProcessDrawBloomMode(bool pyramidDrawn, const RenderQualityPolicy& policy);
// The 36-byte push block: exposure, the first two tone parameters, the
// bloom mode, 1/w and 1/h of `extent`, the level count, the post quality
// and the scene scale.
std::array<std::uint8_t, kPostProcessPushBytes> postProcessPushBlock(const RenderQualityPolicy& policy,
                                                                     VkExtent2D extent, float bloomMode,
                                                                     std::uint32_t levels);

}  // namespace qorv_native
