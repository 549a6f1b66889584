/*
 * Keeps guided projectiles in a fixed set of slots and moves them one step at a time. A launch
 * fills the first free slot, whose index becomes the projectile's id; each advance steers, moves
 * and then either stores the new state or frees the slot. The live count changes together with the
 * slots on launch, expiry, interception and retirement. Callers receive views built from a slot,
 * while the pool keeps the slots themselves. Ids are reused once a slot is free.
 */
#include "qorv_simulation/guided_projectile_pool.h"

#include <cmath>

#include "projectile_vectors.h"
#include "qorv_simulation/float_rules.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace {

namespace math = guided_projectile::math;
using veva_varu::numeric::u32_to_f32;
using projectile_vectors::all_finite;
using projectile_vectors::fused_length;

// The launcher's velocity share falls by this much per second of age.
constexpr float kInheritedFadePerSecond = -4.0f;
constexpr SimulationInputError kNonFiniteVector = SimulationInputError::non_finite("plasma projectile vector");

// An index outside the pool is treated as a programming error and panics, while an empty slot is
// an ordinary result for the callers below.
void check_index(std::size_t index) {
  if (index >= kGuidedProjectileCapacity) veva_varu::panic("guided projectile index is outside the pool");
}

// Both the age and the distance must reach their thresholds. The finiteness tests matter because
// infinity would pass a plain comparison.
bool armed(float age_seconds, float travelled) {
  return std::isfinite(age_seconds) && age_seconds >= kGuidedArmingSeconds && std::isfinite(travelled) &&
         travelled >= kGuidedArmingDistance;
}

// For example, 600 ticks at 60 per second give 10 seconds.
float lifetime_seconds(const GuidedFlightRules& rules) {
  return u32_to_f32(rules.lifetime_ticks) / u32_to_f32(rules.ticks_per_second);
}

}  // namespace

// Checked conversion for untrusted numbers: it returns an error where check_index would panic.
std::expected<GuidedProjectileId, SimulationInputError> guided_projectile_id(std::uint64_t index) {
  if (index >= kGuidedProjectileCapacity) {
    return std::unexpected(SimulationInputError::out_of_range("guided projectile identity"));
  }
  return static_cast<GuidedProjectileId>(index);
}

GuidedProjectileView GuidedProjectilePool::view_of(const Slot& slot, std::size_t index) {
  return {slot.lock,        slot.position, slot.direction, slot.velocity, slot.age_seconds, slot.travelled,
          slot.identity,    armed(slot.age_seconds, slot.travelled), static_cast<GuidedProjectileId>(index)};
}

// There are three outcomes: an id, an empty optional when the pool is full, or an error for a
// non-finite vector. The vectors are checked first, so a bad launch is an error even with a full
// pool.
std::expected<std::optional<GuidedProjectileId>, SimulationInputError> GuidedProjectilePool::launch(
    const GuidedProjectileLaunch& launch) {
  const GuidedVector3 heading =
      projectile_vectors::normalised(launch.direction).value_or(GuidedVector3{0.0f, 0.0f, 1.0f});
  const float speed = u32_to_f32(launch.rules.speed_world_per_second);
  GuidedVector3 velocity{};
  for (int k = 0; k < 3; ++k) velocity[k] = std::fma(heading[k], speed, launch.inherited_velocity[k]);
  // A rocket that starts at a non-finite position could never advance again.
  if (!all_finite(velocity) || !all_finite(launch.position)) return std::unexpected(kNonFiniteVector);

  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i]) continue;
    // The launcher's velocity is stored apart from the sum, because each advance fades it afresh
    // from its original value. Age and distance start at 0, and the lock starts on the target.
    slots_[i] = Slot{GuidedLock::target(),   launch.position, heading,   launch.inherited_velocity, velocity, 0.0f,
                     0.0f,                   launch.rules,    launch.identity};
    ++live_count_;
    return static_cast<GuidedProjectileId>(i);
  }
  return std::optional<GuidedProjectileId>{};
}

