/*
 * Feeds replication captures and match events into one running SHA-256, so that two runs can be
 * compared by a single hex string. add_capture puts a short-lived Writer over the hasher and sends
 * each ship through the write functions, then adds the tick, the counts and the projectiles in
 * use. The bytes carry no names or separators: the order and width of the writes are the format,
 * and reordering a line or widening a field changes the digest. The caller adds a tick's capture,
 * then that tick's events, and calls finish once at the end.
 */
#include "capture_digest.h"

#include <array>
#include <bit>
#include <optional>

namespace headless_match {
namespace {

using qorv_runtime::RuntimeReplicationSnapshot;

// Writes values into the hasher in their digest form.
class Writer {
 public:
  // Borrows the hasher, which must outlive the writer. The running hash lives there, so a new
  // Writer for each capture carries on where the last one stopped.
  explicit Writer(veva_varu::sha256::Hasher& hasher) : hasher_(hasher) {}

  template <typename T>
  requires std::is_integral_v<T>
  void operator()(T value) {
    // The width written is the width of the type, so a field that grows from 16 to 32 bits changes
    // the digest even when its value does not. A 16-bit -2 becomes 0xFFFE and is written as FE FF.
    std::array<std::uint8_t, sizeof(T)> bytes{};
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
      if constexpr (sizeof(T) > 1) v = static_cast<decltype(v)>(v >> 8);
    }
    hasher_.update(bytes);
  }
  // bool is an integral type too, but this plain overload is preferred over the template, whose
  // make_unsigned_t does not accept bool.
  void operator()(bool value) { (*this)(static_cast<std::uint8_t>(value ? 1 : 0)); }
  // Compares floats by their bits: 1.0f is 0x3F800000, written 00 00 80 3F, and 0.0f and -0.0f
  // give different bytes although they compare equal.
  void operator()(float value) { (*this)(std::bit_cast<std::uint32_t>(value)); }
  // The width follows the enum's underlying type, so changing that type changes the digest.
  template <typename E>
  requires std::is_enum_v<E>
  void operator()(E value) { (*this)(static_cast<std::underlying_type_t<E>>(value)); }
  template <typename T, std::size_t N>
  void operator()(const std::array<T, N>& values) {
    // No length goes in front, since N is fixed by the type.
    for (const T& v : values) (*this)(v);
  }
  template <typename T, typename F>
  void optional(const std::optional<T>& value, F&& write) {
    (*this)(value.has_value());
    // An empty optional adds a single 0 byte and nothing in place of its value. A 16-bit 5 that is
    // present gives 01 05 00.
    if (value) write(*value);
  }
  template <typename T>
  void optional(const std::optional<T>& value) {
    optional(value, [this](const T& v) { (*this)(v); });
  }
  void operator()(const qorv_host_api::PhysicsVector3& v) {
    (*this)(v.x);
    (*this)(v.y);
    (*this)(v.z);
  }
  void operator()(const qorv_host_api::PhysicsTransform& t) {
    (*this)(t.position);
    (*this)(t.orientation.w);
    (*this)(t.orientation.x);
    (*this)(t.orientation.y);
    (*this)(t.orientation.z);
    (*this)(t.linear_velocity);
  }

