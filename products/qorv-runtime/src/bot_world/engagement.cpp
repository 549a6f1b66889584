// The engagement of one bot and its plasma trigger cadence.
#include "qorv_runtime/bot_world/engagement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/combat_doctrine.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using qorv_simulation::ObjectiveDirectiveKind;
using qorv_simulation_ai::EngagementMode;

// Acquire and retain radii (squared) of the bot's objective, and whether it
// is a defensive one.
struct ObjectiveRadii {
  // Squared distance within which a new target may be picked. It is smaller than retain in each
  // case below, so a target near the edge is not picked and dropped in turn.
  std::uint64_t acquire = 0;
  std::uint64_t retain = 0;
  bool defensive = false;
};

// The values are squares: 48400 and 102400 stand for 220 and 320 units, 7225 and 57600 for 85 and
// 240, 4225 and 40000 for 65 and 200. Bots sent to expand, recover, cut or attack a hangar
// therefore pick up targets only at short range.
ObjectiveRadii radii_for(const std::optional<BotAssignment>& assignment) {
  if (!assignment) return {48400, 102400, false};
  switch (assignment->directive.kind) {
    case ObjectiveDirectiveKind::Expand:
    case ObjectiveDirectiveKind::Recover:
      return {7225, 57600, false};
    case ObjectiveDirectiveKind::Cut:
    case ObjectiveDirectiveKind::AttackHangar:
      return {4225, 40000, false};
    case ObjectiveDirectiveKind::DefendStructure:
    case ObjectiveDirectiveKind::DefendHangar:
    case ObjectiveDirectiveKind::ReservePatrol:
      return {48400, 102400, true};
  }
  return {48400, 102400, false};
}

// Squared planar distance in double precision, truncated (saturating).
std::uint64_t planar_squared(double dx, double dz) {
  return veva_varu::numeric::f64_to_usize_saturating(std::fma(dx, dx, dz * dz));
}

// 5 x (shield + armour), each clamped to 0..100; non-finite values count 0.
std::uint16_t vitality(float shield, float armour) {
  // The finite test has to come first, because clamp would pass a NaN through. Shield 80 with
  // armour 50 gives 5 x 130 = 650, and full values give 1000.
  const auto part = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 100.0f) : 0.0f; };
  const float total = 5.0f * (part(shield) + part(armour));
  return veva_varu::saturating_cast<std::uint16_t>(veva_varu::numeric::f32_to_u32_saturating(total));
}

std::uint8_t to_mode(EngagementMode mode) { return static_cast<std::uint8_t>(mode); }

}  // namespace

// Everything returns to its defaults except the hold time and the temperament, which are set when
// the pilot is created. They are saved first because the assignment overwrites the whole object.
void Engagement::reset() {
  const std::uint32_t hold = doctrine.hold_ticks;
  const BotTemperament kept = temperament;
  *this = Engagement{};
  doctrine.hold_ticks = hold;
  temperament = kept;
}

