// The tactical layer of a bot: a disengagement, a structure attack or a
// fight, then the dodge of an incoming projectile.
#include "qorv_runtime/bot_world/tactical_claims.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/bot_world/combat.h"
#include "qorv_runtime/bot_world/structure_attack.h"
#include "qorv_runtime/bot_world/structure_attack/budget.h"
#include "qorv_runtime/bot_world/structure_attack/lane.h"
#include "qorv_runtime/bot_world/weapon_geometry.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/attack_lane_policy.h"
#include "qorv_simulation_ai/combat_doctrine.h"
#include "qorv_simulation_ai/intercept_policy.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/planar_steering.h"
#include "qorv_simulation_ai/structure_sortie_commit.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::planning::tactical {
namespace {

namespace ai = qorv_simulation_ai;
namespace sa = structure_attack;
using ai::BotCommandAuthority;
using ai::NavigationPoint;
using qorv_simulation::ObjectiveDirectiveKind;
using Result = std::expected<void, BotWorldUpdateError>;

constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();
constexpr std::uint32_t kReplanTicks = 60;
// The shot the fight leads its target with.
constexpr float kProjectileSpeed = 400.0f;
constexpr float kLeadHorizon = 1.25f;
constexpr float kFireAlignment = 0.995f;
constexpr float kFireYawRate = 12.0f;
// The bots' cadence bypass: the shield beam at close range with energy to spare.
constexpr std::uint64_t kBypassEnergyThousandths = 20000;
// A bot stands at its firing position within this, or this while its line is clear.
constexpr float kAtFiringSquared = 4.0f;
// Both limits are squared, so they stand for 2 and 12 units and are compared with distance_squared
// without a root.
constexpr float kNearFiringSquared = 144.0f;
// The dodge side's hash: the slot's golden gamma, the threat's multiplier and
// the domain constant of the side.
constexpr std::uint64_t kThreatMultiplier = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t kDodgeSideDomain = 0x2545F4914F6CDD1Dull;

BotWorldUpdateError not_finite() { return BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint); }

std::uint8_t team_bit(qorv_simulation::Team team) { return team == qorv_simulation::Team::B ? 1 : 0; }

// Temperament values are brought into range before the evasion policy sees them: 1200 becomes a
// persistence of 1000 or a tempo of 900, and a tempo of 100 becomes 300.
ai::DoctrineProfile profile_of(const BotTemperament& temperament) {
  ai::DoctrineProfile profile;
  profile.burst_persistence = std::min<std::uint16_t>(temperament.temperament_a, 1000);
  profile.tempo = std::clamp<std::uint16_t>(temperament.temperament_c, 300, 900);
  return profile;
}

std::unexpected<BotWorldUpdateError> executor(const ai::BotExecutorError& error) {
  return std::unexpected(BotWorldUpdateError::of(error));
}

// ---------------------------------------------------------------------------
// Disengagement

// Retreats from the target; false when the target cannot be seen.
std::expected<bool, BotWorldUpdateError> disengage(ai::BotFrame& frame, const TacticalInputs& in,
                                                   const CombatInputs& combat) {
  const BotTickView& view = *in.view;
  const std::uint8_t target = in.decision.target_slot;
  // A false result claims nothing and lets claim_tactical go on to a fight or a structure attack.
  // The range test has to come before the array is indexed.
  if (target >= kRosterSlots || !view.physical->ships[target]) return false;
  const auto& p = view.physical->ships[target]->transform.position;
  if (!std::isfinite(p.x) || !std::isfinite(p.z)) return false;
  // Points from the target to the bot, so adding it to the bot's position leads away. A bot at
  // (30, 40) with its target at the origin retreats along (0.6, 0.8).
  const float dx = in.x - p.x;
  const float dz = in.z - p.z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // Used when the two ships practically coincide and there is no direction away. Even and odd
  // slots then leave on opposite sides.
  float ux = view.slot % 2 == 0 ? -1.0f : 1.0f;
  float uz = 0.0f;
  if (std::isfinite(length) && length >= 0.01f) {
    ux = dx / length;
    uz = dz / length;
  }
  const NavigationPoint retreat{in.x + kRetreatDistance * ux, in.z + kRetreatDistance * uz};
  if (!std::isfinite(retreat.x) || !std::isfinite(retreat.z)) return std::unexpected(not_finite());
  const auto waypoint = combat.navigator->waypoint(*in.route.view, in.route.position, retreat, view.control_tick,
                                                   kReplanTicks);
  if (!waypoint) return std::unexpected(BotWorldUpdateError::of(waypoint.error()));
  std::optional<ai::Steering> steering;
  // Without a steering result the claim is made with no steering and still counts as a retreat, so
  // neither a fight nor a structure attack follows.
  if (const auto steer = planning::steering(view, in.x, in.z, waypoint->x, waypoint->z)) {
    steering = ai::Steering{steer->alignment, steer->turn};
  }
  if (auto claimed = frame.claim_navigation_with_weapon_suppression(BotCommandAuthority::TacticalCombat, steering,
                                                                    false);
      !claimed) {
    return executor(claimed.error());
  }
  return true;
}

