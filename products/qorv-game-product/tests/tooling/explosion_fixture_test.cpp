// The explosion fixture: its event lines over the whole schedule, the
// markers of each burst (where they sit, what they carry, how many fit) and
// the fixed scene around them; once on its own and once armed through the
// tooling, whose host then presents the fixture's store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "qorv_game_presentation/ship_inspection_lighting.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/tooling/fixtures/explosion.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_presentation/presentation_frame.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"

namespace explosion_fixture_test {
namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_presentation;
using gp::tooling::fixtures::ExplosionVisualFixture;
using gp::tooling::fixtures::kExplosionFloorId;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// Burst b, counted from zero, numbers its markers from this id plus 100 * b. The largest case has
// 65 markers, so the offsets 0 to 64 never run into the next burst's hundred.
constexpr std::uint64_t kFirstMarkerId = kExplosionFloorId + 1;
// These four are positions in the fixture's case table, in the same order as the names listed in
// the schedule test. Cases 0 to 3 request one marker per burst.
constexpr std::uint8_t kSpread16 = 4;
constexpr std::uint8_t kSpread64 = 5;
constexpr std::uint8_t kOverlap64 = 6;
constexpr std::uint8_t kOverflow65 = 7;

// Builds the exact text of one event line. The frame is the counter after the step's increment,
// and the burst is 0 until the first request, then 1 to 3.
std::string line(std::string_view event, std::string_view name, std::uint32_t frame, std::uint32_t burst,
                 std::uint32_t per_burst) {
  return "[explosion-visual] " + std::string(event) + " case=" + std::string(name) + " frame=" +
         std::to_string(frame) + " burst=" + std::to_string(burst) + " requestedPerBurst=" + std::to_string(per_burst) +
         " scope=synthetic-renderer";
}

// The schedule's lines for a case, in order.
std::vector<std::string> schedule(std::string_view name, std::uint32_t per_burst) {
  // Both lines come before the first request, so they carry burst 0.
  std::vector<std::string> lines{line("begin", name, 1, 0, per_burst), line("baseline", name, 90, 0, per_burst)};
  for (std::uint32_t b = 0; b < 3; ++b) {
    // Requests fall 180 frames apart, at 121, 301 and 481. A burst's last line comes 165 frames
    // after its request, for example at 286, so it is written before the next burst starts and the
    // lines stay in frame order.
    const std::uint32_t start = 121 + 180 * b;
    lines.push_back(line("requested", name, start, b + 1, per_burst));
    lines.push_back(line("expanded", name, start + 12, b + 1, per_burst));
    lines.push_back(line("cooling", name, start + 48, b + 1, per_burst));
    lines.push_back(line("retired", name, start + 165, b + 1, per_burst));
  }
  // The finish still carries burst 3. It comes after the third burst's retired line, at 481 + 165
  // = 646.
  lines.push_back(line("finished", name, 690, 3, per_burst));
  return lines;
}

// A fixture of one case over a recording host.
struct CaseRun {
  // Takes cases 0 to 7; the refusal of higher numbers is tested through create itself, because
  // value() here needs a fixture.
  explicit CaseRun(std::uint8_t explosion_case) : fixture(ExplosionVisualFixture::create(explosion_case).value()) {}

  // Steps until the counter reads `frame`; every step must succeed.
  void to(std::uint32_t frame) {
    while (fixture->frame() < frame) ASSERT_TRUE(fixture->update(host));
  }
  // Refers to the fixture's own published frame, so read it again after stepping instead of
  // keeping values from before.
  const qp::PresentationFrame& shown() const { return *fixture->published_frame(); }
  // The shown markers (every mesh but the floor, which comes first).
  std::vector<qp::MeshInstance> markers() const {
    const auto& meshes = shown().meshes;
    EXPECT_FALSE(meshes.empty());
    EXPECT_EQ(meshes[0].id, kExplosionFloorId);
    // Returns copies, so a caller can hold one burst's markers while the fixture steps on.
    return std::vector<qp::MeshInstance>(meshes.begin() + 1, meshes.end());
  }

