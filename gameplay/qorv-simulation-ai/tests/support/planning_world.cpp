/*
 * Runs a complete planning match without the real bot world. The constructor loads the arena,
 * registers both teams and sizes every reusable buffer. Each advance() then may step the match and
 * runs advance_team for A and B in turn: earlier hits go to the team's director, a plan is made if
 * one is due, and act() turns each bot's assignment into at most one match command. Hits accepted
 * there wait in damage_ until that team's next turn. After its bots have acted, a team's plan and
 * cut lease are folded into the digest, so two runs can be compared by one number.
 */
#include "planning_world.h"

#include <algorithm>
#include <cstdlib>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_testing/files.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai::test_support {
namespace {

using namespace qorv_simulation;

constexpr std::uint32_t kFixedTicksPerSecond = 60;
constexpr std::uint32_t kCutArrivalRadius = 240;
constexpr std::uint32_t kDefenceArrivalRadius = 100;
// How far a bot moves per fixed tick: one 24 m cell of the default arena in
// eight ticks. The rules' radii (command, capture, defence alert) are fixed
// in metres, so a slower bot spends the soak building out to the centre
// and then defending every relay from the enemies parked on theirs, and
// hardly ever reaches a cut.
constexpr std::int64_t kStepMetres = 3;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
constexpr std::size_t kBotsPerTeam = 6;
// Reserved once per team. act() reports an error when the list is full instead of letting the
// vector grow.
constexpr std::size_t kDamageSlots = 256;

std::unique_ptr<PowerGridMatch> rift_crucible_match() {
  const std::string bytes =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  if (!arena) veva_varu::panic("planning world: the default arena was refused");
  auto topology = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
  if (!topology) veva_varu::panic("planning world: the default arena has no power grid");
  auto match = PowerGridMatch::create(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal, 24);
  if (!match) veva_varu::panic("planning world: match refused");
  return std::make_unique<PowerGridMatch>(std::move(*match));
}

TeamDirector new_director(Team team, std::size_t capacity) {
  auto director = TeamDirector::create(team, capacity);
  if (!director) veva_varu::panic("planning world: " + message(director.error()));
  return std::move(*director);
}

PowerGridObjectiveBuffer new_buffer(std::size_t capacity) {
  auto buffer = PowerGridObjectiveBuffer::create(capacity);
  if (!buffer) veva_varu::panic("planning world: " + message(buffer.error()));
  return std::move(*buffer);
}

// Sizes both the director and the objective buffer of a team, so a list that fits the buffer also
// fits the director's candidate limit.
std::size_t objective_capacity(const PowerGridMatch& match) {
  return match.network().topology().sockets().size() + 4;
}

// Where a bot goes for `target`: its socket, or its hangar side's root.
PlanarPosition target_point(const PowerGridTopology& topology, const ObjectiveTarget& target) {
  const SocketIndex socket =
      target.has_socket() ? target.socket : topology.hangars()[static_cast<std::size_t>(target.side)].root;
  return topology.sockets()[socket].position;
}

// Shifts the encoded bytes in from first to last, so their order matters: bytes 1, 2 give 0x0102 =
// 258, bytes 2, 1 give 513.
std::uint64_t packed(const PowerGridObjective& o) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : encode_objective(o)) value = (value << 8) | b;
  return value;
}

}  // namespace