// ---------------------------------------------------------------------------
// Combat

Result fight(ai::BotFrame& frame, const TacticalInputs& in, const CombatInputs& combat) {
  const BotTickView& view = *in.view;
  BotTacticalLayer& layer = *combat.tactical;
  PlasmaCadence& cadence = *combat.cadence;
  const std::uint8_t target = in.decision.target_slot;
  if (target >= kRosterSlots) {
    // An exit that finds no enemy or no lead resets the cadence, so that no firing rhythm is
    // carried over to the next target. No claim has been made at these points.
    cadence.reset();
    return {};
  }
  const auto& control = view.player_control->slot(target);
  const auto& ship = view.physical->ships[target];
  // The target must be present, active and on the other team. The control entry is tested first
  // because its team bit is read right after.
  if (!control || control->team_bit == team_bit(view.team) || !ship || !ship->active) {
    cadence.reset();
    return {};
  }
  // Recorded before the lead is solved, so a target that cannot be led still shows up as the bot's
  // combat target although nothing is claimed for it.
  layer.mode = kTacticalCombat;
  layer.combat_has_target = true;
  layer.combat_target = target;
  const auto& shooter = view.ship->transform;
  const auto& enemy = ship->transform;
  const std::uint64_t d2 = combat::planar_distance_squared(in.x, in.z, enemy.position.x, enemy.position.z);

  // Positions and velocities of both ships go in, so the aim point allows for the shooter's own
  // motion as well as the target's.
  ai::InterceptInput intercept;
  intercept.shooter_position = {shooter.position.x, shooter.position.y, shooter.position.z};
  intercept.shooter_velocity = {shooter.linear_velocity.x, shooter.linear_velocity.y, shooter.linear_velocity.z};
  intercept.target_position = {enemy.position.x, enemy.position.y, enemy.position.z};
  intercept.target_velocity = {enemy.linear_velocity.x, enemy.linear_velocity.y, enemy.linear_velocity.z};
  intercept.projectile_speed = kProjectileSpeed;
  intercept.lead_horizon = kLeadHorizon;
  const auto solution = ai::InterceptPolicy::solve(intercept);
  if (!solution || !solution->lead) {
    cadence.reset();
    return {};
  }
  const ai::Vector3 lead = solution->aim_point;
  // The weapon is solved for the point where the shot should meet the ship, while range and
  // repositioning go by the ship's present position.
  const auto weapon = weapon_geometry::resolve(view, {lead.x, lead.y, lead.z}, *in.scratch, lead.x, lead.z);
  if (!weapon) return std::unexpected(weapon.error().during_claim(kCombatWeaponGeometry));
  // Moving out of a friend's way replaces the rest of the fight: no weapon, auxiliary or rocket
  // claim follows, and the cadence is left as it is.
  if (weapon->friendly_in_line) {
    return combat::claim_friendly_reposition(frame, (view.slot & 1) != 0, *combat.navigator, view,
                                             enemy.position.x, enemy.position.z, in.route);
  }

  const bool in_range = d2 < kFireRangeSquaredBound;
  const bool on_target = weapon->pitch_state == weapon_geometry::kPitchOnTarget;
  const bool wanted = in_range && weapon->line_clear && on_target && weapon->alignment >= kFireAlignment &&
                      std::fabs(weapon->yaw_velocity) <= kFireYawRate;
  // Reports an aim that is still being worked on. A wanted shot gives kAimNone here, unlike in the
  // structure attack, so on target means lined up in pitch while alignment or yaw rate still falls
  // short.
  const std::uint8_t aim = !in_range || !weapon->line_clear || wanted ? kAimNone
                           : !on_target                                ? kAimPitching
                                                                       : kAimOnTarget;
  const auto fleet_ship = view.bound ? view.match->fleet().ship_by_handle(view.fleet_handle) : std::nullopt;
  // A bot that is not bound, or whose handle finds no fleet ship, cannot have its energy read, and
  // the fight ends with an error before any claim.
  if (!fleet_ship) return std::unexpected(kComposition.during_claim(kCombatSourceStrategicShip));
  const std::uint64_t thousandths = std::min<std::uint64_t>(std::uint64_t{fleet_ship->energy} * 1000, 1000000);
  const std::uint64_t third = std::uint64_t{combat.temperament->temperament_a} / 3;
  // A higher temperament_a lowers the energy needed for the bypass: 300 gives (620 - 100) * 100 =
  // 52000 and 1000 gives (620 - 333) * 100 = 28700. From 1860 on the floor is 0, and the
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t floor = third >= 620 ? 0 : (620 - third) * 100;
  const bool bypass = d2 <= kBypassRangeSquared && thousandths >= kBypassEnergyThousandths && fleet_ship->energy >= floor;
  const std::uint8_t yaw = ai::WeaponYawPolicy::command(true, weapon->pitch_state != 0, view.match->tick(),
                                                        static_cast<std::uint8_t>(view.slot % 4), weapon->alignment,
                                                        weapon->turn, weapon->yaw_velocity);

  // Close in until 72 units, then hold and keep aiming.
  const bool far = d2 > kCloseRangeSquared;
  // Thrust waits until the ship roughly faces its aim point. A distant target at an alignment of
  // 0.1 makes it turn on the spot, and at 0.3 it also moves forward.
  const std::uint8_t translation = far && weapon->alignment > 0.2f ? ai::kTranslationForward : ai::kTranslationNone;
  if (auto claimed = frame.claim_movement(BotCommandAuthority::TacticalCombat, translation); !claimed) {
    return executor(claimed.error());
  }
  // Yaw is claimed for navigation only when the weapon policy left it free, so the two do not
  // compete for it. A bot at close range leaves its yaw to the weapon claim alone.
  if (far && yaw == ai::kYawNotClaimed) {
    if (auto claimed = frame.claim_navigation_yaw(BotCommandAuthority::TacticalCombat, weapon->alignment, weapon->turn);
        !claimed) {
      return executor(claimed.error());
    }
  }
  const auto trigger = cadence.intent(bypass, wanted, aim, *combat.temperament, combat.seed, combat.slot);
  if (!trigger) return std::unexpected(trigger.error());
  // Pitch, trigger, yaw and target lock travel in a single claim, so they all come from the same
  // weapon solution.
  ai::WeaponClaim claim;
  claim.cannon.command = weapon->pitch_drive;
  claim.cannon.target_pitch = weapon->pitch_target;
  claim.cannon.status = weapon->pitch_state;
  claim.primary = *trigger;
  claim.yaw = yaw;
  // The weapons lock on the ship they aim at (the same slot a rocket below
  // would be launched at).
  claim.target_designate = 1;
  claim.target_slot = target;
  if (auto claimed = frame.claim_weapon(BotCommandAuthority::TacticalCombat, claim); !claimed) {
    return executor(claimed.error());
  }
  const combat::CombatTarget record{true, target, enemy.position.x, enemy.position.z, ship->shield, ship->armor};
  // The rocket comes after the weapon claim has succeeded, and its result is the result of the
  // whole fight.
  return combat::claim_rocket(frame, combat.temperament->temperament_a, combat.slot, view, record);
}

