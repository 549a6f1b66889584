#pragma once
// One frame of the renderer driven by a tool that runs the passes itself
// (render-probe, render-scene) rather than through the desktop host:
// acquire, record the primary pass, the post-process and the display pass
// (and, when a capture is due, its readback), submit, present, wait for the
// frame and reset its command pool. The failure lines are the host's.
// Main thread only.
#include <string>

namespace qorv_native {

struct ApplicationContext;
struct BasicRecordStats;
struct FrameContext;
struct SwapchainGeneration;
struct TessivarCapture;

// Draws one frame; empty on success, else the line that says what failed.
// `presented` is false with no failure when the swapchain was out of date:
// the application is asked to recreate it and nothing is drawn. `capture`
// (or null) reads the frame back when its clock says so; `stats` (or null)
// takes what the primary pass recorded.
std::string driveFrame(ApplicationContext* app, FrameContext* frame, const SwapchainGeneration& description,
                       TessivarCapture* capture, BasicRecordStats* stats, bool* presented);

}  // namespace qorv_native
