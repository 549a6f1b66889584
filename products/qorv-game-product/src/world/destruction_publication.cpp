// The wreckage of the world publication: the pieces that break off
// destroyed ships, and the emitters and fragments of collapsing towers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "publication_stages.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/destruction.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world::publication {
namespace {

using qorv_arena_data::ArenaInfrastructureDestructionComponent;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaSocket;
using qorv_presentation::MeshInstance;
using qorv_presentation::Quaternion;
using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::u32_to_f32;

constexpr std::uint32_t kShipDebrisFailed = 838;
constexpr std::uint32_t kFragmentFailed = 819;
constexpr std::uint32_t kCollapseEmitterFailed = 820;

constexpr float kTicksPerSecond = 60.0f;
// Wreckage fades from 2.4 s to 3.6 s and cools over 3.6 s.
constexpr float kFadeStart = 2.4f;
constexpr float kFadeSpan = 1.2f;
constexpr float kCoolingSeconds = 3.6f;
constexpr std::uint32_t kShipDebrisRenderClass = 5;
constexpr std::uint32_t kFragmentRenderClass = 3;
// Half the gravity a falling fragment follows, and how far below its
// socket it may come to rest.
constexpr float kHalfGravity = 5.25f;
constexpr float kFloorBelowSocket = 0.8f;
constexpr std::uint32_t kTowerSeedStep = 0x9E3779B9u;

// What each of the four piece kinds looks like while its tower falls.
struct PieceKind {
  float detach_delay;  // seconds after the collapse began
  Vec3 tint;
  float heat_factor;
  float fade_start;  // seconds
  float fade_span;
};
// Rows are picked by the number of the destruction profile, so their order is tied to that enum.
// Fade start plus span is when a kind is gone: 3.6 s, 1.1 s, 3.6 s and 1.8 s in row order.
constexpr PieceKind kPieceKinds[] = {
    {0.46f, {0.28f, 0.3f, 0.34f}, 0.42f, 3.0f, 0.6f},
    {0.02f, {0.08f, 0.72f, 1.0f}, 1.0f, 0.52f, 0.58f},
    {0.28f, {0.28f, 0.3f, 0.34f}, 0.58f, 2.8f, 0.8f},
    {0.12f, {0.28f, 0.3f, 0.34f}, 0.82f, 1.15f, 0.65f},
};
constexpr float kSpinRates[] = {2.23402f, 1.25664f, 0.59341f};  // radians per second by spin class

const PieceKind& piece_kind(const ArenaInfrastructureDestructionComponent& piece) {
  // A profile past the table uses the last row instead of reading out of bounds; spin_rate does
  // the same with its three rates.
  return kPieceKinds[std::min<std::size_t>(static_cast<std::size_t>(piece.destruction_profile), 3)];
}

// The energy pieces glow in the colour of the structure that fell.
Vec3 piece_tint(const ArenaInfrastructureDestructionComponent& piece, std::uint8_t structure) {
  // Only the energy profile depends on the structure, where 0 gives blue, 2 gives red and any
  // other number gives green; the rest take the tint of their row.
  if (piece.destruction_profile != qorv_arena_data::ArenaDestructionProfile::VolatileEnergy) {
    return piece_kind(piece).tint;
  }
  if (structure == 0) return {0.08f, 0.72f, 1.0f};
  if (structure == 2) return {1.0f, 0.08f, 0.12f};
  return {0.12f, 1.0f, 0.34f};
}

float spin_rate(const ArenaInfrastructureDestructionComponent& piece) {
  return kSpinRates[std::min<std::size_t>(static_cast<std::size_t>(piece.mass_class), 2)];
}

// Debris records store x, y, z, w while Quaternion takes w first; passing the array on in its own
// order would turn the piece wrongly.
Quaternion from_xyzw(const std::array<float, 4>& r) { return {r[3], r[0], r[1], r[2]}; }


// Also serves the per-mille scales, where 1500 gives 1.5.
float millimetres(std::int32_t value) { return i128_to_f32(value) / 1000.0f; }

// ---- ship debris ---------------------------------------------------------

const vevo_daza_dove::ShipNode* node_named(const vevo_daza_dove::ShipManifest& manifest, std::string_view id) {
  for (const auto& node : manifest.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

const vevo_daza_dove::ShipRenderResource* resource_named(const vevo_daza_dove::ShipManifest& manifest,
                                                         std::string_view id) {
  for (const auto& resource : manifest.render_resources) {
    if (resource.id == id) return &resource;
  }
  return nullptr;
}

// The model of destruction component `component`: its node's render
// resource under the ship folder; 838 when the node or resource is missing
// or they disagree, 80 for a bad path.
std::expected<qorv_presentation::AssetLocator, std::uint32_t> component_model(
    const vevo_daza_dove::ShipManifest& manifest, const vevo_daza_dove::ShipDestructionComponent& component) {
  const auto* node = node_named(manifest, component.node_id);
  if (node == nullptr || node->render_resource_id != component.render_resource_id) {
    return std::unexpected(kShipDebrisFailed);
  }
  const auto* resource = resource_named(manifest, component.render_resource_id);
  if (resource == nullptr) return std::unexpected(kShipDebrisFailed);
  return ship::ship_asset(resource->path);
}

// The models of the first destruction components, each found once per
// publication: the pieces of every wreck share them.
class ComponentModels {
 public:
  // Keeps a reference, so the manifest must outlive the object. model dereferences the manifest's
  // destruction without a test, which is why publish_ship_debris checks it before building one of
  // these.
  explicit ComponentModels(const vevo_daza_dove::ShipManifest& manifest) : manifest_(manifest) {}

  std::expected<qorv_presentation::AssetLocator, std::uint32_t> model(std::size_t index) {
    // The index is not bounded here; debris_mesh checks it against the component list before it
    // calls.
    const auto& component = manifest_.destruction->components[index];
    if (index >= kKept) return component_model(manifest_, component);
    // Errors are kept as well as models, so a component that fails once fails for each later piece
    // of the publication. Indices from 16 up are looked up again on every call, with the same
    // result but more work.
    if (!kept_[index]) kept_[index] = component_model(manifest_, component);
    return *kept_[index];
  }

 private:
  static constexpr std::size_t kKept = 16;
  const vevo_daza_dove::ShipManifest& manifest_;
  std::array<std::optional<std::expected<qorv_presentation::AssetLocator, std::uint32_t>>, kKept> kept_{};
};

std::expected<MeshInstance, std::uint32_t> debris_mesh(const AuthorityDebrisBody& piece,
                                                       const vevo_daza_dove::ShipManifest& manifest,
                                                       ComponentModels& models,
                                                       const std::optional<std::array<float, 4>>& tint) {
  const auto& components = manifest.destruction->components;
  if (piece.component >= components.size()) return std::unexpected(kShipDebrisFailed);
  const auto& component = components[piece.component];
  const auto locator = models.model(piece.component);
  // Only 838 returns at once. A path error waits until the lifetime has been checked, so a piece
  // with both faults reports 838.
  if (!locator && locator.error() == kShipDebrisFailed) return std::unexpected(kShipDebrisFailed);

  const std::int32_t lifetime = manifest.destruction->lifetime_ticks;
  // The remaining lifetime may not exceed the full one, which keeps the age from going negative.
  // With 216 ticks in full and 72 left, the age is 144 / 60 = 2.4 s, just where the fade begins.
  if (lifetime < 0 || lifetime >= 65'536 || lifetime < piece.lifetime) return std::unexpected(kShipDebrisFailed);
  const float age = i128_to_f32(lifetime - piece.lifetime) / kTicksPerSecond;
  if (!locator) return std::unexpected(locator.error());

  const Quaternion rotation = from_xyzw(piece.rotation);
  // The body sits at the component's centre; the mesh's origin is the ship's.
  const Vec3 offset = geometry::rotate(
      rotation, ship_destruction::ship_vector(component.local_center.x, component.local_center.y,
                                              component.local_center.z));
  // Used squared below, so it falls quickly at first: at 1.8 s cooling is 0.5 and the treatment's
  // last colour value is 0.16 * 0.25 = 0.04; from 3.6 s on it is 0.
  const float cooling = 1.0f - std::min(age / kCoolingSeconds, 1.0f);

  MeshInstance mesh;
  // Built from the body id, so a piece keeps its mesh id from one publication to the next while it
  // keeps its body.
  mesh.id = kShipDebrisFamily | piece.body;
  mesh.locator = *locator;
  mesh.resources.render_component_mask = component.component_mask;
  mesh.rotation = rotation;
  // The offset has been turned with the body before it is taken off, so the piece tumbles about
  // its own centre; an unturned offset would make it swing around as it rotates.
  mesh.position = {piece.position[0] - offset[0], piece.position[1] - offset[1], piece.position[2] - offset[2]};
  mesh.scale = {1.0f, 1.0f, 1.0f};
  mesh.material.surface_treatment = qorv_presentation::SurfaceTreatment{
      u32_to_f32(piece.body), {1.0f, 0.72f, 1.0f, 0.16f * cooling * cooling}, u32_to_f32(piece.body % 4), 0.0f};
  mesh.material.debug_colour = tint;
  mesh.material.lod_class = kShipDebrisRenderClass;
  mesh.velocity = piece.velocity;
  // Opacity runs from 1 down to 0.08 and not to 0, so old wreckage stays faintly drawn: at 3.0 s
  // it is 1 - 0.92 * 0.5 = 0.54.
  mesh.opacity = 1.0f - 0.92f * std::clamp((age - kFadeStart) / kFadeSpan, 0.0f, 1.0f);
  mesh.visible = 1;
  return mesh;
}

// ---- tower collapses -----------------------------------------------------

// A collapse's socket and the destruction of the product mounted on it.
struct CollapsingTower {
  const ArenaSocket* socket = nullptr;
  const ArenaInfrastructureProduct* product = nullptr;
  const qorv_arena_data::ArenaInfrastructureDestructionProduct* destruction = nullptr;
  float height = 0.0f;  // metres
};

std::expected<CollapsingTower, std::uint32_t> collapsing_tower(const qorv_arena_data::PreparedArenaData& arena,
                                                              const TowerCollapse& collapse, std::uint32_t failure) {
  // Each link is checked before it is followed, from socket to mounted product to destruction. The
  // caller passes the error code, so the same lookup reports 820 for an emitter and 819 for a
  // fragment.
  if (collapse.socket >= arena.sockets.size()) return std::unexpected(failure);
  const ArenaSocket& socket = arena.sockets[collapse.socket];
  if (!socket.deployment_assembly_index) return std::unexpected(failure);
  if (*socket.deployment_assembly_index >= arena.infrastructure_products.size()) return std::unexpected(failure);
  const ArenaInfrastructureProduct& product = arena.infrastructure_products[*socket.deployment_assembly_index];
  if (!product.destruction) return std::unexpected(failure);
  // The socket's own height wins; without one the product's root height is used, which is in
  // millimetres and has to be divided by 1000.
  const float height = socket.world_y ? i128_to_f32(*socket.world_y) : millimetres(product.root_y_millimeters);
  return CollapsingTower{&socket, &product, &*product.destruction, height};
}

// The uniform scale of module `index` of the product.
float module_scale(const ArenaInfrastructureProduct& product, std::uint32_t index) {
  // The index is not checked here; callers must bound it first, as pieces_box and
  // publish_fragments do.
  return millimetres(product.components[index].scale_permille);
}

struct Box {
  Vec3 min{};
  Vec3 max{};
};

// The box around every piece of the tower, in metres from its socket.
std::optional<Box> pieces_box(const ArenaInfrastructureProduct& product,
                              std::span<const ArenaInfrastructureDestructionComponent> pieces) {
  if (pieces.empty()) return std::nullopt;
  // Starts inside out, with min at plus infinity and max at minus infinity, so the first piece
  // sets both.
  Box box{{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()},
          {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity()}};
  for (const auto& piece : pieces) {
    if (piece.component_index >= product.components.size()) return std::nullopt;
    const float s = module_scale(product, piece.component_index);
    const Vec3 p{millimetres(piece.local_center_x_millimeters), millimetres(piece.local_center_y_millimeters),
                 millimetres(piece.local_center_z_millimeters)};
    const Vec3 c{millimetres(piece.collision_center_x_millimeters), millimetres(piece.collision_center_y_millimeters),
                 millimetres(piece.collision_center_z_millimeters)};
    const Vec3 h{millimetres(piece.half_extent_x_millimeters), millimetres(piece.half_extent_y_millimeters),
                 millimetres(piece.half_extent_z_millimeters)};
    for (int a = 0; a < 3; ++a) {
      // Only the collision centre and half extent are scaled; the piece's own place is not. With p
      // = 4, s = 1.5, c = 0 and h = 2, the piece covers 1 to 7 on that axis.
      box.min[a] = std::min(box.min[a], p[a] + s * c[a] - s * h[a]);
      box.max[a] = std::max(box.max[a], p[a] + s * c[a] + s * h[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(box.min[a]) || !std::isfinite(box.max[a])) return std::nullopt;
  }
  return box;
}

std::expected<void, std::uint32_t> publish_collapse_emitter(qorv_presentation::PresentationDraft& draft,
                                                            std::uint8_t index, const TowerCollapse* collapse,
                                                            const qorv_arena_data::PreparedArenaData* arena) {
  auto emitter = tower_collapse::retained_secondary_fragment_emitter(index);
  if (!emitter) return std::unexpected(emitter.error());
  // Without a collapse the emitter is pushed as tower_collapse returned it, so its slot is filled
  // all the same. The arena is dereferenced only when there is a collapse, and of_current_arena
  // has then made sure that it is not null.
  if (collapse != nullptr) {
    const auto tower = collapsing_tower(*arena, *collapse, kCollapseEmitterFailed);
    if (!tower) return std::unexpected(tower.error());
    const auto box = pieces_box(*tower->product, tower->destruction->components);
    if (!box) return std::unexpected(kCollapseEmitterFailed);
    const Vec3 centre{(box->min[0] + box->max[0]) * 0.5f, (box->min[1] + box->max[1]) * 0.5f,
                      (box->min[2] + box->max[2]) * 0.5f};
    emitter->rotation = Quaternion{};
    emitter->position = {i128_to_f32(tower->socket->world_x) + centre[0], tower->height + centre[1],
                         i128_to_f32(tower->socket->world_z) + centre[2]};
    // Half the box, but at least 1 m on each axis: a box 0.8 m thick gives 1 and not 0.4.
    for (int a = 0; a < 3; ++a) emitter->scale[a] = std::max((box->max[a] - box->min[a]) * 0.5f, 1.0f);
    emitter->intensity = collapse->age;
    emitter->opacity = 1.0f;
    // The mask keeps the low 23 bits, so the seed fits a signed 32-bit state without turning
    // negative.
    emitter->states = {static_cast<std::int32_t>(collapse->socket_seed & 0x7FFFFFu),
                       static_cast<std::int32_t>(collapse->structure)};
  }
  if (!draft.push_particle_emitter(std::move(*emitter))) return std::unexpected(kCollapseEmitterFailed);
  return {};
}

// The scatter axis a ballistic fragment spins about.
Vec3 scatter_direction(std::uint32_t seed) {
  // Each part is cut from bits of the seed. x and z run from -1 to 1 and y from 0.2 to about 0.7,
  // so the axis leans upward; seed 0 gives (-1, 0.2, -1) before it is brought to unit length.
  const Vec3 d{u32_to_f32(seed & 0xFFu) / 127.5f - 1.0f, u32_to_f32((seed >> 7) & 0x7Fu) / 255.0f + 0.2f,
               u32_to_f32((seed >> 15) & 0xFFu) / 127.5f - 1.0f};
  const float length = geometry::magnitude(d);
  if (!(length > 0.0001f) || !std::isfinite(length)) return {0.0f, 0.0f, 1.0f};
  return {d[0] / length, d[1] / length, d[2] / length};
}

struct FragmentPose {
  Quaternion rotation;
  Vec3 position{};
  Vec3 velocity{};
  bool live = false;
};

// Where the driving piece `driver` of a tower is: on its body while the
// authority simulates it, else thrown from the tower.
FragmentPose fragment_pose(const WorldPresentation& world, const TowerCollapse& collapse,
                           const CollapsingTower& tower, const ArenaInfrastructureDestructionComponent& driver,
                           std::uint32_t driving_seed) {
  FragmentPose pose;
  if (world.tower_fragments_valid) {
    for (const AuthorityDebrisBody& body : world.authority_tower_fragments) {
      if (body.socket != collapse.socket || body.module != driver.component_index) continue;
      const float s = module_scale(*tower.product, driver.component_index);
      pose.rotation = from_xyzw(body.rotation);
      // The body's position is that of the scaled collision centre, so this centre is turned with
      // the body and taken off to reach the mesh origin, as debris_mesh does for ships.
      const Vec3 centre = geometry::rotate(
          pose.rotation, {millimetres(driver.collision_center_x_millimeters) * s,
                          millimetres(driver.collision_center_y_millimeters) * s,
                          millimetres(driver.collision_center_z_millimeters) * s});
      pose.position = {body.position[0] - centre[0], body.position[1] - centre[1], body.position[2] - centre[2]};
      pose.velocity = body.velocity;
      pose.live = body.live();
      return pose;
    }
  }
  // The thrown path is worked out afresh from the collapse's age, so nothing is carried from frame
  // to frame and a skipped frame does not change where the piece goes.
  const auto v = qorv_arena_data::destruction::infrastructure_destruction_detachment_velocity(driver, driving_seed);
  const float delay = piece_kind(driver).detach_delay;
  const float t = std::max(collapse.age - delay, 0.0f);
  const float floor = tower.height - kFloorBelowSocket;
  // Before the delay t is 0 and the piece rests at its mount. Thrown upward at 2 m/s from 5 m
  // above the tower's height, it is at 5 + 2 - 5.25 = 1.75 m after one second; after two the sum
  // is -12, so the floor holds it at -0.8 m.
  pose.position = {i128_to_f32(tower.socket->world_x) + millimetres(driver.local_center_x_millimeters) + v[0] * t,
                   std::max(tower.height + millimetres(driver.local_center_y_millimeters) + v[1] * t -
                                kHalfGravity * t * t,
                            floor),
                   i128_to_f32(tower.socket->world_z) + millimetres(driver.local_center_z_millimeters) + v[2] * t};
  pose.velocity = {v[0], v[1], v[2]};
  const Vec3 axis = scatter_direction(driving_seed);
  // A quaternion takes half the angle: at 1.25664 radians per second, t = 2.5 s gives 1.5708 here,
  // which is a half turn about the axis.
  const float half = spin_rate(driver) * t * 0.5f;
  const float sine = std::sin(half);
  pose.rotation = {std::cos(half), axis[0] * sine, axis[1] * sine, axis[2] * sine};
  // While the authority's list is valid, a piece missing from it is hidden. The thrown path shows
  // only when there is no such list, and then only once the piece has detached.
  pose.live = collapse.age >= delay && !world.tower_fragments_valid;
  return pose;
}

std::expected<void, std::uint32_t> publish_fragments(qorv_presentation::PresentationDraft& draft,
                                                     const WorldPresentation& world, const TowerCollapse& collapse,
                                                     const qorv_arena_data::PreparedArenaData& arena) {
  const auto tower = collapsing_tower(arena, collapse, kFragmentFailed);
  if (!tower) return std::unexpected(tower.error());
  const float age = collapse.age;
  const float cooling = 1.0f - std::min(age / kCoolingSeconds, 1.0f);
  const float heat = cooling * cooling;
  // The socket is mixed in so that towers with equal socket seeds still get different seeds. The
  // unsigned product wraps: for socket 2 it is 0x13C6EF372, of which 0x3C6EF372 is kept.
  const std::uint32_t tower_seed = collapse.socket_seed + kTowerSeedStep * collapse.socket;
  const auto& pieces = tower->destruction->components;
  const auto& modules = tower->product->components;

  for (const auto& piece : pieces) {
    if (piece.component_index >= modules.size()) return std::unexpected(kFragmentFailed);
    const ArenaInfrastructureDestructionComponent* driver = &piece;
    if (!piece.collision_eligible) {
      // A piece that does not fly on its own hangs from the detached piece
      // of its parent module.
      if (!piece.parent_component_index) return std::unexpected(kFragmentFailed);
      driver = nullptr;
      // The parent has to be a piece that flies itself. Only one level is searched, so a piece
      // whose parent also hangs from another ends in error 819.
      for (const auto& candidate : pieces) {
        if (candidate.collision_eligible && candidate.component_index == *piece.parent_component_index) {
          driver = &candidate;
          break;
        }
      }
      if (driver == nullptr || driver->component_index >= modules.size()) return std::unexpected(kFragmentFailed);
    }
    // The driving seed sets the motion, so a hanging piece moves as one with its driver, while its
    // own seed varies only its surface treatment.
    const std::uint32_t own_seed = tower_seed + piece.deterministic_seed;
    const std::uint32_t driving_seed = tower_seed + driver->deterministic_seed;
    const FragmentPose pose = fragment_pose(world, collapse, *tower, *driver, driving_seed);

    const PieceKind& kind = piece_kind(piece);
    const auto locator = qorv_presentation::AssetLocator::try_new(modules[piece.component_index].model);
    if (!locator) return std::unexpected(kBuilderMalformed);
    const float value = kind.heat_factor * heat;
    // The fade goes by the piece's own kind, not its driver's. A piece of the second kind is at
    // half opacity at 0.81 s, since (0.81 - 0.52) / 0.58 = 0.5.
    const float opacity = 1.0f - std::clamp((age - kind.fade_start) / kind.fade_span, 0.0f, 1.0f);
    const float scale = module_scale(*tower->product, piece.component_index);
    const Vec3 tint = piece_tint(piece, collapse.structure);

    MeshInstance mesh;
    // Each socket has a run of 256 ids, so ids stay distinct while component indices are below
    // 256: socket 3 with component 7 gives the base plus 775.
    mesh.id = kTowerFragmentId + 256ull * collapse.socket + piece.component_index;
    mesh.locator = *locator;
    mesh.resources.render_component_mask = ~0ull;
    mesh.rotation = pose.rotation;
    mesh.position = pose.position;
    mesh.scale = {scale, scale, scale};
    mesh.material.surface_treatment = qorv_presentation::SurfaceTreatment{
        u32_to_f32(own_seed & 0xFFFFFFu), {1.0f, 0.82f, 1.0f, value}, u32_to_f32(own_seed % 4), 3.0f};
    mesh.material.procedural_material = std::array<float, 4>{0.0f, value * 3.8f, value * 0.72f, 1.0f};
    mesh.material.debug_colour = std::array<float, 4>{tint[0], tint[1], tint[2], 1.0f};
    mesh.material.lod_class = kFragmentRenderClass;
    mesh.velocity = pose.velocity;
    mesh.opacity = opacity;
    // Hidden pieces are pushed too, with visible at 0, so a collapse adds one mesh per piece
    // through its whole course.
    mesh.visible = pose.live && opacity > 0.0f ? 1 : 0;
    if (!draft.push_mesh(mesh)) return std::unexpected(kFragmentFailed);
  }
  return {};
}

// A collapse from another arena has to be left out, since its socket number would index the wrong
// sockets. The null test is part of the answer, so callers may dereference input.arena once this
// returns true.
bool of_current_arena(const TowerCollapse& collapse, const PublishInput& input) {
  return input.arena != nullptr && collapse.arena == input.arena->arena_id;
}

}  // namespace

std::expected<void, std::uint32_t> publish_ship_debris(qorv_presentation::PresentationDraft& draft,
                                                       const WorldPresentation& world, const PublishInput& input) {
  if (!world.ship_debris_valid) return {};
  // The authority's list is copied as it stands, so a piece whose body has
  // just expired may still be in it; such a piece is simply no longer drawn.
  const auto& pieces = world.authority_detached_components;
  // Returns before the ship is looked at, so a missing ship is an error only when there is
  // something to draw.
  if (std::ranges::none_of(pieces, &AuthorityDebrisBody::live)) return {};
  if (!input.installed || input.installed_ship == nullptr) return std::unexpected(kShipDebrisFailed);
  const auto& manifest = input.installed_ship->manifest();
  if (manifest.ship_id != kShipId) return std::unexpected(kBuilderMalformed);
  if (!manifest.destruction || manifest.destruction->components.empty()) return std::unexpected(kShipDebrisFailed);

  ComponentModels models(manifest);
  for (const AuthorityDebrisBody& piece : pieces) {
    if (!piece.live()) continue;
    std::optional<std::array<float, 4>> tint;
    // A player without a team on the roster leaves the tint empty, and the piece is drawn all the
    // same.
    if (const auto team = roster_team_of(world.match_status, piece.player_slot)) tint = team_tint(*team);
    const auto mesh = debris_mesh(piece, manifest, models, tint);
    // One bad piece ends the stage with its error, and the meshes pushed before it are not taken
    // back out of the draft.
    if (!mesh) return std::unexpected(mesh.error());
    if (!draft.push_mesh(*mesh)) return std::unexpected(kShipDebrisFailed);
  }
  return {};
}

std::expected<void, std::uint32_t> publish_tower_collapses(qorv_presentation::PresentationDraft& draft,
                                                           const WorldPresentation& world, const PublishInput& input) {
  const auto& collapses = world.tower_collapses;
  // Each slot up to kMaxTowerCollapses gets an emitter, idle or not, so their number does not
  // change when a collapse starts or ends. All emitters go in before the first fragment.
  for (std::uint8_t index = 0; index < kMaxTowerCollapses; ++index) {
    const TowerCollapse* collapse =
        index < collapses.size() && of_current_arena(collapses[index], input) ? &collapses[index] : nullptr;
    if (auto r = publish_collapse_emitter(draft, index, collapse, input.arena ? &input.arena->data : nullptr); !r) {
      return r;
    }
  }
  for (const TowerCollapse& collapse : collapses) {
    if (!of_current_arena(collapse, input)) continue;
    if (auto r = publish_fragments(draft, world, collapse, input.arena->data); !r) return r;
  }
  return {};
}

}  // namespace qorv_game_product::world::publication