// ---------------------------------------------------------------------------
// Structure attack

// The squad's members that are ready to strike: bot-driven, in play, bound to
// an active fleet ship holding at least `threshold` energy.
std::uint8_t ready_members(const BotTickView& view, const ai::SquadMembers& members, std::uint64_t threshold) {
  std::uint32_t count = 0;
  for (const ai::SquadMember& member : members.view()) {
    // Guards the two lookups below, which are indexed by the member's slot.
    if (member.bot >= kRosterSlots) continue;
    const auto& control = view.player_control->slot(member.bot);
    const auto& ship = view.physical->ships[member.bot];
    if (!control || control->authority != PlayerControlAuthority::Bot || !ship || !ship->active || !control->bound) {
      continue;
    }
    const auto fleet = view.match->fleet().ship_by_handle(control->fleet_handle);
    // The threshold is inclusive. The asking bot is in the member list too and counts itself when
    // it meets the same conditions.
    if (fleet && fleet->active && fleet->energy >= threshold) ++count;
  }
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(count, 255));
}

float distance_squared(NavigationPoint a, NavigationPoint b) {
  const float dx = b.x - a.x;
  const float dz = b.z - a.z;
  return dx * dx + dz * dz;
}

// A point of the arena as floats, when it converts exactly.
std::optional<NavigationPoint> socket_point(const qorv_arena_data::PreparedArenaData& arena, std::size_t socket) {
  if (socket >= arena.sockets.size()) return std::nullopt;
  const auto x = exact_coordinate(arena.sockets[socket].world_x);
  const auto z = exact_coordinate(arena.sockets[socket].world_z);
  if (!x || !z) return std::nullopt;
  return NavigationPoint{*x, *z};
}

const qorv_arena_data::ArenaHangar* arena_hangar(const qorv_arena_data::PreparedArenaData& arena,
                                                 qorv_simulation::PhysicalSide side) {
  // Any side other than A selects the second name. The pointer returned refers into the arena's
  // own list, so it must not outlive the arena, and it is null when no hangar carries the name.
  const std::string_view slot = side == qorv_simulation::PhysicalSide::A ? "team-a" : "team-b";
  for (const auto& hangar : arena.hangars) {
    if (hangar.team_slot == slot) return &hangar;
  }
  return nullptr;
}

