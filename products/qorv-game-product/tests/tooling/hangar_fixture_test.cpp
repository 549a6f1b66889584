// The hangar core and hangar cassette fixtures over small hand-built arenas:
// which hangar anchors them, the views they derive from it, the lines they
// write over their whole phase clock, and the hangar core's look handed on
// by the application's publication and shown by the live presentation's
// strategic scene on the default arena.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_presentation.h"
#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/tooling/fixtures/hangar_cassette.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "qorv_presentation/presentation_frame.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"
#include "editor_host.h"

namespace hangar_fixture_test {
namespace {

namespace ad = qorv_arena_data;
namespace ao = qorv_game_product::arena_owner;
namespace fx = qorv_game_product::tooling::fixtures;
namespace scene = qorv_game_product::arena_presentation::strategic_scene;
using qorv_game_product::Camera;
using qorv_game_product::Vec3;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

ad::ArenaSpawnPad pad(const char* id, std::int32_t x, std::optional<std::int32_t> y, std::int32_t z) {
  ad::ArenaSpawnPad made;
  made.id = id;
  made.world_x = x;
  made.world_y = y;
  made.world_z = z;
  return made;
}

// A hangar of `slot` on root socket `root`, one pad, its core at (cx, cy, cz)
// facing (fx, fz).
ad::ArenaHangar hangar(const char* id, const char* slot, std::uint32_t root, std::optional<std::int32_t> cx,
                       std::optional<std::int32_t> cy, std::optional<std::int32_t> cz, std::optional<std::int32_t> fx,
                       std::optional<std::int32_t> fz) {
  ad::ArenaHangar made;
  made.id = id;
  made.team_slot = slot;
  made.root_socket_index = root;
  made.staging_pads.push_back(pad("spawn-a1", 0, 0, 0));
  made.compiled_objective_world_x = cx;
  made.compiled_objective_world_y = cy;
  made.compiled_objective_world_z = cz;
  made.compiled_power_terminal_forward_x = fx;
  made.compiled_power_terminal_forward_z = fz;
  return made;
}

// An arena "fixture-hangars" with two sockets (the second at (400, 500))
// and the given hangars, indexed by position.
std::unique_ptr<ao::GameArenaCandidate> arena_of(std::vector<ad::ArenaHangar> hangars) {
  auto arena = std::make_unique<ao::GameArenaCandidate>();
  arena->prepared.arena_id = "fixture-hangars";
  arena->prepared.data.sockets.resize(2);
  arena->prepared.data.sockets[1].index = 1;
  arena->prepared.data.sockets[1].world_x = 400;
  arena->prepared.data.sockets[1].world_z = 500;
  for (std::uint32_t i = 0; i < hangars.size(); ++i) hangars[i].index = i;
  arena->prepared.data.hangars = std::move(hangars);
  return arena;
}

void expect_point(const Vec3& got, Vec3 want) {
  EXPECT_FLOAT_EQ(got[0], want[0]);
  EXPECT_FLOAT_EQ(got[1], want[1]);
  EXPECT_FLOAT_EQ(got[2], want[2]);
}

std::vector<std::string> tooling_lines(const FakeProductHost& host) { return host.lines_of("game-tooling"); }

// What a whole run of a fixture wrote and showed: the lines, the camera of
// every capture frame and the update on which the passed line came.
struct FixtureRun {
  std::vector<std::string> lines;
  std::vector<Camera> captured;
  std::size_t passed_on = 0;
  std::vector<fx::HangarCoreVisualFixture::CoreOverride> looks;  // the hangar core's, at each capture
};

template <typename F>
FixtureRun run(F& fixture, std::size_t updates) {
  Journal journal;
  FakeProductHost host{journal};
  FixtureRun seen;
  for (std::size_t n = 1; n <= updates; ++n) {
    const std::size_t before = tooling_lines(host).size();
    const auto camera = fixture.update(host);
    EXPECT_TRUE(camera.has_value());
    EXPECT_EQ(*camera, fixture.camera());
    const auto lines = tooling_lines(host);
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find(" capture ") != std::string::npos) {
        seen.captured.push_back(*camera);
        if constexpr (requires { fixture.core_override(); }) seen.looks.push_back(fixture.core_override());
      }
      if (lines[i].find(" passed ") != std::string::npos) seen.passed_on = n;
    }
  }
  seen.lines = tooling_lines(host);
  return seen;
}

