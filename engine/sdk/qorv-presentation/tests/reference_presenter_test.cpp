// End to end: a reference presenter fills one whole frame through the store
// (meshes with resources and channels, lights, baked terrain, an emitter
// with its program, interface text, image and line, a world-space panel) and
// publishes it; the published frame's dump is checked in. Filling the frame
// after construction allocates nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "qorv_host_api/presentation_limits.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation_testing/frame_dump.h"
#include "qorv_presentation_testing/terrain_writer.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"
#include "scene_fixtures.h"

namespace reference_presenter_test {
namespace {

using namespace qorv_presentation;
using namespace qorv_presentation_fixtures;

// What the presenter draws, made before the frame: the emitter's program is
// the only owned list, and pushing moves it.
struct Scene {
  // Shared with the frame: a push adds a reference and copies no heights.
  std::shared_ptr<const BakedTerrainGeometry> terrain;
  // Moved out by present, so one Scene serves for one frame only.
  ParticleEmitter thruster;
  UiImageContent icon{locator("ui/icons/relay.png")};
  UiTextStyle label = text_style("Inter");
};

Scene make_scene() {
  auto geometry =
      BakedTerrainGeometry::try_new(qorv_presentation_testing::terrain_grid(3, 2, BakedTerrainMaterialKind::Weights));
  if (!geometry) veva_varu::panic("fixture terrain refused");
  // The values follow the order in which the members are declared.
  Scene scene{std::make_shared<const BakedTerrainGeometry>(std::move(*geometry)), emitter(30),
              UiImageContent{locator("ui/icons/relay.png")}, text_style("Inter")};
  scene.label.weight = 600;
  scene.label.alignment = 1;
  scene.label.overflow = 1;
  return scene;
}

// One frame as a presenter writes it.
void present(PresentationStore& store, Scene& scene) {
  auto draft = store.begin(1280, 720, 0.875f);
  if (!draft) veva_varu::panic("begin refused");
  // From here on each step runs only if all before it were accepted. One refusal skips the rest
  // and ends in the single panic below, so an incomplete frame is never published.
  bool ok = draft->set_camera(camera()).has_value();
  // Has to follow set_camera, because a focus without a camera is refused.
  ok = ok && draft->set_shadow_focus(*DirectionalShadowFocus::from_bounds({-20, 0, -20}, {20, 10, 20})).has_value();
  SceneLight sun = point_light(1);
  sun.kind = 2;
  sun.range = 0.0f;
  // A direction of unit length: 0.64 + 0.36 = 1.
  sun.direction = {0.0f, -0.8f, 0.6f};
  SceneLight lamp = point_light(2);
  lamp.kind = 1;
  lamp.cone = 0.8f;
  lamp.variant_word = 3;
  ok = ok && draft->push_light(sun) && draft->push_light(lamp) && draft->push_light(point_light(3));
  ok = ok && draft->push_baked_terrain({scene.terrain, 40, 1});
  MeshInstance hull = full_mesh(10);
  // Ids need not ascend: 10, 1010 and 12 are pushed in this order. The three meshes fill different
  // optional channels, so that the dump covers each of them.
  MeshInstance turret = plain_mesh(1010);
  turret.resources.resident = {77, 1, 2};
  turret.material.effect_block_3 = block_3();
  turret.material.procedural_terrain = {{0.25f, 3.0f, 0.75f, -1.0f}};
  MeshInstance beacon = plain_mesh(12);
  beacon.locator = locator("models/beacon.glb");
  beacon.material.effect_block_2 = block_2();
  beacon.material.procedural_material = {{1, 2, 3, 4}};
  // A hidden mesh is still a valid entry and takes its place in the list.
  beacon.visible = 0;
  ok = ok && draft->push_mesh(hull) && draft->push_mesh(turret) && draft->push_mesh(beacon);
  ok = ok && draft->push_particle_emitter(std::move(scene.thruster));
  ok = ok && draft->push_ui_rectangle(geometry(100), 6.0f, 1.5f);
  ok = ok && draft->ui().push_ui_text(geometry(101), "Relay online", scene.label);
  UiPaintGeometry icon = geometry(102);
  icon.bounds = {12, 12, 32, 32};
  ok = ok && draft->ui().push_ui_image_rounded(icon, scene.icon, {0.0f, 0.0f, 0.5f, 0.5f}, 4.0f);
  UiPaintGeometry line = geometry(103);
  line.bounds = {0, 700, 1280, 700};
  line.colour = 0x40A0FFC0u;
  ok = ok && draft->push_ui_line(line, 2.0f);
  // Prewarms take ids from the same set as drawn commands, hence 104 and 105 after 100 to 103.
  ok = ok && draft->push_ui_image_prewarm(104, scene.icon);
  ok = ok && draft->ui().push_ui_text_prewarm(105, 400, 32, "Victory", scene.label);
  // May be null, so the chain below tests it before the first use.
  WorldUiFrame* world = draft->world_ui();
  WorldUiPanel board = panel(1);
  // Matches the two commands pushed into the world interface below, the rectangle and the text.
  board.command_count = 2;
  ok = ok && world != nullptr && world->push_panel(board);
  ok = ok && world->ui.push_ui_rectangle(geometry(1), 0.0f, 0.0f);
  ok = ok && world->ui.push_ui_text(geometry(2), "Sector 7", scene.label);
  if (!ok) veva_varu::panic("reference frame refused a value");
  draft->publish();
}

TEST(ReferencePresenter, PublishedFrameMatchesTheGolden) {
  auto store = PresentationStore::new_with_world_ui({64, 64, 16, 4}, 4);
  Scene scene = make_scene();
  present(store, scene);
  const std::string dump = qorv_presentation_testing::dump_frame(store.frame());
  const std::string golden = qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/reference_frame.txt");
  EXPECT_EQ(dump, golden);
  // EXPECT_EQ does not end the test, so on a mismatch the whole dump is still written out for
  // comparison with the golden file.
  if (dump != golden) std::ofstream(std::string(QORV_BIN_DIR) + "/reference_frame.actual.txt") << dump;
}

TEST(ReferencePresenter, FillingAFrameAllocatesNothing) {
  // The store is built at its largest capacities before anything is counted; the lists must not
  // grow later.
  auto store = PresentationStore::new_with_world_ui(
      {qorv_host_api::presentation_limits::kMeshes, 8192, 2048, 512}, 512);
  // Two rounds first, so both frames have held everything once.
  for (int round = 0; round < 2; ++round) {
    // A new scene each round, since present moves the emitter away.
    Scene scene = make_scene();
    present(store, scene);
  }
  // Made before the counter is read, because building the terrain and the emitter's program
  // allocates.
  Scene scene = make_scene();
  const std::uint64_t before = qorv_testing::allocation_count();
  present(store, scene);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // Two warm-up rounds and the counted one.
  EXPECT_EQ(store.frame().generation, 3u);
  // Three meshes and not nine: begin clears the frame it reuses.
  EXPECT_EQ(store.frame().meshes.size(), 3u);
}

}  // namespace

}  // namespace reference_presenter_test
