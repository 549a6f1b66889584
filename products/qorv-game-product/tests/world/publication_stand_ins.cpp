// Temporary stand-ins for the mesh and effect builders and the
// materialization and destruction stages, so that the publication's order
// can be tested before those land in the library. Each yields a valid record
// under the right identity; none is a faithful builder. Removed once the
// library carries the real ones.
#include <algorithm>
#include <cmath>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "src/world/publication_stages.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {

namespace {

using qorv_presentation::AssetLocator;
using qorv_presentation::MeshInstance;
using qorv_presentation::ParticleEmitter;
using qorv_presentation::Quaternion;

AssetLocator locator(std::string_view text) { return *AssetLocator::try_new(text); }

MeshInstance blank(std::string_view model, std::uint64_t id) {
  MeshInstance mesh;
  mesh.locator = locator(model);
  mesh.id = id;
  mesh.resources.render_component_mask = ~0ull;
  mesh.visible = 0;
  return mesh;
}

ParticleEmitter emitter(std::uint64_t id) {
  ParticleEmitter e;
  e.config.compute_shader = locator("shaders/stand_in.comp.spv");
  e.config.vertex_shader = locator("shaders/stand_in.vert.spv");
  e.config.fragment_shader = locator("shaders/stand_in.frag.spv");
  e.program.reserve(qorv_presentation::kMaxProgramFrames);
  e.id = id;
  return e;
}

}  // namespace

std::optional<std::array<float, 4>> team_tint(std::uint8_t team) {
  if (team == 0 || team == 255) return std::nullopt;
  if (team == 1) return std::array<float, 4>{0.04f, 0.95f, 0.22f, 1.0f};
  return std::array<float, 4>{1.0f, 0.07f, 0.035f, 1.0f};
}

namespace geometry {
Vec3 rotate(const Quaternion& q, const Vec3& v) {
  const Vec3 u{q.x, q.y, q.z};
  const auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  Vec3 t = cross(u, v);
  for (auto& c : t) c *= 2.0f;
  const Vec3 ut = cross(u, t);
  return Vec3{v[0] + q.w * t[0] + ut[0], v[1] + q.w * t[1] + ut[1], v[2] + q.w * t[2] + ut[2]};
}
float magnitude(const Vec3& v) { return std::hypot(std::hypot(v[0], v[1]), v[2]); }
Quaternion ship_rotation(const InterpolatedShipFrame& ship) {
  return Quaternion{ship.rotation[3], ship.rotation[0], ship.rotation[1], ship.rotation[2]};
}
}  // namespace geometry

namespace ship {
std::expected<AssetLocator, std::uint32_t> ship_asset(std::string_view path) {
  auto made = AssetLocator::try_new(std::string(kShipFolder) + std::string(path));
  if (!made) return std::unexpected(kBuilderMalformed);
  return *made;
}
std::expected<MeshInstance, std::uint32_t> cannon_mesh(const InterpolatedShipFrame& ship,
                                                       const vevo_daza_dove::PreparedShip& data, std::uint8_t team,
                                                       float opacity) {
  const auto& m = data.manifest();
  const auto joint = std::ranges::find(m.joints, std::string_view("cannon-pitch"), &vevo_daza_dove::ShipJoint::control_channel);
  if (joint == m.joints.end()) return std::unexpected(kBuilderMalformed);
  const auto node = std::ranges::find(m.nodes, joint->child_node_id, &vevo_daza_dove::ShipNode::id);
  if (node == m.nodes.end()) return std::unexpected(kBuilderMalformed);
  const auto res = std::ranges::find(m.render_resources, node->render_resource_id, &vevo_daza_dove::ShipRenderResource::id);
  if (res == m.render_resources.end()) return std::unexpected(kBuilderMalformed);
  MeshInstance mesh = blank(kCubeModel, kCannonId + ship.player_slot);
  mesh.locator = *ship_asset(res->path);
  mesh.resources.attachment = qorv_presentation::RenderAttachment{Quaternion{}, kShipHullId + ship.player_slot, 0, {}};
  mesh.rotation = geometry::ship_rotation(ship);
  mesh.position = ship.position;
  mesh.velocity = ship.velocity;
  mesh.material.debug_colour = team_tint(team);
  mesh.material.lod_class = 5;
  mesh.opacity = opacity;
  mesh.visible = ship.present != 0 && ship.queued == 0 ? 1 : 0;
  return mesh;
}
std::expected<Quaternion, std::uint32_t> ship_frame_rotation(const vevo_daza_dove::ShipFrame& frame) {
  const auto q = Quaternion::from_forward_up(
      {veva_varu::numeric::f64_to_f32(frame.forward.x), veva_varu::numeric::f64_to_f32(frame.forward.y),
       veva_varu::numeric::f64_to_f32(frame.forward.z)},
      {veva_varu::numeric::f64_to_f32(frame.up.x), veva_varu::numeric::f64_to_f32(frame.up.y), veva_varu::numeric::f64_to_f32(frame.up.z)});
  if (!q) return std::unexpected(kBuilderMalformed);
  return *q;
}
std::expected<ParticleEmitter, std::uint32_t> retained_ship_thruster_emitter(std::uint8_t slot,
                                                                             const vevo_daza_dove::PreparedShip&) {
  ParticleEmitter e = emitter(kThrusterEmitterId + slot);
  e.program.push_back({});
  return e;
}
}  // namespace ship

