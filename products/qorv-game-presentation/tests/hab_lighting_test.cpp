// Habitat lighting: footprints, the delivering-socket grid and its reach, the
// team decision with its hysteresis, the one-second fade, frame time, resets,
// the preview cycle and the material.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <optional>
#include <vector>

#include "arena_fixture.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/hab_lighting.h"
#include "qorv_protocol/strategic_state.h"

namespace hab_lighting_test {
namespace {

namespace hab = qorv_game_presentation::hab_lighting;
using hab::HabLightingError;
using hab::HabLightingFootprint;
using hab::HabLightingScene;
using hab::HabLightingState;
using hab::TeamIntensity;
using qorv_arena_data::ArenaModule;
using qorv_arena_data::ArenaModuleLayer;
using qorv_arena_data::ArenaSocket;
using qorv_arena_data::ArenaSocketKind;
using qorv_arena_data::PreparedArenaData;
using qorv_protocol::ReplicatedTeam;
using Cell = std::array<std::uint32_t, 2>;
using game_presentation_testing::socket;

// A one-cell habitat block whose cell centre is the world origin (tile 2,
// lower corner (-1, -1)).
ArenaModule hab_block(std::uint32_t index, std::int32_t x = -1, std::int32_t z = -1) {
  ArenaModule m;
  m.index = index;
  m.layer = ArenaModuleLayer::Structures;
  m.model = "models/modules/hab-block-a.glb";
  m.footprint_width_cells = 1;
  m.footprint_height_cells = 1;
  // With tile 2 the cell centre sits at -1 + 1 = 0 on both axes, so a distance from the block
  // equals the socket's own distance from the origin. The reach and hysteresis numbers below
  // depend on this.
  m.world_x = x;
  m.world_z = z;
  return m;
}

// The default tile size of 2 is what puts the centre of hab_block on the origin; another tile size
// moves the block and changes the influences expected below.
PreparedArenaData arena_of(std::vector<ArenaModule> modules, std::uint32_t tile = 2) {
  PreparedArenaData arena;
  arena.tile_size = tile;
  arena.modules = std::move(modules);
  return arena;
}

// A strategic state at `tick` whose socket i is a finished, powered structure
// of owners[i] (None: no structure).
qorv_protocol::StrategicState state_of(const std::vector<ReplicatedTeam>& owners, std::uint64_t tick = 1,
                                       bool powered = true) {
  std::vector<qorv_protocol::StrategicSocketState> sockets(owners.size());
  for (std::size_t i = 0; i < owners.size(); ++i) {
    // An unowned entry keeps its default values but still takes up its place, so entry i goes on
    // describing socket i.
    if (owners[i] == ReplicatedTeam::None) continue;
    sockets[i].owner = owners[i];
    sockets[i].structure = 1;
    // Construction counts in thousandths, and 1000 means finished. The grid cases below show that
    // 999 delivers nothing, just like zero health, missing power or no owner.
    sockets[i].construction_permille = 1000;
    sockets[i].health = 2500;
    sockets[i].powered = powered;
  }
  // A SHA-256 digest has 32 bytes, hence 64 hexadecimal digits. Both digests share this filler
  // text.
  const std::string digest(64, 'a');
  qorv_protocol::StrategicStateParts parts{.ruleset = *qorv_protocol::ProtocolText<128>::try_new("power-grid-v1"),
                                           .ruleset_digest = *qorv_protocol::Sha256Digest::try_new(digest),
                                           .arena_digest = *qorv_protocol::Sha256Digest::try_new(digest)};
  parts.tick = tick;
  parts.sockets = sockets;
  auto state = qorv_protocol::StrategicState::try_new(parts);
  EXPECT_TRUE(state.has_value());
  return *state;
}

HabLightingScene prepared(const PreparedArenaData& arena) {
  auto scene = HabLightingScene::prepare(arena);
  EXPECT_TRUE(scene.has_value());
  return *scene;
}

// Each case breaks one rule and leaves the rest of the placement valid, so the code returned can
// come from that rule alone. Placement lists width, height, tile size, lower x, lower z, quarter
// turns and the mirror flag.
TEST(HabLightingFootprint, RefusesBrokenFootprintsWithTheirCodes) {
  using P = HabLightingFootprint::Placement;
  const std::vector<Cell> one{{0, 0}};
  std::vector<Cell> too_many;
  // The cells spread over 41 rows of 100 columns, all distinct and inside the 100 x 100 footprint,
  // so only their number can be refused.
  for (std::uint32_t i = 0; i < 4097; ++i) too_many.push_back({i % 100, i / 100});
  struct Case {
    const char* name;
    P placement;
    std::vector<Cell> cells;
    HabLightingError error;
  };
  const Case cases[] = {
      {"zero width", {0, 1, 8, 0, 0, 0, false}, one, HabLightingError::ZeroSize},
      {"zero height", {1, 0, 8, 0, 0, 0, false}, one, HabLightingError::ZeroSize},
      {"zero tile", {1, 1, 0, 0, 0, 0, false}, one, HabLightingError::ZeroSize},
      {"rotation 4", {1, 1, 8, 0, 0, 4, false}, one, HabLightingError::Rotation},
      {"no cell", {1, 1, 8, 0, 0, 0, false}, {}, HabLightingError::EmptyOccupancy},
      {"4097 cells", {100, 100, 8, 0, 0, 0, false}, too_many, HabLightingError::TooManyCells},
      {"column outside", {2, 2, 8, 0, 0, 0, false}, {{2, 0}}, HabLightingError::CellOutside},
      {"row outside", {2, 2, 8, 0, 0, 0, false}, {{0, 2}}, HabLightingError::CellOutside},
      {"repeated cell", {2, 2, 8, 0, 0, 0, false}, {{1, 1}, {0, 0}, {1, 1}}, HabLightingError::RepeatedCell},
      {"x past i64", {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, 0, 0, false}, {{0xFFFFFFFEu, 0}},
       HabLightingError::CoordinateOverflow},
  };
  // The last case needs a doubled coordinate of about 2^32 (tile) times 2^33 (2i + 1), or 2^65,
  // which is far past the 64-bit signed limit although each input fits in 32 bits.
  for (const Case& c : cases) {
    const auto footprint = HabLightingFootprint::try_new(c.placement, c.cells);
    ASSERT_FALSE(footprint.has_value()) << c.name;
    EXPECT_EQ(footprint.error(), c.error) << c.name;
  }
}

// Mirroring comes before turning. With one turn and the mirror, cell (2, 1) first becomes (0, 1),
// and the turn then takes it to grid index (0, 0), which is point (22, 42).
TEST(HabLightingFootprint, TurnsAndMirrorsCellsOntoTheGround) {
  // A 3 x 2 footprint, tile 2, lower corner (10, 20): grid index (i, k) lies
  // at doubled (20 + 2 (2i + 1), 40 + 2 (2k + 1)).
  struct Case {
    std::uint32_t rotation;
    bool reflected;
    Cell cell;
    hab::FootprintPoint point;
  };
  const Case cases[] = {
      {0, false, {0, 0}, {22, 42}}, {1, false, {0, 0}, {26, 42}}, {2, false, {0, 0}, {30, 46}},
      {3, false, {0, 0}, {22, 50}}, {0, true, {0, 0}, {30, 42}},  {1, true, {2, 1}, {22, 42}},
      {2, false, {2, 1}, {22, 42}}, {3, false, {2, 1}, {26, 42}},
  };
  for (const Case& c : cases) {
    // An odd number of turns makes the 3 x 2 footprint 2 wide and 3 deep from the same lower
    // corner. Cell (0, 0) turned three times lands on index (0, 2), so its z is 40 + 2 * 5 = 50.
    const HabLightingFootprint::Placement placement{3, 2, 2, 10, 20, c.rotation, c.reflected};
    const auto footprint = HabLightingFootprint::try_new(placement, std::vector<Cell>{c.cell});
    ASSERT_TRUE(footprint.has_value());
    ASSERT_EQ(footprint->points().size(), 1u);
    EXPECT_EQ(footprint->points()[0], c.point) << "rotation " << c.rotation << " reflected " << c.reflected;
  }
  // Points come out sorted by (x, z) whatever the cell order.
  const auto whole = HabLightingFootprint::try_new({3, 2, 2, 10, 20, 1, false},
                                                   std::vector<Cell>{{2, 1}, {0, 0}, {1, 0}, {0, 1}});
  ASSERT_TRUE(whole.has_value());
  // The four cells are given out of order on purpose, so this holds only if the footprint sorts
  // them itself.
  EXPECT_TRUE(std::is_sorted(whole->points().begin(), whole->points().end()));
}

TEST(HabLightingFootprint, ModulesGiveFootprintsOnlyInTheStructuresLayer) {
  ArenaModule cover = hab_block(0);
  cover.layer = ArenaModuleLayer::Cover;
  // The result has two levels: the outer one carries an error, the inner one says whether the
  // module has a footprint. Cover is no error, it just has none, so callers must check both.
  const auto none = HabLightingFootprint::from_module(cover, 8);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ArenaModule rectangle = hab_block(0, 0, 0);
  rectangle.footprint_width_cells = 3;
  rectangle.footprint_height_cells = 2;
  // Without an occupancy list the whole rectangle counts as occupied, which gives 3 * 2 = 6
  // points.
  const auto six = HabLightingFootprint::from_module(rectangle, 8);
  ASSERT_TRUE(six.has_value() && six->has_value());
  EXPECT_EQ((*six)->points().size(), 6u);

  // 65 * 64 = 4160 cells go over the same limit that refuses 4097 listed cells, so a full
  // rectangle is held to it too.
  rectangle.footprint_width_cells = 65;
  rectangle.footprint_height_cells = 64;
  const auto huge = HabLightingFootprint::from_module(rectangle, 8);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), HabLightingError::TooManyCells);

