/*
 * Turns the prepared arena and this frame's optional replicated state into meshes pushed to a
 * presentation draft: tower sockets, then hangars, then deployables, then two sets of damage
 * warnings. A tower socket or hangar is first reduced to a small look value (condition, owner,
 * progress, exposure), and the publishing helpers read that value for most of what varies with
 * state. Sockets are assembled from an infrastructure product when one is found, and from a plain
 * fallback tower otherwise. Mesh identities are a per-kind base plus a socket, component or slot
 * number, so the same object keeps its identity from frame to frame. The first failure ends the
 * pass with an error code, and nothing here withdraws what was already pushed.
 */
#include "qorv_game_product/arena_presentation/strategic_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/arena_presentation/damage_warnings.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation::strategic_scene {

namespace {

namespace numeric = veva_varu::numeric;
using qorv_arena_data::ArenaHangar;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocket;
using qorv_arena_data::ArenaSocketKind;
using qorv_arena_data::PreparedArenaData;
using qorv_presentation::AssetLocator;
using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationDraft;
using qorv_presentation::Quaternion;
using qorv_presentation::SurfaceTreatment;
using qorv_presentation::Vec3;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicSocketState;
using qorv_protocol::StrategicState;
using Result = std::expected<void, std::uint32_t>;

constexpr std::string_view kRelayTower = "models/modules/relay-tower.glb";
constexpr std::string_view kPowerCoreTower = "models/modules/power-core-tower.glb";
constexpr std::string_view kHangarCore = "models/modules/hangar-power-core.glb";
constexpr std::string_view kHangarCoreReduced = "models/modules/hangar-power-core-lod1.glb";
constexpr std::string_view kHangarCoreCoarse = "models/modules/hangar-power-core-lod2.glb";
constexpr std::string_view kHangarPetal = "models/modules/hangar-power-core-petal.glb";
constexpr std::string_view kShieldGate = "models/plane.glb";

// A hangar core's full health.
constexpr float kHangarFullHealth = 3000.0f;
// Component identities pack the socket above this many components.
constexpr std::uint64_t kComponentsPerSocket = std::uint64_t{1} << 24;
// Products with up to this many components place them without allocating.
constexpr std::size_t kInlineComponents = 64;
constexpr std::uint32_t kFlickerCycle = 67;  // ticks of the critical flicker
// Shifts the flicker by 19 ticks from one socket to the next. 19 and 67 share no factor, so 67
// consecutive sockets all land on different phases and neighbours don't blink together.
constexpr std::uint32_t kFlickerSocketWeight = 19;
// Sine and cosine of 45 degrees. A quaternion holding it in the first place and on one axis is a
// quarter turn about that axis.
constexpr float kHalfSqrt2 = 0.707107f;
// The value of the hangar override's stage that means no override applies; any other stage, 0
// included, takes effect for the slot it names.
constexpr std::uint8_t kNoOverride = 2;

constexpr Vec3 kBayWellColour{0.008f, 0.012f, 0.018f};
constexpr Vec3 kMarkedRelayColour{0.96f, 0.08f, 0.10f};
// Indexed by team number: 0 for no team, 1 for A, 2 for B. kGateColours is read with the same
// index, which is checked against this array's size alone, so the two must keep the same length.
constexpr std::array<Vec3, 3> kHangarColours{Vec3{0.06f, 0.72f, 0.96f}, Vec3{0.08f, 0.92f, 0.28f},
                                             Vec3{0.96f, 0.08f, 0.10f}};
constexpr std::array<Vec3, 3> kGateColours{Vec3{0.08f, 0.74f, 0.98f}, Vec3{0.12f, 0.96f, 0.38f},
                                           Vec3{0.98f, 0.12f, 0.18f}};
// Petal offsets along x and z in the core model's own units, scaled by the core's horizontal scale
// when placed. The first two lie on the x axis and the last two on the z axis; the petal loop
// gives the second pair a quarter turn, so the order matters.
constexpr std::array<std::array<float, 2>, 4> kPetalOffsets{{{-29.0f, 0.0f}, {29.0f, 0.0f}, {0.0f, -29.0f}, {0.0f, 29.0f}}};

float f32(const std::int64_t value) { return numeric::i128_to_f32(value); }

// Anything that is neither A nor B becomes 0, which the colour choices below treat as unowned.
std::uint8_t team_number(const ReplicatedTeam team) {
  switch (team) {
    case ReplicatedTeam::A:
      return 1;
    case ReplicatedTeam::B:
      return 2;
    default:
      return 0;
  }
}

float smoothstep(const float t) { return t * t * (3.0f - 2.0f * t); }

// How a socket's lane and progress read this frame.
struct SocketLook {
  // Null when there is no state or the socket's index lies outside it. `present` can only become
  // true with a lane, so code that has tested `present` may dereference this.
  const StrategicSocketState* lane = nullptr;
  bool present = false;  // a structure stands on the socket
  std::uint8_t owner = 0;
  bool powered = false;
  StructureCondition condition = StructureCondition::Intact;
  float intensity = 1.0f;  // Z of a product, K of a fallback body
  float progress = 0.0f;   // displayed construction, permille
  bool marked = false;
};

// Gathers what both the product and the fallback drawing need. Without a lane the defaults stand:
// empty, unowned, unpowered, intact at intensity 1. Progress and the mark come from the input
// rather than the lane, so they apply even when there is no state.
SocketLook socket_look(const ArenaSocket& socket, const StrategicSceneInput& input, const std::uint64_t tick) {
  SocketLook look;
  if (input.strategic != nullptr && socket.index < input.strategic->sockets().size()) {
    look.lane = &input.strategic->sockets()[socket.index];
  }
  if (look.lane != nullptr) {
    look.present = look.lane->structure != 0;
    look.owner = team_number(look.lane->owner);
    look.powered = look.lane->powered;
    // Damage shows only on a finished structure. At 999 permille `complete` is false and
    // structure_condition answers Intact whatever the health, so a tower still going up isn't
    // drawn as damaged.
    const bool complete = look.present && look.lane->construction_permille >= 1000;
    const std::int32_t maximum = socket.kind == ArenaSocketKind::PowerCore ? kPowerCoreFullHealth : kRelayFullHealth;
    look.condition = structure_condition(complete, look.lane->health, maximum);
  }
  switch (look.condition) {
    case StructureCondition::Intact:
      look.intensity = 1.0f;
      break;
    case StructureCondition::Damaged:
      look.intensity = 0.92f;
      break;
    case StructureCondition::Critical:
      look.intensity = critical_intensity(socket.index, tick);
      break;
  }
  // This is the displayed progress, which places and reveals components. It is separate from the
  // lane's construction_permille, which drives the emission. A socket beyond the end of the span
  // reads as 0.
  look.progress = socket.index < input.socket_progress.size() ? input.socket_progress[socket.index] : 0.0f;
  look.marked = input.marked_socket && *input.marked_socket == socket.index;
  return look;
}

Vec3 product_socket_colour(const SocketLook& look) {
  switch (look.owner) {
    case 1:
      return look.powered ? Vec3{0.08f, 0.92f, 0.28f} : Vec3{0.06f, 0.32f, 0.16f};
    case 2:
      return look.powered ? Vec3{0.96f, 0.08f, 0.10f} : Vec3{0.34f, 0.04f, 0.07f};
    default:
      return {0.05f, 0.76f, 0.96f};
  }
}

// Material wear of a product's components by condition: (a2, a3), a4 and
// the floor of a5.
struct ProductWear {
  float a2 = 0.04f;
  float a3 = 0.17f;
  float a4 = 0.03f;
  float floor = 0.0f;
};

ProductWear product_wear(const StructureCondition condition) {
  switch (condition) {
    case StructureCondition::Damaged:
      return {0.28f, 0.22f, 0.18f, 0.16f};
    case StructureCondition::Critical:
      return {0.46f, 0.40f, 0.48f, 0.38f};
    case StructureCondition::Intact:
      break;
  }
  // The member defaults are the intact wear, so changing them changes how undamaged products look.
  return {};
}

// The beacon's level by construction: full once built (dim unpowered), a
// pulse peaking at 920 while the last stage goes up, dark before 840.
float beacon_level(const std::int32_t construction, const bool powered) {
  if (construction >= 1000) return powered ? 1.0f : 0.28f;
  if (construction < 840) return 0.0f;
  // Doubling keeps the distance from the peak at 920 in whole numbers: it is 160 at 840 and 0 at
  // 920. At 880 it is |1760 - 1840| = 80, giving 0.28 + 0.72 * 80 / 160 = 0.64. At 999 the level
  // has fallen back to about 0.29, close to the unpowered finished level.
  const std::int32_t distance = std::abs(2 * construction - 1840);
  return 0.28f + 0.72f * f32(std::max(0, 160 - distance)) / 160.0f;
}

// The emissive weight w and glow j of a component's role, before the
// condition's intensity.
std::array<float, 2> role_emission(const ArenaInfrastructureRole role, const std::int32_t construction,
                                   const bool powered, const float beacon) {
  // The caller passes 0 for an empty socket, so the collar and hatch leaves have a third look for
  // "nothing here yet", brighter than the one for a started but unpowered structure.
  const bool started = construction != 0;
  switch (role) {
    case ArenaInfrastructureRole::BayCollar:
      if (!started) return {1.15f, 0.24f};
      return powered ? std::array{2.65f, 0.56f} : std::array{0.78f, 0.20f};
    case ArenaInfrastructureRole::BayWell:
      return {0.0f, 0.0f};
    case ArenaInfrastructureRole::HatchLeaf:
      if (!started) return {1.35f, 0.28f};
      return powered ? std::array{2.55f, 0.54f} : std::array{0.88f, 0.20f};
    case ArenaInfrastructureRole::Lift:
      return {0.36f, 0.09f};
    case ArenaInfrastructureRole::TowerFrame:
    case ArenaInfrastructureRole::TowerCrown:
      return {0.24f, 0.06f};
    case ArenaInfrastructureRole::TowerEnergy:
      // The tower's energy parts stay dark until construction reaches 1000, even if the lane
      // already reports power.
      if (construction < 1000) return {0.0f, 0.0f};
      return powered ? std::array{1.85f, 0.36f} : std::array{0.78f, 0.20f};
    case ArenaInfrastructureRole::Beacon:
      // The constant terms keep the beacon faintly lit at level 0: (0.35, 0.18), rising to (2.75,
      // 0.80) at level 1.
      return {beacon * 2.4f + 0.35f, beacon * 0.62f + 0.18f};
  }
  return {0.0f, 0.0f};
}

// The locators of the component models met so far in one frame, found by
// the address of their text: the sockets of one product share its texts, so
// each is checked once a frame. Room for kKept texts; any further one is
// checked where it is used.
class ModelLocators {
 public:
  // The locator of `model`; null when the text is refused.
  const AssetLocator* find(const std::string_view model) {
    // Compares address and length, not characters, so equal texts stored in two places take two
    // slots. The views are kept without copying, so the texts must outlive this object.
    for (std::size_t i = 0; i < used_; ++i) {
      if (kept_[i].text.data() == model.data() && kept_[i].text.size() == model.size()) return &*kept_[i].locator;
    }
    auto checked = AssetLocator::try_new(model);
    // A refusal isn't remembered; asking for the same text again checks it again.
    if (!checked) return nullptr;
    // The array never moves its entries, so a pointer to a kept slot lasts as long as this object.
    // Once 32 are kept, further texts share `spare_`, and the next such lookup overwrites it.
    // Callers must therefore copy the locator before calling find again, as publish_product does.
    Kept& slot = used_ < kKept ? kept_[used_++] : spare_;
    slot.text = model;
    slot.locator = *checked;
    return &*slot.locator;
  }

