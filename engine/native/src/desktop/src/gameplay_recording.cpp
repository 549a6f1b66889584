#include "qorv_native/gameplay_recording.h"

#include <cstring>

namespace qorv_native {

bool gameplayRecordingConfigure(GLFWwindow*, const char*, const char*) { return true; }
bool gameplayRecordingIsSupported() { return false; }
bool gameplayRecordingStart(const std::uint32_t*) { return false; }
bool gameplayRecordingStop() { return false; }
bool gameplayRecordingSnapshot(void* out) {
  if (out == nullptr) return false;
  std::memset(out, 0, 2360);
  return true;
}
bool gameplayRecordingPerformAction(std::uint32_t) { return false; }
bool gameplayRecordingShutdown() { return true; }
bool gameplayRecordingWantsFrame(double) { return false; }
void gameplayRecordingSubmitFrame(const GameplayRecordingFrame&) {}
void gameplayRecordingFillProvider(GameplayRecorderProvider&) {}

}  // namespace qorv_native
