// The busiest strategic frame published whole through the arena
// presentation into its real store: 32 socket lanes, both hangars with
// their gates, 36 turrets in every lifecycle with loose parts, warnings,
// the operator's service rings and placement ghost. The store takes it,
// every identity once, and the next frame keeps the same identities.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/counting_allocator.h"
#include "strategic/full_frame.h"

namespace full_frame_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace dp = qorv_game_product::arena_presentation::deployables;
namespace ss = qorv_game_product::arena_presentation::strategic_scene;
using qorv_presentation::PresentationId;

struct FullFrame {
  std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> arena = full_frame::arena();
  strategic_test::StateRecords records = full_frame::records();
  qorv_protocol::StrategicState state = records.build();
  std::vector<dp::DetachedDeployablePart> parts = full_frame::loose_parts(records);
  qorv_game_product::MatchUi ui = full_frame::placing_operator(arena->prepared.data);
  std::unique_ptr<ap::ArenaPresentation> view = std::make_unique<ap::ArenaPresentation>();
  ap::ArenaFrameInputs inputs;

  FullFrame() {
    if (!view->activate(*arena)) throw std::runtime_error("the arena did not activate");
    qorv_presentation::Camera camera;
    camera.eye = {192.0f, 60.0f, 40.0f};
    camera.target = {192.0f, 0.0f, 128.0f};
    (void)view->set_camera(camera);
    inputs.interface_mode = 1;
    inputs.viewer_team = 1;
    inputs.match_interface = &ui;
    inputs.detached_parts = parts;
    inputs.marked_socket = 5;
  }

  std::set<PresentationId> mesh_ids() const {
    std::set<PresentationId> ids;
    for (const auto& mesh : view->store().frame().meshes) ids.insert(mesh.id);
    return ids;
  }
  std::size_t meshes_within(PresentationId first, std::size_t count) const {
    std::size_t n = 0;
    for (const auto& mesh : view->store().frame().meshes) n += mesh.id >= first && mesh.id - first < count ? 1 : 0;
    return n;
  }
};

TEST(FullFrame, TheBusiestStrategicFrameIsAcceptedWithEveryIdentityOnce) {
  FullFrame f;
  ASSERT_EQ(f.arena->prepared.data.sockets.size(), full_frame::kSockets);
  const auto published = f.view->publish(*f.arena, &f.state, f.inputs, 1.0f / 60.0f);
  ASSERT_TRUE(published) << published.error();
  const auto& frame = f.view->store().frame();
  EXPECT_EQ(f.mesh_ids().size(), frame.meshes.size()) << "an identity was published twice";
  EXPECT_LT(frame.meshes.size(), ap::kMeshCapacity);

  // Every turret's eleven meshes, then the ghost's ten in the block after
  // the last turret's.
  EXPECT_EQ(f.meshes_within(dp::kDeployableIdBase, full_frame::kTurrets * dp::kPartsPerDeployable),
            full_frame::kTurrets * dp::kPartsPerDeployable);
  EXPECT_EQ(f.meshes_within(dp::kDeployableIdBase + full_frame::kTurrets * dp::kPartsPerDeployable, 10), 10u);
  // Each loose part under 1 + its body.
  for (const auto& part : f.parts) EXPECT_EQ(f.meshes_within(1 + part.body, 1), 1u) << part.body;

  // Both hangars: core, four petals and the gate.
  EXPECT_EQ(f.meshes_within(ss::kHangarCoreIdBase, 2), 2u);
  EXPECT_EQ(f.meshes_within(ss::kPetalIdBase, 8), 8u);
  EXPECT_EQ(f.meshes_within(ss::kShieldGateIdBase, 2), 2u);
  EXPECT_EQ(f.meshes_within(ss::kMarkedRelayIdBase + 5, 1), 1u);

  // Every structure socket drawn, from its product or as a fallback tower.
  for (const auto& socket : f.arena->prepared.data.sockets) {
    const std::size_t product = f.meshes_within(ss::kComponentIdBase + (std::uint64_t{socket.index} << 24), 1u << 24);
    const std::size_t fallback = f.meshes_within(ss::kFallbackBodyIdBase + socket.index, 1) +
                                 f.meshes_within(ss::kFallbackGlowIdBase + socket.index, 1);
    if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) {
      EXPECT_EQ(product + fallback, 0u) << socket.index;
    } else {
      EXPECT_TRUE(product > 0 || fallback == 2) << socket.index;
    }
  }

  // Three service rings per standing, powered relay of the viewer's team.
  std::size_t serving = 0;
  for (std::size_t i = 0; i < full_frame::kSockets; ++i) {
    const auto& lane = f.state.sockets()[i];
    serving += lane.owner == qorv_protocol::ReplicatedTeam::A && lane.powered && lane.health > 0 &&
               lane.construction_permille == 1000;
  }
  ASSERT_GT(serving, 0u);
  EXPECT_EQ(f.meshes_within(0xD000000000000001ull, 3 * full_frame::kSockets), 3 * serving);

  // Four structure and twelve turret warnings, all showing a damaged
  // structure or turret.
  std::set<PresentationId> emitters;
  for (const auto& emitter : frame.particle_emitters) {
    const auto family = emitter.id >> 60;
    if (family != 0xB && family != 0xF) continue;
    EXPECT_TRUE(emitters.insert(emitter.id).second) << std::hex << emitter.id;
    EXPECT_GT(emitter.opacity, 0.0f) << std::hex << emitter.id;
  }
  EXPECT_EQ(emitters.size(), 16u);
}

TEST(FullFrame, TheNextFrameKeepsEveryIdentity) {
  FullFrame f;
  ASSERT_TRUE(f.view->publish(*f.arena, &f.state, f.inputs, 1.0f / 60.0f));
  const auto first = f.mesh_ids();
  f.records.tick += 1;
  f.state = f.records.build();
  ASSERT_TRUE(f.view->publish(*f.arena, &f.state, f.inputs, 1.0f / 60.0f));
  EXPECT_EQ(f.mesh_ids(), first);
}

// Once warm (the first frame checks the fixed asset texts once for the
// process), the busiest strategic scene allocates nothing.
TEST(FullFrame, AWarmBusiestSceneAllocatesNothing) {
  FullFrame f;
  const full_frame::SceneInput scene;
  const ss::StrategicSceneInput input = scene.of(f.state, f.parts);
  auto store = qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 64);
  for (int frame = 0; frame < 3; ++frame) {
    auto draft = store.begin(64, 64, 1.0f);
    ASSERT_TRUE(draft);
    const std::uint64_t before = qorv_testing::allocation_count();
    ASSERT_TRUE(ss::publish_strategic_scene(*draft, f.arena->prepared.data, input));
    const std::uint64_t allocations = qorv_testing::allocation_count() - before;
    ASSERT_EQ(draft->frame().particle_emitters.size(), 16u);
    if (frame > 0) {
      EXPECT_EQ(allocations, 0u) << "frame " << frame;
    }
  }
}

}  // namespace

}  // namespace full_frame_test
