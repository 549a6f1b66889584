// The advance of one bot in one tick: a human-held slot parks its pilot, an
// inactive ship waits; an active bot assembles its view, follows its mission,
// runs its safety layer, engagement and threat selection, opens its command
// frame, lets every layer claim it (countermeasure, mission navigation and
// action, energy recovery or the tactical layer, safety), finishes it into
// one command for the player-control world and at most one strategic action
// for the match.
#include <algorithm>
#include <cmath>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/bot_world/navigation_helpers.h"
#include "qorv_runtime/bot_world/tactical_claims.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/decoy_flare_policy.h"
#include "qorv_simulation_ai/energy_plan.h"
#include "qorv_simulation_ai/navigation_view.h"
#include "qorv_simulation_ai/planar_steering.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

namespace ai = qorv_simulation_ai;
using qorv_simulation::ObjectiveDirectiveKind;
using qorv_simulation::Team;
using ai::BotCommandAuthority;
using ai::NavigationPoint;
using veva_varu::saturating_add;

constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();
constexpr std::uint32_t kReplanTicks = 60;
constexpr std::uint32_t kSafetyWindowTicks = 60;
constexpr std::uint16_t kSafetySpeedWeight = 150;
// Arrival radii for the directive kinds that take no radius from the match rules; arrival_radius
// picks between these and the rules.
constexpr std::uint32_t kCutArrivalRadius = 240;
constexpr std::uint32_t kDefenceArrivalRadius = 100;
// A bot waiting to place a deployable must have been still for this many ticks before it may ask
// for a placement.
constexpr std::uint16_t kOperatorStillTicks = 45;
// Spreads placement searches over ticks: a slot may propose when the tick modulo 24 equals its
// number, so slot 3 gets ticks 3, 27, 51 and so on.
constexpr std::uint64_t kProposalPeriod = 24;
// A ship slower than this (squared planar metres per second) stands still.
constexpr float kStillSpeedSquared = 0.25f;
// Ticks a fresh ship is held while it materialises.
constexpr std::uint16_t kMaterialisedTicks = 300;

BotWorldUpdateError executor(const ai::BotExecutorError& error) { return BotWorldUpdateError::of(error); }

// For these kinds the directive's socket is the target. For all the others target_point uses the
// hangar of the directive's side instead.
bool socket_kind(ObjectiveDirectiveKind kind) {
  return kind == ObjectiveDirectiveKind::Expand || kind == ObjectiveDirectiveKind::DefendStructure ||
         kind == ObjectiveDirectiveKind::Cut || kind == ObjectiveDirectiveKind::Recover;
}

// Bots on these kinds move between patrol points around the target instead of heading straight for
// it.
bool defence_kind(ObjectiveDirectiveKind kind) {
  return kind == ObjectiveDirectiveKind::DefendStructure || kind == ObjectiveDirectiveKind::DefendHangar ||
         kind == ObjectiveDirectiveKind::ReservePatrol;
}

// A socket's arena position as floats, when it converts exactly.
std::optional<NavigationPoint> arena_socket_point(const qorv_arena_data::PreparedArenaData& arena, std::size_t socket) {
  if (socket >= arena.sockets.size()) return std::nullopt;
  // Both coordinates must convert exactly or there is no point at all. The bot then keeps its
  // assignment but gets no mission observation and no mission navigation.
  const auto x = exact_coordinate(arena.sockets[socket].world_x);
  const auto z = exact_coordinate(arena.sockets[socket].world_z);
  if (!x || !z) return std::nullopt;
  return NavigationPoint{*x, *z};
}

// Where the directive's target stands, when the arena can say.
std::optional<NavigationPoint> target_point(const qorv_arena_data::PreparedArenaData& arena,
                                            const qorv_simulation::ObjectiveDirective& directive) {
  if (socket_kind(directive.kind)) return arena_socket_point(arena, directive.socket);
  // Reserve patrol ends up here as well, so it is anchored on a hangar's root socket just like
  // hangar attack and defence.
  const std::string_view slot = directive.side == qorv_simulation::PhysicalSide::A ? "team-a" : "team-b";
  for (const auto& hangar : arena.hangars) {
    if (hangar.team_slot == slot) return arena_socket_point(arena, hangar.root_socket_index);
  }
  return std::nullopt;
}

// The directive's target as the mission coordinator mirrors it.
ai::AssignmentView assignment_view(const ai::AssignmentSlot& slot, std::uint8_t bot) {
  return ai::AssignmentView{slot.score, slot.revision, slot.candidate, bot, slot.capacity, slot.mode};
}

std::uint32_t arrival_radius(const qorv_simulation::MatchRules& rules, ObjectiveDirectiveKind kind) {
  switch (kind) {
    case ObjectiveDirectiveKind::Expand:
    case ObjectiveDirectiveKind::Recover:
      return rules.socket_command_radius;
    case ObjectiveDirectiveKind::AttackHangar:
      return rules.capture_radius;
    case ObjectiveDirectiveKind::Cut:
      return kCutArrivalRadius;
    default:
      return kDefenceArrivalRadius;
  }
}

