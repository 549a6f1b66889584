#pragma once
// The tactical layer of one bot in one tick: after the safety layer, the
// engagement decision and the threat selection, it may claim the bot's
// command frame for a disengagement, a structure attack or a fight, and for
// dodging an incoming projectile. Each claim's failures carry the text of
// the claim that failed.
#include <cstdint>
#include <expected>

#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/bot_role.h"

namespace qorv_simulation_ai {
class BotMissionCoordinator;
class Navigator;
class TeamDirector;
}  // namespace qorv_simulation_ai

namespace qorv_runtime::planning::tactical {

struct TacticalInputs {
  const BotTickView* view = nullptr;
  float x = 0.0f;  // the bot's planar position
  float z = 0.0f;
  EngagementDecision decision{};
};

struct CombatInputs {
  const BotTemperament* temperament = nullptr;
  std::uint64_t seed = 0;
  std::uint8_t slot = 0;
  qorv_simulation_ai::Navigator* navigator = nullptr;
  Engagement* engagement = nullptr;
  BotTacticalLayer* tactical = nullptr;  // the sortie record and the evasion state
  EnergyRecoveryState* energy_recovery = nullptr;
  PlasmaCadence* cadence = nullptr;
  std::uint8_t roster_slot = 0;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
};

// Claims the bot's tactical channels of `frame` for this tick.
std::expected<void, BotWorldUpdateError> claim_tactical(qorv_simulation_ai::BotFrame& frame,
                                                        qorv_simulation_ai::TeamDirector& director,
                                                        qorv_simulation_ai::BotMissionCoordinator& mission,
                                                        const TacticalInputs& inputs, const CombatInputs& combat);

}  // namespace qorv_runtime::planning::tactical
