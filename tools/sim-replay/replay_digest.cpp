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
  template <typename T>
  void put(T value) {
    if constexpr (std::is_same_v<T, float>) {
      put(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      bytes_.push_back(value ? 1 : 0);
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
  }
  void put(std::optional<float> value) {
    put(value.has_value());
    put(value.value_or(0.0f));
  }
  void put(const qorv_host_api::PhysicsVector3& v) { put(v.x), put(v.y), put(v.z); }
  void put(const qorv_host_api::PhysicsTransform& t) {
    put(t.orientation.w), put(t.orientation.x), put(t.orientation.y), put(t.orientation.z);
    put(t.position), put(t.linear_velocity);
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

void put_ship(Bytes& b, const qorv_runtime::physical_ship_world::PhysicalPlayerShip& s) {
  b.put(s.transform);
  b.put(s.spawn_position[0]), b.put(s.spawn_position[1]);
  b.put(s.shield), b.put(s.armor);
  b.put(s.last_shield_recharge_tick), b.put(s.shield_recharge_deadline_tick);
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

}  // namespace

std::string replay_digest(const qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world,
                          const qorv_simulation::PowerGridMatch& match) {
  Bytes b;
  for (const auto& slot : world.ships) {
    b.put(slot.has_value());
    if (slot) put_ship(b, *slot);
  }
  const auto runs = match.events();
  for (const auto& run : {runs.first, runs.second}) {
    for (const auto& event : run) {
      const auto encoded = qorv_simulation::encode_match_event(event);
      b.bytes().insert(b.bytes().end(), encoded.begin(), encoded.end());
    }
  }
  return veva_varu::sha256::to_hex(veva_varu::sha256::digest(b.bytes()));
}

}  // namespace sim_replay
