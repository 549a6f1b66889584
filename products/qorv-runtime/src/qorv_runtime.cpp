// The runtime's creators and lifecycle operations, and the control input
// that enters its slots between ticks.
#include "qorv_runtime/qorv_runtime.h"

#include <cmath>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/runtime_inputs.h"
#include "veva_varu/int_math.h"

namespace qorv_runtime {
namespace {

// Twice this is 24, the largest roster create_authority asks for. The limit is also spelled out in
// the error text below, which has to change with it.
constexpr std::uint8_t kMaxPlayersPerTeam = 12;

// Copies out the identifying fields, so it must be called before the arena is moved from.
ArenaIdentity identity_of(const qorv_arena_data::PreparedArena& arena) {
  return {arena.arena_id, arena.artifact_sha256, arena.source_gameplay_sha256, arena.schema_version};
}

}  // namespace

std::string message(const RuntimeCreationError& error) {
  using Kind = RuntimeCreationError::Kind;
  switch (error.kind) {
    case Kind::PlayersPerTeam:
      return "runtime roster must contain 1..12 players per team";
    case Kind::Lifecycle:
      return message(error.lifecycle);
    case Kind::MatchStart:
      return message(error.match);
    case Kind::BotStart:
      return message(error.bots);
  }
  // Reached only if kind holds a value outside the enumerators; it gives such an error a text
  // instead of running off the end.
  return "runtime roster must contain 1..12 players per team";
}

QorvRuntime::QorvRuntime() = default;
QorvRuntime::~QorvRuntime() = default;

// Builds a runtime that is ready to tick, in an order its steps depend on: the arena goes first
// because replace_arena refuses once a match exists, and the bots come after arena, controls and
// match because they need all of them. Leaving out the initial ship therefore fails at the bot
// step. Any failure destroys the half-built runtime on return. The physical world is not started
// here.
std::expected<std::unique_ptr<QorvRuntime>, RuntimeCreationError> QorvRuntime::create_authority(
    qorv_arena_data::PreparedArena arena, std::optional<vevo_daza_dove::PreparedShip> initial_ship,
    const AuthoritySetup& setup) {
  RuntimeCreationError error;
  if (setup.players_per_team < 1 || setup.players_per_team > kMaxPlayersPerTeam) {
    error.kind = RuntimeCreationError::Kind::PlayersPerTeam;
    error.players_per_team = setup.players_per_team;
    return std::unexpected(error);
  }
  std::unique_ptr<QorvRuntime> runtime = create_empty_authority(std::move(initial_ship), setup.materialization_flag);
  // Has to be in place before start_bot_world, which reads the seed once when it creates the bots.
  runtime->battle_seed_override_ = setup.battle_seed_override;
  const auto lifecycle = [&](RuntimeError e) {
    error.kind = RuntimeCreationError::Kind::Lifecycle;
    error.lifecycle = std::move(e);
    return std::unexpected(error);
  };
  if (auto r = runtime->replace_arena(std::move(arena)); !r) return lifecycle(r.error());
  if (auto r = runtime->start_player_control_world(setup.players_per_team); !r) return lifecycle(r.error());
  if (auto r = runtime->start_power_grid_match(static_cast<std::uint8_t>(2 * setup.players_per_team), 0); !r) {
    error.kind = RuntimeCreationError::Kind::MatchStart;
    error.match = r.error();
    return std::unexpected(error);
  }
  if (auto r = runtime->start_bot_world(); !r) {
    error.kind = RuntimeCreationError::Kind::BotStart;
    error.bots = r.error();
    return std::unexpected(error);
  }
  // Comes last because it leaves the Created phase, the only one in which
  // start_player_control_world is accepted.
  if (auto r = runtime->initialize(); !r) return lifecycle(r.error());
  return runtime;
}

// Yields a runtime still in the Created phase, with no arena, controls, match or bots; the caller
// starts what it needs.
std::unique_ptr<QorvRuntime> QorvRuntime::create_prediction() {
  std::unique_ptr<QorvRuntime> runtime(new QorvRuntime());
  runtime->backlog_clamp_ = true;
  runtime->materialization_flag_ = 1;
  return runtime;
}

std::unique_ptr<QorvRuntime> QorvRuntime::create_empty_authority(std::optional<vevo_daza_dove::PreparedShip> initial_ship,
                                                                std::uint8_t materialization_flag) {
  std::unique_ptr<QorvRuntime> runtime(new QorvRuntime());
  runtime->materialization_flag_ = materialization_flag;
  runtime->initial_ship_ = std::move(initial_ship);
  return runtime;
}

// Swaps in a new arena and gives the old one back to the caller inside the activation. A stopped
// runtime refuses, and so does one with a match.
std::expected<ArenaActivation, RuntimeError> QorvRuntime::replace_arena(qorv_arena_data::PreparedArena arena) {
  if (phase_ == RuntimePhase::Stopped)
    return std::unexpected(RuntimeError::invalid_lifecycle("activate an arena", phase_));
  if (match_) return std::unexpected(RuntimeError::retained_match(retained_ ? retained_->arena_epoch : arena_epoch_));
  // Built before any member changes, so that a failure leaves the old arena, its epoch and its
  // control world in place.
  auto control = AuthoritativeDeployableControlWorld::try_for(arena.data);
  if (!control) return std::unexpected(RuntimeError::of(control.error()));
  ArenaActivation activation;
  activation.identity = identity_of(arena);
  // The old identity is read before the move, which may empty the fields it comes from.
  if (arena_) {
    activation.previous_identity = identity_of(*arena_);
    activation.previous = std::move(arena_);
  }
  // The epoch grows by one for each successful activation, even when the same arena is installed
  // again, and stays at its maximum instead of wrapping to an old value.
  arena_epoch_ = veva_varu::saturating_add<std::uint64_t>(arena_epoch_, 1);
  arena_ = std::move(arena);
  deployable_control_ = std::move(*control);
  activation.arena_epoch = arena_epoch_;
  return activation;
}

std::optional<ArenaIdentity> QorvRuntime::active_arena() const {
  if (!arena_) return std::nullopt;
  return identity_of(*arena_);
}

std::expected<PlayerControlWorldStart, RuntimeError> QorvRuntime::start_player_control_world(
    std::uint8_t players_per_team) {
  if (phase_ != RuntimePhase::Created) {
    return std::unexpected(RuntimeError::invalid_lifecycle("start the player-control world", phase_));
  }
  // A second call succeeds but keeps the existing world, so a different players_per_team is
  // ignored.
  if (controls_) return PlayerControlWorldStart::AlreadyActive;
  controls_.emplace(players_per_team);
  return PlayerControlWorldStart::Started;
}

// Allowed before or after initialize, but not once stopped. The checks run in a fixed order and
// the first one that fails is reported: with both arena and ship absent the answer is NoArena.
std::expected<void, BotWorldStartError> QorvRuntime::start_bot_world() {
  using Kind = BotWorldStartError::Kind;
  BotWorldStartError error;
  const auto fail = [&](Kind kind) {
    error.kind = kind;
    error.phase = phase_;
    return std::unexpected(error);
  };
  if (phase_ == RuntimePhase::Stopped) return fail(Kind::InvalidLifecycle);
  if (bots_) return fail(Kind::AlreadyActive);
  if (!arena_) return fail(Kind::NoArena);
  if (!initial_ship_) return fail(Kind::NoShip);
  if (!match_) return fail(Kind::NoMatch);
  if (!controls_) return fail(Kind::NoControlWorld);
  // An override wins, even one of 0. Without it the seed comes from the arena id alone, so the
  // same arena gives the same seed again.
  const std::uint64_t seed = battle_seed_override_.value_or(arena_battle_seed(arena_->arena_id));
  auto world = AuthoritativeBotWorld::create(*controls_, *match_, *arena_, arena_->artifact_sha256, seed);
  if (!world) return std::unexpected(world.error());
  bots_ = std::move(*world);
  // The new bots number their command frames from 1 again; the slots they
  // drive forget the frames of the bots before them.
  controls_->restart_bot_commands();
  return {};
}

// Calling it again while running succeeds and changes nothing, but a stopped runtime cannot be
// revived.
std::expected<void, RuntimeError> QorvRuntime::initialize() {
  if (phase_ == RuntimePhase::Stopped) return std::unexpected(RuntimeError::invalid_lifecycle("initialize", phase_));
  phase_ = RuntimePhase::Running;
  return {};
}

// Drops the bots before the controls they were created from. The arena, the match and the physical
// world stay, so the host bodies are released only by retire_physical_ship_world or when the
// runtime is destroyed.
void QorvRuntime::shutdown() {
  acceptance_.reset();
  bots_.reset();
  bots_suspended_ = false;
  relay_.reset();
  if (deployable_control_) deployable_control_->reset();
  controls_.reset();
  worlds_.combat.reset();
  phase_ = RuntimePhase::Stopped;
}

std::expected<void, PhysicalShipWorldStartError> QorvRuntime::start_physical_ship_world(
    qorv_host_api::PhysicsWorld& host) {
  // Lives on this stack frame and is passed by pointer, so the inputs are good for this one call
  // only.
  const ShipProductView ships{initial_ship()};
  PhysicalWorldStartInputs inputs;
  inputs.phase = phase_;
  inputs.world_present = worlds_.physical != nullptr;
  inputs.roster = controls_ ? &controls_->roster() : nullptr;
  inputs.match = match();
  inputs.arena = arena_ ? &arena_->data : nullptr;
  inputs.ships = &ships;
  inputs.hero_debris = materialization_flag_ != 0;
  auto started = qorv_runtime::start_physical_ship_world(inputs, host);
  if (!started) return std::unexpected(started.error());
  // Success can come without any worlds, and then the present ones are left untouched.
  if (*started) worlds_ = std::move(**started);
  return {};
}

bool QorvRuntime::retire_physical_ship_world() {
  // What refers to host bodies goes before the world that owns them.
  worlds_.combat.reset();
  worlds_.guided.reset();
  worlds_.decoy_flares.reset();
  worlds_.beam.reset();
  worlds_.plasma.reset();
  // Read before the reset, so the caller learns whether there was a physical world to retire. The
  // final assignment returns the remaining members to their defaults.
  const bool existed = worlds_.physical != nullptr;
  worlds_.physical.reset();
  worlds_ = StartedPhysicalWorlds{};
  return existed;
}

// Marks a slot only if it lies in range and has a control state. The mark stays until
// clear_ship_bound_worlds.
bool QorvRuntime::select_ship_frame(std::size_t slot) {
  if (!controls_ || slot >= selected_frames_.size() || !controls_->slot(slot)) return false;
  selected_frames_[slot] = true;
  return true;
}

// Controls, match and arena survive, so start_bot_world and start_physical_ship_world can be
// called again afterwards. The result tells whether a physical world was there.
bool QorvRuntime::clear_ship_bound_worlds() {
  selected_frames_.fill(false);
  if (deployable_control_) deployable_control_->reset();
  bots_.reset();
  return retire_physical_ship_world();
}

// Returns false without touching the match when there is none or it already has an outcome, so a
// timeout cannot replace a finished result.
bool QorvRuntime::resolve_match_timeout() {
  if (!match_ || match_->outcome().complete) return false;
  match_->resolve_timeout();
  return true;
}

// Discards time saved up but not yet simulated, so a pause is not made good by a burst of ticks.
// The tick number carries on from where it was.
void QorvRuntime::restart_fixed_step() {
  accumulator_ = 0.0;
  resumed_ = true;
  report_ = {tick_, 0.0, 0, 0};
}

// Attaches the acceptance run to a fully started authority. It checks for an earlier installation,
// then for missing worlds, then the roster, then the seed, and changes nothing unless all of them
// pass.
std::expected<void, PowerGridAiAcceptanceError> QorvRuntime::install_power_grid_ai_acceptance(
    std::uint64_t seed, std::uint32_t duration_ticks) {
  using Kind = PowerGridAiAcceptanceError::Kind;
  if (acceptance_) return std::unexpected(PowerGridAiAcceptanceError::of(Kind::AlreadyInstalled));
  if (!arena_ || !controls_ || !bots_ || !match_ || !worlds_.physical) {
    return std::unexpected(PowerGridAiAcceptanceError::of(Kind::IncompleteAuthorityGraph));
  }
  // The top bit is masked off before the comparison, so 0x8C also counts as 12. The loop then
  // stops at the first slot that is empty or not driven by a bot.
  bool twelve = (controls_->players_per_team() & 0x7Fu) == 12;
  for (std::size_t slot = 0; twelve && slot < kPowerGridAiBots; ++slot) {
    const auto& state = controls_->slot(slot);
    twelve = state && state->authority == PlayerControlAuthority::Bot;
  }
  if (!twelve) return std::unexpected(PowerGridAiAcceptanceError::of(Kind::NotTwelveBotOwnedPlayersPerTeam));
  // On a mismatch the error carries the requested seed in value and the seed the bots really use
  // in other.
  if (const std::uint64_t bot_seed = bots_->snapshot().seed; bot_seed != seed) {
    PowerGridAiAcceptanceError error = PowerGridAiAcceptanceError::of(Kind::SeedMismatch);
    error.value = seed;
    error.other = bot_seed;
    return std::unexpected(error);
  }
  acceptance_ = std::make_unique<PowerGridAiAcceptance>(seed, duration_ticks);
  return {};
}

// Refused once bots exist or the phase has moved on, since the seed has been used by then or soon
// will be. Passing no seed goes back to the one derived from the arena.
bool QorvRuntime::set_battle_seed_override(std::optional<std::uint64_t> seed) {
  if (phase_ != RuntimePhase::Created || bots_) return false;
  battle_seed_override_ = seed;
  return true;
}

// Deals a ship exactly its remaining shield and armor. It returns false for a ship that is already
// destroyed or inactive, and an error when there is no such ship.
std::expected<bool, PhysicalShipWorldUpdateError> QorvRuntime::debug_destroy_physical_ship(std::uint8_t slot) {
  using Error = PhysicalShipWorldUpdateError;
  if (!worlds_.physical || !match_ || slot >= worlds_.physical->ships.size() || !worlds_.physical->ships[slot]) {
    return std::unexpected(Error::of(Error::Kind::MissingPlayer));
  }
  auto& ship = *worlds_.physical->ships[slot];
  if (!ship.active || !(ship.armor > 0.0f)) return false;
  const float damage = ship.shield + ship.armor;
  if (!std::isfinite(damage)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("ship damage")));
  }
  if (damage < 0.0f) return std::unexpected(Error::of(qorv_simulation::SimulationInputError::out_of_range("ship damage")));
  // The match is told first, so that a refusal there returns with the ship's shield, armor and
  // active flag unchanged.
  if (auto destroyed = match_->destroy_physical_ship(ship.fleet_handle); !destroyed) {
    return std::unexpected(Error::of(destroyed.error()));
  }
  // The shield pays first and the armor takes the rest. With 50 shield and 100 armor the damage is
  // 150, of which 50 is absorbed and 100 brings the armor to 0. The active flag is cleared
  // separately, so the ship is out even if rounding leaves a trace of armor.
  const float absorbed = std::fmin(ship.shield, damage);
  ship.shield -= absorbed;
  ship.armor -= std::fmin(ship.armor, damage - absorbed);
  ship.active = false;
  ship.transform_changed = true;
  return true;
}

