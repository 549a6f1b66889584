/*
 * Finds where plasma rounds and guided rockets met ships during one fixed tick, and keeps those
 * contacts until they are taken nearest first. record_projectile_sweeps empties the sets touched
 * last time, rebuilds a projectile's path backwards from its present position and velocity, and
 * passes it to record_swept_player_contacts, which tests shield spheres and then hull boxes.
 * pending_contact turns a body id and an optional host contact into the same record form.
 * PendingProjectileContacts holds at most one contact per target slot and hands them out by
 * distance from where the projectile began the tick.
 */
#include "qorv_runtime/physical_ship_world/projectile_contacts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <tuple>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_simulation/float_rules.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vector_forms.h"
#include "veva_varu/fused_clones.h"

namespace qorv_runtime::physical_ship_world {
namespace {

namespace cc = physical_ship_sweep::compound_contact;
using Kind = ProjectileContactTarget::Kind;
using Vector3 = ContactVector3;
using vector_forms::dot;

// One fixed tick (bits 0x3C888889) and its negation (0xBC888889).
constexpr float kTick = 0.016666668f;
// Fed to fma to step a position back one tick with a single rounding. take_nearest multiplies by
// kTick and subtracts instead, and swapping one form for the other can change the last bit of a
// result.
constexpr float kMinusTick = -0.016666668f;
// 2^-23: below it the projectile sits at the ship's centre.
constexpr float kCentredSquaredDistance = 1.1920929e-7f;
// Compared with a squared displacement, so it stands for a relative movement of about 0.0001 over
// the tick. Below it the shield quadratic would divide by almost nothing.
constexpr float kNoRelativeMotion = 1e-8f;

// Slots run from the relay shield at 0, through ship shields from 1 and ship hulls from 25, to one
// slot for each remaining family. The two ship ranges must keep room for kRosterSlots entries, or
// a shield would share a slot with a hull.
constexpr std::size_t kRelayShieldSlot = 0;
constexpr std::size_t kFirstShieldSlot = 1;
constexpr std::size_t kFirstHullSlot = 25;
constexpr std::size_t kTowerSlot = 49;
constexpr std::size_t kHangarSlot = 50;
constexpr std::size_t kDeployableSlot = 51;
constexpr std::size_t kOtherSlot = 52;

// These radii serve the shield test, where the projectile counts as a sphere. The hull test uses
// the box extents from body_plan instead.
constexpr float kPlasmaRadius = 0.32f;
constexpr float kGuidedRadius = 0.21f;

// Ships get a slot of their own per roster index, while the other families ignore target.value.
// Contacts with two different towers therefore compete for slot 49, and record keeps one of them.
std::size_t slot_of(const ProjectileContactTarget& target) {
  const auto ship = [&](std::size_t first) {
    // An index past the roster would fall into the next range: shield 24 would land on 25, the
    // slot of hull 0.
    if (target.value >= kRosterSlots) veva_varu::panic("projectile contact ship slot is out of bounds");
    return first + static_cast<std::size_t>(target.value);
  };
  switch (target.kind) {
    case Kind::Tower: return kTowerSlot;
    case Kind::RelayShield: return kRelayShieldSlot;
    case Kind::Hangar: return kHangarSlot;
    case Kind::Deployable: return kDeployableSlot;
    case Kind::ShipShield: return ship(kFirstShieldSlot);
    case Kind::ShipHull: return ship(kFirstHullSlot);
    case Kind::Other: return kOtherSlot;
  }
  return kOtherSlot;
}

// The choice rank of a target family at equal distance.
std::uint8_t family(Kind kind) {
  switch (kind) {
    case Kind::RelayShield: return 0;
    case Kind::ShipShield: return 1;
    case Kind::ShipHull: return 2;
    case Kind::Tower: return 3;
    case Kind::Hangar: return 4;
    case Kind::Deployable: return 5;
    case Kind::Other: return 6;
  }
  return 6;
}

// Orders contacts that compete for one slot by body id, then by the raw bits of the point. As
// unsigned bits, negative coordinates sort after positive ones, so this is a repeatable order and
// not a numeric one. A contact without a point uses zeros and so sorts no later than one with a
// point on the same body.
auto record_key(const PendingProjectileContact& c) {
  const bool point = c.has_point == kContactWithPoint;
  return std::make_tuple(c.body_id, point ? std::bit_cast<std::uint32_t>(c.point[0]) : 0u,
                         point ? std::bit_cast<std::uint32_t>(c.point[1]) : 0u,
                         point ? std::bit_cast<std::uint32_t>(c.point[2]) : 0u);
}

// IEEE total order of a float as a signed integer.
std::int32_t total_order_key(float v) {
  // For a negative float the shifted sign gives the mask 0x7FFFFFFF, which reverses the order of
  // the magnitude bits; a positive one is left as it is. So -0.0 becomes -1, just below +0.0 at 0,
  // and even a NaN has a fixed place, which a plain float comparison would not give.
  const std::int32_t bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
Vector3 from_host(const qorv_host_api::PhysicsVector3& v) { return {v.x, v.y, v.z}; }
qorv_host_api::PhysicsVector3 to_host(const Vector3& v) { return {v[0], v[1], v[2]}; }

void count(std::uint64_t& counter) { counter = veva_varu::saturating_add<std::uint64_t>(counter, 1); }

// Where a swept box lies over the tick, per axis.
struct SweptBounds {
  Vector3 min{};
  Vector3 max{};
};
// Spans both end centres and widens by the box's axis-aligned half extents. Centres at 0 and 5
// with a half extent of 0.5 give -0.5 to 5.5 on that axis.
SweptBounds bounds_of(const cc::SweptBox& box) {
  SweptBounds out;
  for (int k = 0; k < 3; ++k) {
    out.min[k] = qorv_simulation::nan_ignoring_min(box.start_centre[k], box.end_centre[k]) - box.aabb_half_extents[k];
    out.max[k] = qorv_simulation::nan_ignoring_max(box.start_centre[k], box.end_centre[k]) + box.aabb_half_extents[k];
  }
  return out;
}
// A ship's hull swept from one pose to another, with the swept bounds of each
// box. Every projectile of a tick sweeps against the same ships, so the last
// hull built for each roster slot is kept (per thread) and used again while
// its boxes and both poses are, bit for bit, the ones asked for.
struct SweptHull {
  std::array<cc::CollisionBox, cc::kSolverCapacity> boxes{};
  std::size_t box_count = 0;
  qorv_host_api::PhysicsTransform start{};
  qorv_host_api::PhysicsTransform end{};
  cc::SweptCompound compound{};
  std::array<SweptBounds, cc::kSolverCapacity> bounds{};
};

template <class T>
bool same_bits(const T& a, const T& b) {
  // Compares bytes and not values, so 0.0 and -0.0 differ while identical NaN patterns match. The
  // type must have no padding, since padding bytes could differ between equal values.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The returned reference points into per-thread storage and holds good until the next call for the
// same slot on this thread. The slot is not range-checked here, so the caller must keep it below
// kRosterSlots.
const SweptHull& swept_hull(std::size_t slot, std::span<const cc::CollisionBox> boxes,
                            const qorv_host_api::PhysicsTransform& start, const qorv_host_api::PhysicsTransform& end) {
  // Proves that both types are packed floats without padding, which the byte comparisons below
  // depend on.
  static_assert(sizeof(qorv_host_api::PhysicsTransform) == 10 * sizeof(float) &&
                sizeof(cc::CollisionBox) == 6 * sizeof(float));
  thread_local std::array<SweptHull, kRosterSlots> hulls;
  SweptHull& hull = hulls[slot];
  // The count is compared first, so that memcmp reads no further than the boxes stored. The poses
  // include the linear velocity, so a change of velocity alone also forces a rebuild.
  if (hull.box_count == boxes.size() && boxes.size() <= hull.boxes.size() && same_bits(hull.start, start) &&
      same_bits(hull.end, end) && std::memcmp(hull.boxes.data(), boxes.data(), boxes.size_bytes()) == 0) {
    return hull;
  }
  hull.compound = cc::swept_compound(boxes, start, end);
  for (std::size_t i = 0; i < hull.compound.count; ++i) hull.bounds[i] = bounds_of(hull.compound.boxes[i]);
  hull.box_count = 0;  // holds nothing a later call could take until it is whole
  // A profile with more boxes than the cache can copy is still swept, but box_count stays 0 and
  // the hull is built again on the next call.
  if (boxes.size() <= hull.boxes.size()) {
    std::copy(boxes.begin(), boxes.end(), hull.boxes.begin());
    hull.start = start;
    hull.end = end;
    hull.box_count = boxes.size();
  }
  return hull;
}

bool bounds_meet(const SweptBounds& a, const SweptBounds& b) {
  for (int k = 0; k < 3; ++k) {
    // Touching faces count as meeting. The negated form makes a NaN bound fail the test, where a
    // plain less-than would let it through.
    if (!(b.max[k] >= a.min[k]) || !(a.max[k] >= b.min[k])) return false;
  }
  return true;
}
// Freezes a swept box at the beginning of its path, for the overlap test used when the sweep finds
// no contact.
cc::OrientedBox at_start(const cc::SweptBox& box) {
  return {box.start_centre, box.axes, box.half_extents, box.aabb_half_extents};
}

// The sweep of a projectile at `p` flying `v` along `direction`; none when
// any of them, the previous position or the heading cannot be formed.
std::optional<ProjectileSweep> sweep_of(const Vector3& p, const Vector3& direction, const Vector3& v) {
  // The given position is the end of the path, and the start lies one tick of velocity behind it:
  // x = 10 with a velocity of 60 starts at about 9. Both ends share one orientation, taken from
  // the direction and not from the velocity. The caller still has to fill in ships, profile,
  // radius, damage, box and actor.
  if (!finite(p)) return std::nullopt;
  const auto orientation = physics_frame::frame_orientation(direction, {0.0f, 1.0f, 0.0f});
  if (!orientation || !finite(v)) return std::nullopt;
  Vector3 previous{};
  for (int k = 0; k < 3; ++k) previous[k] = std::fma(v[k], kMinusTick, p[k]);
  if (!finite(previous)) return std::nullopt;
  ProjectileSweep sweep;
  sweep.start = {to_host(previous), *orientation, to_host(v)};
  sweep.end = {to_host(p), *orientation, to_host(v)};
  return sweep;
}

}  // namespace

// Keeps the contact with the smallest record_key, so the order of arrival matters only when keys
// are equal, and then the first one stays.
void PendingProjectileContacts::record(const PendingProjectileContact& contact) {
  PendingProjectileContact& stored = slots_[slot_of(contact.target)];
  if (stored.has_point == kContactSlotEmpty || record_key(contact) < record_key(stored)) stored = contact;
}

// Removes and returns the contact closest to the projectile's position at the start of the tick,
// so repeated calls with the same arguments walk the contacts outwards until nothing is left. The
// position passed in must be the one at the end of the tick.
std::optional<PendingProjectileContact> PendingProjectileContacts::take_nearest(const ContactVector3& p,
                                                                              const ContactVector3& v) {
  const Vector3 r{p[0] - v[0] * kTick, p[1] - v[1] * kTick, p[2] - v[2] * kTick};
  std::optional<std::size_t> best;
  std::tuple<std::int32_t, std::uint8_t, std::uint64_t, std::uint32_t> best_key{};
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const PendingProjectileContact& c = slots_[i];
    if (c.has_point == kContactSlotEmpty) continue;
    // A contact without a point is measured as if it lay at the end of the path. With a speed of
    // 60 that is a squared distance of about 1, so a point contact closer to the start comes out
    // first.
    const Vector3& at = c.has_point == kContactWithPoint ? c.point : p;
    const float dx = r[0] - at[0];
    const float dy = r[1] - at[1];
    const float dz = r[2] - at[2];
    const float d2 = std::fma(dx, dx, std::fma(dy, dy, dz * dz));
    const bool ship = c.target.kind == Kind::ShipShield || c.target.kind == Kind::ShipHull;
    // Equal distances are settled by family, then by roster index for ships, then by body id. A
    // shield thus comes before a hull at the same distance.
    const auto key = std::make_tuple(total_order_key(d2), family(c.target.kind), ship ? c.target.value : 0u, c.body_id);
    if (!best || key < best_key) {
      best = i;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  PendingProjectileContact out = slots_[*best];
  slots_[*best].has_point = kContactSlotEmpty;
  return out;
}

// For families that share one slot this ignores the target's value: asking about one tower is also
// true when the contact held belongs to another.
bool PendingProjectileContacts::holds(const ProjectileContactTarget& target) const {
  return slots_[slot_of(target)].has_point != kContactSlotEmpty;
}

bool PendingProjectileContacts::empty() const {
  for (const auto& c : slots_) {
    if (c.has_point != kContactSlotEmpty) return false;
  }
  return true;
}

// Depends on a default-built contact having has_point equal to kContactSlotEmpty, the mark that
// holds, empty and take_nearest look for.
void PendingProjectileContacts::clear() { slots_.fill(PendingProjectileContact{}); }

// The sets are indexed by the projectile's position in its pool, so their number has to follow the
// pool capacities.
ProjectileContactBatch::ProjectileContactBatch()
    : plasma_contacts(qorv_simulation::kPlasmaProjectileCapacity),
      guided_contacts(qorv_simulation::kGuidedProjectileCapacity) {}

// Names the target behind a body id and copies the contact point on that body. An id that matches
// nothing known stays Other, and is still recorded with its body id.
PendingProjectileContact pending_contact(const std::array<std::optional<PhysicalPlayerShip>, kRosterSlots>& ships,
                                         const PhysicalStrategicBodies& bodies,
                                         const qorv_host_api::PhysicsContact* contact, std::uint32_t id,
                                         bool projectile_first) {
  PendingProjectileContact out;
  out.target = ProjectileContactTarget::other();
  // The lower bound is tested before the subtraction, which would otherwise wrap for a smaller id.
  // The ship must also be present and hold this very id, or the id goes on to the later checks.
  if (id >= body_plan::kFirstShieldBody && id < body_plan::kFirstShieldBody + kRosterSlots &&
      ships[id - body_plan::kFirstShieldBody] && ships[id - body_plan::kFirstShieldBody]->shield_body_id == id) {
    out.target = ProjectileContactTarget::ship_shield(id - body_plan::kFirstShieldBody);
  } else if (id >= body_plan::kFirstHullBody && id < body_plan::kFirstHullBody + kRosterSlots &&
             ships[id - body_plan::kFirstHullBody] && ships[id - body_plan::kFirstHullBody]->hull_body_id == id) {
    out.target = ProjectileContactTarget::ship_hull(id - body_plan::kFirstHullBody);
  } else {
    for (const PhysicalStrategicBody& body : bodies.bodies()) {
      if (body.body_id != id) continue;
      switch (body.kind) {
        case StrategicBodyKind::Tower: out.target = {Kind::Tower, body.socket_index}; break;
        case StrategicBodyKind::RelayShield: out.target = {Kind::RelayShield, body.socket_index}; break;
        case StrategicBodyKind::Hangar: out.target = {Kind::Hangar, body.team}; break;
        case StrategicBodyKind::DeployablePlacement:
        case StrategicBodyKind::DeployableSolid:
          // A body whose slot held no deployable at the last synchronisation
          // stands for nothing.
          if (body.last_deployable_state == kDeployableSlotSeen && body.last_deployable_id != 0) {
            out.target = {Kind::Deployable, body.last_deployable_id};
          }
          break;
      }
      break;
    }
  }
  if (contact != nullptr) {
    out.has_point = kContactWithPoint;
    // The point wanted is the one on the struck body, which is B when the projectile is listed
    // first and A otherwise.
    out.point = from_host(projectile_first ? contact->point_on_b : contact->point_on_a);
  } else {
    out.has_point = kContactWithoutPoint;
  }
  out.body_id = id;
  return out;
}

// Returns true when at least one contact was offered to the set, even if record kept an older one.
// The caller relies on this to know which sets need clearing.
QORV_FUSED_CLONES bool record_swept_player_contacts(PendingProjectileContacts& contacts, const ProjectileSweep& w,
                                  ProjectileSweepCounters& counters) {
  const Vector3 start = from_host(w.start.position);
  const Vector3 end = from_host(w.end.position);
  const Vector3 D = vector_forms::sub(end, start);
  bool recorded = false;
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    const auto& slot = (*w.ships)[s];
    // Written as a negated greater-than, so a ship whose armor is NaN is skipped along with
    // destroyed ones.
    if (!slot || !(slot->armor > 0.0f) || !slot->active) continue;
    const PhysicalPlayerShip& ship = *slot;
    const Vector3 x = from_host(ship.transform.position);
    const Vector3 u = from_host(ship.transform.linear_velocity);
    Vector3 o{};
    for (int k = 0; k < 3; ++k) o[k] = std::fma(u[k], kMinusTick, x[k]);
    if (!finite(o)) continue;
    const Vector3 S = vector_forms::sub(x, o);
    // The profile is demanded only once a living ship has been reached, so a missing one does no
    // harm while there are no such ships.
    if (w.profile == nullptr) veva_varu::panic("materialized roster frame has an admitted collision profile");
    const ShipCollisionProfile& profile = *w.profile;

    if (!ship.shield_body_inactive) {
      count(counters.shield_tests);
      const float R = w.radius + profile.shield_radius;
      // Every continue in the shield test leaves the ship altogether: while the shield body is
      // active, a projectile that misses the shield is not tried against the hull.
      if (!(R > 0.0f) || !std::isfinite(R)) continue;
      const Vector3 e = vector_forms::sub(start, o);
      const float c = dot(e, e);
      float t = 0.0f;
      // Starting inside or on the sphere is a hit at t = 0. Otherwise this solves for the moment
      // when the distance between the two moving centres equals R. With R = 10, an offset of -12
      // and a relative motion of 4 along x, c = 144, a = 16, b = -48 and disc = 1600, so t = (48 -
      // 40) / 16 = 0.5.
      if (!(R * R >= c)) {
        const Vector3 m = vector_forms::sub(D, S);
        const float a = dot(m, m);
        if (a < kNoRelativeMotion) continue;
        const float b = dot(e, m);
        const float disc = std::fma(b, b, (c - R * R) * (-a));
        if (disc < 0.0f) continue;
        t = (-b - std::sqrt(disc)) / a;
        // Takes the entry root only, and only within this tick. The negated range also drops a
        // NaN.
        if (!(t >= 0.0f && t <= 1.0f)) continue;
      }
      count(counters.shield_hits);
      Vector3 P{};
      Vector3 G{};
      for (int k = 0; k < 3; ++k) {
        P[k] = start[k] + D[k] * t;
        G[k] = std::fma(S[k], t, o[k]);
      }
      const Vector3 f = vector_forms::sub(P, G);
      const float l = dot(f, f);
      Vector3 point = P;
      // Moves the point from the projectile's centre onto the shield's own surface, along the line
      // from the ship's centre. When the two centres nearly coincide there is no usable direction,
      // and the projectile's centre is kept.
      if (kCentredSquaredDistance < l && std::isfinite(l)) {
        const float k = profile.shield_radius * (1.0f / std::sqrt(l));
        for (int i = 0; i < 3; ++i) point[i] = std::fma(f[i], k, G[i]);
      }
      if (finite(point)) {
        contacts.record({kContactWithPoint, point, ProjectileContactTarget::ship_shield(s), ship.shield_body_id});
        recorded = true;
      }
      // The owner's hull is not tested while its shield is up.
      if (ship.fleet_handle == w.actor) continue;
      // A shield that can take the whole damage ends the test here. With 20 shield left against 60
      // damage the hull is tested as well, so one pass can record both a shield and a hull
      // contact.
      if (ship.shield >= w.damage) {
        count(counters.shield_absorptions);
        continue;
      }
    }

    count(counters.hull_tests);
    const cc::SweptCompound projectile = cc::swept_compound(std::span(&w.collision_box, 1), w.start, w.end);
    const cc::SweptBox& A = projectile.boxes[0];
    // The start pose borrows the end orientation, so the hull sweep covers the ship's movement but
    // not its turning within the tick.
    const qorv_host_api::PhysicsTransform ship_start{to_host(o), ship.transform.orientation, to_host(u)};
    const SweptHull& hull = swept_hull(s, profile.hull_boxes, ship_start, ship.transform);
    const SweptBounds a_bounds = bounds_of(A);
    std::optional<cc::CompoundContact> best;
    Vector3 best_point{};
    for (std::size_t i = 0; i < hull.compound.count; ++i) {
      const cc::SweptBox& B = hull.compound.boxes[i];
      if (!bounds_meet(a_bounds, hull.bounds[i])) continue;
      auto contact = cc::swept_box_contact(A, B);
      // When the sweep reports nothing, boxes that already overlap at the start of the tick still
      // count as a contact.
      if (!contact) contact = cc::box_overlap(at_start(A), at_start(B));
      if (!contact) continue;
      // Only a strictly earlier contact replaces the best one, so on a tie the box with the lower
      // index stays.
      if (best && !(contact->fraction < best->fraction)) continue;
      best = contact;
      const Vector3& n = contact->normal;
      // Steps from the projectile's centre at the moment of contact back against the normal by the
      // box's reach in that direction, which puts the point on the projectile's surface.
      const float r = vector_forms::projected_radius(A.axes, A.half_extents, n);
      for (int k = 0; k < 3; ++k) {
        const float centre = A.start_centre[k] + (A.end_centre[k] - A.start_centre[k]) * contact->fraction;
        best_point[k] = centre - r * n[k];
      }
    }
    if (best && finite(best_point)) {
      count(counters.hull_hits);
      contacts.record({kContactWithPoint, best_point, ProjectileContactTarget::ship_hull(s), ship.hull_body_id});
      recorded = true;
    }
  }
  return recorded;
}

// Must run with positions already advanced for the tick, because sweep_of looks backwards from
// them. An error stops the pass, but sets filled before it are already marked as touched and will
// be cleared by the next call.
std::expected<void, PhysicalStepError> record_projectile_sweeps(AuthoritativePhysicalShipWorld& world,
                                                                const AuthoritativePlasmaWeaponWorld* plasma,
                                                                const qorv_simulation::GuidedProjectilePool* guided) {
  auto& batch = world.projectile_contacts;
  // Only marked sets are cleared, which spares a walk over the full capacity. Code that adds a
  // contact without setting the mark would leave it to survive into the next tick.
  for (std::size_t k = 0; k < batch.plasma_touched.size() && k < batch.plasma_contacts.size(); ++k) {
    if (!batch.plasma_touched[k]) continue;
    batch.plasma_contacts[k].clear();
    batch.plasma_touched[k] = false;
  }
  for (std::size_t k = 0; k < batch.guided_touched.size() && k < batch.guided_contacts.size(); ++k) {
    if (!batch.guided_touched[k]) continue;
    batch.guided_contacts[k].clear();
    batch.guided_touched[k] = false;
  }
  const ShipCollisionProfile* profile = world.profile.hull_boxes.empty() ? nullptr : &world.profile;

  if (plasma != nullptr) {
    const auto& pool = plasma->pool();
    for (std::size_t l = 0; l < qorv_simulation::kPlasmaProjectileCapacity; ++l) {
      const auto view = pool.projectile(l);
      if (!view) continue;
      const auto& round = view->projectile;
      auto sweep = sweep_of(round.position, round.direction, round.velocity);
      if (!sweep) return std::unexpected(PlasmaWeaponWorldUpdateError::of(PlasmaWeaponWorldUpdateError::Kind::InvalidMuzzleFrame));
      sweep->ships = &world.ships;
      sweep->profile = profile;
      sweep->radius = kPlasmaRadius;
      // A round with no remaining damage noted uses the full damage of its shot. The values are in
      // thousandths, so 2500 becomes 2.5, the scale in which the ship's shield is compared.
      const std::uint32_t remaining = plasma->remaining_damage_milli(l);
      sweep->damage = veva_varu::numeric::u32_to_f32(remaining != 0 ? remaining : round.shot.damage_milli) / 1000.0f;
      sweep->collision_box = {{}, {body_plan::kPlasmaHalfWidth, body_plan::kPlasmaHalfWidth, body_plan::kPlasmaHalfLength}};
      sweep->actor = round.actor;
      if (record_swept_player_contacts(batch.plasma_contacts[l], *sweep, batch.sweep_counters)) {
        batch.plasma_touched[l] = true;
      }
    }
  }
  if (guided != nullptr) {
    for (std::size_t g = 0; g < qorv_simulation::kGuidedProjectileCapacity; ++g) {
      const auto rocket = guided->projectile(g);
      if (!rocket) continue;
      auto sweep = sweep_of(rocket->position, rocket->direction, rocket->velocity);
      if (!sweep) {
        return std::unexpected(GuidedWeaponWorldUpdateError::of(GuidedWeaponWorldUpdateError::Kind::InvalidLaunchFrame));
      }
      sweep->ships = &world.ships;
      sweep->profile = profile;
      sweep->radius = kGuidedRadius;
      // The payload byte: bit 0 set is an EMP warhead.
      sweep->damage = (rocket->identity.payload & 1u) != 0 ? 100.0f : 60.0f;
      sweep->collision_box = {{}, {body_plan::kGuidedHalfWidth, body_plan::kGuidedHalfWidth, body_plan::kGuidedHalfLength}};
      sweep->actor = rocket->identity.shooter;
      if (record_swept_player_contacts(batch.guided_contacts[g], *sweep, batch.sweep_counters)) {
        batch.guided_touched[g] = true;
      }
    }
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_world