  // The journal must be declared before the host, which is constructed from it; members are
  // initialized in declaration order.
  Journal journal;
  FakeProductHost host{journal};
  std::unique_ptr<ExplosionVisualFixture> fixture;
};

TEST(ExplosionFixture, EachCaseWritesItsScheduleOnceAndNothingAfterTheFinish) {
  const struct {
    std::string_view name;
    std::uint32_t per_burst;
  } cases[] = {{"kinetic", 1},    {"emp", 1},        {"ship", 1},        {"structure", 1},
               {"spread-16", 16}, {"spread-64", 64}, {"overlap-64", 64}, {"overflow-65", 65}};
  // The loop index is also the case number passed to create, so the rows above must stay in the
  // fixture's own order.
  for (std::uint8_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(cases[k].name);
    CaseRun run(k);
    // Creation is given no host, so the log can only fill once steps begin.
    EXPECT_TRUE(run.host.logs.empty());
    run.to(1);
    // The first step writes "begin" with the counter after its increment.
    const auto expected = schedule(cases[k].name, cases[k].per_burst);
    ASSERT_EQ(run.host.lines_of("game-tooling"), std::vector<std::string>{expected[0]});
    // Runs far beyond the finish at 690. The full comparison below would then show a line that was
    // repeated, or a schedule that started over.
    run.to(5000);
    EXPECT_EQ(run.host.lines_of("game-tooling"), expected);
    for (const auto& l : run.host.logs) EXPECT_EQ(l.level, 1u);
  }

  // The schedule of the capture runner's own case, spelled out.
  const auto spread = schedule("spread-16", 16);
  // Two opening lines, three bursts of four lines and the finish: 2 + 3 * 4 + 1 = 15.
  ASSERT_EQ(spread.size(), 15u);
  // Index 10 is the third burst's request: 2 opening lines plus 2 * 4 lines of earlier bursts.
  // These literals also hold line() itself to the expected text, which the comparisons above
  // cannot do as they use it on the expected side.
  EXPECT_EQ(spread[10], "[explosion-visual] requested case=spread-16 frame=481 burst=3 requestedPerBurst=16 "
                        "scope=synthetic-renderer");
  EXPECT_EQ(spread.back(), "[explosion-visual] finished case=spread-16 frame=690 burst=3 requestedPerBurst=16 "
                           "scope=synthetic-renderer");
}

// The markers show on the request's frame and for 29 more; the expanded line
// falls while they show and the cooling line after they are gone.
TEST(ExplosionFixture, MarkersShowForThirtyFramesFromEachRequest) {
  CaseRun run(kSpread16);
  std::vector<std::uint32_t> shown_from;
  std::vector<std::uint32_t> shown_to;
  bool showing = false;
  std::vector<std::pair<std::string, bool>> lines_with_markers;
  while (run.fixture->frame() < 800) {
    // The log size before the step tells whether this very step wrote a line.
    const std::size_t before = run.host.logs.size();
    ASSERT_TRUE(run.fixture->update(run.host));
    const std::size_t meshes = run.shown().meshes.size();
    // One mesh is the floor alone and 17 is the floor with all 16 markers; a partly shown burst
    // fails here.
    ASSERT_TRUE(meshes == 1 || meshes == 17) << run.fixture->frame();
    // Only a change is recorded. On appearing, the current frame is the first one with markers; on
    // vanishing, the previous frame was the last one, hence the subtraction of 1. Markers gone at
    // 151 are recorded as shown to 150.
    if ((meshes == 17) != showing) {
      showing = meshes == 17;
      (showing ? shown_from : shown_to).push_back(run.fixture->frame() - (showing ? 0 : 1));
    }
    // Pairs the line with the state after the same step, so a request's line counts as written
    // with its markers already visible.
    if (run.host.logs.size() > before) lines_with_markers.emplace_back(run.host.logs.back().message, showing);
  }
  EXPECT_EQ(shown_from, (std::vector<std::uint32_t>{121, 301, 481}));
  // Each end is its request plus 29: 121 + 29 = 150, and likewise 330 and 510.
  EXPECT_EQ(shown_to, (std::vector<std::uint32_t>{150, 330, 510}));
  for (const auto& [text, with_markers] : lines_with_markers) {
    const bool during =
        text.starts_with("[explosion-visual] requested") || text.starts_with("[explosion-visual] expanded");
    EXPECT_EQ(with_markers, during) << text;
  }
}

// 65 markers and the floor fill the store's 66 meshes exactly; the 65th
// marker goes back on the first one's place, and each burst has ids of its own.
TEST(ExplosionFixture, OverflowFillsTheStoreAndBurstsKeepTheirOwnIds) {
  CaseRun run(kOverflow65);
  std::vector<std::set<std::uint64_t>> bursts;
  for (std::uint32_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    run.to(121 + 180 * b);
    ASSERT_EQ(run.shown().meshes.size(), 66u);
    // Size equal to capacity means no room is left for another mesh, so adding one to the scene or
    // to this case also needs a larger store.
    ASSERT_EQ(run.shown().meshes.capacity(), 66u);
    const auto markers = run.markers();
    EXPECT_EQ(markers.front().id, kFirstMarkerId + 100 * b);
    // The 65th marker has offset 64. For the third burst that is 200 + 64 = 264 above the first
    // marker id.
    EXPECT_EQ(markers.back().id, kFirstMarkerId + 100 * b + 64);
    EXPECT_EQ(markers.back().position, markers.front().position);
    // The 64th marker stands elsewhere, which shows that the shared place comes from wrapping
    // after 64 places and not from all markers being stacked.
    EXPECT_NE(markers[63].position, markers.front().position);
    std::set<std::uint64_t> ids;
    for (const auto& m : markers) ids.insert(m.id);
    EXPECT_EQ(ids.size(), 65u);
    // Compares with every earlier burst and not just the previous one, so an id that returns in
    // the third burst is found too.
    for (const auto& earlier : bursts) {
      EXPECT_TRUE(std::ranges::none_of(ids, [&](std::uint64_t id) { return earlier.contains(id); }));
    }
    bursts.push_back(std::move(ids));
    // The last frame of the burst still shows them all; the next none.
    run.to(150 + 180 * b);
    EXPECT_EQ(run.shown().meshes.size(), 66u);
    run.to(151 + 180 * b);
    EXPECT_EQ(run.shown().meshes.size(), 1u);
  }
}

// Checks the grids by their places: distinct x and z pairs give the number of cells, and the
// outermost coordinate gives the extent.
TEST(ExplosionFixture, GridsSpreadTheMarkersAroundTheCentre) {
  {
    SCOPED_TRACE("spread-16");
    CaseRun run(kSpread16);
    run.to(121);
    // Four lanes 12 apart and centred on zero: (0 - 1.5) * 12 = -18 up to (3 - 1.5) * 12 = 18.
    // These values are exact in a float, so looking them up in a set works.
    const std::set<float> lanes{-18.0f, -6.0f, 6.0f, 18.0f};
    std::set<std::pair<float, float>> places;
    for (const auto& m : run.markers()) {
      EXPECT_TRUE(lanes.contains(m.position[0])) << m.position[0];
      EXPECT_TRUE(lanes.contains(m.position[2])) << m.position[2];
      EXPECT_EQ(m.position[1], 6.0f);
      places.emplace(m.position[0], m.position[2]);
    }
    // The set merges equal places, so 16 entries from 16 markers mean that no two share a cell.
    EXPECT_EQ(places.size(), 16u);
    // Row by row from the most negative corner.
    EXPECT_EQ(run.markers()[1].position, (qp::Vec3{-6.0f, 6.0f, -18.0f}));
    // Index 1 moves along x and index 4 moves along z: x runs fastest, with four markers to a row.
    EXPECT_EQ(run.markers()[4].position, (qp::Vec3{-18.0f, 6.0f, -6.0f}));
  }
  for (const std::uint8_t k : {kSpread64, kOverlap64}) {
    SCOPED_TRACE(int(k));
    CaseRun run(k);
    run.to(301);
    // An even grid of eight per side reaches 3.5 spacings from its centre: 3.5 * 12 = 42 for the
    // spread, and 3.5 * 0.65 = 2.275 for the overlap.
    const float reach = k == kOverlap64 ? 2.275f : 42.0f;
    float widest = 0.0f;
    std::set<std::pair<float, float>> places;
    for (const auto& m : run.markers()) {
      widest = std::max({widest, std::fabs(m.position[0]), std::fabs(m.position[2])});
      places.emplace(m.position[0], m.position[2]);
    }
    // The pair of checks bounds the grid from both sides: no marker may lie beyond the reach, and
    // the outermost one must come within the tolerance of it.
    EXPECT_LE(widest, reach);
    EXPECT_NEAR(widest, reach, 1e-5f);
    EXPECT_EQ(places.size(), 64u);
  }
}

// What each marker carries to the renderer: its effect kind, the seed's two
// halves as whole numbers, no node mask and the effect class.
TEST(ExplosionFixture, MarkersCarryTheirEffectAndSeed) {
  // Joins the low half in value 3 and the high half in value 4. A float holds any 16-bit whole
  // number exactly, while a whole seed of this size could lose low bits. The effect block is read
  // unchecked, so assert that it is present first.
  const auto seed_of = [](const qp::MeshInstance& m) {
    const auto& v = m.material.effect_block_1->values;
    return static_cast<std::uint32_t>(v[3]) | static_cast<std::uint32_t>(v[4]) << 16;
  };
  for (std::uint8_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(int(k));
    CaseRun run(k);
    run.to(481);
    const auto markers = run.markers();
    ASSERT_EQ(markers.size(), 1u);
    const qp::MeshInstance& m = markers[0];
    // Frame 481 requests the third burst, so its single marker has offset 2 * 100.
    EXPECT_EQ(m.id, kFirstMarkerId + 200);
    EXPECT_EQ(m.position, (qp::Vec3{0.0f, 6.0f, 0.0f}));
    ASSERT_TRUE(m.material.effect_block_1);
    EXPECT_EQ(m.material.effect_block_1->kind, 9 + k);
    // The halves give 6144 + 5408 * 65536 = 354424832. That equals the seed of marker 0 in the
    // first overflow burst below, so neither the burst nor the case changes it here.
    EXPECT_EQ(m.material.effect_block_1->values, (std::array<float, 6>{0.0f, 1.0f, 0.0f, 6144.0f, 5408.0f, 0.0f}));
  }

  CaseRun run(kOverflow65);
  run.to(121);
  const auto markers = run.markers();
  for (std::uint32_t i = 0; i < markers.size(); ++i) {
    SCOPED_TRACE(i);
    const qp::MeshInstance& m = markers[i];
    ASSERT_TRUE(m.material.effect_block_1);
    EXPECT_EQ(m.material.effect_block_1->kind, static_cast<std::int32_t>(9 + i % 4));
    // Seeds step by 977 per marker, which carries into the high half from marker 61 on. For marker
    // 64, 6144 + 64 * 977 = 68672, so the halves become 3136 and 5409; splitting the seed without
    // the carry would fail here.
    EXPECT_EQ(seed_of(m), 354'424'832u + 977u * i);
    EXPECT_EQ(m.locator.as_str(), "models/cube.glb");
    EXPECT_EQ(m.scale, (qp::Vec3{4.0f, 4.0f, 4.0f}));
    EXPECT_EQ(m.rotation, qp::Quaternion{});
    EXPECT_EQ(m.resources.render_component_mask, 0u);
    EXPECT_FALSE(m.resources.reduced);
    EXPECT_FALSE(m.material.debug_colour);
    EXPECT_EQ(m.material.dither_mode, qp::kNoLodDither);
    EXPECT_EQ(m.material.lod_class, 8u);
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_EQ(m.visible, 1u);
  }
}

// The creation publishes the case's camera, the five inspection lights and
// the floor before any step; the steps keep them.
TEST(ExplosionFixture, TheSceneAroundTheMarkersIsFixed) {
  const struct {
    std::uint8_t k;
    qp::Vec3 eye;
  } cases[] = {{0, {0.0f, 15.0f, -38.0f}},
               {kSpread16, {0.0f, 50.0f, -78.0f}},
               {kSpread64, {0.0f, 105.0f, -150.0f}},
               {kOverlap64, {0.0f, 15.0f, -38.0f}},
               {kOverflow65, {0.0f, 105.0f, -150.0f}}};
  const auto lights = qorv_game_presentation::ship_inspection_lighting::ship_inspection_lights();
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.k));
    CaseRun run(c.k);
    EXPECT_EQ(run.fixture->frame(), 0u);
    // Covers the scene before any step, with markers showing, and after the finish. Running to
    // frame 0 makes no step, so the first pass sees what creation published.
    for (const std::uint32_t frame : {0u, 121u, 700u}) {
      run.to(frame);
      const qp::PresentationFrame& shown = run.shown();
      // Creation publishes generation 1 and each step adds one, even when the picture stays the
      // same: frame 121 has generation 122.
      EXPECT_EQ(shown.generation, std::uint64_t{frame} + 1);
      ASSERT_TRUE(shown.camera);
      EXPECT_FALSE(shown.camera->up);
      EXPECT_EQ(shown.camera->eye, c.eye);
      EXPECT_EQ(shown.camera->target, (qp::Vec3{0.0f, 6.0f, 0.0f}));
      EXPECT_EQ(shown.camera->vertical_fov_degrees, 48.0f);
      EXPECT_EQ(shown.camera->near, 0.1f);
      EXPECT_EQ(shown.camera->far, 1000.0f);
      EXPECT_EQ(shown.camera->projection_offset, 0.0f);
      // The fixture's own camera must agree with the published one, as they are read through
      // separate calls.
      EXPECT_EQ(run.fixture->camera().eye, c.eye);
      ASSERT_EQ(shown.lights.size(), 5u);
      // Lights are matched by id and order alone; their other values are not compared here.
      for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(shown.lights[i].id, lights[i].id);
      EXPECT_TRUE(shown.particle_emitters.empty());

      const qp::MeshInstance& floor = shown.meshes[0];
      EXPECT_EQ(floor.id, kExplosionFloorId);
      EXPECT_EQ(floor.locator.as_str(), "models/cube.glb");
      EXPECT_EQ(floor.position, (qp::Vec3{0.0f, -1.0f, 0.0f}));
      EXPECT_EQ(floor.scale, (qp::Vec3{80.0f, 1.0f, 80.0f}));
      EXPECT_EQ(floor.resources.render_component_mask, ~std::uint64_t{0});
      EXPECT_EQ(floor.material.debug_colour, (std::array<float, 4>{0.09f, 0.1f, 0.12f, 1.0f}));
      EXPECT_FALSE(floor.material.effect_block_1);
      EXPECT_EQ(floor.material.lod_class, 0u);
      EXPECT_EQ(floor.material.dither_mode, qp::kNoLodDither);
    }
  }
}

