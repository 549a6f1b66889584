/*
 * Launches decoy flares from ships, ages them, lets them draw rockets off their owners and keeps
 * numbered records of launches and retirements. step runs the launchers and then advances the
 * pool; divert_threats and retire_intercepted are separate calls on that same pool. Events go into
 * fixed rings, so a lookup by sequence finds nothing once a later event has taken the entry. The
 * identity a flare carries is compared with the fleet's active flare, and is a different number
 * from the event sequences kept here.
 */
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using physical_ship_world::PhysicalPlayerShip;
using qorv_simulation::DecoyFlareView;
using qorv_simulation::Team;
using Error = DecoyFlareWorldUpdateError;
using GuidedError = GuidedWeaponWorldUpdateError;
using Vector3 = std::array<float, 3>;

// Marks the end of numbering: a counter that reaches it reports an overflow instead of handing it
// out, so the increment cannot wrap to 0, which the lookups treat as no event.
constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max();
constexpr float kFixedStep = 0.016666668f;
// Ticks a ship spends materializing before it may launch.
constexpr std::uint16_t kLaunchGateTicks = 299;
// Below this a length or a closing speed counts as none.
constexpr float kThreshold = 0.0001f;
// A rocket's sweep toward a flare, against the arena's solid categories.
constexpr float kRocketSweepHalfExtent = 0.35f;
constexpr std::uint32_t kSolidCategories = 15;
constexpr float kPi = 3.1415927f;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

// Numbers start at 1, so 1 lands in entry 0 and 1 + kDecoyFlareTimelineCapacity lands there again,
// replacing it. Passing 0 would wrap to the largest value, so the lookups turn it away first.
std::size_t ring_index(std::uint64_t sequence) { return static_cast<std::size_t>((sequence - 1) % kDecoyFlareTimelineCapacity); }

Team team_of(const PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }

// The gate is strict: at 299 elapsed ticks the answer is still no, at 300 it is yes.
bool may_launch(const PhysicalPlayerShip& ship) {
  return ship.active && ship.armor > 0.0f && ship.materialization_elapsed_ticks > kLaunchGateTicks;
}

// The ship's local +z in the horizontal plane, from its orientation. The
// products by zero stay so that a non-finite term keeps the heading non-finite.
std::array<float, 2> horizontal_heading(const qorv_host_api::PhysicsOrientation& q) {
  // These are terms of the quaternion's rotation matrix. The identity gives a = 0 and b = 1, hence
  // {0, 1}; a quarter turn about y, with w and y near 0.7071, gives a near 0.5 and b near 0, hence
  // about {1, 0}.
  const float a = std::fma(q.x, q.z, q.w * q.y);
  const float b = 1.0f - 2.0f * std::fma(q.x, q.x, q.y * q.y);
  const float c = 1.0f - 2.0f * std::fma(q.y, q.y, q.z * q.z);
  const float d = std::fma(q.x, q.z, -(q.w * q.y));
  return {c * 0.0f + (a + a), (d + d) * 0.0f + b};
}

