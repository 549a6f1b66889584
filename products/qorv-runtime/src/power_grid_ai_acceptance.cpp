// The soak observer: its queue, the per-tick observation with the combat
// census, the checkpoints and the two gates of the final checkpoint.
#include "qorv_runtime/power_grid_ai_acceptance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/power_grid_ai_checkpoint_hash.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"

namespace qorv_runtime {

using veva_varu::saturating_add;
using Error = PowerGridAiAcceptanceError;
using ErrorKind = PowerGridAiAcceptanceError::Kind;
using Gate = PowerGridAiGateFailure;

std::string_view message(PowerGridAiGateFailure failure) {
  switch (failure) {
    case Gate::ControllersNotUpdated: return "not every production bot controller updated";
    case Gate::BotsNotMoved: return "not every production bot moved under its own command";
    case Gate::ExpandAndCutNotSelected: return "both teams did not independently select expand and cut";
    case Gate::NoConstruction: return "both teams did not construct through production authority";
    case Gate::NoSocketDamage: return "both teams did not land accepted enemy socket damage";
    case Gate::NoTowerAssault: return "both teams did not complete a tower assault";
    case Gate::NoRaiderTargets: return "both teams' raiders did not acquire tactical targets";
    case Gate::NoDirectorPlan: return "both team directors did not publish a plan";
    case Gate::NoDirectorAssignments: return "both team directors did not retain useful assignments";
    case Gate::DirectorCapacityExceeded: return "a team director exceeded objective capacity";
    case Gate::StuckRecoveryChurn: return "bot stuck recovery churn exceeded its bounded allowance";
    case Gate::UnexplainedInactivity: return "an active-round bot had unexplained inactivity";
    case Gate::PoolExhausted: return "the organic battle exhausted a bounded projectile pool";
    case Gate::NoSortieBudget: return "no controlled structure sortie budget was evaluated";
    case Gate::NoFiringBand: return "no structure attacker reached its firing band";
    case Gate::NoValidPlasmaShot: return "no controlled structure attack requested a valid Plasma shot";
    case Gate::PowerStarvedSortie: return "a controlled sortie continued without one Plasma shot of energy";
    case Gate::ResumesExceedWithdrawals: return "attack-budget resumes exceeded withdrawals";
    case Gate::WithdrawalAtZeroEnergy: return "an attack-budget withdrawal reached zero energy";
    case Gate::NoTurretLifecycle:
      return "both teams did not independently deploy, commission, target and fire a turret";
  }
  return "power-grid AI gate failed";
}

// Which fields count depends on the kind: value for the duration, value and other for the two
// seeds, slot for a missing pilot or ship, gate for a failed gate. Whoever creates the error has
// to fill the matching ones.
std::string message(const PowerGridAiAcceptanceError& error) {
  switch (error.kind) {
    case ErrorKind::DurationOutsideCadence:
      return "power-grid AI duration " + std::to_string(error.value) + " is outside the registered 600-tick cadence";
    case ErrorKind::AlreadyInstalled: return "power-grid AI acceptance is already installed";
    case ErrorKind::IncompleteAuthorityGraph: return "power-grid AI acceptance requires a complete authority graph";
    case ErrorKind::NotTwelveBotOwnedPlayersPerTeam:
      return "power-grid AI acceptance requires 12 bot-owned players per team";
    case ErrorKind::SeedMismatch:
      return "power-grid AI seed " + std::to_string(error.value) + " does not match bot authority seed " +
             std::to_string(error.other);
    case ErrorKind::QueueFull: return "power-grid AI evidence queue capacity was exceeded";
    case ErrorKind::PilotMissing: return "power-grid AI pilot " + std::to_string(error.slot) + " is missing";
    case ErrorKind::PhysicalShipMissing:
      return "power-grid AI physical ship " + std::to_string(error.slot) + " is missing";
    case ErrorKind::GateFailed: return std::string(message(error.gate));
  }
  return "power-grid AI acceptance failed";
}

// Built by open_window as the first evidence of a run. It sets no checkpoint, so a consumer must
// look at kind before using that pointer.
PowerGridAiEvidence PowerGridAiEvidence::armed(std::uint64_t seed, std::uint32_t duration_ticks) {
  PowerGridAiEvidence e;
  e.kind = Kind::Armed;
  e.seed = seed;
  e.duration_ticks = duration_ticks;
  return e;
}

// Takes over the checkpoint, whose ownership then travels through the queue until take hands it
// out.
PowerGridAiEvidence PowerGridAiEvidence::of(std::unique_ptr<PowerGridAiCheckpoint> checkpoint) {
  PowerGridAiEvidence e;
  e.kind = Kind::Checkpoint;
  e.checkpoint = std::move(checkpoint);
  return e;
}

PowerGridAiAcceptance::PowerGridAiAcceptance(std::uint64_t seed, std::uint32_t duration_ticks)
    : seed_(seed), duration_ticks_(duration_ticks) {}

// Appends behind the newest entry of a ring: the write position is head_ plus count_, wrapped at
// the capacity. When the queue is full the new evidence is dropped and nothing queued is
// overwritten.
std::expected<void, PowerGridAiAcceptanceError> PowerGridAiAcceptance::push(PowerGridAiEvidence evidence) {
  if (count_ == kQueueCapacity) return std::unexpected(Error::of(ErrorKind::QueueFull));
  queue_[(head_ + count_) % kQueueCapacity] = std::move(evidence);
  ++count_;
  return {};
}

std::optional<PowerGridAiEvidence> PowerGridAiAcceptance::take() {
  if (count_ == 0) return std::nullopt;
  PowerGridAiEvidence out = std::move(queue_[head_]);
  // Moving empties the checkpoint pointer but leaves plain fields such as seed in place; a fresh
  // value clears them too.
  queue_[head_] = PowerGridAiEvidence{};
  head_ = (head_ + 1) % kQueueCapacity;
  --count_;
  return out;
}

// The observer's state for the per-tick step.
struct PowerGridAiObserverAccess {
  // Gives references, so assigning through them changes the acceptance object itself: open_window
  // opens the window this way and observe_power_grid_ai marks completion.
  static std::optional<PowerGridAiWindow>& window(PowerGridAiAcceptance& a) { return a.window_; }
  static bool& completed(PowerGridAiAcceptance& a) { return a.completed_; }
};

namespace evidence_analysis {

// Merges the counters of the weapon worlds into one record. A null world adds nothing and leaves
// its own fields at their defaults. Launches and hits are copied per weapon, while live
// projectiles and exhausted players are summed: 5 plasma shots, 2 rockets and 1 flare give 8
// active.
PowerGridAiWeaponCounts weapon_counts(const AuthoritativePlasmaWeaponWorld* plasma,
                                      const AuthoritativeGuidedWeaponWorld* guided,
                                      const AuthoritativeDecoyFlareWorld* flares,
                                      const AuthoritativeCombatWorld* combat) {
  PowerGridAiWeaponCounts out;
  if (plasma != nullptr) {
    const auto c = plasma->acceptance_counts();
    out.plasma_launches = c.launches;
    out.plasma_hits = c.impacts;
    out.active_projectiles = saturating_add(out.active_projectiles, c.live_projectiles);
    out.pool_exhaustions = saturating_add(out.pool_exhaustions, c.exhausted_players);
  }
  if (guided != nullptr) {
    const auto c = guided->acceptance_counts();
    out.guided_launches = c.launches;
    out.guided_hits = c.detonations;
    out.active_projectiles = saturating_add(out.active_projectiles, c.live_rockets);
    out.pool_exhaustions = saturating_add(out.pool_exhaustions, c.exhausted_players);
  }
  if (flares != nullptr) {
    const auto c = flares->acceptance_counts();
    out.flare_launches = c.launches;
    out.active_projectiles = saturating_add(out.active_projectiles, c.live_flares);
    out.pool_exhaustions = saturating_add(out.pool_exhaustions, c.exhausted_players);
  }
  out.combat_deaths = acceptance_death_count(combat);
  return out;
}

// Checks the conditions in a fixed order and returns the first that fails, so one failure can hide
// others; nullopt means that all hold. The figures come from assemble_checkpoint.
std::optional<PowerGridAiGateFailure> validate_organic_gate(const PowerGridAiCheckpoint& c) {
  // Both teams have to be nonzero; a large count on one side does not make up for none on the
  // other.
  const auto both = [&](auto field) { return field(c.team_a) != 0 && field(c.team_b) != 0; };
  // Bits 0 and 2 follow mission_code, where 0 is expand and 2 is cut, so the mask is 5. A team
  // with bits 0, 1 and 2 (7) passes; one with bits 0 and 1 (3) fails.
  constexpr std::uint8_t kExpandAndCut = (1u << 0) | (1u << 2);
  if (c.updated_bots != kPowerGridAiBots) return Gate::ControllersNotUpdated;
  if (c.moved_bots != kPowerGridAiBots) return Gate::BotsNotMoved;
  if ((c.team_a.objective_mask & kExpandAndCut) != kExpandAndCut ||
      (c.team_b.objective_mask & kExpandAndCut) != kExpandAndCut) {
    return Gate::ExpandAndCutNotSelected;
  }
  if (!both([](const auto& t) { return t.constructions; })) return Gate::NoConstruction;
  if (!both([](const auto& t) { return t.socket_damage; })) return Gate::NoSocketDamage;
  if (!both([](const auto& t) { return t.sockets_destroyed; })) return Gate::NoTowerAssault;
  if (!both([](const auto& t) { return t.raider_target_acquisitions; })) return Gate::NoRaiderTargets;
  if (!both([](const auto& t) { return t.director_plans; })) return Gate::NoDirectorPlan;
  if (!both([](const auto& t) { return std::uint64_t{t.director_assignments}; })) return Gate::NoDirectorAssignments;
  if (c.director_capacity_violations != 0) return Gate::DirectorCapacityExceeded;
  if (c.stuck_recoveries > kStuckRecoveryAllowance) return Gate::StuckRecoveryChurn;
  if (c.unexplained_stationary_events != 0) return Gate::UnexplainedInactivity;
  if (c.pool_exhaustions != 0) return Gate::PoolExhausted;
  if (c.attack_budget_evaluations == 0) return Gate::NoSortieBudget;
  if (c.structure_standoff_ticks == 0) return Gate::NoFiringBand;
  if (c.valid_fire_opportunity_ticks == 0 || c.primary_fire_request_ticks == 0) return Gate::NoValidPlasmaShot;
  if (c.power_starved_attack_ticks != 0) return Gate::PowerStarvedSortie;
  if (c.attack_budget_withdrawals < c.attack_budget_resumes) return Gate::ResumesExceedWithdrawals;
  // assemble_checkpoint writes 0 when it found no qualifying retreat energy, so a zero matters
  // only once a withdrawal has been counted.
  if (c.attack_budget_withdrawals != 0 && c.minimum_attack_retreat_energy_milli == 0) {
    return Gate::WithdrawalAtZeroEnergy;
  }
  return std::nullopt;
}

}  // namespace evidence_analysis

namespace authority_evidence {

// Works on high-water marks, which may have been reached on different ticks. With a peak of 3 live
// turrets the service and operational peaks also have to be 3, the target candidates 24 * 3 = 72,
// and the targeted peak 1 to 3. The mask limit of 15 admits configurations 0 to 3 only.
std::optional<PowerGridAiGateFailure> validate_deployable_gate(const PowerGridAiDeployableEvidence& e) {
  const std::uint8_t n = e.active_high_water;
  const bool passes =
      e.capacity == kPowerGridAiDeployableCapacity && n >= 1 && n <= kPowerGridAiDeployableCapacity &&
      e.team_a_high_water >= 1 && e.team_a_high_water <= 18 && e.team_b_high_water >= 1 && e.team_b_high_water <= 18 &&
      e.service_sample_high_water == n && e.operational_high_water == n && e.targeted_high_water >= 1 &&
      e.targeted_high_water <= n && e.target_candidate_high_water == static_cast<std::uint16_t>(24u * n) &&
      e.configuration_mask >= 1 && e.configuration_mask <= 15 && e.fire_sequence_high_water != 0;
  if (passes) return std::nullopt;
  return Gate::NoTurretLifecycle;
}

}  // namespace authority_evidence

namespace {

using qorv_simulation::MatchEventKind;
using qorv_simulation::Team;

// The position of each entry is a contract: assemble_checkpoint reads the array by number, such as
// 0 for observed ticks, 10 for target acquisitions and 21 for fire opportunities. Swapping two
// entries would mix up checkpoint fields without a compile error.
std::array<std::uint64_t, kPilotCounters> pilot_counters(const OrganicAcceptanceRecord& r) {
  return {r.observed_ticks,
          r.moving_ticks,
          r.launch_clearances,
          r.stuck_episodes,
          r.route_invalidations,
          r.mission_replans,
          r.unexplained_events_seen,
          r.peak_unexplained_ticks,
          r.energy_recovery_starts,
          r.energy_recovery_ends,
          r.target_acquisitions,
          r.objective_changes,
          r.mission_progress_a,
          r.mission_progress_b,
          r.target_changes,
          r.attackBudgetEvaluations,
          r.attackBudgetWithdrawals,
          r.attackBudgetResumes,
          r.attackSquadStageTicks,
          r.structureStandoffTicks,
          r.hostilePressureTicks,
          r.validFireOpportunityTicks,
          r.primaryFireRequestTicks,
          r.powerStarvedAttackTicks};
}

// Clamps, so 300 becomes 255; a plain cast would give 44 and make a high count look small.
std::uint8_t saturating_u8(std::uint64_t v) { return veva_varu::saturating_cast<std::uint8_t>(v); }
std::uint16_t saturating_u16(std::uint64_t v) { return veva_varu::saturating_cast<std::uint16_t>(v); }

// Mission codes of the evidence: 0 expand, 1 defend, 2 cut, 3 recover,
// 4 attack-hangar, 5 reserve-patrol.
std::uint8_t mission_code(qorv_simulation::ObjectiveDirectiveKind kind) {
  using K = qorv_simulation::ObjectiveDirectiveKind;
  // Both defend directives share code 1, so the evidence does not tell a structure from a hangar.
  switch (kind) {
    case K::Expand: return 0;
    case K::DefendStructure:
    case K::DefendHangar: return 1;
    case K::Cut: return 2;
    case K::Recover: return 3;
    case K::AttackHangar: return 4;
    case K::ReservePatrol: return 5;
  }
  // Code for a kind not listed above. As a shift count it gives 256, which becomes 0 in the 8-bit
  // objective mask and so marks no mission.
  return 8;
}

const std::optional<physical_ship_world::PhysicalPlayerShip>& ship_at(
    const physical_ship_world::AuthoritativePhysicalShipWorld& world, std::size_t slot) {
  return world.ships[slot];
}

// Walks the event ring from a (tick, count) cursor: `visit` sees every event
// past the cursor, oldest first; the cursor then names the newest event's
// tick and how many events in the ring carry it.
template <typename Visit>
void walk_new_events(const qorv_simulation::PowerGridMatch& match, std::uint64_t& cursor_tick,
                     std::uint64_t& cursor_count, Visit visit) {
  // events() gives the ring as two runs, walked first and then second so that ticks come in order.
  const auto runs = match.events();
  std::uint64_t last_tick = cursor_tick;
  std::uint64_t same = 0;
  bool any = false;
  const auto step = [&](const qorv_simulation::MatchEvent& e) {
    // same is the position of this event among those of its tick. With cursor (50, 2) and ring
    // ticks 50, 50, 50, 51, the third and fourth events are new and the cursor ends at (51, 1).
    if (!any || e.tick != last_tick) same = 0;
    const bool fresh = e.tick > cursor_tick || (e.tick == cursor_tick && same >= cursor_count);
    if (fresh) visit(e);
    last_tick = e.tick;
    same = saturating_add<std::uint64_t>(same, 1);
    any = true;
  };
  for (const auto& e : runs.first) step(e);
  for (const auto& e : runs.second) step(e);
  // The cursor is written only after the walk, because step compares against its old value
  // throughout; an empty ring leaves it unchanged.
  if (any) {
    cursor_tick = last_tick;
    cursor_count = same;
  }
}

void update_census(RuntimeCombatCensus& census, const PowerGridAiObservation& o) {
  // A new match starts the census over, peaks and respawn cursor included; only the enabled switch
  // is carried across.
  if (census.match_epoch != o.match_epoch) {
    const std::uint32_t enabled = census.enabled;
    census = RuntimeCombatCensus{};
    census.enabled = enabled;
    census.match_epoch = o.match_epoch;
    census.observed_ticks = 1;
  } else {
    census.observed_ticks = saturating_add<std::uint64_t>(census.observed_ticks, 1);
  }
  const std::uint8_t ships = std::min<std::uint8_t>(o.controls->ship_count(), kRosterSlots);
  census.ship_count = ships;
  census.bot_owned_occupied = 0;
  census.active_ships = 0;
  for (std::uint8_t s = 0; s < ships; ++s) {
    const auto& slot = o.controls->slot(s);
    if (slot && slot->authority == PlayerControlAuthority::Bot) ++census.bot_owned_occupied;
    if (ship_at(*o.physical, s) && ship_at(*o.physical, s)->active) ++census.active_ships;
  }
  std::uint64_t live = 0;
  // Launches and hits are running totals and simply replace the old ones. Peaks and exhaustions
  // build up here: exhausted players read as 2 on three ticks in a row add 6.
  const auto fold = [&](RuntimeCombatCensus::Pool& pool, std::uint64_t launches, std::uint64_t hits,
                        std::uint64_t now_live, std::uint64_t capacity, std::uint64_t exhaustions) {
    pool.launches = launches;
    pool.hits = hits;
    pool.live = now_live;
    pool.peak_live = std::max(pool.peak_live, now_live);
    pool.capacity = capacity;
    pool.exhaustions = saturating_add(pool.exhaustions, exhaustions);
    live = saturating_add(live, now_live);
  };
  if (o.plasma != nullptr) {
    const auto c = o.plasma->acceptance_counts();
    // Shots resolved since the last tick, each classified by the layer of
    // its impact record (shield, hull, anything else) while the world's ring
    // still holds it; those already overwritten count as not seen.
    if (c.impacts > census.plasma.hits) {
      // hits still holds the total of the last tick, which is why this runs before fold overwrites
      // it. Going from 10 to 13 impacts, sequences 11 to 13 are looked up, provided the timeline
      // holds that many.
      const std::uint64_t fresh = c.impacts - census.plasma.hits;
      const std::uint64_t held = std::min<std::uint64_t>(fresh, kPlasmaTimelineCapacity);
      std::uint64_t seen = 0;
      for (std::uint64_t sequence = c.impacts - held + 1; sequence <= c.impacts; ++sequence) {
        const auto impact = o.plasma->impact(sequence);
        if (!impact) continue;
        const std::size_t kind = impact->layer == PlasmaImpactLayer::Shield ? 0
                                 : impact->layer == PlasmaImpactLayer::Hull ? 1
                                                                            : 2;
        census.plasma_retired_by_outcome[kind] = saturating_add<std::uint64_t>(census.plasma_retired_by_outcome[kind], 1);
        ++seen;
      }
      census.plasma_resolved_not_seen = saturating_add(census.plasma_resolved_not_seen, fresh - seen);
    }
    fold(census.plasma, c.launches, c.impacts, c.live_projectiles, 100, c.exhausted_players);
  }
  if (o.guided != nullptr) {
    const auto c = o.guided->acceptance_counts();
    fold(census.guided, c.launches, c.detonations, c.live_rockets, 72, c.exhausted_players);
    census.guided_deployable_launches = o.guided->deployable_launches();
  }
  if (o.flares != nullptr) {
    const auto c = o.flares->acceptance_counts();
    fold(census.flares, c.launches, 0, c.live_flares, 24, c.exhausted_players);
  }
  census.combat_deaths = acceptance_death_count(o.combat);
  // Peak of the sum within one tick, which can be lower than the sum of the separate peaks: plasma
  // 8 with rockets 1, then 2 with 5, gives 9 and not 13.
  census.peak_live_projectiles = std::max(census.peak_live_projectiles, live);
  // The census has its own cursor, apart from the observer's, so either can run without the other
  // and neither uses up events the other still has to read.
  walk_new_events(*o.match, census.respawn_cursor_tick, census.respawn_cursor_count,
                  [&](const qorv_simulation::MatchEvent& e) {
                    if (e.kind == MatchEventKind::ShipRespawned) {
                      census.respawn_events = saturating_add<std::uint64_t>(census.respawn_events, 1);
                    }
                  });
}

// Adapter through which the checkpoint hash reads pilots without knowing the bot world. It keeps
// only a reference, so the bot world must outlive it; assemble_checkpoint uses it as a local.
class BotWorldPilots final : public checkpoint_hash::PilotSource {
 public:
  explicit BotWorldPilots(const AuthoritativeBotWorld& bots) : bots_(bots) {}
  std::optional<BotPilotSnapshot> pilot(std::uint8_t slot) const override { return bots_.pilot_snapshot(slot); }

