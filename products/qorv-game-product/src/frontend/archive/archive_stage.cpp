// The archive's 3-D product: the subject's meshes chosen by its kind (the
// client's ship, the ship's cannon, catalogue models, or an infrastructure
// product of the active arena played through its deployment), the relay's
// fitted shield and the stage platform under staged products.
#include "archive_stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>

#include "../frontend_paint.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::frontend::archive {

namespace {

namespace qp = qorv_presentation;
using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocketKind;
using frontend::paint::kInvalidValue;
using frontend::paint::status;
using Drawn = std::expected<void, std::uint32_t>;

constexpr std::string_view kStageModel = "models/modules/platform-4x4.glb";
constexpr qp::Vec3 kCannonScale{3.0f, 3.0f, 3.0f};
// Widens the platform by 8% in x and z and keeps its height.
constexpr qp::Vec3 kStageScale{1.08f, 1.0f, 1.08f};

// Material classes of the presets.
constexpr std::uint32_t kDeckClass = 2;
// Shared by machinery and by catalogue subjects that match no other rule in `archive_material`.
constexpr std::uint32_t kMachineryClass = 3;
constexpr std::uint32_t kMovingPartClass = 4;
constexpr std::uint32_t kHullAccentClass = 5;
constexpr std::uint32_t kOrdnanceClass = 6;
constexpr std::uint32_t kShieldClass = 8;
constexpr std::uint32_t kBayWellClass = 9;

constexpr std::array<float, 4> kHullAccent{0.08f, 0.9f, 0.58f, 1.0f};
constexpr std::array<float, 4> kMachineryRelief{0.72f, 3.2f, 0.62f, 1.35f};
constexpr std::array<float, 4> kMachineryGlow{0.05f, 0.76f, 0.96f, 1.0f};
constexpr std::array<float, 4> kBayWellRelief{0.72f, 0.0f, 0.0f, 1.35f};
constexpr std::array<float, 4> kBayWellShade{0.008f, 0.012f, 0.018f, 1.0f};
constexpr std::array<float, 4> kShieldColour{0.08f, 0.68f, 1.0f, 1.0f};
constexpr std::int32_t kShieldEffect = 5;
constexpr float kShieldGlow = 2.8f;
constexpr float kDepletedOpacity = 0.62f;
constexpr float kShieldPhaseRate = 1.7f;  // shimmer phase per second of archive time

constexpr std::string_view kRelayTower = "relay-tower";
constexpr std::string_view kPowerCoreTower = "power-core-tower";
constexpr std::string_view kRelayDeployment = "relay-deployment-system";
constexpr std::string_view kHangarComplex = "spawn-hangar-complex";

bool any_of(std::string_view id, std::initializer_list<std::string_view> ids) {
  for (const std::string_view candidate : ids) {
    if (id == candidate) return true;
  }
  return false;
}

// Decides which catalogue models get the machinery look in `archive_material`; parts of an arena
// product get it through `component_material` without this test.
bool machinery_subject(std::string_view id) {
  return any_of(id, {kRelayTower, kPowerCoreTower, "hangar-power-core", "power-conduit", "power-junction",
                     kRelayDeployment});
}

// The seed travels in `strength` and the mode in `mode_selector`. `parameter` starts at 0, so a
// caller that needs another value sets it afterwards, as the stage does.
qp::SurfaceTreatment surface(float seed, std::array<float, 4> weights, float mode) {
  qp::SurfaceTreatment treatment;
  treatment.strength = seed;
  treatment.weights = weights;
  treatment.parameter = 0.0f;
  treatment.mode_selector = mode;
  return treatment;
}

qp::MeshMaterialChannels machinery(float seed) {
  qp::MeshMaterialChannels material;
  material.surface_treatment = surface(seed, {0.03f, 0.13f, 0.02f, 0.03f}, 3.0f);
  material.procedural_material = kMachineryRelief;
  material.debug_colour = kMachineryGlow;
  material.lod_class = kMachineryClass;
  return material;
}

// Overwrites relief, colour and class but leaves the surface treatment, so the well keeps the seed
// that `machinery` gave it. It has to run after `machinery`, which builds a whole new material.
void bay_well(qp::MeshMaterialChannels& material) {
  material.procedural_material = kBayWellRelief;
  material.debug_colour = kBayWellShade;
  material.lod_class = kBayWellClass;
}

// 13 x index + ((97 x subject + 46100) mod 65536); both terms stay far
// inside 64 bits for an index below 2^32.
float variation_seed(std::uint64_t subject_index, std::uint64_t index) {
  // Subject 3 with index 2 gives 291 + 46100 = 46391, plus 26, so 46417. Subject 201 wraps: 19497
  // + 46100 = 65597 becomes 61. Reducing the subject first does not change the result and keeps
  // the product small.
  const std::uint64_t base = (97u * (subject_index % 65536u) + 46100u) % 65536u;
  return static_cast<float>(13u * index + base);
}

// Every archive mesh: one locator, all nodes, unturned, opaque, visible.
qp::MeshInstance archive_mesh(std::uint64_t identity, const qp::AssetLocator& locator) {
  // Position, scale and material stay at their defaults until the caller sets them. The full mask
  // selects every render component of the model.
  qp::MeshInstance mesh;
  mesh.id = identity;
  mesh.locator = locator;
  mesh.resources.render_component_mask = ~0ull;
  mesh.visible = 1;
  return mesh;
}

// A catalogue path that the locator refuses is a fault of the build.
qp::AssetLocator catalogue_locator(std::string_view path) {
  // Meant for paths written into the program. Paths that come from arena or ship data go through
  // calls whose failure the caller can handle, so bad data does not end the process.
  auto locator = qp::AssetLocator::try_new(path);
  if (!locator) veva_varu::panic("Archive assets are bounded");
  return *locator;
}

// Takes the first match in the arena's own order. Null, for no arena or no match, makes
// `publish_archive_product` fall back to the catalogue models. The pointer refers into the arena
// and lasts no longer than it.
const ArenaInfrastructureProduct* first_product(const qorv_arena_data::PreparedArena* arena, ArenaSocketKind kind) {
  if (arena == nullptr) return nullptr;
  for (const auto& product : arena->data.infrastructure_products) {
    if (product.socket_kind == kind) return &product;
  }
  return nullptr;
}

// Matches the whole model path exactly; null leaves the caller with the catalogue material.
const qorv_arena_data::ArenaModule* module_of(const qorv_arena_data::PreparedArena* arena, std::string_view model) {
  if (arena == nullptr) return nullptr;
  for (const auto& module : arena->data.modules) {
    if (module.model == model) return &module;
  }
  return nullptr;
}

// A list of what stays: a role missing here is left out of the tower subjects, so a new tower role
// has to be added.
bool tower_role(ArenaInfrastructureRole role) {
  return role == ArenaInfrastructureRole::TowerFrame || role == ArenaInfrastructureRole::TowerEnergy ||
         role == ArenaInfrastructureRole::TowerCrown || role == ArenaInfrastructureRole::Beacon;
}

float metres(float millimetres) { return millimetres / 1000.0f; }
// Plain division by 1000, which also turns a permille scale into a factor: 1500 becomes 1.5.
float metres(std::int32_t millimetres) { return static_cast<float>(millimetres) / 1000.0f; }

// The seed uses the component's own index, not its place in the list, so reordering the list does
// not change its look.
qp::MeshMaterialChannels component_material(const ArenaInfrastructureComponent& component, std::size_t subject_index) {
  qp::MeshMaterialChannels material = machinery(variation_seed(subject_index, component.index));
  // A bay well replaces relief, colour and class, moving parts change only their class, and every
  // other role keeps the plain machinery material.
  switch (component.role) {
    case ArenaInfrastructureRole::BayWell:
      bay_well(material);
      break;
    case ArenaInfrastructureRole::BayCollar:
    case ArenaInfrastructureRole::HatchLeaf:
    case ArenaInfrastructureRole::Lift:
      material.lod_class = kMovingPartClass;
      break;
    default:
      break;
  }
  return material;
}

// The product's components at the shown deployment progress: each offset
// eased along its motion window and added to its parent's position.
// `towers_only` leaves out the bay and lift parts.
Drawn publish_assembly(qp::PresentationDraft& draft, const ArenaInfrastructureProduct& product,
                       std::size_t subject_index, float permille, bool towers_only) {
  // Bounds the list by the size of `placed`; the index of each component is checked separately
  // below.
  if (product.components.size() > kAssemblyComponents) return std::unexpected(kInvalidValue);
  // Only the motion uses the clamped value; the visibility test further down compares with
  // `permille` as given.
  const float progress = std::clamp(permille, 0.0f, 1000.0f);
  // Holds each component's current position in millimetres under its own index, without the root
  // height. Parents must come before their children in the list: an entry not yet written is still
  // zero, and the child would be placed as if it had no parent.
  std::array<std::array<float, 3>, kAssemblyComponents> placed{};
  // Added once when a mesh is placed and never stored in `placed`; otherwise each generation of
  // children would be raised again.
  const float lift = metres(product.root_y_millimeters);
  for (const ArenaInfrastructureComponent& c : product.components) {
    std::array<float, 3> base{};
    // Without a parent, or with a parent index past the table, the base stays at the origin.
    if (c.parent_index && *c.parent_index < kAssemblyComponents) base = placed[*c.parent_index];
    using arena_presentation::module_scene::presentation_axis;
    // The base is the parent's position at this same progress, so children ride along while it
    // moves. A parent at y 2000 and an own offset of 500 give 2500; with a root height of -1000
    // the mesh stands at 2.5 - 1.0 = 1.5 metres.
    const std::array<float, 3> position{
        base[0] + presentation_axis(c.motion_start_permille, c.motion_end_permille, c.start_x_millimeters,
                                    c.final_x_millimeters, progress),
        base[1] + presentation_axis(c.motion_start_permille, c.motion_end_permille, c.start_y_millimeters,
                                    c.final_y_millimeters, progress),
        base[2] + presentation_axis(c.motion_start_permille, c.motion_end_permille, c.start_z_millimeters,
                                    c.final_z_millimeters, progress)};
    // Must precede the write below, which would otherwise land outside the table.
    if (c.index >= kAssemblyComponents) return std::unexpected(kInvalidValue);
    placed[c.index] = position;
    // Comes after the position is stored, so a tower part whose parent is a bay or lift part still
    // finds the right base although that parent is not drawn.
    if (towers_only && !tower_role(c.role)) continue;

    const auto locator = qp::AssetLocator::try_new(c.model);
    if (!locator) return std::unexpected(kInvalidValue);
    // The identity follows the component's index, so it stays the same when other parts are left
    // out or the list order changes.
    qp::MeshInstance mesh = archive_mesh(kProductMeshId + c.index, *locator);
    const float angle = static_cast<float>(c.yaw_quarter_turns) * std::numbers::pi_v<float> / 2.0f;
    // A turn about the vertical axis as a quaternion with the scalar part first, hence the half
    // angle. One quarter turn gives about {0.707, 0, 0.707, 0}. Only the component's own yaw
    // counts; a parent's yaw turns neither the child nor its offset.
    mesh.rotation = {std::cos(angle / 2.0f), 0.0f, std::sin(angle / 2.0f), 0.0f};
    mesh.position = {metres(position[0]), metres(position[1]) + lift, metres(position[2])};
    const float scale = metres(c.scale_permille);
    mesh.scale = {scale, scale, scale};
    mesh.material = component_material(c, subject_index);
    const bool always = c.role == ArenaInfrastructureRole::BayCollar || c.role == ArenaInfrastructureRole::BayWell ||
                        c.role == ArenaInfrastructureRole::HatchLeaf;
    // The comparison is strict: a part that starts at 400 is still hidden at exactly 400, and one
    // that starts at 0 is hidden at 0. Hidden parts are pushed all the same, with `visible` 0.
    mesh.visible = (always || static_cast<float>(c.visible_start_permille) < permille) ? 1 : 0;
    if (auto r = status(draft.push_mesh(mesh)); !r) return r;
  }
  return {};
}

// The subject's catalogue models in order.
Drawn publish_models(qp::PresentationDraft& draft, const Subject& s, std::size_t subject_index,
                     const qorv_arena_data::PreparedArena* arena) {
  for (std::size_t i = 0; i < s.models.size(); ++i) {
    const ModelPlacement& placement = s.models[i];
    // Identities follow the order of the models in the catalogue entry, starting at the same base
    // as assembly components; one call publishes either models or an assembly, not both.
    qp::MeshInstance mesh = archive_mesh(kProductMeshId + i, catalogue_locator(placement.asset));
    // The hangar complex wears the material its arena gives it.
    const qorv_arena_data::ArenaModule* module = s.id == kHangarComplex ? module_of(arena, placement.asset) : nullptr;
    // Without an arena, or when no module uses this model, the hangar complex falls back to the
    // catalogue material like other subjects.
    if (module != nullptr) {
      mesh.material = arena_presentation::module_scene::module_material(*module, false);
    } else {
      auto material = archive_material(s.id, subject_index, i, placement.asset);
      if (!material) return std::unexpected(material.error());
      mesh.material = *material;
    }
    // Catalogue placements are used as they stand, without the millimetre conversion that
    // assemblies need.
    mesh.position = placement.position;
    mesh.scale = placement.scale;
    if (auto r = status(draft.push_mesh(mesh)); !r) return r;
  }
  return {};
}

// The client's ship (and its cannon) at the origin. Another ship than the
// one the archive describes is left out, so the panel still draws.
Drawn publish_ship(qp::PresentationDraft& draft, const vevo_daza_dove::PreparedShip* ship) {
  if (ship == nullptr || ship->manifest().ship_id != world::kShipId) return {};
  return publish_title_ship(draft, *ship, {0.0f, 0.0f, 0.0f}, true);
}

// The ship's cannon alone. A cannon the archive cannot name (no resource,
// another ship, a path the ship folder cannot hold) is left out, so the
// panel still draws.
Drawn publish_cannon(qp::PresentationDraft& draft, const Subject& s, const vevo_daza_dove::PreparedShip* ship) {
  if (ship == nullptr || ship->manifest().ship_id != world::kShipId) return {};
  const auto resource = cannon_resource(*ship);
  if (!resource) return {};
  const auto locator = world::ship::ship_asset(resource->path);
  if (!locator) return {};
  // Unlike the missing resource or path above, a refused material is returned as an error.
  auto material = archive_material(s.id, 0, 0, resource->path);
  if (!material) return std::unexpected(material.error());
  qp::MeshInstance mesh = archive_mesh(kProductMeshId, *locator);
  mesh.scale = kCannonScale;
  mesh.material = *material;
  return status(draft.push_mesh(mesh));
}

}  // namespace

