/*
 * Adapts a QorvRuntime to the MatchRuntime interface that the server works with. Nearly every
 * method forwards to the one owned runtime and translates its typed error, into plain text for
 * setup calls and into the server's RuntimeError for stepping. Beside the runtime, the code here
 * uses only the acceptance scenario and the default lobby hook's target as state of its own.
 * Callers get instances through the factory at the end.
 */
#include "qorv_server/qorv_match_runtime.h"

#include <algorithm>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_server/match_arena.h"

namespace qorv_server {

namespace {

// The dedicated server owns its runtime: no hero debris of the client's
// presentation.
constexpr std::uint8_t kServerMaterialization = 0;

}  // namespace

// Maps the runtime's kinds one to one to the server's. There is no default label, so a compiler
// with switch warnings points here when a kind is added; the return after the switch serves only
// values outside the enum.
RuntimeErrorKind runtime_error_kind(const qorv_runtime::RuntimeError& error) {
  using Kind = qorv_runtime::RuntimeError::Kind;
  switch (error.kind) {
    case Kind::InvalidLifecycle:
      return RuntimeErrorKind::InvalidLifecycle;
    case Kind::InvalidDelta:
      return RuntimeErrorKind::Delta;
    case Kind::RetainedMatch:
      return RuntimeErrorKind::RetainedMatch;
    case Kind::FixedStep:
      return RuntimeErrorKind::FixedStep;
    case Kind::PowerGridAdvance:
      return RuntimeErrorKind::PowerGridAdvance;
    case Kind::PhysicalWorldRequiresHost:
      return RuntimeErrorKind::PhysicalWorldWithoutHost;
    case Kind::PhysicalWorld:
      return RuntimeErrorKind::PhysicalShipWorld;
    case Kind::PlasmaWeapon:
      return RuntimeErrorKind::PlasmaWeapon;
    case Kind::SustainedBeam:
      return RuntimeErrorKind::SustainedBeam;
    case Kind::GuidedWeapon:
      return RuntimeErrorKind::GuidedWeapon;
    case Kind::DecoyFlare:
      return RuntimeErrorKind::DecoyFlare;
    case Kind::BotWorld:
      return RuntimeErrorKind::BotWorld;
    case Kind::AiAcceptance:
      return RuntimeErrorKind::PowerGridAiAcceptance;
    case Kind::ArenaCollisionQuery:
      return RuntimeErrorKind::ArenaQuery;
    case Kind::DeployableWeapon:
      return RuntimeErrorKind::DeployableWeapon;
  }
  return RuntimeErrorKind::InvalidLifecycle;
}

// Carries the runtime's message next to the kind, so callers can branch on the kind and still
// report the detail.
RuntimeError runtime_error(const qorv_runtime::RuntimeError& error) {
  return RuntimeError{runtime_error_kind(error), qorv_runtime::message(error)};
}

// The runtime is made here and not replaced by any method below, which is why they use it without
// a null check. The ship is moved in.
QorvMatchRuntime::QorvMatchRuntime(std::optional<vevo_daza_dove::PreparedShip> initial_ship)
    : runtime_(qorv_runtime::QorvRuntime::create_empty_authority(std::move(initial_ship), kServerMaterialization)) {}

// Passing none clears the kept scenario and leaves the runtime's seed untouched.
void QorvMatchRuntime::install_acceptance_scenario(std::optional<acceptance_scenarios::PowerGridAiScenario> scenario) {
  scenario_ = scenario;
  // The soak's bots play its seed.
  if (scenario) (void)runtime_->set_battle_seed_override(scenario->seed);
}

qorv_runtime::RuntimePhase QorvMatchRuntime::phase() const { return runtime_->phase(); }

// Only asks: the arena is borrowed and the runtime stays as it is. replace_arena, by contrast,
// takes the arena by value and hands it on for good.
std::expected<void, std::string> QorvMatchRuntime::check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                                     std::uint8_t ship_count) const {
  return match_arena::check_hosts_match(arena, runtime_->rules(), ship_count);
}

std::expected<void, std::string> QorvMatchRuntime::replace_arena(qorv_arena_data::PreparedArena arena) {
  // The typed error is reduced to its message here, and likewise in the start and initialize
  // methods below, so their callers can report a failure but not branch on its kind.
  if (auto activated = runtime_->replace_arena(std::move(arena)); !activated) {
    return std::unexpected(qorv_runtime::message(activated.error()));
  }
  return {};
}

std::expected<void, std::string> QorvMatchRuntime::start_player_control_world(std::uint8_t players_per_team) {
  if (auto started = runtime_->start_player_control_world(players_per_team); !started) {
    return std::unexpected(qorv_runtime::message(started.error()));
  }
  return {};
}

std::expected<void, std::string> QorvMatchRuntime::start_power_grid_match(std::uint8_t ship_count,
                                                                          std::uint8_t sides_swapped) {
  if (auto started = runtime_->start_power_grid_match(ship_count, sides_swapped); !started) {
    return std::unexpected(qorv_runtime::message(started.error()));
  }
  return {};
}

