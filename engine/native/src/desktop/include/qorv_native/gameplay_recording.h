#pragma once
// The gameplay recording controller of the game window. Recording is not
// built on this platform: configuring succeeds with recording unsupported,
// and shutting down has nothing to stop. Main thread only.
struct GLFWwindow;

namespace qorv_native {

// Configures recording for `window` into `root` with file `prefix`; false
// when the scope cannot be set up.
bool gameplayRecordingConfigure(GLFWwindow* window, const char* root, const char* prefix);
// Whether recordings can be made.
bool gameplayRecordingSupported();
// Stops a recording and forgets the scope; false when stopping failed.
bool gameplayRecordingShutdown();

}  // namespace qorv_native
