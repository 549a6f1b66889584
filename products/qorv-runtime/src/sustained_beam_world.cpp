// The sustained beam's fixed tick and its paid pulses.
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/sustained_beam_contact.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace {

using Error = SustainedBeamWorldUpdateError;
using physical_ship_world::PhysicalPlayerShip;
using qorv_simulation::Team;
using Vector3 = std::array<float, 3>;

// Half extents of the box swept along a candidate's line of sight, and the
// arena categories that block it.
constexpr float kSightProbe = 0.35f;
constexpr std::uint32_t kSightCategories = 15;
// Damage of one pulse: up to 5 shield points, and 1.25 armour points scaled
// by the part of the 5 that the shield did not take.
constexpr float kShieldPulseDamage = 5.0f;
constexpr float kArmorPulseDamage = 1.25f;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

Team team_of(const PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }

// The fleet ship of `handle`; none when the fleet has no such ship.
const qorv_simulation::ShipState* fleet_ship(const qorv_simulation::PowerGridMatch& match,
                                              qorv_simulation::ActorHandle handle) {
  // A linear search by handle. step uses the returned pointer for the energy reading alone, before
  // it spends energy or destroys a ship in the match.
  for (const auto& ship : match.fleet().ships()) {
    if (ship.handle == handle) return &ship;
  }
  return nullptr;
}

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

Vector3 position_of(const PhysicalPlayerShip& ship) {
  return {ship.transform.position.x, ship.transform.position.y, ship.transform.position.z};
}

// sqrt(fused(dx, dx, fused(dy, dy, dz dz))) from `from` to `to`.
float beam_distance(const Vector3& from, const Vector3& to) {
  const float dx = to[0] - from[0];
  const float dy = to[1] - from[1];
  const float dz = to[2] - from[2];
  return std::sqrt(std::fma(dx, dx, std::fma(dy, dy, dz * dz)));
}

// The ship's weapon rig exists when it names any weapon anchor.
bool has_weapon_rig(const vevo_daza_dove::PreparedShip& ship) {
  return !ship.weapon_rig().plasma_muzzles().empty() || !ship.weapon_rig().rocket_cells().empty();
}

// The payload's alternative must agree with the kind that message() switches on. A new kind with a
// payload needs both its own case there and a matching alternative; a mismatch panics.
template <typename T>
const T& carried(const Error& error) {
  const T* value = std::get_if<T>(&error.payload);
  if (value == nullptr) veva_varu::panic("sustained Beam error carries a value of the wrong kind");
  return *value;
}

}  // namespace

std::string message(const SustainedBeamWorldUpdateError& error) {
  using Kind = SustainedBeamWorldUpdateError::Kind;
  switch (error.kind) {
    case Kind::MissingPlayer: return "sustained Beam player is missing";
    case Kind::MissingStrategicShip: return "sustained Beam strategic ship is missing";
    case Kind::InvalidMuzzleFrame: return "sustained Beam muzzle frame is invalid";
    case Kind::TimelineOverflow: return "sustained Beam timeline overflowed";
    case Kind::Physics: return qorv_simulation::message(carried<qorv_simulation::SimulationInputError>(error));
    case Kind::Arena:
      return qorv_arena_data::collision_query::message(
          carried<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error));
    case Kind::Fleet: return qorv_simulation::message(carried<qorv_simulation::FleetMutationError>(error));
    case Kind::Match: return qorv_simulation::message(carried<qorv_simulation::MatchCommandRejection>(error));
    case Kind::DeployableDamage:
      return std::string(qorv_simulation::message(carried<qorv_simulation::DeployableDamageError>(error)));
    case Kind::Combat: return std::string(message(carried<CombatWorldError>(error)));
  }
  // Reached only when kind holds a value outside the cases above.
  return "sustained Beam player is missing";
}

// Starts the ramp over without releasing the beam. Both lock flags are kept along with the
// countdown, so a locked beam stays locked until step sees a tick without fire. The published ramp
// is cleared too, so a reader sees zero before the next step. An unknown or empty slot is ignored.
void AuthoritativeSustainedBeamWorld::restart_hold(std::size_t slot) {
  if (slot >= players_.size() || !players_[slot]) return;
  // The pulse countdown runs on: the beam's pulses keep their pace.
  SustainedBeamPlayerState& state = *players_[slot];
  state.timeline.elapsed = 0;
  state.timeline.ramp_permille = 0;
  state.ramp_permille = 0;
}

