// AssetPreview's publication: one frame of camera, viewing lights, shadow
// focus, meshes, thruster plumes and, in the cockpit view, the instrument
// panels, rebuilt from the stored values without reading anything.
#include <algorithm>
#include <cmath>

#include "asset_plumes.h"
#include "qorv_game_presentation/ship_inspection_lighting.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview {
namespace {

namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr std::string_view kAssetModel = "preview/asset.glb";
constexpr std::string_view kProductFolder = "preview/product/";
// The ship's own model: the staged asset itself.
constexpr std::string_view kShipModel = "ship.glb";
// The preview GLB's one mesh.
constexpr qp::PresentationId kPreviewMeshId = 1;

// Manifest positions, directions and box corners in this file all go through this one conversion,
// so the cockpit eye, the shadow box and the part poses stay in the same axes.
Vec3 vec(const vdd::ShipVector3& v) { return world::ship_destruction::ship_vector(v.x, v.y, v.z); }

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }

// The team's material: none for neutral, the livery colour otherwise.
std::optional<std::array<float, 4>> team_material(AssetTeam team) {
  // The default case covers neutral and any value outside the two liveries, which leaves the debug
  // colour unset.
  switch (team) {
    case AssetTeam::Red: return std::array<float, 4>{1.0f, 0.07f, 0.035f, 1.0f};
    case AssetTeam::Green: return std::array<float, 4>{0.04f, 0.95f, 0.22f, 1.0f};
    default: return std::nullopt;
  }
}

qp::MeshInstance mesh_of(qp::PresentationId id, const qp::AssetLocator& model, AssetTeam team) {
  qp::MeshInstance mesh;
  mesh.id = id;
  mesh.locator = model;
  // Every bit is set, so the mask itself leaves no component out.
  mesh.resources.render_component_mask = ~std::uint64_t{0};
  mesh.material.debug_colour = team_material(team);
  return mesh;
}

// The ship frame named `name` (an anchor), if any.
const vdd::ShipFrame* named_frame(const vdd::PreparedShip& ship, std::string_view name) {
  // The result points into the manifest of the ship, so it must not outlive that ship. When two
  // anchors share an id, the first one wins.
  const auto& anchors = ship.manifest().anchors;
  const auto found = std::ranges::find(anchors, name, &vdd::ShipAnchor::id);
  return found == anchors.end() ? nullptr : &found->frame;
}

// The camera of the launch's view, before the bounds framing; none for a
// cockpit view without a cockpit frame.
std::optional<qp::Camera> view_camera(const AssetLaunch& launch, const AssetOrbit& orbit,
                                      const vdd::PreparedShip* ship) {
  // This is the same range that manual steering keeps, applied again because the start-up and
  // sweep orbits never pass through the steering clamp.
  const float d = std::clamp(orbit.distance, 8.0f, 160.0f);
  qp::Camera camera;
  camera.target = {0.0f, 0.0f, 0.0f};
  camera.vertical_fov_degrees = 50.0f;
  camera.near = 0.1f;
  camera.far = 1000.0f;
  camera.projection_offset = 0.0f;
  // Yaw 0 puts the eye towards +x and yaw 90 towards +z; pitch lifts it towards +y. The sweep's
  // first orbit of yaw -90, pitch 20 and distance 24 gives an eye of about (0, 8.2, -22.6), which
  // is behind the ship on the side the rear view uses.
  const float y = orbit.yaw * kRadiansPerDegree;
  const float p = orbit.pitch * kRadiansPerDegree;
  switch (launch.view) {
    case AssetView::Beauty:
    case AssetView::BeautyOpposite: {
      const float x = d * std::cos(p) * std::cos(y);
      // The opposite view mirrors x only, so height and z match the beauty view for the same
      // orbit.
      camera.eye = {launch.view == AssetView::Beauty ? x : -x, d * std::sin(p), d * std::cos(p) * std::sin(y)};
      break;
    }
    case AssetView::Top:
    case AssetView::Engineering: camera.eye = {0.0f, d, 0.0f}; break;
    case AssetView::Side: camera.eye = {-d, 0.0f, 0.0f}; break;
    case AssetView::SideOpposite: camera.eye = {d, 0.0f, 0.0f}; break;
    case AssetView::Front: camera.eye = {0.0f, 0.0f, d}; break;
    case AssetView::Rear: camera.eye = {0.0f, 0.0f, -d}; break;
    case AssetView::RearHigh:
      // The factors form a unit direction 30 degrees above the horizontal, so the eye stays
      // exactly d from the origin. At d = 24 it is about (-14.7, 12, -14.7). The low rear view is
      // built the same way, 16 degrees below and on the +x side.
      camera.eye = {-0.8660254f * 0.70710677f * d, 0.5f * d, -0.8660254f * 0.70710677f * d};
      break;
    case AssetView::RearLow:
      camera.eye = {0.70710677f * 0.9612617f * d, -0.27563736f * d, -0.70710677f * 0.9612617f * d};
      break;
    case AssetView::NearEndOn:
      // The narrower clamp holds the eye 9 to 17 units from the target at z = -7, whatever the
      // orbit distance.
      camera.eye = {0.0f, 0.0f, -std::clamp(d, 16.0f, 24.0f)};
      camera.target = {0.0f, 0.0f, -7.0f};
      break;
    case AssetView::ConceptPrimary:
    case AssetView::ConceptOpposite: {
      // Both concept views are fixed shots that ignore the orbit. The sign mirrors eye and target
      // together across the x = 0 plane, so the two shots stay symmetrical.
      const float s = launch.view == AssetView::ConceptPrimary ? 1.0f : -1.0f;
      camera.eye = {-16.810604f * s, 23.444897f, 28.64715f};
      camera.target = {-0.94413537f * s, 0.7639955f, -1.0865841f};
      camera.vertical_fov_degrees = 17.690584f;
      break;
    }
    case AssetView::Cockpit: {
      // The eye comes from the anchor that the cockpit cell names; a missing ship, cell or anchor
      // refuses the view instead of falling back to an outside camera.
      if (ship == nullptr || !ship->manifest().cockpit_cell) return std::nullopt;
      const vdd::ShipFrame* frame = named_frame(*ship, ship->manifest().cockpit_cell->eye_anchor_id);
      if (frame == nullptr) return std::nullopt;
      camera.eye = vec(frame->position);
      camera.target = add(camera.eye, vec(frame->forward));
      camera.up = vec(frame->up);
      camera.vertical_fov_degrees = 72.0f;
      // The closer near plane keeps cockpit surfaces between 0.025 and 0.1 units from the eye from
      // being clipped.
      camera.near = 0.025f;
      break;
    }
  }
  return camera;
}

