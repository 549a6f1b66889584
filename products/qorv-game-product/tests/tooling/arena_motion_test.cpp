// The arena motion fixture: its search for a free deck site over small
// hand-built arenas, its flight (settling, pauses, samples and lines), and a
// whole isolated run through the tooling over a real arena.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor_host.h"
#include "motion_arena.h"
#include "qorv_game_product/tooling/fixtures/arena_motion.h"
#include "qorv_game_product/tooling/game_tooling.h"

namespace arena_motion_test {
namespace {

namespace ad = qorv_arena_data;
namespace gp = qorv_game_product;
using gp::Camera;
using gp::Vec3;
using gp::tooling::fixtures::ArenaMotionFixture;
using qorv_game_product_testing::EditorApplication;
using qorv_game_product_testing::EditorHost;
using qorv_game_product_testing::Journal;

constexpr const char* kDeckModel = "models/modules/platform-4x4.glb";
constexpr const char* kStructure = "models/modules/wall-1x1.glb";
constexpr std::uint32_t kNoModule = 99;

// A 40 x 40 grid of 24-unit cells. Module 0 is "deck-a" (relief 500) over
// x and z 264..360, its centre C = (312, 312) and its site height 1.2;
// module 1 is "deck-b" (relief 100), centre (648, 648); module 2 a 2x2 hab
// block far from both (centre (824, 824)). Obstacles are placed around C.
struct MotionArena {
  static constexpr std::int32_t kCentre = 312;

  gp::arena_owner::GameArenaCandidate candidate;

  MotionArena() {
    candidate.prepared.arena_id = "fixtures/motion";
    data().grid_width = 40;
    data().grid_height = 40;
    data().tile_size = 24;
    deck("deck-a", 500, 264, 264);
    deck("deck-b", 100, 600, 600);
    add("hab-a", "models/modules/hab-block-2x2-l3-raised.glb", ad::ArenaModuleLayer::Structures, 800, 800, 2, 2);
  }
  ad::PreparedArenaData& data() { return candidate.prepared.data; }

