// The bot world's fixed tick, team by team: the directors see the structure
// damage their bots dealt, the combatant list is rebuilt, each team plans
// (or keeps its plan) and refreshes its final-hangar latch; then every bot
// is advanced (advance_bot.cpp).
#include <algorithm>

#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"

namespace qorv_runtime {
namespace {

using qorv_simulation::Team;

// Any nonzero bit counts as team B, so the loop index used in planning and a control's own team
// bit go through the same mapping, and the result is never Team::None.
Team team_of(std::uint8_t team_bit) { return team_bit == 0 ? Team::A : Team::B; }

// Both teams' seats, capped at kRosterSlots so that loops bounded by this count can index the
// fixed per-slot tables. With 3 players per team the loops visit slots 0 to 5.
std::size_t roster_size(const AuthoritativePlayerControlWorld& controls) {
  return std::min<std::size_t>(2 * std::size_t{controls.players_per_team()}, kRosterSlots);
}

// The control slot bound to fleet ship `handle`.
std::optional<std::uint8_t> slot_for_handle(const AuthoritativePlayerControlWorld& controls, std::uint8_t handle) {
  // Searches every slot rather than only the current roster, and the first match wins. The bound
  // flag is tested before the handle, so a handle left in an unbound slot matches nothing.
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    const auto& slot = controls.slot(s);
    if (slot && slot->bound && slot->fleet_handle == handle) return static_cast<std::uint8_t>(s);
  }
  return std::nullopt;
}

bool physically_active(const BotWorldTickInputs& in, std::size_t slot) {
  const auto& ship = in.physical.ships[slot];
  return ship && ship->active;
}

// The match keeps its own ship record beside the physical one, and either can be inactive alone.
// Callers that need a ship really in play test this together with physically_active.
bool fleet_active(const BotWorldTickInputs& in, const PlayerControlState& control) {
  if (!control.bound) return false;
  const auto ship = in.match.fleet().ship_by_handle(control.fleet_handle);
  return ship && ship->active;
}

}  // namespace

// The first error ends the tick at once: later teams are not planned and later bots are not
// advanced. Damage has to reach the directors before plan_team runs, otherwise a plan made this
// tick would not reflect it.
std::expected<void, BotWorldUpdateError> AuthoritativeBotWorld::advance(const BotWorldTickInputs& inputs) {
  anchor_flows_.forget();  // the match has moved on since the last tick
  if (auto observed = observe_structure_damage(inputs); !observed) return observed;
  if (auto rebuilt = rebuild_combatants(inputs); !rebuilt) return rebuilt;
  // Both teams finish planning before the first bot is advanced, because advance_bot can apply
  // commands to the match and would otherwise change what the second team plans from.
  for (std::uint8_t team = 0; team < 2; ++team) {
    if (auto planned = plan_team(inputs, team); !planned) return planned;
  }
  // Counts only bots that get past the early returns in advance_bot, so human-held slots and slots
  // without an active ship are left out.
  bots_advanced_ = 0;
  const std::size_t slots = roster_size(inputs.player_control);
  for (std::size_t s = 0; s < slots; ++s) {
    if (auto advanced = advance_bot(inputs, static_cast<std::uint8_t>(s)); !advanced) return advanced;
  }
  return {};
}

// Reads each match event at most once by moving observed_event_sequence_ forward. With count 10
// and 4 events held, the ring covers sequences 7 to 10; if the cursor stands at 8, only 9 and 10
// are looked at.
std::expected<void, BotWorldUpdateError> AuthoritativeBotWorld::observe_structure_damage(
    const BotWorldTickInputs& inputs) {
  qorv_simulation::PowerGridMatch& match = inputs.match;
  const auto runs = match.events();
  const std::uint64_t count = match.event_count();
  const std::uint64_t held = runs.size();
  // The ring holds the newest `held` events: sequences count - held + 1 .. count.
  const std::uint64_t first = count >= held ? count - held + 1 : 1;
  for (std::size_t i = 0; i < held; ++i) {
    const std::uint64_t sequence = first + i;
    if (sequence <= observed_event_sequence_) continue;
    // The cursor passes each event as it is read, so an event that cannot be
    // attributed is never read again.
    observed_event_sequence_ = sequence;
    // The ring comes as two consecutive runs, oldest first. If the first run holds 3 events, index
    // 3 reads element 0 of the second.
    const qorv_simulation::MatchEvent& event = i < runs.first.size() ? runs.first[i] : runs.second[i - runs.first.size()];
    const bool damage = event.kind == qorv_simulation::MatchEventKind::SocketDamaged ||
                        event.kind == qorv_simulation::MatchEventKind::RelayShieldDamaged;
    if (!damage || event.team == Team::None || event.absorbed_damage == 0 ||
        event.target.tag != qorv_simulation::EventTargetTag::Socket || !event.actor_present) {
      continue;
    }
    const auto slot = slot_for_handle(inputs.player_control, event.actor);
    if (!slot) {
      // The actor lost its binding (a shot still in flight when its slot was
      // released): nobody to credit.
      unattributed_events_ = veva_varu::saturating_add<std::uint64_t>(unattributed_events_, 1);
      continue;
    }
    const PlayerControlState& control = *inputs.player_control.slot(*slot);
    // The director is credited only with damage dealt by its own bots. A human's hits are passed
    // over, and so is an actor whose slot belongs to another team than the event names.
    if (team_of(control.team_bit) != event.team || control.authority == PlayerControlAuthority::Remote) continue;
    qorv_simulation_ai::TeamDirector& director = teams_[event.team == Team::A ? 0 : 1].director;
    const auto observation = director.observe_cut_damage(match, event.target.socket);
    // The cursor has already passed this event, so a failure here ends the tick but the same event
    // is not tried again on the next one.
    if (!observation) return std::unexpected(BotWorldUpdateError::of(observation.error()));
    if (auto applied = director.apply_cut_damage(*observation, event.absorbed_damage); !applied) {
      return std::unexpected(BotWorldUpdateError::of(applied.error()));
    }
  }
  // With an empty ring the loop never moves the cursor, so it jumps to the match's count here.
  // Taking the maximum keeps it from ever going backwards.
  observed_event_sequence_ = std::max(observed_event_sequence_, count);
  return {};
}