 private:
  static constexpr std::size_t kKept = 32;
  struct Kept {
    std::string_view text;
    std::optional<AssetLocator> locator;
  };
  std::array<Kept, kKept> kept_;
  Kept spare_;
  std::size_t used_ = 0;
};

// The structure assembled from the socket's infrastructure product: every
// component placed by the displayed progress, relative to its parent.
Result publish_product(PresentationDraft& draft, const ArenaSocket& socket, const ArenaInfrastructureProduct& product,
                       const SocketLook& look, const bool muted, ModelLocators& models) {
  // A height set on the socket wins and is already in world units; the product's own root height
  // is in millimetres, hence the division.
  const float height =
      socket.world_y ? f32(*socket.world_y) : f32(product.root_y_millimeters) / 1000.0f;
  // An empty socket counts as construction 0, whatever its lane says, which selects the unstarted
  // emission and a beacon level of 0.
  const std::int32_t construction = look.present ? look.lane->construction_permille : 0;
  const float beacon = beacon_level(construction, look.powered);
  const ProductWear wear = product_wear(look.condition);
  const Vec3 colour = product_socket_colour(look);
  // One deployed offset per component index, on the stack for any product
  // of ordinary size so that a frame allocates nothing.
  const std::size_t count = product.components.size();
  std::array<Vec3, kInlineComponents> inline_offsets;
  std::vector<Vec3> spilled;
  std::span<Vec3> offsets;
  // `offsets` views either the stack array or the vector, and both are zeroed first. The vector is
  // filled before the span is taken, because a later resize would leave the span dangling.
  if (count <= kInlineComponents) {
    offsets = std::span<Vec3>(inline_offsets.data(), count);
    std::ranges::fill(offsets, Vec3{0.0f, 0.0f, 0.0f});
  } else {
    spilled.assign(count, Vec3{0.0f, 0.0f, 0.0f});
    offsets = spilled;
  }

  // One mesh is reused for the whole product. The mask and opacity set here hold for all
  // components, while the fields set inside the loop are overwritten on each pass; a field set
  // only for some components would leak into the next.
  MeshInstance mesh;
  mesh.resources.render_component_mask = ~0ull;
  mesh.opacity = 1.0f;
  for (const auto& component : product.components) {
    // The index addresses `offsets`, so one at or beyond the component count fails the publish
    // instead of writing past the end.
    if (component.index >= count) return std::unexpected(kSocketError);
    Vec3 parent{0.0f, 0.0f, 0.0f};
    // Reads the offset already worked out for the parent, so parents must come before their
    // children in the list. A parent listed later would still read as zero, and a missing or
    // out-of-range parent places the component relative to the socket itself.
    if (component.parent_index && *component.parent_index < count) parent = offsets[*component.parent_index];
    const Vec3 local{
        module_scene::presentation_axis(component.motion_start_permille, component.motion_end_permille,
                                        component.start_x_millimeters, component.final_x_millimeters, look.progress),
        module_scene::presentation_axis(component.motion_start_permille, component.motion_end_permille,
                                        component.start_y_millimeters, component.final_y_millimeters, look.progress),
        module_scene::presentation_axis(component.motion_start_permille, component.motion_end_permille,
                                        component.start_z_millimeters, component.final_z_millimeters, look.progress)};
    Vec3& offset = offsets[component.index];
    offset = {parent[0] + local[0], parent[1] + local[1], parent[2] + local[2]};

    // Socket 2, component 5 packs to 2 * 16777216 + 5 = 33554437. The result must fit in 32 bits,
    // so the highest socket index that can carry a product is 255; 256 fails here.
    const std::uint64_t packed = std::uint64_t{socket.index} * kComponentsPerSocket + component.index;
    if (packed > 0xFFFFFFFFull) return std::unexpected(kSocketError);
    const AssetLocator* locator = models.find(component.model);
    if (locator == nullptr) return std::unexpected(kSocketError);

    const auto role = component.role;
    // The bay parts are there before anything is built, so they skip the progress test. The
    // remaining roles need a structure on the socket and a displayed progress that has reached
    // their start.
    const bool always_shown = role == ArenaInfrastructureRole::BayCollar || role == ArenaInfrastructureRole::BayWell ||
                              role == ArenaInfrastructureRole::HatchLeaf;
    const bool shown = always_shown || (look.present && f32(component.visible_start_permille) <= look.progress);
    const bool well = role == ArenaInfrastructureRole::BayWell;
    const auto [w, j] = role_emission(role, construction, look.powered, beacon);
    const float turns = f32(component.yaw_quarter_turns);
    // A quaternion takes half the rotation angle, so a quarter turn contributes pi/4 rather than
    // pi/2. One turn gives cos and sin of about 0.707, a rotation about the vertical axis.
    const float half_angle = turns * (std::numbers::pi_v<float> / 4.0f);
    const float scale = f32(component.scale_permille) / 1000.0f;

    mesh.id = kComponentIdBase + packed;
    mesh.locator = *locator;
    mesh.rotation = Quaternion{std::cos(half_angle), 0.0f, std::sin(half_angle), 0.0f};
    mesh.position = {f32(socket.world_x) + offset[0] / 1000.0f, height + offset[1] / 1000.0f,
                     f32(socket.world_z) + offset[2] / 1000.0f};
    mesh.scale = {scale, scale, scale};
    SurfaceTreatment surface;
    // Varies the surface per component without random numbers, so it doesn't change between
    // frames. Socket 2, component 5 gives 21100 + 502 + 185 = 21787.
    surface.strength = f32(21100 + 251 * std::int64_t{socket.index} + 37 * std::int64_t{component.index});
    // The last weight is the larger of the condition's floor and a role minimum. Intact parts get
    // 0.04 and an intact beacon 0; in critical condition both get 0.38.
    surface.weights = {wear.a2, wear.a3, wear.a4,
                       std::max(wear.floor, role == ArenaInfrastructureRole::Beacon ? 0.0f : 0.04f)};
    surface.parameter = turns;
    surface.mode_selector = 3.0f;
    mesh.material.surface_treatment = surface;
    mesh.material.procedural_material = std::array{0.0f, w * look.intensity, j * look.intensity, 1.0f};
    const Vec3 tint = well ? kBayWellColour : colour;
    mesh.material.debug_colour = std::array{tint[0], tint[1], tint[2], 1.0f};
    mesh.material.dither_mode = qorv_presentation::kNoLodDither;
    mesh.material.lod_class = well ? 9 : 3;
    // Hidden components are still pushed with visible 0, so the set of identities in the draft
    // doesn't depend on progress or muting. Marking a socket hides its whole product, which makes
    // way for the red tower on a relay.
    mesh.visible = (muted || look.marked || !shown) ? 0 : 1;
    if (!draft.push_mesh(mesh)) return std::unexpected(kSocketError);
  }
  return {};
}

// The damage values (damage, grime, scorch, emissive wear) of a fallback
// body by condition.
std::array<float, 4> fallback_wear(const StructureCondition condition) {
  switch (condition) {
    case StructureCondition::Damaged:
      return {0.22f, 0.28f, 0.18f, 0.16f};
    case StructureCondition::Critical:
      return {0.46f, 0.40f, 0.48f, 0.38f};
    case StructureCondition::Intact:
      break;
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

Result push_tower(PresentationDraft& draft, const module_scene::FallbackTower& tower) {
  const auto mesh = module_scene::fallback_tower_mesh(tower);
  if (!mesh || !draft.push_mesh(*mesh)) return std::unexpected(kSocketError);
  return {};
}

// A tower drawn without a product: a body shown while a structure stands,
// a glow marking the empty socket otherwise.
Result publish_fallback(PresentationDraft& draft, const PreparedArenaData& arena, const ArenaSocket& socket,
                        const SocketLook& look, const bool muted) {
  const bool core = socket.kind == ArenaSocketKind::PowerCore;
  Vec3 body_colour{0.20f, 0.45f, 0.58f};
  Vec3 glow_colour{0.05f, 0.76f, 0.96f};
  if (look.owner == 1) {
    body_colour = look.powered ? Vec3{0.08f, 0.92f, 0.28f} : Vec3{0.08f, 0.28f, 0.16f};
    glow_colour = {0.08f, 0.58f, 0.20f};
  } else if (look.owner == 2) {
    body_colour = look.powered ? Vec3{0.96f, 0.08f, 0.10f} : Vec3{0.30f, 0.06f, 0.08f};
    glow_colour = {0.68f, 0.06f, 0.09f};
  }
  // Body and glow are both pushed, and at most one is visible: the body when a structure stands,
  // the glow when none does. A marked or muted socket shows neither.
  const bool shown = !look.marked && !muted;

  module_scene::FallbackTower body;
  body.model = core ? kPowerCoreTower : kRelayTower;
  body.socket = &socket;
  body.id = kFallbackBodyIdBase + socket.index;
  body.height = qorv_game_presentation::socket_frame::socket_base_height(arena, socket, false);
  body.scale = {0.666667f, core ? 1.066667f : 0.946667f, 0.666667f};
  body.colour = body_colour;
  body.presence = 1.0f;
  // The body, the glow and the marked relay each use their own base and step, so the surfaces of
  // one socket's towers differ from one another.
  body.surface_seed = f32(12100 + 113 * std::int64_t{socket.index});
  const auto wear = fallback_wear(look.condition);
  body.damage = wear[0];
  body.grime = wear[1];
  body.scorch = wear[2];
  body.emissive_wear = wear[3];
  body.emissive_scale = look.intensity;
  body.material_class = 3;
  body.visible = (look.present && shown) ? 1 : 0;
  if (auto r = push_tower(draft, body); !r) return r;

  // Copying the body carries over its model, socket and height. The wear and emissive scale must
  // be reset below, or the marker would inherit them from the body.
  module_scene::FallbackTower glow = body;
  glow.id = kFallbackGlowIdBase + socket.index;
  glow.scale = {0.386667f, core ? 0.226667f : 0.2f, 0.386667f};
  glow.colour = glow_colour;
  glow.presence = 0.48f;
  glow.surface_seed = f32(16100 + 127 * std::int64_t{socket.index});
  glow.damage = glow.grime = glow.scorch = glow.emissive_wear = 0.0f;
  glow.emissive_scale = 1.0f;
  glow.material_class = 9;
  glow.visible = (!look.present && shown) ? 1 : 0;
  return push_tower(draft, glow);
}

// The marked relay: a red tower that stays visible whatever hides the rest.
Result publish_marked_relay(PresentationDraft& draft, const PreparedArenaData& arena, const ArenaSocket& socket) {
  module_scene::FallbackTower tower;
  tower.model = kRelayTower;
  tower.socket = &socket;
  tower.id = kMarkedRelayIdBase + socket.index;
  tower.height = qorv_game_presentation::socket_frame::socket_base_height(arena, socket, false);
  tower.scale = {0.666667f, 0.946667f, 0.666667f};
  tower.colour = kMarkedRelayColour;
  tower.presence = 1.0f;
  tower.surface_seed = f32(7100 + 97 * std::int64_t{socket.index});
  tower.material_class = 3;
  tower.visible = 1;
  auto mesh = module_scene::fallback_tower_mesh(tower);
  if (!mesh) return std::unexpected(kSocketError);
  // Set after the mesh has been built, so it replaces the tower's surface treatment with a fixed
  // wear that doesn't follow the structure's health.
  SurfaceTreatment surface;
  surface.strength = tower.surface_seed;
  surface.weights = {0.08f, 0.19f, 0.05f, 0.04f};
  surface.parameter = numeric::u32_to_f32(socket.index);
  surface.mode_selector = 3.0f;
  mesh->material.surface_treatment = surface;
  if (!draft.push_mesh(*mesh)) return std::unexpected(kSocketError);
  return {};
}

Result publish_sockets(PresentationDraft& draft, const PreparedArenaData& arena, const StrategicSceneInput& input,
                       const std::uint64_t tick) {
  ModelLocators models;
  for (const auto& socket : arena.sockets) {
    // Hangar roots are drawn by publish_hangar, from the hangar list rather than the socket list.
    if (socket.kind == ArenaSocketKind::HangarRoot) continue;
    const SocketLook look = socket_look(socket, input, tick);
    const auto* product = qorv_game_presentation::socket_frame::socket_product(arena, socket);
    const Result drawn = product != nullptr ? publish_product(draft, socket, *product, look, input.muted, models)
                                            : publish_fallback(draft, arena, socket, look, input.muted);
    if (!drawn) return drawn;
    // Pushed in addition to the socket's own meshes, which the mark has just made invisible. It
    // applies to relays alone.
    if (look.marked && socket.kind == ArenaSocketKind::Relay) {
      if (auto r = publish_marked_relay(draft, arena, socket); !r) return r;
    }
  }
  return {};
}

// One hangar's state this frame, from the override, the state or defaults.
struct HangarLook {
  float wear = 0.0f;      // d: 0 at full health, 1 destroyed
  float exposure = 0.0f;  // 0 defended .. 1 undefended
  std::size_t colour = 0;
  bool overridden = false;
};

HangarLook hangar_look(const std::uint32_t slot, const StrategicSceneInput& input) {
  HangarLook look;
  const auto& given = input.hangar_override;
  std::int64_t health = 3000;
  std::uint32_t colour = 0;
  // An override replaces the whole look of its slot: health, exposure and colour no longer come
  // from the replicated state. Other slots are unaffected.
  if (given.stage != kNoOverride && given.slot == slot) {
    look.overridden = true;
    health = given.health;
    // The middle stage maps to 0.45, the same value at which gate_unit_value changes slope, so it
    // shows the gate at exactly 0.34.
    look.exposure = given.defence_stage == 0 ? 0.0f : (given.defence_stage == 1 ? 0.45f : 1.0f);
    colour = given.colour_index;
  } else {
    look.exposure = slot < input.hangar_exposure.size() ? input.hangar_exposure[slot] : 0.0f;
    // State is read for slots 0 and 1 only. Other slots, or a frame without state, keep full
    // health and colour 0.
    if (input.strategic != nullptr && slot < 2) {
      const auto& lane = input.strategic->hangars()[slot];
      health = lane.health;
      colour = team_number(lane.owner);
    }
  }
  // Health 1500 gives a wear of 0.5. The clamp keeps health above 3000 at 0 and negative health at
  // 1.
  look.wear = 1.0f - std::clamp(f32(health) / kHangarFullHealth, 0.0f, 1.0f);
  look.colour = colour < kHangarColours.size() ? colour : 0;
  return look;
}

// Shared by core, petals and parked core. Wear raises the damage weights and dims the emission
// together: at d = 0.5 the weights are 0.5, 0.18, 0.4, 0.5 and the emissive pair halves to 1.6 and
// 0.31. At d = 1 the pair is 0.
qorv_presentation::MeshMaterialChannels core_material(const float seed, const HangarLook& look, const float a6) {
  qorv_presentation::MeshMaterialChannels material;
  const float d = look.wear;
  SurfaceTreatment surface;
  surface.strength = seed;
  surface.weights = {d, 0.18f, 0.8f * d, d};
  surface.parameter = a6;
  surface.mode_selector = 3.0f;
  material.surface_treatment = surface;
  material.procedural_material = std::array{0.72f, 3.2f * (1.0f - d), 0.62f * (1.0f - d), 1.35f};
  const Vec3& colour = kHangarColours[look.colour];
  material.debug_colour = std::array{colour[0], colour[1], colour[2], 1.0f};
  material.dither_mode = qorv_presentation::kNoLodDither;
  material.lod_class = 3;
  return material;
}

// The locator of one of this scene's fixed texts, checked once for the
// life of the process; none when refused.
using FixedLocator = std::optional<AssetLocator>;
FixedLocator fixed_locator(const std::string_view text) {
  auto checked = AssetLocator::try_new(text);
  return checked ? FixedLocator(*checked) : std::nullopt;
}

// Gives `mesh` the core model with its two coarser levels; false when a
// locator is refused.
bool set_core_model(MeshInstance& mesh) {
  // Function-local statics are initialised once, on first use, even when threads race. A refused
  // text therefore stays refused until the process ends, and one missing level fails the whole
  // model.
  static const FixedLocator primary = fixed_locator(kHangarCore);
  static const FixedLocator reduced = fixed_locator(kHangarCoreReduced);
  static const FixedLocator coarse = fixed_locator(kHangarCoreCoarse);
  if (!primary || !reduced || !coarse) return false;
  mesh.locator = *primary;
  mesh.resources.reduced = *reduced;
  mesh.resources.coarse = *coarse;
  mesh.resources.render_component_mask = ~0ull;
  mesh.opacity = 1.0f;
  return true;
}

// How open the shield gate shows: brightest defended, gone when exposed.
float gate_unit_value(const float exposure) {
  float r = exposure;
  // A value that isn't finite counts as fully exposed, matching the petals in publish_hangar, so
  // bad input gives no gate rather than a NaN opacity.
  if (!std::isfinite(r) || r > 1.0f) r = 1.0f;
  if (r < 0.0f) r = 0.0f;
  // Two straight pieces that meet at 0.45: 0.54 at exposure 0, 0.34 at 0.45 and 0 at 1. An
  // exposure of 0.725 is halfway along the second piece and gives 0.17.
  const float value = r <= 0.45f ? 0.54f - 0.2f * (r / 0.45f) : 0.34f - 0.34f * (r - 0.45f) / 0.55f;
  return std::clamp(value, 0.0f, 1.0f);
}

Result publish_gate(PresentationDraft& draft, const ArenaHangar& hangar, const std::uint32_t slot,
                    const HangarLook& look, const bool core_visible) {
  // A hangar without a compiled shield position or a staging pad has no gate. That counts as
  // success, so the rest of the scene goes on.
  if (!hangar.compiled_shield_world_x || !hangar.compiled_shield_world_y || !hangar.compiled_shield_world_z ||
      hangar.staging_pads.empty()) {
    return {};
  }
  const std::int32_t facing_x = hangar.staging_pads.front().facing_x;
  const std::int32_t facing_z = hangar.staging_pads.front().facing_z;
  // The first pad's facing sets the gate's direction. When it faces along x the gate spans the z
  // axis, so its width comes from the shield's depth. Half extents are doubled; without them the
  // gate is 112 wide and 64 high.
  const auto& half_width = facing_x != 0 ? hangar.compiled_shield_half_depth : hangar.compiled_shield_half_width;
  const float width = half_width ? 2.0f * f32(*half_width) : 112.0f;
  const float height =
      hangar.compiled_shield_half_height ? 2.0f * f32(*hangar.compiled_shield_half_height) : 64.0f;
  static const FixedLocator locator = fixed_locator(kShieldGate);
  if (!locator) return std::unexpected(kHangarCoreError);

  MeshInstance mesh;
  mesh.resources.render_component_mask = ~0ull;
  mesh.id = kShieldGateIdBase + slot;
  mesh.locator = *locator;
  // Stands the flat plane upright with its local y axis along the facing. A turn about z brings
  // local x to the vertical, so height goes into the x scale; a turn about x brings local z there,
  // so height goes into the z scale. Swapping the scales without the rotation would lay the gate
  // on its side. With the default size the two scales are 6.4 and 11.2.
  if (facing_x != 0) {
    mesh.rotation = Quaternion{kHalfSqrt2, 0.0f, 0.0f, facing_x < 0 ? kHalfSqrt2 : -kHalfSqrt2};
    mesh.scale = {height / 10.0f, 1.0f, width / 10.0f};
  } else {
    mesh.rotation = Quaternion{kHalfSqrt2, facing_z > 0 ? kHalfSqrt2 : -kHalfSqrt2, 0.0f, 0.0f};
    mesh.scale = {width / 10.0f, 1.0f, height / 10.0f};
  }
  mesh.position = {f32(*hangar.compiled_shield_world_x), f32(*hangar.compiled_shield_world_y),
                   f32(*hangar.compiled_shield_world_z)};
  SurfaceTreatment surface;
  surface.strength = f32(24900 + 173 * std::int64_t{slot});
  surface.weights = {0.0f, 0.0f, 0.0f, 0.0f};
  surface.parameter = f32(facing_x);
  surface.mode_selector = 4.0f;
  mesh.material.surface_treatment = surface;
  mesh.material.procedural_material = std::array{0.0f, 2.6f, 0.82f, 1.0f};
  const Vec3& colour = kGateColours[look.colour];
  mesh.material.debug_colour = std::array{colour[0], colour[1], colour[2], 1.0f};
  mesh.material.dither_mode = qorv_presentation::kNoLodDither;
  mesh.material.lod_class = 3;
  mesh.opacity = gate_unit_value(look.exposure);
  mesh.visible = (core_visible && mesh.opacity > 0.005f) ? 1 : 0;
  if (!draft.push_mesh(mesh)) return std::unexpected(kHangarCoreError);
  return {};
}

Result publish_hangar(PresentationDraft& draft, const PreparedArenaData& arena, const ArenaHangar& hangar,
                      const StrategicSceneInput& input) {
  // Checked before the socket is read, since the hangar's root index comes from data and is used
  // directly as a subscript.
  if (hangar.root_socket_index >= arena.sockets.size()) return std::unexpected(kHangarCoreError);
  const ArenaSocket& socket = arena.sockets[hangar.root_socket_index];
  const std::uint32_t slot = module_scene::hangar_lane(hangar.team_slot, hangar.index);
  const HangarLook look = hangar_look(slot, input);
  const float tile = numeric::u32_to_f32(arena.tile_size);
  // The compiled objective position wins on each axis separately. Without it x and z fall back to
  // the root socket and y to 0, and y is raised by 8% of a tile either way.
  const float x = f32(hangar.compiled_objective_world_x.value_or(socket.world_x));
  const float z = f32(hangar.compiled_objective_world_z.value_or(socket.world_z));
  const float y = f32(hangar.compiled_objective_world_y.value_or(0)) + tile * 0.08f;
  // The model is sized from the tile, with its own scale for the vertical. A tile of 100 gives sx
  // of about 0.837 and sy of about 1.667.
  const float sx = tile * 0.72f / 86.0f;
  const float sy = tile * 0.6f / 36.0f;
  const std::uint8_t stage = input.hangar_override.stage;
  // Stage 1 of an override hides the core in place, along with its petals and gate, which take
  // their visibility from it.
  const bool visible = !input.muted && !(look.overridden && stage == 1);

  MeshInstance mesh;
  if (!set_core_model(mesh)) return std::unexpected(kHangarCoreError);
  mesh.id = kHangarCoreIdBase + slot;
  mesh.position = {x, y, z};
  mesh.scale = {sx, sy, sx};
  mesh.material = core_material(f32(21700 + 149 * std::int64_t{slot}), look, numeric::u32_to_f32(slot));
  mesh.visible = visible ? 1 : 0;
  if (!draft.push_mesh(mesh)) return std::unexpected(kHangarCoreError);

  // The petals rise apart as the hangar loses its defence.
  const float exposure = std::isfinite(look.exposure) ? std::clamp(look.exposure, 0.0f, 1.0f) : 1.0f;
  // Computed in thousandths and rounded to a whole number before scaling back. At exposure 0 it is
  // 0, at 0.45 smoothstep gives about 0.425 and so -3.827, and at 1 it is -9. The value is added
  // to y, so the petals' y decreases as exposure grows.
  const float lift = f32(numeric::f32_to_i32_saturating(-9000.0f * smoothstep(exposure))) / 1000.0f;
  const float petal_height = y + 10.0f * sy + lift;
  static const FixedLocator petal = fixed_locator(kHangarPetal);
  if (!petal) return std::unexpected(kHangarCoreError);
  MeshInstance leaf;
  leaf.locator = *petal;
  leaf.resources.render_component_mask = ~0ull;
  leaf.scale = {sx, sy, sx};
  leaf.opacity = 1.0f;
  leaf.visible = mesh.visible;
  for (std::uint32_t k = 0; k < kPetalOffsets.size(); ++k) {
    // Four identities per slot, matching the four petal offsets: slot 1, petal 2 gets the base
    // plus 6. More petals would need a larger factor, or slots would collide.
    leaf.id = kPetalIdBase + std::uint64_t{slot} * 4 + k;
    leaf.rotation = k < 2 ? Quaternion{} : Quaternion{kHalfSqrt2, 0.0f, kHalfSqrt2, 0.0f};
    leaf.position = {x + kPetalOffsets[k][0] * sx, petal_height, z + kPetalOffsets[k][1] * sx};
    leaf.material = core_material(f32(21700 + 149 * std::int64_t{slot} + 31 * std::int64_t{k + 1}), look,
                                  numeric::u32_to_f32(k));
    if (!draft.push_mesh(leaf)) return std::unexpected(kHangarCoreError);
  }

  if (auto r = publish_gate(draft, hangar, slot, look, visible); !r) return r;

  // An override past its first stage parks a stand-in core away from play.
  if (look.overridden && stage != 0 && stage != kNoOverride) {
    // The parked core ignores muting and keeps the mesh's default scale and rotation. It shares
    // the slot's look, so it shows the overridden health and colour.
    MeshInstance parked;
    if (!set_core_model(parked)) return std::unexpected(kHangarCoreError);
    parked.id = kParkedCoreIdBase + input.hangar_override.slot;
    parked.position = kParkedCorePosition;
    parked.material = core_material(21700.0f, look, 0.0f);
    parked.visible = 1;
    if (!draft.push_mesh(parked)) return std::unexpected(kHangarCoreError);
  }
  return {};
}

}  // namespace

// Health that is zero, negative or at least the maximum reads as Intact, so Damaged and Critical
// cover only the range between. Critical starts at 35%: with a maximum of 2000, 700 is critical
// and 701 is damaged. The products are taken in 64 bits because health times 1000 can overflow 32.
StructureCondition structure_condition(const bool complete, const std::int32_t health, const std::int32_t maximum) {
  if (!complete || health <= 0 || health >= maximum) return StructureCondition::Intact;
  if (std::int64_t{health} * 1000 <= std::int64_t{maximum} * 350) return StructureCondition::Critical;
  return StructureCondition::Damaged;
}

// Reducing the tick before adding keeps the sum small even for huge ticks. Over the 67 phases, 0
// to 2 and 31 to 32 are dim, 3 to 5 and 33 to 35 are half lit, and the other 56 are brighter than
// normal. Socket 3 at tick 77 gives (57 + 10) % 67 = 0, a dim phase. The result depends on socket
// and tick alone, so equal state draws equally.
float critical_intensity(const std::uint32_t socket_index, const std::uint64_t tick) {
  const std::uint64_t phase = (std::uint64_t{socket_index} * kFlickerSocketWeight % kFlickerCycle + tick % kFlickerCycle) % kFlickerCycle;
  if (phase <= 2 || phase == 31 || phase == 32) return 0.14f;
  if (phase <= 5 || (phase >= 33 && phase <= 35)) return 0.48f;
  return 1.18f;
}

// Null state is allowed: the tick becomes 0 and the sockets and hangars use their defaults. Hiding
// structures skips the socket, hangar and deployable meshes altogether, the marked relay included,
// whereas muting still pushes sockets and hangars and mostly clears their visibility.
std::expected<void, std::uint32_t> publish_strategic_scene(PresentationDraft& draft, const PreparedArenaData& arena,
                                                           const StrategicSceneInput& input) {
  const StrategicState* strategic = input.strategic;
  if (!input.structures_hidden) {
    const std::uint64_t tick = strategic != nullptr ? strategic->tick() : 0;
    if (auto r = publish_sockets(draft, arena, input, tick); !r) return r;
    for (const auto& hangar : arena.hangars) {
      if (auto r = publish_hangar(draft, arena, hangar, input); !r) return r;
    }
    if (!deployables::publish_deployables(draft, input.deployable_table, strategic, input.detached_parts,
                                          input.muted)) {
      return std::unexpected(kDeployableError);
    }
  }
  // Both warning passes run even when structures are hidden, and receive the suppression as a flag
  // instead of being skipped. Their failures are mapped to separate codes, so the caller can tell
  // which pass stopped the scene.
  const bool suppressed = input.muted || input.structures_hidden;
  if (!damage_warnings::publish(draft, arena, strategic, input.focus, suppressed)) {
    return std::unexpected(kStructureWarningError);
  }
  if (!deployable_damage::publish(draft, strategic, input.focus, suppressed)) {
    return std::unexpected(kDeployableWarningError);
  }
  return {};
}

}  // namespace qorv_game_product::arena_presentation::strategic_scene