// The activity the safety layer is told about.
std::uint8_t safety_activity(const BotPilot& pilot, const std::optional<BotAssignment>& assignment, bool arrived) {
  // Works in two steps: a local code picks what the pilot is busy with, in order of priority, and
  // the switches below turn it into the reported number. An engaged bot gets local code 2, for
  // example, and reports 1.
  std::uint8_t code = 0;
  const auto& attack = pilot.tactical.structure_attack;
  // The operator's intent counts only until a placement is pending; after that the pilot is
  // reported by its other work.
  if (pilot.deployable_operator.intent && !pilot.deployable_operator.pending) {
    code = 1;
  } else if (pilot.mission.tracker().phase == ai::kPhaseSecure) {
    code = 1;
  } else if (pilot.engagement.decision.has_target) {
    code = 2;
  } else if (attack) {
    code = attack->decision == kAttackStage ? 3 : attack->decision == kAttackFire ? 4 : 0;
  }
  switch (code) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 5;
    default:
      // Codes 0 and 3 fall through to the assignment. Staging (3) makes a difference only for Cut
      // and AttackHangar, where it reports 4 whether or not the bot has arrived.
      break;
  }
  if (!assignment) return 7;
  switch (assignment->directive.kind) {
    case ObjectiveDirectiveKind::DefendStructure:
    case ObjectiveDirectiveKind::DefendHangar:
      return 3;
    case ObjectiveDirectiveKind::ReservePatrol:
      return 2;
    case ObjectiveDirectiveKind::Expand:
    case ObjectiveDirectiveKind::Recover:
      return arrived ? 5 : 6;
    case ObjectiveDirectiveKind::Cut:
    case ObjectiveDirectiveKind::AttackHangar:
      return code == 3 ? 4 : arrived ? 5 : 6;
  }
  return 7;
}

// The staging pad the ship spawned on.
std::expected<NavigationPoint, BotWorldUpdateError> launch_pad(const qorv_arena_data::PreparedArenaData& arena,
                                                               const physical_ship_world::PhysicalPlayerShip& ship) {
  for (const auto& hangar : arena.hangars) {
    for (const auto& pad : hangar.staging_pads) {
      // The comparison is exact, without tolerance, so the spawn position has to equal a pad's
      // coordinates. A ship that matches no pad is reported as a composition error and ends the
      // tick.
      if (pad.world_x != ship.spawn_position[0] || pad.world_z != ship.spawn_position[1]) continue;
      const auto x = exact_coordinate(pad.world_x);
      const auto z = exact_coordinate(pad.world_z);
      if (!x || !z) return std::unexpected(kComposition);
      return NavigationPoint{*x, *z};
    }
  }
  return std::unexpected(kComposition);
}

// The destination of a bot whose last construction was refused because its
// ship stood in the socket's deployment bay: the nearest clear place.
std::expected<NavigationPoint, BotWorldUpdateError> clear_of_deployment_bay(
    const qorv_simulation::PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena,
    std::uint16_t socket, float x, float z, NavigationPoint target) {
  const auto sockets = match.network().topology().sockets();
  if (socket >= sockets.size()) return std::unexpected(kComposition);
  const auto& described = sockets[socket];
  // A socket without a deployment bay cannot be blocked by the ship, so the mission target stands.
  if (!described.deployment_exclusion) return target;
  const auto& exclusion = *described.deployment_exclusion;
  const auto [tx, tz] = mission_navigation::truncated_world_position(x, z);
  // Offsets are worked out in thousandths of a world unit to match the exclusion. A ship at 105
  // with the socket at 100 and a centre of 2000 gives 5 * 1000 - 2000 = 3000, which is inside a
  // half width of 4000.
  const std::int64_t ox = (std::int64_t{tx} - described.position.x) * 1000 - exclusion.centre_x;
  const std::int64_t oz = (std::int64_t{tz} - described.position.y) * 1000 - exclusion.centre_y;
  // A ship exactly on the edge still counts as inside. One that is already out on either axis goes
  // back to the ordinary target.
  if (std::abs(ox) > std::int64_t{exclusion.half_x} || std::abs(oz) > std::int64_t{exclusion.half_y}) return target;
  const std::uint64_t width = std::uint64_t{arena.grid_width} * arena.tile_size;
  const std::uint64_t height = std::uint64_t{arena.grid_height} * arena.tile_size;
  // The products are formed in 64 bits and checked here because the search below takes the arena's
  // size as signed 32-bit numbers.
  if (width > INT32_MAX || height > INT32_MAX) return std::unexpected(kComposition);
  const auto clear =
      exclusion.nearest_clear_position(described.position, static_cast<std::int32_t>(width),
                                       static_cast<std::int32_t>(height), match.rules().socket_command_radius);
  // When the search finds no clear place the bot keeps its mission target rather than failing the
  // tick.
  if (!clear) return target;
  const auto cx = exact_coordinate(clear->x);
  const auto cz = exact_coordinate(clear->y);
  if (!cx) return std::unexpected(cx.error());
  if (!cz) return std::unexpected(cz.error());
  return NavigationPoint{*cx, *cz};
}

// The pilot's deployable-operator intent, engagement and tactical combat
// state given up while it recharges or after a reset.
void release_for_recovery(BotPilot& pilot, ai::TeamDirector& director) {
  pilot.deployable_operator.intent.reset();
  // The director's engagement record and the pilot's own engagement are dropped together, so that
  // the team does not go on counting a bot that has stopped fighting.
  director.release_engagement(pilot.roster_slot);
  pilot.engagement.reset();
  pilot.tactical.combat_has_target = false;
  pilot.tactical.combat_target = 0;
}

// The placement mode of each role: builders laser, raiders ballistic or EMP
// by slot parity, guardians cannon.
qorv_simulation::DeployableConfiguration placement_mode(ai::BotRole role, std::uint8_t slot) {
  switch (role) {
    case ai::BotRole::Builder:
      return qorv_simulation::DeployableConfiguration::Laser;
    case ai::BotRole::Raider:
      // Even slots get enumerator 2 and odd slots 3: slot 4 gives 2 + 0, slot 5 gives 2 + 1. The
      // cast depends on those two values in the enum, so reordering it changes what raiders place.
      return static_cast<qorv_simulation::DeployableConfiguration>(2 + slot % 2);
    case ai::BotRole::Guardian:
      break;
  }
  return qorv_simulation::DeployableConfiguration::Cannon;
}

}  // namespace

