#include "qorv_native/application_frame.h"

#include <new>

namespace qorv_native {
namespace {

std::uint64_t g_live_frames = 0;

struct FrameStorage {
  ApplicationFrame frame;
  const void* lightSlots[kApplicationFrameLightCapacity] = {};
};

}  // namespace

ApplicationFrame* applicationFrameInitialize() {
  auto* storage = new (std::nothrow) FrameStorage{};
  if (storage == nullptr) return nullptr;
  storage->frame.lights.slots = storage->lightSlots;
  storage->frame.lights.capacity = kApplicationFrameLightCapacity;
  ++g_live_frames;
  return &storage->frame;
}

void applicationFrameDestroy(ApplicationFrame* frame) {
  if (frame == nullptr) return;
  // The frame is the storage's first member.
  delete reinterpret_cast<FrameStorage*>(frame);
  --g_live_frames;
}

bool applicationFrameCapture(ApplicationFrame* frame) {
  if (frame == nullptr) return false;
  frame->lights.count = 0;
  frame->lights.required = 0;
  return true;
}

bool applicationFrameSynchronizeViews(ApplicationFrame* frame) {
  return frame != nullptr && frame->lights.count >= 0 && frame->lights.count <= frame->lights.capacity;
}

std::uint64_t applicationFrameCaptureFailureCount() { return 0; }
std::uint64_t applicationFrameLiveStorageCount() { return g_live_frames; }

}  // namespace qorv_native
