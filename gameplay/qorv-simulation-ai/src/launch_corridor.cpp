/*
 * Steers a freshly launched bot straight out of its spawn until it is clear, then stays out of the
 * way. The exit runs along the grid axis on which the centre lies farther from the spawn. While
 * the bot is short of the clear distance, each update aims at a point on that axis and returns a
 * yaw and a drive flag. Clearing the corridor, or an update without a launch context, ends the
 * work for good.
 */
#include "qorv_simulation_ai/launch_corridor.h"

#include <cmath>

#include "qorv_simulation_ai/bot_command.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation_ai {
namespace {

constexpr std::uint32_t kMaxGrid = 65535;
constexpr float kClearTiles = 3.5f;
constexpr float kAimTiles = 4.25f;
constexpr float kAlignedCosine = 0.985f;
constexpr float kForwardCosine = 0.45f;

bool in_grid(std::uint32_t value) { return value >= 1 && value <= kMaxGrid; }

}  // namespace

std::expected<LaunchCorridorResult, LaunchCorridorError> LaunchCorridor::update(
    const std::optional<LaunchContext>& launch) {
  if (done_) return LaunchCorridorResult{};
  if (!launch) {
    done_ = true;
    return LaunchCorridorResult{};
  }
  const LaunchContext& c = *launch;
  if (!in_grid(c.grid_width) || !in_grid(c.grid_height) || !in_grid(c.tile_size)) {
    return std::unexpected(LaunchCorridorError{LaunchCorridorErrorKind::Grid});
  }
  const float tile = veva_varu::numeric::u32_to_f32(c.tile_size);
  const float centre_x = veva_varu::numeric::u32_to_f32(c.grid_width) * tile * 0.5f;
  const float centre_z = veva_varu::numeric::u32_to_f32(c.grid_height) * tile * 0.5f;
  const float cx = centre_x - c.spawn_origin.x;
  const float cz = centre_z - c.spawn_origin.z;
  float axis_x = 0.0f;
  float axis_z = 0.0f;
  // A tie goes to x, and copysign gives 1 or -1 even for zero, so a spawn at the very centre still
  // has an exit direction.
  if (std::fabs(cx) >= std::fabs(cz)) {
    axis_x = std::copysign(1.0f, cx);
  } else {
    axis_z = std::copysign(1.0f, cz);
  }
  const float progress = (c.position.x - c.spawn_origin.x) * axis_x + (c.position.z - c.spawn_origin.z) * axis_z;
  // With a tile size of 20 the bot is clear at 70, while the aim point lies at 85. The aim
  // therefore stays ahead along the axis until clearing.
  if (progress >= kClearTiles * tile) {
    if (clear_count_ == UINT64_MAX) return std::unexpected(LaunchCorridorError{LaunchCorridorErrorKind::Counter});
    ++clear_count_;
    done_ = true;
    return LaunchCorridorResult{LaunchCorridorResultKind::Cleared, progress};
  }
  const float dx = (c.spawn_origin.x + (axis_x * tile) * kAimTiles) - c.position.x;
  const float dz = (c.spawn_origin.z + (axis_z * tile) * kAimTiles) - c.position.z;
  // A NaN position fails the progress test above and is caught here.
  if (!std::isfinite(dx) || !std::isfinite(dz)) {
    return std::unexpected(
        LaunchCorridorError{LaunchCorridorErrorKind::Execution, CombatExecutionError::PlanarDisplacement});
  }
  const auto steering = PlanarSteering::solve(dx, dz, c.orientation);
  if (!steering) return LaunchCorridorResult{LaunchCorridorResultKind::Steer, 0.0f, kYawNone, false};
  std::uint8_t yaw = kYawNone;
  // The two thresholds overlap: at alignment 0.7 the bot turns and drives at once, at 0.3 it only
  // turns, and at 0.99 it only drives.
  if (steering->alignment < kAlignedCosine) {
    if (steering->turn > 0.0f) yaw = kYawNegative;
    if (steering->turn < 0.0f) yaw = kYawPositive;
  }
  return LaunchCorridorResult{LaunchCorridorResultKind::Steer, 0.0f, yaw, steering->alignment > kForwardCosine};
}

}  // namespace qorv_simulation_ai