// Looks up a past pulse by its number. Sequence s lives at index (s - 1) modulo the ring size, so
// in a ring of N entries pulse N + 1 overwrites pulse 1. The stored number is therefore compared,
// and an overwritten pulse gives none. Zero is refused first because s - 1 would wrap.
std::optional<SustainedBeamPulseEvent> AuthoritativeSustainedBeamWorld::pulse(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = pulses_[(sequence - 1) % kSustainedBeamPulseRing];
  if (!entry || entry->sequence != sequence) return std::nullopt;
  return entry;
}

// Advances the beam of each occupied ship slot by one tick: check the slot, place the muzzle, find
// the contact, run the timeline, pay and apply a pulse, publish the state. Slots run in order on
// shared worlds, so a ship whose armour slot 0 has just used up can no longer fire or be hit when
// a later slot is handled. An error returns at once, and what earlier slots did stands.
SustainedBeamResult AuthoritativeSustainedBeamWorld::step(SustainedBeamStepContext& context) {
  auto& physical = context.physical;
  auto& match = context.match;
  const std::size_t ships = context.players.ship_count();
  for (std::size_t i = 0; i < ships; ++i) {
    if (i >= kRosterSlots) return fail(Error::Kind::MissingPlayer);
    const PlayerControlSlot& control = context.players.slots[i];
    if (control.vacant()) return fail(Error::Kind::MissingPlayer);
    if (!physical.ships[i]) return fail(Error::Kind::MissingPlayer);
    const PhysicalPlayerShip& shooter = *physical.ships[i];
    const qorv_simulation::ShipState* fleet = fleet_ship(match, shooter.fleet_handle);
    if (fleet == nullptr) return fail(Error::Kind::MissingStrategicShip);
    // Read before this slot pays. The same figure decides whether a pulse is affordable and is
    // reported as the energy before it.
    const std::uint32_t available = qorv_simulation::available_energy(*fleet);
    const auto& cannon = context.plasma.player(i);
    if (!cannon) return fail(Error::Kind::MissingPlayer);
    if (context.ship == nullptr || !has_weapon_rig(*context.ship)) return fail(Error::Kind::MissingPlayer);

    // The muzzle: plasma muzzle 0 at the cannon's pitch, placed by the ship.
    const std::size_t muzzles = context.ship->weapon_rig().plasma_muzzles().size();
    // has_weapon_rig is also satisfied by rocket cells alone, so the presence of a plasma muzzle
    // needs its own test.
    if (muzzles < 1 || muzzles > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(Error::Kind::InvalidMuzzleFrame);
    }
    // The frame is worked out whether or not the trigger is held, so an invalid one fails the tick
    // for an idle beam as well.
    const auto frame = muzzle_frames_[i].frame(*context.ship, cannon->cannon_pitch_radians, shooter.transform);
    if (!frame) return fail(Error::Kind::InvalidMuzzleFrame);

    // Contact: the nearest enemy whose shield sphere the beam enters and whose
    // centre is in clear sight; exact ties go to the lower player id.
    if (!physical.profile.shield_shape) {
      veva_varu::panic("materialized roster frame has an admitted collision profile");
    }
    const float radius = physical.profile.shield_radius;
    std::optional<PulseTarget> best;
    for (std::size_t j = 0; j < kRosterSlots; ++j) {
      if (j == i || !physical.ships[j]) continue;
      const PhysicalPlayerShip& other = *physical.ships[j];
      // Written as !(armor > 0) so that a NaN armour value is skipped along with zero.
      if (!other.active || !(other.armor > 0.0f) || other.team_b == shooter.team_b) continue;
      const Vector3 centre = position_of(other);
      const auto d = qorv_simulation::sustained_beam::beam_ray_sphere_contact_distance(
          frame->position, frame->forward, centre, radius, kSustainedBeamRange);
      if (!d) continue;
      // The distance test comes before the arena sweep, which spares the sweep for candidates that
      // cannot win. best changes only after a clear sweep, so a nearer but hidden ship does not
      // displace a visible one.
      if (best) {
        const int order = veva_varu::total_order_compare(*d, best->distance);
        if (order > 0) continue;
        if (order == 0 && other.player_id >= best->player_id) continue;
      }
      // The sweep runs from the muzzle to the ship's centre, not along the beam's own direction. A
      // beam that enters the edge of a shield sphere still needs a clear line to the centre.
      const auto hit = physical.scratch.first_collision_expanded(
          context.arena, {frame->position[0], frame->position[1], frame->position[2]},
          {centre[0], centre[1], centre[2]}, {kSightProbe, kSightProbe, kSightProbe}, kSightCategories);
      if (!hit) return std::unexpected(Error::of(hit.error()));
      if (*hit) continue;
      best = PulseTarget{j, *d, other.player_id};
    }

    if (!players_[i]) return fail(Error::Kind::MissingPlayer);
    // Work goes on in a copy that is stored at the end of the loop body, so an error before that
    // leaves the slot's stored state as it was.
    SustainedBeamPlayerState state = *players_[i];
    // A ship that has not yet existed for kSustainedBeamArmingTicks counts as not firing, which
    // also resets its timeline below.
    const bool fire = control.weapons.primary_fire &&
                      control.weapons.primary_weapon == qorv_simulation::PrimaryWeaponMode::ShieldBeam &&
                      shooter.armor > 0.0f && shooter.active &&
                      shooter.materialization_elapsed_ticks >= kSustainedBeamArmingTicks;

    SustainedBeamTimeline timeline = state.timeline;
    std::uint8_t flags = 0;
    // Counts one emitting tick. The ramp is the truncated share of the hold time in thousandths:
    // 500 at half of kSustainedBeamHoldTicks, 1000 at the end. The tick that reaches the end sets
    // the lock, yet still emits because the caller adds kBeamEmitting; the locked branch silences
    // the beam from the next tick on.
    const auto advance = [&timeline, &flags] {
      timeline.elapsed = static_cast<std::uint16_t>(timeline.elapsed + 1u);
      timeline.ramp_permille = static_cast<std::uint16_t>(
          std::min<std::uint32_t>(timeline.elapsed * 1000u / kSustainedBeamHoldTicks, 1000u));
      if (timeline.elapsed >= kSustainedBeamHoldTicks) {
        timeline.locked = true;
        flags |= kBeamLocked;
      }
    };
    // A tick without fire is the one way out of a lock. It clears the countdown too, so the next
    // tick with fire goes straight to the paying branch or to the energy lock.
    if (!fire) {
      timeline = {};
    } else if (timeline.locked) {
      flags = kBeamLocked | (timeline.energy_locked ? kBeamEnergyLocked : 0);
    } else if (timeline.countdown != 0) {
      timeline.countdown = static_cast<std::uint16_t>(timeline.countdown - 1u);
      advance();
      flags |= kBeamEmitting;
    } else if (available >= kSustainedBeamPulseCostMilli) {
      timeline.countdown = kSustainedBeamPulseInterval;
      advance();
      flags |= kBeamEmitting | kBeamPulsePaid;
    } else {
      timeline.countdown = 0;
      timeline.locked = true;
      timeline.energy_locked = true;
      flags = kBeamEnergyLocked | kBeamLocked;
    }

    const bool emitting = (flags & kBeamEmitting) != 0;
    const float length = emitting ? (best ? best->distance : kSustainedBeamRange) : 0.0f;
    const PlasmaMuzzleFrame muzzle{frame->position, frame->forward, frame->up};

    // Payment comes before effect: if the match refuses to spend the energy, no damage is dealt
    // and no event is recorded.
    if ((flags & kBeamPulsePaid) != 0) {
      if (auto spent = match.spend_weapon_energy(shooter.fleet_handle, kSustainedBeamPulseCostMilli); !spent) {
        return std::unexpected(Error::of(spent.error()));
      }
      const PaidPulse pulse{best, available, muzzle, team_of(shooter), static_cast<std::uint8_t>(i),
                            shooter.fleet_handle};
      if (auto r = apply_paid_pulse(pulse, physical, match, context.combat); !r) return r;
    }

    state.state = emitting ? SustainedBeamState::Emitting : SustainedBeamState::Idle;
    state.origin = emitting ? frame->position : Vector3{};
    state.direction = emitting ? frame->forward : Vector3{};
    state.up = emitting ? frame->up : Vector3{};
    state.length = length;
    // The contact search ran regardless of the trigger, so an idle beam can report a contact while
    // its length is 0. The player id falls back to 0, so it has meaning only when has_contact is
    // set.
    state.has_contact = best.has_value();
    state.contact_player_id = best ? best->player_id : 0;
    state.ramp_permille = timeline.ramp_permille;
    state.pulse_countdown = timeline.countdown;
    state.flags = flags;
    state.reserved = 0;
    state.timeline = timeline;
    players_[i] = state;
  }
  return {};
}