std::expected<qp::MeshMaterialChannels, std::uint32_t> archive_material(std::string_view subject_id,
                                                                        std::uint64_t subject_index,
                                                                        std::uint64_t index, std::string_view asset) {
  // Keeps the index within the range that `variation_seed` is written for.
  if (index > 0xFFFFFFFFull) return std::unexpected(kInvalidValue);
  const float seed = variation_seed(subject_index, index);
  qp::MeshMaterialChannels material;
  if (any_of(subject_id, {"re-d2-erozivadev", "plasma-cannon-left", "three-cell-guided-rocket-launcher"})) {
    material.debug_colour = kHullAccent;
    material.lod_class = kHullAccentClass;
  } else if (subject_id == "guided-rocket-v1") {
    material.lod_class = kOrdnanceClass;
  } else if (any_of(subject_id, {"platform-4x4", "fractured-platform"})) {
    material.surface_treatment = surface(seed, {0.03f, 0.12f, 0.02f, 0.02f}, 1.0f);
    material.procedural_material = std::array{0.58f, 1.65f, 0.26f, 1.0f};
    material.procedural_terrain = std::array{0.0f, 1.0f, 0.35f, 0.0f};
    material.lod_class = kDeckClass;
  } else if (machinery_subject(subject_id)) {
    material = machinery(seed);
    // The well is recognised by its asset path, since one machinery subject can mix wells with
    // ordinary parts. Inside an arena assembly the component's role decides instead.
    if (asset.find("bay-well") != std::string_view::npos) bay_well(material);
  } else {
    // Passed as the last terrain value below, the only thing that sets "ridge-tall" apart from the
    // other subjects of this branch.
    const float finish = subject_id == "ridge-tall" ? 2.0f : 1.0f;
    material.surface_treatment = surface(seed, {0.04f, 0.14f, 0.02f, 0.03f}, 0.0f);
    material.procedural_terrain = std::array{0.0f, 1.0f, 0.35f, finish};
    material.lod_class = kMachineryClass;
  }
  // Set last because the machinery branch replaces the whole material and would drop a value set
  // earlier.
  material.dither_mode = qp::kNoLodDither;
  return material;
}