// match_ is declared before directors_ and buffers_ and so is initialised first, which their
// initialisers need because they read the topology through it. Team A registers before team B, so
// sequences and fleet handles come out in the same order on each run.
PlanningWorld::PlanningWorld()
    : match_(rift_crucible_match()),
      directors_{new_director(Team::A, objective_capacity(*match_)), new_director(Team::B, objective_capacity(*match_))},
      buffers_{new_buffer(objective_capacity(*match_)), new_buffer(objective_capacity(*match_))} {
  const auto& hangars = match_->network().topology().hangars();
  bots_.reserve(2 * kBotsPerTeam);
  for (const Team team : {Team::A, Team::B}) {
    const auto& pads = hangars[static_cast<std::size_t>(team)].staging_pads;
    for (std::size_t i = 0; i < kBotsPerTeam; ++i) {
      SoakBot bot;
      bot.actor = std::string(team == Team::A ? "a" : "b") + std::to_string(i);
      bot.team = team;
      MatchCommand command;
      command.actor = bot.actor;
      command.sequence = match_->next_sequence();
      command.kind = MatchCommandKind::RegisterShip;
      // Indexed without a check: each hangar must have at least kBotsPerTeam staging pads.
      command.position = pads[i].position;
      command.team = team;
      if (!match_->apply(command)) veva_varu::panic("planning world: registration refused");
      bot.slot = *match_->fleet().actor_handle(bot.actor);
      bot.role = static_cast<BotRole>(i % kBotRoles);
      bot.coordinator = BotMissionCoordinator(bot.slot);
      bots_.push_back(std::move(bot));
    }
  }
  // Both lists are scratch space shared by the two teams; they are cleared and refilled on each
  // team's turn and keep their capacity.
  roster_.reserve(kBotSlots);
  combatants_.reserve(kBotSlots);
  for (auto& damage : damage_) damage.reserve(kDamageSlots);
}

// Mixes the whole 64-bit value in one round, not byte by byte, so the result differs from a
// byte-wise FNV-1a of the same data. The order of calls is part of the digest, and the
// multiplication wraps modulo 2^64.
void PlanningWorld::fold(std::uint64_t value) { digest_ = (digest_ ^ value) * kFnvPrime; }

void PlanningWorld::fold_team(const TeamDirector& director) {
  fold(director.plan_revision());
  for (const AssignmentSlot& slot : director.published()) {
    fold(slot.revision);
    fold(slot.mode);
    fold(static_cast<std::uint64_t>(slot.score));
    fold(packed(slot.candidate));
  }
  const CutLease& lease = director.current_lease();
  fold(lease.revision);
  // Absent lease fields are folded as fixed filler values, so a lease takes the same number of
  // rounds whether or not it has a socket or a ban.
  fold(lease.leased_socket.value_or(0xFFFFFFFFu));
  fold(lease.progress);
  fold(lease.confirmed);
  fold(lease.switch_counter);
  fold(lease.ban ? lease.ban->until_tick : UINT64_MAX);
  fold(lease.ban ? lease.ban->socket : 0xFFFFFFFFu);
}

// Drops the refusal's reason; callers decide whether a refused command is an error.
bool PlanningWorld::apply(const MatchCommand& command) { return match_->apply(command).has_value(); }

// Clears the shared roster first, so roster() shows the team prepared last, which is B after a
// full advance(). Objectives go to the team's own buffer and outlive the other team's turn.
std::expected<void, std::string> PlanningWorld::prepare_team(Team team) {
  roster_.clear();
  for (const SoakBot& bot : bots_) {
    if (bot.team != team) continue;
    const auto ship = match_->fleet().ship_by_handle(bot.slot);
    if (!ship || !ship->active) continue;
    roster_.push_back(BotRosterEntry{ship->position.x, ship->position.y, bot.slot, bot.role});
  }
  const auto projected = match_->project_objectives(team, buffers_[static_cast<std::size_t>(team)]);
  if (!projected) return std::unexpected(message(projected.error()));
  return {};
}

// The accumulator spreads match ticks over fixed ticks: at 30 strategic ticks per second it goes
// 30, then 60, which runs a tick and leaves 0. Team B plans after A's commands have been applied
// and sees their effect in the same fixed tick. On an error the call stops midway and fixed_tick_
// is not raised.
std::expected<void, std::string> PlanningWorld::advance() {
  accumulator_ += match_->rules().strategic_ticks_per_second;
  if (accumulator_ >= kFixedTicksPerSecond) {
    accumulator_ -= kFixedTicksPerSecond;
    const auto ticked = match_->advance_tick_with_deployable_collisions({});
    if (!ticked) return std::unexpected(std::string(message(ticked.error())));
  }
  for (const Team team : {Team::A, Team::B}) {
    if (const auto done = advance_team(team); !done) return done;
  }
  ++fixed_tick_;
  return {};
}

