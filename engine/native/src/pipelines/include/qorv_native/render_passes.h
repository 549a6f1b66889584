#pragma once
// The two render passes of a frame's swapchain passes: the basic pipeline's
// (the primary pass, which clears and stores colour and depth) and the
// sprite pass's (the display pass, which loads both and draws over them).
// Both external dependencies wait for the previous depth writes and cover the
// depth tests, since the display pass loads the depth the primary pass stored
// in the same submission. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

// A one-subpass render pass with a colour attachment (0) and a depth
// attachment (1).
struct RenderPassDescription {
  VkAttachmentDescription attachments[2] = {};
  VkSubpassDependency dependencies[2] = {};
  std::uint32_t dependencyCount = 0;
};

// The one-subpass pass of a description (colour attachment 0, depth
// attachment 1); null after "Failed to create render pass %d".
VkRenderPass createRenderPassFromDescription(VkDevice device, const RenderPassDescription& description);

// The basic pipeline's pass: both attachments cleared and stored; colour ends
// in shader-read layout when `hdr` (post-processing samples it), else in
// present layout.
RenderPassDescription basicPipelineRenderPassDescription(VkFormat colorFormat, VkFormat depthFormat, bool hdr);

// Creates it; null after "Failed to create render pass %d".
VkRenderPass createBasicPipelineRenderPass(VkDevice device, VkFormat colorFormat, VkFormat depthFormat, bool hdr);

// The sprite pass over the swapchain image: colour loaded in present layout
// and stored, depth loaded and not stored.
RenderPassDescription spriteRenderPassDescription(VkFormat colorFormat, VkFormat depthFormat);

// Creates it from the device context's surface and depth formats; null after
// "Failed to create render pass %d".
VkRenderPass createSpriteRenderPass(const VulkanDeviceContext* context);

}  // namespace qorv_native
