#pragma once
// The render bridge's fixed application frame: the records the logic
// publishes each frame, copied into storage made once at start-up (entities,
// emitters, lights, interface commands and text). Only its light view is
// built yet: the logic's frame records are not captured, so the frame stays
// empty and the desktop host publishes its default lights into it. Main
// thread only.
#include <cstdint>

namespace qorv_native {

// The light slots of a frame, and the size of one light record.
inline constexpr std::int32_t kApplicationFrameLightCapacity = 133;
inline constexpr std::uint32_t kApplicationLightRecordBytes = 64;

// The frame's lights: pointers to 64-byte light records (colour, direction,
// kind, intensity).
struct ApplicationFrameLightView {
  const void** slots = nullptr;
  std::int32_t capacity = 0;
  std::int32_t count = 0;
  std::int32_t required = 0;  // the lights the frame wants, also beyond the capacity
};

struct ApplicationFrame {
  ApplicationFrameLightView lights;
};

// The frame with its storage; null when it cannot be allocated.
ApplicationFrame* applicationFrameInitialize();
// Frees the frame; null is ignored.
void applicationFrameDestroy(ApplicationFrame* frame);
// Copies the logic's frame records into the frame: starts the frame empty
// (no lights); true.
bool applicationFrameCapture(ApplicationFrame* frame);
// Brings the frame's views in line with what was captured; false when they
// do not fit together.
bool applicationFrameSynchronizeViews(ApplicationFrame* frame);
// Failed captures so far, and live frames.
std::uint64_t applicationFrameCaptureFailureCount();
std::uint64_t applicationFrameLiveStorageCount();

}  // namespace qorv_native