// Applies one pulse and records its event, for both step and fire_deployable. It spends no energy;
// the figures in the event are derived from the amount the caller passes in. A pulse without a
// target still takes a sequence number and a ring entry, with the full range as its length.
SustainedBeamResult AuthoritativeSustainedBeamWorld::apply_paid_pulse(
    const PaidPulse& pulse, physical_ship_world::AuthoritativePhysicalShipWorld& physical,
    qorv_simulation::PowerGridMatch& match, AuthoritativeCombatWorld& combat) {
  SustainedBeamPulseEvent event;
  event.outcome = SustainedBeamPulseOutcome::NoShipDamage;
  event.length = kSustainedBeamRange;
  if (pulse.target) {
    const PulseTarget& target = *pulse.target;
    // A slot beyond the roster is a programming error and panics, while an empty slot within it is
    // an ordinary failure.
    if (target.slot >= kRosterSlots) veva_varu::panic("sustained Beam target slot is beyond the roster");
    if (!physical.ships[target.slot]) return fail(Error::Kind::MissingPlayer);
    PhysicalPlayerShip& victim = *physical.ships[target.slot];
    event.length = target.distance;
    event.ship_contact = true;
    event.target_player_id = target.player_id;
    // An inactive or dead victim is still reported as a ship contact, but the outcome stays
    // NoShipDamage.
    if (victim.active && victim.armor > 0.0f) {
      const float shield_before = victim.shield;
      const float shield_damage = std::isnan(shield_before) ? kShieldPulseDamage
                                                            : std::fmin(shield_before, kShieldPulseDamage);
      victim.shield = shield_before - shield_damage;
      // A shield of 3 absorbs 3 of the 5 points; the remaining 2/5 gives an armour share of 0.5. A
      // shield of 8 absorbs all 5 and the share is 0, while an empty shield lets the full 1.25
      // through.
      const float armor_share =
          shield_before <= 0.0f
              ? kArmorPulseDamage
              : kArmorPulseDamage *
                    std::fmin(1.0f, std::fmax(0.0f, kShieldPulseDamage - shield_damage) / kShieldPulseDamage);
      float armor_damage = std::fmin(victim.armor, armor_share);
      if (std::isnan(armor_damage)) armor_damage = victim.armor;
      victim.armor -= armor_damage;
      event.shield_damage = shield_damage;
      event.armor_damage = armor_damage;
      // The part of the share that the armour could not absorb: armour 0.2 against a share of 0.5
      // gives 0.2 damage and 0.3 overflow.
      event.overflow_damage = armor_share - armor_damage;
      event.outcome = SustainedBeamPulseOutcome::Damaged;
      if (!(victim.armor > 0.0f)) {
        // The dead hull leaves the host simulation in this tick's host step.
        victim.active = false;
        victim.transform_changed = true;
        // The match loses the ship first, then the reward is booked for the shooter's handle, then
        // the elimination is recorded. Debris and event both take that record, so they must follow
        // it. A refusal at one of these steps returns before the pulse is numbered.
        if (auto r = match.destroy_physical_ship(victim.fleet_handle); !r) {
          return std::unexpected(Error::of(r.error()));
        }
        if (auto r = match.reward_enemy_ship_elimination_with_inactive_credit(pulse.shooter_handle); !r) {
          return std::unexpected(Error::of(r.error()));
        }
        auto recorded = combat.record_elimination(match.tick(), CombatWeapon::ShieldBeam, pulse.shooter,
                                                  pulse.shooter_team, victim.player_id, team_of(victim), std::nullopt);
        if (!recorded) return std::unexpected(Error::of(recorded.error()));
        physical.debris.ship.record_destruction(*recorded);
        event.elimination = *recorded;
        event.outcome = SustainedBeamPulseOutcome::Eliminated;
      }
    }
  }
  event.energy_before_milli = pulse.energy_before_milli;
  // The subtraction saturates, so an amount below the cost does not wrap to a huge figure.
  event.energy_after_milli = veva_varu::saturating_sub(pulse.energy_before_milli, kSustainedBeamPulseCostMilli);
  event.shooter = pulse.shooter;

  // Stopping short of the maximum keeps the counter from wrapping to 0, the number that pulse()
  // treats as no pulse.
  if (next_sequence_ == std::numeric_limits<std::uint64_t>::max()) return fail(Error::Kind::TimelineOverflow);
  event.sequence = next_sequence_++;
  if (pulse.target) {
    const auto& o = pulse.muzzle.position;
    const auto& f = pulse.muzzle.forward;
    const float d = pulse.target->distance;
    const Vector3 point{std::fma(f[0], d, o[0]), std::fma(f[1], d, o[1]), std::fma(f[2], d, o[2])};
    // The number is already taken here. If the point is not finite no entry is stored for it, and
    // pulse() answers none.
    if (!finite(point)) return fail(Error::Kind::InvalidMuzzleFrame);
    event.contact_point = point;
  }
  pulses_[(event.sequence - 1) % kSustainedBeamPulseRing] = event;
  return {};
}

