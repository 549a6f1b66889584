// A structure attack's claims: suppressed moves, the disabled hangar's
// capture approach, and the execution of a planned sortie.
#include <cmath>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/bot_world/structure_attack.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/attack_lane_policy.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/planar_steering.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::structure_attack {
namespace {

namespace ai = qorv_simulation_ai;
using ai::BotCommandAuthority;
using ai::NavigationPoint;

constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();
constexpr std::uint32_t kReplanTicks = 60;
// Braking: the stop distance is 8 + radius + s^2 / 208 at closing speed s.
constexpr float kStopMargin = 8.0f;
// In the usual v^2 / (2a) form this matches braking at 104, so raising the value makes a ship
// begin its stop later.
constexpr float kStopDeceleration = 208.0f;
// A ship drifting faster than this along its forward axis is held in place.
constexpr float kHoldDrift = 1.0f;
// A shot is wanted once the hull is this well aligned and turning this slowly.
constexpr float kFireAlignment = 0.995f;
// Compared with the absolute yaw velocity, so a turn of -13 holds back the shot just as 13 does.
constexpr float kFireYawRate = 12.0f;
// Where squad members spread to when a friend blocks the line of fire.
constexpr float kSpreadBack = 0.72f;
// Both shares are fractions of the plan's spread. With a spread of 100 the point lies 72 back from
// the aim point and 20 to one side, about 74.7 away from it.
constexpr float kSpreadAcross = 0.2f;

BotWorldUpdateError not_finite() { return BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint); }

// Common end of the moves in this file that keep the weapon quiet: movement and weapon suppression
// go into one claim, so no path can steer and forget the suppression. An empty steering still
// makes the claim.
std::expected<void, BotWorldUpdateError> suppress(ai::BotFrame& frame, std::optional<ai::Steering> steering,
                                                  bool hard_stop) {
  if (auto claimed =
          frame.claim_navigation_with_weapon_suppression(BotCommandAuthority::TacticalCombat, steering, hard_stop);
      !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  return {};
}

// Whether the bot closing on `destination` must stop now to halt within the
// radius.
bool must_stop(const BotTickView& view, NavigationPoint position, NavigationPoint destination, float radius) {
  const float dx = destination.x - position.x;
  const float dz = destination.z - position.z;
  const float length_squared = dx * dx + dz * dz;
  // The direction is divided by the distance further down, so a ship practically on the
  // destination has no usable direction and is not told to stop. An overflowed or NaN distance
  // ends here too.
  if (!std::isfinite(length_squared) || !(length_squared > 0x1p-23f)) return false;
  const float vx = view.ship->transform.linear_velocity.x;
  const float vz = view.ship->transform.linear_velocity.z;
  if (!std::isfinite(vx) || !std::isfinite(vz) || !std::isfinite(radius) || radius < 0.0f) return false;
  // The part of the velocity that points at the destination. With an offset of (30, 40) and a
  // velocity of (6, 8) it is (180 + 320) / 50 = 10.
  const float closing = (vx * dx + vz * dz) / std::sqrt(length_squared);
  // A ship that stands still, moves sideways or moves away has nothing to brake. The isnormal test
  // also drops NaN, infinite and subnormal speeds.
  if (!std::isnormal(closing) || !(closing > 0.0f)) return false;
  // At a closing speed of 52 and a radius of 4 this is 8 + 4 + 2704 / 208 = 25, so the stop begins
  // once the squared distance is 625 or less.
  const float stop = kStopMargin + radius + closing * closing / kStopDeceleration;
  return length_squared <= stop * stop;
}

// Packs its arguments into the request. The braces fill it in the order route, radius,
// destination, brake, which is not the order of the parameters here, so swapping two of them needs
// care on both sides.
std::expected<void, BotWorldUpdateError> go_to(ai::BotFrame& frame, ai::Navigator& navigator,
                                               const BotTickView& view, const RouteContext& route,
                                               std::optional<NavigationPoint> destination, float radius, bool brake) {
  return claim_suppressed_navigation(frame, navigator, view, {route, radius, destination, brake});
}

}  // namespace