// Finds the lane of a sortie the record cannot keep: the hangar assault
// formation, or the breach search of a cut with its capacity feedback and
// budget check. Route costs are prepared toward the return anchor first.
Result choose_lane(BotStructureAttackSnapshot& record, ai::TeamDirector& director, const TacticalInputs& in,
                   const CombatInputs& combat, const sa::LaneRequest& lane_request,
                   const sa::BudgetRequest& budget_request, bool hangar_target,
                   std::optional<NavigationPoint> hangar_root) {
  const BotTickView& view = *in.view;
  ai::Navigator& navigator = *combat.navigator;
  const ai::NavigationView& navigation = *in.route.view;
  const auto& arena = *view.arena;
  const auto& ship = *view.initial_ship;
  const auto& anchor = budget_request.return_anchor;
  // Has to come before any cost lookup, since both searches and the hangar branch read these
  // costs. Without an anchor they are prepared toward the bot's own position.
  const auto prepared = navigator.prepare_route_costs(navigation, anchor.value_or(in.route.position));
  if (!prepared) return std::unexpected(BotWorldUpdateError::of(prepared.error()));

  // Cleared here so that the later exits, whether errors or simply no lane, leave the record
  // without one instead of with the previous lane.
  record.lane_valid = false;
  record.lane_cost = 0;
  if (hangar_target) {
    // The assault formation one step in front of the hangar, facing the
    // arena's centre.
    if (!hangar_root) return {};
    const auto front = energy_recovery::hangar_approach(arena, veva_varu::numeric::f32_to_i32_saturating(hangar_root->x),
                                                        veva_varu::numeric::f32_to_i32_saturating(hangar_root->z),
                                                        3.0f);
    if (!front) return std::unexpected(front.error());
    // Computed in 64 bits and whole units: 64 tiles of 32 give a centre of 1024. The hangar's
    // position is then subtracted to get the direction from the hangar to the centre.
    const std::int64_t centre_x = std::int64_t{arena.grid_width} * arena.tile_size / 2;
    const std::int64_t centre_z = std::int64_t{arena.grid_height} * arena.tile_size / 2;
    const auto lane_x = veva_varu::saturating_cast<std::int32_t>(
        centre_x - veva_varu::numeric::f32_to_i64_saturating(hangar_root->x));
    const auto lane_z = veva_varu::saturating_cast<std::int32_t>(
        centre_z - veva_varu::numeric::f32_to_i64_saturating(hangar_root->z));
    const auto firing =
        ai::AttackLanePolicy::hangar_assault(lane_x, lane_z, lane_request.member, lane_request.squad_size, *front);
    // No formation place, no route and a failed cannon test all mean that there is no lane for
    // now; they are not errors.
    if (!firing) return {};
    const auto cost = navigator.route_cost_cells_to(navigation, *firing);
    if (!cost) return {};
    const auto valid = sa::lane::valid_lane(arena, ship, lane_request, navigator, *firing, *in.scratch);
    if (!valid) return std::unexpected(valid.error());
    if (*valid) {
      record.lane_valid = true;
      record.lane = *firing;
      record.lane_cost = *cost;
    }
    return {};
  }

  const auto found = sa::lane::search_breach(arena, ship, navigator, *in.scratch, lane_request);
  if (!found) return std::unexpected(found.error());
  if (!found->found) {
    // The capacity feedback below is given only when the bot has an anchor to return to.
    if (!anchor) return {};
    const auto capacity = sa::lane::maximum_serviceable_cut_capacity(arena, ship, navigator, *in.scratch,
                                                                     lane_request, in.route.position);
    if (!capacity) return std::unexpected(capacity.error());
    const SquadShape shape{lane_request.squad_size, lane_request.member};
    // One report for a given squad shape. The search runs again whenever the map, the anchor or
    // the shape changes, and without this memory the director would hear the same answer each
    // time.
    if (*capacity < lane_request.squad_size && record.capacity_reported != shape) {
      record.capacity_reported = shape;
      // If only two of three members can be served, the director is told 2. If none can, it is
      // asked for a new plan, and the outcome of that request is deliberately ignored.
      if (*capacity > 0) {
        const auto told = director.constrain_execution_capacity(combat.roster_slot, record.target, *capacity);
        if (!told) return std::unexpected(BotWorldUpdateError::of(told.error()));
      } else {
        (void)director.request_execution_replan(combat.roster_slot, record.target);
      }
    }
    return {};
  }
  sa::BreachResult lane = *found;
  if (anchor) {
    // The way back from the lane must be affordable, or a cheaper one is
    // looked for.
    const auto cells = navigator.route_cost_cells_between(navigation, lane.cell, *anchor);
    if (!cells) return std::unexpected(BotWorldUpdateError::of(cells.error()));
    std::uint32_t back = veva_varu::numeric::f32_to_u32_saturating(std::sqrt(distance_squared(lane.cell, *anchor)));
    // The return is the longer of the route and the straight line. With 12 cells of 32 units and a
    // straight distance of 300 it is 384; with no route found it stays 300. The product saturates
    // instead of wrapping.
    if (*cells) back = std::max(back, veva_varu::saturating_mul<std::uint32_t>(**cells, navigation.tile_size()));
    sa::BudgetRequest weighed = budget_request;
    // Set on a copy because the affordable search below starts from the original request and fills
    // in its own positions.
    weighed.firing_position = lane.cell;
    const auto planned = sa::budget::plan_for_return_distance(view, lane_request, weighed, back);
    if (!planned) return std::unexpected(planned.error());
    if (!planned->feasible) {
      const auto affordable =
          sa::lane::affordable::search(view, navigator, *in.scratch, lane_request, budget_request, in.route.position);
      if (!affordable) return std::unexpected(affordable.error());
      // The replacement is taken even when it found nothing, so a lane that cannot be afforded
      // ends up as no lane.
      lane = *affordable;
    }
  }
  if (lane.found) {
    record.lane_valid = true;
    record.lane = lane.cell;
    record.lane_cost = lane.route_cost;
  }
  return {};
}

