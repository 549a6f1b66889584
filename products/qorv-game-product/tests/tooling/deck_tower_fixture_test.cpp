// The deck groove and tower screen fixtures: the module and socket each one
// picks from an arena's tables, their phase cameras and the lines of one
// whole run on an edited default arena, and how the tooling steps each one
// (the deck groove on ready frames only, the tower screen on every call).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/tooling/fixtures/deck_groove.h"
#include "qorv_game_product/tooling/fixtures/tower_screen.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"
#include "editor_host.h"

namespace deck_tower_fixture_test {
namespace {

namespace ad = qorv_arena_data;
namespace fx = qorv_game_product::tooling::fixtures;
namespace gp = qorv_game_product;
using gp::Camera;
using gp::arena_owner::GameArenaCandidate;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// The deck groove accepts this exact model; the near-identical platform-4x4-b.glb is used below as
// one that must be passed over.
constexpr std::string_view kPlatform = "models/modules/platform-4x4.glb";
// The tower screen needs one long and one short barrier. These paths lie under models/modules,
// while the edited default arena names the same files under models/cover, and the fixture is
// expected to recognise both.
constexpr std::string_view kLong = "models/modules/barrier-straight-long-2x1.glb";
constexpr std::string_view kShort = "models/modules/barrier-straight-short-1x1.glb";
// The extreme coordinates push the squared distances past 64 bits in the last screen choice case.
constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();

// An arena of hand-made tables: only what the fixtures read.
std::unique_ptr<GameArenaCandidate> table_arena(std::vector<ad::ArenaModule> modules,
                                                std::vector<ad::ArenaSocket> sockets = {},
                                                std::vector<ad::ArenaHangar> hangars = {}, std::uint32_t tile = 4) {
  auto arena = std::make_unique<GameArenaCandidate>();
  arena->prepared.arena_id = "table";
  auto& data = arena->prepared.data;
  data.tile_size = tile;
  // Indices are rewritten to match the table positions, so callers can list rows in whatever order
  // a case needs without numbering them.
  for (std::size_t i = 0; i < modules.size(); ++i) modules[i].index = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].index = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < hangars.size(); ++i) hangars[i].index = static_cast<std::uint32_t>(i);
  data.modules = std::move(modules);
  data.sockets = std::move(sockets);
  data.hangars = std::move(hangars);
  return arena;
}

ad::ArenaModule module(std::string id, std::string_view model, std::int32_t x = 0, std::int32_t z = 0) {
  // A module that passes as an industrial-dark 4x4-cell platform unless the caller changes it. The
  // height, rotation, relief and seed keep their defaults.
  ad::ArenaModule m;
  m.id = std::move(id);
  m.model = std::string(model);
  m.material_set = "industrial-dark";
  m.layer = ad::ArenaModuleLayer::Platform;
  m.footprint_width_cells = 4;
  m.footprint_height_cells = 4;
  m.world_x = x;
  m.world_z = z;
  return m;
}

ad::ArenaModule deck(std::string id, std::optional<std::int32_t> relief, std::uint32_t seed = 0,
                     std::optional<std::int32_t> panels = std::nullopt) {
  ad::ArenaModule m = module(std::move(id), kPlatform);
  // The relief stays optional because an absent value ranks like 0 but is reported as null, and
  // the tests tell the two apart.
  m.relief_permille = relief;
  m.panel_density_permille = panels;
  m.surface_seed = seed;
  return m;
}

ad::ArenaModule screen(std::string id, std::string_view model, std::int32_t x, std::int32_t z) {
  // Callers pass the end of the id alone: "l" becomes gen-barrier-tower-screen-b-l, which carries
  // the prefix the fixture looks for.
  ad::ArenaModule m = module("gen-barrier-tower-screen-b-" + id, model, x, z);
  m.layer = ad::ArenaModuleLayer::Cover;
  return m;
}

ad::ArenaSocket socket(std::string id, std::int32_t x, std::int32_t z,
                       ad::ArenaSocketKind kind = ad::ArenaSocketKind::Relay) {
  ad::ArenaSocket s;
  s.id = std::move(id);
  s.kind = kind;
  s.world_x = x;
  s.world_z = z;
  return s;
}