// Runs in fixed stages: count nearby ships and find candidates, keep or change the target, propose
// a mode, ask for permission to fight, then let the doctrine settle the mode. Each successful path
// stores its result in decision as well as returning it. An error can leave the target and timers
// already changed.
std::expected<EngagementDecision, BotWorldUpdateError> Engagement::update(
    const BotTickView& view, qorv_simulation_ai::TeamDirector& director,
    qorv_simulation_ai::BotMissionCoordinator& mission, const EngagementInputs& inputs) {
  const std::uint64_t now = view.now;
  const auto advance_doctrine = [&](EngagementMode requested) -> std::expected<EngagementMode, BotWorldUpdateError> {
    const auto mode = doctrine.update(now, requested);
    if (!mode) return std::unexpected(BotWorldUpdateError::doctrine_overflow());
    return *mode;
  };

  // Rejoining: no engagement until the team's plan takes the bot back.
  if (doctrine.mode == EngagementMode::Rejoin) {
    // The director's engagement is released before the doctrine is advanced, so the bot holds none
    // while it rejoins.
    director.release_engagement(inputs.roster_slot);
    const auto mode = advance_doctrine(EngagementMode::Strategic);
    if (!mode) return std::unexpected(mode.error());
    decision = EngagementDecision{has_target, target_slot, false, to_mode(*mode)};
    return decision;
  }

  const ObjectiveRadii radii = radii_for(view.assignment);
  const AuthoritativePlayerControlWorld& controls = *view.player_control;
  const auto& ships = view.physical->ships;
  const std::size_t count = 2 * std::size_t{controls.players_per_team()};
  using veva_varu::numeric::usize_to_f64;
  const double tile = usize_to_f64(view.arena->tile_size);
  const double extent_x = usize_to_f64(view.arena->grid_width) * tile;
  const double extent_z = usize_to_f64(view.arena->grid_height) * tile;
  const std::uint8_t own_team = view.team == qorv_simulation::Team::B ? 1 : 0;

  std::uint8_t friends = 0;
  std::uint8_t hostiles = 0;
  std::optional<std::uint64_t> retained;  // the kept target's effective distance
  std::optional<std::uint8_t> best;
  std::uint64_t best_distance = 0;
  std::array<std::uint64_t, kRosterSlots> raw{};
  for (std::size_t s = 0; s < count; ++s) {
    if (s == view.slot) continue;
    // Each slot of both teams apart from the bot's own must have a control, or the update fails. A
    // missing or inactive ship is normal and is only skipped.
    if (s >= kRosterSlots || !controls.slot(s)) return std::unexpected(BotWorldUpdateError::composition());
    const auto& ship = ships[s];
    if (!ship || !ship->active) continue;
    const double x = ship->transform.position.x;
    const double z = ship->transform.position.z;
    if (x < 0.0 || z < 0.0 || x > extent_x || z > extent_z) continue;
    const std::uint64_t d2 = planar_squared(x - static_cast<double>(inputs.x), z - static_cast<double>(inputs.z));
    // The true distance is kept apart from the effective one below, so the intercept test later is
    // not affected by the discount for remote players.
    raw[s] = d2;
    const auto& control = *controls.slot(s);
    if (control.team_bit == own_team) {
      if (d2 <= kNearSquared) friends = veva_varu::saturating_add<std::uint8_t>(friends, 1);
      continue;
    }
    if (d2 <= kNearSquared) hostiles = veva_varu::saturating_add<std::uint8_t>(hostiles, 1);
    // Remote players count at 58 percent of their squared distance, about 76 percent of the real
    // distance, and so are preferred. At 80000 squared, one counts as 46400 and falls within an
    // acquire limit of 48400.
    const std::uint64_t effective =
        control.authority == PlayerControlAuthority::Remote ? veva_varu::saturating_mul<std::uint64_t>(d2, 58) / 100 : d2;
    // Retention tests the true distance but stores the effective one, so that it can be compared
    // with best_distance on equal terms.
    if (has_target && target_slot == s && d2 <= radii.retain) retained = effective;
    // The strict comparison leaves a tie with the lower slot.
    if (effective <= radii.acquire && (!best || effective < best_distance)) {
      best = static_cast<std::uint8_t>(s);
      best_distance = effective;
    }
  }

  std::optional<std::uint8_t> chosen;
  // Between scans the current target can be kept or lost, but a new one is not picked until the
  // next scan is due.
  if (now < next_scan) {
    if (retained) chosen = target_slot;
  } else {
    // Scans are timed by view.now, while the target lock is timed by view.control_tick; the two
    // must not be mixed.
    next_scan = veva_varu::saturating_add<std::uint64_t>(now, kScanTicks);
    if (retained) {
      chosen = target_slot;
      // Once the lock has run out, a rival must be under 49 percent of the kept target's squared
      // distance, or 70 percent of its distance. Against 10000, a rival at 4800 takes over and one
      // at 4900 does not. The 128-bit products cannot overflow.
      if (best && view.control_tick >= lock_until &&
          static_cast<unsigned __int128>(best_distance) * 100 < static_cast<unsigned __int128>(*retained) * 49) {
        chosen = best;
      }
    } else {
      chosen = best;
    }
  }

  // With no target, the lock is cleared and any engagement is released. The old target_slot stays
  // in place, so it means nothing unless has_target is set.
  if (!chosen) {
    has_target = false;
    lock_until = 0;
    director.release_engagement(inputs.roster_slot);
    const auto mode = advance_doctrine(EngagementMode::Strategic);
    if (!mode) return std::unexpected(mode.error());
    decision = EngagementDecision{false, target_slot, false, to_mode(*mode)};
    return decision;
  }
  // The lock starts only when the target changes; keeping the same one does not extend it.
  if (!has_target || target_slot != *chosen) {
    has_target = true;
    target_slot = *chosen;
    lock_until = veva_varu::saturating_add<std::uint64_t>(view.control_tick, kLockTicks);
  }

  const auto fleet_ship = view.bound ? view.match->fleet().ship_by_handle(view.fleet_handle) : std::nullopt;
  if (!fleet_ship) return std::unexpected(BotWorldUpdateError::composition());
  const std::uint16_t own = vitality(view.ship->shield, view.ship->armor);
  const auto& target_ship = *ships[target_slot];
  const std::uint16_t target = vitality(target_ship.shield, target_ship.armor);
  const std::uint32_t capacity = view.match->rules().max_energy_milli;
  // Below 30 percent of capacity counts as low. A zero capacity counts as low too, and testing it
  // first avoids dividing by zero.
  const bool low_energy = capacity == 0 || std::uint64_t{fleet_ship->energy} * 1000 / capacity < 300;
  const std::uint64_t distance = raw[target_slot];
  const bool near = distance < kInterceptSquared;
  // A bot already in one of the two fighting modes counts as defensive, so it goes on without
  // having to pass the duel score again.
  const bool defensive = radii.defensive || doctrine.mode == EngagementMode::FavourableDuel ||
                         doctrine.mode == EngagementMode::DefensiveIntercept;

  const std::int64_t own_capped = std::min<std::int64_t>(own, 1000);
  EngagementMode proposed = EngagementMode::Strategic;
  // Weakness is tested before all else, so even a close enemy does not keep a worn-down bot in the
  // fight. The drawn limits run from 220 to 320; 220 equals 44 points of shield and armour
  // together. The next test adds one to friends because the count leaves out the bot itself.
  if (own_capped <= temperament.temperament_d) {
    proposed = EngagementMode::Disengage;
  } else if (friends + 1 < hostiles && (own < 700 || low_energy)) {
    proposed = EngagementMode::Disengage;
  } else if (near || defensive) {
    proposed = EngagementMode::DefensiveIntercept;
  } else {
    std::int64_t caution = 0;
    // Having arrived, a bot's caution depends on its role. On the way it grows with the
    // assignment's priority: 80 or less adds nothing, 90 adds 80, and 100 or more adds the full
    // 160.
    if (inputs.arrived) {
      constexpr std::array<std::int64_t, 3> kArrivedCaution{180, 220, 120};
      caution = kArrivedCaution[static_cast<std::size_t>(inputs.role)];
    } else if (view.assignment) {
      caution = std::clamp<std::int64_t>(8 * (std::int64_t{view.assignment->priority} - 80), 0, 160);
    }
    // With equal numbers, own vitality 1000, temperament_a 700, target 600, temperament_b 700 and
    // caution 80, the score is 1000 + 700 - (600 + 350 + 80) = 670, enough for a duel. Each extra
    // enemy nearby takes off 180.
    const std::int64_t score = 180 * (std::int64_t{friends} - std::int64_t{hostiles}) + own_capped +
                               temperament.temperament_a -
                               (std::min<std::int64_t>(target, 1000) + temperament.temperament_b / 2 + caution);
    if (score >= 250) proposed = EngagementMode::FavourableDuel;
  }

  bool engaged = false;
  bool requested = false;
  const bool fight = proposed == EngagementMode::FavourableDuel || proposed == EngagementMode::DefensiveIntercept;
  const auto kind = view.assignment ? std::optional(view.assignment->directive.kind) : std::nullopt;
  const bool attacking = kind == ObjectiveDirectiveKind::Cut || kind == ObjectiveDirectiveKind::AttackHangar;
  const bool committed = inputs.attack != nullptr &&
                         (inputs.attack->decision == kAttackApproach || inputs.attack->decision == kAttackFire);
  // A bot sent to cut or attack a hangar stays on that task while its attack is in approach or
  // fire, or while the director reports it as an anchor.
  const bool held_back = attacking && (committed || director.experienced_cut_pressure_anchor(inputs.roster_slot));
  if (!held_back && fight && !inputs.finisher) {
    bool ask = true;
    // These four directives need the mission's consent before the director is asked. Under other
    // directives, or with no assignment, the director is asked directly.
    if (kind == ObjectiveDirectiveKind::Expand || kind == ObjectiveDirectiveKind::Cut ||
        kind == ObjectiveDirectiveKind::Recover || kind == ObjectiveDirectiveKind::AttackHangar) {
      const auto granted = mission.request_tactical_diversion();
      if (!granted) return std::unexpected(BotWorldUpdateError::of(granted.error()));
      ask = *granted;
    }
    if (ask) {
      requested = true;
      engaged = !director.request_engagement(target_slot, inputs.roster_slot, near || defensive ? 1 : 0);
    }
  }
  // Covers each way of not asking: held back, no fight proposed, finisher set, or diversion
  // refused. An engagement from an earlier update is thus not left behind.
  if (!requested) {
    director.release_engagement(inputs.roster_slot);
    engaged = false;
  }
  if (fight && !engaged) proposed = EngagementMode::Strategic;

  const EngagementMode before = doctrine.mode;
  const auto mode = advance_doctrine(proposed);
  if (!mode) return std::unexpected(mode.error());
  // Dropping the target here means the rejoin branch at the top reports none on the following
  // updates.
  if (*mode == EngagementMode::Rejoin && before != EngagementMode::Rejoin) has_target = false;
  // The doctrine may answer with a mode other than the one proposed, and the bot counts as
  // fighting only when the two agree.
  const bool fighting = engaged && *mode == proposed &&
                        (proposed == EngagementMode::FavourableDuel || proposed == EngagementMode::DefensiveIntercept);
  decision = EngagementDecision{has_target, target_slot, fighting, to_mode(*mode)};
  return decision;
}

