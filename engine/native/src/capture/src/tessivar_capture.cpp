#include "qorv_native/tessivar_capture.h"

#include <new>

#include "qorv_native/renderer_device_services.h"
#include "qorv_native/swapchain_generation.h"

namespace qorv_native {

TessivarCapture* tessivarCaptureCreate(const TessivarCaptureCreateInfo& info) {
  if (info.services == nullptr || info.generation == nullptr || !rendererSwapchainGenerationIsValid(info.generation)) {
    return nullptr;
  }
  TessivarCapture* capture = new (std::nothrow) TessivarCapture{};
  if (capture == nullptr) return nullptr;
  capture->generation = info.generation->generation;
  return capture;
}

bool tessivarCaptureMatchesGeneration(const TessivarCapture* capture, std::uint32_t generation) {
  return capture != nullptr && generation != 0 && capture->generation == generation;
}

void tessivarCaptureDestroy(TessivarCapture* capture) { delete capture; }

}  // namespace qorv_native