  ArenaModule listed = hab_block(0, 0, 0);
  listed.footprint_width_cells = 4;
  listed.footprint_height_cells = 4;
  listed.footprint_occupancy = qorv_arena_data::ArenaModuleFootprintOccupancy{
      qorv_arena_data::ArenaModuleFootprintOccupancy::Kind::Cells, {{0, 0}, {3, 3}}};
  // An occupancy list replaces the full rectangle: two of the sixteen cells are named, and two
  // points come out.
  const auto two = HabLightingFootprint::from_module(listed, 8);
  ASSERT_TRUE(two.has_value() && two->has_value());
  EXPECT_EQ((*two)->points().size(), 2u);
}

// Three modules go in and one entry comes out. The entry keeps the module index 5 rather than a
// position in the module list, and it starts dark until the first update.
TEST(HabLightingScene, PreparesOneDarkEntryPerHabitatBlock) {
  PreparedArenaData arena = arena_of({hab_block(5), hab_block(2), hab_block(7)});
  arena.modules[2].model = "models/modules/hab-block";  // too short: not a habitat block
  arena.modules[1].layer = ArenaModuleLayer::Decoration;  // no footprint: skipped
  // The high digits are set so that the phase check shows they drop out; only the low 0xFF takes
  // part.
  arena.artifact.presentation_seed = 0x1234'0000'0000'00FFll;
  const HabLightingScene scene = prepared(arena);
  ASSERT_EQ(scene.entries().size(), 1u);
  EXPECT_EQ(scene.entries()[0].module_index, 5u);
  EXPECT_EQ(scene.entries()[0].state, HabLightingState::Dark);
  // 5 * 31161 is 155805, or 0x2609D, and flipping its low eight bits gives 0x26062. Blocks with
  // different indices thus get different phases from one seed.
  EXPECT_EQ(scene.entries()[0].phase, (5u * 31'161u) ^ 0xFFu);

  // Two habitat blocks with the same module index fail the whole preparation instead of one
  // replacing the other.
  const auto repeated = HabLightingScene::prepare(arena_of({hab_block(3), hab_block(3)}));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), HabLightingError::RepeatedModule);

  ArenaModule broken = hab_block(4);
  // A footprint error of one block is passed on with its own code and refuses the scene; the block
  // is not skipped.
  broken.rotation_quarter_turns = 7;
  const auto refused = HabLightingScene::prepare(arena_of({broken}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HabLightingError::Rotation);
}

// The expected values fall with the squared distance. At 300 units, (480 * 480 - 300 * 300) / (480
// * 480 - 240 * 240) = 140400 / 172800 = 0.8125, which is cut to 812 thousandths.
TEST(HabLightingGrid, ReachFadesFromFullAt240UnitsToNothingAt480) {
  const auto origin = HabLightingFootprint::try_new({1, 1, 2, -1, -1, 0, false}, std::vector<Cell>{{0, 0}});
  ASSERT_TRUE(origin.has_value());
  struct Case {
    std::int32_t x, z;
    std::uint16_t influence;
  };
  // 479 x 29 lies 479.88 units away.
  const Case cases[] = {{0, 0, 1000},   {240, 0, 1000}, {0, -300, 812}, {479, 29, 1},
                        {480, 0, 0},    {461, 0, 103},  {471, 0, 49},   {355, 26, 600}};
  // A record lists health, construction in thousandths, power, owner and the active flag, in that
  // order.
  const std::vector<hab::HabSocketRecord> delivering(1, {2500, 1000, 1, 1, 1});
  for (const Case& c : cases) {
    hab::HabLightingGrid grid;
    const std::vector<ArenaSocket> sockets{socket(0, c.x, c.z)};
    // A new grid for each case makes the update report a change even where the influence is 0,
    // since the socket delivers whether or not it reaches the block.
    EXPECT_TRUE(grid.update(sockets, delivering));
    EXPECT_EQ(grid.influence(*origin, 1), c.influence) << c.x << ", " << c.z;
    EXPECT_EQ(grid.influence(*origin, 2), 0);
  }
  // The mean over the footprint's points, rounded down: 1000 and 812.
  const auto pair = HabLightingFootprint::try_new({2, 1, 60, 0, -30, 0, false}, std::vector<Cell>{{0, 0}, {1, 0}});
  hab::HabLightingGrid grid;
  // The two cell centres lie at x 30 and 90, so from x -210 they are 240 and 300 units away, which
  // gives the two influences averaged here.
  grid.update(std::vector<ArenaSocket>{socket(0, -210, 0)}, delivering);
  EXPECT_EQ(grid.influence(*pair, 1), 906);
}

TEST(HabLightingGrid, OnlyFinishedPoweredStandingOwnedSocketsDeliver) {
  // Socket 1 gets the same record as the others but is a hangar root, and socket 40 lies past the
  // 32 records. Neither may deliver.
  const std::vector<ArenaSocket> sockets{socket(0, 1, 2), socket(1, 3, 4, ArenaSocketKind::HangarRoot),
                                         socket(40, 5, 6)};
  const hab::HabSocketRecord good{2500, 1000, 1, 2, 1};
  struct Case {
    const char* name;
    hab::HabSocketRecord record;
    bool delivers;
  };
  const Case cases[] = {
      {"delivering", good, true},
      {"unfinished", {2500, 999, 1, 2, 1}, false},
      {"unpowered", {2500, 1000, 0, 2, 1}, false},
      {"inactive", {2500, 1000, 1, 2, 0}, false},
      {"destroyed", {0, 1000, 1, 2, 1}, false},
      {"unowned", {2500, 1000, 1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    hab::HabLightingGrid grid;
    const std::vector<hab::HabSocketRecord> records(32, c.record);
    // The update returns whether the slots changed. A new grid has no delivering slot, so a record
    // that does not deliver leaves it as it was and returns false.
    EXPECT_EQ(grid.update(sockets, records), c.delivers) << c.name;
    EXPECT_EQ(grid.slots()[0].team, c.delivers ? 2 : hab::kNoTeam) << c.name;
    EXPECT_EQ(grid.slots()[1].team, hab::kNoTeam) << "hangar roots never deliver";
  }
  hab::HabLightingGrid grid;
  EXPECT_FALSE(grid.update(sockets, {}));  // no record: nothing delivers, nothing changed
  ASSERT_TRUE(grid.update(sockets, std::vector<hab::HabSocketRecord>(32, good)));
  // The slot keeps the socket's ground position (1, 2) along with its team 2, which is why a move
  // alone counts as a change further down.
  EXPECT_EQ(grid.slots()[0], (hab::HabLightingSlot{0, 1, 2, 2}));
  // Feeding the same sockets and records again reports no change, so a caller can tell repeated
  // input from new input.
  EXPECT_FALSE(grid.update(sockets, std::vector<hab::HabSocketRecord>(32, good)));
  // A moved socket is a change.
  EXPECT_TRUE(grid.update(std::vector<ArenaSocket>{socket(0, 9, 2)}, std::vector<hab::HabSocketRecord>(32, good)));
}

// The scene of one block at the origin with team-one socket 0 at (x1, 0) and
// team-two socket 1 at (x2, z2) when given.
struct OneBlock {
  // The block has module index 0, so entry() can read the first and only entry. The scene lives
  // through several steps, which lets a test carry state, target and fade from one to the next.
  HabLightingScene scene = prepared(arena_of({hab_block(0)}));
  std::vector<ArenaSocket> sockets;

  // Places the sockets without updating the scene; nothing reaches the block until the next step.
  void place(std::int32_t x1, std::int32_t z1, std::optional<std::array<std::int32_t, 2>> two = std::nullopt) {
    sockets = {socket(0, x1, z1)};
    if (two) sockets.push_back(socket(1, (*two)[0], (*two)[1]));
  }
  void step(float seconds, std::uint64_t tick = 1) {
    // The state always has both teams' structures. If place() gave no second position, socket 1 is
    // not in the arena list and team two has no influence. Repeating tick 1 is fine, as only an
    // older tick starts over.
    const auto state = state_of({ReplicatedTeam::A, ReplicatedTeam::B}, tick);
    scene.update(sockets, &state, false, seconds);
  }
  const hab::HabLightingEntry& entry() const { return scene.entries()[0]; }
};

// The two thresholds stop a block near the edge of the reach from flickering. The same influence
// of 54 keeps a lit block lit but would not light a dark one.
TEST(HabLightingScene, DarkBlocksNeed100ToLightAndLitBlocksStayLitDownTo50) {
  OneBlock b;
  b.place(462, 0);  // 98
  // A step of zero seconds decides state and target at once but moves no fade, so these checks see
  // the decision alone.
  b.step(0.0f);
  EXPECT_EQ(b.entry().state, HabLightingState::Dark);
  b.place(461, 0);  // 103
  b.step(0.0f);
  EXPECT_EQ(b.entry().state, HabLightingState::TeamOne);
  // The target is 600 thousandths of the influence, rounded down: 103 gives 61.8, so 61, and 54
  // later gives 32.4, so 32.
  EXPECT_EQ(b.entry().target, (TeamIntensity{61, 0}));
  b.place(470, 0);  // 54
  b.step(0.0f);
  EXPECT_EQ(b.entry().state, HabLightingState::TeamOne);
  EXPECT_EQ(b.entry().target, (TeamIntensity{32, 0}));
  b.place(471, 0);  // 49
  b.step(0.0f);
  EXPECT_EQ(b.entry().state, HabLightingState::Dark);
  EXPECT_EQ(b.entry().target, (TeamIntensity{0, 0}));
}

TEST(HabLightingScene, ABalancedMixKeepsATeamBlockAndSharesAnyOther) {
  // f = 600 (team one at 355, 26), s = 400 (team two at -401, 21): g = 360,
  // balance 200.
  OneBlock team_one;
  team_one.place(355, 26);
  team_one.step(0.0f);
  ASSERT_EQ(team_one.entry().state, HabLightingState::TeamOne);
  team_one.place(355, 26, std::array{-401, 21});
  // Both parts of this test see the same sockets and the same influences. Only the state before
  // the step differs, and it decides between a team block and a shared one.
  team_one.step(0.0f);
  EXPECT_EQ(team_one.entry().state, HabLightingState::TeamOne);
  EXPECT_EQ(team_one.entry().target, (TeamIntensity{360, 0}));

  OneBlock dark;
  dark.place(355, 26, std::array{-401, 21});
  dark.step(0.0f);
  EXPECT_EQ(dark.entry().state, HabLightingState::Shared);
  // The total brightness of 360, which is 0.6 of the stronger influence 600, is split 600 to 400:
  // 216 for team one and 144 for team two.
  EXPECT_EQ(dark.entry().target, (TeamIntensity{216, 144}));

  // Mirrored: team two wins outright once the balance reaches -300.
  OneBlock two;
  // Here team one reaches only 400 against 1000 for team two, far beyond the limit, so even a dark
  // block skips the shared state and team one gets nothing.
  two.place(-401, 21, std::array{0, 0});
  two.step(0.0f);
  EXPECT_EQ(two.entry().state, HabLightingState::TeamTwo);
  EXPECT_EQ(two.entry().target, (TeamIntensity{0, 600}));
}

// The target is chosen before the time of the same step is applied, so the first half second
// already counts: 600 * 500 / 1000 = 300.
TEST(HabLightingScene, ANewTargetFadesOverOneSecondFromTheCurrentIntensities) {
  OneBlock b;
  b.place(0, 0);  // full team one: 600
  b.step(0.5f);
  EXPECT_EQ(b.entry().current, (TeamIntensity{300, 0}));
  EXPECT_EQ(b.entry().progress, 500u);
  b.step(0.5f);
  EXPECT_EQ(b.entry().current, (TeamIntensity{600, 0}));
  EXPECT_EQ(b.entry().progress, 1000u);
  // Team two takes over halfway through a fade: the next fade starts there.
  b.place(0, 0, std::array{0, 0});
  b.step(0.25f);  // f = s = 1000: shared (300, 300)
  EXPECT_EQ(b.entry().from, (TeamIntensity{600, 0}));
  // A quarter of the way from (600, 0) to (300, 300) moves each part by 75, giving 525 and 75.
  EXPECT_EQ(b.entry().current, (TeamIntensity{525, 75}));
}

// Progress counts thousandths of the one-second fade, so here it equals the milliseconds that were
// accepted. It stays at 1000 once the fade is over.
TEST(HabLightingScene, FrameTimeIsClampedAndCarriedInWholeMilliseconds) {
  struct Case {
    const char* name;
    std::vector<float> frames;
    std::uint32_t progress;
  };
  const Case cases[] = {
      {"3 s counts as 1 s", {3.0f}, 1000},
      {"five 0.4 ms frames make 2 ms", {0.0004f, 0.0004f, 0.0004f, 0.0004f, 0.0004f}, 2},
      {"negative counts as 0", {-1.0f}, 0},
      {"NaN adds nothing", {0.0005f, std::numeric_limits<float>::quiet_NaN(), 0.0005f}, 1},
      {"infinity adds nothing", {std::numeric_limits<float>::infinity()}, 0},
      {"0.3 s", {0.3f}, 300},
  };
  for (const Case& c : cases) {
    OneBlock b;
    b.place(0, 0);
    // All steps of a case use one scene and one target, so the carried fraction survives and the
    // fade is not restarted between frames.
    for (const float f : c.frames) b.step(f);
    EXPECT_EQ(b.entry().progress, c.progress) << c.name;
  }
}

TEST(HabLightingScene, LosingTheLiveStateDarkensAtOnceWhileAnEmptiedGridFades) {
  OneBlock b;
  b.place(0, 0);
  b.step(1.0f);
  ASSERT_EQ(b.entry().current, (TeamIntensity{600, 0}));
  // No state and no preview resets the scene, which is why the block goes dark although no time
  // passes.
  b.scene.update(b.sockets, nullptr, false, 0.0f);
  EXPECT_EQ(b.entry().current, (TeamIntensity{0, 0}));
  EXPECT_EQ(b.entry().state, HabLightingState::Dark);

  OneBlock fading;
  fading.place(0, 0);
  fading.step(1.0f);
  // A live state without power still counts as a state, so the target drops to nothing and the
  // block fades from where it is.
  const auto unpowered = state_of({ReplicatedTeam::A}, 2, false);
  fading.scene.update(fading.sockets, &unpowered, false, 0.5f);
  EXPECT_EQ(fading.entry().state, HabLightingState::Dark);
  EXPECT_EQ(fading.entry().current, (TeamIntensity{300, 0}));
  // The target is the same as before, so this step continues the running fade. If it started a new
  // one, 150 would be left instead of 0.
  fading.scene.update(fading.sockets, &unpowered, false, 0.5f);
  EXPECT_EQ(fading.entry().current, (TeamIntensity{0, 0}));
}

TEST(HabLightingScene, AnOlderStrategicStateStartsOver) {
  OneBlock b;
  b.place(0, 0);
  b.step(1.0f, 500);
  ASSERT_EQ(b.entry().current, (TeamIntensity{600, 0}));
  b.step(0.0f, 400);  // reset, then the same sockets deliver again from dark
  EXPECT_EQ(b.entry().current, (TeamIntensity{0, 0}));
  EXPECT_EQ(b.entry().target, (TeamIntensity{600, 0}));
  // The comparison is with the tick seen last, now 400, so 450 is newer even though it lies below
  // the earlier 500.
  b.step(0.0f, 450);  // newer again: no reset
  EXPECT_EQ(b.entry().target, (TeamIntensity{600, 0}));
}

TEST(HabLightingScene, ThePreviewCycleLightsSocketsByTheirLastDigit) {
  std::vector<ArenaSocket> sockets;
  // Two more sockets than the 32 slots are passed in to show that the preview takes a longer list.
  // They lie 100 units apart, so socket 0 is right at the block.
  for (std::uint32_t i = 0; i < 34; ++i) sockets.push_back(socket(i, static_cast<std::int32_t>(100 * i), 0));
  // Socket 11 would light up with the other sockets ending in 1; as a hangar root it must stay
  // without a team in the preview too.
  sockets[11].kind = ArenaSocketKind::HangarRoot;
  HabLightingScene scene = prepared(arena_of({hab_block(0)}));
  scene.update(sockets, nullptr, true, 0.0f);
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(scene.grid().slots()[i].team, i % 10 == 0 ? 1 : hab::kNoTeam) << "clock 0, socket " << i;
  }
  // A frame counts for one second at most, so twelve updates are needed; a single update of 12
  // seconds would move the clock by only one.
  for (int s = 0; s < 12; ++s) scene.update(sockets, nullptr, true, 1.0f);
  EXPECT_EQ(scene.preview_clock_milliseconds(), 12'000u);
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint8_t expected = i == 11 ? hab::kNoTeam : (i % 2 == 1 ? 2 : 1);
    EXPECT_EQ(scene.grid().slots()[i].team, expected) << "12 s, socket " << i;
  }
  // The block beside socket 0 lit up in the first second of the cycle.
  EXPECT_NE(scene.entries()[0].state, HabLightingState::Dark);
  // Leaving the preview starts over.
  scene.update(sockets, nullptr, false, 0.0f);
  // Without preview and without a live state the scene resets, clearing the clock as well as the
  // intensities, with no fade.
  EXPECT_EQ(scene.preview_clock_milliseconds(), 0u);
  EXPECT_EQ(scene.entries()[0].current, (TeamIntensity{0, 0}));
}

TEST(HabLightingScene, PreviewStepsStopAtEverySecondBoundary) {
  // Socket 3 delivers from the fourth second of phase 0. A 1 s frame from
  // 2.5 s fades 500 ms towards nothing, sees the socket at 3 s and fades the
  // other 500 ms towards it.
  const std::vector<ArenaSocket> sockets{socket(3, 0, 0)};
  HabLightingScene scene = prepared(arena_of({hab_block(0)}));
  // The frames add up to 2.5 seconds, a point between two boundaries, so the next frame has to
  // cross one in its middle.
  for (const float f : {0.0f, 1.0f, 1.0f, 0.5f}) scene.update(sockets, nullptr, true, f);
  ASSERT_EQ(scene.preview_clock_milliseconds(), 2500u);
  ASSERT_EQ(scene.entries()[0].state, HabLightingState::Dark);
  scene.update(sockets, nullptr, true, 1.0f);
  EXPECT_EQ(scene.preview_clock_milliseconds(), 3500u);
  EXPECT_EQ(scene.entries()[0].state, HabLightingState::TeamOne);
  // Half of the new fade gives 600 * 500 / 1000 = 300. Handling the frame in one piece could not
  // give this: the block would be either still dark or fully lit.
  EXPECT_EQ(scene.entries()[0].current, (TeamIntensity{300, 0}));
}

TEST(HabLightingScene, MaterialCarriesSharesPhaseAndLevels) {
  OneBlock b;
  b.place(355, 26, std::array{-401, 21});
  b.step(1.0f);
  ASSERT_EQ(b.entry().current, (TeamIntensity{216, 144}));
  // The argument is a position in the entries, and one past the last gives no material rather than
  // an error.
  const auto material = b.scene.material(0);
  ASSERT_TRUE(material.has_value());
  // The share is the current intensity divided by 1000, here 216 / 1000. The full second in the
  // step above ends the fade, so current and target agree.
  EXPECT_EQ(material->team_one_share, 0.216f);
  EXPECT_EQ(material->team_two_share, 0.144f);
  EXPECT_EQ(material->base, 0.28f);
  // The phase is 0 because the module index is 0, which cancels the multiplier.
  EXPECT_EQ(material->phase, 0u);
  EXPECT_EQ(material->levels, (std::array<std::uint8_t, 6>{3, 153, 38, 153, 2, 5}));
  EXPECT_FALSE(b.scene.material(1).has_value());

  // A dark block's levels are all zero.
  OneBlock dark;
  // No socket was placed, so although the state has two powered structures, none has a position to
  // reach the block from.
  dark.step(0.0f);
  EXPECT_EQ(dark.scene.material(0)->levels, (std::array<std::uint8_t, 6>{}));
}

}  // namespace

}  // namespace hab_lighting_test