// ----- hangar core -----

TEST(HangarCoreFixture, HangarsAndFacingsWithoutAPlaceFail) {
  const auto good = [] { return hangar("b", "team-b", 1, 10, 0, 20, -1, 0); };
  auto no_pads = good();
  no_pads.staging_pads.clear();
  struct Row {
    const char* name;
    std::vector<ad::ArenaHangar> hangars;
    std::uint8_t owner;
  };
  const std::vector<Row> rows = {
      {"owner 0", {good()}, 0},
      {"owner 3", {good()}, 3},
      {"no hangar of the owner", {good()}, 1},
      {"root socket outside the table", {hangar("b", "team-b", 2, 10, 0, 20, -1, 0)}, 2},
      {"no staging pads", {no_pads}, 2},
      {"diagonal facing (1, 1)", {hangar("b", "team-b", 1, 10, 0, 20, 1, 1)}, 2},
      {"facing of length 2", {hangar("b", "team-b", 1, 10, 0, 20, 2, 0)}, 2},
      {"zero facing", {hangar("b", "team-b", 1, 10, 0, 20, 0, 0)}, 2},
      {"no facing x", {hangar("b", "team-b", 1, 10, 0, 20, std::nullopt, 1)}, 2},
      {"no facing z", {hangar("b", "team-b", 1, 10, 0, 20, -1, std::nullopt)}, 2},
      // The first "team-b" hangar decides even though the later one would do.
      {"first of the team without a facing", {hangar("b0", "team-b", 1, 10, 0, 20, 1, 1), good()}, 2},
  };
  for (const auto& row : rows) {
    auto arena = arena_of(row.hangars);
    const auto made = fx::HangarCoreVisualFixture::create(*arena, row.owner);
    ASSERT_FALSE(made.has_value()) << row.name;
    EXPECT_EQ(made.error(), fx::kFixtureError) << row.name;
  }
}

TEST(HangarCoreFixture, OwnerTwoTakesTheFirstTeamBHangarAndWritesEveryLine) {
  auto arena = arena_of({hangar("hangar-a", "team-a", 0, 1, 0, 1, 1, 0), hangar("hangar-b", "team-b", 1, 10, 0, 20, -1, 0),
                         hangar("hangar-b2", "team-b", 1, 30, 0, 40, 1, 0)});
  auto fixture = fx::HangarCoreVisualFixture::create(*arena, 2);
  ASSERT_TRUE(fixture.has_value());
  // The first phase shows for 119 frames, each later one for 120; the
  // passed line comes on the update that would start a ninth phase, and
  // after it the last camera is held and nothing more written.
  const FixtureRun seen = run(**fixture, 8 * 120 + 30);
  const std::vector<std::string> want = {
      "[hangar-core-visual] armed arena=fixture-hangars hangar=hangar-b owner=2 target=runtime-power-hangar-target-1 "
      "visual=runtime-power-hangar-visual-1 matchingTeamHangar=true phases=fortified,vulnerable-transition,"
      "exposed-gameplay,exposed-reduced,exposed-coarse,exposed-close,damaged-close,disabled-close",
      "[hangar-core-visual] capture phase=fortified evidence=core-visible-behind-bulkhead health=3000 frame=48",
      "[hangar-core-visual] capture phase=vulnerable-transition evidence=petals-partially-retracted health=3000 frame=48",
      "[hangar-core-visual] capture phase=exposed-gameplay evidence=low-radial-silhouette health=3000 frame=48",
      "[hangar-core-visual] capture phase=exposed-reduced evidence=generated-lod1 health=3000 frame=48",
      "[hangar-core-visual] capture phase=exposed-coarse evidence=generated-lod2 health=3000 frame=48",
      "[hangar-core-visual] capture phase=exposed-close evidence=bounded-energy-chamber health=3000 frame=48",
      "[hangar-core-visual] capture phase=damaged-close evidence=surface-damage-readable health=1000 frame=48",
      "[hangar-core-visual] capture phase=disabled-close evidence=noncolliding-wreck-readable health=0 frame=48",
      "[hangar-core-visual] passed captures=8 fortified=visible-protected exposed=targetable damaged=surface-wear "
      "disabled=visible",
  };
  EXPECT_EQ(seen.lines, want);
  EXPECT_EQ(seen.passed_on, 8u * 120);  // the 120th frame of the last phase
  EXPECT_EQ((*fixture)->camera(), seen.captured.back());

  // Each phase's look: health, display flag, core state, with the hangar's
  // index and the owner.
  struct Look {
    std::uint32_t health;
    std::uint8_t display;
    std::uint8_t state;
  };
  const Look looks[] = {{3000, 0, 0}, {3000, 0, 1}, {3000, 0, 2}, {3000, 1, 2},
                        {3000, 1, 2}, {3000, 0, 2}, {1000, 0, 2}, {0, 0, 2}};
  ASSERT_EQ(seen.looks.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.looks[i].hangar_index, 1u);
    EXPECT_EQ(seen.looks[i].owner, 2);
    EXPECT_EQ(seen.looks[i].health, looks[i].health);
    EXPECT_EQ(seen.looks[i].display_flag, looks[i].display);
    EXPECT_EQ(seen.looks[i].core_state, looks[i].state);
  }
}