std::expected<PlayerControlSnapshot, PlayerControlRejection> QorvRuntime::apply_player_control(
    const ControlInput& input) {
  // There are no controls before start_player_control_world or after shutdown, and input arriving
  // then is rejected instead of being stored.
  if (!controls_) return std::unexpected(PlayerControlRejection::Unavailable);
  return controls_->apply(input);
}

std::expected<AppliedBotCommand, BotCommandApplyError> QorvRuntime::apply_bot_command_with_deployable(
    std::uint8_t slot, const qorv_simulation_ai::BotCommand& command,
    const std::optional<qorv_protocol::DeployableRequest>& deployable) {
  if (!controls_) return std::unexpected(BotCommandApplyError{BotCommandApplyError::Kind::WorldUnavailable});
  return controls_->apply_bot_command_with_deployable(slot, command, deployable);
}

std::optional<PlasmaLaunchEvent> QorvRuntime::latest_plasma_launch() const {
  return qorv_runtime::latest_plasma_launch(worlds_.plasma.get());
}

std::optional<PlasmaImpactEvent> QorvRuntime::latest_plasma_impact() const {
  return qorv_runtime::latest_plasma_impact(worlds_.plasma.get());
}

std::optional<GuidedLaunchEvent> QorvRuntime::latest_guided_launch() const {
  if (!worlds_.guided) return std::nullopt;
  return worlds_.guided->latest_guided_launch();
}

std::optional<DecoyFlareLaunchEvent> QorvRuntime::latest_decoy_flare_launch() const {
  if (!worlds_.decoy_flares) return std::nullopt;
  return worlds_.decoy_flares->latest_decoy_flare_launch();
}

}  // namespace qorv_runtime