ad::ArenaHangar hangar(std::string team, std::vector<std::pair<std::int32_t, std::int32_t>> pads) {
  ad::ArenaHangar h;
  // The id has to be built before the team name is moved into team_slot, as the moved-from string
  // can no longer be relied on.
  h.id = "hangar-" + team;
  h.team_slot = std::move(team);
  for (const auto& [x, z] : pads) {
    ad::ArenaSpawnPad pad;
    pad.world_x = x;
    pad.world_z = z;
    h.staging_pads.push_back(pad);
  }
  return h;
}

// The smallest hangar table the tower screen accepts. Cases about sockets and screens use it so
// that a code 79 there comes from the choice of target and not from a missing base.
std::vector<ad::ArenaHangar> team_a_base() { return {hangar("team-a", {{0, 0}})}; }

Camera placed(gp::Vec3 eye, gp::Vec3 target, float fov, float far) {
  Camera camera;
  camera.eye = eye;
  camera.target = target;
  camera.field_of_view_degrees = fov;
  // The near distance is the same for all of the fixtures' cameras, so only the far one is a
  // parameter.
  camera.near_distance = 0.1f;
  camera.far_distance = far;
  return camera;
}

// What `updates` updates of a fresh fixture of `arena` wrote and returned,
// or the code its creation failed with.
struct Tour {
  // Set when create() failed; the lines and cameras are then empty and the placement is a default
  // camera.
  std::optional<std::uint32_t> refused;
  std::vector<std::string> lines;
  // One entry per update, so index n holds the camera returned by update n + 1.
  std::vector<Camera> cameras;
  Camera placement;  // the camera before the first update
};

template <typename F>
Tour tour_of(const GameArenaCandidate& arena, int updates) {
  Tour tour;
  auto fixture = F::create(arena);
  // A refusal ends the tour before any host exists, so a failed creation can have written no line
  // through it.
  if (!fixture) {
    tour.refused = fixture.error();
    return tour;
  }
  // Read before the first update, since updating may already move the fixture on to its next
  // camera.
  tour.placement = (*fixture)->camera();
  // The host is given the journal on construction, so the journal is declared first and outlives
  // it.
  Journal journal;
  FakeProductHost host{journal};
  for (int i = 0; i < updates; ++i) {
    const auto camera = (*fixture)->update(host);
    EXPECT_TRUE(camera);
    if (camera) tour.cameras.push_back(*camera);
  }
  // The stored camera must agree with the last one returned, or with the first placement when
  // there was no update.
  EXPECT_EQ((*fixture)->camera(), tour.cameras.empty() ? tour.placement : tour.cameras.back());
  tour.lines = host.lines_of("game-tooling");
  return tour;
}

// The first line a fresh fixture of `arena` writes, or its creation's code.
template <typename F>
std::string armed_line(const GameArenaCandidate& arena) {
  // A single update is enough because the armed line is written by the first one. The three
  // outcomes become plain text, so a table of cases can hold a refusal and a choice in the same
  // column.
  const Tour first = tour_of<F>(arena, 1);
  if (first.refused) return "code " + std::to_string(*first.refused);
  return first.lines.empty() ? std::string("no line") : first.lines.front();
}

// The default arena with `edits` (each text found exactly once) applied.
std::unique_ptr<GameArenaCandidate> edited_default_arena(
    std::initializer_list<std::pair<std::string_view, std::string_view>> edits) {
  std::string text = qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena);
  for (const auto& [from, to] : edits) {
    // Requiring a single match keeps an edit from landing on a different module when the default
    // arena changes. Edits run in order, so each search sees the text left by those before it.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  // The edited text passes through the real preparation, unlike the hand-made tables. A failure is
  // recorded and returned as null, which is why the callers assert the arena before using it.
  auto prepared = gp::arena_owner::prepare_candidate(text, std::nullopt);
  EXPECT_TRUE(prepared);
  return prepared ? std::move(*prepared) : nullptr;
}

// The default arena with its centre deck (x 432, z 0, 12 x 32 cells of 24)
// made an industrial-dark 4x4 platform of relief 350.
std::unique_ptr<GameArenaCandidate> deck_groove_arena() {
  // The material and model are matched together as one text, and the relief is added after them.
  // With all three in place the deck meets the fixture's filter.
  return edited_default_arena({{R"("materialSet":"deck-steel","model":"models/platforms/deck-12x32.glb")",
                                R"("materialSet":"industrial-dark","model":"models/modules/platform-4x4.glb",)"
                                R"("reliefPermille":350)"}});
}

