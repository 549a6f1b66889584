/*
 * Turns the command line and environment into launch-plan bytes. Options are parsed first; the
 * game product then encodes its plan into the caller's object, while the forge product points at
 * an environment variable's text. A result of -1 means there is no exit code, even when the forge
 * plan is empty.
 */
#include "qorv_native/desktop_launch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv_native/runtime_options.h"

namespace qorv_native {

int desktopLaunchAssemblePlan(int count, const char* const* vector, std::int32_t product, DesktopLaunchPlan* plan) {
  if (plan == nullptr) return kLaunchExitInvalid;
  *plan = DesktopLaunchPlan{};
  ::setenv("QORV_RUNTIME_DEFAULT_MODE", product != kForgeProduct ? "game" : "forge", 1);
  const int options = configureRuntimeOptions(count, vector);
  if (options == 1) return kLaunchExitClean;
  if (options != 0) return kLaunchExitInvalid;

  if (product != kForgeProduct) {
    std::uint32_t length = 0;
    if (runtimeOptionsWriteGameLaunchPlan(plan->bytes, kLaunchPlanBufferBytes, &length) != 1) {
      std::fputs("Failed to encode the Game launch plan\n", stderr);
      return kLaunchExitInvalid;
    }
    // Points into this same object, so a plain copy of the plan would still refer to the first
    // one's buffer.
    plan->data = reinterpret_cast<const std::uint8_t*>(plan->bytes);
    plan->length = length;
    return -1;
  }
  // The forge product's plan is the variable's bytes as they are.
  const char* forge = std::getenv("QORV_FORGE_LAUNCH_PLAN");
  if (forge != nullptr && forge[0] != '\0') {
    plan->data = reinterpret_cast<const std::uint8_t*>(forge);
    plan->length = static_cast<std::uint32_t>(std::strlen(forge));
  }
  return -1;
}

}  // namespace qorv_native