Drawn publish_archive_stage(qp::PresentationDraft& draft) {
  // Built on the first call and reused afterwards, so the path is checked only once.
  static const qp::AssetLocator locator = catalogue_locator(kStageModel);
  qp::MeshInstance mesh = archive_mesh(kStageId, locator);
  mesh.scale = kStageScale;
  // A fixed seed, so the platform looks the same under every subject.
  mesh.material.surface_treatment = surface(46031.0f, {0.03f, 0.1f, 0.02f, 0.02f}, 1.0f);
  // `surface` sets this to 0, so it can only be changed after that call.
  mesh.material.surface_treatment->parameter = 2.0f;
  mesh.material.procedural_material = std::array{0.62f, 1.9f, 0.28f, 1.0f};
  mesh.material.procedural_terrain = std::array{0.0f, 1.0f, 0.35f, 0.0f};
  mesh.material.lod_class = kDeckClass;
  return status(draft.push_mesh(mesh));
}

Drawn publish_archive_relay_shield(qp::PresentationDraft& draft, const ArenaInfrastructureProduct& product,
                                   std::uint32_t shield_mode, float time) {
  // Mode 0 is the full shield and 1 the depleted one; 2 and above draw nothing and count as
  // success.
  if (shield_mode >= 2) return {};
  const auto sphere = qorv_game_presentation::relay_shield::fitted_relay_shield(product.components);
  if (!sphere) return std::unexpected(kInvalidValue);
  static const qp::AssetLocator locator = catalogue_locator(world::kCubeModel);
  qp::MeshInstance mesh = archive_mesh(kRelayShieldId, locator);
  // The fitted centre does not contain the root height, so it is added here just as
  // `publish_assembly` adds it to the parts, which keeps shield and tower together.
  mesh.position = {sphere->centre[0], sphere->centre[1] + metres(product.root_y_millimeters), sphere->centre[2]};
  // The size reaches the effect through this diameter and the radius below, while the mesh's own
  // scale is left at its default.
  const float diameter = 2.0f * sphere->radius;
  mesh.material.debug_colour = kShieldColour;
  mesh.material.effect_block_1 =
      qp::EffectBlock1{kShieldEffect, {kShieldColour[0], kShieldColour[1], kShieldColour[2], kShieldGlow, diameter,
                                       diameter}};
  mesh.material.lod_class = kShieldClass;
  // The shield effect reads its radius, the depleted flag and the shimmer
  // phase from the mesh's effect values; the packed colour stays white.
  const bool depleted = shield_mode == 1;
  // `velocity` carries effect values here, not motion. At 10 seconds of archive time the phase is
  // 17; the clock only feeds the shimmer and does not move the sphere.
  mesh.velocity = {sphere->radius, depleted ? 1.0f : 0.0f, time * kShieldPhaseRate};
  mesh.opacity = depleted ? kDepletedOpacity : 1.0f;
  return status(draft.push_mesh(mesh));
}

