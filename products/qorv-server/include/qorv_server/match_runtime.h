#pragma once
// What the server application asks of the authoritative runtime of its match:
// the construction values, the preparation of a match on an arena, the
// physical world, the host-driven fixed-tick update with its last report, and
// the retirement at shutdown. `ServerApplication` holds one runtime for the
// whole process, made by its factory in the created phase; start-up prepares
// a fresh one and moves it in once, at the end.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/physical_ship_world/start_error.h"
#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_runtime/runtime_phase.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_server/acceptance_scenarios.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server {

// The runtime's error, its kinds in declaration order.
enum class RuntimeErrorKind : std::uint8_t {
  InvalidLifecycle,
  Delta,          // "runtime delta must be finite and non-negative"
  RetainedMatch,  // arena replacement while the match is retained
  FixedStep,
  PowerGridAdvance,
  PhysicalWorldWithoutHost,
  PhysicalShipWorld,
  PlasmaWeapon,
  SustainedBeam,
  GuidedWeapon,
  DecoyFlare,
  BotWorld,
  PowerGridAiAcceptance,
  ArenaQuery,
  DeployableWeapon,
};

struct RuntimeError {
  RuntimeErrorKind kind = RuntimeErrorKind::InvalidLifecycle;
  std::string text;  // the runtime's display text
};

// The application error code of a runtime error: 1, 2, then 4 to 16 in
// declaration order (3 belongs to a non-finite time and is never a runtime
// code).
std::uint32_t runtime_error_code(RuntimeErrorKind kind);

// What the runtime reports of its last successful update.
struct RuntimeLastUpdate {
  std::uint64_t tick = 0;
  double accumulator_seconds = 0.0;  // time owed to the simulation, not yet stepped
  std::uint8_t ticks_run = 0;        // 0..2
  bool suspended = false;            // stepping is suspended
};

// The authoritative runtime of one match, as the server drives it. One
// instance lives in the application from creation to destruction.
class MatchRuntime {
 public:
  virtual ~MatchRuntime() = default;

  // --- Construction value, set once before a match is prepared ---
  // The power-grid AI soak the runtime observes, or none.
  virtual void install_acceptance_scenario(std::optional<acceptance_scenarios::PowerGridAiScenario> scenario) = 0;

  // --- Preparation of a match; each refusal is the runtime's text ---
  virtual qorv_runtime::RuntimePhase phase() const = 0;
  // Whether a match of `ship_count` ships could be started on `arena` under
  // this runtime's rules, asked without touching the runtime
  // (qorv_server/match_arena.h).
  virtual std::expected<void, std::string> check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                             std::uint8_t ship_count) const = 0;
  // Installs the arena (a refused arena is dropped).
  virtual std::expected<void, std::string> replace_arena(qorv_arena_data::PreparedArena arena) = 0;
  virtual std::expected<void, std::string> start_player_control_world(std::uint8_t players_per_team) = 0;
  virtual std::expected<void, std::string> start_power_grid_match(std::uint8_t ship_count,
                                                                  std::uint8_t sides_swapped) = 0;
  virtual std::expected<void, std::string> start_bot_world() = 0;
  // Created becomes Running.
  virtual std::expected<void, std::string> initialize() = 0;
  // Players per team of the prepared match; 0 without one.
  virtual std::uint8_t players_per_team() const = 0;

  // --- Physical world ---
  // Builds the physical ship world of the prepared match and its host world:
  // whether ships were materialised (false when no match was prepared).
  virtual std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> start_physical_ship_world(
      qorv_host_api::ProductHost& host) = 0;
  // The physical ship world, or null without one.
  virtual qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* physical_ship_world() = 0;
  // Clears the combat, rocket and structure state that refers to host bodies
  // and drops the physical ship world: true when there was one (the caller
  // then destroys the host's physics world).
  virtual bool retire_physical_ship_world() = 0;

  // --- Running ---
  // The host-driven fixed-tick update with every tick active.
  virtual std::expected<void, RuntimeError> update_internal(qorv_host_api::ProductHost& host, float delta) = 0;
  virtual RuntimeLastUpdate last_update() const = 0;

  // --- The power-grid AI soak ---
  // The fixed-tick update with the tick mode `hook` gives each tick (the
  // soak's emulated lobby), with the same checks and errors as
  // update_internal.
  virtual std::expected<void, RuntimeError> update_with_lobby(qorv_host_api::ProductHost& host, float delta,
                                                              qorv_runtime::LobbyHook hook) = 0;
  // Attaches the soak observer (QorvRuntime::install_power_grid_ai_acceptance).
  virtual std::expected<void, qorv_runtime::PowerGridAiAcceptanceError> install_power_grid_ai_acceptance(
      std::uint64_t seed, std::uint32_t ticks) = 0;
  virtual bool has_power_grid_ai_acceptance() const = 0;
  // The oldest evidence the observer queued, taken out; none when empty.
  virtual std::optional<qorv_runtime::PowerGridAiEvidence> take_power_grid_ai_evidence() = 0;
  // The active arena's id, none without one.
  virtual std::optional<std::string> active_arena_id() const = 0;

  // --- The authority itself ---
  // The QorvRuntime a network lane steps with its own round closure, or
  // null for a runtime that is not one (a lane then cannot run on it).
  virtual qorv_runtime::QorvRuntime* authority() { return nullptr; }

  // --- Ending; both allowed in every phase ---
  virtual void retire_power_grid_match() = 0;
  virtual void shutdown() = 0;
};

// Makes runtimes in the created phase with the standard power-grid rules
// record, owned by the server (materialisation flag 0), with the one ship
// design every player slot flies (handed over unchanged), or none.
class MatchRuntimeFactory {
 public:
  virtual ~MatchRuntimeFactory() = default;
  virtual std::unique_ptr<MatchRuntime> create(std::optional<vevo_daza_dove::PreparedShip> initial_ship) = 0;
};

// The factory a default-constructed application uses: runtimes over
// `qorv_runtime::QorvRuntime` (qorv_server/qorv_match_runtime.h).
std::unique_ptr<MatchRuntimeFactory> default_runtime_factory();

}  // namespace qorv_server
