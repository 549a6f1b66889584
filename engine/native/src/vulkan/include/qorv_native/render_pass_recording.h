#pragma once
// The common begin and end of a render-pass recording over a whole extent.
// Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct GpuFrameTimer;

// The clear colour of every pass: opaque black, or opaque red in a harness
// run with TESSIVAR_CANDIDATE and TESSIVAR_DIAGNOSTIC_RED_CLEAR both "1".
VkClearColorValue renderPassClearColor();

// Begins `commandBuffer`, lets `timer` (when given) write the frame start,
// begins the render pass over the whole extent with the clear colour and
// depth 1.0, and sets the full viewport and scissor. Refuses a null buffer,
// pass or framebuffer or an empty extent; false when the buffer did not
// begin.
bool beginRenderPassRecording(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer,
                              VkExtent2D extent, GpuFrameTimer* timer);

// Ends the render pass, lets `timer` (when given) write the frame end and
// ends the buffer; false when the buffer did not end.
bool endRenderPassRecording(VkCommandBuffer commandBuffer, GpuFrameTimer* timer);

}  // namespace qorv_native