// The camera moved into the bounds' frame: about the centre, at their scale.
qp::Camera framed(qp::Camera camera, const PreviewBounds& bounds) {
  // The camera moves and the mesh stays put. The scale is the asset's radius divided by 7, so a
  // radius of 14 gives 2, and a side view at distance 24 ends up 48 units from the centre. The
  // ratio of distance to radius therefore does not depend on asset size. Up and field of view are
  // unaffected by uniform scaling.
  camera.eye = add(bounds.centre, scaled(camera.eye, bounds.scale));
  camera.target = add(bounds.centre, scaled(camera.target, bounds.scale));
  camera.near = camera.near * bounds.scale;
  camera.far = 1000.0f * bounds.scale;
  return camera;
}

bool push_lights(qp::PresentationDraft& draft, const std::optional<PreviewBounds>& bounds) {
  for (qp::SceneLight light : qorv_game_presentation::ship_inspection_lighting::ship_inspection_lights()) {
    // Only point and spot lights are moved and scaled with the camera. The loop works on a copy,
    // so the source lights keep their unscaled values for the next frame.
    const bool positioned = light.kind == static_cast<std::uint8_t>(qp::LightKind::Point) ||
                            light.kind == static_cast<std::uint8_t>(qp::LightKind::Spot);
    if (bounds && positioned) {
      light.position = add(bounds->centre, scaled(light.position, bounds->scale));
      light.range = light.range * bounds->scale;
    }
    if (!draft.push_light(light)) return false;
  }
  return true;
}

bool set_shadow_focus(qp::PresentationDraft& draft, const std::optional<PreviewBounds>& bounds,
                      const vdd::PreparedShip* ship) {
  // Start-up fills either the bounds or the ship, not both; if both were present the ship's box
  // would win. With neither, no focus is set and that counts as success, while a box that yields
  // no focus fails the frame.
  std::optional<qp::DirectionalShadowFocus> focus;
  if (bounds) {
    focus = qp::DirectionalShadowFocus::from_bounds(bounds->min, bounds->max);
    if (!focus) return false;
  }
  if (ship != nullptr) {
    const vdd::ShipBounds& box = ship->manifest().bounds;
    focus = qp::DirectionalShadowFocus::from_bounds(vec(box.minimum), vec(box.maximum));
    if (!focus) return false;
  }
  return !focus || draft.set_shadow_focus(*focus).has_value();
}

// The asset locator of a ship part: the staged asset for the ship's own
// model, else the product model staged beside the manifest.
std::optional<qp::AssetLocator> part_model(const vdd::ShipRenderResource& product) {
  if (product.path == kShipModel) {
    auto made = qp::AssetLocator::try_new(kAssetModel);
    return made ? std::optional(*made) : std::nullopt;
  }
  std::array<char, qp::AssetLocator::kCapacity> text;
  // The length is checked before either copy, so prefix and path together fit the array. A path of
  // "hull.glb" becomes the 24 characters "preview/product/hull.glb".
  if (product.path.size() > text.size() - kProductFolder.size()) return std::nullopt;
  std::ranges::copy(kProductFolder, text.begin());
  std::ranges::copy(product.path, text.begin() + kProductFolder.size());
  auto made = qp::AssetLocator::try_new(std::string_view(text.data(), kProductFolder.size() + product.path.size()));
  return made ? std::optional(*made) : std::nullopt;
}

}  // namespace