  ad::ArenaModule& add(const std::string& id, const std::string& model, ad::ArenaModuleLayer layer, std::int32_t x,
                       std::int32_t z, std::uint32_t width, std::uint32_t height) {
    ad::ArenaModule module;
    module.index = static_cast<std::uint32_t>(data().modules.size());
    module.id = id;
    module.model = model;
    module.layer = layer;
    module.world_x = x;
    module.world_z = z;
    module.footprint_width_cells = width;
    module.footprint_height_cells = height;
    data().modules.push_back(module);
    return data().modules.back();
  }
  ad::ArenaModule& deck(const std::string& id, std::optional<std::int32_t> relief, std::int32_t x, std::int32_t z) {
    ad::ArenaModule& module = add(id, kDeckModel, ad::ArenaModuleLayer::Platform, x, z, 4, 4);
    module.material_set = "industrial-dark";
    module.relief_permille = relief;
    return module;
  }
  // A box of `module` centred (dx, dz) from C at height `y`, half extents
  // (hx, hy, hz).
  void box(std::uint32_t module, std::int32_t dx, std::int32_t y, std::int32_t dz, std::int32_t hx = 2,
           std::int32_t hy = 2, std::int32_t hz = 2) {
    ad::ArenaCollisionBox box;
    box.index = static_cast<std::uint32_t>(data().collision_boxes.size());
    box.module_index = module;
    box.center_x = kCentre + dx;
    box.center_y = y;
    box.center_z = kCentre + dz;
    box.half_extent_x = hx;
    box.half_extent_y = hy;
    box.half_extent_z = hz;
    data().collision_boxes.push_back(box);
  }
  std::expected<std::unique_ptr<ArenaMotionFixture>, std::uint32_t> fixture() const {
    return ArenaMotionFixture::create(candidate);
  }
};

// The site the fixture chose: its deck, the site point (the close leg's
// target) and the quarter turns.
struct Site {
  std::string deck;
  Vec3 point;
  std::uint32_t turns;
  friend bool operator==(const Site&, const Site&) = default;
};
std::ostream& operator<<(std::ostream& out, const Site& s) {
  return out << s.deck << " (" << s.point[0] << ", " << s.point[1] << ", " << s.point[2] << ") n=" << s.turns;
}
Site site_of(const ArenaMotionFixture& fixture) {
  return {fixture.deck_module(), fixture.camera().target, fixture.deck_quarter_turns()};
}

// The camera volume of a site at P with n quarter turns spans, in x and z
// from P: n = 0 (-110, 110) x (-100, 5); n = 1 (-5, 100) x (-110, 110);
// n = 2 (-110, 110) x (-5, 100); n = 3 (-100, 5) x (-110, 110).
TEST(ArenaMotionSite, EveryDirectionOfAnOffsetComesBeforeTheNextOffsetAndEveryOffsetBeforeTheNextDeck) {
  const struct {
    const char* name;
    std::function<void(MotionArena&)> arrange;
    Site site;
  } cases[] = {
      {"nothing in the way", [](MotionArena&) {}, {"deck-a", {312, 1.2f, 312}, 0}},
      {"a box behind the left of C blocks the first direction only",
       [](MotionArena& a) { a.box(kNoModule, -50, 10, -50); }, {"deck-a", {312, 1.2f, 312}, 1}},
      // A box on C lies in every volume of C and in directions 0 and 1 of
      // the offset (0, 1); a search taking the directions outside would
      // settle on (0, -1) with direction 0.
      {"a box on C sends the search to the next offset",
       [](MotionArena& a) { a.box(kNoModule, 0, 10, 0, 1, 2, 1); }, {"deck-a", {312, 1.2f, 336}, 2}},
      {"boxes on C and on the offset (0, 1): the offset (0, -1) before (1, 0)",
       [](MotionArena& a) {
         a.box(kNoModule, 0, 10, 0, 1, 2, 1);
         a.box(kNoModule, 0, 10, 24, 1, 2, 1);
       },
       {"deck-a", {312, 1.2f, 288}, 0}},
      {"the best deck walled in on every offset: the next deck",
       [](MotionArena& a) { a.box(kNoModule, 0, 10, 0, 200, 2, 200); }, {"deck-b", {648, 1.2f, 648}, 0}},
  };
  for (const auto& c : cases) {
    MotionArena arena;
    c.arrange(arena);
    const auto fixture = arena.fixture();
    ASSERT_TRUE(fixture) << c.name;
    EXPECT_EQ(site_of(**fixture), c.site) << c.name;
  }
}

// One obstacle next to C, inside the first direction's volume and outside
// the second's: it blocks exactly when the site turns once.
TEST(ArenaMotionSite, WhatBlocksASite) {
  using Layer = ad::ArenaModuleLayer;
  const struct {
    const char* name;
    std::function<void(MotionArena&)> arrange;
    bool blocks;
  } cases[] = {
      {"a box of the deck itself", [](MotionArena& a) { a.box(0, -50, 30, -50); }, false},
      {"a box of another platform module",
       [](MotionArena& a) {
         a.add("ramp", "models/modules/platform-ramp-1x2.glb", Layer::Platform, 900, 0, 1, 2);
         a.box(3, -50, 30, -50);
       },
       false},
      {"a box of a structure far away",
       [](MotionArena& a) {
         a.add("mast", kStructure, Layer::Structures, 0, 900, 1, 1);
         a.box(3, -50, 30, -50);
       },
       true},
      {"a box of no module", [](MotionArena& a) { a.box(kNoModule, -50, 30, -50); }, true},
      {"a box entirely below the deck", [](MotionArena& a) { a.box(kNoModule, -50, -5, -50, 2, 3, 2); }, false},
      {"a box whose top is 1, under the site height 1.2",
       [](MotionArena& a) { a.box(kNoModule, -50, 0, -50, 2, 1, 2); }, false},
      {"a box whose top is 2", [](MotionArena& a) { a.box(kNoModule, -50, 1, -50, 2, 1, 2); }, true},
      {"a box floating high above", [](MotionArena& a) { a.box(kNoModule, -50, 300, -50); }, true},
      {"a box ending on the volume's edge", [](MotionArena& a) { a.box(kNoModule, -130, 10, -50, 20, 2, 2); },
       false},
      {"a box one unit inside", [](MotionArena& a) { a.box(kNoModule, -129, 10, -50, 20, 2, 2); }, true},
      {"a structure ending on the volume's edge",
       [](MotionArena& a) { a.add("wall", kStructure, Layer::Cover, 312 - 134, 252, 1, 1); }, false},
      {"a structure one unit inside",
       [](MotionArena& a) { a.add("wall", kStructure, Layer::Cover, 312 - 133, 252, 1, 1); }, true},
      // 1 x 3 cells from x = C - 158: three cells along x once turned.
      {"a long structure turned once",
       [](MotionArena& a) { a.add("wall", kStructure, Layer::Cover, 312 - 158, 252, 1, 3).rotation_quarter_turns = 1; },
       true},
      {"a long structure turned twice",
       [](MotionArena& a) { a.add("wall", kStructure, Layer::Cover, 312 - 158, 252, 1, 3).rotation_quarter_turns = 2; },
       false},
      {"a structure of the platform family",
       [](MotionArena& a) { a.add("pad", "models/modules/platform-2x2.glb", Layer::Structures, 240, 240, 2, 2); },
       false},
  };
  for (const auto& c : cases) {
    MotionArena arena;
    c.arrange(arena);
    const auto fixture = arena.fixture();
    ASSERT_TRUE(fixture) << c.name;
    EXPECT_EQ(site_of(**fixture), (Site{"deck-a", {312, 1.2f, 312}, c.blocks ? 1u : 0u})) << c.name;
  }
}

// Which deck and which hab block the fixture takes, and the arenas it
// refuses. The decks added here stand on deck-b's place; deck-a and
// deck-b are taken out of the running first where a case says so.
TEST(ArenaMotionSite, DecksHabsAndRefusals) {
  using Layer = ad::ArenaModuleLayer;
  const auto only = [](MotionArena& a) {
    a.data().modules[0].material_set = "industrial-light";
    a.data().modules[1].layer = Layer::Structures;
    a.data().modules[1].model = "models/modules/platform-4x4-v2.glb";  // keeps the platform family
  };
  const struct {
    const char* name;
    std::function<void(MotionArena&)> arrange;
    std::optional<std::string> deck;  // none: refused with 79
    std::string hab = "hab-a";
  } cases[] = {
      {"the higher relief", [](MotionArena&) {}, "deck-a"},
      {"on equal relief the byte-wise smaller id",
       [](MotionArena& a) { a.data().modules[1].relief_permille = 500; }, "deck-a"},
      {"a proper prefix sorts first",
       [&](MotionArena& a) {
         only(a);
         a.deck("deck-c-1", 7, 600, 600);
         a.deck("deck-c", 7, 600, 600);
       },
       "deck-c"},
      {"no relief loses to 1",
       [&](MotionArena& a) {
         only(a);
         a.deck("deck-c", std::nullopt, 600, 600);
         a.deck("deck-d", 1, 600, 600);
       },
       "deck-d"},
      {"no relief ties with 0",
       [&](MotionArena& a) {
         only(a);
         a.deck("deck-d", 0, 600, 600);
         a.deck("deck-c", std::nullopt, 600, 600);
       },
       "deck-c"},
      {"neither the other material set nor another model nor layer", only, std::nullopt},
      {"the 2x2 hab with the smallest id",
       [](MotionArena& a) {
         a.add("hab-0", "models/modules/hab-block-bar-2x6-l3.glb", Layer::Structures, 900, 0, 2, 6);
         a.add("hab-", "models/modules/hab-block-2x2-l3-raised.glb", Layer::Structures, 900, 900, 2, 2);
       },
       "deck-a", "hab-"},
      {"no 2x2 hab", [](MotionArena& a) { a.data().modules[2].model = "models/modules/hab-block-l-4x4-l3.glb"; },
       std::nullopt},
      {"no free site", [](MotionArena& a) { a.box(kNoModule, 200, 10, 200, 500, 2, 500); }, std::nullopt},
  };
  for (const auto& c : cases) {
    MotionArena arena;
    c.arrange(arena);
    const auto fixture = arena.fixture();
    if (!c.deck) {
      ASSERT_FALSE(fixture) << c.name;
      EXPECT_EQ(fixture.error(), 79u) << c.name;
      continue;
    }
    ASSERT_TRUE(fixture) << c.name;
    EXPECT_EQ((*fixture)->deck_module(), *c.deck) << c.name;
    EXPECT_EQ((*fixture)->hab_module(), c.hab) << c.name;
  }
}

// The flight over the arena above with the site turned once (a box in the
// first direction): S = (312, 1.2, 312), the hab's target (824, 45, 824),
// the arena's extent 960.
struct Flight {
  Flight() {
    arena.box(kNoModule, -50, 10, -50);
    fixture = std::move(arena.fixture().value());
  }
  Camera step(bool ready = true) {
    const auto camera = fixture->step(host, ready);
    EXPECT_TRUE(camera);
    return camera.value_or(Camera{});
  }
  // Ready frames up to and with the sample `motion`.
  Camera fly_to(std::uint32_t motion) {
    Camera camera = fixture->camera();
    while (fixture->motion() < motion) camera = step();
    return camera;
  }
  // The lines written since the last call (all of them kept in `lines`).
  std::vector<std::string> take_lines() {
    std::vector<std::string> taken = host.tooling_lines();
    host.logs.clear();
    lines.insert(lines.end(), taken.begin(), taken.end());
    return taken;
  }