// Advances one projectile by delta_seconds. An empty slot gives a default GuidedAdvance, and
// without a target the heading stays as it is. The slot is written at the end, so an error leaves
// the projectile live in its previous state.
std::expected<GuidedAdvance, SimulationInputError> GuidedProjectilePool::advance_projectile(
    std::size_t index, const std::optional<GuidedTarget>& target, float delta_seconds) {
  check_index(index);
  if (!slots_[index]) return GuidedAdvance{};
  const Slot& slot = *slots_[index];
  // A negative, infinite or NaN step counts as 0, so age cannot run backwards.
  const float dt = delta_seconds > 0.0f && std::isfinite(delta_seconds) ? delta_seconds : 0.0f;
  const float age = dt + slot.age_seconds;
  const float speed = u32_to_f32(slot.rules.speed_world_per_second);
  const float lifetime = lifetime_seconds(slot.rules);

  GuidedVector3 heading = slot.direction;
  if (target) {
    // A NaN difference (an undefined lifetime) leaves no horizon.
    const float horizon = nan_ignoring_max(lifetime - age, 0.0f);
    const GuidedVector3 desired =
        math::guided_intercept_direction(slot.position, target->position, target->velocity, speed, horizon);
    // The rule is in milliradians per second: 1500 becomes 1.5 radians per second.
    const float turn_rate = u32_to_f32(slot.rules.maximum_turn_milliradians_per_second) * 0.001f;
    heading = math::advance_guided_direction(heading, desired, turn_rate, dt);
  }

  // The launcher's velocity counts fully at launch and not at all after 0.25 s.
  const float fade = std::isfinite(slot.age_seconds)
                         ? compare_clamp(slot.age_seconds * kInheritedFadePerSecond + 1.0f, 0.0f, 1.0f)
                         : 0.0f;
  GuidedVector3 velocity{};
  GuidedVector3 position{};
  // The fade uses the age before this step, so the first advance carries the launcher's velocity
  // in full; at age 0.1 s it carries 0.6 of it. The position then moves by the new velocity, not
  // the old one.
  for (int k = 0; k < 3; ++k) {
    velocity[k] = std::fma(heading[k], speed, slot.inherited_velocity[k] * fade);
    position[k] = std::fma(velocity[k], dt, slot.position[k]);
  }
  if (!all_finite(position) || !all_finite(velocity)) return std::unexpected(kNonFiniteVector);

  const GuidedVector3 step{slot.position[0] - position[0], slot.position[1] - position[1],
                           slot.position[2] - position[2]};
  // Adds the path actually flown, inherited motion included, not the distance from the launch
  // point.
  const float travelled = slot.travelled + fused_length(step);
  bool intercept = false;
  // Proximity ends the flight here for a decoy lock alone; with a target lock, closeness to the
  // target has no effect in this method. The gap is measured at the end of the step.
  if (slot.lock.kind == GuidedLock::Kind::Decoy && target) {
    const GuidedVector3 gap{position[0] - target->position[0], position[1] - target->position[1],
                            position[2] - target->position[2]};
    intercept = fused_length(gap) <= kGuidedDecoyInterceptDistance;
  }

  Slot next = slot;
  next.position = position;
  next.direction = heading;
  next.velocity = velocity;
  next.age_seconds = age;
  next.travelled = travelled;
  // The view is taken before the slot is cleared, so the final report holds the last position and
  // age.
  const GuidedProjectileView view = view_of(next, index);
  // If interception coincides with the end of life or range, the result is reported as
  // Intercepted.
  if (age >= lifetime || travelled >= u32_to_f32(slot.rules.maximum_range_world) || intercept) {
    slots_[index].reset();
    --live_count_;
    return GuidedAdvance{intercept ? GuidedAdvance::Kind::Intercepted : GuidedAdvance::Kind::Expired, view};
  }
  slots_[index] = next;
  return GuidedAdvance{GuidedAdvance::Kind::Flying, view};
}

std::optional<GuidedProjectileView> GuidedProjectilePool::projectile(std::size_t index) const {
  check_index(index);
  if (!slots_[index]) return std::nullopt;
  return view_of(*slots_[index], index);
}

// Removes a projectile and returns its last state. The index check happens inside projectile().
std::optional<GuidedProjectileView> GuidedProjectilePool::retire(std::size_t index) {
  const auto view = projectile(index);
  if (!view) return std::nullopt;
  slots_[index].reset();
  --live_count_;
  return view;
}

// Changes the lock and nothing else; the heading still follows whatever target is passed to the
// next advance. Returns false for an empty slot, and a second call replaces the earlier flare.
bool GuidedProjectilePool::divert_to_decoy(std::size_t index, std::uint64_t flare_identity) {
  check_index(index);
  if (!slots_[index]) return false;
  slots_[index]->lock = GuidedLock::decoy(flare_identity);
  return true;
}

}  // namespace qorv_simulation
