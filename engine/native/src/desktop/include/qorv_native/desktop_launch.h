#pragma once
// The launch assembly up to the launch plan: the default mode is exported,
// the options are parsed (qorv_native/runtime_options.h) and, for the game
// product, the plan is written (qorv_native/launch_plan_writer.h); the forge
// product takes its plan from QORV_FORGE_LAUNCH_PLAN. `Game`'s entry goes on
// to the content bindings and the host run; `launch-plan write` stops here.
// Main thread only.
#include <cstdint>

#include "qorv_native/launch_plan_writer.h"

namespace qorv_native {

// Products of the launcher.
inline constexpr std::int32_t kForgeProduct = 0;
inline constexpr std::int32_t kGameProduct = 1;  // any non-zero value

// Exit statuses of the launch.
inline constexpr int kLaunchExitClean = 0;
inline constexpr int kLaunchExitInvalid = 2;

// The plan of one launch.
struct DesktopLaunchPlan {
  char bytes[kLaunchPlanBufferBytes] = {};  // the game product's record
  const std::uint8_t* data = nullptr;       // null when there is no plan
  std::uint32_t length = 0;
};

// Runs the assembly for `vector[0..count)`: -1 to go on with `plan` filled,
// otherwise the process status to end with: 0 after help or the capability
// listing, 2 after an option or mode error or a plan that cannot be written
// ("Failed to encode the Game launch plan" on standard error).
int desktopLaunchAssemblePlan(int count, const char* const* vector, std::int32_t product, DesktopLaunchPlan* plan);

}  // namespace qorv_native
