#pragma once
// The harness switch and the platform activity of paced harness runs. On
// macOS a paced harness run keeps the system from throttling the game; on
// Linux there is nothing to hold, so beginning and ending the activity only
// print their lines. Main thread only.
struct GLFWwindow;

namespace qorv_native {

// The realtime activity of one run, owned by the run loop.
struct PlatformActivity {
  bool begun = false;             // an activity is held until platformActivityEnd
  bool schedulingRaised = false;  // the thread's scheduling class must be restored
};

// True when TESSIVAR_CANDIDATE is on (a harness run).
bool platformActivityCandidateRequested();

// Clears `activity`; with pacing enabled in a harness run, begins the
// activity and raises the calling thread's scheduling class, printing
// "[process-activity] appNap=prevented ..." and "[thread-scheduling] ...".
void platformActivityBeginRealtime(PlatformActivity* activity, bool pacingEnabled);

// Undoes what begin did, printing the restored lines; nothing when no
// activity was begun.
void platformActivityEnd(PlatformActivity* activity);

// Selects the hidden (accessory) application presentation of a hidden harness
// window; on Linux there is no dock to leave, so this always succeeds.
bool qorvConfigureHiddenMacOSApplicationPresentation();

// True when `window` has keyboard focus: GLFW's focused attribute on Linux
// (the key window on macOS); false for a null window.
bool qorvMacOSWindowHasInputFocus(GLFWwindow* window);

}  // namespace qorv_native
