#pragma once
// Values the desktop host records each frame for the logic: the display
// metrics and the local-lighting telemetry of the renderer.
#include <cstdint>

namespace qorv_host_api {

// Sizes in pixels; all four non-zero when the host reports them.
struct DisplayMetrics {
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  friend bool operator==(const DisplayMetrics&, const DisplayMetrics&) = default;
};

// What the renderer's clustered local lighting did in the last frame.
struct LocalLightingTelemetry {
  std::uint32_t source_lights = 0;       // lights offered, at most 128
  std::uint32_t selected_lights = 0;     // lights kept, at most source_lights
  std::uint32_t source_budget = 0;       // from selected_lights to 64
  std::uint32_t lights_per_cluster = 0;  // at most 8
  std::uint32_t populated_clusters = 0;  // at most 256
  std::uint32_t cluster_references = 0;  // at most lights_per_cluster x 256
  std::uint32_t overflow = 0;            // references that did not fit
  std::uint32_t uniform_bytes = 0;       // 1 to 16,384 when valid
  float cell_size = 0.0f;                // positive and finite when valid with lights selected
  std::uint32_t valid = 0;               // 0 or 1
  std::uint32_t submitted = 0;           // 0 or 1; 1 only when valid with lights selected

  // Every rule above holds.
  bool well_formed() const;
  friend bool operator==(const LocalLightingTelemetry&, const LocalLightingTelemetry&) = default;
};

}  // namespace qorv_host_api
