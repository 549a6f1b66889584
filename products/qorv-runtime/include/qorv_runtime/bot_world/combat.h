#pragma once
// Two claims of a bot fighting a ship: the guided rocket it launches on its
// own launch tick (claim_rocket), and the sidestep to a firing point when a
// friendly ship stands in its line of fire (claim_friendly_reposition). Both
// only claim channels of the bot's command frame.
#include <cstdint>
#include <expected>

#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"

namespace qorv_simulation_ai {
class BotFrame;
class Navigator;
}  // namespace qorv_simulation_ai

namespace qorv_runtime::combat {

// The ship a bot fights.
struct CombatTarget {
  bool valid = false;  // an enemy ship in play
  std::uint8_t slot = 0;
  float x = 0.0f;  // planar position
  float z = 0.0f;
  float shield = 0.0f;  // percent
  float armour = 0.0f;  // percent
};

// Rockets fly at targets 120..700 units away (squared, the upper bound
// exclusive after truncation).
inline constexpr std::uint64_t kRocketNearestSquared = 14400;
inline constexpr std::uint64_t kRocketFarthestSquaredBound = 490001;
// A friend this near the target (squared, exclusive) holds the rocket back.
inline constexpr double kRocketFriendScreenSquared = 1296.0;
// Above this shield (thousandths of a percent point) the EMP warhead is chosen.
inline constexpr std::uint32_t kEmpShieldThreshold = 60000;

// Claims the auxiliary channel for a rocket at `target` on the bot's launch
// tick: the period is the battle tick rate, doubled for a timid bot or a
// target worth little, the phase staggered by five ticks a slot. No claim out
// of range, with a friend near the target or off the launch tick.
std::expected<void, BotWorldUpdateError> claim_rocket(qorv_simulation_ai::BotFrame& frame, std::uint16_t base_score,
                                                      std::uint8_t bot_slot, const BotTickView& view,
                                                      const CombatTarget& target);

// Flies the bot (weapons suppressed) to a point 162 units short of the target
// on the line from the bot and 45 units to one side: the side flag (bit 0 of
// the bot's slot) picks -45, else +45 across.
std::expected<void, BotWorldUpdateError> claim_friendly_reposition(qorv_simulation_ai::BotFrame& frame, bool side,
                                                                   qorv_simulation_ai::Navigator& navigator,
                                                                   const BotTickView& view, float target_x,
                                                                   float target_z, const RouteContext& route);

// The ship's planar distance squared to (x, z) in double precision with a
// fused multiply-add, truncated (saturating).
std::uint64_t planar_distance_squared(float from_x, float from_z, float to_x, float to_z);

}  // namespace qorv_runtime::combat
