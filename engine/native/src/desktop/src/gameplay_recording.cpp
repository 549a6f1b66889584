#include "qorv_native/gameplay_recording.h"

namespace qorv_native {

bool gameplayRecordingConfigure(GLFWwindow*, const char*, const char*) { return true; }
bool gameplayRecordingSupported() { return false; }
bool gameplayRecordingShutdown() { return true; }

}  // namespace qorv_native