// Plain products added left to right, unfused. A fused form could round differently and flip a
// comparison near a threshold.
float plain_length(const Vector3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

float plain_dot(const Vector3& a, const Vector3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// A diversion rule read from the rules record: positive and finite.
std::expected<float, GuidedError> diversion_rule(float value, const char* field) {
  if (!std::isfinite(value)) return std::unexpected(GuidedError::of(qorv_simulation::SimulationInputError::non_finite(field)));
  if (!(value > 0.0f)) return std::unexpected(GuidedError::of(qorv_simulation::SimulationInputError::out_of_range(field)));
  return value;
}

}  // namespace

AuthoritativeDecoyFlareWorld::AuthoritativeDecoyFlareWorld(std::uint8_t ship_count) {
  const std::size_t ships = std::min<std::size_t>(ship_count, kRosterSlots);
  for (std::size_t slot = 0; slot < ships; ++slot) {
    players_[slot] = DecoyFlarePlayerState{DecoyFlarePlayerState::kReleased, DecoyFlarePlayerState::kNoRejection};
  }
}

std::expected<void, Error> AuthoritativeDecoyFlareWorld::step(
    const PlayerRoster& roster, const physical_ship_world::AuthoritativePhysicalShipWorld& world,
    qorv_simulation::PowerGridMatch& match) {
  // Launchers run before the pool advances, so a flare launched in this call is also advanced in
  // it. The first error ends the call, leaving later slots and the pool's advance undone.
  for (std::size_t slot = 0; slot < roster.ship_count(); ++slot) {
    if (auto r = step_launcher(slot, roster, world, match); !r) return r;
  }
  for (std::size_t index = 0; index < qorv_simulation::kDecoyFlareCapacity; ++index) {
    const auto advance = pool_.advance(index, kFixedStep);
    if (advance.kind != qorv_simulation::DecoyFlareAdvance::Kind::Expired) continue;
    if (auto r = write_retirement(advance.view, DecoyFlareRetirementReason::Expired); !r) return r;
  }
  return {};
}

std::expected<void, Error> AuthoritativeDecoyFlareWorld::step_launcher(
    std::size_t slot, const PlayerRoster& roster, const physical_ship_world::AuthoritativePhysicalShipWorld& world,
    qorv_simulation::PowerGridMatch& match) {
  if (slot >= kRosterSlots || roster.slots[slot].vacant() || !world.ships[slot] ||
      players_[slot].trigger == DecoyFlarePlayerState::kNoLauncher) {
    return fail(Error::Kind::MissingPlayer);
  }
  DecoyFlarePlayerState& launcher = players_[slot];
  const PhysicalPlayerShip& ship = *world.ships[slot];
  // Cleared on each step, so a refusal is visible only until the next one, and acceptance_counts
  // sees the refusals of the latest step.
  launcher.last_rejection = DecoyFlarePlayerState::kNoRejection;
  if (!roster.slots[slot].weapons.countermeasure) {
    launcher.trigger = DecoyFlarePlayerState::kReleased;
    return {};
  }
  // Only the step on which the trigger goes down counts as a press. The state is set to held
  // before the checks, so a refused press is used up and the player must release to try again.
  const bool pressed = launcher.trigger != DecoyFlarePlayerState::kHeld;
  launcher.trigger = DecoyFlarePlayerState::kHeld;
  if (!pressed || !may_launch(ship)) return {};
  const auto refuse = [&launcher](std::uint8_t code) -> std::expected<void, Error> {
    launcher.last_rejection = code;
    return {};
  };
  if (pool_.live_count() >= qorv_simulation::kDecoyFlareCapacity) {
    return refuse(static_cast<std::uint8_t>(DecoyFlareWeaponRejection::PoolExhausted));
  }
  const auto& p = ship.transform.position;
  // A bad position is an error that stops the step, unlike the refusals around it, which are
  // recorded for the player and let the other ships go on.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("plasma projectile vector")));
  }
  const auto heading = horizontal_heading(ship.transform.orientation);
  const auto& rules = match.rules();
  const auto flare_rules = qorv_simulation::DecoyFlareRules::of(rules);
  const Vector3 launch_position{p.x, p.y, p.z};
  const auto plan = [&](float side) {
    return qorv_simulation::DecoyFlareFlightPlan::try_new(launch_position, heading[0], heading[1], flare_rules,
                                                          rules.strategic_ticks_per_second, side,
                                                          kDecoyDiversionClearance);
  };
  // Both sides are planned before the fleet is touched, because the side follows from the sequence
  // the commit returns. A launch that can be planned on one side only is refused too, before the
  // commit.
  const auto left = plan(-1.0f);
  const auto right = plan(1.0f);
  if (!left || !right) return refuse(static_cast<std::uint8_t>(DecoyFlareWeaponRejection::InvalidFlightPlan));

  // The fleet's own copy of the actor id is borrowed, never copied.
  const auto fleet_ship = match.fleet().ship_by_handle(ship.fleet_handle);
  if (!fleet_ship) return fail(Error::Kind::MissingStrategicShip);
  // Read before the commit, which changes the fleet; the launch event derives the energy
  // afterwards from this value and the cost. With 5000 before and a cost of 1200 it records 3800.
  const std::uint32_t energy_before = fleet_ship->energy;
  if (match.outcome().complete) return refuse(static_cast<std::uint8_t>(DecoyFlareWeaponRejection::MatchComplete));
  const auto committed = match.fleet_mut().commit_decoy_flare(fleet_ship->actor_id, team_of(ship));
  if (!committed) return refuse(static_cast<std::uint8_t>(committed.error()));

  // A ship's flares alternate sides, the first one to its right.
  const bool odd = committed->sequence % 2 == 1;
  const qorv_simulation::DecoyFlareLaunchRequest request{committed->sequence, odd ? *right : *left,
                                                         ship.fleet_handle, static_cast<std::uint8_t>(team_of(ship)),
                                                         {0, 0}};
  const auto index = pool_.launch(request);
  const auto view = index ? pool_.flare(*index) : std::nullopt;
  // Room was checked through live_count above, so an empty result here means the pool contradicts
  // itself. The fleet has already committed the flare by now, so this cannot be an ordinary
  // refusal.
  if (!view) veva_varu::panic("decoy flare pool refused a flare it had room for");
  if (next_launch_sequence_ == kLastSequence) return fail(Error::Kind::TimelineOverflow);
  const std::uint64_t sequence = next_launch_sequence_++;
  launches_[ring_index(sequence)] =
      DecoyFlareLaunchEvent{sequence,          committed->sequence, *view, committed->energy_cost_milli,
                            energy_before,     energy_before - committed->energy_cost_milli,
                            *index,            static_cast<std::uint8_t>(slot), committed->cell_index};
  return {};
}

