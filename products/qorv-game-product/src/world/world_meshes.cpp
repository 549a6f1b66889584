/*
 * Turns interpolated ship, beam and projectile state, together with the prepared ship data, into
 * mesh instances and particle emitters. The mesh builders resolve a model locator, start from a
 * hidden blank mesh and fill in pose, material and visibility; a failure comes back as an error
 * code in the `std::expected`. Mesh and emitter ids are a base per kind plus a player slot,
 * projectile id or resource index, which lets one mesh refer to another, as the cannon does to its
 * hull. The node mask edits a mesh that is already built, so it has to run after the builder that
 * sets its visibility. The only shared state is a set of locators for fixed paths, made on first
 * use and then only read.
 */
#include "qorv_game_product/world/world_meshes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_game_presentation/thruster.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_simulation/sustained_beam_contact.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {

namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;
using veva_varu::numeric::f64_to_f32;

namespace {

// One bit per module, so a component mask covers at most 64 modules. Hiding a module clears its
// bit.
constexpr std::uint64_t kAllModules = ~0ull;
constexpr std::uint32_t kNoEffectDrawn = 8;
constexpr std::uint32_t kRenderClassShip = 5;
constexpr std::uint32_t kRenderClassRocket = 6;
constexpr std::uint32_t kRenderClassGlow = 8;
// Ship-folder paths longer than this do not fit a locator behind the folder.
constexpr std::size_t kShipPathBytes = qp::AssetLocator::kCapacity - kShipFolder.size();

// Serves both as the length of a beam without a usable range and as the upper limit of every lit
// beam.
constexpr float kBeamMaximumRange = 300.0f;
constexpr float kBeamMinimumLength = 0.01f;
constexpr Vec3 kBeamColour{0.18f, 0.92f, 1.0f};
constexpr Vec3 kChargeColour{0.05f, 0.68f, 1.0f};

// Folds every reason a locator can be refused into the one builder error, so callers of these
// builders see a single code for a bad path.
std::expected<qp::AssetLocator, std::uint32_t> locator(std::string_view text) {
  auto made = qp::AssetLocator::try_new(text);
  if (!made) return std::unexpected(kBuilderMalformed);
  return *made;
}

// The locators of the fixed texts the builders draw with, each checked once
// for the life of the process: a busy frame builds hundreds of meshes from
// them.
struct FixedLocators {
  // The members keep the error as well as the value: a text that failed once stays failed, and
  // each builder has to test the member before it dereferences it.
  std::expected<qp::AssetLocator, std::uint32_t> cube = locator(kCubeModel);
  std::expected<qp::AssetLocator, std::uint32_t> guided_rocket = locator(kGuidedRocketModel);
  std::expected<qp::AssetLocator, std::uint32_t> particle = locator("textures/particle.png");
  std::expected<qp::AssetLocator, std::uint32_t> thruster_compute = locator("shaders/ship_thruster.comp.spv");
  std::expected<qp::AssetLocator, std::uint32_t> thruster_vertex = locator("shaders/ship_thruster.vert.spv");
  std::expected<qp::AssetLocator, std::uint32_t> thruster_fragment = locator("shaders/ship_thruster.frag.spv");
};

// A function-local static is built on the first call, and the language makes that safe across
// threads. The reference stays valid for the rest of the process's normal run.
const FixedLocators& fixed() {
  static const FixedLocators kLocators;
  return kLocators;
}

// The blank every builder starts from: identity transform at the origin,
// every module drawn, no material channel, render class 0, hidden.
qp::MeshInstance blank_mesh(std::uint64_t id, const qp::AssetLocator& model) {
  qp::MeshInstance mesh;
  mesh.id = id;
  mesh.locator = model;
  mesh.resources.render_component_mask = kAllModules;
  mesh.material.dither_mode = qp::kNoLodDither;
  mesh.material.lod_class = 0;
  mesh.colour = 0xFFFFFFFFu;
  mesh.opacity = 1.0f;
  // Hidden is the default on purpose of use: the residency meshes are pushed just like this, while
  // a builder that wants its mesh drawn has to set the flag itself.
  mesh.visible = 0;
  return mesh;
}

std::array<float, 4> opaque(const Vec3& rgb) { return {rgb[0], rgb[1], rgb[2], 1.0f}; }

qp::EffectBlock1 weapon_effect(std::uint32_t kind, const Vec3& rgb, float intensity, float width, float length) {
  return qp::EffectBlock1{static_cast<std::int32_t>(kind), {rgb[0], rgb[1], rgb[2], intensity, width, length}};
}

Vec3 vec(const vdd::ShipVector3& v) { return ship_destruction::ship_vector(v.x, v.y, v.z); }

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Only bit 0 of `queued` hides a ship: a present ship with `queued` 2 is shown, one with 3 is not.
bool shown(const InterpolatedShipFrame& ship) { return ship.present != 0 && (ship.queued & 1u) == 0; }
bool beam_on(const InterpolatedShipFrame& ship) { return (ship.beam_on & 1u) != 0; }

// The cannon's joint, node and render resource of the one ship of the game.
struct CannonParts {
  // Both pointers refer to entries inside the ship's manifest, so they must not outlive the
  // prepared ship they came from.
  const vdd::ShipNode* node = nullptr;
  const vdd::ShipRenderResource* resource = nullptr;
};

// Follows the chain from the pitch joint to its child node and on to that node's render resource.
// Any missing link, or a ship id other than the expected one, ends in the malformed error, so a
// successful result has both pointers set.
std::expected<CannonParts, std::uint32_t> cannon_parts(const vdd::PreparedShip& data) {
  const auto& manifest = data.manifest();
  if (manifest.ship_id != kShipId) return std::unexpected(kBuilderMalformed);
  const vdd::ShipJoint* joint = data.cannon_pitch_joint();
  if (joint == nullptr) return std::unexpected(kBuilderMalformed);
  const auto node = std::ranges::find(manifest.nodes, joint->child_node_id, &vdd::ShipNode::id);
  if (node == manifest.nodes.end()) return std::unexpected(kBuilderMalformed);
  const auto resource =
      std::ranges::find(manifest.render_resources, node->render_resource_id, &vdd::ShipRenderResource::id);
  if (resource == manifest.render_resources.end()) return std::unexpected(kBuilderMalformed);
  return CannonParts{&*node, &*resource};
}

// The control bits of one actuator's channels; unknown channels add none.
std::uint32_t actuator_control_mask(const vdd::ShipActuator& actuator) {
  static constexpr std::pair<std::string_view, std::uint32_t> kChannels[] = {
      {"forward", 0x1},       {"boost-forward", 0x2}, {"strafe-left", 0x4}, {"strafe-right", 0x8},
      {"lift-up", 0x10},      {"lift-down", 0x20},    {"yaw-left", 0x40},   {"yaw-right", 0x80},
      {"reverse", 0x100},     {"hover", 0x200},
  };
  // Bits are combined with OR, so a repeated channel changes nothing. An actuator with "forward"
  // and "hover" gets 0x1 | 0x200 = 0x201.
  std::uint32_t mask = 0;
  for (const std::string& channel : actuator.control_channels) {
    for (const auto& [name, bit] : kChannels) {
      if (channel == name) mask |= bit;
    }
  }
  return mask;
}

// What the ship data says drives an actuator's plume: the force limit of
// the actuator of that id.
std::optional<float> actuator_throttle(const vdd::PreparedShip& data, std::string_view id) {
  const auto& actuators = data.manifest().actuators;
  const auto found = std::ranges::find(actuators, id, &vdd::ShipActuator::id);
  // The lookup takes the first actuator with this id, so ids need to be unique for each plume to
  // get its own force limit.
  if (found == actuators.end()) return std::nullopt;
  return f64_to_f32(found->maximum_force_in_simulation_units);
}

enum class ProjectileModel : std::uint8_t { Cube, GuidedRocket };

// Everything that differs between projectile kinds is data in this record. The kind is used as the
// index into the table below, so the order of the rows matters and a new kind needs its row at the
// matching position.
struct ProjectileLook {
  ProjectileModel model;
  std::uint64_t component_mask;
  Vec3 colour;
  std::uint32_t effect_kind;
  float intensity;
  float width;
  float length;
  bool rocket;
  std::uint32_t render_class;
};

// By projectile kind: plasma, kinetic rocket, EMP rocket, decoy flare.
constexpr ProjectileLook kProjectileLooks[] = {
    {ProjectileModel::Cube, 0, {0.08f, 0.72f, 1.0f}, 1, 6.5f, 0.72f, 10.0f, false, kRenderClassGlow},
    {ProjectileModel::GuidedRocket, kAllModules, {1.0f, 0.24f, 0.025f}, 1, 8.5f, 0.9f, 18.0f, true, kRenderClassRocket},
    {ProjectileModel::GuidedRocket, kAllModules, {0.025f, 0.72f, 1.0f}, 1, 8.5f, 0.9f, 18.0f, true, kRenderClassRocket},
    {ProjectileModel::Cube, 0, {0.025f, 0.48f, 1.0f}, 4, 14.0f, 3.2f, 18.0f, false, kRenderClassGlow},
};

// The painted finish of the guided rocket's body.
constexpr qp::SurfaceTreatment kRocketTreatment{27071.0f, {0.02f, 0.04f, 0.01f, 0.0f}, 0.0f, 3.0f};
constexpr std::array<float, 4> kRocketMaterial{0.25f, 2.8f, 0.7f, 1.5f};

// The rotation that turns local +Z onto the unit `direction` by the
// shortest arc.
qp::Quaternion facing(const Vec3& direction) {
  // Near -Z the scalar part goes to zero and the divisions below would blow up, so a fixed half
  // turn about Y is used, which also takes +Z to -Z.
  if (direction[2] < -0.9999f) return qp::Quaternion{0.0f, 0.0f, 1.0f, 0.0f};
  // Half-angle form of the shortest arc, scalar part first. For direction {1, 0, 0}, w = sqrt(0.5)
  // = 0.707 and y = 1 / 1.414 = 0.707, a quarter turn about Y.
  const float w = std::sqrt((1.0f + direction[2]) / 2.0f);
  // Written as a negated comparison so that a NaN also lands here and yields the default
  // quaternion instead of spreading through the mesh.
  if (!(w > 1e-4f)) return qp::Quaternion{};
  return qp::Quaternion{w, -direction[1] / (2.0f * w), direction[0] / (2.0f * w), 0.0f};
}

}  // namespace