// Every view derives from the core c and the facing d (side p = (-d.z, d.x)):
// A = c + 310d + 28p at y + 34, B = c + 118d + 54p at y + 24, the two distant
// views c + 760d + 28p and c + 2050d + 28p at y + 34. On the arena the fixed
// distant views were written for they are exactly those points; elsewhere
// they follow the core.
TEST(HangarCoreFixture, EveryViewFollowsTheCoreAndItsFacing) {
  struct Row {
    const char* name;
    ad::ArenaHangar hangar;
    Vec3 c;
    Vec3 a, b, reduced, coarse;
  };
  const std::vector<Row> rows = {
      {"the written arena", hangar("h", "team-a", 0, -2600, 0, -2600, -1, 0), {-2600, 0, -2600},
       {-2910, 34, -2628}, {-2718, 24, -2654}, {-3360, 34, -2628}, {-4650, 34, -2628}},
      {"facing +z, raised", hangar("h", "team-a", 0, 100, 5, 200, 0, 1), {100, 5, 200},
       {72, 39, 510}, {46, 29, 318}, {72, 39, 960}, {72, 39, 2250}},
      // No objective: the root socket's x and z at height 0.
      {"no objective", hangar("h", "team-a", 1, std::nullopt, std::nullopt, std::nullopt, 1, 0), {400, 0, 500},
       {710, 34, 528}, {518, 24, 554}, {1160, 34, 528}, {2450, 34, 528}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto arena = arena_of({row.hangar});
    auto fixture = fx::HangarCoreVisualFixture::create(*arena, 1);
    ASSERT_TRUE(fixture.has_value());
    const FixtureRun seen = run(**fixture, 8 * 120);
    ASSERT_EQ(seen.captured.size(), 8u);
    const Vec3 eyes[] = {row.a, row.a, row.a, row.reduced, row.coarse, row.b, row.b, row.b};
    const float fovs[] = {34, 34, 34, 18, 7, 40, 40, 40};
    for (std::size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const Camera& camera = seen.captured[i];
      expect_point(camera.eye, eyes[i]);
      expect_point(camera.target, {row.c[0], row.c[1] + 19, row.c[2]});
      EXPECT_FLOAT_EQ(camera.field_of_view_degrees, fovs[i]);
      EXPECT_FLOAT_EQ(camera.near_distance, 0.1f);
      EXPECT_FLOAT_EQ(camera.far_distance, 2400.0f);
      EXPECT_FALSE(camera.up.has_value());
      EXPECT_TRUE(qorv_game_product::is_valid(camera));
    }
  }
}

// ----- hangar cassette -----

// A "team-a" hangar with the four row pads; meanZ 0 (pads at z -10 and +10).
ad::ArenaHangar cassette_hangar() {
  ad::ArenaHangar made;
  made.id = "hangar-a";
  made.team_slot = "team-a";
  made.staging_pads = {pad("spawn-a1", 100, 0, -10), pad("spawn-b1", 130, 4, 10), pad("spawn-c1", 160, 0, -10),
                       pad("spawn-d1", 190, 0, 10)};
  return made;
}

TEST(HangarCassetteFixture, MissingAnchorsFail) {
  auto no_height = cassette_hangar();
  no_height.staging_pads[1].world_y.reset();
  auto no_row = cassette_hangar();
  no_row.staging_pads[3].id = "spawn-e1";
  auto no_b1 = cassette_hangar();
  no_b1.staging_pads[1].id.reset();
  auto no_pads = cassette_hangar();
  no_pads.staging_pads.clear();
  auto team_b = cassette_hangar();
  team_b.team_slot = "team-b";
  struct Row {
    const char* name;
    ad::ArenaHangar hangar;
  };
  const std::vector<Row> rows = {
      {"spawn-b1 without worldY, every row pad there", no_height},
      {"a row pad missing", no_row},
      {"no spawn-b1", no_b1},
      {"no staging pads", no_pads},
      {"no team-a hangar", team_b},
  };
  for (const auto& row : rows) {
    auto arena = arena_of({row.hangar});
    const auto made = fx::HangarCassetteVisualFixture::create(*arena);
    ASSERT_FALSE(made.has_value()) << row.name;
    EXPECT_EQ(made.error(), fx::kFixtureError) << row.name;
  }
}

TEST(HangarCassetteFixture, WalksTwentyTwoViewsAndWritesEveryLine) {
  auto arena = arena_of({cassette_hangar()});
  auto fixture = fx::HangarCassetteVisualFixture::create(*arena);
  ASSERT_TRUE(fixture.has_value());
  const FixtureRun seen = run(**fixture, 22 * 88 + 20);

  const std::vector<std::string> names = {
      "centered-overview", "central-power-trunk", "right-bay-deployment-course-seam",
      "central-launch-ramp-course-seam", "spawn-pad-ramp-approach-floor", "rear-right-first-spawn-runway-ramp-split",
      "rear-right-arena-to-base-close", "rear-right-base-to-arena-close", "rear-left-arena-to-base-close",
      "rear-left-base-to-arena-close", "rear-middle-right-arena-to-base-close", "rear-middle-right-base-to-arena-close",
      "rear-middle-left-arena-to-base-close", "rear-middle-left-base-to-arena-close",
      "forward-middle-right-arena-to-base-close", "forward-middle-right-base-to-arena-close",
      "forward-middle-left-arena-to-base-close", "forward-middle-left-base-to-arena-close",
      "forward-right-arena-to-base-close", "forward-right-base-to-arena-close", "forward-left-arena-to-base-close",
      "forward-left-base-to-arena-close"};
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
  ASSERT_EQ(seen.lines.size(), 24u);
  EXPECT_EQ(seen.lines.front(), "[hangar-cassette-visual] armed arena=fixture-hangars hangar=hangar-a phases=" + joined +
                                    " renderer=assembled-packed-product dynamicWorld=hidden authoritativeArena=live");
  EXPECT_EQ(seen.lines[1], "[hangar-cassette-visual] capture phase=centered-overview "
                           "evidence=both-handed-cassette-banks-and-central-bus frame=48");
  EXPECT_EQ(seen.lines[7], "[hangar-cassette-visual] capture phase=rear-right-arena-to-base-close "
                           "evidence=exact-right-rear-backing-mount-fascia frame=48");
  EXPECT_EQ(seen.lines[14], "[hangar-cassette-visual] capture phase=rear-middle-left-base-to-arena-close "
                            "evidence=exact-left-rear-middle-backing-mount-fascia frame=48");
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(seen.lines[i + 1].starts_with("[hangar-cassette-visual] capture phase=" + names[i] + " ")) << i;
  }
  EXPECT_EQ(seen.lines.back(), "[hangar-cassette-visual] passed captures=22 banks=mirrored reverseGrazing=covered "
                               "centralBus=live-authoritative");
  // The 88th frame of the last phase, whose camera is then held.
  EXPECT_EQ(seen.passed_on, 22u * 88);
  EXPECT_EQ((*fixture)->camera(), seen.captured.back());

  // minX 100, meanX 145, meanZ 0; spawn-b1 at (130, 4, 10).
  ASSERT_EQ(seen.captured.size(), 22u);
  expect_point(seen.captured[0].eye, {55, 27, 0});
  expect_point(seen.captured[0].target, {157, 2, 0});
  expect_point(seen.captured[4].eye, {155, 7, 15});
  expect_point(seen.captured[4].target, {176, 1, 15});
  expect_point(seen.captured[5].eye, {130, 36, 44});
  expect_point(seen.captured[5].target, {130, 10, -18});
  // Rear-middle (spawn-b1, x 130, p 5, depth 73.5): the right bank at
  // z -73.5 seen from -43.5, the left at 73.5 seen from 43.5.
  const Vec3 eyes[] = {{133, 8, -43.5f}, {127, 8, -43.5f}, {133, 8, 43.5f}, {127, 8, 43.5f}};
  const Vec3 targets[] = {{130, 5, -73.5f}, {130, 5, -73.5f}, {130, 5, 73.5f}, {130, 5, 73.5f}};
  for (std::size_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const Camera& camera = seen.captured[10 + v];
    expect_point(camera.eye, eyes[v]);
    expect_point(camera.target, targets[v]);
    EXPECT_FLOAT_EQ(camera.field_of_view_degrees, 30.0f);
    EXPECT_FLOAT_EQ(camera.far_distance, 2400.0f);
  }
}