// The default arena with its two cover barriers (x 528; z 120 and 624) made
// the long and the short tower screen and the team-b forward relays (x 732;
// z 252 and 516) made candidate targets.
std::unique_ptr<GameArenaCandidate> tower_screen_arena() {
  // The two barriers share the same model and material, so each edit includes the id and index to
  // make its text unique. The relays need nothing but the gen- prefix in their ids to become
  // candidates.
  return edited_default_arena({
      {R"("id":"cover-north","index":8,"layer":"cover","materialSet":"barrier-concrete",)"
       R"("model":"models/cover/barrier-4x1.glb")",
       R"("id":"gen-barrier-tower-screen-b-north","index":8,"layer":"cover","materialSet":"barrier-concrete",)"
       R"("model":"models/cover/barrier-straight-long-2x1.glb")"},
      {R"("id":"cover-south","index":9,"layer":"cover","materialSet":"barrier-concrete",)"
       R"("model":"models/cover/barrier-4x1.glb")",
       R"("id":"gen-barrier-tower-screen-b-south","index":9,"layer":"cover","materialSet":"barrier-concrete",)"
       R"("model":"models/cover/barrier-straight-short-1x1.glb")"},
      {R"("id":"b-forward-north")", R"("id":"gen-b-relay-forward-north")"},
      {R"("id":"b-forward-south")", R"("id":"gen-b-relay-forward-south")"},
  });
}

TEST(DeckGrooveFixture, ChoosesTheMostRelievedIndustrialDarkPlatform) {
  const auto off = [](ad::ArenaModule m, int how) {
    // The disqualified module gets relief 900, far above the 10 of the valid one, so it would win
    // if its material, model or layer were not checked.
    m.relief_permille = 900;
    if (how == 0) m.material_set = "industrial-light";
    if (how == 1) m.model = "models/modules/platform-4x4-b.glb";
    if (how == 2) m.layer = ad::ArenaModuleLayer::Structures;
    return m;
  };
  // The order under test is highest relief first, an absent relief counting as 0, then the
  // smallest id compared byte by byte. Each row gives its modules different seeds, so the seed in
  // the armed line confirms which row was picked and not just which id.
  const struct {
    const char* name;
    std::vector<ad::ArenaModule> modules;
    std::string chosen;
  } cases[] = {
      {"equal reliefs: the byte-wise smaller id", {deck("deck-b", 5, 1), deck("deck-a", 5, 2)},
       "module=deck-a seed=2 reliefPermille=5 panelDensityPermille=null"},
      {"a proper prefix sorts first", {deck("deck-a", 5, 1, 40), deck("deck", 5, 2, 30)},
       "module=deck seed=2 reliefPermille=5 panelDensityPermille=30"},
      {"bytes above 0x7f sort after ASCII", {deck("deck-\xc3\xa9", 5, 1), deck("deck-z", 5, 2)},
       "module=deck-z seed=2 reliefPermille=5 panelDensityPermille=null"},
      {"an absent relief loses to 1", {deck("deck-a", std::nullopt, 1), deck("deck-b", 1, 2)},
       "module=deck-b seed=2 reliefPermille=1 panelDensityPermille=null"},
      {"an absent relief ties with 0 (absent smaller)", {deck("deck-b", 0, 1, 350), deck("deck-a", std::nullopt, 2)},
       "module=deck-a seed=2 reliefPermille=null panelDensityPermille=null"},
      {"an absent relief ties with 0 (0 smaller)", {deck("deck-b", std::nullopt, 1), deck("deck-a", 0, 2, 350)},
       "module=deck-a seed=2 reliefPermille=0 panelDensityPermille=350"},
      {"an absent relief beats a negative one", {deck("deck-a", -5, 1), deck("deck-b", std::nullopt, 4294967295u)},
       "module=deck-b seed=4294967295 reliefPermille=null panelDensityPermille=null"},
      {"only industrial-dark 4x4 platforms count",
       {off(deck("a-material", 1), 0), off(deck("a-model", 1), 1), off(deck("a-layer", 1), 2), deck("plain", 10, 7)},
       "module=plain seed=7 reliefPermille=10 panelDensityPermille=null"},
  };
  for (const auto& c : cases) {
    // The arena is a temporary that lives until the whole expression ends. That is long enough,
    // because armed_line creates and drops its fixture inside and returns a string of its own.
    EXPECT_EQ(armed_line<fx::DeckGrooveVisualFixture>(*table_arena(c.modules)),
              "[deck-groove-visual] armed arena=table " + c.chosen +
                  " phases=grazing,flight,mid renderer=shipping-module")
        << c.name;
  }

  // An empty table and a table of unsuitable modules are refused alike: the fixture does not fall
  // back to some other module.
  EXPECT_EQ(armed_line<fx::DeckGrooveVisualFixture>(*table_arena({})), "code 79");
  EXPECT_EQ(armed_line<fx::DeckGrooveVisualFixture>(
                *table_arena({off(deck("a-material", 1), 0), off(deck("a-model", 1), 1), off(deck("a-layer", 1), 2)})),
            "code 79");
}