// Teams 0 and 255 get no tint and team 1 the green one. Every other value, not just 2, gets the
// red one.
std::optional<std::array<float, 4>> team_tint(std::uint8_t team) {
  if (team == 0 || team == 255) return std::nullopt;
  if (team == 1) return std::array<float, 4>{0.04f, 0.95f, 0.22f, 1.0f};
  return std::array<float, 4>{1.0f, 0.07f, 0.035f, 1.0f};
}

namespace geometry {

// Rotates without building a matrix: t = 2(u × v), result v + w·t + u × t. It holds for unit
// quaternions only. With the half turn {0, 0, 1, 0} and v = {0, 0, 1}, t is {2, 0, 0}, u × t is
// {0, 0, -2}, and the result is {0, 0, -1}.
Vec3 rotate(const qp::Quaternion& q, const Vec3& v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 c = cross(u, v);
  const Vec3 t{2.0f * c[0], 2.0f * c[1], 2.0f * c[2]};
  const Vec3 ut = cross(u, t);
  return {v[0] + q.w * t[0] + ut[0], v[1] + q.w * t[1] + ut[1], v[2] + q.w * t[2] + ut[2]};
}

// Nested `hypot` avoids the overflow or underflow that squaring very large or very small
// components could cause.
float magnitude(const Vec3& v) { return std::hypot(std::hypot(v[0], v[1]), v[2]); }

// Equals the inverse rotation only while the quaternion has unit length; nothing is normalised
// here.
qp::Quaternion conjugate(const qp::Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

// The frame stores x, y, z, w while the quaternion takes w first, hence the shifted indices.
qp::Quaternion ship_rotation(const InterpolatedShipFrame& ship) {
  return qp::Quaternion{ship.rotation[3], ship.rotation[0], ship.rotation[1], ship.rotation[2]};
}

}  // namespace geometry

namespace ship {

std::expected<qp::AssetLocator, std::uint32_t> ship_asset(std::string_view path) {
  // The folder is ASCII, so the joined text is UTF-8 exactly when the path
  // is, which the locator checks.
  if (path.size() > kShipPathBytes) return std::unexpected(kBuilderMalformed);
  // The buffer is left uninitialised; the view handed on below covers just the folder and path
  // bytes written here. The length check above is what keeps both copies inside it.
  std::array<char, qp::AssetLocator::kCapacity> text;
  std::ranges::copy(kShipFolder, text.begin());
  std::ranges::copy(path, text.begin() + kShipFolder.size());
  return locator(std::string_view(text.data(), kShipFolder.size() + path.size()));
}

std::expected<qp::MeshInstance, std::uint32_t> ship_mesh(const InterpolatedShipFrame& ship) {
  const auto model = locator(kShipHull);
  if (!model) return std::unexpected(model.error());
  // The cannon's attachment names its parent by this same sum of base and slot, so the two have to
  // change together.
  qp::MeshInstance mesh = blank_mesh(kShipHullId + ship.player_slot, *model);
  mesh.rotation = geometry::ship_rotation(ship);
  mesh.position = ship.position;
  mesh.velocity = ship.velocity;
  mesh.material.lod_class = kRenderClassShip;
  mesh.visible = shown(ship) ? 1 : 0;
  return mesh;
}

std::expected<qp::Quaternion, std::uint32_t> ship_frame_rotation(const vdd::ShipFrame& frame) {
  const auto rotation = qp::Quaternion::from_forward_up(vec(frame.forward), vec(frame.up));
  if (!rotation) return std::unexpected(kBuilderMalformed);
  return *rotation;
}

// Resolves the part of the cannon that does not depend on pitch, slot or team. A caller can keep
// the result and pass it to the longer `cannon_mesh` overload, as long as the prepared ship
// outlives the node pointer in it.
std::expected<CannonModel, std::uint32_t> cannon_model(const vdd::PreparedShip& data) {
  const auto parts = cannon_parts(data);
  if (!parts) return std::unexpected(parts.error());
  const auto model = ship_asset(parts->resource->path);
  if (!model) return std::unexpected(model.error());
  return CannonModel{parts->node, *model};
}

// Convenience form that repeats the manifest searches and the locator check on each call before it
// hands over to the overload below.
std::expected<qp::MeshInstance, std::uint32_t> cannon_mesh(const InterpolatedShipFrame& ship,
                                                           const vdd::PreparedShip& data, std::uint8_t team,
                                                           float opacity) {
  const auto model = cannon_model(data);
  if (!model) return std::unexpected(model.error());
  return cannon_mesh(ship, data, *model, team, opacity);
}

std::expected<qp::MeshInstance, std::uint32_t> cannon_mesh(const InterpolatedShipFrame& ship,
                                                           const vdd::PreparedShip& data, const CannonModel& model,
                                                           std::uint8_t team, float opacity) {
  // The pitch joint's frame is evaluated anew for each mesh, in ship space. A pitch that yields no
  // frame fails the build; no earlier pose is reused.
  const auto frame = data.cannon_pitch_node_frame(ship.cannon_pitch);
  if (!frame) return std::unexpected(kBuilderMalformed);
  const auto node_rotation = ship_frame_rotation(*frame);
  if (!node_rotation) return std::unexpected(node_rotation.error());
  const Vec3 offset = vec(frame->position);

  const qp::Quaternion ship_rotation = geometry::ship_rotation(ship);
  qp::MeshInstance mesh = blank_mesh(kCannonId + ship.player_slot, model.locator);
  // The attachment holds the pose relative to the hull, while the rotation and position below hold
  // the same pose in world space. Both come from the same node rotation and offset and must stay
  // in step.
  mesh.resources.attachment = qp::RenderAttachment{*node_rotation, kShipHullId + ship.player_slot, 0, offset};
  mesh.rotation = ship_rotation.compose(*node_rotation);
  // The offset is in ship space, so it is rotated before it is added. A ship at {10, 0, 0} turned
  // half way about Y with offset {0, 0, 3} puts the cannon at {10, 0, -3}.
  mesh.position = add(ship.position, geometry::rotate(ship_rotation, offset));
  mesh.velocity = ship.velocity;
  mesh.material.debug_colour = team_tint(team);
  mesh.material.lod_class = kRenderClassShip;
  mesh.opacity = opacity;
  mesh.visible = shown(ship) ? 1 : 0;
  return mesh;
}

// Builds the fixed part of a ship's thruster effect: the shaders and one program frame per nozzle,
// each tagged with the control bits that concern it. Nothing here reads the ship's current
// controls.
std::expected<qp::ParticleEmitter, std::uint32_t> retained_ship_thruster_emitter(std::uint8_t slot,
                                                                                 const vdd::PreparedShip& data) {
  const auto& texture = fixed().particle;
  const auto& compute = fixed().thruster_compute;
  const auto& vertex = fixed().thruster_vertex;
  const auto& fragment = fixed().thruster_fragment;
  if (!texture || !compute || !vertex || !fragment) return std::unexpected(kBuilderMalformed);

  qp::ParticleEmitter emitter;
  emitter.config.texture = *texture;
  emitter.config.compute_shader = *compute;
  emitter.config.vertex_shader = *vertex;
  emitter.config.fragment_shader = *fragment;
  emitter.config.style_flags = (std::uint64_t{1} << 32) | 1u;
  emitter.config.count_limit = 192;
  emitter.config.count = 1;
  emitter.config.lifetime = 0.22f;
  emitter.id = kThrusterEmitterId + slot;
  // The emitter starts silent, with zero intensity, opacity and control mask, so building it shows
  // no plume by itself.
  emitter.intensity = 0.0f;
  emitter.opacity = 0.0f;
  emitter.states = {0, 0};
  emitter.control_mask = 0;

  for (const vdd::ShipActuator& actuator : data.manifest().actuators) {
    const std::uint32_t mask = actuator_control_mask(actuator);
    // An actuator with no known channel could not be matched to any control bit, so it gets no
    // program frame and its profile is not even looked up.
    if (mask == 0) continue;
    const auto throttle = actuator_throttle(data, actuator.id);
    if (!throttle) return std::unexpected(kBuilderMalformed);
    const auto profile =
        qorv_game_presentation::thruster::thruster_presentation_profile(actuator.id, actuator.kind, *throttle);
    if (!profile) return std::unexpected(kBuilderMalformed);
    const Vec3 force = vec(actuator.force_direction);
    // Exhaust leaves against the force it produces. A force direction of {0, 0, 1} with an exhaust
    // speed of 20 gives {0, 0, -20}.
    const Vec3 exhaust{-force[0] * profile->exhaust_speed, -force[1] * profile->exhaust_speed,
                       -force[2] * profile->exhaust_speed};
    // The negated test turns away zero and negative sizes. One bad actuator fails the whole
    // emitter, so a caller never receives one with nozzles missing.
    if (!finite(exhaust) || !std::isfinite(profile->particle_size) || !(profile->particle_size > 0.0f)) {
      return std::unexpected(kBuilderMalformed);
    }
    const auto place = [&](const vdd::ShipFrame& frame) -> std::expected<void, std::uint32_t> {
      const Vec3 origin = vec(frame.position);
      if (!finite(origin) || !emitter.program.push_back(qp::ParticleProgramFrame{
                                 origin, exhaust, profile->particle_size, mask,
                                 static_cast<std::uint32_t>(profile->kind)})) {
        return std::unexpected(kBuilderMalformed);
      }
      return {};
    };
    // The actuator's own frame is only a fallback. With three effect frames it adds three program
    // frames, all with the same exhaust, size and mask, and its own frame is not used.
    if (actuator.fx_frames.empty()) {
      if (auto placed = place(actuator.frame); !placed) return std::unexpected(placed.error());
    }
    for (const vdd::ShipFrame& frame : actuator.fx_frames) {
      if (auto placed = place(frame); !placed) return std::unexpected(placed.error());
    }
  }
  return emitter;
}

}  // namespace ship

namespace projectile_render {

std::expected<qp::MeshInstance, std::uint32_t> projectile_mesh(const RelayProjectile& projectile) {
  // The id is cast to unsigned below, where a negative one would wrap to a huge mesh id, and the
  // kind indexes the look table, so both are checked first.
  if (projectile.id < 0 || projectile.kind >= std::size(kProjectileLooks)) return std::unexpected(kBuilderMalformed);
  const ProjectileLook& look = kProjectileLooks[projectile.kind];
  const auto& model = look.model == ProjectileModel::Cube ? fixed().cube : fixed().guided_rocket;
  if (!model) return std::unexpected(model.error());

  const Vec3& v = projectile.velocity;
  const float speed = geometry::magnitude(v);
  // At a speed near zero, or one that is not finite, there is no usable heading, and the
  // projectile faces +Z. Otherwise the velocity is divided by its length: {0, 3, 4} has speed 5
  // and gives {0, 0.6, 0.8}.
  const Vec3 direction =
      (!std::isfinite(speed) || speed <= 1e-4f) ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{v[0] / speed, v[1] / speed, v[2] / speed};

  qp::MeshInstance mesh = blank_mesh(kProjectileId + static_cast<std::uint64_t>(projectile.id), *model);
  mesh.resources.render_component_mask = look.component_mask;
  mesh.rotation = facing(direction);
  mesh.position = projectile.position;
  // The floor keeps a zero or negative size from collapsing or mirroring the model.
  const float size = std::max(projectile.size, 0.01f);
  mesh.scale = {size, size, size};
  mesh.velocity = projectile.velocity;
  mesh.opacity = std::clamp(projectile.opacity, 0.0f, 1.0f);
  mesh.material.debug_colour = opaque(look.colour);
  mesh.material.effect_block_1 = weapon_effect(look.effect_kind, look.colour, look.intensity, look.width, look.length);
  if (look.rocket) {
    mesh.material.surface_treatment = kRocketTreatment;
    mesh.material.procedural_material = kRocketMaterial;
  }
  mesh.material.lod_class = look.render_class;
  mesh.visible = 1;
  return mesh;
}

// Takes no ship state: the mesh is hidden, has zero opacity and stays at the origin. It fixes the
// slot's id, model and material ahead of any charge to show.
std::expected<qp::MeshInstance, std::uint32_t> retained_charge_mesh(std::uint8_t slot) {
  const auto& model = fixed().cube;
  if (!model) return std::unexpected(model.error());
  qp::MeshInstance mesh = blank_mesh(kPlasmaChargeId + slot, *model);
  mesh.resources.render_component_mask = 0;
  mesh.material.debug_colour = opaque(kChargeColour);
  mesh.material.effect_block_1 = weapon_effect(kNoEffectDrawn, kChargeColour, 7.8f, 2.4f, 2.4f);
  mesh.material.lod_class = kRenderClassGlow;
  mesh.opacity = 0.0f;
  mesh.visible = 0;
  return mesh;
}

std::expected<qp::MeshInstance, std::uint32_t> beam_mesh(const InterpolatedShipFrame& source,
                                                         const InterpolatedWorldFrame& world,
                                                         const std::optional<effect_geometry::CannonRig>& rig,
                                                         const vdd::PreparedShip* data) {
  const auto& model = fixed().cube;
  if (!model) return std::unexpected(model.error());
  const effect_geometry::MuzzlePose muzzle = effect_geometry::muzzle_pose(source, rig);

  // The sign of the x scale carries a flag: it turns positive once the target's ship is found
  // present in the world frame, even if the ray then misses its shield.
  float width_sign = -1.0f;
  std::optional<float> contact;
  if (source.beam_target_present == 1) {
    const auto ships = world.ships();
    const auto target = std::ranges::find_if(ships, [&](const InterpolatedShipFrame& ship) {
      return ship.player_slot == source.beam_target_player_slot && ship.present != 0;
    });
    if (target != ships.end()) {
      // The prepared ship is needed only for the target's shield radius, so a null pointer is an
      // error here and harmless for a beam without a found target.
      if (data == nullptr) return std::unexpected(kBuilderMalformed);
      // The manifest gives the radius in millimetres and the world uses metres: 4500 becomes 4.5.
      const float radius =
          veva_varu::numeric::u32_to_f32(data->manifest().gameplay_collision.shield_surface.radius_millimeters) /
          1000.0f;
      contact = qorv_simulation::sustained_beam::beam_ray_sphere_contact_distance(
          muzzle.position, muzzle.direction, target->position, radius, kBeamMaximumRange);
      width_sign = 1.0f;
    }
  }

  // The beam is on while bit 0 of its byte is set; the other bits say
  // nothing about it.
  float length = 0.0f;
  if (beam_on(source)) {
    // A usable range comes first, then a valid contact replaces it, then the clamp applies. Range
    // 120 with a contact at 45 gives 45; range 0 without contact gives 300; range 500 without
    // contact is cut to 300. A beam that is off skips all this and keeps length 0.
    length = std::isfinite(source.beam_range) && source.beam_range > 0.0f ? source.beam_range : kBeamMaximumRange;
    if (contact && std::isfinite(*contact) && *contact >= 0.0f) length = *contact;
    length = std::clamp(length, kBeamMinimumLength, kBeamMaximumRange);
  }

  qp::MeshInstance mesh = blank_mesh(kBeamId + source.player_slot, *model);
  mesh.resources.render_component_mask = 0;
  mesh.position = muzzle.position;
  mesh.scale = {width_sign, 1.0f, length};
  // The rotation stays identity; the beam's direction travels in the velocity field, and its
  // length in the z scale.
  mesh.velocity = muzzle.direction;
  mesh.material.debug_colour = opaque(kBeamColour);
  mesh.material.effect_block_1 = weapon_effect(7, kBeamColour, 4.8f, 0.28f, 1.0f);
  mesh.material.lod_class = kRenderClassGlow;
  mesh.opacity = source.beam_dimmed != 0 ? 0.52f : 0.94f;
  // Visibility does not tell whether the beam is on: one that is off also comes back visible, with
  // a z scale of 0.
  mesh.visible = 1;
  return mesh;
}

// Uses the same id as the live beam of this slot, so the two stand for one mesh and should not be
// published side by side.
std::expected<qp::MeshInstance, std::uint32_t> beam_placeholder(std::uint8_t slot) {
  const auto& model = fixed().cube;
  if (!model) return std::unexpected(model.error());
  qp::MeshInstance mesh = blank_mesh(kBeamId + slot, *model);
  mesh.scale = {-1.0f, 1.0f, kBeamMaximumRange};
  mesh.velocity = {0.0f, 0.0f, 1.0f};
  mesh.material.debug_colour = opaque(kBeamColour);
  mesh.material.effect_block_1 = weapon_effect(7, kBeamColour, 4.8f, 0.28f, 1.0f);
  mesh.material.lod_class = kRenderClassGlow;
  mesh.opacity = 0.0f;
  mesh.visible = 0;
  return mesh;
}

}  // namespace projectile_render

namespace ship_destruction {

Vec3 ship_vector(double x, double y, double z) { return {f64_to_f32(x), f64_to_f32(y), f64_to_f32(z)}; }

// Hides the modules of one node that have broken off the ship in `slot`. It only clears mask bits
// and visibility, never sets them, so the mesh must already carry its full mask and its
// visibility, and a rebuilt mesh needs the call again.
std::expected<void, std::uint32_t> apply_intact_node_mask(qp::MeshInstance& mesh, const vdd::PreparedShip& data,
                                                          std::span<const AuthorityDebrisBody> detached,
                                                          std::uint8_t slot, std::string_view node_id) {
  const auto& manifest = data.manifest();
  const auto node = std::ranges::find(manifest.nodes, node_id, &vdd::ShipNode::id);
  if (node == manifest.nodes.end()) return std::unexpected(kIntactNodeMissing);
  const std::size_t modules = node->mounted_module_ids.size();
  if (modules == 0 || modules > 64) return std::unexpected(kIntactNodeMissing);
  // Shifting a 64-bit value by 64 is undefined, so that count has its own case. Three modules give
  // (1 << 3) - 1 = 7.
  const std::uint64_t full = modules == 64 ? kAllModules : (std::uint64_t{1} << modules) - 1;
  if (manifest.ship_id != kShipId) return std::unexpected(kBuilderMalformed);

  std::uint64_t hidden = 0;
  if (manifest.destruction && !manifest.destruction->components.empty()) {
    const auto& components = manifest.destruction->components;
    for (const AuthorityDebrisBody& body : detached) {
      // Debris of other ships and bodies no longer live hide nothing, so once a body stops being
      // live its modules are no longer masked by the next call.
      if (body.player_slot != slot || !body.live()) continue;
      if (body.component >= components.size()) continue;
      const vdd::ShipDestructionComponent& component = components[body.component];
      if (component.hide_intact_component && component.node_id == node_id) hidden |= component.component_mask;
    }
  }
  const std::uint64_t mask = mesh.resources.render_component_mask & ~hidden;
  mesh.resources.render_component_mask = mask;
  // The mask may hold bits beyond the node's modules, so it is tested against `full`. With three
  // modules, hiding 0b101 leaves 0b010 and the mesh stays visible; hiding 0b111 leaves only the
  // unused high bits, and the mesh is hidden.
  mesh.visible = mesh.visible != 0 && (mask & full) != 0 ? 1 : 0;
  return {};
}

}  // namespace ship_destruction

namespace residency {

// Adds a hidden blank mesh for each model the builders may need, so the draft names them without
// drawing them. Without prepared ship data only the two projectile models go in. A failure stops
// at once, and meshes pushed before it stay in the draft.
std::expected<void, std::uint32_t> publish(qp::PresentationDraft& draft, const vdd::PreparedShip* data,
                                           bool installed) {
  if (!installed) return {};
  const auto push = [&](std::uint64_t id, const std::expected<qp::AssetLocator, std::uint32_t>& model)
      -> std::expected<void, std::uint32_t> {
    if (!model) return std::unexpected(model.error());
    if (!draft.push_mesh(blank_mesh(id, *model))) return std::unexpected(std::uint32_t{812});
    return {};
  };
  if (auto pushed = push(kResidentCubeId, fixed().cube); !pushed) return pushed;
  if (auto pushed = push(kResidentGuidedRocketId, fixed().guided_rocket); !pushed) return pushed;
  if (data == nullptr) return {};
  const auto& resources = data->manifest().render_resources;
  for (std::size_t index = 0; index < resources.size(); ++index) {
    if (index > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kBuilderMalformed);
    // The id follows the resource's position in the manifest, so reordering the resources moves
    // the ids.
    if (auto pushed = push(kResidentShipResourceId + index, ship::ship_asset(resources[index].path)); !pushed) {
      return pushed;
    }
  }
  return {};
}

}  // namespace residency

namespace materialization::assembly {

// Starts from the ship's overall box and grows it to hold the cannon's box at this pitch, so the
// result is never smaller than the manifest's bounds.
std::expected<AssemblyBounds, std::uint32_t> bounds(const vdd::PreparedShip& data, float pitch) {
  const auto parts = cannon_parts(data);
  if (!parts) return std::unexpected(parts.error());
  const auto frame = data.cannon_pitch_node_frame(pitch);
  if (!frame) return std::unexpected(kBuilderMalformed);

  using Axis = std::array<double, 3>;
  const Axis forward{frame->forward.x, frame->forward.y, frame->forward.z};
  const Axis up{frame->up.x, frame->up.y, frame->up.z};
  // Up × forward, in that order: up {0, 1, 0} and forward {0, 0, 1} give right {1, 0, 0}, so an
  // unturned frame leaves the box unmirrored.
  const Axis right{up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
                   up[0] * forward[1] - up[1] * forward[0]};
  const Axis position{frame->position.x, frame->position.y, frame->position.z};

  const auto& overall = data.manifest().bounds;
  Axis lo{overall.minimum.x, overall.minimum.y, overall.minimum.z};
  Axis hi{overall.maximum.x, overall.maximum.y, overall.maximum.z};
  const auto& box = parts->resource->bounds;
  // A turned box reaches its extremes at its corners, so all eight are tried; turning just the
  // minimum and maximum would miss some of them.
  for (const double x : {box.minimum.x, box.maximum.x}) {
    for (const double y : {box.minimum.y, box.maximum.y}) {
      for (const double z : {box.minimum.z, box.maximum.z}) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
          const double corner = position[axis] + right[axis] * x + up[axis] * y + forward[axis] * z;
          // A NaN corner compares false both ways and leaves the bound.
          if (corner < lo[axis]) lo[axis] = corner;
          if (corner > hi[axis]) hi[axis] = corner;
        }
      }
    }
  }
  // The sums run in double and are narrowed once, at the end.
  return AssemblyBounds{{f64_to_f32(lo[0]), f64_to_f32(lo[1]), f64_to_f32(lo[2])},
                        {f64_to_f32(hi[0]), f64_to_f32(hi[1]), f64_to_f32(hi[2])}};
}

}  // namespace materialization::assembly

}  // namespace qorv_game_product::world