// ----- a tour started at a later phase -----

// Started at phase s, a tour writes the whole tour's armed line, then the
// whole tour's lines of phase s on, each capture on its frame 48 and the
// passed line after the same count of frames as the first s phases fewer;
// the cameras and the core's looks at the captures are the whole tour's.
template <typename Make>
void expect_started_tours(Make make, std::size_t phases, std::size_t frames, std::vector<std::size_t> starts) {
  auto whole = make(0u);
  ASSERT_TRUE(whole.has_value());
  const FixtureRun all = run(**whole, phases * frames + 20);
  ASSERT_EQ(all.lines.size(), phases + 2);
  for (const std::size_t start : starts) {
    SCOPED_TRACE(start);
    auto fixture = make(static_cast<std::uint32_t>(start));
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ((*fixture)->camera(), all.captured[start]);
    const FixtureRun seen = run(**fixture, (phases - start) * frames + 20);
    std::vector<std::string> want = {all.lines.front()};
    want.insert(want.end(), all.lines.begin() + 1 + static_cast<std::ptrdiff_t>(start), all.lines.end());
    EXPECT_EQ(seen.lines, want);
    EXPECT_EQ(seen.passed_on, (phases - start) * frames);
    EXPECT_EQ(seen.captured, std::vector<Camera>(all.captured.begin() + static_cast<std::ptrdiff_t>(start),
                                                 all.captured.end()));
    ASSERT_EQ(seen.looks.size(), all.looks.empty() ? 0 : phases - start);
    for (std::size_t i = 0; i < seen.looks.size(); ++i) {
      EXPECT_EQ(seen.looks[i].health, all.looks[start + i].health);
      EXPECT_EQ(seen.looks[i].display_flag, all.looks[start + i].display_flag);
      EXPECT_EQ(seen.looks[i].core_state, all.looks[start + i].core_state);
    }
  }
  // A phase past the last is no start.
  const auto past = make(static_cast<std::uint32_t>(phases));
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), fx::kFixtureError);
}