// Steers toward the destination through the navigator's next waypoint with the weapon suppressed.
// Every path that succeeds makes exactly one claim, with or without steering; navigator and
// steering errors are handed back before anything is claimed.
std::expected<void, BotWorldUpdateError> claim_suppressed_navigation(ai::BotFrame& frame, ai::Navigator& navigator,
                                                                     const BotTickView& view,
                                                                     const SuppressedNavigationRequest& request) {
  // Having nowhere to go is a normal case: callers pass an empty point to keep the weapon quiet
  // without steering.
  if (!request.destination) return suppress(frame, std::nullopt, false);
  const NavigationPoint position = request.route.position;
  const NavigationPoint destination = *request.destination;
  const float dx = destination.x - position.x;
  const float dz = destination.z - position.z;
  const float remaining = dx * dx + dz * dz;
  const bool stop = request.brake && must_stop(view, position, destination, request.radius);
  // Within the radius and with no stop due, the claim carries no steering. The negated comparison
  // sends a NaN distance here as well. When braking was asked for, a ship still closing inside the
  // radius normally has stop set, because the stop distance is larger than the radius, and goes on
  // to claim the hard stop.
  if (!(remaining > request.radius * request.radius) && !stop) return suppress(frame, std::nullopt, false);
  const auto waypoint =
      navigator.waypoint(*request.route.view, position, destination, view.control_tick, kReplanTicks);
  if (!waypoint) return std::unexpected(BotWorldUpdateError::of(waypoint.error()));
  const auto steering = weapon_geometry::planar_steering(view, position.x, position.z, waypoint->x, waypoint->z);
  if (!steering) return std::unexpected(steering.error());
  std::optional<ai::Steering> steer;
  // Steering that is not valid leaves the optional empty, but the hard stop decided above is still
  // passed on.
  if (steering->valid) steer = ai::Steering{steering->alignment, steering->turn};
  return suppress(frame, steer, stop);
}

std::expected<void, BotWorldUpdateError> claim_disabled_hangar(ai::BotFrame& frame, ai::Navigator& navigator,
                                                               const BotTickView& view, const RouteContext& route,
                                                               bool finisher, const DisabledHangarTarget& target,
                                                               std::optional<NavigationPoint> fallback) {
  // Bots other than the finisher wait at the fallback point, braking as they reach it. With no
  // fallback they make a suppressed claim without steering.
  if (!finisher) return go_to(frame, navigator, view, route, fallback, kFallbackRadius, true);
  if (!target.hangar) return std::unexpected(kComposition);
  const auto& arena = *view.arena;
  // Both sides are multiplied in 64 bits so that the limit below tests the true size. A grid of 64
  // tiles of 32 units is 2048 wide, with its centre at 1024.
  const std::uint64_t width = std::uint64_t{arena.grid_width} * arena.tile_size;
  const std::uint64_t height = std::uint64_t{arena.grid_height} * arena.tile_size;
  // This is 2^24. Whole numbers up to it convert to single precision exactly, so the centre is not
  // rounded.
  constexpr std::uint64_t kLimit = 16777216;
  if (width > kLimit || height > kLimit) return std::unexpected(kComposition);
  const NavigationPoint centre{veva_varu::numeric::i128_to_f32(width) * 0.5f,
                               veva_varu::numeric::i128_to_f32(height) * 0.5f};
  if (!std::isfinite(centre.x) || !std::isfinite(centre.z)) return std::unexpected(not_finite());
  const std::uint32_t capture = view.match->rules().capture_radius;
  if (capture > 65535) return std::unexpected(kComposition);
  // The approach point is worked out from the hangar's position and the arena's centre, so the
  // centre has to be computed first.
  const auto approach = ai::AttackLanePolicy::hangar_capture_approach(arena.tile_size, target.position, centre);
  if (!approach) return std::unexpected(not_finite());
  const float radius = kCaptureApproachShare * veva_varu::numeric::u32_to_f32(capture);
  // No braking here: the finisher gets no hard stop, and once within its share of the capture
  // radius it merely loses its steering.
  return go_to(frame, navigator, view, route, *approach, radius, false);
}

