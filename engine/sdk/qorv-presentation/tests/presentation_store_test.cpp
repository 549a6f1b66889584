// The presentation store over scripts of frames: begin's checks, each push's
// refusal order and capacities, identities per list and per draft,
// publication and generations, the interface-only publication, the checked
// camera and shadow focus, and the sticky mesh mapping output.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation_testing/frame_dump.h"
#include "qorv_presentation_testing/terrain_writer.h"
#include "scene_fixtures.h"

namespace presentation_store_test {
namespace {

using namespace qorv_presentation;
using namespace qorv_presentation_fixtures;
using qorv_presentation_testing::dump_frame;

// The first number is the mesh capacity: a fifth new mesh is refused with full(4). It is kept this
// small so a test can fill the list with a handful of pushes.
constexpr PresentationCapacity kSmall{4, 8, 4, 2};

// Returned as a shared pointer so a test can count the frame's references through use_count.
std::shared_ptr<const BakedTerrainGeometry> terrain() {
  auto geometry = BakedTerrainGeometry::try_new(
      qorv_presentation_testing::terrain_grid(2, 2, BakedTerrainMaterialKind::None));
  // Panics because the ASSERT macros only work in functions that return void.
  if (!geometry) veva_varu::panic("fixture terrain refused");
  return std::make_shared<const BakedTerrainGeometry>(std::move(*geometry));
}

TEST(PresentationStore, BeginRefusesABadViewportOrOpacity) {
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 0);
  // Dump of the frame before any publication. Every refused begin below must leave it as it is, so
  // it is compared again after the last one.
  const std::string published = dump_frame(store.frame());
  EXPECT_EQ(store.begin(0, 720, 1.0f).error(), PresentationBeginError::InvalidViewport);
  EXPECT_EQ(store.begin(1280, 0, 1.0f).error(), PresentationBeginError::InvalidViewport);
  EXPECT_EQ(store.begin(1280, 720, 1.5f).error(), PresentationBeginError::InvalidSceneOpacity);
  EXPECT_EQ(store.begin(1280, 720, -0.0001f).error(), PresentationBeginError::InvalidSceneOpacity);
  // NaN compares false against both bounds, so a check for values below 0 or above 1 would let it
  // through.
  EXPECT_EQ(store.begin(1280, 720, std::numeric_limits<float>::quiet_NaN()).error(),
            PresentationBeginError::InvalidSceneOpacity);
  EXPECT_EQ(dump_frame(store.frame()), published);
  EXPECT_EQ(store.frame().viewport_width, 1u);
  EXPECT_EQ(store.frame().scene_opacity, 1.0f);
  // Zero is the lowest opacity allowed, so the range includes its ends; a draft also opens
  // normally after all the refusals.
  EXPECT_TRUE(store.begin(1280, 720, 0.0f));
}

TEST(PresentationStore, LightCapacityIs133) {
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 0);
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  // Ids start at 1 because a light with id 0 is refused as invalid, as the push after the full
  // list shows. Baked terrain, by contrast, takes id 0.
  for (PresentationId id = 1; id <= 133; ++id) ASSERT_TRUE(draft->push_light(point_light(id))) << id;
  // The error carries the capacity, 133, and not the number of pushes tried. None of the numbers
  // in kSmall sets it.
  EXPECT_EQ(draft->push_light(point_light(134)).error(), PresentationError::full(133));
  // Validation and identity come before the capacity.
  EXPECT_EQ(draft->push_light(point_light(0)).error(), PresentationError::invalid());
  EXPECT_EQ(draft->push_light(point_light(5)).error(), PresentationError::duplicate());
}

TEST(PresentationStore, TerrainCapacityIs32AndRefusalsReleaseTheGeometry) {
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 0);
  const auto geometry = terrain();
  {
    auto draft = store.begin(1280, 720, 1.0f);
    ASSERT_TRUE(draft);
    for (PresentationId id = 0; id < 32; ++id) ASSERT_TRUE(draft->push_baked_terrain({geometry, id, 1}));
    // 32 references held by the draft plus the local one make 33.
    EXPECT_EQ(geometry.use_count(), 33);
    // The argument holds one more reference during the call. A refused push has to drop it, or the
    // count would stay at 34.
    EXPECT_EQ(draft->push_baked_terrain({geometry, 32, 1}).error(), PresentationError::full(32));
    EXPECT_EQ(geometry.use_count(), 33);
    EXPECT_EQ(draft->push_baked_terrain({geometry, 3, 1}).error(), PresentationError::duplicate());
    // The list is full and the geometry is null; the answer is invalid, so the value is checked
    // before the capacity.
    EXPECT_EQ(draft->push_baked_terrain({nullptr, 40, 1}).error(), PresentationError::invalid());
    EXPECT_EQ(geometry.use_count(), 33);
    draft->publish();
  }
  EXPECT_EQ(store.frame().baked_terrain.size(), 32u);
  // The next begin clears the other frame; the one after releases these.
  ASSERT_TRUE(store.begin(1280, 720, 1.0f));
  // The draft of the last begin was a temporary and ended unpublished. That does not swap the
  // frames, so the published one still holds its 32 references.
  EXPECT_EQ(geometry.use_count(), 33);
  // This empty draft is published, which turns the frame holding the terrain into the one the next
  // begin clears.
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  draft->publish();
  ASSERT_TRUE(store.begin(1280, 720, 1.0f));
  // Only the local reference is left once that begin has cleared the old frame.
  EXPECT_EQ(geometry.use_count(), 1);
}