Result attack_structure(ai::BotFrame& frame, ai::TeamDirector& director, const TacticalInputs& in,
                        const CombatInputs& combat) {
  const BotTickView& view = *in.view;
  const qorv_simulation::PowerGridMatch& match = *view.match;
  const auto& arena = *view.arena;
  BotTacticalLayer& layer = *combat.tactical;
  const BotAssignment& assignment = *view.assignment;
  const auto& directive = assignment.directive;
  // Anything that is not a hangar attack is handled as a cut. This relies on claim_tactical, which
  // lets only those two kinds through.
  const bool hangar_target = directive.kind == ObjectiveDirectiveKind::AttackHangar;

  // The target, the damage it still needs and its aim point.
  std::uint32_t health = 0;
  std::optional<NavigationPoint> hangar_root;
  physical_ship_world::StrategicTarget strategic{physical_ship_world::StrategicTarget::Tower{directive.socket}};
  ai::StructureAttackTarget sortie_target;
  if (!hangar_target) {
    const auto sockets = match.network().sockets();
    // The range test must come before the socket is read. A structure that is gone or has no hull
    // left ends the attack: the record is dropped and nothing is claimed.
    if (directive.socket >= sockets.size() ||
        sockets[directive.socket].structure == qorv_simulation::PowerGridStructureKind::None ||
        sockets[directive.socket].hull == 0) {
      layer.structure_attack.reset();
      return {};
    }
    const auto& state = sockets[directive.socket];
    // Shield and hull must both be shot through, so 900 hull and 300 shield need 1200 damage. The
    // sum saturates, and as hull is not 0 here, a cut cannot reach the disabled branch further
    // down.
    health = veva_varu::saturating_add(state.hull, state.shield);
    strategic.value = physical_ship_world::StrategicTarget::Tower{directive.socket};
    sortie_target = ai::StructureAttackTarget::cut(directive.socket);
  } else {
    // The side doubles as the index into the match's hangars, with 0 belonging to team A.
    const std::size_t side = static_cast<std::size_t>(directive.side);
    health = match.network().hangars()[side].integrity;
    if (const auto* hangar = arena_hangar(arena, directive.side)) {
      // May stay empty when the socket's coordinates do not convert. The attack then goes on
      // without a hangar lane.
      hangar_root = socket_point(arena, hangar->root_socket_index);
    }
    strategic.value = physical_ship_world::StrategicTarget::Hangar{static_cast<std::uint8_t>(side)};
    sortie_target = ai::StructureAttackTarget::hangar(side == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B);
  }
  const auto point = physical_ship_world::strategic_target_point(arena, match.rules(), match.deployables().tuning(),
                                                                 strategic);
  // Without a usable aim point the bot makes no structure claim in this call. The record is kept,
  // so lane and commitment are still there for the next one.
  if (!point || !*point) return {};
  const std::array<float, 3> aim = **point;
  if (!std::isfinite(aim[0]) || !std::isfinite(aim[1]) || !std::isfinite(aim[2])) return {};

  // The squad and the bot's place in it.
  const auto squad = director.attack_squad(combat.roster_slot);
  std::optional<std::uint8_t> member;
  ai::SquadMembers members;
  if (squad) {
    members = squad->members();
    for (std::size_t k = 0; k < members.count; ++k) {
      // The member index is the bot's place in the squad's list. It selects the bot's share of the
      // cells, its side and its staging place.
      if (members.items[k].bot == combat.roster_slot) {
        member = static_cast<std::uint8_t>(k);
        break;
      }
    }
  }
  // A bot outside any squad has no share of the target, so its record is dropped. The upper limit
  // makes the cast to eight bits below exact.
  if (!member || members.count == 0 || members.count > 255) {
    layer.structure_attack.reset();
    return {};
  }
  const auto squad_size = static_cast<std::uint8_t>(members.count);
  // Ready means holding 85 percent of the maximum energy: with a maximum of 60000 the threshold is
  // 51000.
  const std::uint64_t charged = std::uint64_t{match.rules().max_energy_milli} * 850 / 1000;
  const std::uint8_t ready = ready_members(view, members, charged);

  // The way home.
  const auto anchor = energy_recovery::select_anchor(view, in.x, in.z);
  if (!anchor) return std::unexpected(anchor.error());
  // The outer result carries errors and the inner one a missing anchor. Having no anchor is
  // allowed, and the budget and the withdrawal then work without a way home.
  const std::optional<NavigationPoint> home = *anchor ? std::optional((*anchor)->point) : std::nullopt;

  // A new target starts with an empty record, so lane, commitment and capacity report of the old
  // target do not carry over.
  if (!layer.structure_attack || !(layer.structure_attack->target == assignment.target)) {
    layer.structure_attack = BotStructureAttackSnapshot{};
    layer.structure_attack->target = assignment.target;
  }
  // Refers into the optional in the layer, so nothing below may reset structure_attack while this
  // reference is in use.
  BotStructureAttackSnapshot& record = *layer.structure_attack;
  layer.mode = kTacticalStructureAttack;
  const SquadShape shape{squad_size, *member};

  sa::LaneRequest lane_request;
  lane_request.route = in.route;
  lane_request.target = aim;
  lane_request.squad_size = squad_size;
  lane_request.member = *member;
  lane_request.side = (*member & 1) != 0;
  lane_request.lane_distance = sa::kLaneDistance;
  // This is the commitment left by the previous call. The budget's copy is refreshed further down,
  // once this call's position has been observed.
  lane_request.committed = record.committed();
  lane_request.damage_needed = health;
  // At least 1, so the request still counts one ship when no member holds enough energy.
  lane_request.damage_multiplier = std::max<std::uint8_t>(ready, 1);
  lane_request.safety_steps = *member;

  sa::BudgetRequest budget_request;
  budget_request.return_anchor = home;
  budget_request.distance_cap = sa::kLaneDistance;
  budget_request.bot = in.route.position;
  budget_request.commit_latch = record.committed();
  budget_request.role = combat.role;

  // The lane: kept while the target, the arena and (for a lane not found)
  // the anchor and squad shape stay the same.
  const bool keep = record.navigation_revision == view.navigation_revision &&
                    (record.lane_valid || (record.anchor == home && record.shape == shape));
  if (!keep) {
    // An error returns before the revision, anchor and shape are stored, so a failed search is not
    // mistaken for a settled answer.
    if (auto chosen = choose_lane(record, director, in, combat, lane_request, budget_request, hangar_target, hangar_root);
        !chosen) {
      return chosen;
    }
    record.navigation_revision = view.navigation_revision;
    record.anchor = home;
    record.shape = shape;
  }
  const std::optional<NavigationPoint> firing = record.lane_valid ? std::optional(record.lane) : std::nullopt;

  // The shot from where the bot stands.
  const auto weapon = sa::weapon::resolve(view, {aim, aim[0], aim[2]}, *in.scratch);
  if (!weapon) return std::unexpected(weapon.error());
  bool at_firing = false;
  if (firing) {
    const float d = distance_squared(in.route.position, *firing);
    // At 10 units, a squared distance of 100, the bot counts as in position only if its line is
    // clear; within 2 units it counts either way. This wider limit lets a bot with a clear shot
    // stop short of the exact cell.
    at_firing = d <= kAtFiringSquared || (d <= kNearFiringSquared && weapon->line_clear);
  }
  // Comes before the later reads of record.committed(), so the budget and the plan see a
  // commitment that already includes this call's position.
  record.commit.observe(sortie_target, at_firing);
  record.lane_reached = at_firing;
  record.friendly_blocked = weapon->friendly_in_line;
  record.finisher = combat.finisher;

  // Only a hangar gets here, because a cut without hull has returned above. Its budget is cleared
  // because no shot is planned, and the commitment to shoot is dropped.
  if (health == 0) {
    // A disabled hangar is captured, not shot.
    record.commit = ai::StructureSortieCommit{record.commit.target, false};
    record.disabled_target = true;
    record.budget.reset();
    record.decision = kAttackStage;
    record.fire_corridor_hold = false;
    // The target counts as a hangar only when its position is known. A finisher without one gets
    // an error from the claim instead of flying to the default point.
    const sa::DisabledHangarTarget target{hangar_target && hangar_root.has_value(),
                                          hangar_root.value_or(NavigationPoint{})};
    // The firing lane, if there is one, is where the bots wait that are not the finisher.
    return sa::claim_disabled_hangar(frame, *combat.navigator, view, in.route, combat.finisher, target, firing);
  }
  record.disabled_target = false;

  // The request was built before the lane was chosen, so the fields that depend on lane, shot and
  // commitment are filled in again before planning.
  budget_request.firing_position = firing;
  budget_request.line_clear = weapon->line_clear;
  budget_request.commit_latch = record.committed();
  const auto budget = sa::budget::plan(view, lane_request, budget_request, *combat.navigator, in.route);
  if (!budget) return std::unexpected(budget.error());
  const auto fleet = match.fleet().ship_by_handle(view.fleet_handle);
  BotAttackBudget summary;
  // A handle that finds no ship is recorded as zero available energy and is not treated as an
  // error here.
  summary.available_energy = fleet ? fleet->available_energy : 0;
  summary.outbound_energy = budget->outbound_energy_milli;
  summary.weapon_energy = budget->weapon_energy_milli;
  summary.return_energy = budget->return_energy_milli;
  summary.shortfall = budget->budget_shortfall_milli;
  summary.commit_energy = budget->required_commit_energy_milli;
  summary.sortie_energy = budget->required_sortie_energy_milli;
  summary.retreat_energy = budget->retreat_energy_milli;
  summary.planned_drain = budget->planned_drain_per_tick_milli;
  summary.target_distance = budget->target_distance_world;
  summary.fallback_distance = budget->fallback_distance_world;
  summary.hostile_count = budget->hostile_envelope_count;
  summary.feasible = budget->feasible;
  summary.standoff = budget->target_distance_world <= budget->standoff_distance_world;
  // Strictly above the base drain, so a planned drain equal to the hostile field's base does not
  // count as pressure.
  summary.hostile_pressure = budget->planned_drain_per_tick_milli > match.rules().hostile_field_base_milli;
  record.budget = summary;
  // The budget's decision becomes the plan's phase below, so it alone chooses between staging,
  // approaching, firing and withdrawing.
  record.decision = static_cast<std::uint8_t>(budget->decision);

  sa::StructureAttackPlan plan;
  plan.aim = NavigationPoint{aim[0], aim[2]};
  plan.member = *member;
  plan.withdraw_point = home;
  // Lane and firing position carry the same point: staging reads the first, approaching and firing
  // read the second. Both are empty when no lane was found.
  plan.lane = firing;
  plan.firing_position = firing;
  plan.weapon = *weapon;
  plan.spread = sa::kLaneDistance;
  plan.committed = record.committed();
  plan.at_firing_position = at_firing;
  plan.phase = record.decision;
  return sa::StructureAttack::execute(view.slot, record, frame, *combat.navigator, view, in.route, plan,
                                      *combat.cadence, {combat.temperament, combat.seed});
}

