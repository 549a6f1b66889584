/*
 * Responds to a ship touching a static body. resolve_static_collision filters the contact, first
 * tries to lift the ship onto a low ledge, and otherwise pushes it out along the normal. Steep
 * surfaces also change its planar velocity, and an inward hit feeds telemetry, a cue and damage.
 * Two separate per-ship cooldowns limit cues and damage. They are only started and read here, so
 * the caller must count them down. Support lookups work in the world's shared scratch. The boolean
 * result tells whether the ship was destroyed by this contact.
 */
#include "qorv_runtime/physical_ship_world/static_collision.h"

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/ship_impact.h"
#include "veva_varu/panic.h"

namespace qorv_runtime::physical_ship_world {

namespace {

using qorv_host_api::PhysicsVector3;
using qorv_simulation::SimulationInputError;
using Error = PhysicalShipWorldUpdateError;
using Vector3 = std::array<float, 3>;

// Serves as the least usable length for both the whole normal and its planar part, so neither is
// divided by a value near zero.
constexpr float kThreshold = 1e-4f;
// Contact points lie on or near a surface and may fall just outside the box through rounding or
// overlap; the margin still matches them.
constexpr float kBoxMargin = 0.25f;
constexpr float kLedgeProbe = 1.25f;
constexpr float kLedgeFootprint = 0.2f;
constexpr float kLedgeReach = 12.0f;
constexpr float kLedgeMinimumRise = 0.5f;
constexpr float kHoverHeight = 3.25f;
constexpr float kLiftMargin = 0.02f;
constexpr float kPushMargin = 0.02f;
constexpr std::uint32_t kObstacleCategory = 0x8;
// The largest value the impact sequence takes before it starts again at 1.
constexpr std::uint32_t kImpactSequenceWrap = 2'147'483'647u;

// Stops at the largest value, so a counter never falls back to 0.
void saturating_increment(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool inside(const qorv_arena_data::ArenaCollisionBox& box, const Vector3& p) {
  const std::array<std::int32_t, 3> centre{box.center_x, box.center_y, box.center_z};
  const std::array<std::int32_t, 3> half{box.half_extent_x, box.half_extent_y, box.half_extent_z};
  for (int k = 0; k < 3; ++k) {
    const float c = static_cast<float>(centre[k]);
    const float h = static_cast<float>(half[k]) + kBoxMargin;
    // Both ends count as inside: centre 10 with half extent 2 covers 7.75 to 12.25. The negated
    // form also turns away a coordinate that is not a number.
    if (!(c - h <= p[k] && p[k] <= c + h)) return false;
  }
  return true;
}

// Null when no body has the id. The pointer refers into the world's own list and holds only while
// that list is unchanged.
const PhysicalArenaCollisionBody* arena_body(const AuthoritativePhysicalShipWorld& world, std::uint32_t id) {
  for (const auto& body : world.arena_bodies) {
    if (body.body_id == id) return &body;
  }
  return nullptr;
}

// The first of the body's boxes (list order) that contains `p` and, when
// `category` is not 0, shares a bit with it.
std::optional<std::uint32_t> box_containing(const PhysicalArenaCollisionBody& body,
                                            const qorv_arena_data::PreparedArenaData& arena, const Vector3& p,
                                            std::uint32_t category) {
  // Bounded by the array as well as the count, so a count larger than the array cannot read past
  // its end.
  for (std::size_t i = 0; i < body.primitive_count && i < body.primitives.size(); ++i) {
    const std::uint32_t index = body.primitives[i];
    if (index >= arena.collision_boxes.size()) continue;
    const auto& box = arena.collision_boxes[index];
    if (category != 0 && (box.category_bits & category) == 0) continue;
    if (inside(box, p)) return index;
  }
  return std::nullopt;
}

using SupportTop = std::expected<std::optional<float>, Error>;

SupportTop support_top(AuthoritativePhysicalShipWorld& world, const qorv_arena_data::PreparedArenaData& arena, float x,
                       float z, float ceiling) {
  qorv_arena_data::collision_query::ArenaSupportQuery query;
  // The narrow footprint keeps a lookup near a ledge from picking up the surface on the other side
  // of it.
  query.geometry = {x, z, kLedgeFootprint, kLedgeFootprint};
  query.policy = {1, ceiling, false};
  auto surface = world.scratch.support_surface_within(arena, query);
  if (!surface) return std::unexpected(Error::of(surface.error()));
  if (!*surface) return std::optional<float>{};
  return std::optional<float>{(*surface)->top};
}

// The lift onto a ledge of 0.5 to 12 above the ship's side; false when the
// contact is not one.
std::expected<bool, Error> try_step_up(AuthoritativePhysicalShipWorld& world,
                                       const qorv_arena_data::PreparedArenaData& arena, PhysicalPlayerShip& ship,
                                       const Vector3& p, float ux, float uz) {
  const float ship_y = ship.transform.position.y;
  // (ux, uz) is the planar unit normal, along which the ship would be pushed, so adding it steps
  // to the ship's side of the contact and subtracting it steps over the ledge.
  const auto outside = support_top(world, arena, p[0] + kLedgeProbe * ux, p[2] + kLedgeProbe * uz, ship_y + kLedgeReach);
  if (!outside) return std::unexpected(outside.error());
  const auto under = support_top(world, arena, ship.transform.position.x, ship.transform.position.z,
                                 ship_y + kLedgeReach);
  if (!under) return std::unexpected(under.error());
  // The ground beside the contact is preferred; the ground under the ship stands in when there is
  // none. Both lookups have run by now, so an error in either one stops the step.
  const std::optional<float> top_a = *outside ? *outside : *under;
  if (!top_a) return false;
  // The ceiling is counted from the lower ground, so surfaces more than 12 above it, such as a
  // roof over the ledge, are not taken for the top.
  const auto top_b = support_top(world, arena, p[0] - kLedgeProbe * ux, p[2] - kLedgeProbe * uz, *top_a + kLedgeReach);
  if (!top_b) return std::unexpected(top_b.error());
  if (!*top_b) return false;
  const float rise = **top_b - *top_a;
  // A rise that is not a number fails this test too, and the contact is then handled as a wall.
  if (!(rise >= kLedgeMinimumRise && rise <= kLedgeReach)) return false;
  PhysicsVector3 position = ship.transform.position;
  // With tops at 2 and 5 the rise is 3 and the ship goes to 5 + 3.25 + 0.02 = 8.27. A ship already
  // higher keeps its height.
  position.y = std::fmax(ship_y, (**top_b + kHoverHeight) + kLiftMargin);
  PhysicsVector3 velocity = ship.transform.linear_velocity;
  // Falling speed is dropped so that the ship does not sink straight back; upward speed is kept.
  velocity.y = std::fmax(velocity.y, 0.0f);
  if (auto r = set_ship_transform(ship, position, velocity); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

void record_static_wall_contact(StaticWallImpactTelemetry& telemetry, const qorv_arena_data::PreparedArenaData& arena,
                                std::uint32_t box, float inward_speed, float bounce_speed) {
  saturating_increment(telemetry.static_wall_impact_count);
  telemetry.last_collision_index = box;
  // Overwritten with whatever the lookup gives, so it always belongs to the box index stored just
  // above.
  telemetry.last_map_chunk_index = arena.spatial.collision_owner_chunk_index(box);
  telemetry.maximum_inward_speed = std::fmax(telemetry.maximum_inward_speed, inward_speed);
  telemetry.maximum_bounce_speed = std::fmax(telemetry.maximum_bounce_speed, bounce_speed);
}

void record_static_impact_cue(PhysicalPlayerShip& ship, StaticWallImpactTelemetry& telemetry, const Vector3& position,
                              float inward_speed) {
  // Slow touches leave no trace at all, not even in the suppression count.
  if (inward_speed < kWallCueSpeed) return;
  // A suppressed cue does not restart the cooldown, so steady scraping still gives a cue each time
  // it runs out.
  if (ship.static_cue_cooldown_remaining > 0.0f) {
    saturating_increment(telemetry.cue_cooldown_suppression_count);
    return;
  }
  ship.static_cue_cooldown_remaining = kWallCueCooldownSeconds;
  saturating_increment(telemetry.cue_event_count);
  telemetry.last_cue_position = position;
  telemetry.last_cue_inward_speed = inward_speed;
}

// Returns true only when this call takes the last armor. A hit that falls within the cooldown is
// counted but otherwise has no effect.
std::expected<bool, Error> record_static_impact_damage(PhysicalPlayerShip& ship, StaticWallImpactTelemetry& telemetry,
                                                       const Vector3& impulse, qorv_simulation::PowerGridMatch& match,
                                                       float damage) {
  if (damage <= 0.0f) return false;
  if (ship.static_damage_cooldown_remaining > 0.0f) {
    saturating_increment(telemetry.cooldown_suppressed_damage_count);
    return false;
  }
  ship.static_damage_cooldown_remaining = kWallDamageCooldownSeconds;
  if (!std::isfinite(damage)) return std::unexpected(Error::of(SimulationInputError::non_finite("ship damage")));
  const float shield_before = ship.shield;
  const float armor_before = ship.armor;
  bool destroyed = false;
  // A ship without armor loses nothing and cannot be destroyed again, though the event below is
  // still recorded.
  if (ship.armor > 0.0f) {
    // The shield takes what it can and the armor the rest: damage 50 on shield 30 and armor 100
    // leaves 0 and 80. Neither can drop below zero, because each loss is limited to what is there.
    const float absorbed = std::isnan(std::fmin(ship.shield, damage)) ? 0.0f : std::fmin(ship.shield, damage);
    const float rest = damage - absorbed;
    const float taken = std::isnan(std::fmin(ship.armor, rest)) ? 0.0f : std::fmin(ship.armor, rest);
    ship.shield -= absorbed;
    ship.armor -= taken;
    if (ship.armor <= 0.0f) {
      ship.active = false;
      ship.transform_changed = true;
      if (auto r = match.destroy_physical_ship(ship.fleet_handle); !r) return std::unexpected(Error::of(r.error()));
      destroyed = true;
    }
  }
  ship.collision_impact_sequence =
      ship.collision_impact_sequence >= kImpactSequenceWrap ? 1u : ship.collision_impact_sequence + 1u;
  ship.collision_impulse_velocity = impulse;
  saturating_increment(telemetry.damage_event_count);
  // This adds the full damage of the hit, while the next two add only what was actually lost.
  // Damage 50 on shield 10 and armor 20 adds 50, 10 and 20.
  telemetry.total_damage += damage;
  telemetry.shield_damage += std::fmax(shield_before - ship.shield, 0.0f);
  telemetry.armor_damage += std::fmax(armor_before - ship.armor, 0.0f);
  return destroyed;
}

std::expected<bool, Error> resolve_static_collision(AuthoritativePhysicalShipWorld& world,
                                                    qorv_simulation::PowerGridMatch& match,
                                                    const qorv_arena_data::PreparedArenaData& arena, std::size_t slot,
                                                    std::uint32_t body, const std::optional<StaticHostContact>& contact) {
  // Contacts with a ship's shield body are not static ones and are left alone here, whichever ship
  // owns the shield.
  for (const auto& other : world.ships) {
    if (other && other->shield_body_id == body) return false;
  }
  if (!contact) return false;
  Vector3 n = contact->normal;
  const float m = std::sqrt(std::fma(n[2], n[2], std::fma(n[1], n[1], std::fma(n[0], n[0], 0.0f))));
  // Written as a negation so that a length that is not a number is refused along with one that is
  // too short.
  if (!(m >= kThreshold)) return false;
  // By this point a missing ship is a broken precondition of the caller, not bad input, so it ends
  // in a panic.
  if (slot >= world.ships.size() || !world.ships[slot]) veva_varu::panic("validated physical ship");
  PhysicalPlayerShip& ship = *world.ships[slot];
  if (!ship.active) return false;
  n = {n[0] / m, n[1] / m, n[2] / m};

  const float h = std::sqrt(std::fma(n[0], n[0], n[2] * n[2]));
  // An upright part of 0.5 means the normal leans at most 30 degrees from level. For a unit normal
  // that leaves h at about 0.866 or more, so the divisions by h below are well defined.
  const bool wall_like = std::fabs(n[1]) <= 0.5f && h >= kThreshold;
  const Vector3& p = contact->point;
  const PhysicalArenaCollisionBody* static_body = arena_body(world, body);
  const bool p_finite = finite(p);
  // Also true when the point is not finite or the body is unknown, since no obstacle box can then
  // be matched.
  const bool obstacle_clear = !(p_finite && static_body && box_containing(*static_body, arena, p, kObstacleCategory));
  // Takes the last entry's id as the highest, so arena_bodies must stay in rising id order. An
  // empty list makes the range empty.
  const std::uint32_t arena_end =
      world.arena_bodies.empty() ? body_plan::kFirstCountedBody : world.arena_bodies.back().body_id + 1;
  const bool is_arena_body = body >= body_plan::kFirstCountedBody && body < arena_end;
  std::optional<std::uint32_t> hit_box;
  if (is_arena_body && p_finite && static_body) hit_box = box_containing(*static_body, arena, p, 0);

  // The lift comes before all wall handling: a ship that steps up keeps its planar velocity and
  // gets no bounce, cue or damage.
  if (is_arena_body && obstacle_clear && wall_like) {
    auto lifted = try_step_up(world, arena, ship, p, n[0] / h, n[2] / h);
    if (!lifted) return std::unexpected(lifted.error());
    if (*lifted) return false;
  }

  // Uses the size of the distance whatever its sign, plus a small gap: -0.3 moves the ship 0.32
  // along the normal, so it does not end exactly on the surface.
  const float d = std::fabs(contact->distance) + kPushMargin;
  const auto& old_position = ship.transform.position;
  const PhysicsVector3 position{old_position.x + d * n[0], old_position.y + d * n[1], old_position.z + d * n[2]};
  const PhysicsVector3 old_velocity = ship.transform.linear_velocity;
  // Vertical speed is removed only when it runs into the surface: a normal pointing up stops a
  // fall but leaves a climb alone.
  const float vy = n[1] * old_velocity.y < 0.0f ? 0.0f : old_velocity.y;
  // Floors, ceilings and gentle slopes need only the push and the vertical correction; planar
  // speed stays and nothing is recorded.
  if (!wall_like) {
    if (auto r = set_ship_transform(ship, position, {old_velocity.x, vy, old_velocity.z}); !r) {
      return std::unexpected(r.error());
    }
    return false;
  }
  const auto impact = qorv_simulation::resolve_planar_static_impact({old_velocity.x, old_velocity.z}, {n[0], n[2]});
  if (!impact) return std::unexpected(Error::of(impact.error()));
  const float vx = impact->velocity.x;
  const float vz = impact->velocity.z;
  const float inward = impact->inward_speed;
  bool destroyed = false;
  // A ship sliding along or moving away from the wall is still pushed out below, but is not
  // counted as a hit.
  if (inward > 0.0f) {
    StaticWallImpactTelemetry& telemetry = world.wall_telemetry[slot];
    const float ux = n[0] / h;
    const float uz = n[2] / h;
    // The part of the new velocity that points away from the wall, with 0 as its least value.
    const float bounce = std::fmax(std::fma(vx, ux, uz * vz), 0.0f);
    if (hit_box) record_static_wall_contact(telemetry, arena, *hit_box, inward, bounce);
    record_static_impact_cue(ship, telemetry, {position.x, position.y, position.z}, inward);
    const auto local = physical_ship_motion::world_planar_to_local(ship.transform.orientation, vx, vz);
    // Tested before the flight fields are written, so that they never receive a value that is not
    // finite.
    if (!std::isfinite(local[0]) || !std::isfinite(local[1])) {
      return std::unexpected(Error::of(SimulationInputError::non_finite("solid impact velocity")));
    }
    // The flight state holds its own planar velocity in the ship's frame, so it must follow the
    // new world velocity or the two would disagree. Boost is ended along with it.
    ship.flight.local_lateral_velocity = local[0];
    ship.flight.local_forward_velocity = local[1];
    ship.flight.boost_elapsed_seconds = 0.0f;
    ship.flight.post_boost_velocity = 0.0f;
    ship.flight.boost_active = false;
    ship.flight.boost_input_armed = false;
    // A tenth of the inward speed above the free speed, capped at the limit. A hit 25 above the
    // free speed asks for 2.5, if the limit allows it.
    const float damage = std::fmin(kWallDamageLimit, std::fmax((inward + (-kWallDamageFreeSpeed)) * 0.1f, 0.0f));
    auto hit = record_static_impact_damage(ship, telemetry, {vx - old_velocity.x, 0.0f, vz - old_velocity.z}, match,
                                           damage);
    if (!hit) return std::unexpected(hit.error());
    destroyed = *hit;
  }
  // The transform is stored last, also for a ship just destroyed, so the impulse above could still
  // be taken from the old velocity.
  if (auto r = set_ship_transform(ship, position, {vx, vy, vz}); !r) return std::unexpected(r.error());
  return destroyed;
}

}  // namespace qorv_runtime::physical_ship_world
