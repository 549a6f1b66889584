// The rocket and reposition claims of a bot fighting a ship.
#include "qorv_runtime/bot_world/combat.h"

#include <cmath>

#include "qorv_runtime/bot_world/weapon_geometry.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/navigator.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::combat {
namespace {

namespace ai = qorv_simulation_ai;

constexpr std::uint32_t kReplanTicks = 60;
// Short of the target along the line to it, and sideways from that line. Together they place the
// destination about 168 units from the target, the root of 162² + 45².
constexpr float kRepositionShort = 162.0f;
constexpr float kRepositionAcross = 45.0f;

BotWorldUpdateError not_finite() { return BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint); }

// A vitality percentage in thousandths: capped at 1,000,000, a negative or
// non-finite value counts 0.
std::uint32_t thousandths(float percent) {
  if (!std::isfinite(percent) || !(percent > 0.0f)) return 0;
  // 62.5 percent becomes 62500. The cap takes effect only above 1000 percent.
  return std::min<std::uint32_t>(veva_varu::numeric::f32_to_u32_saturating(percent * 1000.0f), 1000000);
}

}  // namespace

// The coordinates are widened before the subtraction, so the difference is not rounded to float.
// The result is squared and must be compared with squared limits: (0, 0) to (3, 4) gives 25.
std::uint64_t planar_distance_squared(float from_x, float from_z, float to_x, float to_z) {
  const double dx = static_cast<double>(to_x) - static_cast<double>(from_x);
  const double dz = static_cast<double>(to_z) - static_cast<double>(from_z);
  return veva_varu::numeric::f64_to_usize_saturating(std::fma(dx, dx, dz * dz));
}

// Claims the auxiliary weapon when range, friends and launch tick all allow it. An ordinary
// refusal returns success with no claim; errors are kept for a non-finite ship position, a zero
// tick rate, tick overflow or a claim the frame rejects.
std::expected<void, BotWorldUpdateError> claim_rocket(ai::BotFrame& frame, std::uint16_t base_score,
                                                      std::uint8_t bot_slot, const BotTickView& view,
                                                      const CombatTarget& target) {
  const auto& position = view.ship->transform.position;
  if (!std::isfinite(position.x) || !std::isfinite(position.z)) return std::unexpected(not_finite());
  const std::uint64_t d2 = planar_distance_squared(position.x, position.z, target.x, target.z);
  const std::uint64_t period = view.match->rules().strategic_ticks_per_second;
  // The period becomes the divisor of the launch phase below, so zero has to be refused here.
  if (period == 0) return std::unexpected(BotWorldUpdateError::composition_during("rocket battle tick rate"));

  // How much the target is worth a rocket.
  std::uint64_t score = base_score;
  // The slot is checked against the roster before it is used as an index; a target outside it
  // simply earns no weapon bonus.
  if (target.slot < kRosterSlots) {
    if (const auto& control = view.player_control->slot(target.slot)) {
      if (control->effective.weapon.primary_fire) score += 200;
      if (control->effective.weapon.guided_ordnance) score += 350;
    }
  }
  const std::uint32_t shield = thousandths(target.shield);
  const std::uint32_t armour = thousandths(target.armour);
  if (shield >= kEmpShieldThreshold) score += 75;
  if (armour >= kEmpShieldThreshold) score += 75;

  // The launch tick: every period, five ticks apart from slot to slot.
  const std::uint64_t window = base_score < 500 || score < 900 ? 2 * period : period;
  std::uint64_t staggered = 0;
  if (__builtin_add_overflow(view.match->tick(), 5 * std::uint64_t{bot_slot}, &staggered)) {
    return std::unexpected(BotWorldUpdateError::composition_during("rocket launch window"));
  }
  // A launch is due when this is 0. With a window of 60 ticks, slot 0 is due at ticks 0 and 60,
  // and slot 2, shifted by 10, at 50 and 110.
  const std::uint64_t phase = staggered % window;

  // The near limit is included in the allowed range and the far bound is not.
  if (!target.valid || d2 < kRocketNearestSquared || d2 >= kRocketFarthestSquaredBound) return {};
  // A friend close to the target would take the blast.
  const std::size_t slots = 2 * std::size_t{view.player_control->players_per_team()};
  const std::uint8_t own_team = view.team == qorv_simulation::Team::B ? 1 : 0;
  // The bot itself and the target slot are left out, and so are friends with no ship or a
  // non-finite position. One friend inside the radius is enough to drop the launch.
  for (std::size_t k = 0; k < slots && k < kRosterSlots; ++k) {
    if (k == target.slot || k == bot_slot) continue;
    const auto& control = view.player_control->slot(k);
    if (!control || control->team_bit != own_team) continue;
    const auto& ship = view.physical->ships[k];
    if (!ship) continue;
    const auto& p = ship->transform.position;
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
    const double dx = static_cast<double>(p.x) - static_cast<double>(target.x);
    const double dz = static_cast<double>(p.z) - static_cast<double>(target.z);
    if (std::fma(dx, dx, dz * dz) < kRocketFriendScreenSquared) return {};
  }
  if (phase != 0) return {};
  const std::uint8_t kind = shield > kEmpShieldThreshold ? 1 : 0;
  if (auto claimed = frame.claim_auxiliary(ai::BotCommandAuthority::TacticalCombat, kind, target.slot); !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  return {};
}

// Steers toward a point short of the target and to one side of the line to it. With the bot at (0,
// 0) and the target at (300, 0), the destination is (138, 45), or (138, -45) when side is set.
std::expected<void, BotWorldUpdateError> claim_friendly_reposition(ai::BotFrame& frame, bool side,
                                                                   ai::Navigator& navigator, const BotTickView& view,
                                                                   float target_x, float target_z,
                                                                   const RouteContext& route) {
  const float dx = target_x - route.position.x;
  const float dz = target_z - route.position.z;
  const float length_squared = dx * dx + dz * dz;
  float ux = 1.0f;
  float uz = 0.0f;
  // Within about 0.01 units the direction is undefined and the division could blow up, so the +x
  // direction set above is kept.
  if (length_squared > 1e-4f) {
    const float length = std::sqrt(length_squared);
    ux = dx / length;
    uz = dz / length;
  }
  const float across = side ? -kRepositionAcross : kRepositionAcross;
  const ai::NavigationPoint destination{(target_x - kRepositionShort * ux) + across * -uz,
                                        (target_z - kRepositionShort * uz) + across * ux};
  // A non-finite target coordinate carries through the arithmetic into the destination, so this
  // check stops it before the navigator is asked.
  if (!std::isfinite(destination.x) || !std::isfinite(destination.z)) return std::unexpected(not_finite());
  const auto waypoint = navigator.waypoint(*route.view, route.position, destination, view.control_tick, kReplanTicks);
  if (!waypoint) return std::unexpected(BotWorldUpdateError::of(waypoint.error()));
  const auto steering =
      weapon_geometry::planar_steering(view, route.position.x, route.position.z, waypoint->x, waypoint->z);
  if (!steering) return std::unexpected(steering.error());
  // Stays empty when the steering is not valid. The claim is still made, without a steering value.
  std::optional<ai::Steering> steer;
  if (steering->valid) steer = ai::Steering{steering->alignment, steering->turn};
  if (auto claimed = frame.claim_navigation_with_weapon_suppression(ai::BotCommandAuthority::TacticalCombat, steer,
                                                                    false);
      !claimed) {
    return std::unexpected(BotWorldUpdateError::of(claimed.error()));
  }
  return {};
}

}  // namespace qorv_runtime::combat