// Pushes an entry for every roster slot, including humans and ships out of play, and marks with
// the flag who can fight. An empty control slot inside the roster is an error.
std::expected<void, BotWorldUpdateError> AuthoritativeBotWorld::rebuild_combatants(const BotWorldTickInputs& inputs) {
  combatants_.clear();
  const AuthoritativePlayerControlWorld& controls = inputs.player_control;
  const std::size_t slots = roster_size(controls);
  for (std::size_t s = 0; s < slots; ++s) {
    const auto& control = controls.slot(s);
    if (!control) return std::unexpected(BotWorldUpdateError::composition());
    const bool available = control->authority == PlayerControlAuthority::Bot && physically_active(inputs, s) &&
                           fleet_active(inputs, *control);
    if (!combatants_.push({available, team_of(control->team_bit), static_cast<std::uint8_t>(s)})) {
      return std::unexpected(BotWorldUpdateError::composition());
    }
  }
  return {};
}

// The engagements advance first on the shared combatant list, then the team's bot snapshots and
// objectives are built, since both plan_due and plan read them.
std::expected<void, BotWorldUpdateError> AuthoritativeBotWorld::plan_team(const BotWorldTickInputs& inputs,
                                                                          std::uint8_t team_index) {
  BotTeam& team = teams_[team_index];
  const Team side = team_of(team_index);
  qorv_simulation::PowerGridMatch& match = inputs.match;
  if (auto advanced = team.director.engagements().advance(side, combatants_.as_slice()); !advanced) {
    return std::unexpected(BotWorldUpdateError::of(advanced.error()));
  }

  team.bot_snapshots.clear();
  const AuthoritativePlayerControlWorld& controls = inputs.player_control;
  const std::size_t slots = roster_size(controls);
  for (std::size_t s = 0; s < slots; ++s) {
    const auto& control = controls.slot(s);
    if (!control || control->team_bit != team_index || control->authority != PlayerControlAuthority::Bot ||
        !physically_active(inputs, s)) {
      continue;
    }
    const auto& pilot = pilots_[s];
    const auto fleet_ship = control->bound ? match.fleet().ship_by_handle(control->fleet_handle) : std::nullopt;
    // An active physical ship flown by a bot must have a pilot and a fleet record. The same gap
    // only marks the bot unavailable in rebuild_combatants, but here it stops the tick.
    if (!pilot || !fleet_ship) return std::unexpected(BotWorldUpdateError::composition());
    const qorv_simulation_ai::BotRosterEntry entry{fleet_ship->position.x, fleet_ship->position.y, pilot->roster_slot,
                                                   pilot->role};
    if (!team.bot_snapshots.push(entry)) return std::unexpected(BotWorldUpdateError::composition());
  }

  const auto objectives = match.project_objectives(side, team.objectives);
  if (!objectives) return std::unexpected(BotWorldUpdateError::of(objectives.error()));
  // When no plan is due, the assignments from the earlier plan stay in force and the bots go on
  // reading them.
  if (team.director.plan_due(match.tick(), team.bot_snapshots.as_slice(), *objectives)) {
    if (auto planned = team.director.plan(match, team.bot_snapshots.as_slice(), *objectives); !planned) {
      return std::unexpected(BotWorldUpdateError::of(planned.error()));
    }
  }
  // Runs on ticks without a new plan too, because hangar integrity, the capture and the ships'
  // state can change between plans.
  refresh_final_hangar(inputs, team_index);
  return {};
}

