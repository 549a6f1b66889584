/*
 * Builds the physical side of a match: checks the inputs, derives the ship's collision profile,
 * creates the host physics world and fills it with bodies, then returns the worlds as one bundle.
 * Roster, weapon and profile checks run before the host world exists, so their failures leave
 * nothing to undo there; a failure while filling it destroys the host world as a whole. Ship and
 * projectile bodies have ids at fixed offsets, while arena, terrain and strategic bodies draw
 * theirs from one shared counter. Each ship takes its pose from the spawn pad that lies at its
 * fleet position.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/geometry.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace {

using Error = PhysicalShipWorldStartError;
using Kind = Error::Kind;
using MaterializationError = PhysicalArenaMaterializationError;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using namespace physical_ship_world;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> fail(MaterializationError e) { return std::unexpected(Error::of(e)); }

// A finite double that fits a float, narrowed; none otherwise.
std::optional<float> narrow(double value) {
  // The finite test is needed beside the range test, because NaN compares false with everything
  // and would pass the second half alone. The largest float itself is accepted; anything beyond it
  // gives no value instead of infinity.
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return std::nullopt;
  }
  return veva_varu::numeric::f64_to_f32(value);
}

// The shapes come in as a span that owns nothing, so the array behind it has to live until the
// host call that takes the spec has returned. The callers here keep it in a local array or in the
// world's profile.
qorv_host_api::PhysicsBodySpec kinematic_spec(std::uint32_t id, std::span<const PhysicsShape> shapes,
                                              const PhysicsTransform& transform, float mass, std::uint32_t group,
                                              std::uint32_t mask, bool no_response) {
  qorv_host_api::PhysicsBodySpec spec;
  spec.id = id;
  spec.shapes = shapes;
  spec.initial_transform = transform;
  spec.mass = mass;
  spec.collision_group = group;
  spec.collision_mask = mask;
  spec.kinematic = true;
  spec.no_contact_response = no_response;
  return spec;
}

// Creates a hull and a shield body at one shared pose for each roster slot, then fills the slot's
// ship. A failure returns at once and leaves the bodies made so far in the host;
// start_physical_ship_world clears them by destroying the physics world.
std::expected<void, Error> materialize_ships(qorv_host_api::PhysicsWorld& host,
                                             const qorv_arena_data::PreparedArenaData& arena,
                                             const PlayerRoster& roster, const qorv_simulation::PowerGridMatch& match,
                                             AuthoritativePhysicalShipWorld& world) {
  const std::size_t n = roster.ship_count();
  for (std::size_t s = 0; s < n; ++s) {
    // Guards the index into both the roster's and the world's slot arrays. With too many ships the
    // slots below the limit are built first and the loop fails when it reaches the limit.
    if (s >= kRosterSlots) return fail(Kind::InvalidPlayerIdentity);
    const PlayerControlSlot& entry = roster.slots[s];
    if (!entry.has_identity()) return fail(Kind::MissingPlayer);
    if (!entry.fleet_handle) return fail(Kind::MissingStrategicActor);
    const auto fleet_ship = match.fleet().ship_by_handle(*entry.fleet_handle);
    if (!fleet_ship) return fail(Kind::MissingStrategicShip);
    // The fleet position is two-dimensional and its y is the world's z, which is why position.y is
    // passed where find_pad expects z.
    const auto* pad = spawn::find_pad(arena, fleet_ship->position.x, fleet_ship->position.y);
    if (pad == nullptr) return fail(Kind::MissingSpawnHeight);
    const auto position = spawn::spawn_position(arena, world.scratch, *pad);
    if (!position) return std::unexpected(position.error());
    const auto facing = spawn::spawn_orientation(pad->facing_x, pad->facing_z);
    if (!facing) return std::unexpected(facing.error());
    const auto& compound = world.profile.hull_compound;
    // A hull body takes one to sixteen shapes, and hull_corner_rule decides whether corner shapes
    // may stand together in it.
    if (compound.empty() || compound.size() > 16 || !hull_corner_rule(compound)) return fail(Kind::InvalidShipBounds);
    if (!world.profile.shield_shape) return fail(Kind::InvalidShipBounds);

    PhysicsTransform pose;
    pose.position = {(*position)[0], (*position)[1], (*position)[2]};
    pose.orientation = facing->orientation;
    // Slot and id differ by a constant, with one first id for hulls and another for shields. The
    // event handling in the step code turns a hull id back into its slot by subtracting one and
    // compares it with hull_body_id, so changing this numbering means changing that code too.
    const auto hull_id = static_cast<std::uint32_t>(body_plan::kFirstHullBody + s);
    const auto shield_id = static_cast<std::uint32_t>(body_plan::kFirstShieldBody + s);
    if (auto r = host.create_physics_body(kinematic_spec(hull_id, compound, pose, body_plan::kHullMass,
                                                         body_plan::kGroupShips, body_plan::kMaskHull, false));
        !r) {
      return std::unexpected(Error::of(r.error()));
    }
    const PhysicsShape shield[] = {*world.profile.shield_shape};
    // The shield body sits at the hull's pose but has no mass, its own group and mask, and asks
    // for no contact response.
    if (auto r = host.create_physics_body(
            kinematic_spec(shield_id, shield, pose, 0.0f, body_plan::kGroupShields, body_plan::kMaskShield, true));
        !r) {
      return std::unexpected(Error::of(r.error()));
    }
    // A ship that starts out of play still gets both bodies, switched off, and is marked below as
    // queued for materialization. Ids and slots therefore do not depend on who is in play at the
    // start.
    if (!fleet_ship->active) {
      if (auto r = host.set_physics_body_active(hull_id, false); !r) return std::unexpected(Error::of(r.error()));
      if (auto r = host.set_physics_body_active(shield_id, false); !r) return std::unexpected(Error::of(r.error()));
    }
    PhysicalPlayerShip ship;
    ship.transform = pose;
    ship.spawn_position = {fleet_ship->position.x, fleet_ship->position.y};
    ship.hull_body_id = hull_id;
    ship.shield_body_id = shield_id;
    ship.flight.yaw_degrees = facing->yaw_degrees;
    ship.materialization_queued = !fleet_ship->active;
    ship.player_id = static_cast<std::uint8_t>(s);
    ship.fleet_handle = *entry.fleet_handle;
    ship.team_b = entry.team == qorv_simulation::Team::B;
    ship.shield_body_inactive = !fleet_ship->active;
    ship.active = fleet_ship->active;
    // Stored last, so a slot holds a ship once both of its bodies exist in the host and have the
    // right active state.
    world.ships[s] = ship;
  }
  return {};
}

// Creates the projectile bodies of both families up front, at the default pose and switched off.
// Entry i of a family has the id first + i, and step_native_contacts counts on that when it
// switches off the body of a retired projectile.
std::expected<void, Error> materialize_projectiles(qorv_host_api::PhysicsWorld& host) {
  // The box takes the half width on x and y and the half length on z, so its length lies along
  // local z. The guided box below is laid out the same way.
  const PhysicsShape plasma[] = {PhysicsShape::try_new(
      {0.0f, 0.0f, 0.0f}, {body_plan::kPlasmaHalfWidth, body_plan::kPlasmaHalfWidth, body_plan::kPlasmaHalfLength},
      PhysicsShape::kBox)};
  const PhysicsShape guided[] = {PhysicsShape::try_new(
      {0.0f, 0.0f, 0.0f}, {body_plan::kGuidedHalfWidth, body_plan::kGuidedHalfWidth, body_plan::kGuidedHalfLength},
      PhysicsShape::kBox)};
  // Covers the ids from first up to but not including first + count: with first 100 and count 3 it
  // creates 100, 101 and 102. The first refusal ends the family.
  const auto family = [&host](std::uint32_t first, std::uint32_t count,
                              std::span<const PhysicsShape> shape) -> std::expected<void, Error> {
    for (std::uint32_t id = first; id < first + count; ++id) {
      if (auto r = host.create_physics_body(kinematic_spec(id, shape, PhysicsTransform{}, 0.0f,
                                                           body_plan::kGroupProjectiles, body_plan::kMaskProjectile,
                                                           false));
          !r) {
        return std::unexpected(Error::of(r.error()));
      }
      if (auto r = host.set_physics_body_active(id, false); !r) return std::unexpected(Error::of(r.error()));
    }
    return {};
  };
  if (auto r = family(body_plan::kFirstPlasmaBody, body_plan::kPlasmaBodies, plasma); !r) return r;
  return family(body_plan::kFirstGuidedBody, body_plan::kGuidedBodies, guided);
}

}  // namespace

namespace physical_ship_profiles {

// The test for a prepared ship sits inside the loop, so a roster without ships passes even when
// there is none. That is why physical_world_resources has to accept a null ship.
std::expected<void, Error> validate_roster_products(const ShipProductView& ships, const PlayerRoster& roster) {
  const std::size_t n = roster.ship_count();
  for (std::size_t s = 0; s < n; ++s) {
    if (s >= kRosterSlots) return fail(Kind::InvalidPlayerIdentity);
    if (roster.slots[s].vacant()) return fail(Kind::MissingPlayer);
    if (ships.admitted_default == nullptr) return fail(Kind::IncompleteComposition);
  }
  return {};
}

}  // namespace physical_ship_profiles

namespace physical_ship_world {

// Makes no host call, so it can fail before a physics world has been created. A null ship leaves
// the profile at its defaults, and the query scratch is still set up for the arena.
std::expected<PhysicalWorldResources, Error> physical_world_resources(const vevo_daza_dove::PreparedShip* ship,
                                                                     const qorv_arena_data::PreparedArenaData& arena) {
  PhysicalWorldResources resources;
  if (ship != nullptr) {
    const auto& m = ship->manifest();
    const auto& b = m.bounds;
    // x and z take half the span of the bounds, but y takes the larger distance from the origin.
    // With y from -1 to 3 half the span would be 2, while hy becomes 3.
    const auto hx = narrow((b.maximum.x - b.minimum.x) * 0.5);
    const auto hy = narrow(std::max(std::fabs(b.minimum.y), std::fabs(b.maximum.y)));
    const auto hz = narrow((b.maximum.z - b.minimum.z) * 0.5);
    if (!hx || !hy || !hz) return fail(Kind::InvalidShipBounds);
    auto& profile = resources.profile;
    profile.hull_half_extents = {*hx, *hy, *hz};
    auto shapes = geometry::collision_shapes(m.gameplay_collision.shapes);
    if (!shapes || shapes->empty()) return fail(Kind::InvalidShipBounds);
    profile.hull_compound = std::move(*shapes);
    // Half extents of a box centred on the ship's origin that encloses the compound. A shape with
    // centre -2 and half extent 1.5 on an axis reaches 3.5 from the origin, so that axis grows to
    // at least 3.5.
    std::array<float, 3> extents{};
    for (const PhysicsShape& s : profile.hull_compound) {
      for (int a = 0; a < 3; ++a) extents[a] = std::fmax(extents[a], std::fabs(s.centre[a]) + s.half_extents[a]);
      profile.hull_boxes.push_back({s.centre, s.half_extents});
    }
    // The extents start at zero and can only grow, so a zero here means the compound is flat on
    // that axis. Such a hull is refused.
    if (!(extents[0] > 0.0f) || !(extents[1] > 0.0f) || !(extents[2] > 0.0f)) return fail(Kind::InvalidShipBounds);
    profile.compound_extents = extents;
    const auto& shield = m.gameplay_collision.shield_surface;
    if (shield.kind != "sphere") return fail(Kind::InvalidShipBounds);
    // The manifest gives the radius in whole millimetres, so 4500 becomes 4.5.
    const float radius = veva_varu::numeric::u32_to_f32(shield.radius_millimeters) / 1000.0f;
    const auto cx = narrow(shield.center.x);
    const auto cy = narrow(shield.center.y);
    const auto cz = narrow(shield.center.z);
    if (!std::isfinite(radius) || !cx || !cy || !cz) return fail(Kind::InvalidShipBounds);
    // try_new hands back a shape in either case and is_valid tells whether the values were
    // accepted, so the shape goes into the profile after that test.
    const PhysicsShape sphere = PhysicsShape::try_new({*cx, *cy, *cz}, {radius, radius, radius}, PhysicsShape::kSphere);
    if (!sphere.is_valid()) return fail(Kind::InvalidShipBounds);
    profile.shield_radius = radius;
    profile.shield_shape = sphere;
  }
  auto scratch = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena);
  if (!scratch) return std::unexpected(Error::of(scratch.error()));
  resources.scratch = std::move(*scratch);
  return resources;
}

// The arena, terrain and strategic bodies draw from one counter in this order, so swapping these
// steps would change the ids they get. The scratch has to be moved in before the ships are made,
// since their spawn heights are queried with it. On failure the returned error frees the world
// object, but the host bodies are left to the caller.
std::expected<std::unique_ptr<AuthoritativePhysicalShipWorld>, Error> materialize_world(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena, const PlayerRoster& roster,
    const qorv_simulation::PowerGridMatch& match, const vevo_daza_dove::PreparedShip* ship,
    PhysicalWorldResources&& resources, bool hero_debris) {
  auto world = std::make_unique<AuthoritativePhysicalShipWorld>();
  world->profile = std::move(resources.profile);
  world->scratch = std::move(resources.scratch);
  body_plan::BodyIdCounter counter;
  if (auto r = materialize_arena_bodies(host, arena, counter, world->arena_bodies); !r) return fail(r.error());
  if (auto r = materialize_terrain(host, arena, counter, world->heightfield_bodies); !r) return fail(r.error());
  if (roster.ship_count() != 0) {
    if (auto r = materialize_ships(host, arena, roster, match, *world); !r) return std::unexpected(r.error());
  }
  if (auto r = world->strategic.materialize(host, arena, match.rules(), match.deployables().tuning(), counter); !r) {
    return fail(r.error());
  }
  // Read after the strategic bodies, the last ones here to draw from the counter.
  world->next_counted_body = counter.next;
  if (auto r = materialize_projectiles(host); !r) return std::unexpected(r.error());
  if (hero_debris) {
    auto debris = materialize_hero_debris(host, arena, ship);
    if (!debris) return fail(debris.error());
    world->debris = std::move(*debris);
  }
  return world;
}

namespace spawn {

// Compares both coordinates exactly, and the first match in hangar order wins. The result points
// into the arena, so it is valid as long as the arena stays in place; null means that no pad lies
// there.
const qorv_arena_data::ArenaSpawnPad* find_pad(const qorv_arena_data::PreparedArenaData& arena, std::int32_t x,
                                               std::int32_t z) {
  for (const auto& hangar : arena.hangars) {
    for (const auto& pad : hangar.staging_pads) {
      if (pad.world_x == x && pad.world_z == z) return &pad;
    }
  }
  return nullptr;
}

std::expected<std::array<float, 3>, Error> spawn_position(
    const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, const qorv_arena_data::ArenaSpawnPad& pad) {
  // This is 2 to the power of 24, the bound up to which each whole number has an exact float.
  // 16,777,217 would round to 16,777,216 and put the ship beside its pad, so larger coordinates
  // are refused before the conversion.
  constexpr std::int32_t kLimit = 16'777'216;
  if (pad.world_x < -kLimit || pad.world_x > kLimit || pad.world_z < -kLimit || pad.world_z > kLimit) {
    return fail(Kind::MissingSpawnHeight);
  }
  const float x = veva_varu::numeric::i128_to_f32(pad.world_x);
  const float z = veva_varu::numeric::i128_to_f32(pad.world_z);
  qorv_arena_data::collision_query::ArenaSupportQuery query;
  query.geometry = {x, z, 5.0f, 5.0f};
  query.policy = {3, std::numeric_limits<float>::infinity(), false};
  const auto top = scratch.support_surface_top_within_including_terrain(arena, query);
  // There are two layers: an error means that the query itself failed, while an empty result means
  // that it found no surface under the pad, which counts as a missing height.
  if (!top) return std::unexpected(Error::of(top.error()));
  if (!*top) return fail(Kind::MissingSpawnHeight);
  // A surface at 10 gives 12.5 and then 16. The brackets fix the order of the two additions, which
  // matters for the last bit of a float.
  const float y = (**top + 2.5f) + 3.5f;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return fail(Kind::MissingSpawnHeight);
  return std::array<float, 3>{x, y, z};
}

// Accepts the four axis directions and nothing else. The quaternion is stored as w, x, y, z and
// turns about y, so w and y are the cosine and sine of half the yaw: 90 degrees gives 0.7071 for
// both, and 180 degrees gives 0 and 1.
std::expected<SpawnFacing, Error> spawn_orientation(std::int32_t facing_x, std::int32_t facing_z) {
  constexpr float kHalfRoot = 0.70710677f;
  SpawnFacing out;
  float w = 0.0f;
  float y = 0.0f;
  if (facing_x == 1 && facing_z == 0) {
    w = kHalfRoot, y = kHalfRoot, out.yaw_degrees = 90.0f;
  } else if (facing_x == -1 && facing_z == 0) {
    w = kHalfRoot, y = -kHalfRoot, out.yaw_degrees = -90.0f;
  } else if (facing_x == 0 && facing_z == 1) {
    w = 1.0f, y = 0.0f, out.yaw_degrees = 0.0f;
  } else if (facing_x == 0 && facing_z == -1) {
    w = 0.0f, y = 1.0f, out.yaw_degrees = 180.0f;
  } else {
    return fail(Kind::InvalidSpawnFacing);
  }
  // This is the squared length, w * w + y * y, with no root taken. It is 1 within rounding for the
  // four cases above.
  const float length = std::fma(w, w, std::fma(y, y, 0.0f));
  if (!(length >= 0.999f && length <= 1.001f)) return fail(Kind::InvalidSpawnFacing);
  out.orientation = {w, 0.0f, y, 0.0f};
  return out;
}

}  // namespace spawn
}  // namespace physical_ship_world

// Has three outcomes: an error, an empty optional when there is no match to start, or the started
// worlds. Until the final return the bundle is a local, so an early return frees the weapon worlds
// made so far.
std::expected<std::optional<StartedPhysicalWorlds>, Error> start_physical_ship_world(
    const PhysicalWorldStartInputs& inputs, qorv_host_api::PhysicsWorld& host) {
  if (inputs.phase != RuntimePhase::Running) return std::unexpected(Error::of(inputs.phase));
  if (inputs.world_present) return fail(Kind::AlreadyStarted);
  // Must stand before the next test, which would report the same input as incomplete. Neither
  // roster nor match means nothing to start; one without the other is an error.
  if (inputs.roster == nullptr && inputs.match == nullptr) return std::optional<StartedPhysicalWorlds>{};
  if (inputs.roster == nullptr || inputs.match == nullptr || inputs.arena == nullptr || inputs.ships == nullptr) {
    return fail(Kind::IncompleteComposition);
  }
  const PlayerRoster& roster = *inputs.roster;
  if (auto r = physical_ship_profiles::validate_roster_products(*inputs.ships, roster); !r) {
    return std::unexpected(r.error());
  }
  // Null is possible here for a roster without ships, as validate_roster_products has refused the
  // other cases.
  const vevo_daza_dove::PreparedShip* ship = inputs.ships->admitted_default;
  StartedPhysicalWorlds worlds;
  auto plasma = AuthoritativePlasmaWeaponWorld::try_new(ship, roster);
  if (!plasma) return std::unexpected(Error::of(plasma.error()));
  worlds.plasma = std::move(*plasma);
  const std::uint8_t ship_count = roster.ship_count();
  worlds.beam = std::make_unique<AuthoritativeSustainedBeamWorld>(ship_count);
  worlds.guided = std::make_unique<AuthoritativeGuidedWeaponWorld>(ship_count);
  worlds.decoy_flares = std::make_unique<AuthoritativeDecoyFlareWorld>(ship_count);
  auto resources = physical_world_resources(ship, *inputs.arena);
  if (!resources) return std::unexpected(resources.error());
  // If this call is refused there is no world to take down. From here on a failure has to destroy
  // the host world before it returns.
  if (auto r = host.create_physics_world({0.0f, body_plan::kGravityY, 0.0f}); !r) {
    return std::unexpected(Error::of(r.error()));
  }
  auto world = materialize_world(host, *inputs.arena, roster, *inputs.match, ship, std::move(*resources),
                                 inputs.hero_debris);
  if (!world) {
    host.destroy_physics_world();
    return std::unexpected(world.error());
  }
  worlds.physical = std::move(*world);
  worlds.combat = std::make_unique<AuthoritativeCombatWorld>(ship_count);
  return std::optional<StartedPhysicalWorlds>{std::move(worlds)};
}

}  // namespace qorv_runtime
