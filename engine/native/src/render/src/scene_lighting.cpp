#include "qorv_native/scene_lighting.h"

namespace qorv_native {

std::uint32_t buildLightingUBO(void*, const NativeCamera*, const ApplicationFrame*, const ApplicationContext*, bool,
                               std::uint32_t, double) {
  return 0;
}

bool buildTransitionedLocalLightingUBO(void*, const ApplicationFrame*, const NativeCamera*,
                                       LocalLightingTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = LocalLightingTelemetry{};
  return false;
}

void resetLocalLightingSelection() {}

}  // namespace qorv_native
