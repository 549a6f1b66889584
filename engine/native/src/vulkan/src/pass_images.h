#pragma once
// What the primary and display passes share about their per-image half: one
// framebuffer and one command buffer of the application pool per swapchain
// image, made together and freed together, and replaced through a generation
// candidate. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/swapchain_generation.h"

namespace qorv_native {

// Allocates `count` command buffers for `framebuffers` (already made). On
// failure the framebuffers are destroyed and false returned.
bool allocatePassCommandBuffers(VkDevice device, VkCommandPool pool, VkFramebuffer* framebuffers, std::uint32_t count,
                                VkCommandBuffer** commandBuffers);

// Frees the command buffers and destroys the framebuffers (and both arrays);
// null arrays are skipped, so hand-built passes free nothing.
void freePassImages(VkDevice device, VkCommandPool pool, VkFramebuffer* framebuffers, VkCommandBuffer* commandBuffers,
                    std::uint32_t count);

// A pass's candidate (members pass, generation, extent, framebuffers,
// commandBuffers, imageCount) is outstanding and its generation can commit.
template <typename Candidate>
bool passCandidateCanCommit(const Candidate* candidate) {
  return candidate != nullptr && candidate->pass != nullptr && candidate->pass->candidate == candidate &&
         generationStateCanCommit(&candidate->pass->generationState, candidate->generation);
}

// Commits the candidate's generation, frees the pass's old per-image half and
// installs the candidate's in its place; the caller then frees the candidate.
template <typename Candidate>
void adoptPassCandidate(Candidate* candidate) {
  auto& pass = *candidate->pass;
  generationStateCommit(&pass.generationState, candidate->generation);
  freePassImages(pass.device, pass.commandPool, pass.framebuffers, pass.commandBuffers, pass.imageCount);
  pass.framebuffers = candidate->framebuffers;
  pass.commandBuffers = candidate->commandBuffers;
  pass.imageCount = candidate->imageCount;
  pass.extent = candidate->extent;
  pass.candidate = nullptr;
}

// Abandons an uncommitted candidate's generation, frees its per-image half
// and the candidate. Null is ignored.
template <typename Candidate>
void destroyPassCandidate(Candidate* candidate) {
  if (candidate == nullptr) return;
  if (auto* pass = candidate->pass; pass != nullptr) {
    generationStateAbandon(&pass->generationState, candidate->generation);
    freePassImages(pass->device, pass->commandPool, candidate->framebuffers, candidate->commandBuffers,
                   candidate->imageCount);
    if (pass->candidate == candidate) pass->candidate = nullptr;
  }
  delete candidate;
}

}  // namespace qorv_native