std::expected<void, std::string> PlanningWorld::advance_team(Team team) {
  TeamDirector& director = directors_[static_cast<std::size_t>(team)];
  std::vector<SoakDamage>& damage = damage_[static_cast<std::size_t>(team)];
  for (const SoakDamage& hit : damage) {
    // Each hit is observed right before it is applied. Applying one can raise the lease revision,
    // and an observation made under an older revision is refused as stale.
    const auto observation = director.observe_cut_damage(*match_, hit.socket);
    if (!observation) return std::unexpected(message(observation.error()));
    counts_.observations_applied += observation->counts;
    if (const auto applied = director.apply_cut_damage(*observation, hit.damage); !applied) {
      return std::unexpected(message(applied.error()));
    }
  }
  // Must happen before the bots act, because act() fills the same list for the next turn.
  damage.clear();

  combatants_.clear();
  for (const ShipState& ship : match_->fleet().ships()) {
    if (ship.active) combatants_.push_back(CombatantSnapshot{true, ship.team, ship.handle});
  }
  if (const auto advanced = director.engagements().advance(team, combatants_); !advanced) {
    return std::unexpected(message(advanced.error()));
  }
  if (const auto prepared = prepare_team(team); !prepared) return prepared;
  const auto objectives = buffers_[static_cast<std::size_t>(team)].records();
  // A changed bot position is enough to make a plan due, so the 15-tick skip mostly saves work
  // while the team stands still.
  if (director.plan_due(match_->tick(), roster_, objectives)) {
    if (const auto planned = director.plan(*match_, roster_, objectives); !planned) {
      return std::unexpected(message(planned.error()));
    }
    ++counts_.plans;
  }
  counts_.most_capacity_violations = std::max(counts_.most_capacity_violations, director.capacity_violation_count());

  const MatchRules& rules = match_->rules();
  const PowerGridTopology& topology = match_->network().topology();
  for (SoakBot& bot : bots_) {
    if (bot.team != team) continue;
    const AssignmentSlot& slot = director.published()[bot.slot];
    const AssignmentView view{slot.score, slot.revision, slot.candidate, bot.slot, slot.capacity, slot.mode};
    // Comes before the target and ship checks below, so a bot that has lost its assignment or its
    // ship still passes the new slot state to its coordinator.
    if (const auto synced = bot.coordinator.sync_assignment(view); !synced) {
      return std::unexpected(message(synced.error()));
    }
    const auto target = ObjectiveTarget::of(slot.candidate);
    const auto ship = match_->fleet().ship_by_handle(bot.slot);
    if (!target || !ship || !ship->active) continue;
    const PlanarPosition point = target_point(topology, *target);
    // Widened before subtracting, so that neither the difference of two 32-bit coordinates nor its
    // square overflows 32 bits.
    const std::int64_t dx = std::int64_t{point.x} - ship->position.x;
    const std::int64_t dy = std::int64_t{point.y} - ship->position.y;
    std::uint32_t radius = kDefenceArrivalRadius;
    switch (target->kind) {
      case ObjectiveTargetKind::Expand:
      case ObjectiveTargetKind::Recover: radius = rules.socket_command_radius; break;
      case ObjectiveTargetKind::Cut: radius = kCutArrivalRadius; break;
      case ObjectiveTargetKind::AttackHangar: radius = rules.capture_radius; break;
      default: break;
    }
    // Carries the fraction of 1000/60 ms from one observation to the next: three in a row report
    // 16, 17 and 17 ms with remainders 40, 20 and 0, exactly 50 ms together.
    const std::uint32_t t = bot.remainder + 1000;
    bot.remainder = t % kFixedTicksPerSecond;
    const MissionObservation observation{static_cast<std::uint64_t>(dx * dx + dy * dy), t / kFixedTicksPerSecond, radius,
                                         true};
    const auto seen = bot.coordinator.observe(observation);
    if (!seen) return std::unexpected(message(seen.error()));
    counts_.arrivals += seen->arrived;
    if (const auto acted = act(bot, *target, seen->arrived); !acted) return acted;
  }
  fold_team(director);
  return {};
}