std::expected<void, Error> AuthoritativeDecoyFlareWorld::write_retirement(const DecoyFlareView& flare,
                                                                          DecoyFlareRetirementReason reason) {
  if (next_retirement_sequence_ == kLastSequence) return fail(Error::Kind::TimelineOverflow);
  const std::uint64_t sequence = next_retirement_sequence_++;
  retirements_[ring_index(sequence)] = DecoyFlareRetirementRecord{sequence, flare.identity, flare, flare.index, reason};
  return {};
}

// Goes flare by flare: finds the owner's ship, picks the rocket that would reach that owner
// soonest among those the flare can draw away, and hands it to divert_to_decoy. At most one rocket
// is diverted per flare.
std::expected<void, GuidedError> AuthoritativeDecoyFlareWorld::divert_threats(
    qorv_simulation::GuidedProjectilePool& rockets, physical_ship_world::AuthoritativePhysicalShipWorld& world,
    qorv_simulation::PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena) {
  using qorv_simulation::GuidedLock;
  using veva_varu::numeric::u32_to_f32;
  const auto& rules = match.rules();
  const auto radius = diversion_rule(u32_to_f32(rules.decoy_reaction_margin_world), "diversion_radius_world");
  if (!radius) return std::unexpected(radius.error());
  const auto speed = diversion_rule(u32_to_f32(rules.speed_world_per_second), "rocket_speed_world_per_second");
  if (!speed) return std::unexpected(speed.error());
  const auto turn_rate = diversion_rule(u32_to_f32(rules.maximum_turn_milliradians_per_second) * 0.001f,
                                        "maximum_turn_radians_per_second");
  if (!turn_rate) return std::unexpected(turn_rate.error());
  // Ticks over ticks per second gives seconds: 600 / 60 is 10. A tick rate of 0 gives infinity or
  // NaN, and the tests on remaining then reject the rockets.
  const float lifetime = u32_to_f32(rules.guided_lifetime_ticks) / u32_to_f32(rules.strategic_ticks_per_second);
  const float reach = *radius * *radius;

  for (std::size_t index = 0; index < qorv_simulation::kDecoyFlareCapacity; ++index) {
    const auto flare = pool_.flare(index);
    if (!flare || !flare->diverting || flare->status != qorv_simulation::kDecoyFlareLive) continue;
    const PhysicalPlayerShip* owner = nullptr;
    for (const auto& entry : world.ships) {
      if (entry && entry->fleet_handle == flare->owner && entry->active && entry->armor > 0.0f) {
        owner = &*entry;
        break;
      }
    }
    if (owner == nullptr) continue;
    const Vector3 o{owner->transform.position.x, owner->transform.position.y, owner->transform.position.z};
    const Vector3 u{owner->transform.linear_velocity.x, owner->transform.linear_velocity.y,
                    owner->transform.linear_velocity.z};
    const Vector3& f = flare->sample.position;

    std::optional<std::size_t> chosen;
    float chosen_time = 0.0f;
    for (std::size_t slot = 0; slot < qorv_simulation::kGuidedProjectileCapacity; ++slot) {
      const auto rocket = rockets.projectile(slot);
      if (!rocket) continue;
      const Vector3 e{rocket->position[0] - o[0], rocket->position[1] - o[1], rocket->position[2] - o[2]};
      const float range = plain_length(e);
      if (!std::isfinite(range) || !(range > kThreshold)) continue;
      const Vector3 g{rocket->velocity[0] - u[0], rocket->velocity[1] - u[1], rocket->velocity[2] - u[2]};
      // Speed at which the rocket nears the owner along the line between them, with the owner's
      // own motion taken out. At a range of 30 closing at 60, arrival is 0.5 seconds. A rocket
      // moving away gives a negative value and is passed over.
      const float closing = -plain_dot(e, g) / range;
      if (!std::isfinite(closing) || !(closing > kThreshold)) continue;
      const float arrival = range / closing;
      if (!(arrival > 0.0f) || !std::isfinite(arrival)) continue;
      const Vector3 h{f[0] - rocket->position[0], f[1] - rocket->position[1], f[2] - rocket->position[2]};
      const float to_flare = plain_length(h);
      const float heading = plain_length(rocket->direction);
      if (!std::isfinite(to_flare) || !(to_flare > kThreshold) || !std::isfinite(heading) || !(heading > kThreshold)) {
        continue;
      }
      const float cosine = plain_dot(rocket->direction, h) / (to_flare * heading);
      // Rounding can leave the cosine just above 1, where acos gives NaN, hence the clamp. A NaN
      // cosine passes through it, since both comparisons are false, and isfinite(angle) rejects it
      // later.
      const float angle = std::acos(cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine));
      const float s = std::fma(h[0], h[0], std::fma(h[1], h[1], h[2] * h[2]));
      // fmax returns 0 when the difference is NaN, so a spent lifetime and a NaN one both fail the
      // remaining != 0 test.
      const float remaining = std::fmax(lifetime - rocket->age_seconds, 0.0f);
      // Every test but the arena sweep is a pure comparison; the sweep, whose
      // inputs are finite by now, runs only for a rocket that passes them.
      const bool candidate = rocket->lock.kind == GuidedLock::Kind::Target && rocket->identity.team != flare->owner_team &&
                             rocket->identity.target == flare->owner && !std::isinf(s) && s <= reach &&
                             std::isfinite(angle) && angle >= 0.0f && angle <= kPi && remaining != 0.0f &&
                             !std::isinf(remaining) && std::sqrt(s) / *speed + angle / *turn_rate <= remaining;
      // A candidate must also have time to turn and fly to the flare: with a speed of 100, a turn
      // rate of 2, 50 units to go and an angle of 1, it needs 0.5 + 0.5 = 1 second of remaining
      // life.
      if (!candidate) continue;
      using qorv_arena_data::collision_query::ArenaVector3;
      const auto hit = world.scratch.first_collision_expanded(
          arena, ArenaVector3{rocket->position[0], rocket->position[1], rocket->position[2]},
          ArenaVector3{f[0], f[1], f[2]}, ArenaVector3{kRocketSweepHalfExtent, kRocketSweepHalfExtent, kRocketSweepHalfExtent},
          kSolidCategories);
      if (!hit) return std::unexpected(GuidedError::of(hit.error()));
      if (hit->has_value()) continue;
      // The strict comparison keeps the lower slot when two arrivals are equal.
      if (!chosen || arrival < chosen_time) {
        chosen = slot;
        chosen_time = arrival;
      }
    }
    if (!chosen) continue;

    // Only the owner's active flare diverts, once.
    const auto fleet_ship = match.fleet().ship_by_handle(flare->owner);
    if (!fleet_ship) return std::unexpected(GuidedError::of(GuidedError::Kind::MissingStrategicShip));
    const auto found = match.fleet_mut().ship_for_team_mut(fleet_ship->actor_id, static_cast<Team>(flare->owner_team));
    // A flare that the fleet does not list as its owner's active one is skipped before anything
    // changes, so no rocket is diverted for it.
    if (!found || !(*found)->active_flare || (*found)->active_flare->sequence != flare->identity) continue;
    (*found)->active_flare.reset();
    (void)pool_.mark_diverted(index, flare->identity);
    (void)rockets.divert_to_decoy(*chosen, flare->identity);
  }
  return {};
}