 private:
  veva_varu::sha256::Hasher& hasher_;
};

// f, h and a are short names for nested parts of the snapshot; their fields go straight into the
// stream with nothing to mark where a part begins or ends.
void write_physical(Writer& w, const qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot& p) {
  w(p.player_id);
  w(p.frame_id);
  w(p.body);
  w(p.transform);
  const auto& f = p.flight;
  w(f.local_lateral_velocity);
  w(f.local_forward_velocity);
  w(f.yaw_degrees);
  w(f.yaw_velocity_degrees_per_second);
  w(f.boost_elapsed_seconds);
  w(f.post_boost_velocity);
  w(f.boost_active);
  w(f.boost_input_armed);
  const auto& h = p.hover;
  w(h.manual_lift_offset);
  w(h.glidable_support_step_count);
  w(h.last_glidable_support_rise);
  w(h.surface_launch_count);
  w(h.surface_airborne);
  w.optional(h.retained_support_top);
  w(h.surface_airborne_elapsed);
  w(h.surface_airborne_ceiling_y);
  w(h.accumulated_rising_support);
  w(h.support_rise_memory_remaining);
  w(p.manual_lift_delivered);
  const auto& a = p.surface_attitude;
  w(a.pitch_radians);
  w(a.roll_radians);
  w(a.pitch_velocity_radians_per_second);
  w(a.roll_velocity_radians_per_second);
  w(a.influence_active);
  w(p.active);
  w(p.shield);
  w(p.armor);
  w(p.collision_impact_sequence);
  w(p.collision_impulse_velocity);
  w(p.materialization_elapsed_ticks);
  w(p.materialization_queued);
  w(p.static_damage_cooldown_remaining);
  w(p.ram_damage_cooldowns);
  w(p.ramming_immunity_remaining);
}

void write_beam(Writer& w, const qorv_runtime::SustainedBeamPlayerState& b) {
  w(b.state);
  w(b.origin);
  w(b.direction);
  w(b.up);
  w(b.length);
  w(b.has_contact);
  w(b.contact_player_id);
  w(b.ramp_permille);
  w(b.pulse_countdown);
  w(b.flags);
  w(b.reserved);
  w(b.timeline.countdown);
  w(b.timeline.elapsed);
  w(b.timeline.ramp_permille);
  w(b.timeline.locked);
  w(b.timeline.energy_locked);
}

// Shared by write_fleet and write_guided, so a launch transaction has the same bytes in both
// places.
void write_transaction(Writer& w, const qorv_simulation::GuidedLaunchTransaction& t) {
  w(t.sequence);
  w(t.payload);
  w(t.cell_index);
  w(t.reserved_energy_milli);
  w(t.requested_tick);
  w(t.commit_tick);
  w(t.expiry_tick);
}

void write_fleet(Writer& w, const qorv_simulation::ShipValues& s) {
  w.optional(s.last_guided_launch_tick);
  w.optional(s.last_decoy_flare_tick);
  // The flare has no overload of its own in Writer, so the lambda spells out its fields; it runs
  // when a flare is present.
  w.optional(s.active_flare, [&w](const qorv_simulation::ActiveDecoyFlare& f) {
    w(f.sequence);
    w(f.launch_tick);
    w(f.end_tick);
  });
  w.optional(s.guided_launch, [&w](const qorv_simulation::GuidedLaunchTransaction& t) { write_transaction(w, t); });
  w(s.position.x);
  w(s.position.y);
  w(s.home_position.x);
  w(s.home_position.y);
  w(s.guided_sequence);
  w(s.flare_sequence);
  w(s.energy);
  w(s.cells);
  w(s.respawn_countdown);
  w(s.reserved_energy);
  w(s.team);
  w(s.active);
  w(s.service_state);
  w(s.handle);
}

void write_shot(Writer& w, const qorv_simulation::PlasmaChargeShot& shot) {
  w(shot.charge_permille);
  w(shot.energy_cost_milli);
  w(shot.damage_milli);
  w(shot.structure_damage_multiplier);
}

void write_plasma(Writer& w, const qorv_runtime::PlasmaWeaponPlayerState& p) {
  w(p.transition.active);
  w(p.transition.charge_permille);
  w(p.transition.starved);
  w.optional(p.transition.released_shot, [&w](const qorv_simulation::PlasmaChargeShot& s) { write_shot(w, s); });
  w(p.transition.cancelled);
  w(p.charge.control_epoch);
  w(p.charge.hold_ticks);
  w(p.charge.charging);
  w(p.charge.trigger_was_held);
  w(p.charge.awaiting_release);
  w(p.cannon_pitch_radians);
  w(p.next_shot_sequence);
  w(p.pool_exhausted);
  w(p.release_recovery_ticks);
}

void write_guided(Writer& w, const qorv_runtime::GuidedWeaponPlayerState& g) {
  w.optional(g.pending_transaction,
             [&w](const qorv_simulation::GuidedLaunchTransaction& t) { write_transaction(w, t); });
  w(g.pending_target_player_id);
  w(g.pending_has_solution);
  w.optional(g.last_rejection);
  w(g.trigger_held);
  w(g.pool_exhausted);
}

void write_combat(Writer& w, const qorv_runtime::CombatPlayerRecord& c) {
  w(c.eliminations);
  w(c.deaths);
  w(c.team_kills);
  w(c.self_destructions);
  w(c.discipline_penalty_points);
}

}  // namespace

void CaptureDigest::add_capture(const RuntimeReplicationSnapshot& snapshot) {
  Writer w(hasher_);
  // Walks the whole ships container and does not stop at ship_count, which is written after the
  // ships.
  for (const auto& ship : snapshot.ships) {
    w.optional(ship.last_input_tick);
    write_physical(w, ship.physical);
    write_beam(w, ship.beam);
    write_fleet(w, ship.fleet);
    w(ship.energy_capacity);
    w(ship.ordnance_capacity);
    write_plasma(w, ship.plasma);
    write_guided(w, ship.guided);
    write_combat(w, ship.combat);
    w(ship.primary_weapon);
    w(ship.player_index);
  }
  w(snapshot.tick);
  w(snapshot.ship_count);
  w(snapshot.projectile_count);
  // Entries past projectile_count are left out, so leftovers in unused places cannot change the
  // digest. The count is written first and fixes how many records follow.
  for (std::size_t i = 0; i < snapshot.projectile_count; ++i) {
    const auto& p = snapshot.projectiles[i];
    w(p.position);
    w(p.velocity);
    w(p.charge_permille);
    w(p.pool_index);
    w(p.kind);
    w(p.owner_known);
    w(p.owner);
    w(p.state);
  }
}

// Events go in without a count before them, so the order of the calls is part of the result.
void CaptureDigest::add_event(const qorv_simulation::MatchEvent& event) {
  hasher_.update(qorv_simulation::encode_match_event(event));
}

std::string CaptureDigest::finish() { return veva_varu::sha256::to_hex(hasher_.finish()); }

}  // namespace headless_match
