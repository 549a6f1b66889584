#pragma once
// The HDR post-process stage and its generation candidates. Not built yet:
// no post-process context is ever made, so every operation below answers
// that there is nothing (null or false). Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct SwapchainGeneration;

struct PostProcessContext;
struct PostProcessGenerationCandidate;

PostProcessGenerationCandidate* createPostProcessGenerationCandidate(PostProcessContext* context,
                                                                     const SwapchainGeneration* description);
VkImageView postProcessGenerationCandidateSceneColorView(const PostProcessGenerationCandidate* candidate);
// The candidate's generation; 0 without one.
std::uint32_t postProcessGenerationCandidateId(const PostProcessGenerationCandidate* candidate);
bool postProcessGenerationCandidateCanCommit(const PostProcessContext* context,
                                             const PostProcessGenerationCandidate* candidate);
bool commitPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate);
void destroyPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate);
void destroyPostProcessContext(PostProcessContext* context);
// Records the frame's post-process into the swapchain image `imageIndex`;
// false when it cannot.
bool recordPostProcessCommandBuffer(PostProcessContext* context, const SwapchainGeneration* description,
                                    std::uint32_t imageIndex);
// The command buffer recorded for `imageIndex`, or null.
VkCommandBuffer postProcessCommandBuffer(const PostProcessContext* context, std::uint32_t imageIndex);

}  // namespace qorv_native
