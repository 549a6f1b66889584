/*
 * Turns the runtime's error values into readable text. Each overload switches on the error's kind,
 * inserts the fields that belong to that kind, and passes a nested error on to the message
 * function for its own type. The kind decides which fields mean something, so code that builds an
 * error must set the matching ones. A kind outside the listed cases falls through to a fixed
 * sentence after the switch.
 */
#include "qorv_runtime/runtime_errors.h"

namespace qorv_runtime {

// The later cases read the payload by type. The payload must hold exactly the type its kind stands
// for, because std::get throws std::bad_variant_access on a mismatch. A new kind with a payload
// therefore needs its case here and the same pairing where the error is made.
std::string message(const RuntimeError& error) {
  using Kind = RuntimeError::Kind;
  switch (error.kind) {
    case Kind::InvalidLifecycle:
      return "cannot " + std::string(error.operation) + " while runtime is " + std::string(debug_string(error.phase));
    case Kind::InvalidDelta:
      return "runtime delta must be finite and non-negative";
    case Kind::RetainedMatch:
      return "cannot replace arena epoch " + std::to_string(error.epoch) + " while its power-grid match is retained";
    case Kind::FixedStep:
      // A second switch picks the text for the fixed-step cause. The break after it is reached
      // only for a cause outside the three cases and leads to the closing return.
      switch (error.fixed_step) {
        case FixedStepError::InvalidDelta:
          return "fixed-step delta must be finite and non-negative";
        case FixedStepError::AccumulatorOverflow:
          return "fixed-step elapsed-time accumulator overflowed";
        case FixedStepError::TimelineOverflow:
          return "fixed-step timeline overflowed";
      }
      break;
    case Kind::PowerGridAdvance:
      return std::string(qorv_simulation::message(error.advance));
    case Kind::PhysicalWorldRequiresHost:
      return "the active physical ship world requires its native host";
    case Kind::PhysicalWorld:
      // This calls another message overload chosen by the payload's type, not this function again.
      return message(std::get<PhysicalShipWorldUpdateError>(error.payload));
    case Kind::PlasmaWeapon:
      return message(std::get<PlasmaWeaponWorldUpdateError>(error.payload));
    case Kind::SustainedBeam:
      return message(std::get<SustainedBeamWorldUpdateError>(error.payload));
    case Kind::GuidedWeapon:
      return message(std::get<GuidedWeaponWorldUpdateError>(error.payload));
    case Kind::DecoyFlare:
      return message(std::get<DecoyFlareWorldUpdateError>(error.payload));
    case Kind::BotWorld:
      return message(std::get<BotWorldUpdateError>(error.payload));
    case Kind::AiAcceptance:
      return message(std::get<PowerGridAiAcceptanceError>(error.payload));
    case Kind::ArenaCollisionQuery:
      return qorv_arena_data::collision_query::message(
          std::get<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error.payload));
    case Kind::DeployableWeapon:
      return message(std::get<DeployableWeaponWorldUpdateError>(error.payload));
  }
  return "runtime delta must be finite and non-negative";
}

// The numbers in first and second change meaning with the kind: required and provided capacity for
// Capacity, while the two player-index cases use first alone.
std::string message(const PlayerFleetBindingError& error) {
  using Kind = PlayerFleetBindingError::Kind;
  switch (error.kind) {
    case Kind::NotPristine:
      return "player fleet binding requires a pristine match";
    case Kind::Capacity:
      // With first = 10 and second = 8 this reads "player roster requires fleet capacity 10, but
      // the match provides 8".
      return "player roster requires fleet capacity " + std::to_string(error.first) + ", but the match provides " +
             std::to_string(error.second);
    case Kind::NoStagingPads:
      // The leading std::string makes the following + operators join text, since two plain
      // literals cannot be added. Any team other than B is printed as A.
      return std::string("team ") + (error.team == qorv_simulation::Team::B ? "B" : "A") +
             " has no admitted staging pads";
    case Kind::ActorEmpty:
      return "actor identity must not be empty";
    case Kind::ActorWhitespace:
      return "actor identity must not contain surrounding whitespace";
    case Kind::ActorControl:
      return "actor identity must not contain control characters";
    case Kind::Rejection:
      return qorv_simulation::message(error.rejection);
    case Kind::NoStableIdentity:
      return "player index " + std::to_string(error.first) + " has no stable identity";
    case Kind::OutsideRoster:
      return "player " + std::to_string(error.first) + " is outside the admitted control roster";
    case Kind::UnexpectedOutcome:
      return "player registration returned an unexpected match outcome";
  }
  return "player fleet binding requires a pristine match";
}

// The shared value field is an arena epoch for AlreadyRetained and a tick rate for StrategicRate.
std::string message(const PowerGridMatchStartError& error) {
  using Kind = PowerGridMatchStartError::Kind;
  switch (error.kind) {
    case Kind::InvalidLifecycle:
      return "cannot start a power-grid match while runtime is " + std::string(debug_string(error.phase));
    case Kind::NoArena:
      return "cannot start a match without an arena";
    case Kind::AlreadyRetained:
      return "arena epoch " + std::to_string(error.value) + " already has a retained power-grid match";
    case Kind::EpochOverflow:
      return "power-grid match epoch overflowed";
    case Kind::StrategicRate:
      // The 60 is plain text and not taken from the tick constant, so a change of the fixed step
      // must be repeated here.
      return "strategic tick rate " + std::to_string(error.value) + " exceeds the fixed-step rate 60";
    case Kind::Arena:
      return power_grid_arena::message(error.arena);
    case Kind::MatchCreation:
      return qorv_simulation::message(error.creation);
    case Kind::FleetBinding:
      // Binding the fleet is one stage of starting a match, so its error arrives wrapped and is
      // worded by the PlayerFleetBindingError overload above.
      return message(error.binding);
  }
  return "cannot start a match without an arena";
}

// Three kinds carry a nested error, each in a field of its own: objectives, director and query.
// The remaining kinds need no more than the phase or nothing at all.
std::string message(const BotWorldStartError& error) {
  using Kind = BotWorldStartError::Kind;
  switch (error.kind) {
    case Kind::InvalidLifecycle:
      return "cannot start bot world while runtime is " + std::string(debug_string(error.phase));
    case Kind::AlreadyActive:
      return "authoritative bot world already active";
    case Kind::NoArena:
      return "bot world requires an admitted arena";
    case Kind::NoShip:
      return "bot world requires an admitted ship";
    case Kind::NoMatch:
      return "bot world requires a power-grid match";
    case Kind::NoControlWorld:
      return "bot world requires a player-control world";
    case Kind::RosterInvalid:
      return "bot world roster is invalid";
    case Kind::ObjectiveBuffer:
      return qorv_simulation::message(error.objectives);
    case Kind::Director:
      return qorv_simulation_ai::message(error.director);
    case Kind::ArenaCollisionQuery:
      return qorv_arena_data::collision_query::message(error.query);
  }
  return "bot world requires an admitted arena";
}

}  // namespace qorv_runtime
