// The strategic scene over the real default arena ("rift-crucible": hangar
// roots at sockets 0 and 12, relays 1..11 assembled from product 0, utility
// sockets 13..16 without a product drawn as fallback towers, hangars "team-a"
// and "team-b" without shield gates) and strategic states built here.
#include "qorv_game_product/arena_presentation/strategic_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "strategic/strategic_fixture.h"

namespace strategic_scene_test {
namespace {

namespace scene = qorv_game_product::arena_presentation::strategic_scene;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocketKind;
using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationId;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicSocketState;
using scene::StructureCondition;
using strategic_test::StateRecords;

constexpr float kTolerance = 1e-5f;

// The relay product's components by index; every part above the collar
// hangs off the collar, which stands at its socket once deployed.
constexpr std::uint32_t kCollar = 0;
constexpr std::uint32_t kFrame = 1;
constexpr std::uint32_t kEnergy = 2;
constexpr std::uint32_t kCrown = 3;
constexpr std::uint32_t kBeacon = 4;

PresentationId component_id(std::uint32_t socket, std::uint32_t component) {
  return scene::kComponentIdBase + (std::uint64_t{socket} << 24) + component;
}

// One frame of the scene over a copy of the default arena that a test may
// change first.
struct Scene {
  qorv_arena_data::PreparedArena arena = strategic_test::default_arena();
  strategic_test::Draft draft;
  scene::StrategicSceneInput input;
  StateRecords records;
  bool with_state = false;
  std::optional<qorv_protocol::StrategicState> state;
  std::vector<float> progress;

  // Gives socket `index` the lane `lane` (the lanes before it empty).
  void lane(std::uint32_t index, const StrategicSocketState& record) {
    with_state = true;
    if (records.sockets.size() <= index) records.sockets.resize(index + 1);
    records.sockets[index] = record;
  }
  // Shows socket `index` at `permille` of its construction.
  void show_progress(std::uint32_t index, float permille) {
    if (progress.size() <= index) progress.resize(index + 1, 0.0f);
    progress[index] = permille;
  }

  std::expected<void, std::uint32_t> publish() {
    if (with_state) state.emplace(records.build());
    input.strategic = state ? &*state : nullptr;
    input.socket_progress = progress;
    return scene::publish_strategic_scene(*draft, arena.data, input);
  }
  void publish_ok() {
    const auto result = publish();
    ASSERT_TRUE(result.has_value()) << "refused with " << result.error();
  }

