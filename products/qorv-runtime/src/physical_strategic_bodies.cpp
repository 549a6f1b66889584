/*
 * Builds the physics bodies of an arena's towers, relay shields, hangars and deployables, then
 * switches them on and off to follow the match. materialize must run first: it derives shapes and
 * transforms from the arena, creates the bodies inactive and lists them in bodies_. synchronize
 * compares that list with the match and calls the host where a body must move or switch.
 * record_tower_impact stores a hit that synchronize later hands to the tower's debris.
 * strategic_target_point reuses the same geometry functions, so its points agree with the bodies.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::physical_ship_world {
namespace {

using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_simulation::f32_from_bits;
using Error = PhysicalArenaMaterializationError;
using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::u32_to_f32;

// Two to the 24th: up to this size a float holds each whole number exactly, so the conversion in
// coordinate loses nothing. 16'777'217 would already round to 16'777'216.
constexpr std::int32_t kCoordinateLimit = 16'777'216;
constexpr std::uint32_t kTileSizeLimit = 16'777'216;

const auto kInvalid = Error::of(Error::Kind::InvalidCollisionPrimitive);
// The presence tag of a pending tower impact.
constexpr std::uint32_t kPendingImpactPresent = 1;

// NaN fails the first comparison and infinity the second test, so one call rejects zero, negative
// and non-finite sizes.
bool positive_finite(float v) { return v > 0.0f && std::isfinite(v); }

std::expected<float, Error> tile_size(const qorv_arena_data::PreparedArenaData& arena) {
  if (arena.tile_size > kTileSizeLimit) return std::unexpected(kInvalid);
  const float s = u32_to_f32(arena.tile_size);
  if (!positive_finite(s)) return std::unexpected(kInvalid);
  return s;
}

std::expected<float, Error> coordinate(std::int32_t value) {
  if (value < -kCoordinateLimit || value > kCoordinateLimit) return std::unexpected(kInvalid);
  return i128_to_f32(value);
}

struct TowerBox {
  float h = 0.0f;
  float w = 0.0f;
};

// Half height is 0.4 and half width 0.3 of the tile size, each scaled by two thirds. A tile size
// of 3 gives h about 0.8 and w about 0.6, a box about 1.6 high and 1.2 wide.
std::expected<TowerBox, Error> tower_box(const qorv_arena_data::PreparedArenaData& arena) {
  const auto s = tile_size(arena);
  if (!s) return std::unexpected(s.error());
  const float two_thirds = f32_from_bits(0x3F2AAAABu);
  const float h = (f32_from_bits(0x3ECCCCCDu) * *s) * two_thirds;
  const float w = (*s * f32_from_bits(0x3E99999Au)) * two_thirds;
  if (!positive_finite(h) || !positive_finite(w)) return std::unexpected(kInvalid);
  return TowerBox{h, w};
}

PhysicsTransform at(float x, float y, float z) {
  PhysicsTransform t;
  t.position = {x, y, z};
  return t;
}

std::expected<PhysicsShape, Error> valid(PhysicsShape shape) {
  if (!shape.is_valid()) return std::unexpected(kInvalid);
  return shape;
}

// Null means the socket names no assembly or one past the end of the list. Callers treat both
// alike: the shield falls back to the tower box and the collision start to zero.
const qorv_arena_data::ArenaInfrastructureProduct* assembly_of(const qorv_arena_data::PreparedArenaData& arena,
                                                               const qorv_arena_data::ArenaSocket& socket) {
  if (!socket.deployment_assembly_index) return nullptr;
  if (*socket.deployment_assembly_index >= arena.infrastructure_products.size()) return nullptr;
  return &arena.infrastructure_products[*socket.deployment_assembly_index];
}

// The offset sum of a part and its parents, millimetres; none when the
// chain leaves the list, overflows or does not end.
std::optional<std::array<std::int32_t, 3>> part_position(const qorv_arena_data::ArenaInfrastructureProduct& assembly,
                                                         std::size_t part) {
  const auto& parts = assembly.components;
  std::array<std::int64_t, 3> sum{};
  std::optional<std::size_t> current = part;
  std::size_t visited = 0;
  while (current) {
    // A chain without a loop visits each part at most once, so one visit more than there are parts
    // proves a loop: with three parts, the fourth visit ends the walk. The range test also catches
    // the past-the-end position set below for a missing parent.
    if (*current >= parts.size() || ++visited > parts.size()) return std::nullopt;
    const auto& c = parts[*current];
    sum[0] += c.final_x_millimeters;
    sum[1] += c.final_y_millimeters;
    sum[2] += c.final_z_millimeters;
    // Checked after each part, so the 64-bit sums can't overflow and the final casts are exact. A
    // partial sum out of range fails even if a later parent would bring it back.
    for (const std::int64_t v : sum) {
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
    }
    current.reset();
    if (c.parent_index) {
      // The parent is the first part carrying that index; a missing one ends the fit.
      std::size_t found = parts.size();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].index == *c.parent_index) {
          found = i;
          break;
        }
      }
      current = found;
    }
  }
  return std::array<std::int32_t, 3>{static_cast<std::int32_t>(sum[0]), static_cast<std::int32_t>(sum[1]),
                                     static_cast<std::int32_t>(sum[2])};
}

struct FittedBox {
  std::array<float, 3> offset{};
  float radius = 0.0f;
};

// The box around the assembly's parts of class 4 and above (tower frame,
// energy, crown and beacon).
std::optional<FittedBox> fit_assembly(const qorv_arena_data::ArenaInfrastructureProduct& assembly) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::array<float, 3> lo{inf, inf, inf};
  std::array<float, 3> hi{-inf, -inf, -inf};
  for (std::size_t i = 0; i < assembly.components.size(); ++i) {
    const auto& part = assembly.components[i];
    if (static_cast<std::uint8_t>(part.role) < 4) continue;
    const auto position = part_position(assembly, i);
    if (!position) return std::nullopt;
    const std::array<float, 3> c{i128_to_f32((*position)[0]) / 1000.0f, i128_to_f32((*position)[1]) / 1000.0f,
                                 i128_to_f32((*position)[2]) / 1000.0f};
    // Scale is in thousandths and applies to the half extents only, not to the position: a half
    // extent of 500 mm at scale 2000 becomes 1.0.
    const float k = i128_to_f32(part.scale_permille) / 1000.0f;
    std::array<float, 3> e{(i128_to_f32(part.local_half_extent_x_millimeters) / 1000.0f) * k,
                           (i128_to_f32(part.local_half_extent_y_millimeters) / 1000.0f) * k,
                           (i128_to_f32(part.local_half_extent_z_millimeters) / 1000.0f) * k};
    // An odd number of quarter turns lays the part's x side along z, so the two half extents trade
    // places; an even number leaves the box as it was.
    if (part.yaw_quarter_turns % 2 != 0) std::swap(e[0], e[2]);
    for (int a = 0; a < 3; ++a) {
      const float low = c[a] - e[a];
      const float high = c[a] + e[a];
      const float new_lo = std::fmin(lo[a], low);
      const float new_hi = std::fmax(hi[a], high);
      if (!std::isnan(new_lo)) lo[a] = new_lo;
      if (!std::isnan(new_hi)) hi[a] = new_hi;
    }
  }
  // The lower bounds are still infinite when no part qualified; without this exit the centre below
  // would come out as NaN.
  if (std::isinf(lo[0]) || std::isinf(lo[1]) || std::isinf(lo[2])) return std::nullopt;
  FittedBox box;
  std::array<float, 3> hs{};
  for (int a = 0; a < 3; ++a) {
    box.offset[a] = (hi[a] + lo[a]) * 0.5f;
    hs[a] = (hi[a] - lo[a]) * 0.5f;
  }
  // Half the box diagonal, so the sphere reaches the corners. Bounds of (-1, 0, -1) and (1, 4, 1)
  // give offset (0, 2, 0), half sizes (1, 2, 1) and a radius of sqrt(6), about 2.45.
  box.radius = std::sqrt(std::fma(hs[0], hs[0], std::fma(hs[1], hs[1], hs[2] * hs[2])));
  return box;
}

std::expected<void, Error> host_result(std::expected<void, HostPhysicsError> r) {
  if (!r) return std::unexpected(Error::of_host(r.error()));
  return {};
}

qorv_host_api::PhysicsBodySpec structure_spec(std::uint32_t id, std::span<const PhysicsShape> shape,
                                              const PhysicsTransform& transform, std::uint32_t group,
                                              std::uint32_t mask, bool no_response) {
  qorv_host_api::PhysicsBodySpec spec;
  spec.id = id;
  spec.shapes = shape;
  spec.initial_transform = transform;
  spec.mass = 0.0f;
  spec.collision_group = group;
  spec.collision_mask = mask;
  spec.no_contact_response = no_response;
  return spec;
}

// Creates one structure body and switches it off.
std::expected<std::uint32_t, Error> create_inactive(qorv_host_api::PhysicsWorld& host,
                                                    body_plan::BodyIdCounter& counter, const PhysicsShape& shape,
                                                    const PhysicsTransform& transform, std::uint32_t group,
                                                    std::uint32_t mask, bool no_response) {
  // Ids are taken in call order, so the order of creation in materialize decides which body gets
  // which id. A counter that has none to give is reported as Capacity.
  const auto id = counter.take();
  if (!id) return std::unexpected(Error::of(Error::Kind::Capacity));
  const PhysicsShape shapes[] = {shape};
  if (auto r = host_result(host.create_physics_body(structure_spec(*id, shapes, transform, group, mask, no_response)));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = host_result(host.set_physics_body_active(*id, false)); !r) return std::unexpected(r.error());
  return *id;
}

std::optional<std::uint8_t> hangar_team(const qorv_arena_data::ArenaHangar& hangar) {
  if (hangar.team_slot == "team-a") return 0;
  if (hangar.team_slot == "team-b") return 1;
  return std::nullopt;
}

bool increment(std::uint32_t& count) {
  if (count == std::numeric_limits<std::uint32_t>::max()) return false;
  ++count;
  return true;
}

}  // namespace

namespace strategic_geometry {

// The box centre is raised by its half height, so the box stands on the transform's y instead of
// being centred on it.
Result tower_shape(const qorv_arena_data::PreparedArenaData& arena) {
  const auto box = tower_box(arena);
  if (!box) return std::unexpected(box.error());
  return valid(PhysicsShape::try_new({0.0f, box->h, 0.0f}, {box->w, box->h, box->w}, PhysicsShape::kBox));
}

// Half height is 0.3 and half width 0.36 of the tile size: a tile size of 10 gives a box 6 high
// and 7.2 wide, again standing on the transform's y.
Result hangar_shape(const qorv_arena_data::PreparedArenaData& arena) {
  const auto s = tile_size(arena);
  if (!s) return std::unexpected(s.error());
  const float h = 0.3f * *s;
  const float w = *s * f32_from_bits(0x3EB851ECu);
  if (!positive_finite(h) || !positive_finite(w)) return std::unexpected(kInvalid);
  return valid(PhysicsShape::try_new({0.0f, h, 0.0f}, {w, h, w}, PhysicsShape::kBox));
}

TransformResult tower_transform(const qorv_arena_data::PreparedArenaData& arena,
                                const qorv_arena_data::ArenaSocket& socket) {
  const auto s = tile_size(arena);
  if (!s) return std::unexpected(s.error());
  const auto x = coordinate(socket.world_x);
  const auto z = coordinate(socket.world_z);
  if (!x || !z) return std::unexpected(kInvalid);
  // Default height for a socket without its own: 0.155 of the tile size, so 1.55 for a tile size
  // of 10. A given world_y replaces it and isn't added to it.
  float y = *s * f32_from_bits(0x3E1EB852u);
  if (socket.world_y) {
    const auto world_y = coordinate(*socket.world_y);
    if (!world_y) return std::unexpected(kInvalid);
    y = *world_y;
  }
  return at(*x, y, *z);
}

TransformResult hangar_transform(const qorv_arena_data::PreparedArenaData& arena,
                                 const qorv_arena_data::ArenaHangar& hangar) {
  const auto s = tile_size(arena);
  if (!s) return std::unexpected(s.error());
  if (hangar.root_socket_index >= arena.sockets.size()) return std::unexpected(kInvalid);
  const auto& root = arena.sockets[hangar.root_socket_index];
  // Each axis falls back on its own: a missing compiled x or z takes the root socket's value, a
  // missing y takes 0.
  const auto x = coordinate(hangar.compiled_objective_world_x.value_or(root.world_x));
  const auto z = coordinate(hangar.compiled_objective_world_z.value_or(root.world_z));
  const auto y = coordinate(hangar.compiled_objective_world_y.value_or(0));
  if (!x || !z || !y) return std::unexpected(kInvalid);
  return at(*x, *y + *s * f32_from_bits(0x3DA3D70Au), *z);
}

PhysicsTransform deployable_transform(const qorv_simulation::DeployableSnapshot& snapshot) {
  PhysicsTransform t = at(i128_to_f32(snapshot.pose.x) / 1000.0f, i128_to_f32(snapshot.pose.y) / 1000.0f,
                          i128_to_f32(snapshot.pose.z) / 1000.0f);
  // Yaw is in thousandths of a degree. The factor is pi / 180, and the divisor 2000 joins the 1000
  // of the unit with the 2 of the quaternion's half angle: a yaw of 90000 gives about 0.785, an
  // eighth of a turn.
  const float half = veva_varu::numeric::f64_to_f32(
      (veva_varu::numeric::i64_to_f64(snapshot.pose.yaw) * 0.017453292519943295) / 2000.0);
  t.orientation = {std::cos(half), 0.0f, std::sin(half), 0.0f};
  return t;
}

Result deployable_solid_shape(const qorv_simulation::DeployableTuning& tuning) {
  const float hx = u32_to_f32(tuning.footprint_half_width_mm) / 1000.0f;
  const float hy = u32_to_f32(tuning.footprint_height_mm) / 1000.0f;
  const float hz = u32_to_f32(tuning.footprint_half_depth_mm) / 1000.0f;
  if (!positive_finite(hx) || !positive_finite(hy) || !positive_finite(hz)) return std::unexpected(kInvalid);
  return valid(PhysicsShape::try_new({0.0f, hy, 0.0f}, {hx, hy, hz}, PhysicsShape::kBox));
}

// Puts the shield sphere around the assembly if that can be fitted, else around the tower box. The
// shape is centred on its own origin and the offset goes into the transform, so the transform's
// position is the sphere's centre; strategic_target_point relies on that.
std::expected<RelayShieldGeometry, Error> relay_shield_geometry(
    const qorv_arena_data::PreparedArenaData& arena, const qorv_arena_data::ArenaSocket& socket,
    const qorv_arena_data::ArenaInfrastructureProduct* assembly, std::uint16_t margin_permille) {
  const auto box = tower_box(arena);
  if (!box) return std::unexpected(box.error());
  const std::optional<FittedBox> fitted = assembly != nullptr ? fit_assembly(*assembly) : std::nullopt;
  const FittedBox sphere =
      fitted ? *fitted
             : FittedBox{{0.0f, box->h, 0.0f}, std::sqrt(std::fma(box->w, box->w, std::fma(box->h, box->h, box->w * box->w)))};
  // A margin of 1000 keeps the fitted radius and 1100 adds a tenth; a margin of 0 gives a radius
  // of 0, which is refused below.
  const float radius = (u32_to_f32(margin_permille) * sphere.radius) / 1000.0f;
  auto transform = tower_transform(arena, socket);
  if (!transform) return std::unexpected(transform.error());
  transform->position.x = transform->position.x + sphere.offset[0];
  transform->position.y = transform->position.y + sphere.offset[1];
  transform->position.z = transform->position.z + sphere.offset[2];
  const auto& p = transform->position;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !positive_finite(radius)) {
    return std::unexpected(kInvalid);
  }
  const auto shape = valid(PhysicsShape::try_new({0.0f, 0.0f, 0.0f}, {radius, radius, radius}, PhysicsShape::kSphere));
  if (!shape) return std::unexpected(shape.error());
  return RelayShieldGeometry{*transform, *shape};
}

}  // namespace strategic_geometry

// Creation order is fixed: tower and shield for each socket that isn't a hangar root, then the
// hangars, then placement and solid for each deployable slot. A failure returns at once and
// doesn't undo the bodies made so far.
std::expected<void, Error> PhysicalStrategicBodies::materialize(qorv_host_api::PhysicsWorld& host,
                                                                const qorv_arena_data::PreparedArenaData& arena,
                                                                const qorv_simulation::MatchRules& rules,
                                                                const qorv_simulation::DeployableTuning& tuning,
                                                                body_plan::BodyIdCounter& counter) {
  using namespace strategic_geometry;
  bodies_.clear();
  bodies_.reserve(arena.sockets.size() * 2 + arena.hangars.size() + 2 * qorv_simulation::kDeployableSlots);
  for (std::size_t index = 0; index < arena.sockets.size(); ++index) {
    const auto& socket = arena.sockets[index];
    if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) continue;
    // Both numbers are stored in 16 bits below; without this test the casts would cut larger
    // values, so 65536 would become 0.
    if (socket.index > 0xFFFFu || index > 0xFFFFu) return std::unexpected(kInvalid);
    const auto* assembly = assembly_of(arena, socket);
    std::uint16_t start_permille = 0;
    if (assembly != nullptr) {
      if (assembly->collision_start_permille < 0 || assembly->collision_start_permille > 0xFFFF) {
        return std::unexpected(kInvalid);
      }
      start_permille = static_cast<std::uint16_t>(assembly->collision_start_permille);
    }
    const auto transform = tower_transform(arena, socket);
    if (!transform) return std::unexpected(transform.error());
    const auto shape = tower_shape(arena);
    if (!shape) return std::unexpected(shape.error());
    const auto tower = create_inactive(host, counter, *shape, *transform, body_plan::kGroupStructures,
                                       body_plan::kMaskTower, false);
    if (!tower) return std::unexpected(tower.error());
    PhysicalStrategicBody body;
    body.last_deployable_state = 0;
    // socket is the position in arena.sockets, while socket_index is the number the socket
    // carries, which synchronize uses to look up the network's sockets. The two may differ.
    body.socket = static_cast<std::uint16_t>(index);
    body.socket_index = static_cast<std::uint16_t>(socket.index);
    body.kind = StrategicBodyKind::Tower;
    body.collision_start_permille = start_permille;
    body.body_id = *tower;
    bodies_.push_back(body);
    if (!increment(towers_)) return std::unexpected(Error::of(Error::Kind::Capacity));

    const auto shield = relay_shield_geometry(arena, socket, assembly, rules.relay_shield_margin_permille);
    if (!shield) return std::unexpected(shield.error());
    const auto shield_id = create_inactive(host, counter, shield->shape, shield->transform, body_plan::kGroupShields,
                                           body_plan::kMaskRelayShield, true);
    if (!shield_id) return std::unexpected(shield_id.error());
    // The record is reused for the shield, so it keeps the tower's socket numbers. bodies_ already
    // holds its own copy of the tower, which these changes don't touch.
    body.last_deployable_state = 1;
    body.kind = StrategicBodyKind::RelayShield;
    body.collision_start_permille = 0;
    body.body_id = *shield_id;
    bodies_.push_back(body);
    if (!increment(relay_shields_)) return std::unexpected(Error::of(Error::Kind::Capacity));
  }
  for (const auto& hangar : arena.hangars) {
    const auto team = hangar_team(hangar);
    if (!team) return std::unexpected(kInvalid);
    const auto transform = hangar_transform(arena, hangar);
    if (!transform) return std::unexpected(transform.error());
    const auto shape = hangar_shape(arena);
    if (!shape) return std::unexpected(shape.error());
    const auto id = create_inactive(host, counter, *shape, *transform, body_plan::kGroupStructures,
                                    body_plan::kMaskHangar, false);
    if (!id) return std::unexpected(id.error());
    PhysicalStrategicBody body;
    body.last_deployable_state = 2;
    body.last_deployable_phase = *team;
    body.kind = StrategicBodyKind::Hangar;
    body.team = *team;
    body.body_id = *id;
    bodies_.push_back(body);
    if (!increment(hangars_)) return std::unexpected(Error::of(Error::Kind::Capacity));
  }
  // Deployable bodies: a placement and a solid per slot, at the origin.
  const PhysicsShape placement =
      PhysicsShape::try_new({0.0f, 0.75f, 0.0f}, {1.5f, 0.75f, 1.5f}, PhysicsShape::kBox);
  const auto solid = deployable_solid_shape(tuning);
  if (!solid) return std::unexpected(solid.error());
  for (std::uint64_t slot = 0; slot < qorv_simulation::kDeployableSlots; ++slot) {
    const auto placement_id = create_inactive(host, counter, placement, PhysicsTransform{}, body_plan::kGroupStructures,
                                              body_plan::kMaskDeployablePlacement, true);
    if (!placement_id) return std::unexpected(placement_id.error());
    PhysicalStrategicBody body;
    body.kind = StrategicBodyKind::DeployablePlacement;
    body.deployable_slot = slot;
    body.body_id = *placement_id;
    bodies_.push_back(body);
    const auto solid_id = create_inactive(host, counter, *solid, PhysicsTransform{}, body_plan::kGroupStructures,
                                          body_plan::kMaskDeployableSolid, false);
    if (!solid_id) return std::unexpected(solid_id.error());
    body.kind = StrategicBodyKind::DeployableSolid;
    body.body_id = *solid_id;
    bodies_.push_back(body);
  }
  return {};
}

// Deployable debris comes first, since it needs previous_ from the last call; then each body's
// wanted state is worked out and sent to the host if it differs. An error returns at once and
// leaves later bodies as they were.
std::expected<void, Error> PhysicalStrategicBodies::synchronize(qorv_host_api::PhysicsWorld& host,
                                                                const qorv_simulation::PowerGridMatch& match,
                                                                const qorv_arena_data::PreparedArenaData& arena,
                                                                HeroDebrisPools& debris) {
  using qorv_simulation::DeployableOccupancy;
  using qorv_simulation::DeployablePhase;
  const auto& field = match.deployables();
  DeployableSnapshots current{};
  std::size_t next = 0;
  for (const auto& slot : field.slots()) {
    if (slot.occupancy == DeployableOccupancy::Empty) continue;
    // Packed without gaps: slots of empty, A, B give a list starting A, B. A body's
    // deployable_slot is thus a place in this list, and a deployable can pass to another body when
    // an earlier slot empties. The id test below notices that and moves the body.
    current[next++] = slot.snapshot(field.tuning());
  }
  // Deployables destroyed since the last call throw their debris (nothing
  // while hero debris is off); a cancelled one only switches off below.
  for (const auto& entry : current) {
    if (!entry || entry->id == 0 || entry->phase != DeployablePhase::Destroyed) continue;
    // Matched by id, because list places shift between calls. An id not seen last time throws
    // nothing, nor does one whose earlier phase value was above 2, so debris comes from the change
    // to Destroyed and not from the state itself.
    const auto old = std::find_if(previous_.begin(), previous_.end(),
                                  [&](const auto& o) { return o && o->id == entry->id; });
    if (old == previous_.end() || static_cast<std::uint8_t>((*old)->phase) > 2) continue;
    if (auto r = host_result(debris.deployable.spawn(host, *entry)); !r) return r;
  }
  // Replaced only after the spawns succeed; an error return above keeps the old snapshots for the
  // next comparison.
  previous_ = current;

  const auto& network = match.network();
  const auto sockets = network.sockets();
  for (PhysicalStrategicBody& body : bodies_) {
    bool desired = false;
    bool tower_destroyed = false;
    switch (body.kind) {
      case StrategicBodyKind::Tower: {
        if (body.socket_index < sockets.size()) {
          const auto& s = sockets[body.socket_index];
          const bool structure = s.structure != qorv_simulation::PowerGridStructureKind::None;
          // Collision begins once building reaches the assembly's start: with a start of 400,
          // progress 399 leaves the body off and 400 turns it on.
          desired = structure && s.progress_permille >= body.collision_start_permille;
          // Destroyed means more than gone: the body was active until now, the structure has
          // vanished, its hull is 0 and a cooldown runs. A structure missing without these signs
          // is switched off with no debris.
          tower_destroyed = body.active && !structure && s.hull == 0 && s.cooldown_ticks != 0;
        }
        break;
      }
      case StrategicBodyKind::RelayShield:
        desired = body.socket_index < sockets.size() && sockets[body.socket_index].shield != 0;
        break;
      case StrategicBodyKind::Hangar: {
        const std::size_t side = body.team;
        // side < 2 stands first because the lookups after it use side as an index. The body is
        // wanted only while the hangar has integrity left and its defence is Exposed at the
        // current tick.
        desired = side < 2 && network.hangars()[side].integrity != 0 &&
                  network.hangar_defence(side, match.tick()) == qorv_simulation::HangarDefence::Exposed;
        break;
      }
      case StrategicBodyKind::DeployablePlacement:
      case StrategicBodyKind::DeployableSolid: {
        const auto& entry = current[body.deployable_slot];
        if (!entry) {
          if (body.active) {
            if (auto r = host_result(host.set_physics_body_active(body.body_id, false)); !r) return r;
            body.active = false;
          }
          // Forgets the last occupant, so a deployable that later takes this place isn't taken for
          // unchanged, even at the same position.
          body.last_deployable_state = kDeployableSlotEmpty;
          continue;
        }
        const auto flag = static_cast<std::uint8_t>(entry->occupancy);
        const std::array<std::int32_t, 3> position{entry->pose.x, entry->pose.y, entry->pose.z};
        const bool unchanged = body.last_deployable_state == kDeployableSlotSeen && body.last_deployable_phase == flag &&
                               body.last_deployable_id == entry->id && body.last_deployable_position == position;
        if (!unchanged) {
          // Switched off before the move; the shared step after the switch turns it on at the new
          // place if wanted. The remembered values are written only once the host accepts the
          // transform, so a failed move is tried again on the next call.
          if (body.active) {
            if (auto r = host_result(host.set_physics_body_active(body.body_id, false)); !r) return r;
            body.active = false;
          }
          if (auto r = host_result(
                  host.set_physics_body_transform(body.body_id, strategic_geometry::deployable_transform(*entry)));
              !r) {
            return r;
          }
          body.last_deployable_state = kDeployableSlotSeen;
          body.last_deployable_phase = flag;
          body.last_deployable_position = position;
          body.last_deployable_id = entry->id;
        }
        const auto phase = static_cast<std::uint8_t>(entry->phase);
        // The placement body needs occupancy value 0 and the solid one value 1, so the pair is
        // never wanted at once. The placement also needs phase 0, while the solid stays through
        // phases 0 to 2.
        desired = body.kind == StrategicBodyKind::DeployablePlacement
                      ? phase == 0 && flag == 0
                      : flag == 1 && phase < 3;
        break;
      }
    }
    if (desired == body.active) continue;
    if (auto r = host_result(host.set_physics_body_active(body.body_id, desired)); !r) return r;
    body.active = desired;
    if (body.kind == StrategicBodyKind::Tower || body.kind == StrategicBodyKind::RelayShield ||
        body.kind == StrategicBodyKind::Hangar) {
      // A destroyed tower's pieces take the impact that last struck it.
      const auto impact = physical_tower_debris::TowerPendingImpact::from_bytes(body.pending_impact_tag,
                                                                                body.pending_impact);
      // Cleared on each switch, on or off, after the impact was read above, so a hit on one tower
      // can't shape the debris of the next one on that socket.
      body.pending_impact_tag = 0;
      // Only a tower product has debris to throw: a power core on a utility
      // socket falls without debris.
      if (tower_destroyed && physical_tower_debris::product_for_socket(arena, body.socket_index)) {
        // Runs after the tower body was switched off, so the pieces don't start inside its active
        // box.
        if (auto r = host_result(debris.tower.spawn(host, arena, body.socket_index, impact)); !r) return r;
      }
    }
  }
  return {};
}

// A later hit overwrites an earlier one, so the debris gets the last impact before the fall.
// Inactive towers take none, and false tells the caller nothing was stored. socket is matched
// against the number the socket carries.
bool PhysicalStrategicBodies::record_tower_impact(std::uint16_t socket, const StrategicImpact& impact) {
  for (PhysicalStrategicBody& body : bodies_) {
    if (body.kind != StrategicBodyKind::Tower || body.socket_index != socket || !body.active) continue;
    const physical_tower_debris::TowerPendingImpact pending{kPendingImpactPresent, impact.position, impact.direction,
                                                            impact.speed};
    pending.to_bytes(body.pending_impact);
    body.pending_impact_tag = pending.presence;
    return true;
  }
  return false;
}

// Reads without consuming: the impact stays until synchronize next switches that tower. Empty
// means no such tower or no stored hit.
std::optional<StrategicImpact> PhysicalStrategicBodies::pending_tower_impact(std::uint16_t socket) const {
  for (const PhysicalStrategicBody& body : bodies_) {
    if (body.kind != StrategicBodyKind::Tower || body.socket_index != socket) continue;
    const auto pending = physical_tower_debris::TowerPendingImpact::from_bytes(body.pending_impact_tag,
                                                                               body.pending_impact);
    if (!pending.present()) continue;
    return StrategicImpact{pending.position, pending.direction, pending.speed};
  }
  return std::nullopt;
}

// Gives the centre of the target's collision body. An empty point means the arena has no such
// target, an error that its geometry can't be built. Match state isn't consulted, so a structure
// that isn't standing has a point too.
std::expected<std::optional<std::array<float, 3>>, Error> strategic_target_point(
    const qorv_arena_data::PreparedArenaData& arena, const qorv_simulation::MatchRules& rules,
    const qorv_simulation::DeployableTuning& tuning, const StrategicTarget& target) {
  using namespace strategic_geometry;
  using Point = std::optional<std::array<float, 3>>;
  const auto position = [](const PhysicsTransform& t) { return std::array<float, 3>{t.position.x, t.position.y, t.position.z}; };
  if (const auto* tower = std::get_if<StrategicTarget::Tower>(&target.value)) {
    if (tower->socket >= arena.sockets.size()) return Point{};
    const auto box = tower_box(arena);
    if (!box) return std::unexpected(box.error());
    const auto t = tower_transform(arena, arena.sockets[tower->socket]);
    if (!t) return std::unexpected(t.error());
    auto p = position(*t);
    p[1] = p[1] + box->h;
    return Point{p};
  }
  if (const auto* shield = std::get_if<StrategicTarget::RelayShield>(&target.value)) {
    if (shield->socket >= arena.sockets.size()) return Point{};
    const auto& socket = arena.sockets[shield->socket];
    const auto g = relay_shield_geometry(arena, socket, assembly_of(arena, socket), rules.relay_shield_margin_permille);
    if (!g) return std::unexpected(g.error());
    return Point{position(g->transform)};
  }
  if (const auto* hangar = std::get_if<StrategicTarget::Hangar>(&target.value)) {
    const std::string_view slot = hangar->team == 0 ? "team-a" : hangar->team == 1 ? "team-b" : "";
    for (const auto& h : arena.hangars) {
      // A team other than 0 or 1 matches no hangar; if several share a team, the first decides.
      if (slot.empty() || h.team_slot != slot) continue;
      const auto t = hangar_transform(arena, h);
      if (!t) return std::unexpected(t.error());
      const auto s = tile_size(arena);
      if (!s) return std::unexpected(s.error());
      auto p = position(*t);
      // The same half height as in hangar_shape, so change both together. With a tile size of 10
      // and a foot at 0.8, the centre is at 3.8.
      p[1] = p[1] + 0.3f * *s;
      return Point{p};
    }
    return Point{};
  }
  const auto& deployable = std::get<StrategicTarget::Deployable>(target.value);
  qorv_simulation::DeployableSnapshot snapshot;
  // Yaw is left at 0, since turning about the vertical axis doesn't move a centre that lies on it.
  snapshot.pose = {deployable.position[0], deployable.position[1], deployable.position[2], 0};
  auto p = position(deployable_transform(snapshot));
  // Half height of the fixed placement box made in materialize: a y of 2000 mm gives 2.75. For a
  // solid, the tuned half height replaces it.
  float lift = 0.75f;
  if (deployable.solid) {
    const auto solid = deployable_solid_shape(tuning);
    if (!solid) return std::unexpected(solid.error());
    lift = solid->half_extents[1];
  }
  p[1] = p[1] + lift;
  return Point{p};
}

}  // namespace qorv_runtime::physical_ship_world