// The phase cameras look at the centre of the footprint as placed, before
// rotation, at absolute heights.
TEST(DeckGrooveFixture, PhaseCamerasAimAtTheUnrotatedFootprintCentre) {
  ad::ArenaModule m = deck("deck", 1);
  m.world_x = -40;
  m.world_y = 500;
  m.world_z = 30;
  m.footprint_width_cells = 3;
  m.footprint_height_cells = 5;
  // A quarter turn of a 3 × 5 footprint would swap its sides, so a centre taken after rotation
  // would be (-27.5, 37.5). The height of 500 set above must likewise leave the cameras at their
  // fixed heights.
  m.rotation_quarter_turns = 1;
  const auto arena = table_arena({m}, {}, {}, 5);
  // With a tile size of 5 the centre is -40 + 3 × 5 / 2 = -32.5 in x and 30 + 5 × 5 / 2 = 42.5 in
  // z.
  const float cx = -32.5f, cz = 42.5f;
  const Camera grazing = placed({cx - 104.0f, 9.0f, cz - 92.0f}, {cx, 1.2f, cz}, 44.0f, 2000.0f);
  const Camera flight = placed({cx - 118.0f, 86.0f, cz - 132.0f}, {cx, 0.0f, cz}, 48.0f, 2000.0f);
  const Camera mid = placed({cx - 255.0f, 168.0f, cz - 270.0f}, {cx, 0.0f, cz}, 31.0f, 2000.0f);
  const Tour tour = tour_of<fx::DeckGrooveVisualFixture>(*arena, 3 * 132 + 5);
  EXPECT_EQ(tour.placement, grazing) << "the first placement, before any update";
  const auto& cameras = tour.cameras;
  ASSERT_EQ(cameras.size(), 3u * 132u + 5u);
  EXPECT_EQ(cameras[0], grazing);
  EXPECT_EQ(cameras[130], grazing);
  // The 132nd update already returns the next phase's camera, because the step is counted before
  // the camera is handed back. Grazing is therefore returned 131 times and flight 132 times, from
  // index 131 to 262.
  EXPECT_EQ(cameras[131], flight);
  EXPECT_EQ(cameras[262], flight);
  EXPECT_EQ(cameras[263], mid);
  // Five updates past the end of the run the camera still holds the last phase.
  EXPECT_EQ(cameras.back(), mid);
  for (const Camera& camera : {grazing, flight, mid}) EXPECT_TRUE(gp::is_valid(camera));
}

TEST(DeckGrooveFixture, OneRunOnAnEditedDefaultArena) {
  const auto arena = deck_groove_arena();
  ASSERT_TRUE(arena);
  // The 200 updates beyond the three phases show that the run ends with its passed line and
  // neither starts over nor writes more.
  const Tour tour = tour_of<fx::DeckGrooveVisualFixture>(*arena, 3 * 132 + 200);
  const std::string at = "[deck-groove-visual] capture arena=rift-crucible phase=";
  const std::string tail = " module=deck-centre frame=64";
  EXPECT_EQ(tour.lines,
            (std::vector<std::string>{
                "[deck-groove-visual] armed arena=rift-crucible module=deck-centre seed=1668245372 "
                "reliefPermille=350 panelDensityPermille=null phases=grazing,flight,mid renderer=shipping-module",
                at + "grazing evidence=recess-shoulder-and-floor" + tail,
                at + "flight evidence=ordinary-gameplay-angle" + tail,
                at + "mid evidence=middle-distance-lod" + tail,
                "[deck-groove-visual] passed arena=rift-crucible captures=3 views=grazing,flight,mid "
                "collision=unchanged",
            }));
  // Centre (432 + 12 * 24 / 2, 0 + 32 * 24 / 2).
  EXPECT_EQ(tour.cameras.front(), placed({472.0f, 9.0f, 292.0f}, {576.0f, 1.2f, 384.0f}, 44.0f, 2000.0f));
  EXPECT_EQ(tour.cameras.back(), placed({321.0f, 168.0f, 114.0f}, {576.0f, 0.0f, 384.0f}, 31.0f, 2000.0f));
}