// ---------------------------------------------------------------------------
// Projectile evasion

// Whether the dodge point on `side` (-1 or +1) is a sound place to go.
bool usable(const TacticalInputs& in, float lateral_x, float lateral_z, float side) {
  const NavigationPoint here = in.route.position;
  // The lateral direction lies in the ground plane, and the side's sign picks which way along it
  // the dodge point is placed.
  const NavigationPoint point{here.x + kDodgeDistance * side * lateral_x, here.z + kDodgeDistance * side * lateral_z};
  if (!std::isfinite(point.x) || !std::isfinite(point.z)) return false;
  const float tile = veva_varu::numeric::u32_to_f32(in.route.view->tile_size());
  // The floor is needed for negative coordinates: with tiles of 32, -1 belongs to cell -1, whereas
  // a plain cast would put it in cell 0.
  const auto cell = [tile](float v) { return veva_varu::numeric::f32_to_i64_saturating(std::floor(v / tile)); };
  const std::int64_t dx = cell(point.x) - cell(here.x);
  const std::int64_t dz = cell(point.z) - cell(here.z);
  // Steps are added along both axes. From (100, 100) to (130, 90) with tiles of 32 the cell
  // changes from (3, 3) to (4, 2), which counts as 2.
  if ((dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz) >= kDodgeCellLimit) return false;
  return ai::Navigator::world_segment_clear(*in.route.view, here, point);
}

