#pragma once
// RecoveryEscalation: how often a bot has had to recover from being stuck
// for the same reason at the same place. A recovery for the same mission
// target, in the same cell and without having moved the escalation distance
// raises the level (1, 2, 3); anything else starts again at level 1.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_simulation_ai {

// Escalation results.
inline constexpr std::uint8_t kEscalationFirst = 0;
inline constexpr std::uint8_t kEscalationSecond = 1;
inline constexpr std::uint8_t kEscalationThird = 2;  // or later

struct RecoveryEscalation {
  std::uint64_t escalation_count = 0;        // results 1
  std::uint64_t final_escalation_count = 0;  // results 2
  std::optional<ObjectiveTarget> last_cause{};
  bool has_last_cause = false;
  std::int32_t last_cell_x = 0;
  std::int32_t last_cell_z = 0;
  bool has_position = false;
  float last_x = 0.0f;
  float last_z = 0.0f;
  std::uint8_t level = 1;  // 1..3
  std::uint8_t last_result = kEscalationFirst;

  // Records a recovery for `cause` (none without a mission) at (x, z)
  // metres, with cells of `cell_size` metres and the escalation `distance`
  // (finite, > 0); returns the escalation result. On failure nothing
  // changes.
  std::expected<std::uint8_t, RecoveryError> record(const std::optional<ObjectiveTarget>& cause, float x, float z,
                                                    float cell_size, float distance);
};

}  // namespace qorv_simulation_ai
