#pragma once
// The failure of one tick of the bot world, each kind with its fixed English
// text; the layers the bots call report their own errors inside it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation_ai/attack_budget_policy.h"
#include "qorv_simulation_ai/bot_executor_error.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/cut_lease.h"
#include "qorv_simulation_ai/director_error.h"
#include "qorv_simulation_ai/engagement_reservations.h"
#include "qorv_simulation_ai/navigation_error.h"

namespace qorv_runtime {

struct BotWorldUpdateError {
  // In this order; the comment names the payload.
  enum class Kind : std::uint8_t {
    ObjectiveBuffer,      // qorv_simulation::ObjectiveBufferError
    Director,             // qorv_simulation_ai::DirectorError
    Mission,              // qorv_simulation_ai::BotMissionCoordinatorError
    Navigation,           // qorv_simulation_ai::NavigationError (its code 0..5)
    Safety,               // qorv_simulation_ai::BotSafetyError
    Executor,             // qorv_simulation_ai::BotExecutorError
    CommandApply,         // BotCommandApplyError
    ArenaCollisionQuery,  // ArenaCollisionQueryError
    AttackBudget,         // qorv_simulation_ai::AttackBudgetError
    DoctrineOverflow,
    EngagementRoster,     // qorv_simulation_ai::EngagementError
    CutDamage,            // qorv_simulation_ai::CutLeaseError
    Composition,
    CompositionDuring,    // stage
  };
  using Payload =
      std::variant<std::monostate, qorv_simulation::ObjectiveBufferError, qorv_simulation_ai::DirectorError,
                   qorv_simulation_ai::BotMissionCoordinatorError, qorv_simulation_ai::NavigationError,
                   qorv_simulation_ai::BotSafetyError, qorv_simulation_ai::BotExecutorError, BotCommandApplyError,
                   qorv_arena_data::collision_query::ArenaCollisionQueryError, qorv_simulation_ai::AttackBudgetError,
                   qorv_simulation_ai::EngagementError, qorv_simulation_ai::CutLeaseError>;

  Kind kind = Kind::Composition;
  Payload payload;
  std::string_view stage;  // CompositionDuring: a static text such as "tactical composition"
  // The tactical claim that failed ("structure attack claim", "combat claim",
  // ...), when the error came from one; the text above does not change.
  std::string_view claim;

  static constexpr BotWorldUpdateError composition() { return {}; }
  // The same error labelled with the tactical claim it came from; an error
  // already labelled keeps its label.
  constexpr BotWorldUpdateError during_claim(std::string_view label) const {
    BotWorldUpdateError labelled = *this;
    if (labelled.claim.empty()) labelled.claim = label;
    return labelled;
  }
  static constexpr BotWorldUpdateError composition_during(std::string_view stage) {
    return {Kind::CompositionDuring, std::monostate{}, stage, {}};
  }
  static constexpr BotWorldUpdateError doctrine_overflow() { return {Kind::DoctrineOverflow, std::monostate{}, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation::ObjectiveBufferError e) { return {Kind::ObjectiveBuffer, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::DirectorError e) { return {Kind::Director, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::BotMissionCoordinatorError e) { return {Kind::Mission, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::NavigationError e) { return {Kind::Navigation, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::BotSafetyError e) { return {Kind::Safety, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::BotExecutorError e) { return {Kind::Executor, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(BotCommandApplyError e) { return {Kind::CommandApply, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::ArenaCollisionQuery, e, {}, {}};
  }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::AttackBudgetError e) { return {Kind::AttackBudget, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::EngagementError e) { return {Kind::EngagementRoster, e, {}, {}}; }
  static constexpr BotWorldUpdateError of(qorv_simulation_ai::CutLeaseError e) { return {Kind::CutDamage, e, {}, {}}; }

  bool operator==(const BotWorldUpdateError&) const = default;
};

// "bot world composition is inconsistent", "bot world composition is
// inconsistent during tactical composition", "navigation point must be
// finite", ...; nested errors print their own text.
std::string message(const BotWorldUpdateError& error);

}  // namespace qorv_runtime