// Advances slot s from its published assignment to an applied command. The layers do not write to
// the ship; they claim parts of one frame, which is finished once all have had their turn. An
// error before that point leaves the slot without a command this tick.
std::expected<void, BotWorldUpdateError> AuthoritativeBotWorld::advance_bot(const BotWorldTickInputs& in,
                                                                            std::uint8_t s) {
  AuthoritativePlayerControlWorld& controls = in.player_control;
  qorv_simulation::PowerGridMatch& match = in.match;
  const qorv_arena_data::PreparedArenaData& arena = in.arena;
  if (s >= kRosterSlots || !controls.slot(s) || !pilots_[s]) return std::unexpected(kComposition);
  BotPilot& pilot = *pilots_[s];
  const PlayerControlState& control = *controls.slot(s);
  const std::uint64_t now = match.tick();

  // A human flies the slot: the pilot is reset once and waits.
  if (control.authority == PlayerControlAuthority::Remote) {
    // The parked flag makes the reset happen once per human takeover. It is cleared as soon as a
    // bot flies an active ship in this slot again.
    if (!pilot.parked) pilot.reset_for_human();
    return {};
  }
  // No ship in play: the planning state waits for the next one.
  const auto& ship_slot = in.physical.ships[s];
  if (!ship_slot || !ship_slot->active) {
    // Unlike the human case this reset repeats on every inactive tick. The liveness record still
    // gets the reason for standing still, but with no wish to move.
    pilot.reset_while_inactive();
    pilot.safety.liveness.observe(
        match.outcome().complete ? StationaryReason::InactiveRound : StationaryReason::Destroyed, now, true, false);
    return {};
  }
  const physical_ship_world::PhysicalPlayerShip& ship = *ship_slot;

  // View and assignment.
  pilot.parked = false;
  // Saturating, so the 8-bit counter would stay at 255 instead of wrapping to 0.
  bots_advanced_ = saturating_add<std::uint8_t>(bots_advanced_, 1);
  const std::uint8_t team_index = control.team_bit == 0 ? 0 : 1;
  BotTeam& team = teams_[team_index];
  ai::TeamDirector& director = team.director;
  const ai::AssignmentSlot& published = director.published()[pilot.roster_slot];
  BotTickView view;
  view.ship = &ship;
  view.bound = control.bound;
  view.fleet_handle = control.fleet_handle;
  view.team = team_index == 0 ? Team::A : Team::B;
  view.slot = s;
  view.arena = &arena;
  view.match = &match;
  view.physical = &in.physical;
  view.initial_ship = &in.initial_ship;
  view.player_control = &controls;
  view.plasma = in.plasma;
  view.guided = in.guided;
  view.now = now;
  view.control_tick = controls.control_tick();
  view.navigation_revision = in.navigation_revision;
  view.anchor_flows = &anchor_flows_;
  view.muzzle_frames = &muzzle_frames_[s];
  // The view has an assignment only if the published slot is filled, has a mode and yields a
  // directive. Otherwise the mission steps below are skipped, while safety, threat and energy
  // handling still run.
  if (!published.empty() && published.mode != ai::kModeNone) {
    if (const auto directive = published.candidate.directive()) {
      view.assignment = BotAssignment{*directive, ai::ObjectiveTarget::from(*directive), target_point(arena, *directive),
                                      published.candidate.priority, published.mode};
    }
  }
  const auto& assignment = view.assignment;
  const FinalHangarLatch& latch = team.final_hangar;
  // Worked out anew each tick from the latch that plan_team refreshed earlier in the same tick. It
  // allows the capture claim below, and the safety, engagement and tactical layers receive it too.
  pilot.final_hangar_finisher = assignment && assignment->directive.kind == ObjectiveDirectiveKind::AttackHangar &&
                                latch.target_hangar == static_cast<std::uint8_t>(assignment->directive.side) &&
                                latch.state == 1 && latch.finisher_slot == pilot.roster_slot;
  const float x = ship.transform.position.x;
  const float z = ship.transform.position.z;

  // Mission and navigation.
  if (pilot.tactical_diversion && (!assignment || !(assignment->target == *pilot.tactical_diversion))) {
    pilot.tactical_diversion.reset();
  }
  // Comes before the mission observation so that progress is measured against the current
  // assignment. The published slot is handed over even when it is empty.
  if (const auto synced = pilot.mission.sync_assignment(assignment_view(published, pilot.roster_slot)); !synced) {
    return std::unexpected(BotWorldUpdateError::of(synced.error()));
  }
  // A position that is not finite is refused before it can enter the distance, route and steering
  // arithmetic below.
  if (!std::isfinite(x) || !std::isfinite(z)) return std::unexpected(BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint));
  if (in.navigation_revision == 0) return std::unexpected(kComposition);
  const auto navigation = ai::NavigationView::try_new(ai::NavigationGrid::of(arena), arena.navigation, in.navigation_revision);
  if (!navigation) return std::unexpected(BotWorldUpdateError::of(navigation.error()));
  // The navigator is prepared for this tick's grid view before any waypoint is asked of it, by the
  // mission as well as by the energy trip.
  if (auto prepared = pilot.navigator.prepare(*navigation); !prepared) {
    return std::unexpected(BotWorldUpdateError::of(prepared.error()));
  }
  const NavigationPoint here{x, z};
  bool arrived = false;
  if (assignment && assignment->target_point) {
    const NavigationPoint target = *assignment->target_point;
    const bool line_clear = ai::Navigator::world_segment_clear(*navigation, here, target);
    // Turns 60 ticks per second into whole milliseconds without drift by carrying the remainder.
    // From a carry of 0, three ticks give 16, 17 and 17 ms with carries of 40, 20 and 0, which
    // adds up to exactly 50 ms.
    const std::uint32_t m = saturating_add<std::uint32_t>(pilot.millisecond_carry, 1000);
    pilot.millisecond_carry = m % 60;
    const double dx = static_cast<double>(target.x) - static_cast<double>(x);
    const double dz = static_cast<double>(target.z) - static_cast<double>(z);
    // This is the squared distance, not the length: an offset of 3 and 4 gives 25. Doubles are
    // used so that squaring large coordinates loses little precision.
    const std::uint64_t distance = veva_varu::numeric::f64_to_usize_saturating(std::max(std::fma(dx, dx, dz * dz), 0.0));
    const ai::MissionObservation observation{distance, m / 60, arrival_radius(match.rules(), assignment->directive.kind),
                                             line_clear};
    const auto observed = pilot.mission.observe(observation);
    if (!observed) return std::unexpected(BotWorldUpdateError::of(observed.error()));
    // Without a target point arrived stays false, and with it the mission claim further down stays
    // closed.
    arrived = observed->arrived;
  }

  // Safety.
  const std::uint8_t activity = safety_activity(pilot, assignment, arrived);
  const auto pad = launch_pad(arena, ship);
  if (!pad) return std::unexpected(pad.error());
  if (arena.tile_size == 0 || arena.tile_size > 65535) return std::unexpected(kComposition);
  const auto& q = ship.transform.orientation;
  // Only the check matters here. It allows the same quaternion to be put straight into the launch
  // context below.
  if (!ai::Orientation::try_new(q.w, q.x, q.y, q.z)) return std::unexpected(kComposition);
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  const float tile4 = tile * 4.0f;
  const float tile2 = tile * 2.0f;
  if (!std::isfinite(tile4) || tile4 == 0.0f || !std::isfinite(tile2) || tile2 == 0.0f) {
    return std::unexpected(kComposition);
  }
  const auto fleet_ship = control.bound ? match.fleet().ship_by_handle(control.fleet_handle) : std::nullopt;
  // A changed sequence means the ship has hit something since the last look. On the first look
  // there is nothing to compare with, so the number is only stored and an old impact is not
  // reported as new.
  if (pilot.safety.impact_sequence && *pilot.safety.impact_sequence != ship.collision_impact_sequence) {
    pilot.safety.safety.note_collision();
  }
  pilot.safety.impact_sequence = ship.collision_impact_sequence;
  ai::SafetyObservation observation;
  observation.launch = ai::LaunchContext{ai::Orientation{q.w, q.x, q.y, q.z}, *pad, here, arena.grid_width,
                                         arena.grid_height, arena.tile_size};
  if (assignment) observation.cause = assignment->target;
  // Both lengths scale with the arena's tiles: a tile size of 5 gives escalation cells of 20 and
  // an escalation distance of 10.
  observation.escalation_cell_size = tile4;
  observation.escalation_distance = tile2;
  observation.target_escalation_suppressed = pilot.final_hangar_finisher;
  observation.tick = view.control_tick;
  observation.position = here;
  observation.window = kSafetyWindowTicks;
  observation.speed = fleet_ship ? fleet_ship->available_energy : 0;
  observation.speed_weight = kSafetySpeedWeight;
  observation.activity_code = ai::kActivityRefined;
  // The energy trip takes precedence over dodging: phase 0 while recharging, 1 while dodging, 2
  // otherwise.
  observation.activity_phase = pilot.energy_recovery.active ? 0 : pilot.tactical.evasion.dodging(now) ? 1 : 2;
  observation.activity_detail = activity;
  observation.slot = s;
  const auto report = pilot.safety.safety.observe(observation);
  if (!report) return std::unexpected(BotWorldUpdateError::of(report.error()));
  const std::uint8_t safety_kind = report->steering_source;
  std::optional<ai::RecoveryEffect> effect;
  // An effect counts only when the verdict is recovery and the effect is not empty; any other
  // report passes no effect on.
  if (report->stuck_verdict == ai::kStuckRecovery && report->effect.kind != ai::kEffectNone) effect = report->effect;
  // The stuck action is cleared once no recovery is ordered, except while a collision lease is
  // still steering, since that manoeuvre is not over yet.
  if (!effect && safety_kind != ai::kSteeringCollisionLease) pilot.safety.stuck_action = StuckAction::None;
  const auto recovered = pilot.apply_safety_recovery(effect, director);
  if (!recovered) return std::unexpected(recovered.error());
  // A true result takes the rest of the tick away from ordinary work: engagement, mission
  // navigation and the tactical layer are all skipped, and the engagement is released.
  const bool reset = *recovered;

  // Engagement.
  if (!reset && !pilot.energy_recovery.active) {
    const EngagementInputs inputs{x,
                                  z,
                                  pilot.tactical.structure_attack ? &*pilot.tactical.structure_attack : nullptr,
                                  pilot.roster_slot,
                                  pilot.role,
                                  arrived,
                                  pilot.final_hangar_finisher};
    if (auto decided = pilot.engagement.update(view, director, pilot.mission, inputs); !decided) {
      return std::unexpected(decided.error());
    }
  }
  // Taken as a copy, so a release later in this tick does not change what the stationary facts at
  // the end report.
  const EngagementDecision decision = pilot.engagement.decision;

  // Threat and deployable operator.
  const auto threat = evasion::select_threat(view);
  if (!threat) return std::unexpected(threat.error());
  // Needs the safety report, the decision and the threat, so it can only run after all three. When
  // it holds, the ship gets no mission navigation and no tactical claim.
  const bool operator_holds =
      pilot.prepare_deployable_operator(view, reset, safety_kind != 0, decision.has_target, threat->has_value());

  // The frame.
  pilot.plasma_cadence.active = false;
  auto opened = ai::BotFrame::begin(pilot.executor);
  if (!opened) return std::unexpected(executor(opened.error()));
  ai::BotFrame& frame = *opened;
  // The steps above can do without the fleet ship. From here on its cells, energy and flare state
  // are read directly, so its absence becomes an error.
  if (!fleet_ship) return std::unexpected(kComposition);
  const qorv_simulation::MatchRules& rules = match.rules();

  // Countermeasure.
  const bool armed = std::any_of(fleet_ship->cells.begin(), fleet_ship->cells.end(),
                                 [&](std::uint32_t cell) { return cell >= rules.cell_charge_milli; });
  // If any one condition for firing a flare is missing, the reaction is dropped. When the
  // conditions return, the bot must notice the threat and wait out its delay again.
  if (!armed || fleet_ship->guided_launch || fleet_ship->flare_recovery_remaining != 0 ||
      fleet_ship->available_energy < rules.decoy_flare_cost_milli || in.guided == nullptr) {
    pilot.decoy_reaction.reset();
  } else {
    const auto radius = ai::DecoyFlarePolicy::reaction_radius(
        rules.decoy_reaction_margin_world, rules.speed_world_per_second, rules.decoy_flare_rise_ticks,
        rules.strategic_ticks_per_second);
    if (!radius || rules.strategic_ticks_per_second == 0) return std::unexpected(kComposition);
    const auto chosen = countermeasure::select_decoy_threat(in.guided->pool(), ship.transform, view.team,
                                                            control.fleet_handle, *radius);
    if (!chosen) {
      // With no missile inside the reaction radius the wait is forgotten, even if the same missile
      // comes back later.
      pilot.decoy_reaction.reset();
    } else if (pilot.decoy_reaction && pilot.decoy_reaction->threat == *chosen) {
      const DecoyReaction& reaction = *pilot.decoy_reaction;
      // With start 100 and delay 12 the claim is made from tick 112 onwards. The first comparison
      // keeps the unsigned subtraction from wrapping, and delays of 0 and UINT32_MAX never lead to
      // a claim.
      if (now >= reaction.start && now - reaction.start >= reaction.delay && reaction.delay != 0 &&
          reaction.delay != UINT32_MAX) {
        if (auto claimed = frame.claim_auxiliary(BotCommandAuthority::Countermeasure, ai::kAuxiliaryCountermeasure, 0);
            !claimed) {
          return std::unexpected(executor(claimed.error()));
        }
      }
    } else {
      // A new or different threat starts its own delay, and this branch makes no claim, so the bot
      // cannot react on the very tick it picks the threat.
      pilot.decoy_reaction = DecoyReaction{
          *chosen, now,
          ai::DecoyFlarePolicy::reaction_delay_ticks(rules.strategic_ticks_per_second, pilot.roster_slot, *chosen)};
    }
  }

  // Mission navigation.
  if (!reset && !operator_holds && assignment && assignment->target_point) {
    const auto& directive = assignment->directive;
    NavigationPoint destination = *assignment->target_point;
    if (defence_kind(directive.kind)) {
      mission_navigation::DefencePatrolInputs patrol{&match, &arena, directive, pilot.roster_slot, now,
                                                     rules.strategic_ticks_per_second};
      const auto point = mission_navigation::defence_patrol_target(patrol);
      if (!point) return std::unexpected(point.error());
      // A patrol point off the navigable grid (a defended socket near the
      // arena's edge) would lead the bot out of the arena: it holds at the
      // socket instead.
      if (*point && ai::Navigator::world_point_is_navigable(*navigation, **point)) destination = **point;
    } else if ((directive.kind == ObjectiveDirectiveKind::Expand ||
                directive.kind == ObjectiveDirectiveKind::Recover) &&
               pilot.strategic_action.refused_as(qorv_simulation::MatchCommandRejectionKind::DeploymentBayBlocked)) {
      // The refusal recorded by an earlier strategic action is what leads here. Without this
      // detour the bot would stay in the bay and have its construction refused again.
      const auto clear = clear_of_deployment_bay(match, arena, directive.socket, x, z, destination);
      if (!clear) return std::unexpected(clear.error());
      destination = *clear;
    }
    const auto waypoint = pilot.navigator.waypoint(*navigation, here, destination, view.control_tick, kReplanTicks);
    if (!waypoint) return std::unexpected(BotWorldUpdateError::of(waypoint.error()));
    const auto orientation = ai::Orientation::try_new(q.w, q.x, q.y, q.z);
    const float dx = waypoint->x - x;
    const float dz = waypoint->z - z;
    // If the direction is not finite or no steering can be solved, the mission simply makes no
    // navigation claim; this is not an error.
    if (orientation && std::isfinite(dx) && std::isfinite(dz)) {
      if (const auto steer = ai::PlanarSteering::solve(dx, dz, *orientation)) {
        if (auto claimed =
                frame.claim_navigation(BotCommandAuthority::StrategicMission, false, steer->alignment, steer->turn);
            !claimed) {
          return std::unexpected(executor(claimed.error()));
        }
      }
    }
  }

  // Mission claim.
  if (assignment && arrived) {
    const auto& directive = assignment->directive;
    std::optional<ai::MissionAction> action;
    const auto sockets = match.network().topology().sockets();
    if ((directive.kind == ObjectiveDirectiveKind::Expand || directive.kind == ObjectiveDirectiveKind::Recover) &&
        directive.socket < sockets.size() &&
        sockets[directive.socket].kind != qorv_simulation::PowerGridSocketKind::HangarRoot) {
      // Kind 1 carries a socket number as its index and kind 2 a hangar side. The last block of
      // this method decodes them the same way, so both places must change together.
      action = ai::MissionAction{1, 0, directive.socket};
    } else if (directive.kind == ObjectiveDirectiveKind::AttackHangar && pilot.final_hangar_finisher) {
      action = ai::MissionAction{2, 0, static_cast<std::uint16_t>(directive.side)};
    }
    if (action) {
      if (auto claimed = frame.claim_mission(BotCommandAuthority::StrategicMission, *action); !claimed) {
        return std::unexpected(executor(claimed.error()));
      }
    }
  }

  // Energy recovery, then the tactical layer.
  {
    const auto [tx, tz] = mission_navigation::truncated_world_position(x, z);
    const std::uint32_t energy = fleet_ship->energy;
    const bool friendly = match.friendly_field(view.team, tx, tz).has_value();
    const auto& attack = pilot.tactical.structure_attack;
    // Committed means the bot is approaching or firing on the very structure it was assigned. Only
    // then is the attack reserve switched off in the energy plan, since the attack it was kept for
    // is under way.
    const bool committed = attack && assignment &&
                           (attack->decision == kAttackApproach || attack->decision == kAttackFire) &&
                           attack->target == assignment->target;
    const auto anchor = energy_recovery::select_anchor(view, x, z);
    if (!anchor) return std::unexpected(anchor.error());
    // The anchor carries a squared distance, so the root is taken here: 900 gives a fallback
    // distance of 30. Without an anchor the distance is 0.
    const std::uint32_t route = *anchor ? veva_varu::numeric::f32_to_u32_saturating(std::sqrt((*anchor)->distance_squared)) : 0;
    if (rules.friendly_field_full_radius_metres == 0) return std::unexpected(kComposition);
    const bool emergency = match.hangar_emergency_supply_active(view.team, tx, tz);
    ai::EnergyInput energy_input;
    energy_input.energy = energy;
    energy_input.capacity = rules.max_energy_milli;
    energy_input.route_cost = rules.construction_cost_milli[0];
    energy_input.fallback_distance = route;
    energy_input.fallback_margin = rules.friendly_field_full_radius_metres;
    energy_input.attack_reserve = !committed;
    energy_input.recovery_blocked = emergency;
    energy_input.light_reserve = friendly;
    const auto kind = assignment ? std::optional(assignment->target.kind) : std::nullopt;
    const auto plan = ai::Planner::energy_plan(kind, energy_input);
    if (!plan) return std::unexpected(kComposition);
    EnergyRecoveryState& trip = pilot.energy_recovery;
    if (trip.active) {
      // During a trip the target can only rise. With a target of 5000, a plan for 6000 replaces
      // both target and reason, while a plan for 4000 is ignored.
      if (*plan && (*plan)->target_energy > trip.target_energy) {
        trip.target_energy = (*plan)->target_energy;
        trip.kind = static_cast<std::uint8_t>((*plan)->reason);
      }
      // The trip ends when the energy is reached and the ship is inside a friendly field, or when
      // no anchor is left to go to. Enough energy outside the field does not end it.
      if ((energy >= trip.target_energy && friendly) || !*anchor) {
        trip = EnergyRecoveryState{};
        // The navigator has been planning towards the anchor, so its plan is dropped before the
        // mission asks for another route. Starting a trip does the same in the other direction.
        pilot.navigator.reset_planning();
      } else {
        // The anchor is chosen afresh every tick, so the trip follows a change in the network
        // instead of heading for a place that no longer serves.
        trip.anchor = **anchor;
      }
    } else if (*plan && *anchor) {
      trip = EnergyRecoveryState{true, **anchor, (*plan)->target_energy, static_cast<std::uint8_t>((*plan)->reason)};
      pilot.navigator.reset_planning();
      // A bot that already meets both end conditions does not start the trip, which spares it a
      // tick of suppressed weapons.
      if (energy >= trip.target_energy && friendly) trip = EnergyRecoveryState{};
    }

    if (trip.active) {
      // The bot stops within a fifth of the field's full radius: 50 metres gives 10, compared as
      // 100 against the squared distance.
      const float stop = veva_varu::numeric::u32_to_f32(rules.friendly_field_full_radius_metres) * 0.2f;
      std::optional<ai::Steering> steering;
      if (!(trip.anchor.distance_squared <= stop * stop)) {
        const auto waypoint =
            pilot.navigator.waypoint(*navigation, here, trip.anchor.point, view.control_tick, kReplanTicks);
        if (!waypoint) return std::unexpected(BotWorldUpdateError::of(waypoint.error()));
        if (const auto steer = planning::steering(view, x, z, waypoint->x, waypoint->z)) {
          steering = ai::Steering{steer->alignment, steer->turn};
        }
      }
      // The claim is made even without steering, as when the bot already waits at the anchor, so
      // that weapons stay suppressed for the whole trip.
      if (auto claimed = frame.claim_navigation_with_weapon_suppression(BotCommandAuthority::EnergyRecovery, steering,
                                                                        false);
          !claimed) {
        return std::unexpected(executor(claimed.error()));
      }
      release_for_recovery(pilot, director);
    } else if (reset) {
      release_for_recovery(pilot, director);
    } else if (operator_holds) {
      // An empty steering claims the navigation without a direction, so the ship keeps still for
      // the placement and its weapons stay suppressed.
      if (auto claimed = frame.claim_navigation_with_weapon_suppression(BotCommandAuthority::StrategicMission,
                                                                        std::nullopt, false);
          !claimed) {
        return std::unexpected(executor(claimed.error()));
      }
    } else {
      // The only branch in which the bot can fight. It is reached without an energy trip, a reset
      // or a holding operator, and uses the decision and threat chosen earlier in this tick.
      const planning::tactical::TacticalInputs tactical_inputs{
          &view, x, z, RouteContext{&*navigation, here}, decision, *threat, &collision_scratch_};
      const planning::tactical::CombatInputs combat{&pilot.temperament,     seed_,
                                                    s,                      &pilot.navigator,
                                                    &pilot.engagement,      &pilot.tactical,
                                                    &pilot.energy_recovery, &pilot.plasma_cadence,
                                                    pilot.roster_slot,      pilot.role,
                                                    pilot.final_hangar_finisher};
      if (auto claimed = planning::tactical::claim_tactical(frame, director, pilot.mission, tactical_inputs, combat);
          !claimed) {
        // A composition error is wrapped again to say that it arose in the tactical layer, keeping
        // the claim it was raised in. Other errors already say what they are and pass unchanged.
        if (claimed.error().kind == BotWorldUpdateError::Kind::Composition) {
          return std::unexpected(BotWorldUpdateError::composition_during(planning::tactical::kTacticalComposition)
                                     .during_claim(claimed.error().claim));
        }
        return std::unexpected(claimed.error());
      }
    }
  }

  // Safety claim.
  if (safety_kind != ai::kSteeringNone) {
    // A collision lease claims as collision recovery, and every other steering source as launch
    // safety.
    const auto authority = safety_kind == ai::kSteeringCollisionLease ? BotCommandAuthority::CollisionRecovery
                                                                       : BotCommandAuthority::LaunchSafety;
    if (auto claimed = frame.claim_safety(authority, report->yaw, report->translation); !claimed) {
      return std::unexpected(executor(claimed.error()));
    }
  }

  // Finish.
  const auto finished = frame.finish();
  if (!finished) return std::unexpected(executor(finished.error()));
  const ai::BotCommand& command = *finished;
  // Must come after finish, since it needs the command that came out of all the claims and not
  // what the tactical layer asked for.
  pilot.plasma_cadence.finish_frame(command);
  BotLivenessRecord& liveness = pilot.safety.liveness;
  // Turning alone counts as a request to move, but only translation sets the moved flag, which
  // this method never clears.
  liveness.movement_requested = command.translation != ai::kTranslationNone || command.yaw != ai::kYawNone;
  if (command.translation != ai::kTranslationNone) liveness.moved = true;
  {
    const auto& attack = pilot.tactical.structure_attack;
    StationaryFacts facts;
    facts.round_complete = match.outcome().complete;
    facts.safety_steering = safety_kind;
    facts.energy_trip = pilot.energy_recovery.active;
    facts.dodging = pilot.tactical.evasion.dodging(now);
    // Read from the finished command, so a mission claim that did not make it into the command is
    // not reported as an action.
    facts.strategic_action = command.mission_action.kind != 0;
    facts.mission_hold = operator_holds || pilot.mission.tracker().phase == ai::kPhaseSecure;
    facts.engaged = decision.has_target;
    facts.fire_corridor_hold = attack && attack->fire_corridor_hold;
    facts.attack_staging = attack && attack->decision == kAttackStage;
    facts.has_assignment = assignment.has_value();
    if (assignment) facts.assignment_kind = assignment->directive.kind;
    facts.target_point = assignment && assignment->target_point;
    const StationaryReason reason = stationary_reason(facts);
    const float vx = ship.transform.linear_velocity.x;
    const float vz = ship.transform.linear_velocity.z;
    // Speeds of 0.3 on both axes give 0.18 and count as still, while 0.5 on one axis gives 0.25
    // and does not. The negated comparison also makes a velocity that is not a number count as
    // still.
    const bool still = !(vx * vx + vz * vz >= kStillSpeedSquared);
    // A ship in its first 300 ticks is not recorded as wanting to move, whatever the reason,
    // because it is still being held.
    const bool wants_motion = ship.materialization_elapsed_ticks >= kMaterialisedTicks && reason_wants_motion(reason);
    liveness.observe(reason, now, still, wants_motion);
  }

  // Organic record.
  if (auto recorded = pilot.record_organic_acceptance(view, command, x, z); !recorded) return recorded;

  // Deployable bookkeeping and proposal.
  std::optional<qorv_protocol::DeployableRequest> request;
  if (in.deployable_control != nullptr && control.bound) {
    DeployableOperatorState& op = pilot.deployable_operator;
    const auto& field = match.deployables();
    // Expired places are cleared first so that the loop below can reuse their entries. A place
    // whose expiry equals the current tick is still kept.
    for (auto& remembered : op.remembered) {
      if (remembered && remembered->expiry < now) remembered.reset();
    }
    // Looks at the deployables owned on the previous tick and remembers where a vanished one
    // stood, so this must run before the list is rebuilt. Owned entries are packed from the front,
    // so the first empty one ends the loop.
    for (std::size_t k = 0; k < op.owned.size() && op.owned[k]; ++k) {
      if (field.snapshot(*op.owned[k])) continue;
      std::optional<RememberedPlacement>* place = nullptr;
      for (auto& remembered : op.remembered) {
        if (!remembered) {
          place = &remembered;
          break;
        }
      }
      // With every entry taken, the one that expires soonest gives way. All entries are filled at
      // this point, so reading their expiry needs no further check.
      if (place == nullptr) {
        place = &op.remembered[0];
        for (auto& remembered : op.remembered) {
          if (remembered->expiry < (*place)->expiry) place = &remembered;
        }
      }
      *place = RememberedPlacement{saturating_add<std::uint64_t>(now, kRememberedPlacementTicks), op.owned_positions[k]};
    }
    op.owned.fill(std::nullopt);
    // The owned list is rebuilt from the field each tick and stops at the size of the array;
    // deployables beyond that are not tracked.
    std::size_t owned = 0;
    for (const auto& slot : field.slots()) {
      if (owned == op.owned.size()) break;
      if (!slot.occupied() || slot.operator_index != control.fleet_handle) continue;
      const auto snapshot = slot.snapshot(field.tuning());
      if (!snapshot) continue;
      op.owned[owned] = snapshot->id;
      op.owned_positions[owned] = {snapshot->pose.x, snapshot->pose.y, snapshot->pose.z};
      ++owned;
    }
    const auto& record = in.deployable_control->request_record(s);
    // Zero stands for no record. The 64-bit type lets an unsigned revision be compared with the
    // signed sequence: 3000000000 stays positive and matches no sequence.
    const std::int64_t acknowledged = record ? std::int64_t{record->revision} : 0;
    // A pending proposal ends only when the request record shows its exact sequence. With nothing
    // pending, the last sequence follows the record, so the next proposal continues from there.
    if (op.pending) {
      if (acknowledged == op.pending->sequence) {
        op.last_sequence = op.pending->sequence;
        op.pending.reset();
      }
    } else if (acknowledged != 0 && acknowledged <= INT32_MAX) {
      op.last_sequence = static_cast<std::int32_t>(acknowledged);
    }
    if (op.still_ticks >= kOperatorStillTicks && now % kProposalPeriod == s) {
      std::array<MillimetrePosition, 3> reserved{};
      std::size_t count = 0;
      for (const auto& remembered : op.remembered) {
        // Closes the gaps between remembered places so that the span passed on covers only the
        // first count entries.
        if (remembered) reserved[count++] = remembered->position;
      }
      const auto proposal = in.deployable_control->placement_proposal(
          match, arena, control.fleet_handle, placement_mode(pilot.role, s), s, std::span(reserved.data(), count));
      if (proposal) {
        // After INT32_MAX the sequence starts again at 1, as it does after a negative value. It
        // never becomes 0, which would read as no acknowledgement.
        const std::int32_t next = op.last_sequence >= INT32_MAX || op.last_sequence < 0 ? 1 : op.last_sequence + 1;
        op.pending = PendingPlacementProposal{*proposal, next};
      }
      // The attempt is over whether or not a place was found, so the bot must form a new intent
      // and stand still for the full time again.
      op.intent.reset();
      op.still_ticks = 0;
    }
    // The same request goes out with the same revision on every tick until it is acknowledged, so
    // one that was not taken up is offered again.
    if (op.pending) {
      qorv_protocol::DeployableRequest placement;
      placement.action.kind = qorv_simulation::DeployableControlAction::Kind::Place;
      placement.action.position_mm = op.pending->proposal.position;
      placement.action.yaw_millidegrees = op.pending->proposal.yaw;
      placement.action.socket = op.pending->proposal.socket;
      placement.action.configuration = static_cast<std::uint8_t>(op.pending->proposal.configuration);
      placement.revision = static_cast<std::uint32_t>(op.pending->sequence);
      request = placement;
    }
  }

  // The command.
  if (auto applied = controls.apply_bot_command_with_deployable(s, command, request); !applied) {
    return std::unexpected(BotWorldUpdateError::of(applied.error()));
  }

  // The strategic action.
  if (command.mission_action.kind != 0) {
    // The fleet ship is looked up again to get the actor's id; if it is gone, nothing is sent and
    // nothing is counted.
    const auto current = match.fleet().ship_by_handle(control.fleet_handle);
    if (current) {
      const ai::MissionAction& action = command.mission_action;
      std::optional<qorv_simulation::MatchCommand> match_command;
      if (action.kind == 1) {
        const auto states = match.network().sockets();
        if (action.index >= states.size()) {
          // An index outside the network is recorded as a refusal here, without sending the match
          // a command.
          pilot.strategic_action = {kActionRefused,
                                    static_cast<std::uint8_t>(qorv_simulation::MatchCommandRejectionKind::TargetInvalid)};
        } else if (states[action.index].structure != qorv_simulation::PowerGridStructureKind::None ||
                   states[action.index].owner != Team::None) {
          // The socket has a structure or an owner already, so building is pointless; the outcome
          // says so and no command is sent.
          pilot.strategic_action = {kActionNotNeeded, 0};
        } else {
          match_command = qorv_simulation::MatchCommand{};
          match_command->kind = qorv_simulation::MatchCommandKind::BeginConstruction;
          match_command->structure = qorv_simulation::PowerGridStructureKind::Relay;
          match_command->socket = action.index;
        }
      } else if (action.kind == 2) {
        // The mask keeps the side to 0 or 1, the two hangars there are.
        const auto side = static_cast<qorv_simulation::PhysicalSide>(action.index & 1);
        const auto capture = match.capture(side);
        // The finisher claims the capture on every tick it stands there, so a capture it is
        // already running must not be started again.
        if (capture.active && capture.team == view.team && capture.capturer == control.fleet_handle) {
          pilot.strategic_action = {kActionNotNeeded, 0};
        } else {
          match_command = qorv_simulation::MatchCommand{};
          match_command->kind = qorv_simulation::MatchCommandKind::StartCapture;
          match_command->hangar = static_cast<std::uint8_t>(action.index & 1);
        }
      }
      if (match_command) {
        match_command->actor = current->actor_id;
        // Read right before the command is applied, because bots in earlier slots may have sent
        // commands of their own in this same tick.
        match_command->sequence = match.next_sequence();
        match_command->team = view.team;
        const auto outcome = match.apply(*match_command);
        anchor_flows_.forget();  // the command may have changed the network
        // A rejection is not an error for the tick. Its kind is kept in the pilot, where a blocked
        // deployment bay changes the bot's destination on a later tick.
        pilot.strategic_action = outcome ? StrategicActionOutcome{kActionApplied, static_cast<std::uint8_t>(outcome->index())}
                                         : StrategicActionOutcome{kActionRefused, static_cast<std::uint8_t>(outcome.error().kind)};
      }
      // Counts each mission action handled with a fleet ship present, including those refused or
      // not needed.
      commands_applied_ = saturating_add<std::uint64_t>(commands_applied_, 1);
    }
  }
  return {};
}

}  // namespace qorv_runtime