 private:
  const AuthoritativeBotWorld& bots_;
};

// Opens the measuring window once both teams of 12 are complete, bot-owned and active. An unmet
// condition is no error: the call returns success, the window stays closed and the next tick tries
// again. After that first pass, a missing pilot snapshot or ship is an error.
std::expected<void, Error> open_window(PowerGridAiAcceptance& acceptance, const PowerGridAiObservation& o) {
  const auto& controls = *o.controls;
  if ((controls.players_per_team() & 0x7Fu) != 12) return {};
  for (std::uint8_t s = 0; s < kPowerGridAiBots; ++s) {
    const auto& slot = controls.slot(s);
    if (!slot || slot->authority != PlayerControlAuthority::Bot) return {};
    if (!o.bots->pilot(s)) return {};
    const auto& ship = ship_at(*o.physical, s);
    if (!ship || !ship->active) return {};
  }
  // Built locally and stored in the acceptance only at the end, so a failure on the way leaves the
  // window closed.
  PowerGridAiWindow window;
  for (std::uint8_t s = 0; s < kPowerGridAiBots; ++s) {
    const auto pilot = o.bots->pilot_snapshot(s);
    if (!pilot) return std::unexpected(Error::at_slot(ErrorKind::PilotMissing, s));
    window.bot_counter_baselines[s] = pilot_counters(pilot->organic);
    window.bot_retreat_energy_baselines[s] = pilot->organic.lowest_withdraw_energy;
    const auto& ship = ship_at(*o.physical, s);
    if (!ship) return std::unexpected(Error::at_slot(ErrorKind::PhysicalShipMissing, s));
    // Only x and z are kept, as displacement is measured in that plane; climbing in place adds no
    // distance.
    window.start_positions[s] = {ship->transform.position.x, ship->transform.position.z};
  }
  const auto runs = o.match->events();
  const qorv_simulation::MatchEvent* newest =
      !runs.second.empty() ? &runs.second.back() : !runs.first.empty() ? &runs.first.back() : nullptr;
  // Places the cursor behind the events already in the ring, so only later ones count. Ring ticks
  // 7, 9, 9 give cursor tick 9 and count 2; a third event at tick 9 would still be seen.
  if (newest != nullptr) {
    window.event_cursor_tick = newest->tick;
    for (const auto& e : runs.first) window.event_cursor_count += e.tick == newest->tick ? 1 : 0;
    for (const auto& e : runs.second) window.event_cursor_count += e.tick == newest->tick ? 1 : 0;
  }
  const PowerGridAiWeaponCounts counts = evidence_analysis::weapon_counts(o.plasma, o.guided, o.flares, o.combat);
  window.plasma_launch_baseline = counts.plasma_launches;
  window.plasma_hit_baseline = counts.plasma_hits;
  window.guided_hit_baseline = counts.guided_hits;
  window.death_baseline = counts.combat_deaths;
  if (acceptance.queued() == PowerGridAiAcceptance::kQueueCapacity) {
    return std::unexpected(Error::of(ErrorKind::QueueFull));
  }
  // If this push fails the window stays closed, so a checkpoint cannot get into the queue ahead of
  // the armed evidence.
  if (auto pushed = acceptance.push(PowerGridAiEvidence::armed(acceptance.seed(), acceptance.duration_ticks()));
      !pushed) {
    return pushed;
  }
  window.deployable_evidence.capacity = kPowerGridAiDeployableCapacity;
  // The opening tick itself is not counted: ticks first rises to 1 on the next observation.
  PowerGridAiObserverAccess::window(acceptance) = window;
  return {};
}

// Chooses the counter an event belongs to and raises it once. Socket hits and relay shield hits
// share socket_damage; kinds without a counter leave through default, so the pointer is set
// whenever it is dereferenced.
void count_team_event(PowerGridAiTeamEvidence& t, MatchEventKind kind) {
  std::uint64_t* field = nullptr;
  switch (kind) {
    case MatchEventKind::ConstructionStarted: field = &t.constructions; break;
    case MatchEventKind::SocketDamaged:
    case MatchEventKind::RelayShieldDamaged: field = &t.socket_damage; break;
    case MatchEventKind::SocketDestroyed: field = &t.sockets_destroyed; break;
    case MatchEventKind::HangarDamaged: field = &t.hangar_damage; break;
    case MatchEventKind::HangarDisabled: field = &t.hangars_disabled; break;
    case MatchEventKind::CaptureStarted: field = &t.capture_starts; break;
    case MatchEventKind::BattleComplete: field = &t.captures_completed; break;
    default: return;
  }
  *field = saturating_add<std::uint64_t>(*field, 1);
}

// Counts the turrets of this tick and raises the window's high-water marks where the new count is
// larger. Marks do not fall, so a turret lost later still counts for the final gate. Target
// candidates cap the turret count at 255, and 24 * 255 = 6120 fits 16 bits.
void census_deployables(PowerGridAiWindow& window, const qorv_simulation::PowerGridMatch& match) {
  const auto& field = match.deployables();
  std::uint64_t live = 0, team_a = 0, team_b = 0, serviceable = 0, operational = 0, targeted = 0, fire = 0;
  std::uint8_t mask = 0;
  for (const auto& slot : field.slots()) {
    const auto d = slot.snapshot(field.tuning());
    if (!d) continue;
    ++live;
    (d->team == Team::B ? team_b : team_a) += 1;
    if (!qorv_simulation::is_down(d->phase)) ++serviceable;
    if (d->phase == qorv_simulation::DeployablePhase::Operational) ++operational;
    if (d->target.tag != qorv_simulation::DeployableTargetTag::None) ++targeted;
    // The & 7 keeps the shift inside 8 bits; configuration 2 sets bit 2, value 4.
    mask |= static_cast<std::uint8_t>(1u << (static_cast<unsigned>(d->configuration) & 7u));
    fire = saturating_add(fire, d->shot_count);
  }
  PowerGridAiDeployableEvidence& e = window.deployable_evidence;
  const auto raise = [](std::uint8_t& high, std::uint64_t v) { high = std::max(high, saturating_u8(v)); };
  raise(e.active_high_water, live);
  raise(e.team_a_high_water, team_a);
  raise(e.team_b_high_water, team_b);
  raise(e.service_sample_high_water, serviceable);
  raise(e.operational_high_water, operational);
  raise(e.targeted_high_water, targeted);
  // 24 service samples per operational turret.
  e.target_candidate_high_water =
      std::max(e.target_candidate_high_water, saturating_u16(24u * std::min<std::uint64_t>(operational, 255)));
  // Bits gather over the whole window, so configurations need not stand at the same time.
  e.configuration_mask |= mask;
  e.fire_sequence_high_water = std::max(e.fire_sequence_high_water, fire);
}

// Growth since the baseline, or 0 if the counter fell: 15 against 10 gives 5, 3 against 10 gives 0
// instead of a huge wrapped number.
std::uint64_t increase(std::uint64_t now, std::uint64_t baseline) { return now > baseline ? now - baseline : 0; }

// Builds one checkpoint from the window, the current worlds and the weapon counts. It only reads
// the window, so the same window serves later checkpoints, whose counts go on growing from the
// opening. A missing pilot or ship drops the unfinished record and returns an error.
std::expected<std::unique_ptr<PowerGridAiCheckpoint>, Error> assemble_checkpoint(
    const PowerGridAiAcceptance& acceptance, const PowerGridAiWindow& window, const PowerGridAiObservation& o,
    const PowerGridAiWeaponCounts& counts) {
  auto record = std::make_unique<PowerGridAiCheckpoint>();
  PowerGridAiCheckpoint& c = *record;
  const BotWorldSnapshot directors = o.bots->snapshot();
  // The whole team record is copied first, then the objective mask and director fields are laid
  // over it; the reverse order would erase them.
  c.team_a = window.team_evidence[0];
  c.team_b = window.team_evidence[1];
  c.team_a.objective_mask = window.objective_mask_a;
  c.team_b.objective_mask = window.objective_mask_b;
  const auto director = [](PowerGridAiTeamEvidence& t, const BotTeamSnapshot& d) {
    t.director_plans = d.plans;
    t.director_execution_capacity_signature = d.execution_capacity_signature;
    t.director_cut_progress_units = d.cut_accepted_damage;
    // The first number tells whether a target exists, so target 0, stored as {1, 0}, differs from
    // no target, stored as {0, 0}.
    t.director_cut_target = {static_cast<std::uint16_t>(d.cut_target ? 1 : 0), d.cut_target.value_or(0)};
    t.director_cut_stalled_target = {static_cast<std::uint16_t>(d.cut_stalled_target ? 1 : 0),
                                     d.cut_stalled_target.value_or(0)};
    t.director_assignments = d.assignments;
    t.director_cut_accepted_damage = d.cut_progress != 0 ? 1 : 0;
  };
  director(c.team_a, directors.team_a);
  director(c.team_b, directors.team_b);
  c.director_capacity_violations = directors.capacity_violations;

  c.plasma_launches = increase(counts.plasma_launches, window.plasma_launch_baseline);
  c.projectile_hits = saturating_add(increase(counts.plasma_hits, window.plasma_hit_baseline),
                                     increase(counts.guided_hits, window.guided_hit_baseline));
  // Deaths are known from match events and from the combat world; the larger figure is used, so 4
  // against 6 reports 6.
  c.deaths = std::max(window.ships_destroyed, increase(counts.combat_deaths, window.death_baseline));
  c.respawns = window.ships_respawned;
  c.pool_exhaustions = window.pool_exhaustions;

  // Minimums start at the largest value so that the first bot sets them; an untouched min_retreat
  // means no retreat was found and becomes 0 below.
  std::uint64_t min_updates = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_movement = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t min_retreat = std::numeric_limits<std::uint32_t>::max();
  std::array<std::uint64_t, kPilotCounters> sums{};
  std::uint64_t updated = 0, moved = 0;
  for (std::uint8_t i = 0; i < kPowerGridAiBots; ++i) {
    const auto pilot = o.bots->pilot_snapshot(i);
    if (!pilot) return std::unexpected(Error::at_slot(ErrorKind::PilotMissing, i));
    const auto now = pilot_counters(pilot->organic);
    std::array<std::uint64_t, kPilotCounters> delta{};
    for (std::size_t k = 0; k < kPilotCounters; ++k) delta[k] = increase(now[k], window.bot_counter_baselines[i][k]);
    if (delta[0] > 0) ++updated;
    min_updates = std::min(min_updates, delta[0]);
    min_movement = std::min(min_movement, delta[1]);
    // Needs both movement ticks and distance: a bot pushed aside without moving ticks of its own
    // does not count, nor does one that only shuffles near its start.
    if (delta[1] > 0 && window.max_displacement_sq[i] >= kMovedDisplacementSquared) ++moved;
    for (std::size_t k = 0; k < kPilotCounters; ++k) sums[k] = saturating_add(sums[k], delta[k]);
    // Entry 7 is a peak, not a running total, so its current value is compared directly; a
    // difference of two peaks would mean nothing.
    c.maximum_unexplained_stationary_ticks = std::max(c.maximum_unexplained_stationary_ticks, now[7]);
    PowerGridAiTeamEvidence& team = i < 12 ? c.team_a : c.team_b;
    team.target_acquisitions = saturating_add(team.target_acquisitions, delta[10]);
    if (pilot->role == qorv_simulation_ai::BotRole::Raider) {
      team.raider_target_acquisitions = saturating_add(team.raider_target_acquisitions, delta[10]);
    }
    const std::uint32_t retreat = pilot->organic.lowest_withdraw_energy;
    const std::uint32_t retreat_baseline = window.bot_retreat_energy_baselines[i];
    // Only a new low since the window opened qualifies. With baseline 500 a value of 300 is taken
    // and 500 is not; with baseline 0, any nonzero value is.
    if (retreat != 0 && (retreat_baseline == 0 || retreat < retreat_baseline)) min_retreat = std::min(min_retreat, retreat);

    // The bot's ship.
    const std::uint8_t ship_slot = pilot->slot;
    // nullopt for a slot outside the roster avoids indexing past it; the conditional makes a
    // temporary whose life the const reference extends.
    const auto& control = ship_slot < kRosterSlots ? o.controls->slot(ship_slot) : std::nullopt;
    if (!control || !control->bound) return std::unexpected(Error::at_slot(ErrorKind::PilotMissing, ship_slot));
    const auto fleet_ship = o.match->fleet().ship_by_handle(control->fleet_handle);
    if (!fleet_ship) return std::unexpected(Error::at_slot(ErrorKind::PilotMissing, ship_slot));
    const auto& ship = ship_at(*o.physical, i);
    if (!ship) return std::unexpected(Error::at_slot(ErrorKind::PhysicalShipMissing, i));
    PowerGridAiBotEvidence& bot = c.bots[i];
    // These are the pilot's totals including time before the window, unlike the summed fields
    // below, which use the increases.
    bot.valid_fire_opportunity_ticks = now[21];
    bot.primary_fire_request_ticks = now[22];
    if (pilot->assignment) {
      const auto& target = pilot->assignment->target;
      bot.mission_kind = mission_code(pilot->assignment->objective_kind);
      bot.mission_parameter = target.has_socket() ? target.socket : static_cast<std::uint32_t>(target.side) & 1u;
    } else {
      // mission_code also returns 8 for an unlisted kind; here it marks a bot without an
      // assignment.
      bot.mission_kind = 8;
      bot.mission_parameter = 0;
    }
    bot.position = {ship->transform.position.x, ship->transform.position.y, ship->transform.position.z};
    bot.spendable_energy_milli = qorv_simulation::available_energy(*fleet_ship);
    bot.ship_slot = ship_slot;
    bot.role = static_cast<std::uint8_t>(pilot->role);
    bot.tactical_mode = pilot->engagement_mode;
    bot.tactical_flag = pilot->combat_target ? 1 : 0;
  }
  c.updated_bots = saturating_u8(updated);
  c.moved_bots = saturating_u8(moved);
  c.min_updates = min_updates;
  c.min_movement_ticks = min_movement;
  c.minimum_attack_retreat_energy_milli = min_retreat == std::numeric_limits<std::uint32_t>::max() ? 0 : min_retreat;
  c.stuck_recoveries = sums[3];
  c.route_invalidations = sums[4];
  c.mission_recovery_replans = sums[5];
  c.unexplained_stationary_events = sums[6];
  c.energy_recovery_starts = sums[8];
  c.energy_recovery_completes = sums[9];
  c.objective_changes = sums[11];
  c.tactical_diversions = sums[12];
  c.tactical_resumes = sums[13];
  c.combat_target_changes = sums[14];
  c.attack_budget_evaluations = sums[15];
  c.attack_budget_withdrawals = sums[16];
  c.attack_budget_resumes = sums[17];
  c.attack_squad_stage_ticks = sums[18];
  c.structure_standoff_ticks = sums[19];
  c.hostile_pressure_ticks = sums[20];
  c.valid_fire_opportunity_ticks = sums[21];
  c.primary_fire_request_ticks = sums[22];
  c.power_starved_attack_ticks = sums[23];
  c.peak_projectiles = window.peak_active_projectiles;
  c.pool_active_high_water = window.peak_active_projectiles;
  c.completed_fixed_tick = o.completed_fixed_ticks;
  c.strategic_tick = o.match->tick();
  c.deployable = window.deployable_evidence;
  c.tick = window.ticks;
  c.active_projectiles = saturating_u16(counts.active_projectiles);
  c.final = window.ticks == acceptance.duration_ticks();

  const BotWorldPilots pilots(*o.bots);
  checkpoint_hash::World world{
      std::span<const std::uint8_t, 32>(o.arena->artifact_sha256), o.arena->arena_id, o.match, &o.physical->ships,
      counts, {directors.team_a.execution_capacity_signature, directors.team_b.execution_capacity_signature}, &pilots};
  // Hashing comes last, since it is given the record and must see its other fields filled; the two
  // hash fields are stored only afterwards.
  const auto digests = checkpoint_hash::hash(world, {acceptance.seed(), acceptance.duration_ticks(), window.ticks}, c);
  if (!digests) return std::unexpected(digests.error());
  c.base_state_hash = digests->base;
  c.state_hash = digests->state;
  return record;
}

}  // namespace

// Does two separate jobs per tick: the census, which needs only match, controls and ships, and the
// acceptance run, which also needs arena and bots. The first ready tick opens the window, later
// ones feed it, and checkpoint ticks push evidence. An error ends the call at that point, so what
// was already counted in the tick stays in the window.
std::expected<void, PowerGridAiAcceptanceError> observe_power_grid_ai(PowerGridAiAcceptance* acceptance,
                                                                      RuntimeCombatCensus& census,
                                                                      const PowerGridAiObservation& o) {
  // 1. Readiness.
  if (!o.active) return {};
  if (acceptance == nullptr && census.enabled != 1) return {};
  if (o.match == nullptr || o.controls == nullptr || o.physical == nullptr) return {};
  // 2. The combat census.
  if (census.enabled == 1) update_census(census, o);
  // 3. The observer.
  if (acceptance == nullptr || o.arena == nullptr || o.bots == nullptr || acceptance->completed()) return {};
  auto& slot = PowerGridAiObserverAccess::window(*acceptance);
  // 4. The window opens once every ship is in play.
  if (!slot) return open_window(*acceptance, o);
  PowerGridAiWindow& window = *slot;

  // 5. Per bot: objectives and displacement.
  window.ticks = saturating_add<std::uint32_t>(window.ticks, 1);
  for (std::uint8_t i = 0; i < kPowerGridAiBots; ++i) {
    const auto pilot = o.bots->pilot_snapshot(i);
    if (!pilot) return std::unexpected(Error::at_slot(ErrorKind::PilotMissing, i));
    if (pilot->assignment) {
      const std::uint8_t bit =
          static_cast<std::uint8_t>(1u << mission_code(pilot->assignment->objective_kind));
      (i < 12 ? window.objective_mask_a : window.objective_mask_b) |= bit;
    }
    const auto& ship = ship_at(*o.physical, i);
    if (!ship) return std::unexpected(Error::at_slot(ErrorKind::PhysicalShipMissing, i));
    const float dx = ship->transform.position.x - window.start_positions[i][0];
    const float dz = ship->transform.position.z - window.start_positions[i][1];
    // Squared distance saves a square root, as the threshold is squared as well: 3 along x and 4
    // along z give 25.
    const float d2 = std::fma(dx, dx, dz * dz);
    // Keeps the farthest point reached, so a bot that returns to its start still counts as moved.
    if (d2 > window.max_displacement_sq[i]) window.max_displacement_sq[i] = d2;
  }

  // 6. Match events past the cursor.
  walk_new_events(*o.match, window.event_cursor_tick, window.event_cursor_count,
                  [&](const qorv_simulation::MatchEvent& e) {
                    if (e.kind == MatchEventKind::ShipDestroyed) {
                      window.ships_destroyed = saturating_add<std::uint64_t>(window.ships_destroyed, 1);
                    } else if (e.kind == MatchEventKind::ShipRespawned) {
                      window.ships_respawned = saturating_add<std::uint64_t>(window.ships_respawned, 1);
                    }
                    // An event without one of the two teams can still add to the ship totals above
                    // but enters no team record.
                    if (e.team == Team::A || e.team == Team::B) {
                      count_team_event(window.team_evidence[e.team == Team::A ? 0 : 1], e.kind);
                    }
                  });

  // 7. Captures, projectiles and the deployable census.
  const std::uint32_t duration = std::max<std::uint32_t>(o.match->rules().capture_duration_ticks, 1);
  for (const auto& capture : o.match->captures()) {
    if (capture.team != Team::A && capture.team != Team::B) continue;
    // Widened to 64 bits before multiplying; 90 of 300 ticks gives 300 permille, and an overrun is
    // cut at 1000. duration is at least 1, so there is no division by zero.
    const std::uint64_t permille =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(capture.ticks) * 1000 / duration, 1000);
    auto& team = window.team_evidence[capture.team == Team::A ? 0 : 1];
    team.max_capture_permille = std::max(team.max_capture_permille, static_cast<std::uint16_t>(permille));
  }
  const PowerGridAiWeaponCounts counts = evidence_analysis::weapon_counts(o.plasma, o.guided, o.flares, o.combat);
  window.peak_active_projectiles = std::max(window.peak_active_projectiles, saturating_u16(counts.active_projectiles));
  // Added on each observed tick, so a pool that stays exhausted raises the figure again and again.
  window.pool_exhaustions = saturating_add(window.pool_exhaustions, counts.pool_exhaustions);
  census_deployables(window, *o.match);

  // 8. Checkpoints.
  const bool final = window.ticks == acceptance->duration_ticks();
  // The last tick makes a checkpoint even when the duration is not a multiple of the interval.
  if (window.ticks % kPowerGridAiCheckpointTicks != 0 && !final) return {};
  auto checkpoint = assemble_checkpoint(*acceptance, window, o, counts);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // 9. The gates of the last checkpoint.
  if (final) {
    // The deployable gate is tried only if the organic one passes. A failure returns here, so the
    // final checkpoint is not queued and completed stays false.
    std::optional<Gate> failed = evidence_analysis::validate_organic_gate(**checkpoint);
    if (!failed) failed = authority_evidence::validate_deployable_gate((*checkpoint)->deployable);
    if (failed) return std::unexpected(Error::gate_failed(*failed));
    // From now on, calls stop after the census part.
    PowerGridAiObserverAccess::completed(*acceptance) = true;
  }
  // 10. Handed to the consumer.
  return acceptance->push(PowerGridAiEvidence::of(std::move(*checkpoint)));
}

}  // namespace qorv_runtime
