/*
 * Flattens the state of a finished or running simulation into one byte buffer and hashes it, so
 * that two runs can be compared by a single string. replay_digest owns the Bytes buffer and passes
 * it by reference through the put_ functions, each of which appends one world or record in a fixed
 * order. The order and width of these writes are the format: adding, dropping or moving one write
 * changes the digest of runs that reach it. Optional parts are led by a presence byte, and event
 * rings are read through the sequence numbers their worlds hand out. Nothing here changes the
 * simulated worlds.
 */
#include "replay_digest.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "veva_varu/sha256.h"

namespace sim_replay {
namespace {

// Little-endian field bytes.
class Bytes {
 public:
  // Picks the encoding from the static type of the argument, so the type of a field decides how
  // many bytes it takes. Widening a field from 16 to 32 bits changes the digest even when its
  // value stays the same. The non-template overloads below win for the types they name.
  template <typename T>
  void put(T value) {
    // Floats go in by bit pattern, not by value, so a difference in the last bit shows and 0.0f
    // differs from -0.0f. For example 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    if constexpr (std::is_same_v<T, float>) {
      put(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      // Spelled out as 1 or 0 so that a flag takes exactly one byte whatever the platform's size
      // of bool.
      bytes_.push_back(value ? 1 : 0);
    } else {
      // Shifting instead of copying memory keeps the byte order the same on every host: a 32-bit
      // 0x01020304 gives 04 03 02 01. A negative value is sign-extended to 64 bits first and then
      // cut to its own width, so a 16-bit -2 gives FE FF.
      for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
  }
  // Takes five bytes whether or not a value is there. The leading flag is what separates an absent
  // value from a present 0.0f, since both write the same four bytes after it.
  void put(std::optional<float> value) {
    put(value.has_value());
    put(value.value_or(0.0f));
  }
  // The comma operator evaluates left to right, so the bytes land in the written order. The
  // chained puts in the rest of the code rely on the same guarantee.
  void put(const qorv_host_api::PhysicsVector3& v) { put(v.x), put(v.y), put(v.z); }
  void put(const qorv_host_api::PhysicsTransform& t) {
    put(t.orientation.w), put(t.orientation.x), put(t.orientation.y), put(t.orientation.z);
    put(t.position), put(t.linear_velocity);
  }
  // Mutable access lets replay_digest append events that are already encoded, and hash the buffer
  // at the end.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes field by field rather than copying the struct, which keeps padding bytes out of the hash.
// A new ship field has no effect on the digest until it is added here.
void put_ship(Bytes& b, const qorv_runtime::physical_ship_world::PhysicalPlayerShip& s) {
  b.put(s.transform);
  b.put(s.spawn_position[0]), b.put(s.spawn_position[1]);
  b.put(s.shield), b.put(s.armor);
  b.put(s.last_shield_recharge_tick), b.put(s.shield_recharge_deadline_tick);
  // No element count goes in front of these values, unlike the wreck and component lists in
  // put_debris.
  for (const auto c : s.ram_damage_cooldowns) b.put(c);
  b.put(s.static_damage_cooldown_remaining), b.put(s.static_cue_cooldown_remaining);
  b.put(s.collision_impact_sequence);
  for (const float v : s.collision_impulse_velocity) b.put(v);
  b.put(s.ramming_immunity_remaining);
  b.put(s.hull_body_id), b.put(s.shield_body_id);
  const auto& a = s.surface_attitude;
  b.put(a.pitch_radians), b.put(a.roll_radians), b.put(a.pitch_velocity_radians_per_second),
      b.put(a.roll_velocity_radians_per_second), b.put(a.influence_active);
  const auto& f = s.flight;
  b.put(f.local_lateral_velocity), b.put(f.local_forward_velocity), b.put(f.yaw_degrees),
      b.put(f.yaw_velocity_degrees_per_second), b.put(f.boost_elapsed_seconds), b.put(f.post_boost_velocity),
      b.put(f.boost_active), b.put(f.boost_input_armed);
  b.put(s.materialization_elapsed_ticks), b.put(s.materialization_queued);
  const auto& h = s.hover;
  b.put(h.manual_lift_offset), b.put(h.glidable_support_step_count), b.put(h.last_glidable_support_rise),
      b.put(h.surface_launch_count), b.put(h.surface_airborne), b.put(h.retained_support_top),
      b.put(h.surface_airborne_elapsed), b.put(h.surface_airborne_ceiling_y), b.put(h.accumulated_rising_support),
      b.put(h.support_rise_memory_remaining);
  b.put(s.player_id), b.put(s.fleet_handle), b.put(s.team_b), b.put(s.shield_body_inactive),
      b.put(s.manual_lift_delivered), b.put(s.active), b.put(s.vitality_held), b.put(s.transform_changed),
      b.put(s.position_held), b.put(s.frame_id), b.put(s.parked);
}

// Shared by the cannon's released shot, the stored rounds and the launch and impact timelines, so
// a change here shifts all four.
void put_shot(Bytes& b, const qorv_simulation::PlasmaChargeShot& s) {
  b.put(s.charge_permille), b.put(s.energy_cost_milli), b.put(s.damage_milli), b.put(s.structure_damage_multiplier);
}
void put_vector(Bytes& b, const std::array<float, 3>& v) { b.put(v[0]), b.put(v[1]), b.put(v[2]); }
void put_muzzle(Bytes& b, const qorv_runtime::PlasmaMuzzleFrame& m) {
  put_vector(b, m.position), put_vector(b, m.forward), put_vector(b, m.up);
}

// Called for the elimination inside a plasma ship impact and for the combat world's own ring, so
// both places keep one layout.
void put_elimination(Bytes& b, const qorv_runtime::CombatEliminationEvent& e) {
  b.put(e.event_sequence), b.put(e.server_tick), b.put(e.destruction_seed);
  // The impact's values follow only when it exists, so this flag is needed to tell the two record
  // lengths apart.
  b.put(e.destruction_impact.has_value());
  if (e.destruction_impact) {
    for (const auto c : e.destruction_impact->position_centimetres) b.put(c);
    for (const auto c : e.destruction_impact->direction_milliper) b.put(c);
    b.put(e.destruction_impact->speed_centimetres_per_second);
  }
  // The casts fix each enum at one byte, whatever its underlying type.
  b.put(static_cast<std::uint8_t>(e.relation)), b.put(static_cast<std::uint8_t>(e.weapon));
  // Player 0 is a real attacker, so the zero written for a missing one is ambiguous without the
  // flag: no attacker gives 0 then a zero id, player 0 gives 1 then a zero id.
  b.put(e.attacker_player_id.has_value()), b.put(e.attacker_player_id.value_or(0)), b.put(e.victim_player_id);
}

// Goes through cannons, then the round pool, then the counters, then the three timelines. The
// counters come from the same world as the rings and bound the loops over them.
void put_plasma(Bytes& b, const qorv_runtime::AuthoritativePlasmaWeaponWorld& w) {
  using qorv_runtime::kPlasmaTimelineCapacity;
  for (std::size_t slot = 0; slot < qorv_runtime::kRosterSlots; ++slot) {
    const auto& p = w.player(slot);
    // An empty roster slot leaves just this zero byte, which keeps the position of later slots
    // meaningful.
    b.put(p.has_value());
    if (!p) continue;
    const auto& t = p->transition;
    b.put(t.active), b.put(t.charge_permille), b.put(t.starved), b.put(t.released_shot.has_value());
    // A default shot fills the place when none was released, so the part has the same layout
    // either way and the flag before it tells the cases apart.
    put_shot(b, t.released_shot.value_or(qorv_simulation::PlasmaChargeShot{}));
    b.put(t.cancelled);
    const auto& c = p->charge;
    b.put(c.control_epoch), b.put(c.hold_ticks), b.put(c.charging), b.put(c.trigger_was_held), b.put(c.awaiting_release);
    b.put(p->cannon_pitch_radians), b.put(p->next_shot_sequence), b.put(p->pool_exhausted),
        b.put(p->release_recovery_ticks);
  }
  // No presence flag is written per index, so whatever the pool returns for an index enters the
  // digest, whether or not a round is live there.
  for (std::size_t i = 0; i < qorv_simulation::kPlasmaProjectileCapacity; ++i) {
    const auto& r = w.pool().stored(i);
    put_vector(b, r.origin), put_vector(b, r.position), put_vector(b, r.direction), put_vector(b, r.velocity);
    put_shot(b, r.shot);
    b.put(r.actor), b.put(r.team);
    b.put(w.remaining_damage_milli(i)), b.put(static_cast<std::uint8_t>(w.projectile_source(i))),
        b.put(w.body_to_deactivate(i)), b.put(w.shield_pass_mark(i));
  }
  // Writing the counters as well as the records makes two runs differ even when their only
  // difference is how many events have already left a ring.
  b.put(w.live_projectiles()), b.put(w.next_launch_sequence()), b.put(w.next_impact_sequence()),
      b.put(w.next_retirement_sequence());
  // Sequences start at 1 and next is the one not yet given out. With a capacity of 64, next 100
  // gives 36, so the loop covers 36 to 99, which is 64 records; next 65 gives 1, and next 1 gives
  // an empty loop. The comparison also keeps the unsigned subtraction from wrapping.
  const auto oldest = [](std::uint64_t next) { return next > kPlasmaTimelineCapacity ? next - kPlasmaTimelineCapacity : 1; };
  for (std::uint64_t s = oldest(w.next_launch_sequence()); s < w.next_launch_sequence(); ++s) {
    const auto e = w.launch(s);
    // The lookup may come back empty, and the flag records that gap instead of letting the next
    // record slide into its place.
    b.put(e.has_value());
    if (!e) continue;
    b.put(e->event_sequence), b.put(e->server_tick), b.put(e->player_id), b.put(e->actor),
        b.put(static_cast<std::uint8_t>(e->team)), b.put(static_cast<std::uint8_t>(e->source)), b.put(e->projectile_id),
        b.put(e->shot_sequence);
    put_shot(b, e->shot);
    b.put(e->energy_before_milli), b.put(e->energy_after_milli), b.put(e->cannon_pitch_radians);
    put_muzzle(b, e->muzzle);
    put_vector(b, e->inherited_velocity);
  }
  for (std::uint64_t s = oldest(w.next_impact_sequence()); s < w.next_impact_sequence(); ++s) {
    const auto e = w.impact(s);
    b.put(e.has_value());
    if (!e) continue;
    b.put(e->event_sequence), b.put(e->projectile_id), b.put(e->owner_player_id),
        b.put(static_cast<std::uint8_t>(e->source)), b.put(static_cast<std::uint8_t>(e->target.kind)),
        b.put(e->target.value), b.put(static_cast<std::uint8_t>(e->layer));
    put_vector(b, e->position);
    put_shot(b, e->shot);
    b.put(e->ship_impact.has_value());
    // An impact without ship data ends here, so a field meant for every impact has to be written
    // above this line.
    if (!e->ship_impact) continue;
    const auto& i = *e->ship_impact;
    b.put(i.match_tick), b.put(i.shield_before), b.put(i.shield_after), b.put(i.hull_before), b.put(i.hull_after);
    b.put(i.elimination.has_value());
    if (i.elimination) put_elimination(b, *i.elimination);
  }
  for (std::uint64_t s = oldest(w.next_retirement_sequence()); s < w.next_retirement_sequence(); ++s) {
    const auto r = w.retirement(s);
    b.put(r.has_value());
    if (!r) continue;
    b.put(r->sequence);
    put_vector(b, r->position);
    // The reason goes in at the width of its own type here, while the guided and flare retirements
    // cast theirs to one byte.
    b.put(r->projectile_id), b.put(r->reason);
  }
}

// The sequences a ring of `capacity` still holds, oldest first.
std::uint64_t oldest(std::uint64_t next, std::uint64_t capacity) { return next > capacity ? next - capacity : 1; }

void put_transaction(Bytes& b, const qorv_simulation::GuidedLaunchTransaction& t) {
  b.put(t.sequence), b.put(static_cast<std::uint8_t>(t.payload)), b.put(t.cell_index), b.put(t.reserved_energy_milli),
      b.put(t.requested_tick), b.put(t.commit_tick), b.put(t.expiry_tick);
}

// Same plan as put_plasma: launchers, pool, counters, then timelines, with the window of each ring
// taken from oldest.
void put_guided(Bytes& b, const qorv_runtime::AuthoritativeGuidedWeaponWorld& w) {
  using qorv_runtime::kGuidedTimelineCapacity;
  for (std::size_t slot = 0; slot < qorv_runtime::kRosterSlots; ++slot) {
    const auto& p = w.player(slot);
    b.put(p.has_value());
    if (!p) continue;
    b.put(p->pending_transaction.has_value());
    if (p->pending_transaction) put_transaction(b, *p->pending_transaction);
    // As with the released shot, a default rejection stands in when there is none, and the flag
    // before it separates that from a real rejection of the same value.
    b.put(p->pending_target_player_id), b.put(p->pending_has_solution), b.put(p->last_rejection.has_value()),
        b.put(static_cast<std::uint8_t>(p->last_rejection.value_or(qorv_runtime::GuidedWeaponRejection{}))),
        b.put(p->trigger_held), b.put(p->pool_exhausted);
  }
  for (std::size_t i = 0; i < qorv_simulation::kGuidedProjectileCapacity; ++i) {
    const auto r = w.pool().projectile(i);
    // The body to deactivate is written before the skip, so this bookkeeping counts even for an
    // index that holds no rocket.
    b.put(r.has_value()), b.put(w.body_to_deactivate(i));
    if (!r) continue;
    b.put(static_cast<std::uint8_t>(r->lock.kind)), b.put(r->lock.flare_identity);
    put_vector(b, r->position), put_vector(b, r->direction), put_vector(b, r->velocity);
    b.put(r->age_seconds), b.put(r->travelled);
    b.put(r->identity.shooter), b.put(r->identity.target), b.put(r->identity.team), b.put(r->identity.payload);
    b.put(r->armed), b.put(r->id);
  }
  b.put(w.pool().live_count()), b.put(w.next_launch_sequence()), b.put(w.next_detonation_sequence()),
      b.put(w.next_retirement_sequence());
  for (std::uint64_t s = oldest(w.next_launch_sequence(), kGuidedTimelineCapacity); s < w.next_launch_sequence(); ++s) {
    const auto e = w.launch(s);
    b.put(e.has_value());
    if (!e) continue;
    b.put(e->event_sequence), b.put(e->server_tick), b.put(e->transaction_sequence), b.put(e->reserved_energy_milli);
    put_vector(b, e->position), put_vector(b, e->direction), put_vector(b, e->up), put_vector(b, e->inherited_velocity);
    b.put(e->projectile_id), b.put(e->player_slot), b.put(e->target_player_slot), b.put(e->cell_index),
        b.put(static_cast<std::uint8_t>(e->payload));
  }
  for (std::uint64_t s = oldest(w.next_detonation_sequence(), kGuidedTimelineCapacity);
       s < w.next_detonation_sequence(); ++s) {
    const auto e = w.detonation(s);
    b.put(e.has_value());
    if (!e) continue;
    b.put(e->sequence), b.put(e->total_damage), b.put(e->ships_hit), b.put(e->same_team_hits),
        b.put(e->other_team_hits);
    put_vector(b, e->position), put_vector(b, e->velocity);
    b.put(e->projectile_id), b.put(e->player_slot), b.put(static_cast<std::uint8_t>(e->payload));
  }
  for (std::uint64_t s = oldest(w.next_retirement_sequence(), kGuidedTimelineCapacity);
       s < w.next_retirement_sequence(); ++s) {
    const auto r = w.retirement(s);
    b.put(r.has_value());
    if (!r) continue;
    b.put(r->sequence);
    put_vector(b, r->position);
    b.put(r->projectile_id), b.put(static_cast<std::uint8_t>(r->reason));
  }
}

// One layout serves flares in the pool and the copies carried by launch and retirement events.
void put_flare(Bytes& b, const qorv_simulation::DecoyFlareView& f) {
  b.put(f.identity), b.put(f.elapsed_seconds);
  put_vector(b, f.sample.position), put_vector(b, f.sample.velocity);
  b.put(f.sample.intensity), b.put(f.index), b.put(f.owner), b.put(f.owner_team), b.put(f.status), b.put(f.diverting);
}

void put_flares(Bytes& b, const qorv_runtime::AuthoritativeDecoyFlareWorld& w) {
  using qorv_runtime::kDecoyFlareTimelineCapacity;
  for (std::size_t slot = 0; slot < qorv_runtime::kRosterSlots; ++slot) {
    // There is no presence flag for these slots: each one contributes its trigger and last
    // rejection.
    b.put(w.player(slot).trigger), b.put(w.player(slot).last_rejection);
  }
  for (std::size_t i = 0; i < qorv_simulation::kDecoyFlareCapacity; ++i) {
    const auto f = w.pool().flare(i);
    b.put(f.has_value());
    if (f) put_flare(b, *f);
  }
  b.put(w.pool().live_count()), b.put(w.next_launch_sequence()), b.put(w.next_retirement_sequence());
  for (std::uint64_t s = oldest(w.next_launch_sequence(), kDecoyFlareTimelineCapacity); s < w.next_launch_sequence();
       ++s) {
    const auto e = w.launch(s);
    b.put(e.has_value());
    if (!e) continue;
    b.put(e->event_sequence), b.put(e->flare_identity);
    put_flare(b, e->flare);
    b.put(e->energy_cost_milli), b.put(e->energy_before_milli), b.put(e->energy_after_milli), b.put(e->flare_slot),
        b.put(e->player_slot), b.put(e->cell_index);
  }
  for (std::uint64_t s = oldest(w.next_retirement_sequence(), kDecoyFlareTimelineCapacity);
       s < w.next_retirement_sequence(); ++s) {
    const auto r = w.retirement(s);
    b.put(r.has_value());
    if (!r) continue;
    b.put(r->sequence), b.put(r->flare_identity);
    put_flare(b, r->flare);
    b.put(r->flare_slot), b.put(static_cast<std::uint8_t>(r->reason));
  }
}

// Used for ship wrecks, ship components and tower bodies; the deployable pieces are written
// without it.
void put_tracking(Bytes& b, const qorv_runtime::physical_ship_debris::DebrisTracking& t) {
  b.put(t.age_ticks), b.put(t.rest_ticks), b.put(t.motion_flags);
}

// Every record of the three debris pools (empty while hero debris is off).
void put_debris(Bytes& b, const qorv_runtime::physical_ship_world::HeroDebrisPools& debris) {
  const auto& ship = debris.ship;
  for (const auto& record : ship.destruction_records) {
    b.put(record.has_value());
    if (!record) continue;
    b.put(record->seed), b.put(record->impact.has_value());
    // The seed and the impact flag are already in, so a destruction without an impact is still
    // told apart from an empty record.
    if (!record->impact) continue;
    put_vector(b, record->impact->position), put_vector(b, record->impact->direction);
    b.put(record->impact->speed), b.put(record->impact->kind);
  }
  for (const bool spawned : ship.spawned) b.put(spawned);
  for (const auto word : ship.wreck_slots) b.put(word);
  // The count marks where this list ends and the next begins, and the cast makes it eight bytes on
  // hosts with a narrower size_t too.
  b.put(static_cast<std::uint64_t>(ship.wrecks.size()));
  for (const auto& w : ship.wrecks) {
    b.put(w.transform), b.put(w.angular_velocity), put_tracking(b, w.tracking);
    b.put(w.body_id), b.put(w.wreck_slot), b.put(w.active), b.put(w.ship_slot);
  }
  b.put(static_cast<std::uint64_t>(ship.components.size()));
  for (const auto& c : ship.components) {
    b.put(c.transform), b.put(c.angular_velocity), put_tracking(b, c.tracking);
    b.put(c.body_id), b.put(c.component_index), b.put(c.group), b.put(c.active), b.put(c.ship_slot);
  }
  for (const auto count : ship.spawn_counters) b.put(count);
  b.put(ship.dropped_spawns);

  const auto& tower = debris.tower;
  for (const auto& d : tower.destructions) {
    b.put(d.tag), b.put(d.product_index), b.put(d.socket), b.put(d.remaining_ticks), b.put(d.group);
  }
  b.put(static_cast<std::uint64_t>(tower.bodies.size()));
  for (const auto& p : tower.bodies) {
    // The in-use mark is written as a plain field and does not gate the rest, so the contents of
    // unused entries count as well. The deployable bodies below work the same way.
    b.put(p.in_use), b.put(p.socket), b.put(p.body_id), b.put(p.product_index), b.put(p.component_index);
    b.put(p.transform), b.put(p.angular_velocity), put_tracking(b, p.tracking), b.put(p.group);
  }
  b.put(tower.dropped_spawns);

  const auto& deployable = debris.deployable;
  for (const auto& d : deployable.destructions) {
    b.put(d.tag), b.put(d.deployable_id), b.put(d.remaining_ticks), b.put(d.group);
  }
  b.put(static_cast<std::uint64_t>(deployable.bodies.size()));
  for (const auto& p : deployable.bodies) {
    b.put(p.in_use), b.put(p.deployable_id), b.put(p.transform), b.put(p.body_id), b.put(p.angular_velocity);
    b.put(p.team), b.put(p.piece), b.put(p.group);
  }
  b.put(deployable.dropped_spawns);
}

}  // namespace

// Combat comes before guided and flares in the parameters but is hashed after them; the order of
// the body is the one that matters. The result depends on which worlds are passed as well as on
// their contents, so compare digests only between calls that supply the same set.
std::string replay_digest(const qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world,
                          const qorv_simulation::PowerGridMatch& match,
                          const qorv_runtime::AuthoritativePlasmaWeaponWorld* plasma,
                          const qorv_runtime::AuthoritativeCombatWorld* combat,
                          const qorv_runtime::AuthoritativeGuidedWeaponWorld* guided,
                          const qorv_runtime::AuthoritativeDecoyFlareWorld* flares) {
  Bytes b;
  for (const auto& slot : world.ships) {
    b.put(slot.has_value());
    if (slot) put_ship(b, *slot);
  }
  const auto runs = match.events();
  // The event ring comes back as two runs, and walking first then second keeps the events in order
  // where the ring wraps.
  for (const auto& run : {runs.first, runs.second}) {
    for (const auto& event : run) {
      const auto encoded = qorv_simulation::encode_match_event(event);
      // Each event is appended in the match's own encoding, so a change to encode_match_event
      // changes this digest too.
      b.bytes().insert(b.bytes().end(), encoded.begin(), encoded.end());
    }
  }
  // A null world adds nothing, not even a zero byte, unlike an empty ship slot.
  if (plasma != nullptr) put_plasma(b, *plasma);
  if (guided != nullptr) put_guided(b, *guided);
  if (flares != nullptr) put_flares(b, *flares);
  if (combat != nullptr) {
    const std::uint64_t next = combat->next_elimination_sequence();
    // Written even when no one has been eliminated, so a combat world with an empty record still
    // differs from no combat world.
    b.put(next);
    const std::uint64_t capacity = qorv_runtime::kCombatEliminationRingCapacity;
    // The same window as oldest computes: the last capacity sequences, or everything from 1 while
    // the ring has not filled.
    for (std::uint64_t s = next > capacity ? next - capacity : 1; s < next; ++s) {
      const auto e = combat->elimination(s);
      b.put(e.has_value());
      if (e) put_elimination(b, *e);
    }
  }
  put_debris(b, world.debris);
  // Hashing happens once over the whole buffer, so anything new must be appended above this line
  // to count.
  return veva_varu::sha256::to_hex(veva_varu::sha256::digest(b.bytes()));
}

}  // namespace sim_replay
