/*
 * Gives the text of whichever error a PhysicalStepError holds, through that error's own message
 * overload.
 */
#include "qorv_runtime/physical_step_error.h"

namespace qorv_runtime {

std::string message(const PhysicalStepError& error) {
  return std::visit([](const auto& inner) { return std::string(message(inner)); }, error.error);
}

}  // namespace qorv_runtime
