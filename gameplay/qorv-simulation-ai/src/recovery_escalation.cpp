/*
 * Grades a recovery by comparing it with the one recorded before it: the same cause, the same grid
 * cell and too little movement raise the level, anything else sets it back to 1. Both error
 * returns come before the stored state is updated.
 */
#include "qorv_simulation_ai/recovery_escalation.h"

#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_simulation_ai {

std::expected<std::uint8_t, RecoveryError> RecoveryEscalation::record(const std::optional<ObjectiveTarget>& cause,
                                                                      float x, float z, float cell_size,
                                                                      float distance) {
  if (!std::isfinite(distance) || !(distance > 0.0f)) return std::unexpected(RecoveryError::Distance);
  const double c = cell_size;
  // Floor keeps cells even across zero: with cell size 4, x = -0.5 falls in cell -1, where
  // truncation would merge it with cell 0.
  const std::int32_t cell_x = veva_varu::numeric::f64_to_i32_saturating(std::floor(double{x} / c));
  const std::int32_t cell_z = veva_varu::numeric::f64_to_i32_saturating(std::floor(double{z} / c));
  bool moved = true;
  if (has_position) {
    const double dx = double{x} - double{last_x};
    const double dz = double{z} - double{last_z};
    // Compares squares, so no root is needed; moving exactly the distance counts as moved.
    moved = std::fma(dx, dx, dz * dz) >= double{distance} * double{distance};
  }
  // A recovery without a mission never repeats.
  const bool same_cause = cause && has_last_cause && last_cause && *last_cause == *cause;
  const bool repeat = same_cause && cell_x == last_cell_x && cell_z == last_cell_z && !moved;
  // Repeats run 1, 2, 3 and then stay at 3, and each further repeat raises the final count again.
  const std::uint8_t next = repeat ? static_cast<std::uint8_t>(level < 3 ? level + 1 : 3) : 1;
  std::uint8_t result = kEscalationFirst;
  if (next == 2) {
    if (escalation_count == UINT64_MAX) return std::unexpected(RecoveryError::Counter);
    ++escalation_count;
    result = kEscalationSecond;
  } else if (next == 3) {
    if (final_escalation_count == UINT64_MAX) return std::unexpected(RecoveryError::Counter);
    ++final_escalation_count;
    result = kEscalationThird;
  }
  last_cause = cause;
  has_last_cause = true;
  last_cell_x = cell_x;
  last_cell_z = cell_z;
  has_position = true;
  last_x = x;
  last_z = z;
  level = next;
  last_result = result;
  return result;
}

}  // namespace qorv_simulation_ai
