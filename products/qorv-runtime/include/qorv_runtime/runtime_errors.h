#pragma once
// The errors of the runtime's lifecycle and fixed-tick updates, each with its
// fixed English text: RuntimeError for every update and arena change, and
// the start errors of a power-grid match (with the binding of the players to
// its fleet) and of the bot world.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_runtime/physical_step_error.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/power_grid_ai_error.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_runtime/runtime_phase.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/match_errors.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation_ai/director_error.h"

namespace qorv_runtime {

enum class FixedStepError : std::uint8_t {
  InvalidDelta,         // "fixed-step delta must be finite and non-negative"
  AccumulatorOverflow,  // "fixed-step elapsed-time accumulator overflowed"
  TimelineOverflow,     // "fixed-step timeline overflowed"
};

struct RuntimeError {
  // In this order.
  enum class Kind : std::uint8_t {
    InvalidLifecycle,  // operation, phase
    InvalidDelta,
    RetainedMatch,     // epoch
    FixedStep,         // fixed_step
    PowerGridAdvance,  // advance: timeline overflow, invariant violation or a deployable failure
    PhysicalWorldRequiresHost,
    PhysicalWorld,        // payload: PhysicalShipWorldUpdateError
    PlasmaWeapon,         // payload: PlasmaWeaponWorldUpdateError
    SustainedBeam,        // payload: SustainedBeamWorldUpdateError
    GuidedWeapon,         // payload: GuidedWeaponWorldUpdateError
    DecoyFlare,           // payload: DecoyFlareWorldUpdateError
    BotWorld,             // payload: BotWorldUpdateError
    AiAcceptance,         // payload: PowerGridAiAcceptanceError
    ArenaCollisionQuery,  // payload: ArenaCollisionQueryError
    DeployableWeapon,     // payload: DeployableWeaponWorldUpdateError
  };
  using Payload =
      std::variant<std::monostate, PhysicalShipWorldUpdateError, PlasmaWeaponWorldUpdateError,
                   SustainedBeamWorldUpdateError, GuidedWeaponWorldUpdateError, DecoyFlareWorldUpdateError,
                   BotWorldUpdateError, PowerGridAiAcceptanceError,
                   qorv_arena_data::collision_query::ArenaCollisionQueryError, DeployableWeaponWorldUpdateError>;

  Kind kind = Kind::InvalidDelta;
  std::string_view operation;  // InvalidLifecycle: static text such as "update"
  RuntimePhase phase = RuntimePhase::Created;
  std::uint64_t epoch = 0;
  FixedStepError fixed_step = FixedStepError::InvalidDelta;
  qorv_simulation::MatchTickError advance = qorv_simulation::MatchTickError::InvariantViolation;
  Payload payload;