// Fires the beam of a deployable weapon on behalf of the ship that operates it, at a deployable or
// a ship. The energy is not spent here, and the cost must equal the beam's own pulse cost because
// the recorded energy after the shot is computed from that constant.
SustainedBeamResult AuthoritativeSustainedBeamWorld::fire_deployable(
    const qorv_simulation::DeployableWeaponShot& shot, physical_ship_world::AuthoritativePhysicalShipWorld& physical,
    qorv_simulation::PowerGridMatch& match, AuthoritativeCombatWorld& combat, const PlasmaMuzzleFrame& muzzle) {
  if (shot.cost_milli != kSustainedBeamPulseCostMilli) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::out_of_range("deployable Beam fire cost")));
  }
  const PhysicalPlayerShip* operator_ship = nullptr;
  for (const auto& slot : physical.ships) {
    if (slot && slot->fleet_handle == shot.operator_index) {
      operator_ship = &*slot;
      break;
    }
  }
  if (operator_ship == nullptr) return fail(Error::Kind::MissingPlayer);
  const std::uint8_t shooter = operator_ship->player_id;

  if (shot.target.tag == qorv_simulation::DeployableTargetTag::Deployable) {
    auto& field = match.deployables_mut();
    // The snapshot precedes the damage call so that the pose for the aim point is at hand whatever
    // the damage does to the field.
    const auto target = field.snapshot(shot.target.deployable);
    if (!target) return std::unexpected(Error::of(qorv_simulation::DeployableDamageError::TargetMissing));
    if (auto r = field.damage(shot.target.deployable, shot.team, match.rules().structure_hit_damage); !r) {
      return std::unexpected(Error::of(r.error()));
    }
    const std::int32_t height = veva_varu::saturating_cast<std::int32_t>(field.tuning().footprint_height_mm);
    // The aim point is the pose raised by the footprint height, turned from millimetres into
    // metres: y 2000 with height 1500 gives 3.5.
    const Vector3 aim{veva_varu::numeric::i128_to_f32(target->pose.x) / 1000.0f,
                      veva_varu::numeric::i128_to_f32(veva_varu::saturating_add(target->pose.y, height)) / 1000.0f,
                      veva_varu::numeric::i128_to_f32(target->pose.z) / 1000.0f};
    const float distance = beam_distance(muzzle.position, aim);
    SustainedBeamPulseEvent event;
    if (next_sequence_ == std::numeric_limits<std::uint64_t>::max()) return fail(Error::Kind::TimelineOverflow);
    const auto& o = muzzle.position;
    const auto& f = muzzle.forward;
    // The point lies on the muzzle's forward axis at the aim point's distance, so the two coincide
    // only when the muzzle points at the aim point.
    const Vector3 point{std::fma(f[0], distance, o[0]), std::fma(f[1], distance, o[1]),
                        std::fma(f[2], distance, o[2])};
    event.sequence = next_sequence_++;
    if (!finite(point)) return fail(Error::Kind::InvalidMuzzleFrame);
    event.contact_point = point;
    event.outcome = SustainedBeamPulseOutcome::NoShipDamage;
    event.length = distance;
    event.energy_before_milli = shot.energy_before_milli;
    event.energy_after_milli = veva_varu::saturating_sub(shot.energy_before_milli, kSustainedBeamPulseCostMilli);
    event.ship_contact = false;
    event.shooter = shooter;
    pulses_[(event.sequence - 1) % kSustainedBeamPulseRing] = event;
    return {};
  }

  std::optional<std::size_t> target_slot;
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    const auto& slot = physical.ships[s];
    if (slot && slot->fleet_handle == shot.target.ship && slot->active && slot->armor > 0.0f) {
      target_slot = s;
      break;
    }
  }
  // The search above compares the ship handle whatever the tag says, so the tag must be tested
  // here before its result is used.
  if (shot.target.tag != qorv_simulation::DeployableTargetTag::Ship || !target_slot) {
    return fail(Error::Kind::MissingPlayer);
  }
  const PhysicalPlayerShip& target = *physical.ships[*target_slot];
  // The distance runs to the ship's centre, whereas step passes the distance at which the beam
  // enters the shield sphere.
  const PaidPulse pulse{PulseTarget{*target_slot, beam_distance(muzzle.position, position_of(target)), target.player_id},
                        shot.energy_before_milli,
                        muzzle,
                        shot.team,
                        shooter,
                        shot.operator_index};
  return apply_paid_pulse(pulse, physical, match, combat);
}

}  // namespace qorv_runtime