// Sends at most one command. The ship is dereferenced unchecked, so the caller must have found it
// active. A refused hit or build is not an error, and the bot may try again next tick; a refused
// move is one.
std::expected<void, std::string> PlanningWorld::act(SoakBot& bot, const ObjectiveTarget& target, bool arrived) {
  const PowerGridTopology& topology = match_->network().topology();
  const ShipSnapshot ship = *match_->fleet().ship_by_handle(bot.slot);
  MatchCommand command;
  command.actor = bot.actor;
  command.sequence = match_->next_sequence();
  command.team = bot.team;
  if (arrived && target.kind == ObjectiveTargetKind::Cut) {
    command.kind = MatchCommandKind::DamageStructure;
    command.socket = target.socket;
    command.damage = match_->rules().structure_hit_damage;
    if (!apply(command)) return {};
    ++counts_.hits;
    // The newest events carrying this command's sequence are the hit's.
    const MatchEventRuns runs = match_->events();
    // Walks backwards through the two runs as if they were one list: with 5 and 3 events, index 7
    // is second[2] and index 4 is first[4].
    for (std::size_t i = runs.size(); i-- > 0;) {
      const MatchEvent& event = i < runs.first.size() ? runs.first[i] : runs.second[i - runs.first.size()];
      if (event.sequence != command.sequence) break;
      if (event.kind != MatchEventKind::SocketDamaged && event.kind != MatchEventKind::RelayShieldDamaged) continue;
      auto& damage = damage_[static_cast<std::size_t>(bot.team)];
      if (damage.size() == damage.capacity()) return std::unexpected(std::string("planning world: too many hits"));
      damage.push_back(SoakDamage{event.target.socket, event.absorbed_damage});
    }
    return {};
  }
  if (arrived && (target.kind == ObjectiveTargetKind::Expand || target.kind == ObjectiveTargetKind::Recover)) {
    command.kind = MatchCommandKind::BeginConstruction;
    command.socket = target.socket;
    command.structure = topology.sockets()[target.socket].kind == PowerGridSocketKind::Relay
                            ? PowerGridStructureKind::Relay
                            : PowerGridStructureKind::PowerCore;
    counts_.builds += apply(command);
    return {};
  }
  // Bots without a hit or build to make end up here even after arriving, so a defender inside its
  // radius still walks on to the exact point.
  const PlanarPosition point = target_point(topology, target);
  PlanarPosition next = ship.position;
  const std::int64_t dx = std::int64_t{point.x} - next.x;
  const std::int64_t dy = std::int64_t{point.y} - next.y;
  if (dx == 0 && dy == 0) return {};
  // Along the longer axis, never past the target.
  if (std::llabs(dx) >= std::llabs(dy)) {
    // The step shrinks near the target and ties go to x: from (0, 0) to (10, 4) a bot passes (3,
    // 0), (6, 0), (9, 0), (9, 3), (10, 3) and arrives on its sixth move.
    const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(kStepMetres, std::llabs(dx)));
    next.x += dx > 0 ? step : -step;
  } else {
    const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(kStepMetres, std::llabs(dy)));
    next.y += dy > 0 ? step : -step;
  }
  command.kind = MatchCommandKind::MoveShip;
  command.position = next;
  if (!apply(command)) return std::unexpected(std::string("planning world: a move was refused"));
  return {};
}

}  // namespace qorv_simulation_ai::test_support