TEST(PresentationStore, MeshIdentitiesAreUniquePerDraft) {
  // With room for two emitters, the second push of emitter 7 meets a list that is not full, so
  // only its id can be the reason for the refusal.
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 2);
  {
    auto draft = store.begin(1280, 720, 1.0f);
    ASSERT_TRUE(draft);
    ASSERT_TRUE(draft->push_mesh(plain_mesh(7)));
    EXPECT_EQ(draft->push_mesh(plain_mesh(7)).error(), PresentationError::duplicate());
    // Identities are compared per list.
    EXPECT_TRUE(draft->push_light(point_light(7)));
    EXPECT_TRUE(draft->push_particle_emitter(emitter(7)));
    EXPECT_TRUE(draft->push_baked_terrain({terrain(), 7, 1}));
    EXPECT_EQ(draft->push_particle_emitter(emitter(7)).error(), PresentationError::duplicate());
    ASSERT_TRUE(draft->push_mesh(plain_mesh(8)));
    ASSERT_TRUE(draft->push_mesh(plain_mesh(9)));
    // The largest 64-bit value is an ordinary id and not a reserved mark. It takes the fourth and
    // last place after 7, 8 and 9.
    ASSERT_TRUE(draft->push_mesh(plain_mesh(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_EQ(draft->push_mesh(plain_mesh(10)).error(), PresentationError::full(4));
    // The list is full here too, yet the repeated id is reported first.
    EXPECT_EQ(draft->push_mesh(plain_mesh(8)).error(), PresentationError::duplicate());
    MeshInstance invisible = plain_mesh(11);
    // 3 is no valid value for this field, while 0 is accepted for a hidden mesh. Id 11 is new and
    // the list is full, so invalid shows that the fields are checked before the capacity.
    invisible.visible = 3;
    EXPECT_EQ(draft->push_mesh(invisible).error(), PresentationError::invalid());
  }
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  // The first draft was dropped without publishing. Its ids went with it, so 7 is free again.
  EXPECT_TRUE(draft->push_mesh(plain_mesh(7)));
}

TEST(PresentationStore, ARefusedPushLeavesTheDraftByteIdentical) {
  // The 1 leaves room for a single emitter, which the draft takes up before the refusals begin.
  auto store = PresentationStore::new_with_world_ui(kSmall, 1);
  auto draft = store.begin(1280, 720, 0.5f);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->push_mesh(full_mesh(1)));
  ASSERT_TRUE(draft->push_light(point_light(1)));
  ASSERT_TRUE(draft->push_particle_emitter(emitter(1)));
  ASSERT_TRUE(draft->set_camera(camera()));
  ASSERT_TRUE(draft->ui().push_ui_text(geometry(1), "HUD", text_style()));
  ASSERT_TRUE(draft->world_ui()->push_panel(panel(1)));
  // Reads the frame being written, not the published one. Everything from here on must be refused,
  // and the last line compares the whole dump again, so a push that wrote some fields before
  // refusing would show.
  const std::string before = dump_frame(draft->frame());

  MeshInstance bad_mesh = full_mesh(2);
  // Id 2 is new, so the push is refused for this one field deep in the material.
  bad_mesh.material.lod_class = 7;
  EXPECT_FALSE(draft->push_mesh(bad_mesh));
  EXPECT_FALSE(draft->push_mesh(full_mesh(1)));
  SceneLight spot = point_light(2);
  spot.kind = 1;
  // The reference presenter pushes a light of the same kind with cone 0.8, which is accepted; 1.0
  // is refused.
  spot.cone = 1.0f;
  EXPECT_FALSE(draft->push_light(spot));
  EXPECT_FALSE(draft->push_particle_emitter(emitter(2)));  // capacity 1
  ParticleEmitter bad_program = emitter(3);
  bad_program.program[1].control_bits = 0;
  // The emitter is handed over by move, and the draft must still be unchanged when it is refused.
  EXPECT_FALSE(draft->push_particle_emitter(std::move(bad_program)));
  Camera bad_camera = camera();
  // A near plane at 0 is refused, and the camera set earlier has to stay in place untouched.
  bad_camera.near = 0.0f;
  EXPECT_EQ(draft->set_camera(bad_camera).error(), PresentationError::invalid());
  // A camera is set, so the focus is refused for its values: 1200 lies above the largest radius of
  // 1100, and in the next call 2e6 lies beyond the coordinate limit of 1e6.
  EXPECT_EQ(draft->set_shadow_focus({{0, 0, 0}, 1200.0f}).error(), PresentationError::invalid());
  EXPECT_EQ(draft->set_shadow_focus({{2e6f, 0, 0}, 10.0f}).error(), PresentationError::invalid());
  EXPECT_FALSE(draft->ui().push_ui_text(geometry(1), "again", text_style()));
  EXPECT_FALSE(draft->push_ui_line(geometry(2), -1.0f));
  // The HUD text already has id 1. Texts, rectangles and image prewarms share one set of interface
  // ids, so this push and the prewarm after it are duplicates.
  EXPECT_FALSE(draft->push_ui_rectangle(geometry(1), 0, 0));
  EXPECT_FALSE(draft->push_ui_image_prewarm(1, UiImageContent{locator("ui/a.png")}));
  WorldUiPanel wide = panel(2);
  wide.canvas_width = 1025;
  EXPECT_FALSE(draft->world_ui()->push_panel(wide));
  EXPECT_FALSE(draft->world_ui()->push_panel(panel(1)));
  EXPECT_EQ(dump_frame(draft->frame()), before);
}

TEST(PresentationStore, ShadowFocusOnlyWithACamera) {
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 0);
  auto draft = store.begin(640, 480, 1.0f);
  ASSERT_TRUE(draft);
  const DirectionalShadowFocus focus{{1, 2, 3}, 50.0f};
  // The same focus is accepted two lines further down, so the missing camera is the only reason
  // for this refusal.
  EXPECT_EQ(draft->set_shadow_focus(focus).error(), PresentationError::invalid());
  ASSERT_TRUE(draft->set_camera(camera()));
  ASSERT_TRUE(draft->set_shadow_focus(focus));
  // Both ends of the coordinate range and the smallest radius in one value; the next call takes
  // the largest radius. All these limits are inclusive.
  EXPECT_TRUE(draft->set_shadow_focus({{-1e6f, 0, 1e6f}, 1.0f}));
  EXPECT_TRUE(draft->set_shadow_focus({{0, 0, 0}, 1100.0f}));
  EXPECT_FALSE(draft->set_shadow_focus({{0, 0, 0}, 0.99f}));
  // Clearing the camera takes the focus with it, which keeps the rule that no focus stands without
  // a camera.
  draft->clear_camera();
  EXPECT_FALSE(draft->frame().camera);
  EXPECT_FALSE(draft->frame().shadow_focus);
}