std::optional<DecoyFlareView> AuthoritativeDecoyFlareWorld::flare_by_sequence(std::uint64_t identity) const {
  for (std::size_t index = 0; index < qorv_simulation::kDecoyFlareCapacity; ++index) {
    const auto flare = pool_.flare(index);
    if (flare && flare->identity == identity) return flare;
  }
  return std::nullopt;
}

// The flare leaves the pool before its record is written. An identity not in the pool gives
// success with an empty optional, so callers must tell that apart from an error.
std::expected<std::optional<DecoyFlareView>, Error> AuthoritativeDecoyFlareWorld::retire_intercepted(
    std::uint64_t identity) {
  for (std::size_t index = 0; index < qorv_simulation::kDecoyFlareCapacity; ++index) {
    const auto flare = pool_.flare(index);
    if (!flare || flare->identity != identity) continue;
    const auto retired = pool_.retire(index);
    if (auto r = write_retirement(*retired, DecoyFlareRetirementReason::Intercepted); !r) {
      return std::unexpected(r.error());
    }
    return retired;
  }
  return std::optional<DecoyFlareView>{};
}

DecoyFlareAcceptanceCounts AuthoritativeDecoyFlareWorld::acceptance_counts() const {
  DecoyFlareAcceptanceCounts counts;
  // The counter holds the next number, so 1 means no launches and 6 means five.
  counts.launches = next_launch_sequence_ > 0 ? next_launch_sequence_ - 1 : 0;
  counts.live_flares = pool_.live_count();
  for (const auto& launcher : players_) {
    counts.exhausted_players += launcher.trigger != DecoyFlarePlayerState::kNoLauncher &&
                                launcher.last_rejection == static_cast<std::uint8_t>(DecoyFlareWeaponRejection::PoolExhausted);
  }
  return counts;
}

std::optional<DecoyFlareLaunchEvent> AuthoritativeDecoyFlareWorld::launch(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = launches_[ring_index(sequence)];
  // The entry may by now belong to a later event that maps to the same index; comparing the stored
  // number shows that, and the old event reads as gone.
  if (!entry || entry->event_sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<DecoyFlareRetirementRecord> AuthoritativeDecoyFlareWorld::retirement(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = retirements_[ring_index(sequence)];
  if (!entry || entry->sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<DecoyFlareLaunchEvent> AuthoritativeDecoyFlareWorld::latest_decoy_flare_launch() const {
  if (next_launch_sequence_ <= 1) return std::nullopt;
  return launch(next_launch_sequence_ - 1);
}

}  // namespace qorv_runtime