  MotionArena arena;
  std::unique_ptr<ArenaMotionFixture> fixture;
  Journal journal;
  EditorHost host{journal};
  std::vector<std::string> lines;
};

std::string sample(const char* rest) { return std::string("[arena-motion] sample arena=fixtures/motion ") + rest; }

TEST(ArenaMotionFlight, SettlingTheLegsTheirLinesAndTheLastCamera) {
  Flight f;
  const Camera first = f.fixture->camera();
  EXPECT_EQ(first.eye, (Vec3{374, 21.2f, 264}));  // S + R(-48, -62), 20 above
  EXPECT_EQ(first.target, (Vec3{312, 1.2f, 312}));
  EXPECT_FALSE(first.up);
  EXPECT_EQ(first.field_of_view_degrees, 48.0f);
  EXPECT_EQ(first.near_distance, 0.1f);
  EXPECT_EQ(first.far_distance, 10000.0f);
  EXPECT_EQ(first.last, 0.0f);

  for (int frame = 0; frame < 120; ++frame) ASSERT_EQ(f.step(), first) << "settling frame " << frame;
  EXPECT_EQ(f.fixture->motion(), 0u);
  EXPECT_TRUE(f.take_lines().empty());

  EXPECT_EQ(f.step(), first);
  EXPECT_EQ(f.take_lines(),
            (std::vector<std::string>{
                "[arena-motion] armed arena=fixtures/motion modules=3 deck=deck-a hab=hab-a deckQuarterTurns=1 "
                "phases=close,grazing,flight,tactical phaseFrames=360 settledFrames=120 isolated=0 "
                "cameraStepSeconds=0.016666667",
                sample("phase=close frame=1 step=0 x=374 y=21.2 z=264 targetX=312 targetY=1.2 targetZ=312 pauses=0 "
                       "ready=1")}));

  f.fly_to(360);
  EXPECT_EQ(f.take_lines().back(),
            sample("phase=close frame=360 step=359 x=374 y=21.2 z=360 targetX=312 targetY=1.2 targetZ=312 pauses=0 "
                   "ready=1"));
  f.step();
  EXPECT_EQ(f.take_lines(), std::vector<std::string>{sample("phase=grazing frame=361 step=0 x=404 y=17.2 z=208 "
                                                            "targetX=312 targetY=1.2 targetZ=312 pauses=0 ready=1")});
  f.fly_to(721);
  EXPECT_EQ(f.take_lines().back(), sample("phase=flight frame=721 step=0 x=464 y=190 z=404 targetX=824 targetY=45 "
                                          "targetZ=824 pauses=0 ready=1"));
  f.fly_to(1081);
  EXPECT_EQ(f.take_lines().back(), sample("phase=tactical frame=1081 step=0 x=192 y=816 z=-288 targetX=480 "
                                          "targetY=0 targetZ=480 pauses=0 ready=1"));

  const Camera last = f.fly_to(1440);
  const std::vector<std::string> end = f.take_lines();
  ASSERT_GE(end.size(), 2u);
  EXPECT_EQ(end[end.size() - 2], sample("phase=tactical frame=1440 step=359 x=768 y=816 z=-288 targetX=480 "
                                        "targetY=0 targetZ=480 pauses=0 ready=1"));
  EXPECT_EQ(end.back(), "[arena-motion] passed arena=fixtures/motion frames=1440 phases=4 isolated=0 pauses=0");

  // A sample line on the first step of each leg and every 30th sample.
  std::vector<std::string> frames, expected;
  for (const std::string& line : f.lines) {
    if (!line.starts_with("[arena-motion] sample ")) continue;
    const std::size_t at = line.find(" frame=") + 7;
    frames.push_back(line.substr(at, line.find(' ', at) - at));
  }
  for (std::uint32_t leg = 0; leg < 4; ++leg) {
    expected.push_back(std::to_string(360 * leg + 1));
    for (std::uint32_t k = 1; k <= 12; ++k) expected.push_back(std::to_string(360 * leg + 30 * k));
  }
  EXPECT_EQ(frames, expected);

  // Finished: the tactical end is held, whatever the frames.
  EXPECT_EQ(last.eye, (Vec3{768, 816, -288}));
  for (const bool ready : {true, false, true, true}) EXPECT_EQ(f.step(ready), last);
  EXPECT_EQ(f.fixture->motion(), 1440u);
  EXPECT_TRUE(f.take_lines().empty());
}

// A frame that is not ready holds the camera, counts one pause and restarts
// the settling: 120 ready frames in a row again before the next sample,
// which continues from the same motion counter.
TEST(ArenaMotionFlight, APauseHoldsTheFlightFor120ReadyFrames) {
  Flight f;
  f.step(false);
  f.step(false);
  EXPECT_EQ(f.fixture->pauses(), 2u) << "frames before the flight count too";
  const Camera tenth = f.fly_to(10);
  f.take_lines();

  EXPECT_EQ(f.step(false), tenth);
  EXPECT_EQ(f.fixture->pauses(), 3u);
  for (int frame = 0; frame < 120; ++frame) ASSERT_EQ(f.step(), tenth) << "settling frame " << frame;
  EXPECT_EQ(f.fixture->motion(), 10u);
  EXPECT_NE(f.step(), tenth);
  EXPECT_EQ(f.fixture->motion(), 11u);
  EXPECT_TRUE(f.take_lines().empty());

  f.fly_to(30);
  const std::vector<std::string> lines = f.take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(sample("phase=close frame=30 step=29 "))) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" pauses=3 ready=1")) << lines[0];
}

