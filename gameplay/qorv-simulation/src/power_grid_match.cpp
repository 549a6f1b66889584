// Creation, the event ring, the strategic tick and the energy queries of the
// match.
#include "qorv_simulation/power_grid_match.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qorv_simulation/ship_energy.h"
#include "staging_pad_bay.h"
#include "veva_varu/panic.h"
#include "veva_varu/int_math.h"

namespace qorv_simulation {
namespace {

// Rules the match cannot run with: shares and limits out of their range, and
// zeros that would make the ring unbounded, a structure never complete, or
// divide by zero in capture progress and hangar scoring.
bool inconsistent(const MatchRules& rules) {
  return rules.contested_share_permille > 1000 || rules.contested_drain_limit_milli < 0 || rules.event_capacity == 0 ||
         rules.construction_ticks[kRelayRule] == 0 || rules.construction_ticks[kPowerCoreRule] == 0 ||
         rules.capture_duration_ticks == 0 || rules.hangar_integrity == 0;
}

MatchEventKind event_kind(NetworkTransitionKind transition) {
  switch (transition) {
    case NetworkTransitionKind::Screened: return MatchEventKind::RelayShieldScreened;
    case NetworkTransitionKind::Exposed: return MatchEventKind::RelayShieldExposed;
    case NetworkTransitionKind::Collapsed: return MatchEventKind::RelayShieldCollapsed;
    case NetworkTransitionKind::Recharging: return MatchEventKind::RelayShieldRecharging;
    case NetworkTransitionKind::Restored: return MatchEventKind::RelayShieldRestored;
  }
  // Reached for a value that none of the cases names.
  return MatchEventKind::RelayShieldExposed;
}

}  // namespace

std::expected<PowerGridMatch, MatchCreationError> PowerGridMatch::create(PowerGridTopology topology,
                                                                        const MatchRules& rules, SideAssignment side,
                                                                        std::uint64_t fleet_capacity) {
  // Everything is checked before the constructor runs, because the fleet's constructor panics on a
  // capacity of 0 or above the limit, while callers of create() get an error value. The capacity
  // is also compared as 64 bits, before it is narrowed to size_t.
  if (inconsistent(rules)) return std::unexpected(MatchCreationError{MatchCreationErrorKind::InconsistentRules});
  if (fleet_capacity == 0) return std::unexpected(MatchCreationError{MatchCreationErrorKind::ZeroFleetCapacity});
  if (fleet_capacity > kMaxFleetCapacity) {
    return std::unexpected(MatchCreationError{MatchCreationErrorKind::FleetCapacityExceeded, kMaxFleetCapacity});
  }
  return PowerGridMatch(std::move(topology), rules, side, static_cast<std::size_t>(fleet_capacity));
}

PowerGridMatch::PowerGridMatch(PowerGridTopology topology, const MatchRules& rules, SideAssignment side,
                               std::size_t fleet_capacity)
    : deployables_(kDeployableTuning),
      network_(std::move(topology), rules, side),
      fleet_(rules, fleet_capacity),
      rules_(rules),
      event_capacity_(rules.event_capacity) {
  service_samples_ = veva_varu::BoundedVec<DeployableServiceSample>::with_capacity(kDeployableSlots);
  events_ = veva_varu::BoundedVec<MatchEvent>::with_capacity(rules.event_capacity);
  respawn_queue_ = veva_varu::BoundedVec<ActorHandle>::with_capacity(fleet_capacity);
  // One entry for each socket, naming who gets the credit when its construction completes. The
  // count is read from network_ because the topology argument has been moved from.
  builders_.resize(network_.topology().sockets().size());
}

// Events -------------------------------------------------------------------

void PowerGridMatch::push_event(MatchEventKind kind, Team team, std::optional<ActorHandle> actor, EventTarget target,
                                std::uint32_t absorbed) {
  // Stamps the current last_sequence_ without advancing it, so several events can carry the same
  // sequence. actor_present tells handle 0 from no actor, since both store 0 in actor.
  const MatchEvent event{.tick = tick_,
                         .sequence = last_sequence_,
                         .absorbed_damage = absorbed,
                         .target = target,
                         .kind = kind,
                         .team = team,
                         .actor_present = actor.has_value(),
                         .actor = actor.value_or(0)};
  // Counts every event pushed, including those the ring has since overwritten, and stays at the
  // maximum instead of wrapping.
  if (event_count_ != std::numeric_limits<std::uint64_t>::max()) ++event_count_;
  if (events_.push(event)) return;
  // The ring is full, so the oldest event, at event_head_, is replaced and the head moves to the
  // next oldest. With room for 4, the fifth event lands in slot 0 and the head becomes 1.
  events_[event_head_] = event;
  event_head_ = event_head_ + 1 == events_.size() ? 0 : event_head_ + 1;
}

void PowerGridMatch::credit(std::optional<ActorHandle> actor, std::uint64_t FleetShipCounters::* field) {
  if (!actor) return;
  // The member pointer picks which counter to raise, so one function serves all 64-bit counters. A
  // handle outside the roster is ignored.
  if (FleetShipCounters* counters = fleet_.counters_mut(*actor)) {
    counters->*field = veva_varu::saturating_add<std::uint64_t>(counters->*field, 1);
  }
}

std::size_t PowerGridMatch::powered_structures(Team team, SocketIndex except) const {
  const auto sockets = network_.sockets();
  std::size_t count = 0;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // Adds 1 or 0 for each socket. The socket passed as except is left out even if it would
    // qualify.
    count += i != except && sockets[i].owner == team && sockets[i].powered && sockets[i].operational();
  }
  return count;
}