// Chooses the one bot that is to capture a broken enemy hangar. State 1 means finisher_slot is
// valid for target_hangar; state 0 means no bot has the job, and target 2 matches neither hangar
// index.
void AuthoritativeBotWorld::refresh_final_hangar(const BotWorldTickInputs& inputs, std::uint8_t team_index) {
  BotTeam& team = teams_[team_index];
  FinalHangarLatch& latch = team.final_hangar;
  const qorv_simulation_ai::TeamDirector& director = team.director;
  const qorv_simulation::PowerGridMatch& match = inputs.match;
  const AuthoritativePlayerControlWorld& controls = inputs.player_control;
  const Team side = team_of(team_index);

  std::optional<qorv_simulation_ai::AttackSquad> squad;
  std::uint8_t hangar = 0;
  for (const auto assignment : director.assignments()) {
    const auto directive = assignment.assignment->candidate.directive();
    if (!directive || directive->kind != qorv_simulation::ObjectiveDirectiveKind::AttackHangar) continue;
    // A failed lookup leaves squad empty again, so the search goes on to the next hangar attacker.
    // The first one with a squad decides the hangar, and later assignments are ignored.
    squad = director.attack_squad(assignment.bot);
    if (!squad) continue;
    hangar = static_cast<std::uint8_t>(directive->side);
    break;
  }
  if (!squad) {
    latch.target_hangar = 2;
    latch.state = 0;
    return;
  }

  const auto& record = match.network().hangars()[hangar];
  const auto& capture = match.captures()[hangar];
  // The capturer of the hangar: 1 a human, 2 a bot, 0 none that counts.
  std::uint8_t capturer = 0;
  std::uint8_t capturer_slot = 0;
  // A capture counts only when this side runs it and the capturer's ship is active in both
  // records; otherwise capturer stays 0 and the squad is searched.
  if (capture.active && capture.team == side) {
    if (const auto slot = slot_for_handle(controls, capture.capturer)) {
      const PlayerControlState& control = *controls.slot(*slot);
      if (physically_active(inputs, *slot) && fleet_active(inputs, control)) {
        capturer = control.authority == PlayerControlAuthority::Remote ? 1 : 2;
        capturer_slot = *slot;
      }
    }
  }
  const auto ready = [&](std::uint8_t slot, bool charged) {
    if (slot >= kRosterSlots) return false;
    const auto& control = controls.slot(slot);
    if (!control || control->authority != PlayerControlAuthority::Bot || !physically_active(inputs, slot) ||
        !control->bound) {
      return false;
    }
    const auto ship = match.fleet().ship_by_handle(control->fleet_handle);
    if (!ship || !ship->active) return false;
    // The charge threshold is 85 percent of full energy: a maximum of 100000 gives 85000. The
    // product is taken in 64 bits so that a large maximum cannot overflow it.
    const std::uint64_t threshold = std::uint64_t{match.rules().max_energy_milli} * 850 / 1000;
    return !charged || ship->energy >= threshold;
  };
  // The finisher already latched is checked without the charge test, so spending energy on the way
  // does not cost it the job.
  const bool latched_valid = latch.state == 1 && ready(latch.finisher_slot, false);
  std::optional<std::uint8_t> charged;
  std::optional<std::uint8_t> active;
  const auto members = squad->members();
  // Squad order decides: the first charged bot is preferred, and the first member with an active
  // fleet ship is the fallback whatever its energy.
  for (const auto& member : members.view()) {
    if (!charged && ready(member.bot, true)) charged = member.bot;
    if (!active && member.bot < kRosterSlots && controls.slot(member.bot) && fleet_active(inputs, *controls.slot(member.bot))) {
      active = member.bot;
    }
  }

  // There is nothing to finish while the hangar still has integrity or already belongs to this
  // side, so the latch is cleared.
  if (record.team == side || record.integrity != 0) {
    latch.target_hangar = 2;
    latch.state = 0;
    return;
  }
  bool keep = latched_valid;
  // A finisher latched for the other hangar has no claim on this one, so a change of target forces
  // a new choice.
  if (latch.target_hangar != hangar) {
    latch.state = 0;
    keep = false;
  }
  latch.target_hangar = hangar;
  // A human already capturing leaves no bot as finisher, while a bot already capturing takes the
  // latch even from a valid earlier finisher. Only without either does the earlier choice stand or
  // a new one get made.
  if (capturer == 1) {
    latch.state = 0;
    latch.finisher_slot = capturer_slot;
  } else if (capturer == 2) {
    latch.state = 1;
    latch.finisher_slot = capturer_slot;
  } else if (!keep) {
    latch.state = charged || active ? 1 : 0;
    // With no candidate the slot falls back to 0, which has no effect because advance_bot also
    // requires state 1.
    latch.finisher_slot = charged ? *charged : active.value_or(0);
  }
}

}  // namespace qorv_runtime