// Kind 8 through the tooling: the editor's start-up over a real arena (the
// fixture's first camera presented), then every frame stepped by the
// fixture until the sweep has passed.
TEST(ArenaMotionRun, AnIsolatedPlaytestSweepsARealArena) {
  EditorApplication e(qorv_game_product_testing::motion_launch());
  ASSERT_TRUE(e.tooling().editor_start());
  ASSERT_TRUE(e.app.finish_initial_arena(e.host, qorv_game_product_testing::motion_arena()));
  ASSERT_NE(e.tooling().arena_motion, nullptr);
  ASSERT_TRUE(e.view().camera);
  // The east deck's centre (936, 384), its site turned 0 times.
  EXPECT_EQ(e.view().camera->eye, (Vec3{888, 21.2f, 322}));
  EXPECT_EQ(e.view().camera->target, (Vec3{936, 1.2f, 384}));
  EXPECT_EQ(e.host.tooling_lines(),
            (std::vector<std::string>{"[preview] ready arena=rift-crucible modules=14 owner=logic session=none",
                                      "[preview] camera mode=orbit"}));
  EXPECT_EQ(e.app.network_mode, 0u);

  e.host.logs.clear();
  for (int frame = 0; frame < 120 + 1440 + 5; ++frame) ASSERT_TRUE(e.frame(1.0f / 60.0f)) << frame;
  std::vector<std::string> motion;
  for (const std::string& line : e.host.tooling_lines()) {
    if (!line.starts_with("[arena-motion] sample ")) motion.push_back(line);
  }
  EXPECT_EQ(motion, (std::vector<std::string>{
                        "[preview-residency] state=ready arena=rift-crucible",
                        "[arena-motion] armed arena=rift-crucible modules=14 deck=deck-east hab=ledge "
                        "deckQuarterTurns=0 phases=close,grazing,flight,tactical phaseFrames=360 settledFrames=120 "
                        "isolated=0 cameraStepSeconds=0.016666667",
                        "[arena-motion] passed arena=rift-crucible frames=1440 phases=4 isolated=0 pauses=0"}));
  // The tactical end over the 48 x 32 grid of 24-unit cells: E = 1152.
  ASSERT_TRUE(e.view().camera);
  EXPECT_EQ(*e.view().camera, e.tooling().arena_motion->camera());
  EXPECT_NEAR(e.view().camera->eye[0], 921.6f, 1e-3f);
  EXPECT_NEAR(e.view().camera->eye[1], 979.2f, 1e-3f);
  EXPECT_NEAR(e.view().camera->eye[2], -537.6f, 1e-3f);
  EXPECT_EQ(e.view().camera->target, (Vec3{576, 0, 384}));
}