std::expected<void, std::uint32_t> publish_archive_product(qp::PresentationDraft& draft,
                                                           const SystemsArchive& archive,
                                                           const qorv_arena_data::PreparedArena* arena,
                                                           const vevo_daza_dove::PreparedShip* ship) {
  if (archive.subject >= kSubjectCount) return std::unexpected(kInvalidValue);
  const Subject& s = subject(archive.subject);
  // Ship and cannon subjects return from inside the switch, so the stage flag at the end has no
  // effect on them.
  switch (s.kind) {
    case product_kind::kShip:
    case product_kind::kShipWithLauncher:
      return publish_ship(draft, ship);
    case product_kind::kCannon:
      return publish_cannon(draft, s, ship);
    default:
      break;
  }

  // Stays null for subjects that are not arena products and when the arena lacks a fitting one;
  // both cases draw the catalogue models instead.
  const ArenaInfrastructureProduct* product = nullptr;
  if (s.id == kRelayTower || s.id == kRelayDeployment) {
    product = first_product(arena, ArenaSocketKind::Relay);
  } else if (s.id == kPowerCoreTower) {
    product = first_product(arena, ArenaSocketKind::PowerCore);
  }
  if (product != nullptr) {
    // The relay tower and the relay deployment share one arena product. Only the deployment shows
    // all its parts; the relay and power core towers leave out bay and lift parts.
    const bool towers_only = s.id != kRelayDeployment;
    if (auto r = publish_assembly(draft, *product, archive.subject, archive.presentation_permille, towers_only); !r)
      return r;
    if (s.id == kRelayTower) {
      // An out-of-range state falls back to 2, which means no shield, instead of reading past the
      // list or failing the whole product.
      const std::uint32_t mode = archive.state < s.states.size() ? s.states[archive.state].shield_mode : 2;
      if (auto r = publish_archive_relay_shield(draft, *product, mode, archive.time); !r) return r;
    }
  } else if (auto r = publish_models(draft, s, archive.subject, arena); !r) {
    return r;
  }
  // Reached only once the product has been pushed without refusal; the platform is then added
  // whether it came from the arena or the catalogue.
  if (s.stage) return publish_archive_stage(draft);
  return {};
}

}  // namespace qorv_game_product::frontend::archive