namespace projectile_render {
std::expected<MeshInstance, std::uint32_t> projectile_mesh(const RelayProjectile& p) {
  if (p.id < 0) return std::unexpected(kBuilderMalformed);
  MeshInstance mesh = blank(p.kind == 1 || p.kind == 2 ? kGuidedRocketModel : kCubeModel,
                            kProjectileId + static_cast<std::uint64_t>(p.id));
  mesh.position = p.position;
  mesh.velocity = p.velocity;
  const float s = std::max(p.size, 0.01f);
  mesh.scale = {s, s, s};
  mesh.opacity = std::clamp(p.opacity, 0.0f, 1.0f);
  mesh.material.lod_class = 8;
  mesh.visible = 1;
  return mesh;
}
std::expected<MeshInstance, std::uint32_t> retained_charge_mesh(std::uint8_t slot) {
  MeshInstance mesh = blank(kCubeModel, kPlasmaChargeId + slot);
  mesh.resources.render_component_mask = 0;
  mesh.material.lod_class = 8;
  mesh.opacity = 0.0f;
  return mesh;
}
std::expected<MeshInstance, std::uint32_t> beam_mesh(const InterpolatedShipFrame& source, const InterpolatedWorldFrame&,
                                                     const std::optional<effect_geometry::CannonRig>& rig,
                                                     const vevo_daza_dove::PreparedShip*) {
  MeshInstance mesh = blank(kCubeModel, kBeamId + source.player_slot);
  mesh.position = effect_geometry::muzzle_pose(source, rig).position;
  mesh.scale = {-1.0f, 1.0f, (source.beam_on & 1) != 0 ? 300.0f : 0.0f};
  mesh.material.lod_class = 8;
  mesh.opacity = source.beam_dimmed != 0 ? 0.52f : 0.94f;
  mesh.visible = 1;
  return mesh;
}
std::expected<MeshInstance, std::uint32_t> beam_placeholder(std::uint8_t slot) {
  MeshInstance mesh = blank(kCubeModel, kBeamId + slot);
  mesh.scale = {-1.0f, 1.0f, 300.0f};
  mesh.velocity = {0.0f, 0.0f, 1.0f};
  mesh.material.lod_class = 8;
  mesh.opacity = 0.0f;
  return mesh;
}
}  // namespace projectile_render

namespace ship_destruction {
Vec3 ship_vector(double x, double y, double z) {
  return {veva_varu::numeric::f64_to_f32(x), veva_varu::numeric::f64_to_f32(y), veva_varu::numeric::f64_to_f32(z)};
}
std::expected<void, std::uint32_t> apply_intact_node_mask(MeshInstance&, const vevo_daza_dove::PreparedShip& data,
                                                          std::span<const AuthorityDebrisBody>, std::uint8_t,
                                                          std::string_view node_id) {
  const auto& nodes = data.manifest().nodes;
  if (std::ranges::find(nodes, node_id, &vevo_daza_dove::ShipNode::id) == nodes.end()) {
    return std::unexpected(kIntactNodeMissing);
  }
  return {};
}
}  // namespace ship_destruction

