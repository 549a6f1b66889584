#pragma once
// Gameplay recording of the game window: one process-wide active controller
// behind seven plain functions (main thread), fed with the frames the
// renderer reads back from the presented image. Clips are H.264 MP4 files in
// the recordings library folder. The controller itself is
// qorv_native/gameplay_recording_controller.h.
#include <cstddef>
#include <cstdint>

struct GLFWwindow;

namespace qorv_native {

struct GameplayRecorderProvider;

// Replaces the active controller with one for `window` recording into
// `libraryPath` with file names beginning `prefix`. True also when no
// controller is made (no window, no library path, no platform window);
// false when the current controller's shutdown timed out (it stays) or the
// prefix is empty or holds "/" or "\".
bool gameplayRecordingConfigure(GLFWwindow* window, const char* libraryPath, const char* prefix);
// Whether the active controller can record.
bool gameplayRecordingIsSupported();
// Six words: resolution, frames per second, quality, audio, cursor, maximum
// minutes. True when the start was accepted.
bool gameplayRecordingStart(const std::uint32_t* config);
// True when a stop was begun.
bool gameplayRecordingStop();
// Zero-fills the 2,360-byte record at `out` and lets the active controller
// fill it; false for a null pointer.
bool gameplayRecordingSnapshot(void* out);
// 0 reveal the latest clip, 1 open the library folder, 2 share the latest
// clip, 3 open the privacy settings: whether it was done.
bool gameplayRecordingPerformAction(std::uint32_t action);
// Stops a clip in progress and waits for it (at most 100 x 0.05 s); true
// when there is no controller or it stopped (it is then released).
bool gameplayRecordingShutdown();

// One read-back of the presented image, as the frame loop hands it over.
struct GameplayRecordingFrame {
  const std::uint8_t* pixels = nullptr;  // null with `complete` false
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  bool bgra = true;         // blue, green, red, alpha; else red first
  bool complete = true;     // false: the read-back failed
  double time = 0.0;        // seconds, the window system's clock
  float scale = 1.0f;       // framebuffer pixels per window point
};

// Whether the active controller wants a frame at `now` (window system
// seconds): while preparing or recording, at most once per 1 / fps.
bool gameplayRecordingWantsFrame(double now);
// Hands a frame to the active controller; its pixels are copied before the
// call returns. At most three frames wait for the encoder; more are dropped
// and counted.
void gameplayRecordingSubmitFrame(const GameplayRecordingFrame& frame);

// The host-services recording group's functions over the active
// controller.
void gameplayRecordingFillProvider(GameplayRecorderProvider& provider);

}  // namespace qorv_native