// Turns the plan's phase into claims on the frame. Staging, withdrawing, travelling and making
// room for a friend end in a suppressed move; only the last part of the function lets the weapon
// fire. The record is changed along the way, so it must be the one the plan was built from.
std::expected<void, BotWorldUpdateError> StructureAttack::execute(std::uint8_t slot, BotStructureAttackSnapshot& record,
                                                                  ai::BotFrame& frame, ai::Navigator& navigator,
                                                                  const BotTickView& view, const RouteContext& route,
                                                                  const StructureAttackPlan& plan,
                                                                  PlasmaCadence& cadence,
                                                                  const CadenceInputs& cadence_inputs) {
  // Cleared before anything can return, so the flag is true only after the shooting path has made
  // all its claims.
  record.fire_corridor_hold = false;
  switch (plan.phase) {
    case kAttackStage: {
      const std::uint32_t spread = view.match->rules().friendly_field_full_radius_metres;
      if (spread == 0) return std::unexpected(kComposition);
      // Without a lane there is no place to stage, so the bot makes a suppressed claim and does
      // not steer.
      if (!plan.lane) return go_to(frame, navigator, view, route, std::nullopt, 0.0f, false);
      const auto staging = ai::AttackLanePolicy::staging(spread, plan.member, *plan.lane, plan.aim);
      if (!staging) return std::unexpected(not_finite());
      return go_to(frame, navigator, view, route, *staging, kStagingRadius, false);
    }
    case kAttackApproach:
    case kAttackFire:
      break;
    default:
      // Any phase other than the three named ones is a withdrawal. The commitment is dropped while
      // its target is kept, and a missing withdraw point leaves the bot without steering.
      record.commit = ai::StructureSortieCommit{record.commit.target, false};
      return go_to(frame, navigator, view, route, plan.withdraw_point, kFiringRadius, false);
  }

  if (!plan.firing_position) return go_to(frame, navigator, view, route, std::nullopt, 0.0f, false);
  const NavigationPoint firing = *plan.firing_position;
  // An uncommitted bot still travels to its firing position and brakes there, but does not shoot,
  // even when the phase is already the firing one.
  if (!plan.committed) return go_to(frame, navigator, view, route, firing, kFiringRadius, true);

  if (plan.weapon.friendly_in_line) {
    // The first member keeps its firing position while the others move aside, so the squad does
    // not shift as a whole.
    if (plan.member == 0) return go_to(frame, navigator, view, route, firing, kFiringRadius, true);
    const float dx = plan.aim.x - firing.x;
    const float dz = plan.aim.z - firing.z;
    const float length_squared = dx * dx + dz * dz;
    // When the firing position is within 0.01 of the aim point there is no direction to normalise,
    // and this fixed one avoids a division by zero.
    float ux = 1.0f;
    float uz = 0.0f;
    if (length_squared >= 0.0001f) {
      const float length = std::sqrt(length_squared);
      ux = dx / length;
      uz = dz / length;
    }
    const float spread = veva_varu::numeric::u32_to_f32(plan.spread);
    const float back = kSpreadBack * spread;
    // Odd slots go to the opposite side from even ones, which splits bots around the line of fire.
    // The roster slot decides this, not the member index.
    const float across = slot % 2 == 1 ? -(kSpreadAcross * spread) : kSpreadAcross * spread;
    // (-uz, ux) is the attack direction turned by a quarter. For an aim point of (200, 0), a
    // firing position of (100, 0) and a spread of 100, slot 2 gets (128, 20) and slot 3 gets (128,
    // -20).
    const NavigationPoint point{(plan.aim.x - back * ux) + across * -uz, (plan.aim.z - back * uz) + across * ux};
    if (!std::isfinite(point.x) || !std::isfinite(point.z)) return std::unexpected(not_finite());
    return go_to(frame, navigator, view, route, point, kFiringRadius, true);
  }

  // In the firing phase a committed bot shoots from where it stands; in the approach phase it has
  // to reach the firing position first.
  if (plan.phase != kAttackFire && !plan.at_firing_position) {
    return go_to(frame, navigator, view, route, firing, kFiringRadius, true);
  }

  // Hold the firing position and shoot.
  const float drift = view.ship->flight.local_forward_velocity;
  // Thrust against the drift: at 1.5 the ship reverses, at -1.5 it pushes forward, and between -1
  // and 1 it is left alone so that it does not jitter.
  const std::uint8_t hold = drift > kHoldDrift    ? ai::kTranslationReverse
                            : drift < -kHoldDrift ? ai::kTranslationForward
                                                  : ai::kTranslationNone;
  if (auto claimed = frame.claim_movement(BotCommandAuthority::TacticalCombat, hold); !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  const weapon_geometry::WeaponSolution& weapon = plan.weapon;
  const bool wanted = weapon.pitch_state == weapon_geometry::kPitchOnTarget && weapon.line_clear &&
                      weapon.alignment >= kFireAlignment && std::fabs(weapon.yaw_velocity) <= kFireYawRate;
  // A blocked line takes precedence over the pitch state, so the cadence hears about pitching or
  // being on target only while the line is clear.
  const std::uint8_t aim = !weapon.line_clear                                       ? kAimNone
                           : weapon.pitch_state != weapon_geometry::kPitchOnTarget ? kAimPitching
                                                                                   : kAimOnTarget;
  const std::uint8_t yaw = ai::WeaponYawPolicy::command(true, weapon.pitch_state != 0, view.match->tick(),
                                                        static_cast<std::uint8_t>(slot % 4), weapon.alignment,
                                                        weapon.turn, weapon.yaw_velocity);
  // The leading false denies the cadence bypass that a ship fight can earn. The call comes after
  // the movement claim, so an error here leaves that claim in the frame.
  const auto trigger = cadence.intent(false, wanted, aim, *cadence_inputs.temperament, cadence_inputs.seed, slot);
  if (!trigger) return std::unexpected(trigger.error());
  ai::WeaponClaim claim;
  claim.cannon.command = weapon.pitch_drive;
  claim.cannon.target_pitch = weapon.pitch_target;
  claim.cannon.status = weapon.pitch_state;
  claim.primary = *trigger;
  claim.yaw = yaw;
  if (auto claimed = frame.claim_weapon(BotCommandAuthority::TacticalCombat, claim); !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  if (auto claimed = frame.claim_auxiliary(BotCommandAuthority::TacticalCombat, ai::kAuxiliaryNothing, 0); !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  record.fire_corridor_hold = true;
  return {};
}

}  // namespace qorv_runtime::structure_attack
