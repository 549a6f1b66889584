/*
 * Settles contacts between ship records: it pushes the ships apart, gives them new velocities,
 * applies ram damage and tells the match which ships were destroyed. resolve_ram_pair runs these
 * steps in that order and uses the other functions for the parts. Changed transforms are marked
 * with transform_changed, and no host body is moved here. Values are checked for being finite
 * before they enter a transform, and a failure is returned at once without undoing the steps
 * before it.
 */
#include "qorv_runtime/physical_ship_world/ship_contacts.h"

#include <cmath>

#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/panic.h"

namespace qorv_runtime::physical_ship_world {

namespace {

using qorv_host_api::PhysicsVector3;
using qorv_simulation::SimulationInputError;
using Error = PhysicalShipWorldUpdateError;

constexpr float kThreshold = 1e-4f;
constexpr std::uint32_t kImpactSequenceWrap = 2'147'483'647u;

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

std::unexpected<Error> input_error(std::string_view field) {
  return std::unexpected(Error::of(SimulationInputError::non_finite(field)));
}

// Moves the ship along `normal`, or against it when `scale` is negative. The velocity is checked
// too, although it is not changed, so a transform with a bad velocity is not marked as changed.
UpdateResult move_by(PhysicalPlayerShip& ship, float scale, const std::array<float, 3>& normal) {
  PhysicsVector3 p = ship.transform.position;
  p.x = p.x + scale * normal[0];
  p.y = p.y + scale * normal[1];
  p.z = p.z + scale * normal[2];
  if (!finite(p)) return input_error("contact position");
  if (!finite(ship.transform.linear_velocity)) return input_error("contact velocity");
  ship.transform.position = p;
  ship.transform_changed = true;
  return {};
}

void end_boost(qorv_simulation::ShipFlightState& flight) {
  flight.boost_elapsed_seconds = 0.0f;
  flight.post_boost_velocity = 0.0f;
  flight.boost_active = false;
  flight.boost_input_armed = false;
}

void bump_impact(PhysicalPlayerShip& ship, const std::array<float, 3>& impulse) {
  // After 2147483647 the sequence goes back to 1 and not to 0, so a ship that has just been hit
  // does not show 0.
  ship.collision_impact_sequence =
      ship.collision_impact_sequence >= kImpactSequenceWrap ? 1u : ship.collision_impact_sequence + 1u;
  ship.collision_impulse_velocity = impulse;
}

// The vertical speed a contact along `ny` leaves: 0 when it moved against it.
float vertical_after(float ny, float vy) { return ny * vy < 0.0f ? 0.0f : vy; }

}  // namespace

// Both vectors are checked before either is written, so a refusal leaves the transform whole.
UpdateResult set_ship_transform(PhysicalPlayerShip& ship, const PhysicsVector3& position,
                                const PhysicsVector3& velocity) {
  if (!finite(position)) return input_error("contact position");
  if (!finite(velocity)) return input_error("contact velocity");
  ship.transform.position = position;
  ship.transform.linear_velocity = velocity;
  ship.transform_changed = true;
  return {};
}

// Gives the ship the planar world velocity `v`. When the ships were closing, the flight's local
// speeds are derived from it as well and any boost ends; otherwise the flight is left alone. `ny`
// is the height part of the contact normal as seen from this ship.
UpdateResult apply_ram_velocity(PhysicalPlayerShip& ship, qorv_simulation::PlanarVector v, bool closing,
                                float ny) {
  if (closing) {
    const auto& q = ship.transform.orientation;
    const auto twice = [](float f) { return f + f; };
    // These four are entries of the ship's rotation matrix: r00 and r20 are the world x and z of
    // its lateral axis, r02 and r22 those of its forward axis.
    const float r00 = 1.0f - twice(std::fma(q.y, q.y, q.z * q.z));
    const float r20 = twice(std::fma(q.x, q.z, -(q.w * q.y)));
    const float r02 = twice(std::fma(q.x, q.z, q.w * q.y));
    const float r22 = 1.0f - twice(std::fma(q.x, q.x, q.y * q.y));
    const float xx = std::fma(r02, 0.0f, r00);
    const float xz = std::fma(r22, 0.0f, r20);
    const float zx = r02 + r00 * 0.0f;
    const float zz = r22 + r20 * 0.0f;
    // Solves lateral * (xx, xz) + forward * (zx, zz) = (v.x, v.z). For a ship yawed 90 degrees the
    // axes are (0, -1) and (1, 0) and the determinant is 1, so a velocity of (5, 0) gives lateral
    // 0 and forward 5.
    const float det = std::fma(xx, zz, -(xz * zx));
    float lateral = 0.0f;
    float forward = 0.0f;
    if (std::fabs(det) >= kThreshold) {
      lateral = std::fma(v.x, zz, -(zx * v.z)) / det;
      forward = std::fma(xx, v.z, -(xz * v.x)) / det;
    } else {
      // A ship on its side or nose has axes that are nearly parallel or vanish in the plane, and
      // dividing by the determinant would blow up. Each speed is then the projection of `v` on its
      // own axis, and an axis too short to have a direction takes the world component.
      const float x_length = std::sqrt(std::fma(xx, xx, xz * xz));
      const float z_length = std::sqrt(std::fma(zx, zx, zz * zz));
      lateral = x_length < kThreshold ? v.x : std::fma(v.x, xx / x_length, (xz * v.z) / x_length);
      forward = z_length < kThreshold ? v.z : std::fma(v.x, zx / z_length, (zz * v.z) / z_length);
    }
    if (!std::isfinite(lateral) || !std::isfinite(forward)) return input_error("solid impact velocity");
    ship.flight.local_lateral_velocity = lateral;
    ship.flight.local_forward_velocity = forward;
    end_boost(ship.flight);
  }
  if (!finite(ship.transform.position)) return input_error("contact position");
  const float vy = vertical_after(ny, ship.transform.linear_velocity.y);
  if (!std::isfinite(v.x) || !std::isfinite(vy) || !std::isfinite(v.z)) return input_error("contact velocity");
  ship.transform.linear_velocity = {v.x, vy, v.z};
  ship.transform_changed = true;
  return {};
}

// The second ship sees the normal reversed. With ny = 1, a falling first ship and a rising second
// ship lose their vertical speed, while ships moving apart keep theirs.
UpdateResult remove_vertical_pair(PhysicalPlayerShip& a, PhysicalPlayerShip& b, float ny) {
  for (auto [ship, n] : {std::pair{&a, ny}, std::pair{&b, -ny}}) {
    if (!finite(ship->transform.position)) return input_error("contact position");
    PhysicsVector3 v = ship->transform.linear_velocity;
    v.y = vertical_after(n, v.y);
    if (!finite(v)) return input_error("contact velocity");
    ship->transform.linear_velocity.y = v.y;
    ship->transform_changed = true;
  }
  return {};
}

// Takes damage from the shield first and the rest from the armor: with shield 20, armor 50 and
// damage 30, the shield drops to 0 and the armor to 40. Returns true only for the hit that uses up
// the armor. A ship already without armor gives false, so its destruction is not reported twice.
std::expected<bool, Error> apply_damage_only(PhysicalPlayerShip& ship, float damage) {
  if (!std::isfinite(damage)) return input_error("ship damage");
  if (damage < 0.0f) return std::unexpected(Error::of(SimulationInputError::out_of_range("ship damage")));
  if (damage == 0.0f || !(ship.armor > 0.0f)) return false;
  const float absorbed = std::isnan(std::fmin(ship.shield, damage)) ? 0.0f : std::fmin(ship.shield, damage);
  ship.shield -= absorbed;
  const float rest = damage - absorbed;
  const float taken = std::isnan(std::fmin(ship.armor, rest)) ? 0.0f : std::fmin(ship.armor, rest);
  ship.armor -= taken;
  if (ship.armor <= 0.0f) {
    ship.active = false;
    ship.transform_changed = true;
    return true;
  }
  return false;
}

// `normal` points from b towards a, since a is moved along it and b against it. Bad indexes, equal
// indexes and empty slots stop the program, so the caller must have checked them. A pair with an
// inactive ship is left untouched.
std::expected<RamResolution, Error> resolve_ram_pair(ShipSlots& ships, std::size_t a, std::size_t b,
                                                     const std::array<float, 3>& normal,
                                                     qorv_simulation::PowerGridMatch& match, float depth) {
  if (a == b || a >= ships.size() || b >= ships.size()) veva_varu::panic("validated physical ship pair");
  if (!ships[a] || !ships[b]) veva_varu::panic("validated physical ship");
  PhysicalPlayerShip& ship_a = *ships[a];
  PhysicalPlayerShip& ship_b = *ships[b];
  RamResolution resolution;
  if (!ship_a.active || !ship_b.active) return resolution;

  // A depth that is negative or not finite counts as 0, so the ships are not moved but their
  // velocities are still settled.
  const float d = std::isfinite(depth) ? std::fmax(depth, 0.0f) : 0.0f;
  // Each ship takes half, and b takes what is left over: a depth of 0.4 moves a by 0.2 and b by
  // -0.2.
  const float h = 0.5f * d;
  if (auto r = move_by(ship_a, h, normal); !r) return std::unexpected(r.error());
  if (auto r = move_by(ship_b, -(d - h), normal); !r) return std::unexpected(r.error());

  const float length = std::sqrt(std::fma(normal[0], normal[0], normal[2] * normal[2]));
  // One ship lies almost straight above the other, so there is no planar direction to ram along.
  // Only vertical speeds are settled, and no damage follows.
  if (!(length >= kThreshold)) {
    if (auto r = remove_vertical_pair(ship_a, ship_b, normal[1]); !r) return std::unexpected(r.error());
    return resolution;
  }
  // Kept from before the impact, because apply_ram_velocity overwrites both velocities and the
  // impulses below need the difference.
  const qorv_simulation::PlanarVector old_a{ship_a.transform.linear_velocity.x, ship_a.transform.linear_velocity.z};
  const qorv_simulation::PlanarVector old_b{ship_b.transform.linear_velocity.x, ship_b.transform.linear_velocity.z};
  const auto ram = qorv_simulation::resolve_ram_impact(old_a, old_b, {normal[0] / length, normal[2] / length},
                                                       1.0f, 1.0f);
  if (!ram) return std::unexpected(Error::of(ram.error()));
  const bool closing = ram->closing_speed > 0.0f;
  if (auto r = apply_ram_velocity(ship_a, ram->velocity_a, closing, normal[1]); !r) return std::unexpected(r.error());
  if (auto r = apply_ram_velocity(ship_b, ram->velocity_b, closing, -normal[1]); !r) {
    return std::unexpected(r.error());
  }

  // Ships of one team still bounce but do no damage, and immunity on either ship spares both. The
  // cooldown is kept only in the first ship's table under the second's index, so a pair has to be
  // passed in the same order each time for it to hold.
  const bool damaging = closing && ram->severity > 0.0f && ship_a.team_b != ship_b.team_b &&
                        !(ship_a.ramming_immunity_remaining > 0.0f) &&
                        !(ship_b.ramming_immunity_remaining > 0.0f) && ship_a.ram_damage_cooldowns[b] == 0;
  if (!damaging) return resolution;
  ship_a.ram_damage_cooldowns[b] = kRamDamageCooldownTicks;
  // Both ships take their damage before either is reported destroyed, so one impact can destroy
  // both.
  auto hit_a = apply_damage_only(ship_a, ram->damage_a);
  if (!hit_a) return std::unexpected(hit_a.error());
  auto hit_b = apply_damage_only(ship_b, ram->damage_b);
  if (!hit_b) return std::unexpected(hit_b.error());
  // The impulse is the change in planar velocity, new minus old; its vertical part is left at 0.
  bump_impact(ship_a, {ram->velocity_a.x - old_a.x, 0.0f, ram->velocity_a.z - old_a.z});
  bump_impact(ship_b, {ram->velocity_b.x - old_b.x, 0.0f, ram->velocity_b.z - old_b.z});

  // The match is told only after the ship record has already become inactive.
  if (*hit_a) {
    if (auto r = match.destroy_physical_ship(ship_a.fleet_handle); !r) return std::unexpected(Error::of(r.error()));
    resolution.a_destroyed = true;
  }
  if (*hit_b) {
    if (auto r = match.destroy_physical_ship(ship_b.fleet_handle); !r) return std::unexpected(Error::of(r.error()));
    resolution.b_destroyed = true;
  }
  return resolution;
}

}  // namespace qorv_runtime::physical_ship_world
