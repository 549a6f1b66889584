/*
 * Prints the lines that mark the start and end of a paced run asked for through
 * TESSIVAR_CANDIDATE, and answers two small questions about window presentation and focus. The
 * PlatformActivity record carries from begin to end whether the opening lines were printed, so the
 * closing lines appear only after them.
 */
#include "qorv_native/platform_activity.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>

#include "qorv_native/environment_flag.h"

namespace qorv_native {

bool platformActivityCandidateRequested() { return environmentFlagEnabled("TESSIVAR_CANDIDATE"); }

void platformActivityBeginRealtime(PlatformActivity* activity, bool pacingEnabled) {
  if (activity == nullptr) return;
  *activity = PlatformActivity{};
  // The record has just been reset, so leaving here keeps begun false and a later
  // platformActivityEnd prints nothing.
  if (!pacingEnabled || !platformActivityCandidateRequested()) return;
  activity->begun = true;
  std::printf(
      "[process-activity] appNap=prevented scope=tessivar-candidate idleSystemSleep=prevented "
      "idleDisplaySleep=prevented timerPrecision=latency-critical\n");
  activity->schedulingRaised = true;
  std::printf("[thread-scheduling] qos=user-interactive scope=tessivar-candidate\n");
  std::fflush(stdout);
}

void platformActivityEnd(PlatformActivity* activity) {
  // The reset below clears begun, which makes a second call return here.
  if (activity == nullptr || !activity->begun) return;
  if (activity->schedulingRaised) std::printf("[thread-scheduling] qos=restored scope=tessivar-candidate\n");
  *activity = PlatformActivity{};
  std::printf(
      "[process-activity] appNap=restored scope=tessivar-candidate idleSystemSleep=restored "
      "idleDisplaySleep=restored timerPrecision=restored\n");
  std::fflush(stdout);
}

bool qorvConfigureHiddenMacOSApplicationPresentation() { return true; }

bool qorvMacOSWindowHasInputFocus(GLFWwindow* window) {
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
}

}  // namespace qorv_native