void PowerGridMatch::emit(MatchEventKind kind, Team team, ActorHandle actor, EventTarget target) {
  push_event(kind, team, actor, target);
}

void PowerGridMatch::emit_transition(NetworkTransition transition) {
  push_event(event_kind(transition.kind()), transition.team(), std::nullopt, EventTarget::at_socket(transition.socket()));
}

MatchEventRuns PowerGridMatch::events() const {
  const std::span<const MatchEvent> all = events_.as_slice();
  // The two runs read one after the other give the events from oldest to newest. Until the ring
  // first fills, the head is 0 and the second run is empty.
  return {all.subspan(event_head_), all.first(event_head_)};
}

// The strategic tick ---------------------------------------------------------

std::expected<void, MatchTickError> PowerGridMatch::advance_tick_with_deployable_collisions(
    std::span<const DeployableCollisionInput> collisions) {
  // A finished match accepts further ticks without changing anything, and reports success.
  if (outcome_.complete) return {};
  if (tick_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(MatchTickError::TimelineOverflow);
  ++tick_;

  const NetworkTickResult network = network_.advance_tick();
  for (const ConstructionCompleted& done : network.completed) {
    push_event(MatchEventKind::ConstructionComplete, done.owner, std::nullopt, EventTarget::at_socket(done.socket));
    if (done.socket < builders_.size()) {
      // Only relays earn the builder a credit, but the entry is cleared for any structure so that
      // a later build on the socket does not inherit the old builder.
      if (done.structure == PowerGridStructureKind::Relay) credit(builders_[done.socket], &FleetShipCounters::relays_built);
      builders_[done.socket].reset();
    }
  }
  for (const NetworkTransition transition : network.transitions) emit_transition(transition);

  // Checked before the samples are built, which lets build_service_samples() rely on one input at
  // most for each deployable.
  if (const auto checked = check_collision_inputs(collisions); !checked) return checked;
  build_service_samples(collisions);
  if (const auto advanced = deployables_.advance_tick(service_samples_.as_slice()); !advanced) {
    // The cast carries the error over by its number, so the error values of the deployables have
    // to match those of MatchTickError.
    return std::unexpected(static_cast<MatchTickError>(advanced.error()));
  }

  add_structure_score();
  // Runs before the energy service, so a ship brought back in this tick is already active when
  // that service starts.
  if (const auto respawned = respawn_ships(); !respawned) return respawned;
  if (!fleet_.advance_clock()) return std::unexpected(MatchTickError::TimelineOverflow);
  if (!service_ship_energy(network_, fleet_, rules_)) return std::unexpected(MatchTickError::InvariantViolation);
  if (const auto captured = advance_captures(); !captured) return captured;
  clear_invalid_tactical_designations();
  // Comes last, so a match that an earlier step of this tick has completed is not resolved a
  // second time as a timeout.
  if (!outcome_.complete && tick_ >= network_.topology().match_duration_ticks()) resolve_timeout();
  return {};
}

std::expected<void, MatchTickError> PowerGridMatch::check_collision_inputs(
    std::span<const DeployableCollisionInput> collisions) const {
  // The limit also bounds the pairwise search for repeated ids below.
  if (collisions.size() > kDeployableSlots) return std::unexpected(MatchTickError::DeployableTooManyInputs);
  for (std::size_t i = 0; i < collisions.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (collisions[j].id == collisions[i].id) return std::unexpected(MatchTickError::DeployableRepeatedId);
    }
    const DeployableState* slot = deployables_.slot(collisions[i].id);
    if (slot == nullptr || is_down(slot->phase)) return std::unexpected(MatchTickError::DeployableUnknownId);
  }
  return {};
}