// A relay is a candidate when its two nearest screens are one long and one short. Among candidates
// the smallest sum of the two squared distances wins, and a tie goes to the byte-wise smaller
// socket id. In the first case relay a has both short screens at 100 and the long one at 10000, so
// it drops out; relay b takes the long screen at 400 and a short one at 8500.
TEST(TowerScreenFixture, ChoosesTheSocketScreenedByTheNearestLongAndShortPair) {
  const struct {
    const char* name;
    std::vector<ad::ArenaModule> modules;
    std::vector<ad::ArenaSocket> sockets;
    // In the table-order case relay a scores 2500 + 6400 = 8900 and relay b 226 + 226 = 452, so b
    // wins although a comes first both in the table and by id. In the prefix case the short module
    // at (1, 1) would be nearest by far if its "-a-" name counted.
    std::string chosen;  // "target=... screen=..." or the code
  } cases[] = {
      {"two short screens nearest: not a candidate",
       {screen("s1", kShort, 10, 0), screen("s2", kShort, 0, 10), screen("l", kLong, 100, 0)},
       {socket("gen-b-relay-a", 0, 0), socket("gen-b-relay-b", 100, 20)},
       "target=gen-b-relay-b screen=gen-barrier-tower-screen-b-l,gen-barrier-tower-screen-b-s1"},
      {"one screen module in the arena: skipped", {screen("l", kLong, 10, 0)}, {socket("gen-b-relay-a", 0, 0)},
       "code 79"},
      {"no relay socket at all", {screen("l", kLong, 10, 0), screen("s", kShort, 0, 10)}, {}, "code 79"},
      {"equal scores: the byte-wise smaller socket id",
       {screen("l", kLong, -10, 0), screen("s", kShort, 10, 0)},
       {socket("gen-b-relay-z", 0, 5), socket("gen-b-relay-m", 0, -5)},
       "target=gen-b-relay-m screen=gen-barrier-tower-screen-b-l,gen-barrier-tower-screen-b-s"},
      {"the smaller sum wins whatever the table order",
       {screen("l", kLong, 0, 0), screen("s", kShort, 30, 0)},
       {socket("gen-b-relay-a", -50, 0), socket("gen-b-relay-b", 15, 1)},
       "target=gen-b-relay-b screen=gen-barrier-tower-screen-b-l,gen-barrier-tower-screen-b-s"},
      {"screens at equal distance: the byte-wise smaller ids are nearest",
       {screen("3", kLong, 10, 0), screen("2", kShort, 0, 10), screen("1", kShort, -10, 0)},
       {socket("gen-b-relay-a", 0, 0)},
       "code 79"},
      {"only relay sockets named gen-b-relay- and modules named gen-barrier-tower-screen-b- count",
       {screen("l", kLong, 1000, 0), screen("s", kShort, 1000, 10), module("gen-barrier-tower-screen-a-x", kShort, 1, 1)},
       {socket("gen-b-relay-near", 0, 0, ad::ArenaSocketKind::Utility), socket("relay-near", 0, 0),
        socket("gen-b-relay-far", 0, 0)},
       "target=gen-b-relay-far screen=gen-barrier-tower-screen-b-l,gen-barrier-tower-screen-b-s"},
      // a's sum is about 2^66 and b's about 2^65: a 64-bit sum would wrap
      // a's below b's.
      {"sums beyond 64 bits stay exact",
       {screen("l", kLong, kHighest, kHighest), screen("s", kShort, kHighest, kHighest)},
       {socket("gen-b-relay-a", kLowest, kLowest), socket("gen-b-relay-b", kLowest, kHighest)},
       "target=gen-b-relay-b screen=gen-barrier-tower-screen-b-l,gen-barrier-tower-screen-b-s"},
  };
  for (const auto& c : cases) {
    const std::string line =
        armed_line<fx::TowerScreenVisualFixture>(*table_arena(c.modules, c.sockets, team_a_base()));
    // A refusal is compared whole, while a choice is set into the full armed line so that its
    // wording is checked too.
    if (c.chosen.starts_with("code")) {
      EXPECT_EQ(line, c.chosen) << c.name;
    } else {
      EXPECT_EQ(line, "[tower-screen-visual] armed arena=table " + c.chosen + " phases=base-sightline,side-approach")
          << c.name;
    }
  }
}