std::expected<void, std::string> QorvMatchRuntime::start_bot_world() {
  if (auto started = runtime_->start_bot_world(); !started) {
    return std::unexpected(qorv_runtime::message(started.error()));
  }
  return {};
}

std::expected<void, std::string> QorvMatchRuntime::initialize() {
  if (auto initialized = runtime_->initialize(); !initialized) {
    return std::unexpected(qorv_runtime::message(initialized.error()));
  }
  return {};
}

std::uint8_t QorvMatchRuntime::players_per_team() const {
  const auto* controls = runtime_->player_control();
  // Without player control the answer is 0, so callers need no separate test for it.
  return controls != nullptr ? controls->players_per_team() : 0;
}

// Has three outcomes: an error when the start fails, false when it succeeds without a world or
// with no ship slot filled, and true when at least one ship exists. Success alone therefore does
// not mean there are ships.
std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> QorvMatchRuntime::start_physical_ship_world(
    qorv_host_api::ProductHost& host) {
  if (auto started = runtime_->start_physical_ship_world(host); !started) return std::unexpected(started.error());
  const auto* world = runtime_->physical_world();
  if (world == nullptr) return false;
  return std::any_of(world->ships.begin(), world->ships.end(), [](const auto& ship) { return ship.has_value(); });
}

// The pointer is borrowed from the runtime and can be null, as the check in
// start_physical_ship_world shows. Fetch it anew after a start or a retire instead of keeping it.
qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* QorvMatchRuntime::physical_ship_world() {
  return runtime_->physical_world();
}

bool QorvMatchRuntime::retire_physical_ship_world() { return runtime_->retire_physical_ship_world(); }

std::expected<void, RuntimeError> QorvMatchRuntime::update_internal(qorv_host_api::ProductHost& host, float delta) {
  // Built afresh from direct_ for this one step; update_with_lobby runs the same step with a hook
  // from the caller.
  qorv_runtime::LobbyHook hook(direct_);
  if (auto stepped = runtime_->update_internal(host, delta, hook); !stepped) {
    return std::unexpected(runtime_error(stepped.error()));
  }
  return {};
}

RuntimeLastUpdate QorvMatchRuntime::last_update() const {
  const qorv_runtime::UpdateReport& report = runtime_->last_update_report();
  // Copies the figures out, so the result stays as it is when a later update changes the runtime's
  // report. The suspended number becomes a bool, with any value but 0 as true.
  return RuntimeLastUpdate{report.tick, report.accumulator, report.ticks_run, report.suspended != 0};
}

std::expected<void, RuntimeError> QorvMatchRuntime::update_with_lobby(qorv_host_api::ProductHost& host, float delta,
                                                                     qorv_runtime::LobbyHook hook) {
  if (auto stepped = runtime_->update_internal(host, delta, hook); !stepped) {
    return std::unexpected(runtime_error(stepped.error()));
  }
  return {};
}

std::expected<void, qorv_runtime::PowerGridAiAcceptanceError> QorvMatchRuntime::install_power_grid_ai_acceptance(
    std::uint64_t seed, std::uint32_t ticks) {
  return runtime_->install_power_grid_ai_acceptance(seed, ticks);
}

bool QorvMatchRuntime::has_power_grid_ai_acceptance() const { return runtime_->power_grid_ai_acceptance() != nullptr; }

std::optional<qorv_runtime::PowerGridAiEvidence> QorvMatchRuntime::take_power_grid_ai_evidence() {
  auto* acceptance = runtime_->power_grid_ai_acceptance();
  // Asking without an installed acceptance run is allowed and gives no value.
  if (acceptance == nullptr) return std::nullopt;
  return acceptance->take();
}

std::optional<std::string> QorvMatchRuntime::active_arena_id() const {
  const auto* arena = runtime_->arena();
  if (arena == nullptr) return std::nullopt;
  // Returns a copy of the id, so it stays valid after the arena is replaced.
  return arena->arena_id;
}

// The runtime's result is dropped on purpose of the signature: callers cannot learn from this call
// whether a match was retired.
void QorvMatchRuntime::retire_power_grid_match() { (void)runtime_->retire_power_grid_match(); }

void QorvMatchRuntime::shutdown() { runtime_->shutdown(); }

// Each call makes a new runtime of its own, owned by the caller, and the ship moves on into it.
std::unique_ptr<MatchRuntime> QorvMatchRuntimeFactory::create(std::optional<vevo_daza_dove::PreparedShip> initial_ship) {
  return std::make_unique<QorvMatchRuntime>(std::move(initial_ship));
}

std::unique_ptr<MatchRuntimeFactory> default_runtime_factory() { return std::make_unique<QorvMatchRuntimeFactory>(); }

}  // namespace qorv_server