Result evade(ai::BotFrame& frame, const TacticalInputs& in, const CombatInputs& combat) {
  const BotTickView& view = *in.view;
  BotEvasionState& evasion = combat.tactical->evasion;
  const std::uint64_t now = view.now;
  // While a dodge is running this block is skipped and the claims at the end are repeated, even if
  // the threat has disappeared in the meantime.
  if (!evasion.dodging(now)) {
    evasion.dodge_side = kNoDodge;
    if (!in.threat) {
      // Forgetting the pending threat means that one which comes back has to wait out a full
      // reaction delay again.
      evasion.pending_threat.reset();
      return {};
    }
    if (now < evasion.next_evasion_tick) return {};
    const std::uint32_t threat = in.threat->id;
    const std::uint32_t rate = view.match->rules().strategic_ticks_per_second;
    // The clock starts when a threat is first noticed and keeps running while its id stays the
    // same. A different id starts over with its own delay.
    if (evasion.pending_threat != threat) {
      evasion.pending_threat = threat;
      evasion.detection_tick = now;
      evasion.reaction_delay = ai::ProjectileEvasionPolicy::reaction_delay_ticks(rate, combat.seed, combat.slot, threat,
                                                                                 profile_of(*combat.temperament));
    }
    // A threat noticed at tick 500 with a delay of 12 is ignored up to tick 511 and answered from
    // tick 512 on.
    if (now - evasion.detection_tick < evasion.reaction_delay) return {};
    // The side the hash picks, else the other one.
    const auto& q = view.ship->transform.orientation;
    // These are the x and z parts of the ship's own x axis turned by its orientation. An unrotated
    // ship gets (1, 0).
    const float lateral_x = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    const float lateral_z = 2.0f * (q.x * q.z - q.w * q.y);
    std::uint8_t side = dodge_side(combat.seed, combat.slot, threat);
    if (!usable(in, lateral_x, lateral_z, side == 0 ? -1.0f : 1.0f)) {
      side ^= 1;
      // With both sides blocked nothing is changed, and the pending threat keeps its detection
      // tick. A later call can therefore dodge as soon as a side opens, without waiting again.
      if (!usable(in, lateral_x, lateral_z, side == 0 ? -1.0f : 1.0f)) return {};
    }
    const std::uint32_t duration = ai::ProjectileEvasionPolicy::dodge_duration_ticks(rate, combat.seed, combat.slot,
                                                                                     threat);
    std::uint64_t end = 0;
    // Checked before the state is written, so an end tick or counter that would overflow leaves
    // the evasion state without a half-started dodge.
    if (__builtin_add_overflow(now, std::uint64_t{duration}, &end) || evasion.dodge_counter == UINT64_MAX) {
      return std::unexpected(kComposition);
    }
    evasion.dodge_side = side;
    evasion.dodge_end_tick = end;
    evasion.dodged_threat = threat;
    evasion.dodge_counter += 1;
    evasion.next_evasion_tick = end;
    // If the same projectile is still reported after the dodge, it is treated as newly noticed and
    // gets a fresh delay.
    evasion.pending_threat.reset();
  }
  // Side -1 strafes +1, side +1 strafes -1.
  const std::uint8_t translation =
      evasion.dodge_side == 0 ? ai::kTranslationStrafePositive : ai::kTranslationStrafeNegative;
  if (auto claimed = frame.claim_movement(BotCommandAuthority::ProjectileEvasion, translation); !claimed) {
    return executor(claimed.error());
  }
  // The trigger is suppressed for as long as the strafe is claimed, and the auxiliary claim after
  // it asks for nothing.
  if (auto claimed = frame.claim_trigger(BotCommandAuthority::ProjectileEvasion, ai::kPrimarySuppress); !claimed) {
    return executor(claimed.error());
  }
  if (auto claimed = frame.claim_auxiliary(BotCommandAuthority::ProjectileEvasion, ai::kAuxiliaryNothing, 0);
      !claimed) {
    return executor(claimed.error());
  }
  return {};
}

