/*
 * Answers each post-processing call with a fixed empty result and reads none of its arguments.
 * Creation gives null, the view and command buffer are VK_NULL_HANDLE, the id is 0, and the commit
 * check, commit and recording return false. The destroy functions do nothing, and no state is kept
 * between calls.
 */
#include "qorv_native/post_process.h"

namespace qorv_native {

PostProcessGenerationCandidate* createPostProcessGenerationCandidate(PostProcessContext*, const SwapchainGeneration*) {
  return nullptr;
}

VkImageView postProcessGenerationCandidateSceneColorView(const PostProcessGenerationCandidate*) {
  return VK_NULL_HANDLE;
}

std::uint32_t postProcessGenerationCandidateId(const PostProcessGenerationCandidate*) { return 0; }

bool postProcessGenerationCandidateCanCommit(const PostProcessContext*, const PostProcessGenerationCandidate*) {
  return false;
}

bool commitPostProcessGenerationCandidate(PostProcessContext*, PostProcessGenerationCandidate*) { return false; }

void destroyPostProcessGenerationCandidate(PostProcessContext*, PostProcessGenerationCandidate*) {}

void destroyPostProcessContext(PostProcessContext*) {}

bool recordPostProcessCommandBuffer(PostProcessContext*, const SwapchainGeneration*, std::uint32_t) { return false; }

VkCommandBuffer postProcessCommandBuffer(const PostProcessContext*, std::uint32_t) { return VK_NULL_HANDLE; }

}  // namespace qorv_native
