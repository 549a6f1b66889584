// The fixed-tick loop: frame time accumulates and is consumed in ticks of
// exactly 1/60 s, at most two per update, each running its sub-steps in a
// fixed order (lobby hook, strategic tick, bots, operator controls, control
// tick, physical step, remote input, acceptance observation).
#include <cmath>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/qorv_runtime.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using UpdateError = PhysicalShipWorldUpdateError;

// Every ship parked where it stands, both bodies switched off, when there is
// no match to run the physical step's own parking with.
std::expected<void, UpdateError> park_without_match(physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                                    qorv_host_api::PhysicsWorld& host) {
  // Empty slots are skipped. The first host failure ends the loop, leaving earlier ships parked
  // and later ones untouched.
  for (auto& slot : world.ships) {
    if (!slot) continue;
    qorv_host_api::PhysicsTransform parked = slot->transform;
    parked.linear_velocity = {};
    if (auto r = slot->set_native_transform(host, parked); !r) return std::unexpected(UpdateError::of(r.error()));
    if (auto r = slot->set_native_active(host, false); !r) return std::unexpected(UpdateError::of(r.error()));
    // The slot's fields are set here once both host calls have succeeded, so a refused call does
    // not mark the ship as parked.
    slot->shield_body_inactive = true;
    slot->transform = parked;
    slot->active = false;
    slot->materialization_elapsed_ticks = 0;
    slot->transform_changed = false;
  }
  return {};
}

}  // namespace

std::expected<double, RuntimeError> QorvRuntime::begin_update(float delta) {
  if (phase_ != RuntimePhase::Running) return std::unexpected(RuntimeError::invalid_lifecycle("update", phase_));
  // NaN, infinities and every negative value but -0.0 are refused.
  if (std::isinf(delta) || !(delta >= 0.0f)) return std::unexpected(RuntimeError::of(RuntimeError::Kind::InvalidDelta));
  return static_cast<double>(delta);
}

std::expected<void, RuntimeError> QorvRuntime::update_internal(qorv_host_api::PhysicsWorld& host, float delta,
                                                               LobbyHook hook) {
  const auto widened = begin_update(delta);
  if (!widened) return std::unexpected(widened.error());
  // The first update after a suspension counts as exactly one tick, whatever delta says, so a long
  // pause is not replayed as backlog.
  const double step = resumed_ ? kFixedTickSeconds : *widened;
  resumed_ = false;
  double acc = step + accumulator_;
  // Checked before storing, so an overflowing sum leaves the earlier accumulator in place.
  if (!std::isfinite(acc)) return std::unexpected(RuntimeError::of(FixedStepError::AccumulatorOverflow));
  if (backlog_clamp_) acc = std::fmin(acc, kBacklogCapSeconds);
  accumulator_ = acc;
  return run_ticks(&host, &hook);
}

// The update path without a host. It is refused while a physical world exists, because that
// world's step needs the host. The suspended flag is remembered in resumed_, which makes the next
// unsuspended call count as one tick.
std::expected<void, RuntimeError> QorvRuntime::update_with_suspension(float delta, bool suspended) {
  const auto widened = begin_update(delta);
  if (!widened) return std::unexpected(widened.error());
  if (worlds_.physical) return std::unexpected(RuntimeError::of(RuntimeError::Kind::PhysicalWorldRequiresHost));
  const bool resumed = resumed_;
  resumed_ = suspended;
  if (suspended) {
    // Suspending discards partly accumulated time and reports the current tick with none run.
    accumulator_ = 0.0;
    report_ = {tick_, 0.0, 0, 1};
    return {};
  }
  double acc = (resumed ? kFixedTickSeconds : *widened) + accumulator_;
  if (!std::isfinite(acc)) return std::unexpected(RuntimeError::of(FixedStepError::AccumulatorOverflow));
  if (backlog_clamp_) acc = std::fmin(acc, kBacklogCapSeconds);
  accumulator_ = acc;
  return run_ticks(nullptr, nullptr);
}

std::expected<void, RuntimeError> QorvRuntime::run_ticks(qorv_host_api::PhysicsWorld* host, LobbyHook* hook) {
  std::uint8_t ran = 0;
  // The tolerance accepts a sum that rounding left just short of a tick. With the backlog clamp
  // off and an empty accumulator, a 0.05 s frame holds three ticks: two run now and about 1/60 s
  // waits for the next call.
  while (ran < 2 && accumulator_ + kFixedTickTolerance >= kFixedTickSeconds) {
    const double at_start = accumulator_;
    // A failed tick returns before the time is taken off and tick_ is raised, so neither moves and
    // report_ keeps its previous value.
    if (auto r = tick_once(host, hook); !r) return r;
    // A tick admitted through the tolerance would leave a tiny negative remainder, hence the floor
    // at zero.
    accumulator_ = std::fmax(at_start - kFixedTickSeconds, 0.0);
    tick_ += 1;
    ++ran;
    // The observer runs after the tick has been counted. When it returns false, the remaining time
    // stays in the accumulator.
    if (tick_observer_ != nullptr && !(*tick_observer_)()) break;
  }
  report_ = {tick_, accumulator_, ran, 0};
  return {};
}