TEST(VisualFixtureStart, ATourStartedLaterWritesTheWholeToursLinesFromThatPhaseOn) {
  {
    SCOPED_TRACE("hangar cassette");
    auto arena = arena_of({cassette_hangar()});
    expect_started_tours([&](std::uint32_t start) { return fx::HangarCassetteVisualFixture::create(*arena, start); },
                         fx::kCassettePhases, 88, {1, 6, 13, 21});
  }
  {
    SCOPED_TRACE("hangar core");
    auto arena = arena_of({hangar("hangar-a", "team-a", 0, 1, 0, 1, 1, 0), hangar("hangar-b", "team-b", 1, 10, 0, 20, -1, 0)});
    expect_started_tours([&](std::uint32_t start) { return fx::HangarCoreVisualFixture::create(*arena, 2, start); },
                         fx::HangarCoreVisualFixture::kPhases, 120, {1, 4, 7});
  }
}

// ----- the hangar core's look in the live presentation -----

// The default arena with both hangars facing along x, so that the hangar
// core fixture has a place there.
std::unique_ptr<ao::GameArenaCandidate> default_arena_with_facings() {
  std::string text = qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena);
  const std::string anchor = "\"compiledObjectiveWorldZ\":396,";
  for (std::size_t at = text.find(anchor); at != std::string::npos; at = text.find(anchor, at + 1)) {
    text.insert(at + anchor.size(), "\"compiledPowerTerminalForwardX\":-1,\"compiledPowerTerminalForwardZ\":0,");
  }
  auto prepared = ao::prepare_candidate(text, std::nullopt);
  EXPECT_TRUE(prepared.has_value());
  return prepared ? std::move(*prepared) : nullptr;
}