// Idle succeeds with an empty list even without a ship; for another control an empty list is an
// error. The pointers refer to the manifest held by ship_ and are valid only while it is kept.
std::expected<std::vector<const vdd::ShipActuator*>, std::uint32_t> AssetPreview::active_actuators() const {
  std::vector<const vdd::ShipActuator*> active;
  const std::string_view word = plumes::actuator_word(launch_.control);
  if (word.empty()) return active;
  if (ship_ == nullptr) return std::unexpected(kAssetPreviewError);
  for (const vdd::ShipActuator& actuator : ship_->manifest().actuators) {
    if (plumes::answers(actuator, word)) active.push_back(&actuator);
  }
  if (active.empty()) return std::unexpected(kAssetPreviewError);
  return active;
}

std::expected<void, std::uint32_t> AssetPreview::publish() {
  auto camera = view_camera(launch_, orbit_, ship_.get());
  if (!camera) return std::unexpected(kAssetPreviewError);
  if (bounds_) *camera = framed(*camera, *bounds_);

  // The plumes of the control; a control other than idle needs a ship.
  plumes_.clear();
  // Idle skips the build, so the clear above is what keeps the previous frame's moved-from
  // emitters out of the loop below.
  if (!plumes::actuator_word(launch_.control).empty()) {
    if (ship_ == nullptr) return std::unexpected(kAssetPreviewError);
    if (auto built = plumes::build(*ship_, launch_.control, plumes_); !built) return built;
  }

  auto draft = store_->begin(1, 1, 1.0f);
  if (!draft) return std::unexpected(kAssetPreviewError);
  // Validity is tested after framing, so the scaled eye, target and clip planes are what gets
  // checked.
  if (!camera->is_valid() || !draft->set_camera(*camera)) return std::unexpected(kAssetPreviewError);
  if (!push_lights(*draft, bounds_)) return std::unexpected(kAssetPreviewError);
  if (!set_shadow_focus(*draft, bounds_, ship_.get())) return std::unexpected(kAssetPreviewError);

  // Protocol 2 also holds a ship, but uses it only for camera, shadow and plumes and still draws
  // the single preview mesh.
  if (launch_.protocol == 3 && ship_ != nullptr) {
    if (!publish_ship_meshes(*draft, *ship_, launch_)) return std::unexpected(kAssetPreviewError);
    if (launch_.view == AssetView::Cockpit && !instruments::publish(*draft, *ship_)) {
      return std::unexpected(kAssetPreviewError);
    }
  } else {
    const auto mesh = preview_mesh(launch_.team);
    if (!mesh || !draft->push_mesh(*mesh)) return std::unexpected(kAssetPreviewError);
  }

  for (qp::ParticleEmitter& plume : plumes_) {
    if (!draft->push_particle_emitter(std::move(plume))) return std::unexpected(kAssetPreviewError);
  }
  // Every failure above returns before this call, so a partly filled draft is never published.
  draft->publish();
  return {};
}

std::expected<qp::MeshInstance, std::uint32_t> preview_mesh(AssetTeam team) {
  const auto model = qp::AssetLocator::try_new(kAssetModel);
  if (!model) return std::unexpected(kAssetPreviewError);
  return mesh_of(kPreviewMeshId, *model, team);
}

bool publish_ship_meshes(qp::PresentationDraft& draft, const vdd::PreparedShip& ship, const AssetLaunch& launch) {
  const vdd::ShipManifest& manifest = ship.manifest();
  const vdd::ShipJoint* cannon = ship.cannon_pitch_joint();
  for (std::size_t i = 0; i < manifest.nodes.size(); ++i) {
    const vdd::ShipNode& part = manifest.nodes[i];
    // Skipped parts still use up their index, so a part's id is its manifest position plus one in
    // every view. If the second of three parts is cockpit-only, outside views publish ids 1 and 3.
    if (part.cockpit_only && launch.view != AssetView::Cockpit) continue;
    const auto product = std::ranges::find(manifest.render_resources, part.render_resource_id,
                                           &vdd::ShipRenderResource::id);
    if (product == manifest.render_resources.end()) return false;
    const auto model = part_model(*product);
    if (!model) return false;

    std::optional<vdd::ShipFrame> frame = part.local_frame;
    // The cannon's node takes its whole pose from the joint at the launch's pitch, converted to
    // radians, in place of its stored frame.
    if (cannon != nullptr && cannon->child_node_id == part.id) {
      frame = ship.cannon_pitch_node_frame(launch.cannon_pitch_degrees * kRadiansPerDegree);
    }
    if (!frame) return false;
    const auto rotation = qp::Quaternion::from_forward_up(vec(frame->forward), vec(frame->up));
    if (!rotation) return false;
    qp::MeshInstance mesh = mesh_of(i + 1, *model, launch.team);
    mesh.rotation = *rotation;
    mesh.position = vec(frame->position);
    if (!draft.push_mesh(mesh)) return false;
  }
  return true;
}

}  // namespace qorv_game_product::tooling::asset_preview