// The fixture arena's own site: its first deck by relief and id, unturned.
TEST(ArenaMotionRun, TheFixtureArenaLines) {
  EditorApplication e(qorv_game_product_testing::motion_launch());
  ASSERT_TRUE(e.app.finish_initial_arena(
      e.host, qorv_game_product_testing::prepared_arena("assets/maps/visual-fixtures.runtime-arena.json")));
  e.host.logs.clear();
  for (int frame = 0; frame < 120 + 1440 + 5; ++frame) ASSERT_TRUE(e.frame(1.0f / 60.0f)) << frame;
  const std::vector<std::string> lines = e.host.tooling_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "[arena-motion] armed arena=visual-fixtures modules=106 deck=deck-groove-a hab=hab-block-east "
            "deckQuarterTurns=0 phases=close,grazing,flight,tactical phaseFrames=360 settledFrames=120 isolated=0 "
            "cameraStepSeconds=0.016666667");
  EXPECT_EQ(lines[2],
            "[arena-motion] sample arena=visual-fixtures phase=close frame=1 step=0 x=480 y=21.2 z=274 targetX=528 "
            "targetY=1.2 targetZ=336 pauses=0 ready=1");
  EXPECT_EQ(lines.back(), "[arena-motion] passed arena=visual-fixtures frames=1440 phases=4 isolated=0 pauses=0");
}

}  // namespace
}  // namespace arena_motion_test