const qorv_presentation::MeshInstance* mesh_of(const qorv_game_product::LiveArenaPresentation& view,
                                                qorv_presentation::PresentationId id) {
  for (const auto& mesh : view.published_frame()->meshes) {
    if (mesh.id == id) return &mesh;
  }
  return nullptr;
}

TEST(HangarCoreFixture, ThePhaseLookReachesTheLiveHangarCore) {
  auto arena = default_arena_with_facings();
  ASSERT_TRUE(arena);
  auto fixture = fx::HangarCoreVisualFixture::create(*arena, 2);
  ASSERT_TRUE(fixture.has_value());
  qorv_game_product::LiveArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  qorv_game_product_testing::NullProductHost host;
  Journal journal;
  FakeProductHost log_host{journal};

  // Team B's lane is 1; its core in the team's red.
  const auto core_id = scene::kHangarCoreIdBase + 1;
  const auto wear = [&] { return mesh_of(view, core_id)->material.surface_treatment->weights[0]; };

  // Without the fixture: full health, neutral colour, petals at rest.
  qorv_game_product::PublishRequest request;
  ASSERT_TRUE(view.publish(host, *arena, request));
  ASSERT_NE(mesh_of(view, core_id), nullptr);
  EXPECT_FLOAT_EQ(wear(), 0.0f);
  const float rest = mesh_of(view, scene::kPetalIdBase + 4)->position[1];

  // Through the damaged-close phase: health 1000, exposed, red, in place.
  for (int n = 0; n < 6 * 120; ++n) ASSERT_TRUE((*fixture)->update(log_host));
  ASSERT_EQ((*fixture)->core_override().health, 1000u);
  request.hangar_core = (*fixture)->core_override();
  ASSERT_TRUE(view.publish(host, *arena, request));
  const auto* core = mesh_of(view, core_id);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->visible, 1);
  EXPECT_NEAR(wear(), 1.0f - 1000.0f / 3000.0f, 1e-6f);
  ASSERT_TRUE(core->material.debug_colour.has_value());
  EXPECT_FLOAT_EQ((*core->material.debug_colour)[0], 0.96f);
  // Exposed: the petals sink by 9 m.
  EXPECT_NEAR(mesh_of(view, scene::kPetalIdBase + 4)->position[1], rest - 9.0f, 1e-3f);
  // Team A's core keeps its own look, and no stand-in is parked.
  EXPECT_FLOAT_EQ(mesh_of(view, scene::kHangarCoreIdBase + 0)->material.surface_treatment->weights[0], 0.0f);
  EXPECT_EQ(mesh_of(view, scene::kParkedCoreIdBase + 1), nullptr);

  // A hangar index the arena does not hold changes nothing.
  request.hangar_core->hangar_index = 9;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_FLOAT_EQ(wear(), 0.0f);
}

// The application's publication hands the armed fixture's look on, and
// none without the fixture.
TEST(HangarCoreFixture, TheApplicationPublishesTheArmedFixturesLook) {
  for (const bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    auto launch = qorv_game_product_testing::tooling_launch(qorv_game_product::ToolingMode::Playtest, 255);
    if (armed) launch.fixture = 13;
    qorv_game_product_testing::EditorApplication e(launch);
    ASSERT_TRUE(e.app.finish_initial_arena(e.host, default_arena_with_facings()));
    ASSERT_TRUE(e.frame(1.0f / 60.0f));
    const auto& published = e.recorded.parts.arena_presentation->published;
    ASSERT_FALSE(published.empty());
    const auto& look = published.back().hangar_core;
    ASSERT_EQ(look.has_value(), armed);
    if (!armed) continue;
    EXPECT_EQ(look->hangar_index, 1u);
    EXPECT_EQ(look->owner, 2);
    EXPECT_EQ(look->health, 3000u);
    EXPECT_EQ(look->core_state, 0);
  }
}

}  // namespace
}  // namespace hangar_fixture_test