TEST(PresentationStore, GenerationsCountPublicationsAndSaturate) {
  auto store = PresentationStore::new_with_particle_emitters(kSmall, 0);
  EXPECT_EQ(store.frame().generation, 0u);
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    auto draft = store.begin(800, 600, 1.0f);
    ASSERT_TRUE(draft);
    // The id equals the expected generation, so the checks below can tell the frame just published
    // from the other one. A size of 1 shows that begin cleared what an earlier round left there.
    ASSERT_TRUE(draft->push_mesh(plain_mesh(expected)));
    draft->publish();
    EXPECT_EQ(store.frame().generation, expected);
    ASSERT_EQ(store.frame().meshes.size(), 1u);
    EXPECT_EQ(store.frame().meshes[0].id, expected);
    EXPECT_EQ(store.frame().viewport_width, 800u);
  }
  // A draft handle is spent by its publication.
  auto draft = store.begin(800, 600, 1.0f);
  ASSERT_TRUE(draft);
  draft->publish();
  // Using a spent draft is a programming error, so it throws instead of returning a
  // PresentationError.
  EXPECT_THROW((void)draft->push_mesh(plain_mesh(1)), veva_varu::InvariantViolation);
  // Only one draft is open at a time.
  auto open = store.begin(800, 600, 1.0f);
  ASSERT_TRUE(open);
  EXPECT_THROW((void)store.begin(800, 600, 1.0f), veva_varu::InvariantViolation);
  open->publish();
  // The limit cannot be reached by publishing, so the counter of the published frame is set by
  // hand. The next generation is derived from this value.
  const_cast<PresentationFrame&>(store.frame()).generation = std::numeric_limits<std::uint64_t>::max();
  auto last = store.begin(800, 600, 1.0f);
  ASSERT_TRUE(last);
  last->publish();
  // The count stays at the maximum. Wrapping would give 0, the generation of a store that has
  // published nothing.
  EXPECT_EQ(store.frame().generation, std::numeric_limits<std::uint64_t>::max());
}

