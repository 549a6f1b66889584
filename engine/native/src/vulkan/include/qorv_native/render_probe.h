#pragma once
// What the render-probe tool runs on the real window and device: a number of
// frames of the built-in composition (with a window resize on the way), and
// one staged buffer or image upload read back from the device. The frame
// driver acquires, records the primary and display passes, submits,
// presents, waits and resets the pool each frame, as the desktop host does.
// Main thread only; prints the renderer's own lines as it goes.
#include <cstdint>
#include <string>

namespace qorv_native {

struct RenderProbeFramesRequest {
  std::uint32_t frames = 0;
  bool resize = false;  // resize the window before frame `resizeAt`
  std::uint32_t resizeAt = 0;
  std::uint32_t width = 0;  // the size asked for, in screen coordinates
  std::uint32_t height = 0;
};

struct RenderProbeFramesResult {
  std::string failure;           // empty on success: the line that says what failed
  std::uint32_t frames = 0;      // frames presented
  std::uint32_t generation = 0;  // the swapchain generation at the end
  std::uint32_t width = 0;       // the swapchain extent at the end
  std::uint32_t height = 0;
  std::uint64_t liveAllocations = 0;     // device allocations left after teardown
  std::uint64_t liveDescriptorSets = 0;  // managed descriptor sets left after teardown
};

// Runs the frames and tears everything down (counters read afterwards).
RenderProbeFramesResult renderProbeFrames(const RenderProbeFramesRequest& request);

struct RenderProbeUploadResult {
  std::string failure;   // empty unless the device could not be set up
  bool refused = false;  // the upload's begin refused it, or a step could never move a byte
  std::uint64_t bytes = 0;
  std::uint32_t steps = 0;  // steps that submitted a copy
  bool equal = false;       // the device's bytes read back equal the source
};

// A buffer upload of `bytes` bytes in chunks of `chunk` with `allowance`
// bytes per step.
RenderProbeUploadResult renderProbeBufferUpload(std::uint64_t bytes, std::uint64_t chunk, std::uint64_t allowance);

// An RGBA8 image upload of `levels` levels through `stagingPixels` pixels of
// staging.
RenderProbeUploadResult renderProbeImageUpload(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                               std::uint64_t stagingPixels);

}  // namespace qorv_native