bool attack_kind(const std::optional<BotAssignment>& assignment) {
  return assignment && (assignment->directive.kind == ObjectiveDirectiveKind::Cut ||
                        assignment->directive.kind == ObjectiveDirectiveKind::AttackHangar);
}

}  // namespace

// The side depends on nothing but seed, slot and threat, so a replay with the same inputs dodges
// the same way, while bots facing one projectile can still differ. The products wrap in 64 bits,
// and the lowest bit of the mixed value is the side.
std::uint8_t dodge_side(std::uint64_t seed, std::uint8_t slot, std::uint32_t threat) {
  const std::uint64_t mixed = ai::split_mix((std::uint64_t{slot} * ai::kSlotGamma) ^ seed ^
                                           (std::uint64_t{threat} * kThreatMultiplier) ^ kDodgeSideDomain);
  return static_cast<std::uint8_t>(mixed & 1);
}

// Chooses one main activity in fixed order: retreat, then fight, then structure attack. Evasion
// follows whichever ran, even if it claimed nothing. An error is tagged with the step it came from
// and ends the call, so evasion is skipped after a failed step.
std::expected<void, BotWorldUpdateError> claim_tactical(ai::BotFrame& frame, ai::TeamDirector& director,
                                                        ai::BotMissionCoordinator& mission, const TacticalInputs& inputs,
                                                        const CombatInputs& combat) {
  (void)mission;
  const BotTickView& view = *inputs.view;
  BotTacticalLayer& layer = *combat.tactical;
  const EngagementDecision& decision = inputs.decision;
  // The mode is idle until one of the steps below sets it, so a step that leaves early does not
  // show the mode of the previous call.
  layer.mode = kTacticalIdle;
  layer.combat_has_target = false;

  bool retreated = false;
  if (decision.mode == kEngagementDisengage && decision.has_target) {
    const auto done = disengage(frame, inputs, combat);
    if (!done) return std::unexpected(done.error().during_claim(kDisengagementClaim));
    // A target that cannot be seen makes this false, and the bot may then still fight or attack in
    // the same call.
    retreated = *done;
    if (retreated) layer.mode = kTacticalDisengage;
  }
  if (!retreated) {
    // An engaged target takes precedence over the assigned structure. The structure record is left
    // untouched during a fight or a retreat, so the attack can resume with its lane and
    // commitment.
    if (decision.has_target && decision.engaged) {
      if (auto fought = fight(frame, inputs, combat); !fought) {
        return std::unexpected(fought.error().during_claim(kCombatClaim));
      }
    } else if (attack_kind(view.assignment)) {
      if (auto attacked = attack_structure(frame, director, inputs, combat); !attacked) {
        return std::unexpected(attacked.error().during_claim(kStructureAttackClaim));
      }
    } else {
      // Without an attack assignment the record is dropped, and a later attack starts from an
      // empty one.
      layer.structure_attack.reset();
    }
  }
  if (auto evaded = evade(frame, inputs, combat); !evaded) {
    return std::unexpected(evaded.error().during_claim(kProjectileEvasionClaim));
  }
  return {};
}

}  // namespace qorv_runtime::planning::tactical
