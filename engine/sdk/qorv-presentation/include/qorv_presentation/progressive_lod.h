#pragma once
// Progressive levels of detail: for one presented instance of a three-level
// model family (0 full, 1 reduced, 2 coarse), which level to show this frame,
// chosen by projected screen error with hysteresis, limited to resident
// levels, and cross-faded over a fixed time by splitting a dither range.
// All arithmetic in 64-bit floats.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_presentation/camera.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

// One family's thresholds. Errors in world units, thresholds in pixels.
struct ProgressiveLodPolicy {
  std::array<double, 3> level_errors{0.0, 0.0, 0.0};  // level 0 always 0; level 1 <= level 2 <= 2,000,000
  double enter_pixels = 1.0;         // a coarser level is entered at or below this error
  double exit_pixels = 2.0;          // the shown level is left above this (at most 16)
  double transition_seconds = 0.25;  // cross-fade duration, 0.05 to 1

  // The policy, or none when a rule fails.
  static std::optional<ProgressiveLodPolicy> try_new(double level_1_error, double level_2_error, double enter_pixels,
                                                     double exit_pixels, double transition_seconds);

  bool operator==(const ProgressiveLodPolicy&) const = default;
};

// An instance seen from a LodCamera.
struct LodProjection {
  double lateral = 0.0;       // distance of the centre from the view axis
  double depth = 0.0;         // distance of the centre along the view direction
  double radius = 0.0;        // bounding radius, world units
  double scale = 1.0;         // the instance's world scale
  double focal_pixels = 1.0;
  double near = 0.1;
};

struct LodCamera {
  std::array<double, 3> eye{};
  std::array<double, 3> direction{0.0, 0.0, 1.0};  // unit
  double focal_pixels = 1.0;  // viewport height / (2 tan(fov / 2))
  double near = 0.1;

  // None for an invalid camera or a height outside 1 to 65,536 pixels.
  static std::optional<LodCamera> from_camera(const Camera& camera, std::int32_t viewport_height);
  // None for a non-finite centre, a radius outside [0, 1e12] or a scale
  // outside (0, 1,000,000].
  std::optional<LodProjection> perspective(const Vec3& centre, double radius, double scale) const;
};

// One dither layer: drawn over [start, end) of [0, 1].
struct LodLayer {
  std::uint64_t visible = 0;
  double start = 0.0;
  double end = 0.0;
  std::uint8_t level = 0;

  bool operator==(const LodLayer&) const = default;
};

using LodIdentity = std::array<std::uint8_t, 32>;

struct ProgressiveLodPlan {
  ProgressiveLodPolicy policy;
  std::uint64_t transition_active = 0;
  double transition_elapsed = 0.0;  // seconds into the cross-fade
  double chain_elapsed = 0.0;       // seconds since a chain of reversed cross-fades began
  std::uint8_t from_level = 0;
  std::uint8_t to_level = 0;
  std::uint64_t frame = 0;
  std::optional<LodIdentity> identity;
  std::uint8_t displayed_level = 0;
  LodLayer layer_a;
  LodLayer layer_b;
  std::array<double, 3> projected_errors{};  // pixels; infinite when the camera is inside the bounds
  // 1; layer A's level; 1 when a second level is involved (a cross-fade, or
  // a wanted level not yet resident); that other level.
  std::array<std::uint8_t, 4> summary{1, 0, 0, 0};
  std::uint8_t reset = 0;  // 1 when the plan did not continue the previous one

  // The plan reduced to one layer: of the visible layers the one with the
  // larger range, the lower level on equal ranges, shown alone.
  ProgressiveLodPlan limit_to_single_layer() const;
};

enum class LodPlanError : std::uint8_t { InvalidFrameTime };

// The previous plan of one instance.
struct ProgressiveLodState {
  std::optional<ProgressiveLodPlan> previous;

  // This frame's plan. `residency` holds one byte per level (1 resident),
  // level 0 in the lowest; `frame_seconds` is the time since the previous
  // frame; `frame` grows by one per frame. The caller stores the result as
  // the next state.
  std::expected<ProgressiveLodPlan, LodPlanError> plan(const LodIdentity& identity,
                                                       const ProgressiveLodPolicy& policy,
                                                       const LodProjection& projection, std::uint32_t residency,
                                                       double frame_seconds, std::uint64_t frame) const;
};

}  // namespace qorv_presentation
