/*
 * Opens and closes the command buffer recording around one render pass. A successful begin leaves
 * the pass open with viewport and scissor set, so the caller records its draws and then calls the
 * end function on the same command buffer. An optional timer is started before the pass and
 * stopped after it, so its marks enclose the whole pass.
 */
#include "qorv_native/render_pass_recording.h"

#include "qorv_native/environment_flag.h"
#include "qorv_native/gpu_frame_timer.h"

namespace qorv_native {

VkClearColorValue renderPassClearColor() {
  // Both variables must be "1" to get red; otherwise the clear is opaque black.
  const bool red =
      environmentValueEquals("TESSIVAR_CANDIDATE", "1") && environmentValueEquals("TESSIVAR_DIAGNOSTIC_RED_CLEAR", "1");
  VkClearColorValue color{};
  color.float32[0] = red ? 1.0f : 0.0f;
  color.float32[3] = 1.0f;
  return color;
}

bool beginRenderPassRecording(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer,
                              VkExtent2D extent, GpuFrameTimer* timer) {
  if (commandBuffer == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE || framebuffer == VK_NULL_HANDLE ||
      extent.width == 0 || extent.height == 0) {
    return false;
  }
  const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vkBeginCommandBuffer(commandBuffer, &begin) != VK_SUCCESS) return false;
  if (timer != nullptr) gpuFrameTimerRecordStart(timer, commandBuffer);

  VkClearValue clear[2]{};
  // Clear values are matched to attachments by index, so the render pass must have colour at 0 and
  // depth at 1. Depth 1.0 is the far end of the viewport range set below.
  clear[0].color = renderPassClearColor();
  clear[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  pass.renderPass = renderPass;
  pass.framebuffer = framebuffer;
  pass.renderArea = {{0, 0}, extent};
  pass.clearValueCount = 2;
  pass.pClearValues = clear;
  vkCmdBeginRenderPass(commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);

  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                            0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, extent};
  // These take effect for pipelines that declare viewport and scissor as dynamic state, which lets
  // them follow the extent without being rebuilt.
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  return true;
}

bool endRenderPassRecording(VkCommandBuffer commandBuffer, GpuFrameTimer* timer) {
  if (commandBuffer == VK_NULL_HANDLE) return false;
  vkCmdEndRenderPass(commandBuffer);
  if (timer != nullptr) gpuFrameTimerRecordEnd(timer, commandBuffer);
  return vkEndCommandBuffer(commandBuffer) == VK_SUCCESS;
}

}  // namespace qorv_native