// The base-sightline eye stands 90 beyond the first team-a hangar's
// farthest staging pad in x, at the pads' mean depth.
TEST(TowerScreenFixture, TheBaseIsTheFirstTeamAHangar) {
  // Both screens are 20 away from the socket on each axis, one of each length, so the target is
  // the same in all cases and just the base varies.
  const std::vector<ad::ArenaModule> screens{screen("l", kLong, 300, 40), screen("s", kShort, 340, 80)};
  const std::vector<ad::ArenaSocket> sockets{socket("gen-b-relay-x", 320, 60)};
  // The side camera depends on the target alone: 260 back in x, 260 out in z and at height 66,
  // which gives (60, 66, 320) for a socket at (320, 60).
  const Camera side = placed({60.0f, 66.0f, 320.0f}, {320.0f, 18.0f, 60.0f}, 43.0f, 4000.0f);
  // The farthest pad is the largest signed x: with pads at -70 and -95 the eye is at -70 + 90 =
  // 20. In the last case the depths average 16777217.5, which rounds to 16777218 as a float;
  // adding them as floats would lose the odd unit and give 16777216. A first team-a hangar without
  // pads is refused even though a second one has some.
  const struct {
    const char* name;
    std::vector<ad::ArenaHangar> hangars;
    std::optional<gp::Vec3> eye;  // none: 79
  } cases[] = {
      {"no hangar", {}, std::nullopt},
      {"no team-a hangar", {hangar("team-b", {{0, 0}}), hangar("Team-A", {{0, 0}})}, std::nullopt},
      {"the first team-a hangar has no pads", {hangar("team-a", {}), hangar("team-a", {{0, 0}})}, std::nullopt},
      {"after a team-b hangar; the mean in double precision",
       {hangar("team-b", {{900, 900}}), hangar("team-a", {{10, 1}, {50, 2}, {30, 2}}), hangar("team-a", {{999, 0}})},
       gp::Vec3{140.0f, 18.0f, static_cast<float>(5.0 / 3.0)}},
      {"negative positions", {hangar("team-a", {{-70, -3}, {-95, -4}})}, gp::Vec3{20.0f, 18.0f, -3.5f}},
      {"the depths summed in double precision",
       {hangar("team-a", {{0, 16777217}, {0, 16777218}})}, gp::Vec3{90.0f, 18.0f, 16777218.0f}},
  };
  for (const auto& c : cases) {
    // Exactly two phases of 120 updates, enough for the first camera to come from the base and the
    // last from the side.
    const Tour tour = tour_of<fx::TowerScreenVisualFixture>(*table_arena(screens, sockets, c.hangars), 2 * 120);
    if (!c.eye) {
      EXPECT_EQ(tour.refused, 79u) << c.name;
      // A refused tour has no cameras, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(tour.refused) << c.name;
    EXPECT_EQ(tour.cameras.front(), placed(*c.eye, {320.0f, 18.0f, 60.0f}, 11.0f, 4000.0f)) << c.name;
    EXPECT_EQ(tour.cameras.back(), side) << c.name;
  }
}

TEST(TowerScreenFixture, OneRunOnAnEditedDefaultArena) {
  const auto arena = tower_screen_arena();
  ASSERT_TRUE(arena);
  // As with the deck groove, 200 further updates must add no line after the passed one.
  const Tour tour = tour_of<fx::TowerScreenVisualFixture>(*arena, 2 * 120 + 200);
  EXPECT_EQ(tour.lines,
            (std::vector<std::string>{
                "[tower-screen-visual] armed arena=rift-crucible target=gen-b-relay-forward-north "
                "screen=gen-barrier-tower-screen-b-north,gen-barrier-tower-screen-b-south "
                "phases=base-sightline,side-approach",
                "[tower-screen-visual] capture phase=base-sightline evidence=enemy-relay-shot-interrupted "
                "target=gen-b-relay-forward-north frame=48",
                "[tower-screen-visual] capture phase=side-approach evidence=socket-side-access-open "
                "target=gen-b-relay-forward-north frame=48",
                "[tower-screen-visual] passed captures=2 baseSightline=interrupted socketSideAccess=open",
            }));
  // hangar-a's pads: x up to 288, z from 144 to 624 (mean 384); the relay
  // stands at (732, 252).
  EXPECT_EQ(tour.cameras.front(), placed({378.0f, 18.0f, 384.0f}, {732.0f, 18.0f, 252.0f}, 11.0f, 4000.0f));
  // The side offset of 260 applied to the relay: 732 - 260 = 472 and 252 + 260 = 512.
  EXPECT_EQ(tour.cameras.back(), placed({472.0f, 66.0f, 512.0f}, {732.0f, 18.0f, 252.0f}, 43.0f, 4000.0f));
}

// The tooling of a playtest launch armed with fixture `kind`.
gp::GameTooling fixture_tooling(std::uint8_t kind) {
  gp::tooling::launch::ToolingLaunch launch;
  launch.mode = gp::ToolingMode::Playtest;
  launch.fixture = kind;
  // Each fixture kind is paired with its own flag value. Kind 10 leads to the deck groove and
  // takes 16; the other kind used here, 12, leads to the tower screen and takes 128.
  launch.flags = kind == 10 ? 16u : 128u;
  return gp::GameTooling(launch);
}

// The fixture's lines (the residency lines left out).
std::vector<std::string> fixture_lines(const FakeProductHost& host) {
  std::vector<std::string> lines = host.lines_of("game-tooling");
  // The tooling writes its residency state to the same channel as the fixture. Dropping those
  // lines lets the counts below refer to the fixture alone.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("[preview-residency] "); });
  return lines;
}

TEST(FixtureDispatch, TheDeckGrooveStepsOnReadyFramesOnly) {
  const auto arena = deck_groove_arena();
  ASSERT_TRUE(arena);
  auto tooling = fixture_tooling(10);
  Journal journal;
  FakeProductHost host{journal};

  // Placing the camera creates the fixture without stepping it, so the slot is filled while
  // nothing has been written yet.
  const auto placed_camera = tooling.place_camera(*arena);
  ASSERT_TRUE(placed_camera && *placed_camera);
  ASSERT_TRUE(tooling.deck_groove);
  const Camera grazing = **placed_camera;
  // Loading frames return the placed camera again and again. If they counted as steps, 50 of them
  // would bring the first capture forward.
  for (int i = 0; i < 50; ++i) {
    const auto camera = tooling.update_camera(host, arena.get(), false, 1.0f / 60.0f);
    ASSERT_TRUE(camera && *camera);
    EXPECT_EQ(**camera, grazing);
  }
  EXPECT_TRUE(host.lines_of("game-tooling").empty()) << "no line before the first ready frame";

  // 63 ready frames, with loading frames between them, reach no capture;
  // the 64th does.
  for (int ready = 1; ready <= 64; ++ready) {
    // Three loading frames come before each eighth ready one, 24 in all. Counting them would bring
    // the capture well before the 64th ready frame.
    if (ready % 8 == 0) {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(tooling.update_camera(host, arena.get(), false, 1.0f / 60.0f));
    }
    // Checked before the step, so it describes the frames so far: nothing before the first ready
    // frame, then the armed line alone right up to the 64th.
    ASSERT_EQ(fixture_lines(host).size(), ready == 1 ? 0u : 1u) << ready;
    ASSERT_TRUE(tooling.update_camera(host, arena.get(), true, 1.0f / 60.0f));
  }
  const auto lines = fixture_lines(host);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[deck-groove-visual] armed arena=rift-crucible module=deck-centre "));
  EXPECT_TRUE(lines[1].starts_with("[deck-groove-visual] capture arena=rift-crucible phase=grazing "));
  // Read without the filter: the residency line is written ahead of the armed line on the first
  // ready frame.
  EXPECT_EQ(host.lines_of("game-tooling").front(), "[preview-residency] state=ready arena=rift-crucible");
}

TEST(FixtureDispatch, TheTowerScreenStepsOnEveryCall) {
  const auto arena = tower_screen_arena();
  ASSERT_TRUE(arena);
  auto tooling = fixture_tooling(12);
  Journal journal;
  FakeProductHost host{journal};

  for (int call = 1; call <= 2 * 120; ++call) {
    // No camera was placed beforehand, so the first update creates the fixture itself. Just one
    // call in three is ready; if the others were ignored, 240 calls would make 80 steps and the
    // first phase, 120 long, would never end.
    const auto camera = tooling.update_camera(host, arena.get(), call % 3 == 0, 1.0f / 60.0f);
    ASSERT_TRUE(camera && *camera);
    if (call == 1 || call == 119) {
      EXPECT_EQ((*camera)->field_of_view_degrees, 11.0f) << call;
    }
    // The 120th call already returns the side camera, and the 240th keeps it after the run has
    // passed.
    if (call == 120 || call == 240) {
      EXPECT_EQ((*camera)->field_of_view_degrees, 43.0f) << call;
    }
  }
  const auto lines = fixture_lines(host);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("[tower-screen-visual] armed "));
  EXPECT_TRUE(lines[1].starts_with("[tower-screen-visual] capture phase=base-sightline "));
  EXPECT_TRUE(lines[2].starts_with("[tower-screen-visual] capture phase=side-approach "));
  EXPECT_TRUE(lines[3].starts_with("[tower-screen-visual] passed "));
}

