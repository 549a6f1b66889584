// The isolated fixtures (barrier family, hab doorway) read back from their
// own stores: each phase's frame as the real tour publishes it, the lines of
// a whole run, the refusals of a model path or a frame, and the store the
// tooling presents while they are armed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../../src/tooling/fixtures/isolated_scene.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/tooling/fixtures/barrier_family.h"
#include "qorv_game_product/tooling/fixtures/hab_doorway.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_presentation/presentation_store.h"

namespace isolated_fixture_test {
namespace {

namespace gp = qorv_game_product;
namespace fx = qorv_game_product::tooling::fixtures;
namespace qp = qorv_presentation;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// The error that module_mesh and publish are both expected to return for a refusal; the two
// IsolatedScene tests compare against it.
constexpr std::uint32_t kRefused = 79;
// All 64 bits set. Meshes of both fixtures must carry this mask, so a cleared bit anywhere in it
// fails the comparison.
constexpr std::uint64_t kAllNodes = ~std::uint64_t{0};

// The "game-tooling" lines each update wrote, by update number (1 first).
template <typename Fixture>
std::vector<std::pair<int, std::string>> run(Fixture& fixture, FakeProductHost& host, int updates) {
  // Needs a fixture whose update takes the host and gives a result that tests true on success.
  // Since the function returns a value, it can use only EXPECT and not ASSERT, so a failed update
  // is reported and the run goes on to the next one.
  std::vector<std::pair<int, std::string>> lines;
  for (int n = 1; n <= updates; ++n) {
    // The host's log keeps growing, so its size before the update marks where this update's lines
    // start. One update may add several lines or none, and each is stored under the same n.
    const std::size_t before = host.logs.size();
    EXPECT_TRUE(fixture.update(host)) << n;
    for (std::size_t i = before; i < host.logs.size(); ++i) {
      // Nothing is filtered out here: a line of another category or level is reported as a failure
      // and still lands in the result, where it also upsets the comparison with the expected list.
      EXPECT_EQ(host.logs[i].category, "game-tooling");
      EXPECT_EQ(host.logs[i].level, 1u);
      lines.emplace_back(n, host.logs[i].message);
    }
  }
  return lines;
}

// The frame holds exactly lights 10 (directional) and 11 (ambient).
void expect_two_lights(const qp::PresentationFrame& frame, const gp::Vec3& directional, const gp::Vec3& ambient) {
  // The lights are indexed below, so a wrong count has to stop here. The ASSERT leaves only this
  // helper; the calling test carries on with its own checks.
  ASSERT_EQ(frame.lights.size(), 2u);
  const qp::SceneLight& sun = frame.lights[0];
  const qp::SceneLight& fill = frame.lights[1];
  EXPECT_EQ(sun.id, 10u);
  EXPECT_EQ(sun.kind, 2u);
  EXPECT_EQ(sun.colour, directional);
  EXPECT_EQ(fill.id, 11u);
  EXPECT_EQ(fill.kind, 3u);
  EXPECT_EQ(fill.colour, ambient);
  EXPECT_EQ(fill.intensity, 1.0f);
  EXPECT_EQ(fill.direction, (gp::Vec3{0.0f, 0.0f, 0.0f}));
  // These fields must be zero for both kinds, so a directional or ambient light that starts to
  // carry a position, range or cone is caught.
  for (const qp::SceneLight& light : {sun, fill}) {
    EXPECT_EQ(light.position, (gp::Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(light.range, 0.0f);
    EXPECT_EQ(light.cone, 0.0f);
    EXPECT_EQ(light.variant_word, 0u);
  }
}

// Turns a missing level into the text "none", so that the tables can hold plain strings and one
// comparison covers both presence and path. The result is a view that owns nothing; callers
// compare it at once, while the frame is still published.
std::string_view lod(const std::optional<qp::AssetLocator>& locator) {
  return locator ? locator->as_str() : std::string_view("none");
}

// The four full-detail blocks. The phase table names them in its model column except in the last
// two rows, which name a lower level of kC directly.
constexpr std::string_view kStraight = "models/modules/hab-block-2x2-l3-raised.glb";
constexpr std::string_view kLong = "models/modules/hab-block-bar-2x6-l3.glb";
constexpr std::string_view kL = "models/modules/hab-block-l-4x4-l3.glb";
constexpr std::string_view kC = "models/modules/hab-block-c-8x7-l3.glb";

// The hab doorway's phases: the model each shows and its two lower levels
// ("none" where the model shows alone), and the camera's eye.
struct DoorwayPhase {
  std::string_view model;
  // Compared through lod(), so "none" demands that the mesh has no such level at all, not an empty
  // path.
  std::string_view reduced;
  std::string_view coarse;
  // Only the eye is tabled; the target and field of view are checked against the camera that the
  // fixture itself returns.
  gp::Vec3 eye;
};

// The index is the phase number, so the order of the rows matters. Rows 0, 4, 5 and 6 show the
// same straight block and differ only in the eye: with the block at z -2400, the eye at -3160 is
// 760 away along z and at -3650 it is 1250 away. Rows 7, 10 and 11 share one eye, so the same
// tunnel view is seen at full, reduced and coarse level.
const std::array<DoorwayPhase, 12> kDoorwayPhases{{
    {kStraight, "models/modules/hab-block-2x2-l3-raised-lod1.glb", "models/modules/hab-block-2x2-l3-raised-lod2.glb",
     {-2464.0f, 38.0f, -2538.0f}},
    {kLong, "models/modules/hab-block-bar-2x6-l3-lod1.glb", "models/modules/hab-block-bar-2x6-l3-lod2.glb",
     {-2532.0f, 40.0f, -2648.0f}},
    {kL, "models/modules/hab-block-l-4x4-l3-lod1.glb", "models/modules/hab-block-l-4x4-l3-lod2.glb",
     {-2186.0f, 42.0f, -2526.0f}},
    {kC, "models/modules/hab-block-c-8x7-l3-lod1.glb", "models/modules/hab-block-c-8x7-l3-lod2.glb",
     {-2434.0f, 44.0f, -2526.0f}},
    {kStraight, "models/modules/hab-block-2x2-l3-raised-lod1.glb", "models/modules/hab-block-2x2-l3-raised-lod2.glb",
     {-2610.0f, 98.0f, -2740.0f}},
    {kStraight, "models/modules/hab-block-2x2-l3-raised-lod1.glb", "models/modules/hab-block-2x2-l3-raised-lod2.glb",
     {-2400.0f, 110.0f, -3160.0f}},
    {kStraight, "models/modules/hab-block-2x2-l3-raised-lod1.glb", "models/modules/hab-block-2x2-l3-raised-lod2.glb",
     {-2400.0f, 160.0f, -3650.0f}},
    {kC, "models/modules/hab-block-c-8x7-l3-lod1.glb", "models/modules/hab-block-c-8x7-l3-lod2.glb",
     {-2695.0f, 24.0f, -2551.0f}},
    {kC, "models/modules/hab-block-c-8x7-l3-lod1.glb", "models/modules/hab-block-c-8x7-l3-lod2.glb",
     {-2525.0f, 24.0f, -2489.0f}},
    {kC, "models/modules/hab-block-c-8x7-l3-lod1.glb", "models/modules/hab-block-c-8x7-l3-lod2.glb",
     {-2618.0f, 16.0f, -2520.0f}},
    // The tunnel's reduced and coarse products seen close: the lower level
    // is the only model, shown at every distance.
    {"models/modules/hab-block-c-8x7-l3-lod1.glb", "none", "none", {-2695.0f, 24.0f, -2551.0f}},
    {"models/modules/hab-block-c-8x7-l3-lod2.glb", "none", "none", {-2695.0f, 24.0f, -2551.0f}},
}};

// Each phase's frame is published as the phase begins: update 120·p for
// phase p > 0 (phase 0 at creation), one publication each.
TEST(HabDoorwayFixture, EachPhasePublishesItsBlockWithItsLevels) {
  Journal journal;
  FakeProductHost host{journal};
  auto fixture = fx::HabDoorwayVisualFixture::create();
  ASSERT_TRUE(fixture);
  // The store is double-buffered: the published frame is asked for anew
  // after each publication.
  std::uint64_t generation = (*fixture)->published_frame()->generation;
  // Runs on across the phases and is never reset, so the inner loop makes only the missing
  // updates: none for phase 0, updates 1 to 120 for phase 1, 121 to 240 for phase 2.
  int update = 0;
  for (std::size_t p = 0; p < kDoorwayPhases.size(); ++p) {
    SCOPED_TRACE(p);
    // Phase 0 needs no update, so its camera comes from the getter. In later phases the value
    // returned by the last update replaces it.
    std::optional<gp::Camera> camera = (*fixture)->camera();
    while (update < static_cast<int>(120 * p)) {
      ++update;
      auto stepped = (*fixture)->update(host);
      ASSERT_TRUE(stepped);
      camera = *stepped;
    }
    const qp::PresentationFrame* frame = (*fixture)->published_frame();
    ASSERT_NE(frame, nullptr);
    // One publication per phase change, none on the frames between.
    EXPECT_EQ(frame->generation, generation + (p == 0 ? 0 : 1));
    // Remembered so that the next phase is measured from this one; a second publication within a
    // phase would show up as a step of two.
    generation = frame->generation;
    EXPECT_EQ((*fixture)->clock().phase, p);

    const DoorwayPhase& want = kDoorwayPhases[p];
    ASSERT_TRUE(frame->camera);
    // The table, the published frame and the camera handed back by the update must agree on the
    // eye. The target and field of view below tie the last two together, so the frame shown and
    // the camera returned cannot drift apart.
    EXPECT_EQ(frame->camera->eye, want.eye);
    EXPECT_EQ(frame->camera->eye, camera->eye);
    EXPECT_EQ(frame->camera->target, camera->target);
    EXPECT_EQ(frame->camera->vertical_fov_degrees, camera->field_of_view_degrees);
    EXPECT_FALSE(frame->camera->up);
    EXPECT_EQ(frame->camera->near, 0.1f);
    EXPECT_EQ(frame->camera->far, 2400.0f);
    EXPECT_EQ(frame->camera->projection_offset, 0.0f);
    expect_two_lights(*frame, {0.78f, 0.9f, 1.0f}, {0.035f, 0.055f, 0.075f});
    // Compared exactly, without a float tolerance. The squares of this direction add up to 0.9996
    // and not 1, so a step that normalised it before publishing would change the value and fail
    // here.
    EXPECT_EQ(frame->lights[0].direction, (gp::Vec3{0.34f, -0.82f, -0.46f}));
    EXPECT_EQ(frame->lights[0].intensity, 1.62f);

    ASSERT_EQ(frame->meshes.size(), 1u);
    const qp::MeshInstance& block = frame->meshes[0];
    // The id stays 1 while the model behind it changes from phase to phase; the block is replaced
    // in place and never joined by a second mesh.
    EXPECT_EQ(block.id, 1u);
    EXPECT_EQ(block.locator.as_str(), want.model);
    EXPECT_EQ(lod(block.resources.reduced), want.reduced);
    EXPECT_EQ(lod(block.resources.coarse), want.coarse);
    EXPECT_FALSE(block.resources.fallback);
    EXPECT_EQ(block.resources.render_component_mask, kAllNodes);
    // The block stands at the same point in each phase, and only the camera moves around it. The
    // eyes in the table make sense only relative to this position.
    EXPECT_EQ(block.position, (gp::Vec3{-2400.0f, 0.0f, -2400.0f}));
    EXPECT_EQ(block.rotation, qp::Quaternion{});
    EXPECT_EQ(block.scale, (gp::Vec3{1.0f, 1.0f, 1.0f}));
    ASSERT_TRUE(block.material.surface_treatment);
    // The number is stored in a float. Whole numbers up to 2^24 = 16777216 are held exactly, so
    // 48421 can be compared without a tolerance.
    EXPECT_EQ(block.material.surface_treatment->strength, 48421.0f);
    EXPECT_EQ(block.material.surface_treatment->weights, (std::array<float, 4>{0.0f, 0.06f, 0.0f, 0.0f}));
    EXPECT_EQ(block.material.surface_treatment->parameter, 0.0f);
    EXPECT_EQ(block.material.surface_treatment->mode_selector, 0.0f);
    // Holds only if the material has these values: an empty optional is not equal to an array. The
    // next two checks demand the reverse for the terrain values and the debug colour, which must
    // be absent.
    EXPECT_EQ(block.material.procedural_material, (std::array<float, 4>{0.58f, 1.8f, 0.38f, 1.0f}));
    EXPECT_FALSE(block.material.procedural_terrain);
    EXPECT_FALSE(block.material.debug_colour);
    EXPECT_EQ(block.material.dither_mode, 2u);
    EXPECT_EQ(block.material.lod_class, 2u);
    EXPECT_EQ(block.opacity, 1.0f);
    EXPECT_EQ(block.visible, 1u);
  }
}

// The barrier family's five products, pushed in this order.
struct BarrierProduct {
  // Ids run from 1 in table order, and the test matches meshes by position, so a product pushed
  // out of order fails on its id first.
  std::uint64_t id;
  std::string_view model;
  std::string_view reduced;
  // Only x differs between the products; y is 0 and z is -2400 for all five. The two platforms at
  // -2520 and -2280 lie 120 to either side of x -2400.
  float x;
  // Checked against the surface treatment's strength field, exactly, as it is a whole number small
  // enough for a float.
  float seed;
  // The first of the four surface weights. The platforms have 0 and the barriers 0.65, the same
  // figure that the fixture's armed line reports.
  float damage;
  // Checked against the surface treatment's mode_selector: 1 for the platforms, 0 for the
  // barriers.
  float finish;
  // Empty where the mesh must have no procedural_material. Both sides of the comparison are
  // optional, so a value on an undamaged or damaged piece alike has to be matched by a value here.
  std::optional<std::array<float, 4>> relief;
  // Checked against procedural_terrain and not optional: the platforms must carry four zeros
  // there, which is different from carrying nothing.
  std::array<float, 4> channel_3;
  // Checked against the material's lod_class, which is 3 for the platforms and 2 for the barriers.
  std::uint32_t material_class;
};

TEST(BarrierFamilyFixture, TheSceneStaysWhileTheCameraTours) {
  const std::array<float, 4> deck{0.55f, 1.65f, 0.32f, 1.0f};
  // Two platforms without lower levels, then three barriers with them. The whole table is compared
  // again in each phase, since this scene is meant to stay fixed while only the camera changes.
  const std::array<BarrierProduct, 5> products{{
      {1, "models/modules/platform-4x4.glb", "none", -2520.0f, 40880.0f, 0.0f, 1.0f, deck, {0, 0, 0, 0}, 3},
      {2, "models/modules/platform-4x4.glb", "none", -2280.0f, 41120.0f, 0.0f, 1.0f, deck, {0, 0, 0, 0}, 3},
      {3, "models/modules/barrier-straight-short-1x1.glb", "models/modules/barrier-straight-short-1x1-lod1.glb",
       -2535.0f, 41101.0f, 0.65f, 0.0f, std::nullopt, {0, 0, 0, 1.0f}, 2},
      {4, "models/modules/barrier-straight-long-2x1.glb", "models/modules/barrier-straight-long-2x1-lod1.glb",
       -2435.0f, 41102.0f, 0.65f, 0.0f, std::nullopt, {0, 0, 0, 1.0f}, 2},
      {5, "models/modules/barrier-corner-l-2x2.glb", "models/modules/barrier-corner-l-2x2-lod1.glb", -2295.0f,
       41103.0f, 0.65f, 0.0f, std::nullopt, {0, 0, 0, 1.0f}, 2},
  }};
  // Eye and field of view by phase number. The last two eyes are the same far points that the hab
  // doorway uses in its phases 5 and 6, here with the view narrowed to 15 and 18 degrees.
  const std::array<std::pair<gp::Vec3, float>, 7> eyes{{
      {{-2435.0f, 30.0f, -2525.0f}, 50.0f},
      {{-2400.0f, 72.0f, -2090.0f}, 50.0f},
      {{-2576.0f, 34.0f, -2488.0f}, 50.0f},
      {{-2503.0f, 39.0f, -2491.0f}, 50.0f},
      {{-2155.0f, 205.0f, -2655.0f}, 50.0f},
      {{-2400.0f, 110.0f, -3160.0f}, 15.0f},
      {{-2400.0f, 160.0f, -3650.0f}, 18.0f},
  }};

  Journal journal;
  FakeProductHost host{journal};
  auto fixture = fx::BarrierFamilyVisualFixture::create();
  ASSERT_TRUE(fixture);
  for (std::size_t p = 0; p < eyes.size(); ++p) {
    SCOPED_TRACE(p);
    // Phase p begins on update 120·p.
    if (p > 0) {
      // Each pass adds 120 updates to those already made, so phase 1 is checked after 120 and the
      // last, phase 6, after 720.
      for (int i = 0; i < 120; ++i) ASSERT_TRUE((*fixture)->update(host));
    }
    EXPECT_EQ((*fixture)->clock().phase, p);
    const qp::PresentationFrame* frame = (*fixture)->published_frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->camera);
    EXPECT_EQ(frame->camera->eye, eyes[p].first);
    EXPECT_EQ(frame->camera->vertical_fov_degrees, eyes[p].second);
    // The far distance differs from the hab doorway's 2400, so the two fixtures cannot share one
    // constant for it.
    EXPECT_EQ(frame->camera->far, 2000.0f);
    EXPECT_EQ(frame->camera->near, 0.1f);
    EXPECT_FALSE(frame->camera->up);
    expect_two_lights(*frame, {0.84f, 0.91f, 1.0f}, {0.035f, 0.052f, 0.075f});
    // Already of unit length: the squares 0.0786, 0.6905 and 0.2309 add up to 1. The comparison is
    // exact, so a change in how the direction is worked out may fail on the last digit alone.
    EXPECT_EQ(frame->lights[0].direction, (gp::Vec3{0.2803226f, -0.8309562f, -0.4805529f}));
    EXPECT_EQ(frame->lights[0].intensity, 1.55f);

    ASSERT_EQ(frame->meshes.size(), products.size());
    for (std::size_t i = 0; i < products.size(); ++i) {
      const BarrierProduct& want = products[i];
      const qp::MeshInstance& mesh = frame->meshes[i];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(mesh.id, want.id);
      EXPECT_EQ(mesh.locator.as_str(), want.model);
      EXPECT_EQ(lod(mesh.resources.reduced), want.reduced);
      // A product without a reduced level must have no coarse one either; the table has no column
      // for the coarse path because it follows from the reduced one.
      if (want.reduced == "none") {
        EXPECT_FALSE(mesh.resources.coarse);
      } else {
        std::string coarse(want.reduced);
        // The fifth character from the end is the level digit, just before ".glb", so
        // "barrier-corner-l-2x2-lod1.glb" becomes "barrier-corner-l-2x2-lod2.glb". This works only
        // while the table's paths end in a one-digit level.
        coarse.replace(coarse.size() - 5, 1, "2");
        EXPECT_EQ(lod(mesh.resources.coarse), coarse);
      }
      EXPECT_EQ(mesh.resources.render_component_mask, kAllNodes);
      EXPECT_EQ(mesh.position, (gp::Vec3{want.x, 0.0f, -2400.0f}));
      EXPECT_EQ(mesh.rotation, qp::Quaternion{});
      ASSERT_TRUE(mesh.material.surface_treatment);
      EXPECT_EQ(mesh.material.surface_treatment->strength, want.seed);
      EXPECT_EQ(mesh.material.surface_treatment->weights, (std::array<float, 4>{want.damage, 0.08f, 0.0f, 0.0f}));
      EXPECT_EQ(mesh.material.surface_treatment->parameter, 0.0f);
      EXPECT_EQ(mesh.material.surface_treatment->mode_selector, want.finish);
      EXPECT_EQ(mesh.material.procedural_material, want.relief);
      EXPECT_EQ(mesh.material.procedural_terrain, want.channel_3);
      EXPECT_EQ(mesh.material.dither_mode, 2u);
      EXPECT_EQ(mesh.material.lod_class, want.material_class);
      EXPECT_EQ(mesh.opacity, 1.0f);
      EXPECT_EQ(mesh.visible, 1u);
    }
  }
}

// Publishing again in the same phase replaces the frame: lights 10 and 11
// once each, the meshes once, one generation further.
TEST(IsolatedFixtures, ASecondPublishReplacesTheFrame) {
  auto doorway = fx::HabDoorwayVisualFixture::create();
  auto barrier = fx::BarrierFamilyVisualFixture::create();
  ASSERT_TRUE(doorway);
  ASSERT_TRUE(barrier);
  const struct {
    // The two fixtures are separate types, so each case wraps its calls in functions. The lambdas
    // hold references to the locals above and must not outlive them.
    const char* name;
    std::function<std::expected<void, std::uint32_t>()> publish;
    // A function and not a stored pointer, because the published frame may be in the other buffer
    // after a publication.
    std::function<const qp::PresentationFrame*()> frame;
    std::size_t meshes;
  } cases[] = {
      {"hab doorway", [&] { return (*doorway)->publish(); }, [&] { return (*doorway)->published_frame(); }, 1},
      {"barrier family", [&] { return (*barrier)->publish(); }, [&] { return (*barrier)->published_frame(); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t generation = c.frame()->generation;
    // With two buffers, repeated publications come back to one that was filled earlier. Lights or
    // meshes left over from that earlier frame would then raise the counts below.
    for (int again = 0; again < 3; ++again) {
      ASSERT_TRUE(c.publish());
      const qp::PresentationFrame& frame = *c.frame();
      // Steps the expected value and compares in one go: starting from g, the three passes must
      // give g + 1, g + 2 and g + 3.
      EXPECT_EQ(frame.generation, ++generation);
      ASSERT_EQ(frame.lights.size(), 2u);
      EXPECT_EQ(frame.lights[0].id, 10u);
      EXPECT_EQ(frame.lights[1].id, 11u);
      EXPECT_EQ(frame.meshes.size(), c.meshes);
      EXPECT_TRUE(frame.camera);
    }
  }
}

// A model path must end in ".glb" (so be four bytes at least), and every
// locator of the family must be accepted.
TEST(IsolatedScene, ModelPathsThatCannotBeShownAreRefused) {
  // Accepted alone at 236 bytes and refused as a family at 241, so the two rows place the longest
  // accepted path between 236 and 240 bytes without fixing it exactly.
  const std::string near_limit = std::string(232, 'm') + ".glb";  // 236 bytes: its "-lod1.glb" would be 241
  // Three groups of refusals: names shorter than the suffix, names whose ending is not exactly
  // ".glb" in lower case, and names that end correctly but have a leading slash, an "assets/"
  // prefix or a double slash. A bare ".glb" is accepted, so nothing is required before the suffix.
  const struct {
    std::string path;
    // Asks module_mesh to add the two lower levels, whose paths it derives from the given one;
    // they can be refused even when the path itself is accepted.
    bool family;
    bool shown;
  } cases[] = {
      {"glb", false, false},
      {"gl", true, false},
      {"", false, false},
      {".glb", false, true},
      {"a.glb", true, true},
      {"models/modules/hab-block-c-8x7-l3.gltf", true, false},
      {"models/modules/hab-block-c-8x7-l3.GLB", false, false},
      {"models/modules/hab-block-c-8x7-l3.glb.bak", false, false},
      {"/models/modules/hab-block-c-8x7-l3.glb", false, false},
      {"assets/models/modules/hab-block-c-8x7-l3.glb", true, false},
      {"models//hab-block-c-8x7-l3.glb", false, false},
      {near_limit, false, true},
      {near_limit, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.family ? " family" : ""));
    // Id, position and the last argument are the same in each case, so the outcome depends on the
    // path and the family flag alone.
    const auto mesh = fx::isolated::module_mesh(1, c.path, c.family, {0.0f, 0.0f, 0.0f}, {});
    if (c.shown) {
      ASSERT_TRUE(mesh);
      EXPECT_EQ(mesh->locator.as_str(), c.path);
      EXPECT_EQ(mesh->resources.reduced.has_value(), c.family);
    } else {
      ASSERT_FALSE(mesh);
      EXPECT_EQ(mesh.error(), kRefused);
    }
  }
}

// A refused camera, light or mesh fails the publication with 79 and leaves
// the frame published before it.
TEST(IsolatedScene, ARefusedFrameLeavesThePreviousOne) {
  // Room for a single mesh, which is what makes the two-mesh case below overrun the store.
  auto store = qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{1, 0, 0, 0}, 0);
  const gp::Camera good = fx::isolated::camera({0.0f, 10.0f, -10.0f}, {0.0f, 0.0f, 0.0f}, 40.0f, 2000.0f);
  const qp::SceneLight sun = fx::isolated::directional_light(10, {1.0f, 1.0f, 1.0f}, {0.0f, -1.0f, 0.0f}, 1.0f);
  const qp::SceneLight fill = fx::isolated::ambient_light(11, {0.1f, 0.1f, 0.1f}, 1.0f);
  const auto mesh = fx::isolated::module_mesh(1, "models/modules/platform-4x4.glb", false, {0.0f, 0.0f, 0.0f}, {});
  ASSERT_TRUE(mesh);
  const std::array<qp::SceneLight, 2> lights{sun, fill};
  const std::array<qp::MeshInstance, 1> meshes{*mesh};
  // A good frame has to be in place first; without it there would be nothing for the refused
  // publications to leave untouched.
  ASSERT_TRUE(fx::isolated::publish(store, good, lights, meshes));
  const std::uint64_t generation = store.frame().generation;

  gp::Camera blind = good;
  // With the eye on the target there is no direction to look in, so no view can be built from this
  // camera.
  blind.target = blind.eye;
  gp::Camera wide = good;
  wide.field_of_view_degrees = 179.0f;
  qp::SceneLight dark = fill;
  dark.intensity = -1.0f;
  qp::MeshInstance invisible_class = *mesh;
  invisible_class.material.lod_class = 7;
  // Both lights are valid by themselves; what is refused is the repeated id 10.
  const std::array<qp::SceneLight, 2> twice{sun, sun};
  // The invalid light stands behind a valid one, so a publication that gave up halfway would have
  // had part of a new frame in hand. None of it may show afterwards.
  const std::array<qp::SceneLight, 2> refused_light{sun, dark};
  const std::array<qp::MeshInstance, 2> two_meshes{*mesh, *mesh};
  const std::array<qp::MeshInstance, 1> refused_mesh{invisible_class};
  const struct {
    const char* name;
    gp::Camera camera;
    // The spans own nothing. They refer to the named arrays above, which must stay alive until the
    // loop is over; a temporary array in a row would leave its span dangling.
    std::span<const qp::SceneLight> lights;
    std::span<const qp::MeshInstance> meshes;
  } cases[] = {
      {"eye on the target", blind, lights, meshes},
      {"field of view 179", wide, lights, meshes},
      {"light 10 twice", good, twice, meshes},
      {"invalid light", good, refused_light, meshes},
      {"more meshes than the store holds", good, lights, two_meshes},
      {"invalid mesh", good, lights, refused_mesh},
  };
  // All cases use the same store in turn, so the generation must still be that of the first good
  // frame after the sixth refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto published = fx::isolated::publish(store, c.camera, c.lights, c.meshes);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), kRefused);
    EXPECT_EQ(store.frame().generation, generation);
    // The unchanged generation is not taken as proof by itself: the old camera, both lights and
    // the single mesh must still be there to read.
    ASSERT_TRUE(store.frame().camera);
    EXPECT_EQ(store.frame().camera->eye, good.eye);
    EXPECT_EQ(store.frame().lights.size(), 2u);
    EXPECT_EQ(store.frame().meshes.size(), 1u);
  }
}

// The lines of one whole run, with the update that writes each: the armed
// line on the first, each capture at frame 48 of its phase, the passed line
// once on the update that would begin the phase after the last; nothing
// afterwards, the last camera held.
TEST(IsolatedFixtures, TheLinesOfOneRun) {
  using Lines = std::vector<std::pair<int, std::string>>;
  // Update numbers follow from the phase: p * 120 + 48 for a capture, as the update that begins a
  // later phase counts as its frame 0. Phase 1 gives 168 and phase 11 gives 1368; the passed line
  // comes at 12 * 120 = 1440. The lod-reduced and lod-coarse lines still name the full model,
  // because those phases change only the distance, while tunnel-reduced and tunnel-coarse name the
  // lower-level files themselves.
  const Lines doorway_lines{
      {1,
       "[hab-doorway-visual] armed phases=straight-close,long-south-grazing,l-east-grazing,c-east-grazing,"
       "gameplay-range,lod-reduced,lod-coarse,tunnel-rear,tunnel-court,tunnel-interior,tunnel-reduced,tunnel-coarse "
       "families=straight,long,l,c renderer=production-modules fixture=isolated"},
      {48,
       "[hab-doorway-visual] capture phase=straight-close evidence=flush-energy-partition-front "
       "model=models/modules/hab-block-2x2-l3-raised.glb frame=48"},
      {168,
       "[hab-doorway-visual] capture phase=long-south-grazing evidence=long-plan-shallow-south-facade "
       "model=models/modules/hab-block-bar-2x6-l3.glb frame=48"},
      {288,
       "[hab-doorway-visual] capture phase=l-east-grazing evidence=l-plan-shallow-east-facade "
       "model=models/modules/hab-block-l-4x4-l3.glb frame=48"},
      {408,
       "[hab-doorway-visual] capture phase=c-east-grazing evidence=c-plan-shallow-east-facade "
       "model=models/modules/hab-block-c-8x7-l3.glb frame=48"},
      {528,
       "[hab-doorway-visual] capture phase=gameplay-range evidence=straight-plan-gameplay-distance "
       "model=models/modules/hab-block-2x2-l3-raised.glb frame=48"},
      {648,
       "[hab-doorway-visual] capture phase=lod-reduced evidence=gameplay-range-reduced-product "
       "model=models/modules/hab-block-2x2-l3-raised.glb frame=48"},
      {768,
       "[hab-doorway-visual] capture phase=lod-coarse evidence=far-range-coarse-product "
       "model=models/modules/hab-block-2x2-l3-raised.glb frame=48"},
      {888,
       "[hab-doorway-visual] capture phase=tunnel-rear evidence=offset-rear-mouth-and-bore "
       "model=models/modules/hab-block-c-8x7-l3.glb frame=48"},
      {1008,
       "[hab-doorway-visual] capture phase=tunnel-court evidence=courtyard-mouth-and-frame "
       "model=models/modules/hab-block-c-8x7-l3.glb frame=48"},
      {1128,
       "[hab-doorway-visual] capture phase=tunnel-interior evidence=inward-walls-ceiling-and-guides "
       "model=models/modules/hab-block-c-8x7-l3.glb frame=48"},
      {1248,
       "[hab-doorway-visual] capture phase=tunnel-reduced evidence=exact-reduced-product-rear-mouth "
       "model=models/modules/hab-block-c-8x7-l3-lod1.glb frame=48"},
      {1368,
       "[hab-doorway-visual] capture phase=tunnel-coarse evidence=exact-coarse-product-rear-mouth "
       "model=models/modules/hab-block-c-8x7-l3-lod2.glb frame=48"},
      {1440, "[hab-doorway-visual] passed captures=12 families=4 tunnel=5 energy=surface-partitioned"},
  };
  // The same clock with seven phases: the last capture is at 6 * 120 + 48 = 768 and the passed
  // line at 7 * 120 = 840. These captures name no model, since all five products are in view
  // throughout.
  const Lines barrier_lines{
      {1,
       "[barrier-family-visual] armed phases=warning-front,energy-rear,short-caution-grazing,long-course-oblique,"
       "corner-oblique,lod-reduced,lod-coarse products=short,long,corner damage=0.65 renderer=production-modules "
       "fixture=isolated"},
      {48, "[barrier-family-visual] capture phase=warning-front evidence=damaged-front-join-coverage frame=48"},
      {168, "[barrier-family-visual] capture phase=energy-rear evidence=surface-bonded-energy frame=48"},
      {288,
       "[barrier-family-visual] capture phase=short-caution-grazing evidence=coplanar-partition-no-z-fighting "
       "frame=48"},
      {408,
       "[barrier-family-visual] capture phase=long-course-oblique evidence=joined-extrusion-course-seams frame=48"},
      {528, "[barrier-family-visual] capture phase=corner-oblique evidence=l-silhouette-open-quadrant frame=48"},
      {648, "[barrier-family-visual] capture phase=lod-reduced evidence=gameplay-range-reduced-meshes frame=48"},
      {768, "[barrier-family-visual] capture phase=lod-coarse evidence=far-range-coarse-meshes frame=48"},
      {840,
       "[barrier-family-visual] passed captures=7 warning=surface-partitioned energy=surface-partitioned "
       "courses=joined-extrusions corner=open-quadrant"},
  };

  {
    Journal journal;
    FakeProductHost host{journal};
    auto fixture = fx::HabDoorwayVisualFixture::create();
    ASSERT_TRUE(fixture);
    EXPECT_TRUE(host.logs.empty());  // the armed line waits for the first update
    // Runs 160 updates past the end at 1440. The whole list is compared, so a line written after
    // the passed one would fail here.
    EXPECT_EQ(run(**fixture, host, 1600), doorway_lines);
    EXPECT_TRUE((*fixture)->clock().done);
    EXPECT_EQ((*fixture)->camera().eye, (gp::Vec3{-2695.0f, 24.0f, -2551.0f}));
    // The end of the tour does not clear the store; the last phase's frame stays published for as
    // long as the fixture is held.
    EXPECT_EQ((*fixture)->published_frame()->meshes[0].locator.as_str(), "models/modules/hab-block-c-8x7-l3-lod2.glb");
  }
  {
    Journal journal;
    FakeProductHost host{journal};
    auto fixture = fx::BarrierFamilyVisualFixture::create();
    ASSERT_TRUE(fixture);
    // Taken after creation, which has already published phase 0, so only the later phase changes
    // count towards the difference.
    const std::uint64_t created = (*fixture)->published_frame()->generation;
    EXPECT_EQ(run(**fixture, host, 1000), barrier_lines);
    // Six phase changes, each published once; the end publishes nothing.
    EXPECT_EQ((*fixture)->published_frame()->generation, created + 6);
    EXPECT_EQ((*fixture)->camera().eye, (gp::Vec3{-2400.0f, 160.0f, -3650.0f}));
  }
  {
    // A host that refuses the lines does not stop the tour.
    Journal journal;
    FakeProductHost host{journal};
    host.rejected_log_category = "game-tooling";
    auto fixture = fx::BarrierFamilyVisualFixture::create();
    ASSERT_TRUE(fixture);
    // The refused lines never reach the host's log, hence the empty result. The helper still
    // expects each update to succeed, and 900 updates are enough to pass the end at 840.
    EXPECT_TRUE(run(**fixture, host, 900).empty());
    EXPECT_TRUE((*fixture)->clock().done);
  }
}

// While the tooling holds them, the isolated fixtures' stores are the
// frames the host presents: the barrier family's before the hab doorway's.
TEST(IsolatedFixtures, TheToolingPresentsTheBarrierFamilyBeforeTheHabDoorway) {
  Journal journal;
  FakeProductHost host{journal};
  // Neither isolated fixture is built from an arena; it is needed here because the tooling's
  // camera calls take one.
  const auto arena = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  ASSERT_NE(arena, nullptr);
  gp::tooling::launch::ToolingLaunch launch;
  launch.mode = gp::ToolingMode::Playtest;
  // This number makes the tooling hold the hab doorway, and 11, set further down, the barrier
  // family.
  launch.fixture = 14;
  gp::GameTooling tooling(launch);
  // Choosing a fixture at launch does not create it, so until the first camera call there is no
  // store to present.
  EXPECT_EQ(tooling.presented_frame(), nullptr);

  // The first placement creates the fixture without stepping it.
  const auto placed = tooling.place_camera(*arena);
  // Two layers to check: the call may fail, and a call that succeeds may still hold no camera.
  ASSERT_TRUE(placed);
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->eye, (gp::Vec3{-2464.0f, 38.0f, -2538.0f}));
  ASSERT_NE(tooling.hab_doorway, nullptr);
  // The pointers themselves are compared: the tooling hands out the fixture's own frame and not a
  // copy of it.
  EXPECT_EQ(tooling.presented_frame(), tooling.hab_doorway->published_frame());
  EXPECT_TRUE(host.lines_of("game-tooling").empty());

  // Stepped on every call, ready or not.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(tooling.update_camera(host, arena.get(), i % 2 == 0, 1.0f / 60.0f));
  EXPECT_EQ(tooling.hab_doorway->clock().phase, 1u);

  // Switched while the hab doorway is still alive. The next camera call creates the barrier family
  // and returns the eye of its phase 0.
  tooling.fixture = 11;
  const auto barrier = tooling.update_camera(host, arena.get(), true, 1.0f / 60.0f);
  ASSERT_TRUE(barrier);
  ASSERT_TRUE(*barrier);
  EXPECT_EQ((*barrier)->eye, (gp::Vec3{-2435.0f, 30.0f, -2525.0f}));
  ASSERT_NE(tooling.barrier_family, nullptr);
  // Both fixtures exist from here on, so the next check really tests which one goes first and not
  // merely which one is there.
  EXPECT_NE(tooling.hab_doorway, nullptr);
  EXPECT_EQ(tooling.presented_frame(), tooling.barrier_family->published_frame());
  // Five meshes can only be the barrier family's scene; the hab doorway's frame holds one.
  EXPECT_EQ(tooling.presented_frame()->meshes.size(), 5u);
}

}  // namespace
}  // namespace isolated_fixture_test
