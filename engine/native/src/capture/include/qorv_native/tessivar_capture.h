#pragma once
// The renderer-owned frame export of the playtest harness, one per swapchain
// generation: it is made for a generation, replaced with the swapchain in one
// renderer generation transaction, and destroyed with it. The export itself
// (read-back, publication worker, files) is not built yet: an export here
// only carries its generation, with export work off. Main thread only.
#include <cstdint>

namespace qorv_native {

struct RendererDeviceServices;
struct SwapchainGeneration;

// What an export is made for.
struct TessivarCaptureCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const SwapchainGeneration* generation = nullptr;
};

struct TessivarCapture {
  std::uint32_t generation = 0;  // the swapchain generation it is bound to, non-zero
  bool exportEnabled = false;    // TESSIVAR_FRAME_EXPORT work; always off for now
};

// The export for the description's generation; null for missing services, an
// invalid description or an allocation failure.
TessivarCapture* tessivarCaptureCreate(const TessivarCaptureCreateInfo& info);

// True when the export is non-null, `generation` non-zero and equal to the
// export's.
bool tessivarCaptureMatchesGeneration(const TessivarCapture* capture, std::uint32_t generation);

// Frees the export; null is ignored.
void tessivarCaptureDestroy(TessivarCapture* capture);

}  // namespace qorv_native