// A creation that fails hands its code on and leaves the slot empty; the
// next frame tries again, with the arena then active.
TEST(FixtureDispatch, AFailedCreationIsTriedAgainOnTheNextFrame) {
  // The unedited default arena has no module or socket that suits either fixture, which makes it
  // the failing case for both.
  const auto bare = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  const auto deck_arena = deck_groove_arena();
  const auto tower_arena = tower_screen_arena();
  ASSERT_TRUE(deck_arena && tower_arena);
  for (const std::uint8_t kind : {10, 12}) {
    auto tooling = fixture_tooling(kind);
    Journal journal;
    FakeProductHost host{journal};
    const auto refused_placement = tooling.place_camera(*bare);
    ASSERT_FALSE(refused_placement) << int(kind);
    EXPECT_EQ(refused_placement.error(), 79u);
    // Creation is attempted on loading frames too, even for the deck groove, which steps on ready
    // frames only. Both calls must therefore report the code.
    for (const bool ready : {false, true}) {
      const auto refused = tooling.update_camera(host, bare.get(), ready, 1.0f / 60.0f);
      ASSERT_FALSE(refused) << int(kind);
      EXPECT_EQ(refused.error(), 79u);
    }
    EXPECT_FALSE(tooling.deck_groove || tooling.tower_screen);
    EXPECT_TRUE(fixture_lines(host).empty());

    // The same tooling object goes on with a suitable arena. An earlier failure must not be
    // remembered, or this call would fail as well.
    const auto camera = tooling.update_camera(host, (kind == 10 ? deck_arena : tower_arena).get(), true, 1.0f / 60.0f);
    ASSERT_TRUE(camera && *camera) << int(kind);
    EXPECT_TRUE(kind == 10 ? tooling.deck_groove != nullptr : tooling.tower_screen != nullptr);
    // One line, the armed one, shows that the fixture was created and stepped within this single
    // ready frame.
    ASSERT_EQ(fixture_lines(host).size(), 1u);
    EXPECT_TRUE(fixture_lines(host)[0].find(" armed arena=rift-crucible ") != std::string::npos);
  }
}