  const MeshInstance* find(PresentationId id) const {
    for (const auto& mesh : draft.frame().meshes) {
      if (mesh.id == id) return &mesh;
    }
    return nullptr;
  }
  const MeshInstance& mesh(PresentationId id) const {
    const auto* found = find(id);
    if (found == nullptr) throw std::runtime_error("no mesh " + std::to_string(id));
    return *found;
  }
  std::size_t mesh_count() const { return draft.frame().meshes.size(); }
};

void expect_colour(const MeshInstance& mesh, float r, float g, float b) {
  ASSERT_TRUE(mesh.material.debug_colour.has_value());
  EXPECT_NEAR((*mesh.material.debug_colour)[0], r, kTolerance);
  EXPECT_NEAR((*mesh.material.debug_colour)[1], g, kTolerance);
  EXPECT_NEAR((*mesh.material.debug_colour)[2], b, kTolerance);
  EXPECT_FLOAT_EQ((*mesh.material.debug_colour)[3], 1.0f);
}

void expect_position(const MeshInstance& mesh, float x, float y, float z) {
  EXPECT_NEAR(mesh.position[0], x, 1e-4f);
  EXPECT_NEAR(mesh.position[1], y, 1e-4f);
  EXPECT_NEAR(mesh.position[2], z, 1e-4f);
}

// Emission weight w and glow j of a published component.
std::array<float, 2> emission(const MeshInstance& mesh) {
  return {(*mesh.material.procedural_material)[1], (*mesh.material.procedural_material)[2]};
}

// All sixteen warning emitters (four structure slots, six turret slots of
// two) are published, and every one stands empty.
void expect_no_live_warning(const Scene& s) {
  EXPECT_EQ(s.draft.frame().particle_emitters.size(), 16u);
  for (const auto& emitter : s.draft.frame().particle_emitters) EXPECT_EQ(emitter.opacity, 0.0f) << emitter.id;
}

float wear(const MeshInstance& mesh) { return mesh.material.surface_treatment->weights[0]; }

// --- Structure condition -----------------------------------------------------

TEST(StructureCondition, FollowsTheHealthBandsOfEachStructureKind) {
  struct Row {
    bool complete;
    std::int32_t health;
    std::int32_t maximum;
    StructureCondition expected;
  };
  const Row rows[] = {
      {true, 1, 2500, StructureCondition::Critical},     {true, 875, 2500, StructureCondition::Critical},
      {true, 876, 2500, StructureCondition::Damaged},    {true, 2499, 2500, StructureCondition::Damaged},
      {true, 0, 2500, StructureCondition::Intact},       {true, 2500, 2500, StructureCondition::Intact},
      {true, 9000, 2500, StructureCondition::Intact},    {false, 100, 2500, StructureCondition::Intact},
      {true, 1312, 3750, StructureCondition::Critical},  {true, 1313, 3750, StructureCondition::Damaged},
      {true, 3749, 3750, StructureCondition::Damaged},   {true, 3750, 3750, StructureCondition::Intact},
      // No overflow near the top of the range.
      {true, 0x7FFFFFFE, 0x7FFFFFFF, StructureCondition::Damaged},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(scene::structure_condition(row.complete, row.health, row.maximum), row.expected)
        << row.health << " of " << row.maximum << (row.complete ? "" : " (incomplete)");
  }
}

// The condition reaches the published material: a relay's components through
// their wear (a2) and a power core's fallback body through its damage value.
TEST(StructureCondition, ShowsInThePublishedMaterialOfRelaysAndPowerCores) {
  struct Row {
    std::uint32_t socket;
    std::int32_t health;
    float component_wear;  // a relay's collar, a2
    float body_damage;     // a power core's fallback body, the first damage value
  };
  // Socket 1 is a relay with a product; utility socket 13 is turned into a
  // power core drawn as a fallback tower.
  const Row rows[] = {
      {1, 875, 0.46f, 0.0f},  {1, 876, 0.28f, 0.0f},  {1, 2500, 0.04f, 0.0f}, {1, 0, 0.04f, 0.0f},
      {13, 1312, 0.0f, 0.46f}, {13, 1313, 0.0f, 0.22f}, {13, 3749, 0.0f, 0.22f},
      // Intact shows the tower's own wear floor.
      {13, 3750, 0.0f, 0.05f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "socket " << row.socket << " health " << row.health);
    Scene s;
    s.arena.data.sockets[13].kind = ArenaSocketKind::PowerCore;
    s.lane(row.socket, StateRecords::built(ReplicatedTeam::A, row.health));
    s.publish_ok();
    if (row.socket == 1) {
      EXPECT_NEAR(wear(s.mesh(component_id(1, kCollar))), row.component_wear, kTolerance);
    } else {
      EXPECT_NEAR(wear(s.mesh(scene::kFallbackBodyIdBase + 13)), row.body_damage, kTolerance);
    }
  }
}

TEST(CriticalFlicker, FollowsTheSixtySevenTickCycleWithEachSocketOutOfStep) {
  struct Row {
    std::uint64_t phase;
    float intensity;
  };
  const Row rows[] = {{0, 0.14f},  {2, 0.14f},  {3, 0.48f},  {5, 0.48f},  {6, 1.18f},  {30, 1.18f},
                      {31, 0.14f}, {32, 0.14f}, {33, 0.48f}, {35, 0.48f}, {36, 1.18f}, {66, 1.18f}};
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(scene::critical_intensity(0, row.phase), row.intensity) << "phase " << row.phase;
    EXPECT_FLOAT_EQ(scene::critical_intensity(0, row.phase + 67 * 1000), row.intensity) << "phase " << row.phase;
  }
  // Socket 1 runs 19 ticks ahead of socket 0.
  for (std::uint64_t tick = 0; tick < 67; ++tick) {
    EXPECT_FLOAT_EQ(scene::critical_intensity(1, tick), scene::critical_intensity(0, tick + 19)) << tick;
  }
  EXPECT_NE(scene::critical_intensity(0, 0), scene::critical_intensity(1, 0));
  // The largest tick and socket index still land on the cycle.
  const std::uint64_t top = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_FLOAT_EQ(scene::critical_intensity(0xFFFFFFFFu, top),
                  scene::critical_intensity(0, (0xFFFFFFFFull * 19 % 67 + top % 67) % 67));
}

// Two critical relays published at the same tick flicker differently, and the
// intensity scales the role's emission.
TEST(CriticalFlicker, ScalesThePublishedEmissionOfEachSocket) {
  Scene s;
  s.records.tick = 67 * 10 + 48;  // socket 1: phase 0 (dim); socket 2: phase 19 (bright)
  s.lane(1, StateRecords::built(ReplicatedTeam::A, 500));
  s.lane(2, StateRecords::built(ReplicatedTeam::A, 500));
  s.publish_ok();
  EXPECT_NEAR(emission(s.mesh(component_id(1, kFrame)))[0], 0.24f * 0.14f, kTolerance);
  EXPECT_NEAR(emission(s.mesh(component_id(1, kFrame)))[1], 0.06f * 0.14f, kTolerance);
  EXPECT_NEAR(emission(s.mesh(component_id(2, kFrame)))[0], 0.24f * 1.18f, kTolerance);
  // Critical wear with its floor in a5.
  const auto& weights = s.mesh(component_id(1, kFrame)).material.surface_treatment->weights;
  EXPECT_NEAR(weights[1], 0.40f, kTolerance);
  EXPECT_NEAR(weights[2], 0.48f, kTolerance);
  EXPECT_NEAR(weights[3], 0.38f, kTolerance);
}

// --- Sockets -----------------------------------------------------------------

// Without a state: 11 relays of 5 components, 4 utility sockets of two
// fallback meshes, 2 hangars of a core and 4 petals; hangar roots nothing.
TEST(StrategicScene, WithoutStateEverySocketIsNeutralUnpoweredAndIntact) {
  Scene s;
  s.show_progress(3, 1000.0f);
  s.publish_ok();
  EXPECT_EQ(s.mesh_count(), 11u * 5 + 4 * 2 + 2 * 5);

  for (std::uint32_t socket = 1; socket <= 11; ++socket) {
    for (std::uint32_t component = 0; component < 5; ++component) {
      const auto& mesh = s.mesh(component_id(socket, component));
      expect_colour(mesh, 0.05f, 0.76f, 0.96f);
      EXPECT_NEAR(wear(mesh), 0.04f, kTolerance);
      // Only the collar stands without a structure.
      EXPECT_EQ(mesh.visible, component == kCollar ? 1 : 0) << socket << "/" << component;
    }
  }
  // Products still animate with the displayed progress (socket 3 stands
  // 1 m up, socket 4 on the deck).
  expect_position(s.mesh(component_id(3, kFrame)), 420.0f, 1.0f + 9.9f, 252.0f);
  expect_position(s.mesh(component_id(4, kFrame)), 420.0f, -12.0f + 0.0f - 6.0f, 516.0f);

  // An empty utility socket shows its glow, not its body.
  for (std::uint32_t socket = 13; socket <= 16; ++socket) {
    EXPECT_EQ(s.mesh(scene::kFallbackBodyIdBase + socket).visible, 0);
    const auto& glow = s.mesh(scene::kFallbackGlowIdBase + socket);
    EXPECT_EQ(glow.visible, 1);
    expect_colour(glow, 0.05f, 0.76f, 0.96f);
    EXPECT_FLOAT_EQ(glow.opacity, 0.48f);
  }
  // Full hangars in the neutral colour.
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    const auto& core = s.mesh(scene::kHangarCoreIdBase + slot);
    EXPECT_FLOAT_EQ(wear(core), 0.0f);
    expect_colour(core, 0.06f, 0.72f, 0.96f);
    EXPECT_EQ(*core.material.procedural_material, (std::array{0.72f, 3.2f, 0.62f, 1.35f}));
  }
  expect_no_live_warning(s);
}

