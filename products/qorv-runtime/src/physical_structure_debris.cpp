/*
 * Keeps pools of physics bodies that stand in for the pieces of destroyed towers and deployables.
 * The materialize functions create the bodies switched off, in groups. A spawn then takes a free
 * destruction record and an idle group, derives a repeatable launch from ids and seeds, switches
 * the bodies on in the host and marks them in use. step_lifetimes counts the record down and hands
 * the group back, while body_updated copies the host's reports into the pool in between. Records
 * and in_use flags describe the same groups, so they have to change together. Running out of
 * records or groups is not an error: the spawn is counted as dropped and reports success.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "debris_math.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/structure_debris.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using physical_ship_debris::DebrisTracking;
using physical_ship_debris::HostResult;
using MaterializationError = PhysicalArenaMaterializationError;
namespace body_plan = physical_ship_world::body_plan;

// These checks pin decimal literals to exact single-precision bit patterns, so a compiler that
// rounded one of them differently would stop the build instead of shifting values by a last bit.
static_assert(std::bit_cast<std::uint32_t>(6.096875f) == 0x40C3199Au);
static_assert(std::bit_cast<std::uint32_t>(5.146875f) == 0x40A4B333u);
static_assert(std::bit_cast<std::uint32_t>(0.225f) == 0x3E666666u);
static_assert(std::bit_cast<std::uint32_t>(3.1625f) == 0x404A6666u);
static_assert(std::bit_cast<std::uint32_t>(0.721875f) == 0x3F38CCCDu);
static_assert(std::bit_cast<std::uint32_t>(4.65f) == 0x4094CCCDu);
static_assert(std::bit_cast<std::uint32_t>(2.725f) == 0x402E6666u);
static_assert(std::bit_cast<std::uint32_t>(1.684375f) == 0x3FD7999Au);
static_assert(std::bit_cast<std::uint32_t>(4.975f) == 0x409F3333u);

// Lower bound, about 1.2e-7, for lengths and squared lengths before dividing by them. Anything at
// or below it counts as having no direction, and the caller's fallback is used.
constexpr float kTiny = 0x1p-23f;  // 2^-23

std::unexpected<HostPhysicsError> refused() { return std::unexpected(HostPhysicsError::InvalidArgument); }
std::unexpected<MaterializationError> unrepresentable() {
  return std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidCollisionPrimitive));
}
std::unexpected<MaterializationError> over_capacity() {
  return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
}

// The two overloads keep signed millimetre values and unsigned hash bits on separate conversions.
// Passing a hash word as signed would turn its upper half into negative numbers.
float f32(std::int32_t v) { return veva_varu::numeric::i128_to_f32(v); }
float f32(std::uint32_t v) { return veva_varu::numeric::u32_to_f32(v); }

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Saturates at the 64-bit maximum, so a long run cannot wrap the count back to zero.
void count_dropped(std::uint64_t& dropped) {
  if (dropped != std::numeric_limits<std::uint64_t>::max()) ++dropped;
}

// The spec holds only a view of the shapes, so the caller's array must stay alive until the create
// call has returned. Mass and collision group vary by pool; mask and damping are shared by tower
// and deployable pieces.
qorv_host_api::PhysicsBodySpec piece_spec(std::uint32_t id, std::span<const PhysicsShape> shapes, float mass,
                                          std::uint32_t group) {
  qorv_host_api::PhysicsBodySpec spec;
  spec.id = id;
  spec.shapes = shapes;
  spec.mass = mass;
  spec.collision_group = group;
  spec.collision_mask = physical_ship_debris::kDebrisMask;
  spec.linear_damping = physical_ship_debris::kPieceLinearDamping;
  spec.angular_damping = physical_ship_debris::kPieceAngularDamping;
  return spec;
}

// Activation comes last, so the body does not start moving from its old place or with its old
// spin. The first failure is returned at once and may leave the body half set up, which is why
// both spawn functions switch bodies off again after an error.
HostResult launch(qorv_host_api::PhysicsWorld& host, std::uint32_t body_id, const PhysicsTransform& transform,
                  const PhysicsVector3& angular_velocity) {
  if (auto r = host.set_physics_body_transform(body_id, transform); !r) return r;
  if (auto r = host.set_physics_body_angular_velocity(body_id, angular_velocity); !r) return r;
  return host.set_physics_body_active(body_id, true);
}

float tower_piece_mass(qorv_arena_data::ArenaDestructionMassClass mass_class) {
  switch (mass_class) {
    case qorv_arena_data::ArenaDestructionMassClass::Light:
      return 4.0f;
    case qorv_arena_data::ArenaDestructionMassClass::Medium:
      return 9.0f;
    case qorv_arena_data::ArenaDestructionMassClass::Heavy:
      return 18.0f;
  }
  // Reached only by a value outside the three enumerators, which then gets the light mass.
  return 4.0f;
}

bool has_destruction(const qorv_arena_data::ArenaInfrastructureProduct& product) {
  return product.destruction && !product.destruction->components.empty();
}

// Reads product.destruction without checking it, so has_destruction must have passed first. The
// result points into the product, and null means that no component carries this index.
const qorv_arena_data::ArenaInfrastructureDestructionComponent* destruction_component(
    const qorv_arena_data::ArenaInfrastructureProduct& product, std::uint32_t component_index) {
  for (const auto& c : product.destruction->components) {
    if (c.component_index == component_index) return &c;
  }
  return nullptr;
}

}  // namespace

// --- Towers ---

namespace physical_tower_debris {

// Reads seven little-endian floats: position, then direction, then speed. The bytes 00 00 80 3F,
// for example, assemble to 0x3F800000, which is 1.0. Shifting byte by byte gives the same result
// on any host byte order. No value is checked here, so NaN and infinity pass through to
// debris_transform.
TowerPendingImpact TowerPendingImpact::from_bytes(std::uint32_t presence, std::span<const std::uint8_t, 28> bytes) {
  float values[7];
  for (std::size_t i = 0; i < 7; ++i) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b) word |= std::uint32_t{bytes[4 * i + b]} << (8 * b);
    values[i] = std::bit_cast<float>(word);
  }
  return {presence, {values[0], values[1], values[2]}, {values[3], values[4], values[5]}, values[6]};
}

// Mirrors the layout of from_bytes, so the two must change together. The presence word is not part
// of the 28 bytes and has to be stored separately.
void TowerPendingImpact::to_bytes(std::span<std::uint8_t, 28> bytes) const {
  const float values[7] = {position[0], position[1], position[2], direction[0], direction[1], direction[2], speed};
  for (std::size_t i = 0; i < 7; ++i) {
    const auto word = std::bit_cast<std::uint32_t>(values[i]);
    for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
}

// The first socket with a matching index decides the result, even if its assembly index is absent
// or out of range. Both returned pointers refer into the arena, which must outlive them. The
// assembly index is used here as a position in the product list, whereas materialize_tower_debris
// compares it with product.index, so the pool relies on the two agreeing.
std::optional<SocketProduct> product_for_socket(const qorv_arena_data::PreparedArenaData& arena,
                                                std::uint32_t socket) {
  for (const auto& s : arena.sockets) {
    if (s.index != socket) continue;
    if (!s.deployment_assembly_index || *s.deployment_assembly_index >= arena.infrastructure_products.size()) {
      return std::nullopt;
    }
    return SocketProduct{&s, &arena.infrastructure_products[*s.deployment_assembly_index]};
  }
  return std::nullopt;
}

// Moves each box so that the component's collision centre becomes the body's origin, the same
// point that debris_transform places in the world. With a box centre at 1500 mm, a collision
// centre at 500 mm and a scale of 2, the result is (1000 / 1000) * 2 = 2.0. One box with a
// non-finite value or a half extent that is not positive rejects the whole component.
std::expected<std::vector<PhysicsShape>, MaterializationError> tower_debris_shapes(
    const qorv_arena_data::ArenaInfrastructureDestructionComponent& component, float scale) {
  std::vector<PhysicsShape> shapes;
  try {
    shapes.reserve(component.collision_shapes.size());
  } catch (const std::bad_alloc&) {
    return over_capacity();
  }
  const float cc[3] = {f32(component.collision_center_x_millimeters), f32(component.collision_center_y_millimeters),
                       f32(component.collision_center_z_millimeters)};
  for (const auto& s : component.collision_shapes) {
    const float centre_mm[3] = {f32(s.center_x_millimeters), f32(s.center_y_millimeters), f32(s.center_z_millimeters)};
    const float half_mm[3] = {f32(s.half_extent_x_millimeters), f32(s.half_extent_y_millimeters),
                              f32(s.half_extent_z_millimeters)};
    PhysicsShape shape;
    shape.kind = PhysicsShape::kBox;
    for (int i = 0; i < 3; ++i) {
      shape.centre[i] = ((centre_mm[i] - cc[i]) / 1000.0f) * scale;
      shape.half_extents[i] = (half_mm[i] / 1000.0f) * scale;
      if (!std::isfinite(shape.centre[i]) || !std::isfinite(shape.half_extents[i]) || !(shape.half_extents[i] > 0.0f)) {
        return unrepresentable();
      }
    }
    shapes.push_back(shape);
  }
  return shapes;
}

// Works out where a piece starts and how it is thrown. The same socket, component, seed and impact
// give the same result, and the grouping of the sums and the fma calls settles its last bits, so
// an algebraically equal rewrite can still change a launch.
std::expected<PhysicsTransform, HostPhysicsError> debris_transform(
    const qorv_arena_data::ArenaSocket& socket, const qorv_arena_data::ArenaInfrastructureProduct& product,
    const qorv_arena_data::ArenaInfrastructureDestructionComponent& component, std::uint32_t seed,
    const TowerPendingImpact& impact) {
  // A socket's own height replaces the product's root height when it is present. Socket
  // coordinates are used unscaled, while the product and component values are millimetres and are
  // divided by 1000.
  const float base_y = socket.world_y ? f32(*socket.world_y) : f32(product.root_y_millimeters) / 1000.0f;
  if (component.component_index >= product.components.size()) return refused();
  const float sc = f32(product.components[component.component_index].scale_permille) / 1000.0f;
  // The component's scale applies only to the collision centre offset, not to the local centre.
  // The offset has to match the recentring and scale in tower_debris_shapes, or the boxes would
  // appear displaced from the piece.
  const float x = (f32(socket.world_x) + f32(component.local_center_x_millimeters) / 1000.0f) +
                  (f32(component.collision_center_x_millimeters) / 1000.0f) * sc;
  const float y = (base_y + f32(component.local_center_y_millimeters) / 1000.0f) +
                  (f32(component.collision_center_y_millimeters) / 1000.0f) * sc;
  const float z = (f32(component.local_center_z_millimeters) / 1000.0f + f32(socket.world_z)) +
                  (f32(component.collision_center_z_millimeters) / 1000.0f) * sc;

  // One 32-bit word, wrapping on overflow, supplies the randomness. Bits 8 to 15 give dx, 16 to 23
  // give dy, 24 to 31 give dz, the low byte gives the speed and bit 0 the side. Side and speed
  // therefore share a bit.
  const std::uint32_t h = seed + component.deterministic_seed + socket.index * 0x9E3779B9u;
  const float dx = f32((h >> 8) & 0xFFu) / 127.5f - 1.0f;
  // Ranges from 0.72 to 1.72 while dx and dz range from -1 to 1, so the direction always has an
  // upward part before the impact is applied.
  const float dy = f32((h >> 16) & 0xFFu) / 255.0f + 0.72f;
  const float dz = f32(h >> 24) / 127.5f - 1.0f;
  const float n = std::fma(dz, dz, std::fma(dy, dy, std::fma(dx, dx, 0.0f)));
  float d[3] = {0.0f, 1.0f, 0.0f};
  if (std::isfinite(n) && n > kTiny) {
    const float r = 1.0f / std::sqrt(n);
    d[0] = dx * r, d[1] = dy * r, d[2] = dz * r;
  }
  const float jmin = f32(component.minimum_detachment_impulse_millimeters_per_second) / 1000.0f;
  const float jmax = f32(component.maximum_detachment_impulse_millimeters_per_second) / 1000.0f;
  const float t = f32(h & 0xFFu) / 255.0f;
  // Interpolates between the component's two limits: a low byte of 0 gives jmin and 255 gives
  // jmax. The impulse fields are used directly as a speed, with no division by mass.
  const float speed = t * (jmax - jmin) + jmin;
  PhysicsVector3 v{d[0] * speed, d[1] * speed, d[2] * speed};

  const float length = std::sqrt(std::fma(v.x, v.x, std::fma(v.y, v.y, v.z * v.z)));
  if (impact.present() && length > kTiny) {
    // Reshape the throw about the impact, keeping its speed: away from the
    // hit line, pushed to one side by the seed's parity, rising between 0.12
    // and 0.72 of the speed.
    const float hx = v.x / length;
    const float hz = v.z / length;
    const float hv = std::hypot(hx, hz);
    // Flat heading of the seeded throw. A nearly vertical throw has none, so +x stands in and the
    // later steps still have a unit vector.
    float sx = 1.0f, sz = 0.0f;
    if (std::isfinite(hv) && hv > 1e-7f) sx = hx / hv, sz = hz / hv;
    // Flat heading of the impact, falling back to the throw's own heading when the hit came almost
    // straight down or has no usable direction.
    const float hi = std::hypot(impact.direction[0], impact.direction[2]);
    float ix = sx, iz = sz;
    if (std::isfinite(hi) && hi > kTiny) ix = impact.direction[0] / hi, iz = impact.direction[2] / hi;
    // Unit vector from the piece towards the point of impact. Its perpendicular (-az, ax) supplies
    // the sideways push, and the impact heading is used when the two points coincide horizontally.
    const float rx = impact.position[0] - x;
    const float rz = impact.position[2] - z;
    const float hr = std::hypot(rx, rz);
    float ax = ix, az = iz;
    if (std::isfinite(hr) && hr > 1e-7f) ax = rx / hr, az = rz / hr;
    const float side = (h & 1u) == 0 ? 1.0f : -1.0f;
    // A faster impact has more say in the heading, within 0.48 to 0.78. The three weights add up
    // to 1: at a speed of 60 the impact gets 60 / 120 = 0.5, the original heading 0.4 and the
    // sideways push 0.1.
    const float wi = std::fmin(0.78f, std::fmax(0.48f, impact.speed / (60.0f + impact.speed)));
    const float wr = (1.0f - wi) + (-0.1f);
    const float gx = std::fma(ix, wi, wr * sx + ((-az) * side) * 0.1f);
    const float gz = std::fma(iz, wi, wr * sz + (side * ax) * 0.1f);
    const float hg = std::hypot(gx, gz);
    // The blended vectors can cancel out, in which case the original heading is kept instead of
    // dividing by a length near zero.
    float headx = sx, headz = sz;
    if (std::isfinite(hg) && hg > kTiny) headx = gx / hg, headz = gz / hg;
    // The impact's vertical direction shifts the rise by at most 0.35 * 0.18 = 0.063 either way.
    const float ky = std::fmin(0.35f, std::fmax(-0.35f, impact.direction[1])) * 0.18f;
    const float rise = std::fmin(0.72f, std::fmax(0.12f, std::fma(v.y / length, 0.82f, ky)));
    // Gives the horizontal part whatever the rise leaves over, so the speed stays at length. An
    // upward share of 0.5 with a level impact gives a rise of 0.41 and c of about 0.912, and 0.41²
    // + 0.912² is about 1. The fmax keeps rounding from putting a negative number under the root.
    const float c = std::sqrt(std::fmax(1.0f - rise * rise, 0.0f));
    v = {(headx * c) * length, rise * length, (headz * c) * length};
  }
  const PhysicsVector3 position{x, y, z};
  // Catches non-finite impact data that came through the steps above, before it can reach the
  // host.
  if (!finite(position) || !finite(v)) return refused();
  return PhysicsTransform{position, {1.0f, 0.0f, 0.0f, 0.0f}, v};
}

// Picks an axis at right angles to the horizontal flight, so the piece tumbles forward along its
// path, then tilts it slightly. Spin rate and tilt come from the seed, and a higher mass class
// index turns more slowly.
PhysicsVector3 deterministic_tumble_angular_velocity(std::uint8_t mass_class, const PhysicsVector3& velocity,
                                                     std::uint32_t seed) {
  const std::uint32_t h = seed;
  const float a = f32((h >> 8) & 0xFFu) / 127.5f - 1.0f;
  const float b = f32(h >> 24) / 127.5f - 1.0f;
  const float e = std::hypot(a, b);
  float ca = 1.0f, cb = 0.0f;
  if (std::isfinite(e) && e > kTiny) ca = a / e, cb = b / e;
  const float hh = std::hypot(velocity.x, velocity.z);
  // Used when the piece has almost no horizontal speed: the axis then follows a heading taken from
  // the seed.
  float axis_x = cb, axis_z = -ca;
  if (std::isfinite(hh) && hh > kTiny) axis_x = velocity.z / hh, axis_z = -(velocity.x / hh);
  const float l = f32((h >> 16) & 0xFFu) / 255.0f;
  constexpr float kSlope[3] = {0.45f, 0.35f, 0.25f};
  constexpr float kBase[3] = {0.75f, 0.55f, 0.35f};
  // Class values above 2 share the last row. The rate runs from 0.75 to 1.2 for index 0, 0.55 to
  // 0.9 for index 1 and 0.35 to 0.6 for index 2.
  const std::size_t k = std::min<std::size_t>(mass_class, 2);
  const float m = l * kSlope[k] + kBase[k];
  float tilt = 0.08f * l + 0.1f;
  if ((h & 0x40u) != 0) tilt = -tilt;
  // Adding a vertical tilt of 0.1 to 0.18 lengthens the unit axis. This factor brings it back to
  // length 1, so the spin rate is exactly m up to rounding.
  const float o = 1.0f / std::sqrt(tilt * tilt + 1.0f);
  return {m * (o * axis_x), m * (o * tilt), (o * axis_z) * m};
}

// Creates the bodies in product, group and component order with consecutive ids. Products without
// destruction data or without a socket get none, and a product that qualifies must have exactly
// kPiecesPerGroup collision-eligible components.
std::expected<PhysicalTowerHeroDebris, MaterializationError> materialize_tower_debris(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena) {
  PhysicalTowerHeroDebris pool;
  pool.bodies.reserve(body_plan::kTowerDebrisBodies);
  for (const auto& product : arena.infrastructure_products) {
    if (!has_destruction(product)) continue;
    const auto sockets = std::count_if(arena.sockets.begin(), arena.sockets.end(), [&](const auto& s) {
      return s.deployment_assembly_index && *s.deployment_assembly_index == product.index;
    });
    if (sockets == 0) continue;
    // A product never gets more groups than it has sockets, up to the fixed limit. With a single
    // socket it gets a single group.
    const std::size_t groups = std::min<std::size_t>(static_cast<std::size_t>(sockets), kGroupsPerProduct);
    std::array<const qorv_arena_data::ArenaInfrastructureDestructionComponent*, kPiecesPerGroup> eligible{};
    std::size_t found = 0;
    for (const auto& c : product.destruction->components) {
      if (!c.collision_eligible) continue;
      // Tested before the write, because one more eligible component would run past the end of the
      // array. Too few are caught after the loop.
      if (found == kPiecesPerGroup) return unrepresentable();
      eligible[found++] = &c;
    }
    if (found != kPiecesPerGroup) return unrepresentable();
    for (std::size_t g = 0; g < groups; ++g) {
      for (const auto* c : eligible) {
        const auto id = static_cast<std::uint32_t>(body_plan::kFirstTowerDebrisBody + pool.bodies.size());
        // The id range is reserved for tower debris, so the check runs before the host is asked to
        // create a body outside it.
        if (id >= body_plan::kFirstTowerDebrisBody + body_plan::kTowerDebrisBodies) return over_capacity();
        if (c->component_index >= product.components.size()) return unrepresentable();
        const float scale = f32(product.components[c->component_index].scale_permille) / 1000.0f;
        const auto shapes = tower_debris_shapes(*c, scale);
        if (!shapes) return std::unexpected(shapes.error());
        if (!debris_math::body_shapes_valid(*shapes)) return unrepresentable();
        if (auto r = host.create_physics_body(
                piece_spec(id, *shapes, tower_piece_mass(c->mass_class), body_plan::kGroupTowerDebris));
            !r) {
          return std::unexpected(MaterializationError::of_host(r.error()));
        }
        // Pieces wait switched off until spawn launches them.
        if (auto r = host.set_physics_body_active(id, false); !r) {
          return std::unexpected(MaterializationError::of_host(r.error()));
        }
        if (g > 255) return over_capacity();
        PhysicalTowerHeroDebrisBody body;
        body.body_id = id;
        body.product_index = product.index;
        body.component_index = c->component_index;
        body.group = static_cast<std::uint8_t>(g);
        pool.bodies.push_back(body);
      }
    }
  }
  return pool;
}

// Takes a free record, then an idle group of the socket's product, and commits pool state only
// after the host has accepted the whole launch. A repeated call for the same socket is not
// filtered out and uses up another record and group.
HostResult PhysicalTowerHeroDebris::spawn(qorv_host_api::PhysicsWorld& host,
                                          const qorv_arena_data::PreparedArenaData& arena, std::uint32_t socket,
                                          const TowerPendingImpact& impact) {
  if (bodies.empty()) return {};
  const auto record = std::find_if(destructions.begin(), destructions.end(),
                                   [](const TowerDebrisDestruction& d) { return d.tag == 0; });
  // Four outcomes are kept apart in this function: no pool does nothing, a full pool counts a drop
  // and succeeds, bad data is refused, and a host failure is passed on.
  if (record == destructions.end()) {
    count_dropped(dropped_spawns);
    return {};
  }
  const auto found = product_for_socket(arena, socket);
  if (!found || !has_destruction(*found->product)) return refused();
  const auto& product = *found->product;

  std::optional<std::uint8_t> group;
  for (std::uint8_t g = 0; g < kGroupsPerProduct && !group; ++g) {
    bool any = false;
    bool busy = false;
    for (const auto& b : bodies) {
      if (b.product_index != product.index || b.group != g) continue;
      any = true;
      busy = busy || b.in_use != 0;
    }
    // A product may own fewer than kGroupsPerProduct groups. A missing group has no busy body
    // either, so without the any flag it would look free and the member count below would refuse
    // the spawn.
    if (any && !busy) group = g;
  }
  if (!group) {
    count_dropped(dropped_spawns);
    return {};
  }
  std::array<std::size_t, kPiecesPerGroup> members{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i].product_index != product.index || bodies[i].group != *group) continue;
    if (count == kPiecesPerGroup) return std::unexpected(HostPhysicsError::Capacity);
    members[count++] = i;
  }
  // A group is launched complete or not at all, since the arrays below are indexed for the full
  // number of pieces.
  if (count != kPiecesPerGroup) return refused();

  // Every piece's launch is worked out before any body moves, so a refused
  // input leaves nothing flying without a record.
  const std::uint32_t seed = socket + kSpawnSeedBase;
  std::array<PhysicsTransform, kPiecesPerGroup> transforms{};
  std::array<PhysicsVector3, kPiecesPerGroup> spins{};
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    const auto* component = destruction_component(product, bodies[members[i]].component_index);
    if (component == nullptr) return refused();
    const auto transform = debris_transform(*found->socket, product, *component, seed, impact);
    if (!transform) return refused();
    // Repeats the sum in debris_transform, so a piece's throw and tumble draw on the same word. A
    // change to one formula needs the same change in the other.
    const std::uint32_t tumble_seed = seed + component->deterministic_seed + found->socket->index * 0x9E3779B9u;
    const auto spin = deterministic_tumble_angular_velocity(static_cast<std::uint8_t>(component->mass_class),
                                                            transform->linear_velocity, tumble_seed);
    if (!finite(spin)) return refused();
    transforms[i] = *transform;
    spins[i] = spin;
  }
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    if (auto r = launch(host, bodies[members[i]].body_id, transforms[i], spins[i]); !r) {
      // Includes the failing piece i, which may already have been changed by launch. Results of
      // the clean-up are ignored so that the caller receives the original error.
      for (std::size_t j = 0; j <= i; ++j) (void)host.set_physics_body_active(bodies[members[j]].body_id, false);
      return r;
    }
  }
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    auto& body = bodies[members[i]];
    body.in_use = 1;
    body.socket = socket;
    body.transform = transforms[i];
    body.angular_velocity = spins[i];
    body.tracking = DebrisTracking::launched();
  }
  *record = {1, product.index, socket, kLifetimeTicks, *group};
  return {};
}

// Runs once per tick. A record started with N ticks is counted down on N - 1 calls and retired on
// the Nth. Until then, pieces that are still tracked go through settle. A host error ends the call
// early, leaving later records untouched for that tick.
HostResult PhysicalTowerHeroDebris::step_lifetimes(qorv_host_api::PhysicsWorld& host) {
  for (auto& record : destructions) {
    if (record.tag == 0) continue;
    const auto belongs = [&](const PhysicalTowerHeroDebrisBody& b) {
      return b.product_index == record.product_index && b.group == record.group;
    };
    if (record.remaining_ticks <= 1) {
      // Bodies are switched off before any pool state is cleared. If the host fails midway, the
      // record and flags are still in place and the next call tries the whole group again.
      for (const auto& body : bodies) {
        if (!belongs(body)) continue;
        if (auto r = host.set_physics_body_active(body.body_id, false); !r) return r;
      }
      for (auto& body : bodies) {
        if (!belongs(body)) continue;
        body.in_use = 0;
        body.angular_velocity = {};
        body.tracking = {};
      }
      record = {};
      continue;
    }
    --record.remaining_ticks;
    for (auto& body : bodies) {
      if (!belongs(body) || body.in_use == 0 || !body.tracking.tracked()) continue;
      if (auto r = physical_ship_debris::settle(host, body.body_id, body.transform, body.angular_velocity,
                                                body.tracking, kAgeLimit);
          !r) {
        return r;
      }
    }
  }
  return {};
}

// Returns whether the id belongs to this pool, not whether the report was used. Reports for idle
// or untracked pieces are swallowed, so that late ones do not overwrite their state or go on to
// another pool.
bool PhysicalTowerHeroDebris::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  const auto body = std::find_if(bodies.begin(), bodies.end(),
                                 [&](const PhysicalTowerHeroDebrisBody& b) { return b.body_id == update.id; });
  if (body == bodies.end()) return false;
  if (body->in_use != 0 && body->tracking.tracked()) {
    physical_ship_debris::classify_report(update, body->transform, body->angular_velocity, body->tracking);
  }
  return true;
}

}  // namespace physical_tower_debris

// --- Deployables ---

namespace physical_deployable_debris {
namespace {

// The seeded fraction of rotation `r` of a 64-bit seed.
float seeded(std::uint64_t s, int r) {
  const std::uint64_t x = std::rotl(s, r);
  return veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(x ^ (x >> 32))) * 0x1p-32f;
}

// Quaternions take half the angle, hence 2000 instead of 1000: 90000 millidegrees become about
// 0.785 radians, which is 45 degrees.
float half_angle(std::int32_t millidegrees) { return (f32(millidegrees) * 0.017453292f) / 2000.0f; }

}  // namespace

// Derives one piece's starting pose and throw from the snapshot. Piece 0 keeps the pose's yaw.
// When there is a target, piece 1 follows the aim's yaw and piece 2 its yaw and pitch; otherwise
// both use the pose's yaw.
std::expected<DebrisMotion, HostPhysicsError> component_motion(const qorv_simulation::DeployableSnapshot& snapshot,
                                                               std::uint8_t piece) {
  if (piece > 2) return refused();
  PhysicsVector3 position{f32(snapshot.pose.x) / 1000.0f, f32(snapshot.pose.y) / 1000.0f,
                          f32(snapshot.pose.z) / 1000.0f};
  if (piece != 0) position.y = position.y + kUpperPieceLift;

  const bool mount_aim = snapshot.target.tag != qorv_simulation::DeployableTargetTag::None;
  qorv_host_api::PhysicsOrientation q;
  if (piece == 2 && mount_aim) {
    float sa = 0.0f, ca = 0.0f, sb = 0.0f, cb = 0.0f;
    ::sincosf(half_angle(snapshot.aim.yaw), &sa, &ca);
    ::sincosf((f32(snapshot.aim.pitch) * (-0.017453292f)) / 2000.0f, &sb, &cb);
    // Product of a yaw about y and a pitch about x, in that order, with pitch applied first. The
    // minus sign in the pitch angle makes positive pitch turn about -x.
    q = {ca * cb, ca * sb, sa * cb, -(sa * sb)};
  } else {
    const std::int32_t yaw = piece == 1 && mount_aim ? snapshot.aim.yaw : snapshot.pose.yaw;
    float s = 0.0f, c = 0.0f;
    ::sincosf(half_angle(yaw), &s, &c);
    q = {c, 0.0f, s, 0.0f};
  }
  // This is the squared length, which should be 1. The negated range test also rejects NaN, since
  // any comparison with NaN is false.
  const float norm = std::fma(q.w, q.w, std::fma(q.x, q.x, std::fma(q.y, q.y, q.z * q.z)));
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
      !(norm >= 0.999f && norm <= 1.001f)) {
    return refused();
  }

  // The second constant gives the three pieces of one deployable different seeds, and the sum
  // wraps modulo 2^64. The same id always yields the same motion.
  const std::uint64_t s = snapshot.id * 0x9E3779B97F4A7C15ull + std::uint64_t{piece} * 0xBF58476D1CE4E5B9ull;
  const float p = f32(std::uint32_t{piece});
  const float angle = seeded(s, 23) * 6.2831855f;
  const float speed = seeded(s, 40) * 10.0f + 10.0f;
  // Higher pieces fly faster. With both fractions at 0.5, piece 2 gets 3 * 2 + 15 = 21
  // horizontally and 4 * 2 + 23 = 31 upwards.
  const float horizontal = 3.0f * p + speed;
  const float up = 4.0f * p + (seeded(s, 54) * 12.0f + 17.0f);
  float sin_angle = 0.0f, cos_angle = 0.0f;
  ::sincosf(angle, &sin_angle, &cos_angle);
  const PhysicsVector3 velocity{sin_angle * horizontal, up, cos_angle * horizontal};
  // Maps a fraction from 0..1 to -1..1 and then scales it, so the spin stays within 2.8 about x
  // and z and 3.5 about y.
  const PhysicsVector3 spin{((seeded(s, 30) + seeded(s, 30)) - 1.0f) * 2.8f,
                            ((seeded(s, 46) + seeded(s, 46)) - 1.0f) * 3.5f,
                            ((seeded(s, 0) + seeded(s, 0)) - 1.0f) * 2.8f};
  if (!finite(velocity) || !finite(position) || !finite(spin)) return refused();
  DebrisMotion out;
  out.transform = {position, q, velocity};
  out.angular_velocity = spin;
  return out;
}

// Finds the positions of a group's three bodies in pool order. More than three gives Capacity,
// tested before the array would overflow, and fewer gives InvalidArgument.
std::expected<std::array<std::size_t, 3>, HostPhysicsError> PhysicalDeployableHeroDebris::pool_indices(
    std::span<const PhysicalDeployableHeroDebrisBody> bodies, std::uint8_t group) {
  std::array<std::size_t, 3> found{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i].group != group) continue;
    if (count == 3) return std::unexpected(HostPhysicsError::Capacity);
    found[count++] = i;
  }
  if (count < 3) return refused();
  return found;
}

std::expected<PhysicalDeployableHeroDebris, MaterializationError> materialize_deployable_debris(
    qorv_host_api::PhysicsWorld& host) {
  PhysicalDeployableHeroDebris pool;
  pool.bodies.reserve(kGroups * kPiecesPerGroup);
  for (std::size_t k = 0; k < kGroups; ++k) {
    for (std::uint8_t piece = 0; piece < kPiecesPerGroup; ++piece) {
      // Ids are packed by group, so group 2 piece 1 is the first id plus 7. The literal 3 has to
      // match kPiecesPerGroup, or ids would collide or leave gaps.
      const auto id = static_cast<std::uint32_t>(body_plan::kFirstDeployableDebrisBody + 3 * k + piece);
      const PhysicsShape shape[] = {{kPieces[piece].centre, kPieces[piece].half_extents, PhysicsShape::kBox}};
      if (auto r = host.create_physics_body(piece_spec(id, shape, kPieces[piece].mass, body_plan::kGroupDeployableDebris));
          !r) {
        return std::unexpected(MaterializationError::of_host(r.error()));
      }
      if (auto r = host.set_physics_body_active(id, false); !r) {
        return std::unexpected(MaterializationError::of_host(r.error()));
      }
      PhysicalDeployableHeroDebrisBody body;
      body.body_id = id;
      body.piece = piece;
      body.group = static_cast<std::uint8_t>(k);
      pool.bodies.push_back(body);
    }
  }
  return pool;
}

// Works like the tower spawn, with any idle group serving any deployable because the groups are
// built alike.
HostResult PhysicalDeployableHeroDebris::spawn(qorv_host_api::PhysicsWorld& host,
                                               const qorv_simulation::DeployableSnapshot& snapshot) {
  // Without a pool (hero debris off) a destroyed deployable throws nothing.
  if (bodies.empty()) return {};
  // A deployable already flying is ignored, so repeated reports of one destruction throw a single
  // set of pieces. Checking this before looking for a free record also keeps repeats out of the
  // dropped count.
  for (const auto& d : destructions) {
    if (d.tag == 1 && d.deployable_id == snapshot.id) return {};
  }
  const auto record = std::find_if(destructions.begin(), destructions.end(),
                                   [](const DeployableDebrisDestruction& d) { return d.tag == 0; });
  if (record == destructions.end()) {
    count_dropped(dropped_spawns);
    return {};
  }
  std::optional<std::size_t> group;
  for (std::size_t k = 0; k < kGroups && !group; ++k) {
    const bool busy = std::any_of(bodies.begin(), bodies.end(), [&](const PhysicalDeployableHeroDebrisBody& b) {
      return b.group == k && b.in_use != 0;
    });
    if (!busy) group = k;
  }
  if (!group) {
    count_dropped(dropped_spawns);
    return {};
  }
  const auto members = pool_indices(bodies, static_cast<std::uint8_t>(*group));
  if (!members) return std::unexpected(members.error());

  // Every piece's launch is worked out before any body moves.
  std::array<DebrisMotion, kPiecesPerGroup> motions{};
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    const auto m = component_motion(snapshot, bodies[(*members)[i]].piece);
    if (!m) return refused();
    motions[i] = *m;
  }
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    const auto& m = motions[i];
    if (auto r = launch(host, bodies[(*members)[i]].body_id, m.transform, m.angular_velocity); !r) {
      // Switches off the pieces launched so far, including the one that failed. Pool state has not
      // been touched yet, so the group still counts as idle.
      for (std::size_t j = 0; j <= i; ++j) (void)host.set_physics_body_active(bodies[(*members)[j]].body_id, false);
      return r;
    }
  }
  if (*group > 255) return std::unexpected(HostPhysicsError::Capacity);
  for (std::size_t i = 0; i < kPiecesPerGroup; ++i) {
    auto& body = bodies[(*members)[i]];
    body.in_use = 1;
    body.deployable_id = snapshot.id;
    body.transform = motions[i].transform;
    body.angular_velocity = motions[i].angular_velocity;
    body.team = static_cast<std::uint8_t>(snapshot.team);
  }
  *record = {1, snapshot.id, kLifetimeTicks, static_cast<std::uint8_t>(*group)};
  return {};
}

// Only counts down and retires; unlike tower pieces, these do not go through settle. A record at 1
// tick or less is retired on this call.
HostResult PhysicalDeployableHeroDebris::step_lifetimes(qorv_host_api::PhysicsWorld& host) {
  for (auto& record : destructions) {
    if (record.tag == 0) continue;
    if (record.remaining_ticks > 1) {
      --record.remaining_ticks;
      continue;
    }
    // Switching off precedes clearing here too, so a host error leaves the record in place for
    // another attempt on the next call.
    for (const auto& body : bodies) {
      if (body.group != record.group) continue;
      if (auto r = host.set_physics_body_active(body.body_id, false); !r) return r;
    }
    for (auto& body : bodies) {
      if (body.group != record.group) continue;
      body.in_use = 0;
      body.transform = {};
      body.angular_velocity = {};
    }
    record = {};
  }
  return {};
}

// Copies the host's motion unfiltered while the piece is in use. A report for an idle piece is
// still claimed but changes nothing, which keeps the cleared transform from being overwritten.
bool PhysicalDeployableHeroDebris::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  const auto body = std::find_if(bodies.begin(), bodies.end(),
                                 [&](const PhysicalDeployableHeroDebrisBody& b) { return b.body_id == update.id; });
  if (body == bodies.end()) return false;
  if (body->in_use != 0) {
    body->transform = {update.position, update.orientation, update.linear_velocity};
    body->angular_velocity = update.angular_velocity;
  }
  return true;
}

}  // namespace physical_deployable_debris

// Offers the report to each pool in turn and stops at the first that owns the body id. This
// depends on the pools using separate id ranges. An id that the ships do not recognise either is
// dropped silently.
void CosmeticPhysicsEvents::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  if (towers_.body_updated(update)) return;
  if (deployables_.body_updated(update)) return;
  (void)ships_.body_updated(update);
}

}  // namespace qorv_runtime
