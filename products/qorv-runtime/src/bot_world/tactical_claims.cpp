// The tactical layer of a bot. It claims nothing yet: a bot follows its
// mission, its energy trips and its safety layer, and keeps its sortie and
// evasion records empty.
#include "qorv_runtime/bot_world/tactical_claims.h"

namespace qorv_runtime::planning::tactical {

std::expected<void, BotWorldUpdateError> claim_tactical(qorv_simulation_ai::BotFrame& frame,
                                                        qorv_simulation_ai::TeamDirector& director,
                                                        qorv_simulation_ai::BotMissionCoordinator& mission,
                                                        const TacticalInputs& inputs, const CombatInputs& combat) {
  (void)frame;
  (void)director;
  (void)mission;
  (void)inputs;
  (void)combat;
  return {};
}

}  // namespace qorv_runtime::planning::tactical