// Turns the wish to fire into a trigger intent for one tick. It compares the cadence's answer with
// held, which finish_frame later sets from the command, so finish_frame has to run after it for
// the next tick to start right.
std::expected<std::uint8_t, BotWorldUpdateError> PlasmaCadence::intent(bool bypass, bool fire_wanted,
                                                                       std::uint8_t aim_state,
                                                                       const BotTemperament& temperament,
                                                                       std::uint64_t seed, std::uint8_t slot) {
  if (bypass) {
    reset();
    return fire_wanted ? kTriggerBypass : kTriggerNone;
  }
  if (!fire_wanted) {
    // A trigger already held stays held while there is still an aim, even though fire is not
    // wanted. The latch tells finish_frame to keep following the command, and ticks does not
    // advance.
    if (aim_state != kAimNone && held) {
      latched = true;
      return kTriggerHold;
    }
    reset();
    return kTriggerNone;
  }
  qorv_simulation_ai::DoctrineProfile profile;
  profile.burst_persistence = std::min<std::uint16_t>(temperament.temperament_a, 1000);
  profile.tempo = std::clamp<std::uint16_t>(temperament.temperament_c, 300, 900);
  // Checked before the policy is asked, so the increment below cannot wrap and restart the rhythm.
  if (ticks == UINT64_MAX) return std::unexpected(BotWorldUpdateError::composition_during("Plasma cadence timeline"));
  const bool answer = qorv_simulation_ai::PlasmaCadencePolicy::trigger_held(ticks, slot, seed, profile);
  const bool was_held = held;
  ticks += 1;
  active = true;
  held = answer;
  if (answer) return kTriggerHold;
  // A release is given only on the change from held to not held. Answers of yes, yes, no, no give
  // hold, hold, release, none, provided the commands follow them.
  return was_held ? kTriggerRelease : kTriggerNone;
}

// Brings held into line with the command as finally built, which may differ from the intent. If a
// wanted hold did not reach the command, held becomes false and the next tick has nothing to
// release.
void PlasmaCadence::finish_frame(const qorv_simulation_ai::BotCommand& command) {
  using qorv_simulation_ai::PrimaryTrigger;
  const bool hold = command.primary_trigger == PrimaryTrigger::Hold;
  // A cancel, or a hold in weapon mode 1, restarts the cadence instead of being recorded as a held
  // trigger.
  if ((hold && command.primary_weapon_mode == 1) || command.primary_trigger == PrimaryTrigger::Cancel) {
    reset();
    return;
  }
  if (active || latched) {
    held = hold;
  } else {
    reset();
  }
}

}  // namespace qorv_runtime