void PowerGridMatch::build_service_samples(std::span<const DeployableCollisionInput> collisions) {
  service_samples_.clear();
  // The budget of one socket is the smaller of the two limits, and the deployables there that need
  // service share it.
  const std::uint32_t budget = std::min(rules_.friendly_field_peak_milli, deployables_.tuning().service_budget_milli);
  const auto slots = deployables_.slots();
  const auto sockets = network_.sockets();
  const auto needs_service = [this](const DeployableState& s) {
    return s.phase == DeployablePhase::Constructing ||
           (s.phase == DeployablePhase::Operational &&
            s.charge_milli < deployables_.tuning().kind(s.configuration).charge_capacity_milli);
  };
  for (const DeployableState& s : slots) {
    if (!s.occupied() || is_down(s.phase)) continue;
    DeployableServiceSample sample{.id = s.id};
    if (s.socket < sockets.size()) {
      const SocketState& host = sockets[s.socket];
      // The host has to belong to the deployable's team, have power and hull left, and be fully
      // built; a captured or unfinished socket gives no service.
      sample.powered = host.owner == s.team && host.powered && host.hull > 0 && host.progress_permille == 1000;
    }
    if (sample.powered && budget > 0 && needs_service(s)) {
      // Splits the budget without losing the remainder: the lowest ids get one unit more. A budget
      // of 100 shared by ids 4, 7 and 9 gives 34, 33 and 33. The deployable counts itself, so
      // sharing is at least 1 and the division is defined.
      std::uint32_t sharing = 0, before = 0;
      for (const DeployableState& other : slots) {
        if (!other.occupied() || is_down(other.phase) || other.socket != s.socket || other.team != s.team ||
            !needs_service(other)) {
          continue;
        }
        ++sharing;
        before += other.id < s.id;
      }
      sample.quota = budget / sharing + (before < budget % sharing ? 1 : 0);
    }
    // A settled deployable is clear without any input. For others the caller's input decides, and
    // without one the sample keeps its default.
    if (s.occupancy == DeployableOccupancy::Settled) {
      sample.clear = true;
    } else {
      for (const DeployableCollisionInput& input : collisions) {
        if (input.id == s.id) sample.clear = input.clear;
      }
    }
    // Each slot adds one sample at most and the buffer was sized to kDeployableSlots, so a failed
    // push means that the two no longer agree.
    if (!service_samples_.push(sample)) veva_varu::panic("power-grid service samples are full");
  }
}

void PowerGridMatch::add_structure_score() {
  for (const Team team : {Team::A, Team::B}) {
    std::uint64_t count = 0;
    for (const SocketState& s : network_.sockets()) {
      // Power is not required: a finished structure with hull left scores even while it is
      // unpowered.
      count += s.owner == team && s.structure != PowerGridStructureKind::None && s.progress_permille == 1000 &&
               s.hull > 0;
    }
    count = std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max());
    std::uint64_t& score = team_scores_[static_cast<std::size_t>(team)];
    // Both steps saturate, so a very high score stays at the maximum rather than wrapping to a low
    // one.
    score = veva_varu::saturating_add(score, veva_varu::saturating_mul(count, std::uint64_t{rules_.structure_score_per_tick}));
  }
}

std::optional<std::size_t> PowerGridMatch::team_hangar(Team team) const {
  for (std::size_t h = 0; h < 2; ++h) {
    if (network_.hangars()[h].team == team) return h;
  }
  return std::nullopt;
}

bool PowerGridMatch::pad_blocked(const PowerGridStagingPad& pad) const {
  const auto ships = fleet_.ships();
  // Active ships of both teams block a pad; inactive ones do not, whatever position they still
  // hold.
  return std::any_of(ships.begin(), ships.end(),
                     [&pad](const ShipState& ship) { return ship.active && detail::in_pad_bay(pad, ship.position); });
}