  static RuntimeError invalid_lifecycle(std::string_view operation, RuntimePhase phase) {
    RuntimeError e;
    e.kind = Kind::InvalidLifecycle;
    e.operation = operation;
    e.phase = phase;
    return e;
  }
  static RuntimeError of(Kind kind) {
    RuntimeError e;
    e.kind = kind;
    return e;
  }
  static RuntimeError retained_match(std::uint64_t epoch) {
    RuntimeError e = of(Kind::RetainedMatch);
    e.epoch = epoch;
    return e;
  }
  static RuntimeError of(FixedStepError error) {
    RuntimeError e = of(Kind::FixedStep);
    e.fixed_step = error;
    return e;
  }
  static RuntimeError of(qorv_simulation::MatchTickError error) {
    RuntimeError e = of(Kind::PowerGridAdvance);
    e.advance = error;
    return e;
  }
  static RuntimeError of(PhysicalShipWorldUpdateError error) {
    RuntimeError e = of(Kind::PhysicalWorld);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(PlasmaWeaponWorldUpdateError error) {
    RuntimeError e = of(Kind::PlasmaWeapon);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(GuidedWeaponWorldUpdateError error) {
    RuntimeError e = of(Kind::GuidedWeapon);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(SustainedBeamWorldUpdateError error) {
    RuntimeError e = of(Kind::SustainedBeam);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(DecoyFlareWorldUpdateError error) {
    RuntimeError e = of(Kind::DecoyFlare);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(DeployableWeaponWorldUpdateError error) {
    RuntimeError e = of(Kind::DeployableWeapon);
    e.payload = std::move(error);
    return e;
  }
  // A failed physical step reports the world whose stage failed.
  // Each world's error needs its own overload here: picking it by its exact
  // type keeps a missing one from converting back into a step error.
  static RuntimeError of(const PhysicalStepError& error) {
    return std::visit(
        [](const auto& inner) {
          RuntimeError (*const wrap)(std::decay_t<decltype(inner)>) = &RuntimeError::of;
          return wrap(inner);
        },
        error.error);
  }
  static RuntimeError of(BotWorldUpdateError error) {
    RuntimeError e = of(Kind::BotWorld);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(PowerGridAiAcceptanceError error) {
    RuntimeError e = of(Kind::AiAcceptance);
    e.payload = std::move(error);
    return e;
  }
  static RuntimeError of(qorv_arena_data::collision_query::ArenaCollisionQueryError error) {
    RuntimeError e = of(Kind::ArenaCollisionQuery);
    e.payload = error;
    return e;
  }
  bool operator==(const RuntimeError&) const = default;
};

// e.g. "cannot update while runtime is Created", "runtime delta must be
// finite and non-negative"; wrapped errors print their own text.
std::string message(const RuntimeError& error);

struct PlayerFleetBindingError {
  // In this order.
  enum class Kind : std::uint8_t {
    NotPristine,
    Capacity,       // first: needed, second: the match's capacity
    NoStagingPads,  // team
    ActorEmpty,
    ActorWhitespace,
    ActorControl,
    Rejection,         // rejection
    NoStableIdentity,  // first: the index
    OutsideRoster,     // first: the slot
    UnexpectedOutcome,
  };
  Kind kind = Kind::NotPristine;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  qorv_simulation::MatchCommandRejection rejection{};
  bool operator==(const PlayerFleetBindingError&) const = default;
};

// e.g. "player roster requires fleet capacity 24, but the match provides 12",
// "team B has no admitted staging pads".
std::string message(const PlayerFleetBindingError& error);

struct PowerGridMatchStartError {
  enum class Kind : std::uint8_t {
    InvalidLifecycle,  // phase
    NoArena,
    AlreadyRetained,  // epoch
    EpochOverflow,
    StrategicRate,  // rate
    Arena,          // arena
    MatchCreation,  // creation
    FleetBinding,   // binding
  };
  Kind kind = Kind::NoArena;
  RuntimePhase phase = RuntimePhase::Created;
  std::uint64_t value = 0;  // AlreadyRetained: the epoch; StrategicRate: the rate
  power_grid_arena::PowerGridArenaError arena{};
  qorv_simulation::MatchCreationError creation{};
  PlayerFleetBindingError binding{};
  bool operator==(const PowerGridMatchStartError&) const = default;
};

// e.g. "strategic tick rate 61 exceeds the fixed-step rate 60"; nested
// errors print their own text.
std::string message(const PowerGridMatchStartError& error);

struct BotWorldStartError {
  // In this order; QorvRuntime::start_bot_world reports the first six,
  // AuthoritativeBotWorld::create the last four.
  enum class Kind : std::uint8_t {
    InvalidLifecycle,  // phase
    AlreadyActive,
    NoArena,
    NoShip,
    NoMatch,
    NoControlWorld,
    RosterInvalid,
    ObjectiveBuffer,      // objectives
    Director,             // director
    ArenaCollisionQuery,  // query
  };
  Kind kind = Kind::NoArena;
  RuntimePhase phase = RuntimePhase::Created;
  qorv_simulation::ObjectiveBufferError objectives{};
  qorv_simulation_ai::DirectorError director{};
  qorv_arena_data::collision_query::ArenaCollisionQueryError query{};
  bool operator==(const BotWorldStartError&) const = default;
};

// e.g. "bot world requires an admitted arena"; nested errors print their own
// text.
std::string message(const BotWorldStartError& error);

}  // namespace qorv_runtime