TEST(StrategicScene, HangarRootSocketsDrawNothing) {
  Scene s;
  // A structure lane on the roots and a mark on one change nothing.
  s.lane(0, StateRecords::built(ReplicatedTeam::A, 100));
  s.lane(12, StateRecords::built(ReplicatedTeam::B, 100));
  s.input.marked_socket = 0;
  // Without its product a root would otherwise take the fallback branch.
  s.arena.data.sockets[12].deployment_assembly_index.reset();
  s.publish_ok();
  for (const std::uint32_t root : {0u, 12u}) {
    EXPECT_EQ(s.find(component_id(root, 0)), nullptr);
    EXPECT_EQ(s.find(scene::kFallbackBodyIdBase + root), nullptr);
    EXPECT_EQ(s.find(scene::kFallbackGlowIdBase + root), nullptr);
    EXPECT_EQ(s.find(scene::kMarkedRelayIdBase + root), nullptr);
  }
  EXPECT_EQ(s.mesh_count(), 11u * 5 + 4 * 2 + 2 * 5);
}

TEST(StrategicScene, ProductComponentsCarryTheirPlaceIdentityAndMaterial) {
  Scene s;
  StrategicSocketState lane = StateRecords::built(ReplicatedTeam::B, 2500, /*powered=*/false);
  s.lane(5, lane);
  s.show_progress(5, 1000.0f);
  s.publish_ok();

  // Each component stands on its parent's deployed offset (the collar's, at
  // the socket); mid-north is at (564, 0, 84) with its own base height 0.
  expect_position(s.mesh(component_id(5, kCollar)), 564.0f, 0.0f, 84.0f);
  expect_position(s.mesh(component_id(5, kFrame)), 564.0f, 9.9f, 84.0f);
  expect_position(s.mesh(component_id(5, kEnergy)), 564.0f, 20.4f, 84.0f);
  expect_position(s.mesh(component_id(5, kCrown)), 564.0f, 23.7f, 84.0f);
  expect_position(s.mesh(component_id(5, kBeacon)), 564.0f, 26.7f, 84.0f);

  const auto& beacon = s.mesh(component_id(5, kBeacon));
  EXPECT_EQ(beacon.locator.as_str(), "models/infrastructure/relay-tower/beacon.glb");
  EXPECT_EQ(beacon.visible, 1);
  EXPECT_EQ(beacon.resources.render_component_mask, ~0ull);
  // Drawn at tile / 8 of the model's size, like the tower the rules size
  // from the tile.
  EXPECT_EQ(beacon.scale, (qorv_presentation::Vec3{3.0f, 3.0f, 3.0f}));
  EXPECT_EQ(beacon.rotation, (qorv_presentation::Quaternion{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(beacon.opacity, 1.0f);
  EXPECT_EQ(beacon.material.lod_class, 3u);
  EXPECT_EQ(beacon.material.dither_mode, qorv_presentation::kNoLodDither);
  const auto& surface = *beacon.material.surface_treatment;
  EXPECT_FLOAT_EQ(surface.strength, 21100.0f + 251.0f * 5 + 37.0f * 4);
  EXPECT_EQ(surface.weights, (std::array{0.04f, 0.17f, 0.03f, 0.0f}));  // a beacon has no a5 floor
  EXPECT_FLOAT_EQ(surface.parameter, 0.0f);
  EXPECT_FLOAT_EQ(surface.mode_selector, 3.0f);
  EXPECT_FLOAT_EQ(s.mesh(component_id(5, kFrame)).material.surface_treatment->weights[3], 0.04f);
  // Owner B unpowered; a complete unpowered beacon glows at 0.28.
  expect_colour(beacon, 0.34f, 0.04f, 0.07f);
  EXPECT_NEAR(emission(beacon)[0], 0.28f * 2.4f + 0.35f, kTolerance);
  EXPECT_NEAR(emission(beacon)[1], 0.28f * 0.62f + 0.18f, kTolerance);
  EXPECT_EQ((*beacon.material.procedural_material)[0], 0.0f);
  EXPECT_EQ((*beacon.material.procedural_material)[3], 1.0f);
  // Roles by construction and power.
  EXPECT_NEAR(emission(s.mesh(component_id(5, kCollar)))[0], 0.78f, kTolerance);
  EXPECT_NEAR(emission(s.mesh(component_id(5, kEnergy)))[0], 0.78f, kTolerance);
  EXPECT_NEAR(emission(s.mesh(component_id(5, kEnergy)))[1], 0.20f, kTolerance);
}

TEST(StrategicScene, SocketColourFollowsOwnerAndPower) {
  struct Row {
    ReplicatedTeam owner;
    bool powered;
    float r, g, b;
  };
  const Row rows[] = {{ReplicatedTeam::None, true, 0.05f, 0.76f, 0.96f},
                      {ReplicatedTeam::A, true, 0.08f, 0.92f, 0.28f},
                      {ReplicatedTeam::A, false, 0.06f, 0.32f, 0.16f},
                      {ReplicatedTeam::B, true, 0.96f, 0.08f, 0.10f},
                      {ReplicatedTeam::B, false, 0.34f, 0.04f, 0.07f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "owner " << int(row.owner) << " powered " << row.powered);
    Scene s;
    s.lane(1, StateRecords::built(row.owner, 2500, row.powered));
    s.publish_ok();
    expect_colour(s.mesh(component_id(1, kCrown)), row.r, row.g, row.b);
  }
}

// A built, powered collar at full emission; the rows drive the beacon's
// construction pulse.
TEST(StrategicScene, BeaconPulsesWhileTheLastStageGoesUpAndPeaksAt920) {
  struct Row {
    std::uint16_t construction;
    bool powered;
    float level;
  };
  const Row rows[] = {{0, true, 0.0f},       {839, true, 0.0f},   {840, true, 0.28f}, {880, true, 0.64f},
                      {920, true, 1.0f},     {921, false, 0.991f}, {999, true, 0.289f}, {1000, true, 1.0f},
                      {1000, false, 0.28f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "construction " << row.construction);
    Scene s;
    StrategicSocketState lane = StateRecords::built(ReplicatedTeam::A, 2500, row.powered);
    lane.construction_permille = row.construction;
    s.lane(1, lane);
    s.publish_ok();
    const auto [w, j] = emission(s.mesh(component_id(1, kBeacon)));
    EXPECT_NEAR(w, row.level * 2.4f + 0.35f, 1e-4f);
    EXPECT_NEAR(j, row.level * 0.62f + 0.18f, 1e-4f);
    // The energy ring lights only once built.
    const float energy = emission(s.mesh(component_id(1, kEnergy)))[0];
    EXPECT_FLOAT_EQ(energy, row.construction < 1000 ? 0.0f : (row.powered ? 1.85f : 0.78f));
  }
}

// Components above the collar appear only over a standing structure, once
// the displayed progress reaches their start.
TEST(StrategicScene, ComponentsAppearWithTheStructureAndItsProgress) {
  struct Row {
    bool present;
    float progress;
    std::uint8_t frame_visible;
  };
  const Row rows[] = {{false, 1000.0f, 0}, {true, 99.0f, 0}, {true, 100.0f, 1}};
  for (const auto& row : rows) {
    Scene s;
    StrategicSocketState lane = StateRecords::built(ReplicatedTeam::A, 2500);
    lane.structure = row.present ? 1 : 0;
    s.lane(1, lane);
    s.show_progress(1, row.progress);
    s.publish_ok();
    EXPECT_EQ(s.mesh(component_id(1, kFrame)).visible, row.frame_visible) << row.progress;
    EXPECT_EQ(s.mesh(component_id(1, kCollar)).visible, 1);
  }
}

TEST(StrategicScene, AParentListedAfterItsChildAddsNothing) {
  Scene s;
  auto& components = s.arena.data.infrastructure_products[0].components;
  // The beacon (whose parent is the collar) moves to the front of the list.
  std::rotate(components.begin(), components.begin() + kBeacon, components.end());
  ASSERT_EQ(components.front().index, kBeacon);
  ASSERT_EQ(components.front().parent_index, kCollar);
  // At progress 0 the collar sits 6 m down, so its offset would show.
  s.publish_ok();
  expect_position(s.mesh(component_id(1, kBeacon)), 204.0f, 4.8f, 84.0f);
  expect_position(s.mesh(component_id(1, kCrown)), 204.0f, -6.0f + 1.8f, 84.0f);
}

// A product larger than any the arenas hold still stacks each component on
// its parent.
TEST(StrategicScene, AProductOfManyComponentsPlacesEachOnItsParent) {
  Scene s;
  auto& components = s.arena.data.infrastructure_products[0].components;
  for (std::uint32_t index = 5; index < 100; ++index) {
    qorv_arena_data::ArenaInfrastructureComponent link = components[kBeacon];
    link.index = index;
    link.parent_index = index - 1;
    link.start_y_millimeters = 100;
    link.final_y_millimeters = 100;
    components.push_back(link);
  }
  s.show_progress(1, 1000.0f);
  s.publish_ok();
  expect_position(s.mesh(component_id(1, 99)), 204.0f, 26.7f + 95 * 0.1f, 84.0f);
  expect_position(s.mesh(component_id(2, 99)), 204.0f, 4.8f - 6.0f + 95 * 0.1f, 684.0f);
}

TEST(StrategicScene, BaseHeightComesFromTheSocketElseTheProductElseTheTile) {
  Scene s;
  s.arena.data.sockets[1].world_y = 4;
  s.arena.data.sockets[2].world_y.reset();
  s.arena.data.sockets[13].world_y.reset();
  s.arena.data.infrastructure_products[0].root_y_millimeters = 1500;
  s.publish_ok();
  // Collars at progress 0 sit 6 m below their base.
  expect_position(s.mesh(component_id(1, kCollar)), 204.0f, 4.0f - 6.0f, 84.0f);
  expect_position(s.mesh(component_id(2, kCollar)), 204.0f, 1.5f - 6.0f, 684.0f);
  expect_position(s.mesh(scene::kFallbackBodyIdBase + 13), 60.0f, 24.0f * 0.155f, 108.0f);
  expect_position(s.mesh(scene::kFallbackBodyIdBase + 14), 1092.0f, 0.0f, 108.0f);
}

TEST(StrategicScene, ASocketWithoutAUsableProductIsAFallbackTower) {
  struct Row {
    std::uint32_t socket;
    ArenaSocketKind kind;
    std::optional<std::uint32_t> product;
    const char* model;
    float body_height;
    float glow_height;
  };
  const Row rows[] = {
      {1, ArenaSocketKind::Relay, std::nullopt, "models/modules/relay-tower.glb", 0.946667f, 0.2f},
      // A product index beyond the table is no error.
      {2, ArenaSocketKind::Relay, 7, "models/modules/relay-tower.glb", 0.946667f, 0.2f},
      {13, ArenaSocketKind::PowerCore, std::nullopt, "models/modules/power-core-tower.glb", 1.066667f, 0.226667f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "socket " << row.socket);
    Scene s;
    s.arena.data.sockets[row.socket].deployment_assembly_index = row.product;
    s.arena.data.sockets[row.socket].kind = row.kind;
    s.lane(row.socket, StateRecords::built(ReplicatedTeam::A, 2500, /*powered=*/false));
    s.publish_ok();
    EXPECT_EQ(s.find(component_id(row.socket, 0)), nullptr);
    const auto& body = s.mesh(scene::kFallbackBodyIdBase + row.socket);
    const auto& glow = s.mesh(scene::kFallbackGlowIdBase + row.socket);
    EXPECT_EQ(body.locator.as_str(), row.model);
    EXPECT_EQ(glow.locator.as_str(), row.model);
    EXPECT_NEAR(body.scale[1], row.body_height, kTolerance);
    EXPECT_NEAR(glow.scale[1], row.glow_height, kTolerance);
    // A standing structure shows its body in the owner's unpowered colour.
    EXPECT_EQ(body.visible, 1);
    EXPECT_EQ(glow.visible, 0);
    expect_colour(body, 0.08f, 0.28f, 0.16f);
    expect_colour(glow, 0.08f, 0.58f, 0.20f);
    EXPECT_FLOAT_EQ(body.opacity, 1.0f);
    EXPECT_FLOAT_EQ(glow.opacity, 0.48f);
    EXPECT_EQ(body.material.lod_class, 3u);
    EXPECT_EQ(glow.material.lod_class, 9u);
    EXPECT_FLOAT_EQ(body.material.surface_treatment->strength, 12100.0f + 113.0f * row.socket);
    EXPECT_FLOAT_EQ(glow.material.surface_treatment->strength, 16100.0f + 127.0f * row.socket);
  }
}

// A critical fallback body flickers through its emissive scale; its glow
// keeps full emission.
TEST(StrategicScene, ACriticalFallbackBodyFlickers) {
  Scene s;
  s.records.tick = 67 * 3 + (67 - 13 * 19 % 67);  // socket 13 at phase 0
  s.lane(13, StateRecords::built(ReplicatedTeam::B, 100));
  s.publish_ok();
  const auto& body = s.mesh(scene::kFallbackBodyIdBase + 13);
  EXPECT_NEAR((*body.material.procedural_material)[1], 3.2f * 0.14f, kTolerance);
  EXPECT_EQ(body.material.surface_treatment->weights, (std::array{0.46f, 0.40f, 0.48f, 0.38f}));
  expect_colour(body, 0.96f, 0.08f, 0.10f);
  EXPECT_NEAR((*s.mesh(scene::kFallbackGlowIdBase + 13).material.procedural_material)[1], 3.2f, kTolerance);
}

TEST(StrategicScene, AMarkedRelayIsDrawnRedInPlaceOfItsStructure) {
  Scene s;
  s.input.marked_socket = 1;
  s.lane(1, StateRecords::built(ReplicatedTeam::A, 2500));
  s.show_progress(1, 1000.0f);
  s.publish_ok();
  for (std::uint32_t component = 0; component < 5; ++component) {
    EXPECT_EQ(s.mesh(component_id(1, component)).visible, 0) << component;
  }
  const auto& marked = s.mesh(scene::kMarkedRelayIdBase + 1);
  EXPECT_EQ(marked.locator.as_str(), "models/modules/relay-tower.glb");
  EXPECT_EQ(marked.visible, 1);
  expect_position(marked, 204.0f, 0.0f, 84.0f);
  expect_colour(marked, 0.96f, 0.08f, 0.10f);
  EXPECT_NEAR(marked.scale[1], 0.946667f, kTolerance);
  const auto& surface = *marked.material.surface_treatment;
  EXPECT_FLOAT_EQ(surface.strength, 7100.0f + 97.0f);
  EXPECT_EQ(surface.weights, (std::array{0.08f, 0.19f, 0.05f, 0.04f}));
  EXPECT_FLOAT_EQ(surface.parameter, 1.0f);
  EXPECT_FLOAT_EQ(surface.mode_selector, 3.0f);

  // A marked utility socket hides its tower but gets no marked relay.
  Scene utility;
  utility.input.marked_socket = 13;
  utility.publish_ok();
  EXPECT_EQ(utility.mesh(scene::kFallbackGlowIdBase + 13).visible, 0);
  EXPECT_EQ(utility.find(scene::kMarkedRelayIdBase + 13), nullptr);
}

TEST(StrategicScene, StructuresHiddenPublishesNoMesh) {
  Scene s;
  s.input.structures_hidden = true;
  s.input.marked_socket = 1;
  s.input.hangar_override = {0, 1000, 2, 1, 1};
  s.lane(1, StateRecords::built(ReplicatedTeam::A, 100));
  s.publish_ok();
  EXPECT_EQ(s.mesh_count(), 0u);
  expect_no_live_warning(s);
}

TEST(StrategicScene, MutedHidesEveryMeshButTheMarkedRelayAndAParkedCore) {
  Scene s;
  s.input.muted = true;
  s.input.marked_socket = 2;
  s.input.hangar_override = {1, 3000, 0, 2, 1};
  s.lane(2, StateRecords::built(ReplicatedTeam::A, 2500));
  s.lane(13, StateRecords::built(ReplicatedTeam::A, 100));
  s.show_progress(2, 1000.0f);
  s.publish_ok();
  const PresentationId marked = scene::kMarkedRelayIdBase + 2;
  const PresentationId parked = scene::kParkedCoreIdBase + 1;
  std::size_t shown = 0;
  for (const auto& mesh : s.draft.frame().meshes) {
    const bool forced = mesh.id == marked || mesh.id == parked;
    EXPECT_EQ(mesh.visible, forced ? 1 : 0) << std::hex << mesh.id;
    shown += mesh.visible;
  }
  EXPECT_EQ(shown, 2u);
  EXPECT_EQ(s.mesh_count(), 11u * 5 + 4 * 2 + 2 * 5 + 2);
}

// --- Hangar cores --------------------------------------------------------------

constexpr float kTile = 24.0f;
constexpr float kSx = kTile * 0.72f / 86.0f;
constexpr float kSy = kTile * 0.6f / 36.0f;
constexpr float kCoreY = 2.0f + kTile * 0.08f;  // both hangars stand 2 m up

TEST(HangarCores, CoreAndPetalsFollowTheHangarLane) {
  Scene s;
  s.records.hangars[1].health = 1500;
  s.records.hangars[1].owner = ReplicatedTeam::B;
  s.with_state = true;
  std::vector<float> exposure{0.0f, 0.45f};
  s.input.hangar_exposure = exposure;
  s.publish_ok();

  const auto& core = s.mesh(scene::kHangarCoreIdBase + 1);
  EXPECT_EQ(core.locator.as_str(), "models/modules/hangar-power-core.glb");
  ASSERT_TRUE(core.resources.reduced && core.resources.coarse);
  EXPECT_EQ(core.resources.reduced->as_str(), "models/modules/hangar-power-core-lod1.glb");
  EXPECT_EQ(core.resources.coarse->as_str(), "models/modules/hangar-power-core-lod2.glb");
  EXPECT_FALSE(core.resources.fallback.has_value());
  expect_position(core, 1068.0f, kCoreY, 396.0f);
  EXPECT_NEAR(core.scale[0], kSx, kTolerance);
  EXPECT_NEAR(core.scale[1], kSy, kTolerance);
  EXPECT_NEAR(core.scale[2], kSx, kTolerance);
  EXPECT_EQ(core.rotation, (qorv_presentation::Quaternion{}));
  EXPECT_EQ(core.visible, 1);
  const auto& surface = *core.material.surface_treatment;
  EXPECT_FLOAT_EQ(surface.strength, 21700.0f + 149.0f);
  EXPECT_EQ(surface.weights, (std::array{0.5f, 0.18f, 0.4f, 0.5f}));
  EXPECT_FLOAT_EQ(surface.parameter, 1.0f);
  EXPECT_EQ(*core.material.procedural_material, (std::array{0.72f, 1.6f, 0.31f, 1.35f}));
  expect_colour(core, 0.96f, 0.08f, 0.10f);
  // Team A's hangar at full health in its own colour.
  expect_colour(s.mesh(scene::kHangarCoreIdBase + 0), 0.08f, 0.92f, 0.28f);
  EXPECT_FLOAT_EQ(wear(s.mesh(scene::kHangarCoreIdBase + 0)), 0.0f);

  // Petals of slot 1: around the core, lifted down by the exposure
  // (smoothstep 0.45 = 0.42525, so 3.827 m, truncated toward zero).
  const float offsets[4][2] = {{-29.0f, 0.0f}, {29.0f, 0.0f}, {0.0f, -29.0f}, {0.0f, 29.0f}};
  for (std::uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const auto& petal = s.mesh(scene::kPetalIdBase + 4 + k);
    EXPECT_EQ(petal.locator.as_str(), "models/modules/hangar-power-core-petal.glb");
    EXPECT_FALSE(petal.resources.reduced.has_value());
    expect_position(petal, 1068.0f + offsets[k][0] * kSx, kCoreY + 10.0f * kSy - 3.827f, 396.0f + offsets[k][1] * kSx);
    const qorv_presentation::Quaternion turned{0.707107f, 0.0f, 0.707107f, 0.0f};
    EXPECT_EQ(petal.rotation, k < 2 ? qorv_presentation::Quaternion{} : turned);
    EXPECT_FLOAT_EQ(petal.material.surface_treatment->strength, 21700.0f + 149.0f + 31.0f * (k + 1));
    EXPECT_FLOAT_EQ(petal.material.surface_treatment->parameter, static_cast<float>(k));
    expect_colour(petal, 0.96f, 0.08f, 0.10f);
  }
  EXPECT_EQ(s.find(scene::kPetalIdBase + 8), nullptr);
  // Slot 0's petals rest on the core.
  EXPECT_NEAR(s.mesh(scene::kPetalIdBase).position[1], kCoreY + 10.0f * kSy, 1e-4f);
}

TEST(HangarCores, PetalLiftFollowsTheExposure) {
  struct Row {
    float exposure;
    float lift;
  };
  const Row rows[] = {{0.0f, 0.0f},  {-3.0f, 0.0f}, {0.5f, -4.5f}, {1.0f, -9.0f}, {7.0f, -9.0f},
                      {std::nanf(""), -9.0f}, {INFINITY, -9.0f}};
  for (const auto& row : rows) {
    Scene s;
    std::vector<float> exposure{row.exposure};
    s.input.hangar_exposure = exposure;
    s.publish_ok();
    EXPECT_NEAR(s.mesh(scene::kPetalIdBase).position[1], kCoreY + 10.0f * kSy + row.lift, 1e-4f) << row.exposure;
  }
}

// A hangar's slot comes from its team text, not its place in the table; only
// the two team slots read a hangar lane.
TEST(HangarCores, TeamSlotComesFromTheTeamText) {
  Scene s;
  s.arena.data.hangars[0].team_slot = "team-b";
  s.arena.data.hangars[1].team_slot = "team-x";
  s.records.hangars[1].health = 0;
  s.records.hangars[1].owner = ReplicatedTeam::B;
  s.with_state = true;
  s.publish_ok();
  // Hangar 0 at (84, 396) now reads lane 1.
  const auto& first = s.mesh(scene::kHangarCoreIdBase + 1);
  expect_position(first, 84.0f, kCoreY, 396.0f);
  EXPECT_FLOAT_EQ(wear(first), 1.0f);
  expect_colour(first, 0.96f, 0.08f, 0.10f);
  // Hangar 1 takes slot 2 + its index: full and neutral.
  const auto& second = s.mesh(scene::kHangarCoreIdBase + 3);
  expect_position(second, 1068.0f, kCoreY, 396.0f);
  EXPECT_FLOAT_EQ(wear(second), 0.0f);
  expect_colour(second, 0.06f, 0.72f, 0.96f);
  EXPECT_NE(s.find(scene::kPetalIdBase + 3 * 4 + 3), nullptr);
  EXPECT_EQ(s.find(scene::kHangarCoreIdBase + 0), nullptr);
}

// Gives both hangars a compiled shield gate.
void add_gates(qorv_arena_data::PreparedArena& arena) {
  for (auto& hangar : arena.data.hangars) {
    hangar.compiled_shield_world_x = hangar.index == 0 ? 30 : 354;
    hangar.compiled_shield_world_y = 4;
    hangar.compiled_shield_world_z = 132;
    hangar.compiled_shield_half_width = 20;
    hangar.compiled_shield_half_height = 10;
    hangar.compiled_shield_half_depth = 40;
  }
}

TEST(HangarCores, AnOverrideReplacesTheHangarState) {
  struct Row {
    std::uint8_t stage;
    bool hidden_and_parked;
  };
  const Row rows[] = {{0, false}, {1, true}, {3, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "stage " << int(row.stage));
    Scene s;
    s.with_state = true;  // the override wins over the lane
    s.input.hangar_override = {0, 1500, 2, 2, row.stage};
    s.publish_ok();
    const auto& core = s.mesh(scene::kHangarCoreIdBase + 0);
    EXPECT_EQ(core.visible, row.hidden_and_parked ? 0 : 1);
    EXPECT_FLOAT_EQ(wear(core), 0.5f);
    expect_colour(core, 0.96f, 0.08f, 0.10f);
    for (std::uint32_t k = 0; k < 4; ++k) {
      const auto& petal = s.mesh(scene::kPetalIdBase + k);
      EXPECT_EQ(petal.visible, core.visible);
      EXPECT_NEAR(petal.position[1], kCoreY + 10.0f * kSy - 9.0f, 1e-4f);  // defence stage 2: exposed
    }
    // The other hangar keeps its own state.
    EXPECT_EQ(s.mesh(scene::kHangarCoreIdBase + 1).visible, 1);
    expect_colour(s.mesh(scene::kHangarCoreIdBase + 1), 0.96f, 0.08f, 0.10f);
    EXPECT_FLOAT_EQ(wear(s.mesh(scene::kHangarCoreIdBase + 1)), 0.0f);

    // Every stage but 0 parks a stand-in core aside.
    const auto* parked = s.find(scene::kParkedCoreIdBase + 0);
    ASSERT_EQ(parked != nullptr, row.stage != 0);
    if (parked == nullptr) continue;
    EXPECT_EQ(parked->visible, 1);
    expect_position(*parked, -2600.0f, 0.0f, -2600.0f);
    EXPECT_EQ(parked->scale, (qorv_presentation::Vec3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(parked->locator.as_str(), "models/modules/hangar-power-core.glb");
    EXPECT_TRUE(parked->resources.reduced && parked->resources.coarse);
    EXPECT_FLOAT_EQ(parked->material.surface_treatment->strength, 21700.0f);
    EXPECT_FLOAT_EQ(parked->material.surface_treatment->parameter, 0.0f);
    EXPECT_FLOAT_EQ(parked->material.surface_treatment->weights[0], 0.5f);
  }

  // A colour index no team has shows neutral rather than reading past the
  // palette; a defence stage past 2 shows the hangar exposed.
  Scene odd;
  add_gates(odd.arena);
  odd.input.hangar_override = {1, 3000, 9, 200, 0};
  odd.publish_ok();
  expect_colour(odd.mesh(scene::kHangarCoreIdBase + 1), 0.06f, 0.72f, 0.96f);
  expect_colour(odd.mesh(scene::kShieldGateIdBase + 1), 0.08f, 0.74f, 0.98f);
  EXPECT_NEAR(odd.mesh(scene::kPetalIdBase + 4).position[1], kCoreY + 10.0f * kSy - 9.0f, 1e-4f);

  // Stage 2 is no override at all.
  Scene none;
  none.input.hangar_override = {0, 0, 2, 2, 2};
  none.publish_ok();
  EXPECT_FLOAT_EQ(wear(none.mesh(scene::kHangarCoreIdBase + 0)), 0.0f);
  EXPECT_EQ(none.find(scene::kParkedCoreIdBase + 0), nullptr);
}

TEST(HangarCores, TheShieldGateFacesTheStagingPads) {
  struct Row {
    std::int32_t facing_x;
    std::int32_t facing_z;
    bool half_extents;
    qorv_presentation::Quaternion rotation;
    qorv_presentation::Vec3 scale;
  };
  const float h = 0.707107f;
  const Row rows[] = {
      // Along x the gate spans the alternate half-width.
      {1, 0, true, {h, 0.0f, 0.0f, -h}, {2.0f, 1.0f, 8.0f}},
      {-1, 0, true, {h, 0.0f, 0.0f, h}, {2.0f, 1.0f, 8.0f}},
      {0, 1, true, {h, h, 0.0f, 0.0f}, {4.0f, 1.0f, 2.0f}},
      {0, -1, true, {h, -h, 0.0f, 0.0f}, {4.0f, 1.0f, 2.0f}},
      {0, 0, false, {h, -h, 0.0f, 0.0f}, {11.2f, 1.0f, 6.4f}},
      {-3, 0, false, {h, 0.0f, 0.0f, h}, {6.4f, 1.0f, 11.2f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "facing " << row.facing_x << ", " << row.facing_z);
    Scene s;
    add_gates(s.arena);
    auto& hangar = s.arena.data.hangars[0];
    hangar.staging_pads.front().facing_x = row.facing_x;
    hangar.staging_pads.front().facing_z = row.facing_z;
    if (!row.half_extents) {
      hangar.compiled_shield_half_width.reset();
      hangar.compiled_shield_half_height.reset();
      hangar.compiled_shield_half_depth.reset();
    }
    s.publish_ok();
    const auto& gate = s.mesh(scene::kShieldGateIdBase + 0);
    EXPECT_EQ(gate.locator.as_str(), "models/plane.glb");
    EXPECT_EQ(gate.rotation, row.rotation);
    EXPECT_NEAR(gate.scale[0], row.scale[0], kTolerance);
    EXPECT_NEAR(gate.scale[1], row.scale[1], kTolerance);
    EXPECT_NEAR(gate.scale[2], row.scale[2], kTolerance);
    expect_position(gate, 30.0f, 4.0f, 132.0f);
    const auto& surface = *gate.material.surface_treatment;
    EXPECT_FLOAT_EQ(surface.strength, 24900.0f);
    EXPECT_EQ(surface.weights, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(surface.parameter, static_cast<float>(row.facing_x));
    EXPECT_FLOAT_EQ(surface.mode_selector, 4.0f);
    EXPECT_EQ(*gate.material.procedural_material, (std::array{0.0f, 2.6f, 0.82f, 1.0f}));
    EXPECT_EQ(gate.material.lod_class, 3u);
  }
}

TEST(HangarCores, TheShieldGateFadesWithExposureAndFollowsTheCore) {
  struct Row {
    float exposure;
    float unit;
    std::uint8_t visible;
  };
  const Row rows[] = {{0.0f, 0.54f, 1},          {-1.0f, 0.54f, 1},   {0.225f, 0.44f, 1},
                      {0.45f, 0.34f, 1},         {0.9f, 0.061818f, 1}, {0.995f, 0.003091f, 0},
                      {1.0f, 0.0f, 0},           {std::nanf(""), 0.0f, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exposure);
    Scene s;
    add_gates(s.arena);
    std::vector<float> exposure{0.0f, row.exposure};
    s.input.hangar_exposure = exposure;
    s.publish_ok();
    const auto& gate = s.mesh(scene::kShieldGateIdBase + 1);
    EXPECT_NEAR(gate.opacity, row.unit, 1e-5f);
    EXPECT_EQ(gate.visible, row.visible);
    expect_colour(gate, 0.08f, 0.74f, 0.98f);
  }

  // The gate goes with its core under an override and under `muted`.
  Scene overridden;
  add_gates(overridden.arena);
  overridden.input.hangar_override = {1, 3000, 0, 1, 1};
  overridden.publish_ok();
  EXPECT_EQ(overridden.mesh(scene::kShieldGateIdBase + 1).visible, 0);
  expect_colour(overridden.mesh(scene::kShieldGateIdBase + 1), 0.12f, 0.96f, 0.38f);
  EXPECT_EQ(overridden.mesh(scene::kShieldGateIdBase + 0).visible, 1);

  Scene muted;
  add_gates(muted.arena);
  muted.input.muted = true;
  muted.publish_ok();
  EXPECT_EQ(muted.mesh(scene::kShieldGateIdBase + 0).visible, 0);
}

// A gate needs its whole centre and a staging pad to face.
TEST(HangarCores, NoGateWithoutItsCentreOrAStagingPad) {
  Scene s;
  add_gates(s.arena);
  s.arena.data.hangars[0].compiled_shield_world_y.reset();
  s.arena.data.hangars[1].staging_pads.clear();
  s.publish_ok();
  EXPECT_EQ(s.find(scene::kShieldGateIdBase + 0), nullptr);
  EXPECT_EQ(s.find(scene::kShieldGateIdBase + 1), nullptr);
}

// The gate of slot n and the marked relay of socket n stand side by side.
TEST(HangarCores, GateAndMarkedRelayOfTheSameNumberHaveDistinctIdentities) {
  for (const std::uint32_t slot : {0u, 1u}) {
    Scene s;
    add_gates(s.arena);
    // Socket 1 is a relay; make socket 0 (a root) one for slot 0.
    s.arena.data.sockets[0].kind = ArenaSocketKind::Relay;
    s.input.marked_socket = slot;
    s.publish_ok();
    EXPECT_NE(s.find(scene::kMarkedRelayIdBase + slot), nullptr);
    EXPECT_NE(s.find(scene::kShieldGateIdBase + slot), nullptr);
  }
}

// --- Refusals --------------------------------------------------------------------

TEST(StrategicSceneRefusals, EndTheSceneWithTheStageCode) {
  using Data = qorv_arena_data::PreparedArenaData;
  struct Row {
    const char* name;
    void (*change)(Data&);
    std::uint32_t code;
  };
  const Row rows[] = {
      {"a component index beyond the product's list",
       [](Data& data) { data.infrastructure_products[0].components[2].index = 5; }, 706},
      {"an invalid component model",
       [](Data& data) { data.infrastructure_products[0].components[3].model = "/models/crown.glb"; }, 706},
      {"a component identity beyond 32 bits", [](Data& data) { data.sockets[11].index = 256; }, 706},
      {"a component of zero scale", [](Data& data) { data.infrastructure_products[0].components[0].scale_permille = 0; },
       706},
      {"a hangar socket outside the table", [](Data& data) { data.hangars[1].root_socket_index = 17; }, 707},
      {"a shield gate of zero width",
       [](Data& data) {
         data.hangars[0].compiled_shield_world_x = 30;
         data.hangars[0].compiled_shield_world_y = 4;
         data.hangars[0].compiled_shield_world_z = 132;
         data.hangars[0].compiled_shield_half_depth = 0;
       },
       707},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene s;
    row.change(s.arena.data);
    const auto result = s.publish();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.code);
  }
}

// What was pushed before a refusal stays in the draft.
TEST(StrategicSceneRefusals, KeepWhatWasAlreadyPushed) {
  Scene s;
  s.arena.data.infrastructure_products[0].components[2].index = 5;
  ASSERT_FALSE(s.publish().has_value());
  // Socket 1's collar and frame went out before its energy ring was refused.
  EXPECT_EQ(s.mesh_count(), 2u);
  EXPECT_NE(s.find(component_id(1, kFrame)), nullptr);

  // A draft without room refuses a hangar core: every socket stands, the
  // first core does not.
  strategic_test::Draft small(11 * 5 + 4 * 2);
  auto arena = strategic_test::default_arena();
  const auto result = scene::publish_strategic_scene(*small, arena.data, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), 707u);
  EXPECT_EQ(small.frame().meshes.size(), 11u * 5 + 4 * 2);
}

}  // namespace

}  // namespace strategic_scene_test
