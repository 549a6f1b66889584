/*
 * Turns a bot world update error into readable text by switching on its kind, handing the matching
 * payload to that error type's own message overload, or using fixed text where no payload is read.
 */
#include "qorv_runtime/bot_world/update_error.h"

namespace qorv_runtime {

std::string message(const BotWorldUpdateError& error) {
  using Kind = BotWorldUpdateError::Kind;
  namespace ai = qorv_simulation_ai;
  // Kind and payload must agree: std::get throws std::bad_variant_access if the variant holds
  // another type.
  switch (error.kind) {
    case Kind::ObjectiveBuffer:
      return qorv_simulation::message(std::get<qorv_simulation::ObjectiveBufferError>(error.payload));
    case Kind::Director:
      return ai::message(std::get<ai::DirectorError>(error.payload));
    case Kind::Mission:
      return ai::message(std::get<ai::BotMissionCoordinatorError>(error.payload));
    case Kind::Navigation:
      // The explicit std::string converts this overload's result to the owned string returned
      // here.
      return std::string(ai::message(std::get<ai::NavigationError>(error.payload)));
    case Kind::Safety:
      return ai::message(std::get<ai::BotSafetyError>(error.payload));
    case Kind::Executor:
      return ai::message(std::get<ai::BotExecutorError>(error.payload));
    case Kind::CommandApply:
      return message(std::get<BotCommandApplyError>(error.payload));
    case Kind::ArenaCollisionQuery:
      return qorv_arena_data::collision_query::message(
          std::get<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error.payload));
    case Kind::AttackBudget:
      return ai::message(std::get<ai::AttackBudgetError>(error.payload));
    case Kind::DoctrineOverflow:
      return "engagement doctrine counter overflowed";
    case Kind::EngagementRoster:
      return ai::message(std::get<ai::EngagementError>(error.payload));
    case Kind::CutDamage:
      return ai::message(std::get<ai::CutLeaseError>(error.payload));
    // Leaves the switch for the final return, which also catches values matching no enumerator.
    case Kind::Composition:
      break;
    case Kind::CompositionDuring:
      // A stage of "spawn" would end the text with "during spawn".
      return "bot world composition is inconsistent during " + std::string(error.stage);
  }
  return "bot world composition is inconsistent";
}

}  // namespace qorv_runtime