// Tries the first number past the table, one further on and the largest the type can hold. Each
// must come back as an error with code 79, without a fixture.
TEST(ExplosionFixture, ACaseOutsideTheTableIsRefused) {
  for (const std::uint8_t k : {8, 15, 255}) {
    const auto made = ExplosionVisualFixture::create(k);
    ASSERT_FALSE(made) << int(k);
    EXPECT_EQ(made.error(), 79u);
  }
}

// Armed through the tooling as kind 4: placed without a step, then stepped
// on every call, ready or not, while the host presents the fixture's store.
TEST(ExplosionFixture, TheToolingArmsTheCaseAndPresentsItsStore) {
  gp::tooling::launch::ToolingLaunch launch;
  launch.mode = gp::ToolingMode::Playtest;
  launch.fixture = kSpread16;
  gp::GameTooling tooling(launch);
  const auto arena = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kQuietArena);
  Journal journal;
  FakeProductHost host{journal};
  // Nothing is presented before the camera is placed, since placing it is what creates the
  // fixture.
  EXPECT_EQ(tooling.presented_frame(), nullptr);

  const auto placed = tooling.place_camera(*arena);
  // There are two layers to check: the outer result reports a refusal, the inner one whether there
  // is a camera at all.
  ASSERT_TRUE(placed);
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->eye, (gp::Vec3{0.0f, 50.0f, -78.0f}));
  ASSERT_TRUE(tooling.explosion);
  EXPECT_EQ(tooling.explosion->frame(), 0u);
  // Compares addresses: the tooling hands out the fixture's own frame, not a copy, so later steps
  // show through it.
  EXPECT_EQ(tooling.presented_frame(), tooling.explosion->published_frame());
  ASSERT_NE(tooling.presented_frame(), nullptr);
  EXPECT_EQ(tooling.presented_frame()->meshes.size(), 1u);

  // Kept to show that the updates below go on with the same fixture; a new one would restart the
  // counter and the schedule.
  const ExplosionVisualFixture* armed = tooling.explosion.get();
  for (std::uint32_t n = 1; n <= 720; ++n) {
    // Ready is true on every third call only, yet each call must advance the fixture by one frame.
    // Call 121 is not a ready one, as 121 % 3 is 1, and still shows the markers.
    const auto moved = tooling.update_camera(host, arena.get(), n % 3 == 0, 1.0f / 60.0f);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(*moved);
    EXPECT_EQ(**moved, *placed);
    if (n == 121) {
      EXPECT_EQ(tooling.presented_frame()->meshes.size(), 17u);
    }
  }
  EXPECT_EQ(tooling.explosion.get(), armed);
  EXPECT_EQ(tooling.explosion->frame(), 720u);
  std::vector<std::string> events;
  // Keeps the fixture's lines alone, in their order, as the tooling may write others under the
  // same name.
  for (const auto& l : host.lines_of("game-tooling")) {
    if (l.starts_with("[explosion-visual]")) events.push_back(l);
  }
  EXPECT_EQ(events, schedule("spread-16", 16));
  EXPECT_EQ(tooling.presented_frame()->meshes.size(), 1u);
}

}  // namespace
}  // namespace explosion_fixture_test