std::expected<void, RuntimeError> QorvRuntime::tick_once(qorv_host_api::PhysicsWorld* host, LobbyHook* hook) {
  const std::uint64_t t = tick_;
  // The last value is refused because both t + 1 and the later increment of tick_ would wrap to 0.
  if (t == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(RuntimeError::of(FixedStepError::TimelineOverflow));
  }
  // The mode is asked for once per tick, before the other sub-steps, and holds for all of them.
  // Without a hook the tick is active.
  const TickMode mode = hook != nullptr ? (*hook)() : TickMode::Active;
  const bool active = mode == TickMode::Active;
  auto* world = host != nullptr ? worlds_.physical.get() : nullptr;

  if (auto r = advance_strategic_tick(active, rules_.strategic_ticks_per_second, strategic_state_,
                                      match_ ? &*match_ : nullptr, world, collisions_);
      !r) {
    return r;
  }
  // Bots advance only in an active tick and when everything they read exists; otherwise they are
  // skipped without an error.
  if (active && !bots_suspended_ && arena_ && controls_ && match_ && bots_ && world != nullptr && initial_ship_) {
    const BotWorldTickInputs inputs{arena_->data,        *match_,
                                    *world,              *initial_ship_,
                                    *controls_,          worlds_.plasma.get(),
                                    worlds_.guided.get(), deployable_control_ ? &*deployable_control_ : nullptr,
                                    arena_epoch_};
    if (auto r = bots_->advance(inputs); !r) return std::unexpected(RuntimeError::of(r.error()));
  }
  advance_operator_strategic_controls(active, player_control(), match_ ? &*match_ : nullptr, relay_,
                                      deployable_control_ ? &*deployable_control_ : nullptr,
                                      arena_ ? &arena_->data : nullptr);
  // Not tied to the active flag, so control ticks go on in the other modes too.
  if (controls_) controls_->advance_control_tick();
  // The number this tick will have once complete: the first tick runs with t = 0 and passes on 1,
  // while tick_ itself is raised later in run_ticks.
  const std::uint64_t tick_counter = t + 1;
  if (world != nullptr) {
    if (auto r = step_physical_world(*host, mode, tick_counter); !r) return r;
  }
  if (controls_) controls_->consume_remote_input();
  PowerGridAiObservation observation;
  observation.arena = arena_ ? &*arena_ : nullptr;
  observation.match = match_ ? &*match_ : nullptr;
  observation.controls = controls_ ? &*controls_ : nullptr;
  observation.bots = bots_ ? &*bots_ : nullptr;
  observation.physical = worlds_.physical.get();
  observation.plasma = worlds_.plasma.get();
  observation.guided = worlds_.guided.get();
  observation.flares = worlds_.decoy_flares.get();
  observation.combat = worlds_.combat.get();
  observation.match_epoch = match_epoch_;
  observation.completed_fixed_ticks = tick_counter;
  observation.active = active;
  if (auto r = observe_power_grid_ai(acceptance_.get(), census_, observation); !r) {
    return std::unexpected(RuntimeError::of(r.error()));
  }
  return {};
}

std::expected<void, RuntimeError> QorvRuntime::step_physical_world(qorv_host_api::PhysicsWorld& host, TickMode mode,
                                                                   std::uint64_t tick_counter) {
  auto& world = *worlds_.physical;
  // Halted alone parks the ships; any other mode takes the full step and needs all the weapon
  // worlds.
  const bool parked = mode == TickMode::Halted;
  // Without controls or a match, parking can still be done directly, but a normal step is an
  // error. Missing controls are reported ahead of a missing match.
  if (!controls_ || !match_) {
    if (parked) {
      if (auto r = park_without_match(world, host); !r) return std::unexpected(RuntimeError::of(r.error()));
      return {};
    }
    return std::unexpected(RuntimeError::of(
        UpdateError::of(!controls_ ? UpdateError::Kind::MissingPlayer : UpdateError::Kind::MissingStrategicShip)));
  }
  if (!arena_) veva_varu::panic("physical world composition requires an arena");
  // A parked step may go without weapons, combat state and ship, so the pointers set in the
  // context below can be null in that case. The arena is required either way.
  if (!parked) {
    if (!worlds_.plasma) veva_varu::panic("physical world composition requires plasma weapons");
    if (!worlds_.beam) veva_varu::panic("physical world composition requires sustained Beam authority");
    if (!worlds_.guided) veva_varu::panic("physical world composition requires guided weapon authority");
    if (!worlds_.decoy_flares) veva_varu::panic("physical world composition requires decoy flare authority");
    if (!worlds_.combat) veva_varu::panic("physical world composition requires combat state");
    if (!initial_ship_) veva_varu::panic("physical world composition requires a ship");
  }
  PhysicalStepContext context{world,        host,  controls_->roster(), *match_, arena_->data, worlds_.combat.get(),
                              tick_counter, parked};
  context.plasma = worlds_.plasma.get();
  context.guided = worlds_.guided.get();
  context.ship = initial_ship_ ? &*initial_ship_ : nullptr;
  context.flares = worlds_.decoy_flares.get();
  context.beam = worlds_.beam.get();
  // The qualified name is needed because the member function of the same name would hide the free
  // one.
  if (auto r = qorv_runtime::step_physical_world(context); !r) return std::unexpected(RuntimeError::of(r.error()));
  return {};
}

}  // namespace qorv_runtime