TEST(PresentationStore, PublishUiWithoutSceneKeepsOnlyTheInterface) {
  auto store = PresentationStore::new_with_world_ui(kSmall, 2);
  // An opacity other than 1 is needed here, so that the reset to 1 at the end can be seen.
  auto draft = store.begin(1920, 1080, 0.25f);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->push_mesh(full_mesh(1)));
  ASSERT_TRUE(draft->push_light(point_light(1)));
  ASSERT_TRUE(draft->push_baked_terrain({terrain(), 1, 1}));
  ASSERT_TRUE(draft->push_particle_emitter(emitter(1)));
  ASSERT_TRUE(draft->set_camera(camera()));
  ASSERT_TRUE(draft->set_shadow_focus({{0, 0, 0}, 10.0f}));
  // World-space panels and their commands count as part of the scene and are dropped with it; only
  // the screen interface below survives.
  ASSERT_TRUE(draft->world_ui()->push_panel(panel(1)));
  ASSERT_TRUE(draft->world_ui()->ui.push_ui_rectangle(geometry(1), 0, 0));
  ASSERT_TRUE(draft->ui().push_ui_text(geometry(5), "Paused", text_style()));
  draft->publish_ui_without_scene();
  const PresentationFrame& f = store.frame();
  EXPECT_EQ(f.generation, 1u);
  EXPECT_TRUE(f.meshes.empty());
  EXPECT_TRUE(f.lights.empty());
  EXPECT_TRUE(f.baked_terrain.empty());
  EXPECT_TRUE(f.particle_emitters.empty());
  EXPECT_FALSE(f.camera);
  EXPECT_FALSE(f.shadow_focus);
  EXPECT_EQ(f.scene_opacity, 1.0f);
  // The world interface object itself stays in the frame; only its lists are emptied.
  EXPECT_TRUE(f.world_ui->panels.empty());
  EXPECT_TRUE(f.world_ui->ui.commands().empty());
  EXPECT_EQ(f.viewport_width, 1920u);
  ASSERT_EQ(f.ui.texts().size(), 1u);
  EXPECT_EQ(f.ui.texts()[0].as_str(), "Paused");
}

TEST(PresentationStore, CapacitiesAboveTheHostLimitsStopTheProgram) {
  // Each row puts one number just above its limit and keeps the others within theirs, so that
  // number causes the throw. The last row uses every limit exactly and must pass.
  EXPECT_THROW(PresentationStore::new_with_particle_emitters({8193, 0, 0, 0}, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(PresentationStore::new_with_particle_emitters({1, 8193, 0, 0}, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(PresentationStore::new_with_particle_emitters({1, 0, 2049, 0}, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(PresentationStore::new_with_world_ui({1, 0, 0, 513}, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(PresentationStore::new_with_world_ui({1, 0, 0, 0}, 513), veva_varu::InvariantViolation);
  EXPECT_NO_THROW(PresentationStore::new_with_world_ui({8192, 8192, 2048, 512}, 512));
}

TEST(MeshMappingOutput, ErrorsAreSticky) {
  auto staging = veva_varu::BoundedVec<MeshInstance>::with_capacity(2);
  // No pushes remain, so the first copy is refused and the error is recorded in the output.
  MeshMappingOutput none{std::nullopt, &staging, 0};
  EXPECT_EQ(none.push_copy(plain_mesh(1)).error(), PresentationError::invalid());
  // Raising the count afterwards does not help, because the recorded error is returned before
  // anything else.
  none.remaining = 5;
  EXPECT_EQ(none.push_copy(plain_mesh(1)).error(), PresentationError::invalid());
  EXPECT_TRUE(staging.empty());

  // Five pushes are allowed but the staging list holds two, so the list is what runs out first.
  MeshMappingOutput output{std::nullopt, &staging, 5};
  auto copy = output.push_copy(plain_mesh(1));
  ASSERT_TRUE(copy);
  (*copy)->position = {9, 9, 9};
  // The push returned a pointer to the element in the staging list, so the write through it shows
  // up here.
  EXPECT_EQ(staging[0].position, (Vec3{9, 9, 9}));
  ASSERT_TRUE(output.push_copy(plain_mesh(2)));
  // Two accepted copies take 5 down to 3.
  EXPECT_EQ(output.remaining, 3u);
  EXPECT_EQ(output.push_copy(plain_mesh(3)).error(), PresentationError::full(2));
  staging.clear();
  // The list has room again and three pushes remain, yet the recorded full(2) is returned and
  // nothing is stored.
  EXPECT_EQ(output.push_copy(plain_mesh(3)).error(), PresentationError::full(2));
  EXPECT_TRUE(staging.empty());
}

}  // namespace

}  // namespace presentation_store_test