namespace residency {
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                           const vevo_daza_dove::PreparedShip* data, bool installed) {
  if (!installed) return {};
  if (!draft.push_mesh(blank(kCubeModel, kResidentCubeId))) return std::unexpected(812u);
  if (!draft.push_mesh(blank(kGuidedRocketModel, kResidentGuidedRocketId))) return std::unexpected(812u);
  if (data == nullptr) return {};
  std::uint64_t index = 0;
  for (const auto& resource : data->manifest().render_resources) {
    MeshInstance mesh = blank(kCubeModel, kResidentShipResourceId + index++);
    mesh.locator = *ship::ship_asset(resource.path);
    if (!draft.push_mesh(mesh)) return std::unexpected(812u);
  }
  return {};
}
}  // namespace residency

namespace effect_geometry {
std::optional<CannonRig> cannon_presentation_rig(const vevo_daza_dove::PreparedShip* ship, float) {
  if (ship == nullptr) return std::nullopt;
  return CannonRig{1, {0.0f, 0.5f, 2.0f}, {0.0f, 0.0f, 1.0f}};
}
MuzzlePose muzzle_pose(const InterpolatedShipFrame& ship, const std::optional<CannonRig>& rig) {
  const Vec3 local = rig ? rig->position : Vec3{};
  const Vec3 turned = geometry::rotate(geometry::ship_rotation(ship), local);
  return MuzzlePose{{ship.position[0] + turned[0], ship.position[1] + turned[1], ship.position[2] + turned[2]},
                    {0.0f, 0.0f, 1.0f}};
}
}  // namespace effect_geometry

namespace tower_collapse {
std::expected<ParticleEmitter, std::uint32_t> retained_secondary_fragment_emitter(std::uint8_t index) {
  if (index >= 4) return std::unexpected(820u);
  return emitter(kTowerCollapseEmitterId + index);
}
}  // namespace tower_collapse

namespace materialization {
std::expected<ParticleEmitter, std::uint32_t> retained_emitter(std::uint8_t index) {
  if (index >= 8) return std::unexpected(kBuilderMalformed);
  return emitter(kMaterializationEmitterId + index);
}
}  // namespace materialization

namespace publication {

MaterializationPlaces collect_materialization_records(const WorldPresentation&, const PublishInput&,
                                                      const DeploymentPhase&) {
  return {};
}

std::expected<HullReveal, std::uint32_t> hull_reveal(const MaterializationRecord& record, const InterpolatedShipFrame&,
                                                     const PublishInput&) {
  return HullReveal{record.profile.progress, std::nullopt};
}

std::expected<void, std::uint32_t> publish_materialization_emitters(qorv_presentation::PresentationDraft& draft,
                                                                    const MaterializationPlaces&,
                                                                    const WorldPresentation&, const PublishInput&) {
  for (std::uint8_t i = 0; i < kMaterializationPlaces; ++i) {
    if (!draft.push_particle_emitter(*materialization::retained_emitter(i))) return std::unexpected(818u);
  }
  return {};
}

std::expected<void, std::uint32_t> publish_ship_debris(qorv_presentation::PresentationDraft& draft,
                                                       const WorldPresentation& world, const PublishInput&) {
  for (const auto& body : world.authority_detached_components) {
    MeshInstance mesh = blank(kCubeModel, kShipDebrisFamily | body.body);
    mesh.position = body.position;
    mesh.visible = 1;
    if (!draft.push_mesh(mesh)) return std::unexpected(838u);
  }
  return {};
}

std::expected<void, std::uint32_t> publish_tower_collapses(qorv_presentation::PresentationDraft& draft,
                                                           const WorldPresentation& world, const PublishInput& input) {
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (!draft.push_particle_emitter(*tower_collapse::retained_secondary_fragment_emitter(i))) {
      return std::unexpected(820u);
    }
  }
  if (input.arena == nullptr) return {};
  for (const auto& collapse : world.tower_collapses) {
    if (collapse.arena != input.arena->arena_id) continue;
    for (std::uint32_t module = 0; module < 4; ++module) {
      MeshInstance mesh = blank(kCubeModel, kTowerFragmentId + 256ull * collapse.socket + module);
      if (!draft.push_mesh(mesh)) return std::unexpected(819u);
    }
  }
  return {};
}

}  // namespace publication

}  // namespace qorv_game_product::world