// Works in three passes: count down, queue the ships that are due, then place them. Placing
// follows roster order, so when pads are short the lower actor ids go first.
std::expected<void, MatchTickError> PowerGridMatch::respawn_ships() {
  std::array<bool, 2> alive{};
  for (const Team team : {Team::A, Team::B}) {
    const auto hangar = team_hangar(team);
    alive[static_cast<std::size_t>(team)] = hangar && network_.hangars()[*hangar].integrity > 0;
  }
  const auto hangar_alive = [&alive](Team team) { return team == Team::A || team == Team::B ? alive[static_cast<std::size_t>(team)] : false; };
  for (ShipState& ship : fleet_.ships_mut()) {
    // The countdown stands still while the team's hangar is destroyed. A ship going from 1 to 0
    // here is queued and can return in this same tick.
    if (!ship.active && ship.respawn_countdown > 0 && hangar_alive(ship.team)) --ship.respawn_countdown;
  }
  // Rebuilt on every tick, so a ship passed over below needs no bookkeeping to be tried again.
  respawn_queue_.clear();
  for (const ShipState& ship : fleet_.ships()) {
    if (!ship.active && ship.respawn_countdown == 0 && !respawn_queue_.push(ship.handle)) {
      return std::unexpected(MatchTickError::InvariantViolation);
    }
  }
  for (const ActorHandle handle : respawn_queue_) {
    const ShipState* queued = fleet_.ship_by_handle_mut(handle);
    if (queued == nullptr) return std::unexpected(MatchTickError::InvariantViolation);
    if (!hangar_alive(queued->team)) continue;
    const std::size_t side = *team_hangar(queued->team);
    // The index found among the network's hangars is used for the topology's hangars and for
    // pad_cursor_ too, so all three have to keep the same order.
    const auto& pads = network_.topology().hangars()[side].staging_pads;
    // The home position is used only when the hangar has no staging pads.
    PlanarPosition spawn = queued->home_position;
    if (!pads.empty()) {
      const std::size_t count = pads.size();
      // The search starts where the last respawn left off and goes round once, which spreads ships
      // over the pads. With 3 pads, the cursor at 2 and pad 2 blocked, pad 0 is taken and the
      // cursor becomes 1.
      const std::size_t start = static_cast<std::size_t>(pad_cursor_[side] % count);
      std::optional<std::size_t> taken;
      for (std::size_t i = 0; i < count && !taken; ++i) {
        const std::size_t k = (start + i) % count;
        // Ships placed earlier in this loop are already active, so they count as blocking as well.
        if (!pad_blocked(pads[k])) taken = k;
      }
      // With every pad blocked the ship stays inactive with its countdown at 0 and tries again on
      // the next tick.
      if (!taken) continue;
      pad_cursor_[side] = *taken + 1 == count ? 0 : *taken + 1;
      spawn = pads[*taken].position;
    }
    ShipState* ship = fleet_.ship_by_handle_mut(handle);
    if (ship == nullptr || ship->active || ship->respawn_countdown != 0) {
      return std::unexpected(MatchTickError::InvariantViolation);
    }
    ship->active = true;
    ship->position = spawn;
    // Only the energy is refilled; the ordnance cells stay as they were.
    ship->energy = rules_.max_energy_milli;
    push_event(MatchEventKind::ShipRespawned, ship->team, handle, EventTarget::none());
  }
  return {};
}

std::uint64_t PowerGridMatch::next_sequence() const {
  // Works out the next number without storing it. After 2^63 - 1 it starts again at 1, as the
  // fleet's launch sequences do.
  return last_sequence_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 1 ? 1
                                                                                                 : last_sequence_ + 1;
}

// Energy ----------------------------------------------------------------------

std::optional<FriendlyField> PowerGridMatch::friendly_field(Team team, std::int32_t x, std::int32_t y) const {
  // The namespace has to be written out here and in the methods below: inside the class the plain
  // name finds the member itself, which hides the free function.
  return qorv_simulation::friendly_field(network_, rules_, team, {x, y});
}

std::optional<HostileField> PowerGridMatch::hostile_power_field_at(Team team, std::int32_t x, std::int32_t y) const {
  return qorv_simulation::hostile_power_field_at(network_, rules_, team, {x, y});
}

bool PowerGridMatch::hangar_emergency_supply_active(Team team, std::int32_t x, std::int32_t y) const {
  return qorv_simulation::hangar_emergency_supply_active(network_, rules_, team, {x, y});
}

std::int32_t PowerGridMatch::energy_flow_at(Team team, std::int32_t x, std::int32_t y) const {
  return qorv_simulation::energy_flow_at(network_, rules_, team, {x, y});
}

std::uint8_t PowerGridMatch::hostile_power_envelope_count_between(Team team, std::int32_t x1, std::int32_t y1,
                                                                  std::int32_t x2, std::int32_t y2) const {
  return qorv_simulation::hostile_power_envelope_count_between(network_, rules_, team, {x1, y1}, {x2, y2});
}

std::expected<void, FleetMutationError> PowerGridMatch::spend_weapon_energy(ActorHandle handle, std::uint32_t amount) {
  return qorv_simulation::spend_weapon_energy(fleet_, handle, amount);
}

}  // namespace qorv_simulation
