/*
 * Gives fixed English text for a runtime phase, and "Unknown" for a value outside the three named
 * phases.
 */
#include "qorv_runtime/runtime_phase.h"

namespace qorv_runtime {

std::string_view debug_string(RuntimePhase phase) {
  switch (phase) {
    case RuntimePhase::Created: return "Created";
    case RuntimePhase::Running: return "Running";
    case RuntimePhase::Stopped: return "Stopped";
  }
  return "Unknown";
}

}  // namespace qorv_runtime
