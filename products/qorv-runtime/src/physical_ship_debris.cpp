/*
 * Throws wreckage when a ship dies and retires it again, using bodies that are created once, kept
 * inactive and reused. Materialization fills the pools: one wreck per wreck slot, plus a group of
 * component bodies with the same index. synchronize notices a death and calls throw_debris, which
 * derives every launch from one seed, so equal inputs give equal debris. Afterwards body_updated
 * takes in the host's reports, and step_lifetimes counts each slot down, puts resting bodies to
 * sleep and frees the slot. Records are changed after the host has accepted the matching launch or
 * shutdown, so the two stay in step.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "debris_math.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/ship_debris.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime::physical_ship_debris {
namespace {

using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using namespace debris_math;

std::unexpected<HostPhysicsError> refused() { return std::unexpected(HostPhysicsError::InvalidArgument); }
std::unexpected<MaterializationError> unrepresentable() {
  return std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidCollisionPrimitive));
}
std::unexpected<MaterializationError> over_capacity() {
  return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
}

PhysicsVector3 to_physics(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 from_physics(const PhysicsVector3& v) { return {v.x, v.y, v.z}; }
bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Only the lowest bit of the kind counts. record_destruction stores 1 for rockets and explosions
// and 0 for plasma, so the odd branches below are the ones for blasts.
bool odd_kind(const ShipDestructionImpact& impact) { return (impact.kind & 1u) != 0; }

// The node of `id`, and whether a joint turns it.
const vevo_daza_dove::ShipNode* find_node(const vevo_daza_dove::ShipManifest& manifest, const std::string& id) {
  for (const auto& node : manifest.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}
// True when some joint names this node as its child; such a node takes its frame from the cannon
// pitch instead of the manifest.
bool articulated(const vevo_daza_dove::ShipManifest& manifest, const vevo_daza_dove::ShipNode& node) {
  return std::any_of(manifest.joints.begin(), manifest.joints.end(),
                     [&](const vevo_daza_dove::ShipJoint& j) { return j.child_node_id == node.id; });
}

// A box from a manifest centre and half extents; none when a value does not
// fit a float or a half extent is not above 0.
std::optional<PhysicsShape> narrowed_box(const vevo_daza_dove::ShipVector3& centre,
                                         const vevo_daza_dove::ShipVector3& half, std::uint8_t kind) {
  const auto cx = narrow(centre.x);
  const auto cy = narrow(centre.y);
  const auto cz = narrow(centre.z);
  const auto hx = narrow(half.x);
  const auto hy = narrow(half.y);
  const auto hz = narrow(half.z);
  if (!cx || !cy || !cz || !hx || !hy || !hz) return std::nullopt;
  // Tested after narrowing, so a tiny double that became 0 as a float is refused too. The negated
  // form also refuses NaN, which a plain <= 0 test would let through.
  if (!(*hx > 0.0f) || !(*hy > 0.0f) || !(*hz > 0.0f)) return std::nullopt;
  return PhysicsShape{{*cx, *cy, *cz}, {*hx, *hy, *hz}, kind};
}

// The spec holds only a view of the shapes, so the caller's vector must outlive the host call that
// reads it.
qorv_host_api::PhysicsBodySpec debris_spec(std::uint32_t id, std::span<const PhysicsShape> shapes, float mass,
                                           float linear_damping, float angular_damping) {
  qorv_host_api::PhysicsBodySpec spec;
  spec.id = id;
  spec.shapes = shapes;
  spec.mass = mass;
  spec.collision_group = physical_ship_world::body_plan::kGroupShipDebris;
  spec.collision_mask = kDebrisMask;
  spec.linear_damping = linear_damping;
  spec.angular_damping = angular_damping;
  return spec;
}

// Pose, spin and activity of one body; the first refusal is returned.
HostResult launch_body(qorv_host_api::PhysicsWorld& host, std::uint32_t body_id, const DebrisMotion& motion) {
  if (auto r = host.set_physics_body_transform(body_id, motion.transform); !r) return r;
  if (auto r = host.set_physics_body_angular_velocity(body_id, motion.angular_velocity); !r) return r;
  // Activation comes last so that the body does not wake before its pose and spin are set.
  return host.set_physics_body_active(body_id, true);
}

}  // namespace

// Converts the integer event fields to floats: centimetres to metres, thousandths to units. A
// position of 250 becomes 2.5 and a direction of 1000 becomes 1.0. The direction is not normalised
// here, so its length carries on into the launch sums.
std::optional<ShipDestructionImpact> ShipDestructionImpact::from_compact(std::uint8_t kind,
                                                                         const CombatDestructionImpact& compact) {
  using veva_varu::numeric::i128_to_f32;
  ShipDestructionImpact impact;
  for (int i = 0; i < 3; ++i) {
    impact.position[i] = i128_to_f32(compact.position_centimetres[i]) / 100.0f;
    impact.direction[i] = i128_to_f32(compact.direction_milliper[i]) / 1000.0f;
  }
  impact.speed = veva_varu::numeric::u32_to_f32(compact.speed_centimetres_per_second) / 100.0f;
  impact.kind = kind;
  if (!finite(impact.position) || !finite(impact.direction)) return std::nullopt;
  return impact;
}

// Copies the host's report into the body's record and marks it as resting or moving. Squared
// lengths are compared with squared limits, which saves the square roots. Both speed and spin must
// be within their limits to count as rest, and a NaN in either fails the comparison and counts as
// moving.
void classify_report(const qorv_host_api::PhysicsBodyUpdate& update, PhysicsTransform& transform,
                     PhysicsVector3& angular_velocity, DebrisTracking& tracking) {
  transform = {update.position, update.orientation, update.linear_velocity};
  angular_velocity = update.angular_velocity;
  const auto& v = update.linear_velocity;
  const auto& w = update.angular_velocity;
  const float speed = std::fma(v.x, v.x, std::fma(v.y, v.y, v.z * v.z));
  const float spin = std::fma(w.x, w.x, std::fma(w.y, w.y, w.z * w.z));
  if (speed <= kRestSquaredSpeed && spin <= kRestSquaredSpin) {
    tracking.motion_flags = tracking.motion_flags | DebrisTracking::kReportedAtRest;
  } else {
    // A moving report clears the low three bits before setting its own, whereas a rest report only
    // adds bits to those already there.
    tracking.motion_flags = (tracking.motion_flags & 0xF8) | DebrisTracking::kReportedMoving;
  }
}

// Advances one body by a tick and deactivates it once it is too old or has rested long enough.
// With no age_limit, only rest can end it. The position and orientation are kept, so the record
// still says where the body came to lie.
HostResult settle(qorv_host_api::PhysicsWorld& host, std::uint32_t body_id, PhysicsTransform& transform,
                  PhysicsVector3& angular_velocity, DebrisTracking& tracking, std::optional<std::uint16_t> age_limit) {
  constexpr std::uint8_t kRestTicksToSleep = 12;
  // Both counters stop at their maximum instead of wrapping; a wrap to 0 would make an old body
  // look new again.
  if (tracking.age_ticks != std::numeric_limits<std::uint16_t>::max()) ++tracking.age_ticks;
  const auto bump = [&] {
    if (tracking.rest_ticks != std::numeric_limits<std::uint8_t>::max()) ++tracking.rest_ticks;
  };
  // The limit itself is still allowed: with a limit of 100 the body goes to sleep on the tick that
  // brings its age to 101. This path skips the rest bookkeeping altogether.
  bool sleep = age_limit && tracking.age_ticks > *age_limit;
  if (!sleep) {
    auto& flags = tracking.motion_flags;
    if ((flags & DebrisTracking::kReported) == 0) {
      // Never reported: nothing counts toward sleep yet.
      tracking.rest_ticks = 0;
      flags &= static_cast<std::uint8_t>(~(DebrisTracking::kReported | DebrisTracking::kFreshReport));
    } else if ((flags & DebrisTracking::kFreshReport) != 0) {
      // The fresh mark is used up here, so each report is judged once. If no new report arrives
      // before the next tick, the silent branch below runs instead.
      flags &= static_cast<std::uint8_t>(~DebrisTracking::kFreshReport);
      if ((flags & DebrisTracking::kAtRest) == 0) {
        // Rest must be unbroken: after 11 resting ticks, a single moving report sends the count
        // back to 0, and 12 more are needed.
        tracking.rest_ticks = 0;
      } else {
        bump();
      }
    } else {
      // Reported once, silent this tick: the host let it fall asleep.
      bump();
    }
    sleep = tracking.rest_ticks >= kRestTicksToSleep;
  }
  if (!sleep) return {};
  // The flags and velocities are cleared only after the host agrees. On a refusal they stay as
  // they were, and the error goes to the caller.
  if (auto r = host.set_physics_body_active(body_id, false); !r) return r;
  // Clears bits 1 and 3 of the flags and leaves the other six alone.
  tracking.motion_flags &= 0xF5;
  transform.linear_velocity = {};
  angular_velocity = {};
  return {};
}

// --- Seeds and selection ---

std::uint32_t destruction_event_seed(std::uint8_t player_slot, std::uint32_t counter,
                                     const std::optional<ShipDestructionImpact>& impact) {
  // Mixes the slot and counter, then the impact if there is one. Unsigned products wrap, which is
  // intended in a hash. Without an impact the result depends on slot and counter alone.
  std::uint32_t h = (std::uint32_t{player_slot} * 0x9E3779B9u) ^ (counter * 0x85EBCA6Bu);
  h = hash32(h);
  if (!impact) return h;
  h ^= odd_kind(*impact) ? 0xA74C68E5u : 0x51F29D31u;
  const float parts[6] = {impact->position[0],  impact->position[1],  impact->position[2],
                          impact->direction[0], impact->direction[1], impact->direction[2]};
  // Hashes the exact float bits, so even 0.0 and -0.0 give different seeds. The parts are rotated
  // by 0, 5, 10, 15, 20 and 25 bits, and each round feeds the next, so the order of the parts
  // matters.
  for (int i = 0; i < 6; ++i) h = hash32(h ^ std::rotl(std::bit_cast<std::uint32_t>(parts[i]), 5 * i));
  return hash32(h ^ std::bit_cast<std::uint32_t>(impact->speed));
}

// Picks which of the three components fly off: the two best scores, and the third as well when the
// seed is odd. A score is the component's priority times 0.85 plus a seeded share, so the choice
// can vary between deaths while favouring high priorities.
std::expected<std::array<bool, 3>, HostPhysicsError> selected_components(
    const vevo_daza_dove::ShipDestructionProduct& product, std::uint32_t seed) {
  if (product.components.size() != kComponentsPerShip) return refused();
  std::array<float, 3> score{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& c = product.components[k];
    score[k] = veva_varu::numeric::i128_to_f32(c.quality_priority) * 0.85f + unit(hash32(c.deterministic_seed ^ seed));
  }
  // A stable insertion: a later component moves ahead only on a strictly
  // greater score, so ties (and NaN) keep the lower index first.
  std::array<std::size_t, 3> order{0, 1, 2};
  // With scores 0.5, 0.9 and 0.7, the first test gives the order 1, 0, 2. Component 2 then beats
  // component 0 but not component 1, so the order becomes 1, 2, 0, and component 0 flies only on
  // an odd seed.
  if (score[1] > score[0]) order = {1, 0, 2};
  if (score[2] > score[order[1]]) {
    if (score[2] > score[order[0]]) {
      order = {2, order[0], order[1]};
    } else {
      order = {order[0], 2, order[1]};
    }
  }
  std::array<bool, 3> flags{};
  flags[order[0]] = true;
  flags[order[1]] = true;
  if ((seed & 1u) != 0) flags[order[2]] = true;
  return flags;
}

// --- Launch motion ---

namespace motion {

// Works out how the main wreck leaves the ship's pose. It keeps the ship's velocity, and an impact
// adds a push along its direction and tilts the spin axis towards the lever of the hit. A velocity
// or spin that is not finite is refused.
std::expected<DebrisMotion, HostPhysicsError> wreck_motion(std::uint32_t seed, const PhysicsTransform& ship,
                                                           const std::optional<ShipDestructionImpact>& impact) {
  const std::uint32_t h = hash32(seed ^ 0x6F31A89Du);
  // Three numbers are drawn from one hash by rotating or shifting it. The second is scaled by
  // 0.42, which leans the axis away from y. If the vector cannot be made a unit vector, the x axis
  // is used.
  const Vec3 r{signed_unit(h), signed_unit(std::rotl(h, 9)) * 0.42f, signed_unit(h >> 11)};
  const Vec3 seeded = usable_unit(r).value_or(Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 v = from_physics(ship.linear_velocity);
  const float vl = length(v);
  Vec3 velocity = v;
  Vec3 axis = seeded;
  float spin = 0.0f;
  if (!impact) {
    // Spin grows with ship speed but levels off: 0.18 at rest, 0.29 at speed 220, and below 0.40
    // however fast the ship was.
    spin = (vl / (220.0f + vl)) * 0.22f + 0.18f;
  } else {
    const Vec3& d = impact->direction;
    const float s = impact->speed;
    const Vec3 p = from_physics(ship.position);
    const Vec3 rel{impact->position[0] - p[0], impact->position[1] - p[1], impact->position[2] - p[2]};
    const Vec3 torque = cross(rel, d);
    // A hit aimed straight through the ship's centre has no lever, as the cross product is then
    // zero; the seeded axis takes its place.
    const Vec3 lever = usable_unit(torque).value_or(seeded);
    // The ratio is held between 0.18 and 0.72, so a slow hit still pushes and a fast one cannot
    // push without bound. At impact speed 110 it is 0.5, which gives 2.75 for an even kind and 4.0
    // for an odd one.
    const float push = std::fmin(0.72f, std::fmax(0.18f, s / (110.0f + s))) * (odd_kind(*impact) ? 8.0f : 5.5f);
    for (int i = 0; i < 3; ++i) velocity[i] = std::fma(d[i], push, v[i]);
    Vec3 blended{};
    for (int i = 0; i < 3; ++i) blended[i] = std::fma(lever[i], 0.82f, seeded[i] * 0.18f);
    axis = usable_unit(blended).value_or(lever);
    // With an impact speed of 180 and a ship at rest this is 0.42 / 2 + 0.18 = 0.39, or about 0.46
    // for an odd kind.
    spin = (odd_kind(*impact) ? 1.18f : 1.0f) *
           (((s / (180.0f + s)) * 0.42f + 0.18f) + (vl / (220.0f + vl)) * 0.18f);
  }
  const Vec3 omega{axis[0] * spin, axis[1] * spin, axis[2] * spin};
  if (!finite(velocity) || !finite(omega)) return refused();
  DebrisMotion out;
  out.transform = {ship.position, ship.orientation, to_physics(velocity)};
  out.angular_velocity = to_physics(omega);
  return out;
}

// Draws an axis and a rate from the seed. The axis is chosen in the body's own frame and then
// turned into the world by orientation. The rate blends the two limits: t = 0 gives minimum, t = 1
// gives maximum. Limits that cannot be narrowed to float are refused.
std::expected<PhysicsVector3, HostPhysicsError> angular_velocity(const PhysicsOrientation& orientation,
                                                                 std::uint32_t seed, double minimum, double maximum) {
  const Vec3 r{signed_unit(seed), signed_unit(std::rotl(seed, 9)), signed_unit(seed >> 11)};
  const Vec3 local = usable_unit(r).value_or(Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 axis = physics_frame::local_vector_to_world(orientation, local);
  const auto low = narrow(minimum);
  const auto high = narrow(maximum);
  if (!low || !high) return refused();
  const float t = unit(std::rotl(seed, 5));
  const float rate = std::fma(*low, 1.0f - t, t * *high);
  const Vec3 omega{axis[0] * rate, axis[1] * rate, axis[2] * rate};
  if (!finite(omega)) return refused();
  return to_physics(omega);
}

// Finds where a component sat on the ship at death, then gives it a direction, a speed and a spin
// from the seed. The path runs from the node's frame to the ship's frame to the world, and the
// ship's own velocity is added at the end. A step that yields no usable value refuses the launch.
std::expected<DebrisMotion, HostPhysicsError> component_motion(const vevo_daza_dove::PreparedShip& ship,
                                                               const vevo_daza_dove::ShipDestructionComponent& component,
                                                               std::uint32_t seed,
                                                               const PhysicsTransform& ship_transform,
                                                               const std::optional<ShipDestructionImpact>& impact,
                                                               float cannon_pitch) {
  const auto& manifest = ship.manifest();
  const auto* node = find_node(manifest, component.node_id);
  if (node == nullptr) return refused();
  vevo_daza_dove::ShipFrame frame = node->local_frame;
  // A jointed node may have turned since the manifest was written, so its frame is computed for
  // the current cannon pitch. Using local_frame here would launch the piece from its unturned
  // place.
  if (articulated(manifest, *node)) {
    const auto pitched = ship.cannon_pitch_node_frame(cannon_pitch);
    if (!pitched) return refused();
    frame = *pitched;
  }
  // The node's right axis (up x forward) and the component's centre in ship
  // coordinates, in double precision.
  const auto& o = frame.position;
  const auto& a = frame.forward;
  const auto& b = frame.up;
  // With forward (0, 0, 1) and up (0, 1, 0) this gives right (1, 0, 0). A local centre therefore
  // counts x along right, y along up and z along forward.
  const vevo_daza_dove::ShipVector3 right{std::fma(b.y, a.z, -(a.y * b.z)), std::fma(b.z, a.x, -(b.x * a.z)),
                                          std::fma(b.x, a.y, -(b.y * a.x))};
  const auto& c = component.local_center;
  const vevo_daza_dove::ShipVector3 centre{a.x * c.z + (b.x * c.y + (right.x * c.x + o.x)),
                                           a.y * c.z + (b.y * c.y + (right.y * c.x + o.y)),
                                           a.z * c.z + (b.z * c.y + (right.z * c.x + o.z))};
  const auto placed = physics_frame::world_ship_frame({centre, a, b}, ship_transform);
  if (!placed) return refused();
  const auto q = physics_frame::frame_orientation(placed->forward, placed->up);
  if (!q) return refused();

  // Adding the component's own seed lets pieces of the same ship draw different speeds and spins
  // from one event seed.
  const std::uint32_t own_seed = seed + component.deterministic_seed;
  const auto sx = narrow(component.separation_direction.x);
  const auto sy = narrow(component.separation_direction.y);
  const auto sz = narrow(component.separation_direction.z);
  if (!sx || !sy || !sz) return refused();
  const Vec3 separation = physics_frame::local_vector_to_world(*q, {*sx, *sy, *sz});
  Vec3 direction = separation;
  if (impact) {
    const Vec3& d = impact->direction;
    const float s = impact->speed;
    const Vec3& pw = placed->position;
    const Vec3 away_raw{pw[0] - impact->position[0], pw[1] - impact->position[1], pw[2] - impact->position[2]};
    // A component lying exactly at the impact point has no direction away from it, so its
    // separation direction is used.
    const Vec3 away = usable_unit(away_raw).value_or(separation);
    // The three weights add up to 1: wi for the impact direction, wr for the direction away from
    // the hit, and wd for the designed separation. At impact speed 70, wi is 0.5; with wr at 0.14,
    // wd is 0.36. Below a speed of about 65 wi stays at 0.48, and above about 199 it stays at
    // 0.74.
    const float wi = std::fmin(0.74f, std::fmax(0.48f, s / (70.0f + s)));
    const float wr = unit(own_seed >> 13) * 0.08f + 0.1f;
    const float wd = (1.0f - wi) - wr;
    Vec3 bent{};
    for (int i = 0; i < 3; ++i) bent[i] = std::fma(d[i], wi, separation[i] * wd + away[i] * wr);
    const auto unit_bent = usable_unit(bent);
    // The parts can cancel out, and then there is no direction to launch in. Unlike the case
    // above, this has no fallback.
    if (!unit_bent) return refused();
    direction = *unit_bent;
  }
  const float t = unit(std::rotl(own_seed, 11));
  const auto low = narrow(component.minimum_linear_speed);
  const auto high = narrow(component.maximum_linear_speed);
  if (!low || !high) return refused();
  const float speed = std::fma(*low, 1.0f - t, t * *high);
  const Vec3 v = from_physics(ship_transform.linear_velocity);
  Vec3 velocity{};
  // The launch speed is added to the ship's velocity, so the pieces keep travelling with the ship
  // they came from.
  for (int i = 0; i < 3; ++i) velocity[i] = std::fma(direction[i], speed, v[i]);
  const auto omega = angular_velocity(*q, own_seed, component.minimum_angular_speed, component.maximum_angular_speed);
  if (!omega) return std::unexpected(omega.error());
  if (!finite(velocity)) return refused();
  DebrisMotion out;
  out.transform = {to_physics(placed->position), *q, to_physics(velocity)};
  out.angular_velocity = *omega;
  return out;
}

}  // namespace motion

// --- Pools ---

namespace materialization {

// Narrows all the boxes of a component, in order; one that does not fit refuses the whole
// component. An empty list gives an empty vector, which the caller still passes to
// body_shapes_valid.
std::expected<std::vector<PhysicsShape>, MaterializationError> component_shapes(
    const vevo_daza_dove::ShipDestructionComponent& component) {
  std::vector<PhysicsShape> shapes;
  try {
    // Reserving the full size up front keeps the only allocation inside the try, so the push_back
    // calls below do not need to grow the vector.
    shapes.reserve(component.collision_shapes.size());
  } catch (const std::bad_alloc&) {
    return over_capacity();
  }
  for (const auto& s : component.collision_shapes) {
    const auto box = narrowed_box(s.center, s.half_extents, PhysicsShape::kBox);
    if (!box) return unrepresentable();
    shapes.push_back(*box);
  }
  return shapes;
}

// Accepts boxes only, but builds them with the kHullCorners kind, unlike the component shapes,
// which are plain kBox.
std::expected<std::vector<PhysicsShape>, MaterializationError> ship_wreck_shapes(
    const vevo_daza_dove::ShipGameplayCollisionProduct& product) {
  std::vector<PhysicsShape> shapes;
  try {
    shapes.reserve(product.shapes.size());
  } catch (const std::bad_alloc&) {
    return over_capacity();
  }
  for (const auto& s : product.shapes) {
    if (s.kind != "box") return unrepresentable();
    const auto box = narrowed_box(s.center, s.half_extents, PhysicsShape::kHullCorners);
    if (!box) return unrepresentable();
    shapes.push_back(*box);
  }
  return shapes;
}

// Creates one full set of component bodies for each wreck slot, all inactive. Ids follow the order
// of creation: with three components, component 2 of group 1 gets the first id plus 5. No
// components means an empty pool, not an error.
std::expected<std::vector<PhysicalShipHeroDebrisBody>, MaterializationError> materialize_components(
    qorv_host_api::PhysicsWorld& host, std::span<const vevo_daza_dove::ShipDestructionComponent> components) {
  using physical_ship_world::body_plan::kFirstShipDebrisBody;
  std::vector<PhysicalShipHeroDebrisBody> out;
  out.reserve(kComponentBodies);
  for (std::size_t g = 0; g < kWreckSlots; ++g) {
    for (std::size_t c = 0; c < components.size(); ++c) {
      const auto id = static_cast<std::uint32_t>(kFirstShipDebrisBody + out.size());
      // Checked before the host call, so no body is created with an id beyond the range set aside
      // for components.
      if (id >= kFirstShipDebrisBody + kComponentBodies) return over_capacity();
      const auto shapes = component_shapes(components[c]);
      if (!shapes) return std::unexpected(shapes.error());
      const auto mass = narrow(components[c].presentation_mass);
      if (!mass || *mass < 0.0f) return unrepresentable();
      if (!body_shapes_valid(*shapes)) return unrepresentable();
      if (auto r = host.create_physics_body(debris_spec(id, *shapes, *mass, kPieceLinearDamping, kPieceAngularDamping));
          !r) {
        return std::unexpected(MaterializationError::of_host(r.error()));
      }
      if (auto r = host.set_physics_body_active(id, false); !r) {
        return std::unexpected(MaterializationError::of_host(r.error()));
      }
      if (c > 255) return over_capacity();
      PhysicalShipHeroDebrisBody body;
      body.body_id = id;
      body.component_index = static_cast<std::uint8_t>(c);
      body.group = static_cast<std::uint8_t>(g);
      out.push_back(body);
    }
  }
  return out;
}

// Builds both pools for one ship: the wrecks first, then the component bodies. All wrecks share
// the same shapes, mass and damping.
std::expected<PhysicalShipHeroDebris, MaterializationError> materialize_ship_debris(
    qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship) {
  using physical_ship_world::body_plan::kFirstWreckBody;
  PhysicalShipHeroDebris debris;
  const auto wreck = ship_wreck_shapes(ship.manifest().gameplay_collision);
  if (!wreck || !body_shapes_valid(*wreck)) return unrepresentable();
  debris.wrecks.reserve(kWreckSlots);
  for (std::size_t w = 0; w < kWreckSlots; ++w) {
    const auto id = static_cast<std::uint32_t>(kFirstWreckBody + w);
    if (auto r = host.create_physics_body(debris_spec(id, *wreck, kWreckMass, kWreckDamping, kWreckDamping)); !r) {
      return std::unexpected(MaterializationError::of_host(r.error()));
    }
    if (auto r = host.set_physics_body_active(id, false); !r) {
      return std::unexpected(MaterializationError::of_host(r.error()));
    }
    PhysicalShipWreckBody body;
    body.body_id = id;
    body.wreck_slot = static_cast<std::uint8_t>(w);
    debris.wrecks.push_back(body);
  }
  const auto& product = ship.manifest().destruction;
  // A ship without a destruction product still gets its wrecks but no components; synchronize
  // later sees the empty pool and throws nothing.
  const std::span<const vevo_daza_dove::ShipDestructionComponent> components =
      product ? std::span<const vevo_daza_dove::ShipDestructionComponent>(product->components)
              : std::span<const vevo_daza_dove::ShipDestructionComponent>();
  auto bodies = materialize_components(host, components);
  if (!bodies) return std::unexpected(bodies.error());
  debris.components = std::move(*bodies);
  // Remembers which ship the shapes came from; synchronize compares it before each throw.
  debris.artifact_identity = ship.artifact_identity();
  return debris;
}

}  // namespace materialization

// --- The per-ship records ---

void PhysicalShipHeroDebris::record_destruction(const CombatEliminationEvent& event) {
  // Keeps the seed and impact of a death until synchronize picks them up. A newer event for the
  // same slot replaces the older one.
  if (event.victim_player_id >= kRosterSlots) veva_varu::panic("destruction recorded for a slot beyond the roster");
  std::optional<std::uint8_t> kind;
  switch (event.weapon) {
    case CombatWeapon::Plasma:
      kind = 0;
      break;
    case CombatWeapon::KineticRocket:
    case CombatWeapon::EmpRocket:
    case CombatWeapon::Explosion:
      kind = 1;
      break;
    case CombatWeapon::ShieldBeam:
    case CombatWeapon::Ramming:
      // These weapons leave kind empty, so no impact is stored even if the event carries one. The
      // seed is recorded all the same.
      break;
  }
  std::optional<ShipDestructionImpact> impact;
  if (kind && event.destruction_impact) impact = ShipDestructionImpact::from_compact(*kind, *event.destruction_impact);
  destruction_records[event.victim_player_id] = ShipDestructionRecord{event.destruction_seed, impact};
}

// Finds the three bodies of a group and returns their positions in components, not their body ids.
// A fourth match is a Capacity error; fewer than three, or a product without exactly three
// components, is InvalidArgument.
std::expected<std::array<std::size_t, 3>, HostPhysicsError> PhysicalShipHeroDebris::destruction_body_indices(
    std::span<const PhysicalShipHeroDebrisBody> components, std::uint8_t group, std::size_t count) {
  std::array<std::size_t, 3> found{};
  std::size_t matches = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i].group != group) continue;
    if (matches == 3) return std::unexpected(HostPhysicsError::Capacity);
    found[matches++] = i;
  }
  if (matches != 3 || count != kComponentsPerShip) return refused();
  return found;
}

// Throws debris once per death. A slot with armor re-arms itself by clearing spawned and dropping
// any stale record; a slot without armor throws only while spawned is false. Empty ship slots are
// skipped.
HostResult PhysicalShipHeroDebris::synchronize(qorv_host_api::PhysicsWorld& host,
                                               const vevo_daza_dove::PreparedShip* ship, const ShipSlotTable& ships,
                                               const AuthoritativePlasmaWeaponWorld* plasma) {
  for (const auto& slot : ships) {
    if (!slot) continue;
    const std::uint8_t p = slot->player_id;
    if (p >= kRosterSlots) veva_varu::panic("physical ship slot beyond the roster");
    if (slot->armor > 0.0f) {
      spawned[p] = false;
      destruction_records[p].reset();
      continue;
    }
    if (spawned[p]) continue;
    float pitch = 0.0f;
    if (plasma != nullptr) {
      if (const auto& state = plasma->player(p)) pitch = state->cannon_pitch_radians;
    }
    const std::optional<ShipDestructionRecord> record = destruction_records[p];
    // The record is used up even when nothing is thrown, so it cannot be applied to a later death.
    destruction_records[p].reset();

    // A death the pools cannot serve is handled by throwing nothing: without
    // a ship, without pools or product, or for a ship the pools were not
    // built for.
    const auto* product = ship != nullptr && ship->manifest().destruction ? &*ship->manifest().destruction : nullptr;
    // The product test must come first: it is null when ship is null, and the tests after it read
    // through ship.
    if (product == nullptr || components.empty() || wrecks.empty() || ship->manifest().ship_id != kDebrisShipId ||
        artifact_identity != ship->artifact_identity()) {
      spawned[p] = true;
      continue;
    }

    // Without a record the seed comes from the slot and its spawn counter. The counter rises with
    // each throw, so the next death in that slot feeds different input to the hash.
    const std::uint32_t seed = record ? record->seed : destruction_event_seed(p, spawn_counters[p], std::nullopt);
    const std::optional<ShipDestructionImpact> impact = record ? record->impact : std::nullopt;
    if (auto r = throw_debris(host, *ship, p, seed, impact, slot->transform, pitch); !r) return std::unexpected(r.error());
    // Also reached when throw_debris returned false because every wreck slot was taken, so such a
    // death is not tried again later.
    spawned[p] = true;
  }
  return {};
}

// Works in three stages: compute all motions and choices, launch the bodies in the host, then
// write the records. A refusal in the first stage touches nothing in the host. Returns false,
// without an error, when no wreck slot is free.
std::expected<bool, HostPhysicsError> PhysicalShipHeroDebris::throw_debris(
    qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship, std::uint8_t p, std::uint32_t seed,
    const std::optional<ShipDestructionImpact>& impact, const PhysicsTransform& pose, float pitch) {
  if (p >= kRosterSlots || !ship.manifest().destruction) return refused();
  const auto* product = &*ship.manifest().destruction;
  std::size_t w = kWreckSlots;
  for (std::size_t i = 0; i < kWreckSlots; ++i) {
    if (!wreck_slot_in_use(wreck_slots[i])) {
      w = i;
      break;
    }
  }
  if (w == kWreckSlots) {
    if (dropped_spawns != std::numeric_limits<std::uint64_t>::max()) ++dropped_spawns;
    return false;
  }
  if (w >= wrecks.size()) return std::unexpected(HostPhysicsError::Capacity);
  // The lifetime must fit in 16 bits, because it is cast to that width when it is packed into the
  // slot word.
  if (product->lifetime_ticks < 0 || product->lifetime_ticks > 65535) return refused();
  const auto group = destruction_body_indices(components, static_cast<std::uint8_t>(w), product->components.size());
  if (!group) return std::unexpected(group.error());

  std::array<DebrisMotion, 3> motions{};
  // Motions are computed for all three components, even one that will not be thrown, so a refusal
  // for any of them stops the whole throw.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& body = components[(*group)[i]];
    if (body.component_index >= kComponentsPerShip) return refused();
    auto m = motion::component_motion(ship, product->components[body.component_index], seed, pose, impact, pitch);
    if (!m) return std::unexpected(m.error());
    motions[i] = *m;
  }
  const auto flags = selected_components(*product, seed);
  if (!flags) return std::unexpected(flags.error());
  const auto wreck_launch = motion::wreck_motion(seed, pose, impact);
  if (!wreck_launch) return std::unexpected(wreck_launch.error());

  PhysicalShipWreckBody& wreck = wrecks[w];
  if (auto r = launch_body(host, wreck.body_id, *wreck_launch); !r) return std::unexpected(r.error());
  std::array<bool, 3> activated{};
  // Flag i belongs to product component i, while body i is the i-th of its group. They match
  // because the pool was filled in component order; keep that order. If a launch fails, the wreck
  // and the pieces already launched are switched off again.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*flags)[i]) continue;
    const std::uint32_t id = components[(*group)[i]].body_id;
    if (auto r = launch_body(host, id, motions[i]); !r) {
      (void)host.set_physics_body_active(wreck.body_id, false);
      for (std::size_t j = 0; j < i; ++j) {
        if (activated[j]) (void)host.set_physics_body_active(components[(*group)[j]].body_id, false);
      }
      return std::unexpected(r.error());
    }
    activated[i] = true;
  }
  // Reached only after every launch was accepted. Pieces that were not chosen are cleared too, so
  // nothing from an earlier use of the slot stays active.
  for (std::size_t i = 0; i < 3; ++i) {
    auto& body = components[(*group)[i]];
    if ((*flags)[i]) {
      body.transform = motions[i].transform;
      body.angular_velocity = motions[i].angular_velocity;
      body.tracking = DebrisTracking::launched();
      body.active = true;
      body.ship_slot = p;
    } else {
      body.angular_velocity = {};
      body.tracking = {};
      body.active = false;
    }
  }
  wreck.transform = wreck_launch->transform;
  wreck.angular_velocity = wreck_launch->angular_velocity;
  wreck.tracking = DebrisTracking::launched();
  wreck.active = true;
  wreck.ship_slot = p;
  // Marks the slot as taken, which starts its countdown in step_lifetimes.
  wreck_slots[w] = wreck_slot_word(static_cast<std::uint16_t>(product->lifetime_ticks), p);
  spawn_counters[p] += 1;
  return true;
}

// Tells the caller whether the id belongs to these pools, wrecks being searched first. True does
// not mean the report was used.
bool PhysicalShipHeroDebris::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  PhysicsTransform* transform = nullptr;
  PhysicsVector3* spin = nullptr;
  DebrisTracking* tracking = nullptr;
  bool active = false;
  const auto wreck = std::find_if(wrecks.begin(), wrecks.end(),
                                  [&](const PhysicalShipWreckBody& b) { return b.body_id == update.id; });
  if (wreck != wrecks.end()) {
    transform = &wreck->transform, spin = &wreck->angular_velocity, tracking = &wreck->tracking;
    active = wreck->active;
  } else {
    const auto component = std::find_if(components.begin(), components.end(),
                                        [&](const PhysicalShipHeroDebrisBody& b) { return b.body_id == update.id; });
    if (component == components.end()) return false;
    transform = &component->transform, spin = &component->angular_velocity, tracking = &component->tracking;
    active = component->active;
  }
  // A report for a body that is inactive or no longer tracked is claimed but ignored, so it cannot
  // overwrite a record that has been cleared.
  if (!active || !tracking->tracked()) return true;
  classify_report(update, *transform, *spin, *tracking);
  return true;
}

// Counts down each slot in use. A lifetime of 3 goes to 2, then to 1, and the third call ends it.
// The first refusal from the host is returned at once, leaving later slots for the next call.
HostResult PhysicalShipHeroDebris::step_lifetimes(qorv_host_api::PhysicsWorld& host,
                                                  std::optional<std::uint16_t> wreck_age_limit) {
  for (std::size_t w = 0; w < kWreckSlots; ++w) {
    const std::uint32_t word = wreck_slots[w];
    if (!wreck_slot_in_use(word)) continue;
    const std::uint16_t remaining = wreck_slot_lifetime(word);
    if (remaining <= 1) {
      // Every body of the group is switched off in the host before any record changes. If the host
      // refuses one, the slot word is still set and the next call goes through the shutdown again.
      for (const auto& body : components) {
        if (body.group != w) continue;
        if (auto r = host.set_physics_body_active(body.body_id, false); !r) return r;
      }
      if (w < wrecks.size()) {
        if (auto r = host.set_physics_body_active(wrecks[w].body_id, false); !r) return r;
      }
      for (auto& body : components) {
        if (body.group != w) continue;
        body.active = false;
        body.angular_velocity = {};
        body.tracking = {};
      }
      if (w < wrecks.size()) {
        wrecks[w].active = false;
        wrecks[w].angular_velocity = {};
        wrecks[w].tracking = {};
      }
      // Clearing the word comes last and makes the slot available to throw_debris again.
      wreck_slots[w] = 0;
      continue;
    }
    // Only the low 16 bits hold the remaining ticks; the upper half is carried over unchanged. The
    // new count is stored before settling, so a refusal below does not hold the countdown back.
    wreck_slots[w] = (word & 0xFFFF0000u) | static_cast<std::uint32_t>(remaining - 1);
    if (w < wrecks.size()) {
      auto& wreck = wrecks[w];
      if (wreck.active && wreck.tracking.tracked()) {
        if (auto r = settle(host, wreck.body_id, wreck.transform, wreck.angular_velocity, wreck.tracking, wreck_age_limit);
            !r) {
          return r;
        }
      }
    }
    for (auto& body : components) {
      // Pieces that were not thrown are inactive and are skipped. Components use the fixed
      // kComponentAgeLimit, while the wreck's limit comes from the caller and may be absent.
      if (body.group != w || !body.active || !body.tracking.tracked()) continue;
      if (auto r = settle(host, body.body_id, body.transform, body.angular_velocity, body.tracking, kComponentAgeLimit);
          !r) {
        return r;
      }
    }
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_debris