// The tooling's frame step hands the stepped camera to the arena
// presentation, the same camera the fixture returns.
TEST(FixtureDispatch, TheToolingStepPresentsTheFixtureCamera) {
  // The same launch as fixture_tooling(12), written out because the editor application takes the
  // launch and builds its own tooling from it.
  gp::tooling::launch::ToolingLaunch launch;
  launch.mode = gp::ToolingMode::Playtest;
  launch.fixture = 12;
  launch.flags = 128;
  qorv_game_product_testing::EditorApplication e(launch);
  // The prepared arena is put in place as the current one before any step, since the fixture
  // chooses its target from the arena active at that moment.
  e.app.arena.owner.current = tower_screen_arena();
  ASSERT_TRUE(e.app.arena.owner.current);
  // A separate fixture on the same arena provides the expected run. Both depend only on the arena
  // and the number of steps, so they can be compared frame by frame; the three extra updates cover
  // the time after the run has passed.
  const Tour tour = tour_of<fx::TowerScreenVisualFixture>(*e.app.arena.owner.current, 2 * 120 + 3);
  ASSERT_EQ(tour.cameras.size(), 2u * 120u + 3u);
  for (const Camera& camera : tour.cameras) {
    ASSERT_TRUE(e.tooling().step(e.app, e.host, 1.0f / 60.0f));
    // Compared after each step and not just at the end, so a camera presented one frame late shows
    // up at the change of phase.
    ASSERT_EQ(e.view().camera, camera);
  }
  // The whole run must also write the same lines through the application as it does on its own,
  // with the residency lines left out.
  EXPECT_EQ(fixture_lines(e.host), tour.lines);
}

}  // namespace
}  // namespace deck_tower_fixture_test
