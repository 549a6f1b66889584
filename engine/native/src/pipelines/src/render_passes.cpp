/*
 * Builds the render passes for the main scene and for sprites drawn over it. Description functions
 * fill in attachments and dependencies without touching the device, and one shared function turns
 * a description into a Vulkan object with a single subpass. Attachment 0 is always colour and
 * attachment 1 depth. The two passes are linked: the scene pass stores depth in the layout from
 * which the sprite pass loads it.
 */
#include "qorv_native/render_passes.h"

#include <cstdio>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// Depth may be tested and written before or after the fragment shader, so dependencies have to
// cover both stages.
constexpr VkPipelineStageFlags kDepthTestStages =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
constexpr VkAccessFlags kDepthAccess =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

// Fixes one sample per pixel and ignores stencil contents, so a depth format with stencil bits
// does not keep them across a pass.
VkAttachmentDescription attachment(VkFormat format, VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                                   VkImageLayout initial, VkImageLayout final) {
  VkAttachmentDescription a{};
  a.format = format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = load;
  a.storeOp = store;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = initial;
  a.finalLayout = final;
  return a;
}

}  // namespace

// The references here fix the attachment order that descriptions must follow. The caller owns the
// returned pass; a failure is logged and gives VK_NULL_HANDLE.
VkRenderPass createRenderPassFromDescription(VkDevice device, const RenderPassDescription& description) {
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  // Pointers to locals are enough, since Vulkan reads the create info only during the call.
  subpass.pColorAttachments = &color;
  subpass.pDepthStencilAttachment = &depth;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 2;
  info.pAttachments = description.attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = description.dependencyCount;
  info.pDependencies = description.dependencies;
  VkRenderPass pass = VK_NULL_HANDLE;
  const VkResult result = vkCreateRenderPass(device, &info, nullptr, &pass);
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create render pass %d\n", static_cast<int>(result));
    return VK_NULL_HANDLE;
  }
  return pass;
}

// The hdr flag selects what follows the pass: sampling of the colour image by a later shader, or
// direct presentation.
RenderPassDescription basicPipelineRenderPassDescription(VkFormat colorFormat, VkFormat depthFormat, bool hdr) {
  RenderPassDescription d;
  // Starting from the undefined layout discards the old picture, which is fine because the
  // attachment is cleared.
  d.attachments[0] =
      attachment(colorFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                 hdr ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  // Depth is stored, not dropped, and ends in the layout that the sprite pass names as its initial
  // one; change both together.
  d.attachments[1] = attachment(depthFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  // Before the pass: the previous frame's colour use (post-processing reads
  // the scene target with HDR) and its depth tests, which wrote the depth
  // this pass clears.
  VkSubpassDependency& in = d.dependencies[0];
  in.srcSubpass = VK_SUBPASS_EXTERNAL;
  in.dstSubpass = 0;
  in.srcStageMask =
      (hdr ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT) | kDepthTestStages;
  // Without HDR the colour part needs only stage ordering and adds no access bit, while the
  // earlier depth writes must be made available in both cases.
  in.srcAccessMask = (hdr ? VkAccessFlags{VK_ACCESS_SHADER_READ_BIT} : VkAccessFlags{0}) |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  in.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | kDepthTestStages;
  in.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | kDepthAccess;
  d.dependencyCount = 1;
  // The colour writes must be visible before a fragment shader samples the image. Without HDR no
  // shader read follows, so the second dependency stays unused and the count remains 1.
  if (hdr) {
    VkSubpassDependency& out = d.dependencies[1];
    out.srcSubpass = 0;
    out.dstSubpass = VK_SUBPASS_EXTERNAL;
    out.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    out.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    out.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    out.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    d.dependencyCount = 2;
  }
  return d;
}

VkRenderPass createBasicPipelineRenderPass(VkDevice device, VkFormat colorFormat, VkFormat depthFormat, bool hdr) {
  if (device == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  return createRenderPassFromDescription(device, basicPipelineRenderPassDescription(colorFormat, depthFormat, hdr));
}

// Expects the colour image already in the present layout, as the scene pass leaves it without HDR,
// and returns it in that same layout.
RenderPassDescription spriteRenderPassDescription(VkFormat colorFormat, VkFormat depthFormat) {
  RenderPassDescription d;
  // The picture already in the swapchain image stays and is drawn over.
  d.attachments[0] = attachment(colorFormat, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  // Sprites are tested against the loaded scene depth, but the result is not kept, so nothing
  // after this pass may rely on the depth contents.
  d.attachments[1] =
      attachment(depthFormat, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  // After the earlier passes' colour writes and depth tests (the primary pass
  // stored the depth this pass loads).
  VkSubpassDependency& in = d.dependencies[0];
  in.srcSubpass = VK_SUBPASS_EXTERNAL;
  in.dstSubpass = 0;
  in.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | kDepthTestStages;
  in.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  in.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | kDepthTestStages;
  // Colour read access is included because loading the attachment reads the existing picture, as
  // blending does.
  in.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | kDepthAccess;
  d.dependencyCount = 1;
  return d;
}

// Takes both formats from the context, so the pass has to be created again if the surface or depth
// format changes.
VkRenderPass createSpriteRenderPass(const VulkanDeviceContext* context) {
  if (context == nullptr || context->device == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  return createRenderPassFromDescription(context->device, spriteRenderPassDescription(context->surfaceFormat.format, context->depthFormat));
}

}  // namespace qorv_native
