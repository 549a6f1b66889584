#pragma once
// The frame's lighting: the lighting block the primary pass reads (the
// frame's directional lights and the shadow light), and the clustered local
// lights with their selection. Neither is built yet: the block holds no
// light and the local-lighting block is never valid. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct ApplicationFrame;
struct NativeCamera;

// The size of the local-lighting uniform block.
inline constexpr std::uint32_t kLocalLightingBlockBytes = 15392;

// What the local-light selection reports each frame.
struct LocalLightingTelemetry {
  std::uint32_t sourceCount = 0;
  std::uint32_t selectedCount = 0;
  std::uint32_t sourceBudget = 0;
  std::uint32_t perCluster = 0;
  std::uint32_t populatedClusters = 0;
  std::uint32_t references = 0;
  std::uint32_t overflow = 0;
  std::uint32_t hysteresis = 0;
  std::uint32_t fadeOut = 0;
  std::uint32_t fadeIn = 0;
  std::uint32_t bytes = 0;
  float cellSize = 0.0f;
};

// Fills the lighting block from the camera and the frame's lights with the
// shadow refresh policy; returns the number of lights written.
std::uint32_t buildLightingUBO(void* block, const NativeCamera* camera, const ApplicationFrame* frame,
                               const ApplicationContext* application, bool refreshShadowsEveryFrame,
                               std::uint32_t quality, double timeSeconds);

// Fills the local-lighting block and its telemetry; true when valid.
bool buildTransitionedLocalLightingUBO(void* block, const ApplicationFrame* frame, const NativeCamera* camera,
                                       LocalLightingTelemetry* telemetry);

// Forgets the current selection.
void resetLocalLightingSelection();

}  // namespace qorv_native
