// The tooling's free camera over small hand-drawn arenas and over the default
// arena with a relay underpass added to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_celestial/compiler.h"
#include "qorv_game_product/tooling/preview_camera.h"
#include "../support/runtime_arenas.h"

namespace preview_camera_test {
namespace {

namespace ad = qorv_arena_data;
using qorv_game_product::Camera;
using qorv_game_product::Vec3;
using qorv_game_product::tooling::HeldKeys;
using qorv_game_product::tooling::kPlaytestDistanceFactor;
using qorv_game_product::tooling::kPreviewCameraError;
using qorv_game_product::tooling::PreviewCameraMode;
using qorv_game_product::tooling::PreviewCameraSession;
using qorv_game_product::tooling::select_walk_cell;
using qorv_game_product::tooling::underpass_pose;
using qorv_game_product::tooling::walkable_world;
using Mode = PreviewCameraMode;

// An absolute tolerance, in world units or degrees alike. Checks on lengths rebuilt from an eye
// and a target, or on angles taken back from a direction, pass a wider one because rounding grows
// there.
constexpr float kTolerance = 1e-3f;
// The codes index bits in HeldKeys, so their size matters: the letters and digits equal their
// ASCII values and fall in word 1, the arrows fall in word 4 and shift in word 5.
constexpr std::uint32_t kRight = 262, kLeft = 263, kDown = 264, kUp = 265;
constexpr std::uint32_t kA = 65, kD = 68, kE = 69, kQ = 81, kS = 83, kW = 87;
constexpr std::uint32_t kShift = 340;
constexpr std::uint32_t kOne = 49, kTwo = 50, kThree = 51;

// Packs key codes into 64-bit words, the code's quotient picking the word and its remainder the
// bit: W, 87, becomes bit 23 of word 1, and shift, 340, bit 20 of word 5. Repeating a code is
// harmless, since bits are only set.
HeldKeys keys(std::initializer_list<std::uint32_t> codes) {
  HeldKeys held{};
  for (const std::uint32_t code : codes) held[code / 64] |= std::uint64_t{1} << (code % 64);
  return held;
}

// An arena drawn one string per grid row (row 0 first, columns along x):
// '.' walkable, 'x' walkable but blocked, '#' neither.
ad::PreparedArena drawn_arena(std::initializer_list<std::string_view> rows, std::uint32_t tile) {
  // Needs at least one row, and rows as long as the first: the first row alone fixes the width,
  // and a longer one would set bits beyond the columns the grid has.
  ad::PreparedArena arena;
  auto& data = arena.data;
  data.grid_width = static_cast<std::uint32_t>(rows.begin()->size());
  data.grid_height = static_cast<std::uint32_t>(rows.size());
  data.tile_size = tile;
  auto& navigation = data.navigation;
  navigation.width = data.grid_width;
  navigation.height = data.grid_height;
  // Rounds up to whole words of 32 columns: 4 columns take one word, 33 take two. Each row starts
  // on a new word.
  navigation.words_per_row = (data.grid_width + 31) / 32;
  navigation.walkable_words.assign(std::size_t{navigation.words_per_row} * navigation.height, 0);
  // Copied while still all zero, so both planes have the same size and start with no bit set.
  navigation.blocked_words = navigation.walkable_words;
  std::uint32_t row = 0;
  for (const std::string_view cells : rows) {
    for (std::uint32_t column = 0; column < cells.size(); ++column) {
      // Word and bit of one cell. With 33 columns, column 32 of row 1 lies in word 1 * 2 + 1 = 3,
      // bit 0.
      const std::size_t word = std::size_t{row} * navigation.words_per_row + column / 32;
      const std::uint64_t bit = std::uint64_t{1} << (column % 32);
      // An 'x' sets its bit in both planes, so a reader that looks at the walkable plane alone
      // would take a blocked cell for open ground.
      if (cells[column] != '#') navigation.walkable_words[word] |= bit;
      if (cells[column] == 'x') navigation.blocked_words[word] |= bit;
    }
    ++row;
  }
  return arena;
}

// A W x H grid of T-unit cells with nothing walkable.
ad::PreparedArena empty_arena(std::uint32_t width, std::uint32_t height, std::uint32_t tile) {
  // The navigation grid keeps its defaults. That is enough for the poses which depend only on grid
  // size, tile size and modules.
  ad::PreparedArena arena;
  arena.data.grid_width = width;
  arena.data.grid_height = height;
  arena.data.tile_size = tile;
  return arena;
}

// A module covering one cell, with its rotation left at the default. The choke test shows that the
// position is the footprint's low corner, not its centre: at a tile of 24, a module at 120 has its
// centre at 132.
ad::ArenaModule module_at(ad::ArenaModuleLayer layer, std::int32_t x, std::int32_t z) {
  ad::ArenaModule module;
  module.layer = layer;
  module.world_x = x;
  module.world_z = z;
  module.footprint_width_cells = 1;
  module.footprint_height_cells = 1;
  return module;
}

// Prepares the document again on each call and returns it by value, so a test can add modules or
// underpasses to its own copy without touching another test.
ad::PreparedArena default_arena() {
  return ad::arena::prepare(qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena))
      .value();
}

// Compares axis by axis, so a failure names the axis that is off instead of only a distance.
void expect_near(const Vec3& actual, const Vec3& expected, float tolerance = kTolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "axis " << i;
}

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The camera of one frame, which must pass.
Camera frame(PreviewCameraSession& session, const ad::PreparedArena& arena, const HeldKeys& held = {},
             float dt = 0.0f) {
  // The default time step of 0 lets a test press a mode key, or place a pose, without any movement
  // mixed in. After a failed frame the caller gets a default camera, so the test reports the error
  // and goes on.
  const auto camera = session.update(arena, held, dt);
  EXPECT_TRUE(camera) << "the frame failed with " << camera.error();
  return camera.value_or(Camera{});
}

// The time step has to be checked before keys, mode or pose are touched. The refused frame holds 1
// and W, which would otherwise enter fly and move, so any early write would show in one of the
// fields below.
TEST(PreviewCamera, FrameTimesBelowZeroOrNotFiniteFailAndChangeNothing) {
  const auto arena = drawn_arena({"....", "...."}, 10);
  for (const float dt : {-0.01f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(dt);
    PreviewCameraSession session;
    const auto refused = session.update(arena, keys({kOne, kW}), dt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPreviewCameraError);
    EXPECT_EQ(session.mode, Mode::Orbit);
    EXPECT_FALSE(session.mode_ready);
    EXPECT_EQ(session.number_keys_held, (std::array<bool, 5>{})) << "the refused frame's keys are not remembered";
    EXPECT_EQ(session.position, (Vec3{}));
    // The same key in the next good frame is still a fresh press.
    frame(session, arena, keys({kOne}), 0.0f);
    EXPECT_EQ(session.mode, Mode::Fly);
  }
}

TEST(PreviewCamera, NumberKeysActOnTheirPressOnlyAndTheLowestWins) {
  const auto arena = drawn_arena({"....", "...."}, 10);
  PreviewCameraSession session;
  frame(session, arena);
  EXPECT_EQ(session.mode, Mode::Orbit);

  frame(session, arena, keys({kOne}));
  ASSERT_EQ(session.mode, Mode::Fly);
  const Vec3 entered = session.position;
  // Moves the camera away from the entry pose while 1 stays down. If a held key counted as a
  // press, the three frames that follow would put the camera back at that pose.
  frame(session, arena, keys({kOne, kW}), 0.5f);
  const Vec3 moved = session.position;
  EXPECT_NE(moved, entered);
  for (int i = 0; i < 3; ++i) frame(session, arena, keys({kOne}), 0.1f);
  EXPECT_EQ(session.position, moved) << "holding 1 entered fly once; the pose was not placed again";

  frame(session, arena, keys({kTwo, kThree}));
  EXPECT_EQ(session.mode, Mode::Orbit) << "2 and 3 pressed together: the lower number";
  frame(session, arena, keys({kTwo, kThree}));
  EXPECT_EQ(session.mode, Mode::Orbit) << "3 was held the frame before: no press";
  // Lets go of 3 while keeping 2 down, so that in the next frame only 3 changes from up to down.
  frame(session, arena, keys({kTwo}));
  frame(session, arena, keys({kTwo, kThree}));
  EXPECT_EQ(session.mode, Mode::Walk) << "3 pressed again while 2 stays held";
  // 52 and 53 continue the run from 49 for key 1, so these are the 4 and 5 keys.
  frame(session, arena, keys({52}));
  EXPECT_EQ(session.mode, Mode::Inspect);
  frame(session, arena, keys({53}));
  EXPECT_EQ(session.mode, Mode::Celestial);
}

TEST(PreviewCamera, LensAndFarPlane) {
  // The far plane is five times E, the longer grid side in world units, but at least 4000. A 10 by
  // 6 grid of 10 gives 5 * 100 = 500, raised to 4000; 48 cells of 24 give 1152, and so 5760. The
  // last row needs the width capped before it is used as a signed number, and 2^31 - 1 rounds to
  // 2^31 as a float.
  const struct {
    std::uint32_t width, height, tile;
    float far;
  } cases[] = {
      {10, 6, 10, 4000.0f},            // E = 100
      {100, 50, 10, 5000.0f},          // E = 1000
      {48, 32, 24, 5760.0f},           // the default arena's grid
      {0xFFFF'FFFFu, 1, 1, 5.0f * 2147483648.0f},  // W taken as 2^31 - 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    PreviewCameraSession session;
    const Camera camera = frame(session, empty_arena(c.width, c.height, c.tile));
    EXPECT_EQ(camera.far_distance, c.far);
    EXPECT_EQ(camera.near_distance, 0.5f);
    EXPECT_EQ(camera.field_of_view_degrees, 58.0f);
    EXPECT_EQ(camera.last, 0.0f);
    EXPECT_FALSE(camera.up);
    EXPECT_EQ(camera.eye, session.position);
    EXPECT_EQ(camera.target, session.look_target);
  }
}

TEST(PreviewCamera, FlyPoseKeysAndFloor) {
  const auto arena = empty_arena(10, 6, 10);  // E = 100
  PreviewCameraSession session;
  frame(session, arena, keys({kOne}));
  // Centred on the grid along x (10 * 10 / 2 = 50) and standing before its z = 0 edge. A yaw of 90
  // faces +z, so the camera looks back over the arena.
  expect_near(session.position, {50.0f, 62.0f, -42.0f});
  EXPECT_EQ(session.fly_yaw, 90.0f);
  EXPECT_EQ(session.fly_pitch, -34.0f);
  // In fly mode the look target is a point one unit ahead of the eye, so it has to move whenever
  // position, yaw or pitch does.
  EXPECT_NEAR(length(minus(session.look_target, session.position)), 1.0f, kTolerance);

  // Level the view (34 / 65 s of up arrow), then the moves, facing +z.
  frame(session, arena, keys({kUp}), 34.0f / 65.0f);
  EXPECT_NEAR(session.fly_pitch, 0.0f, kTolerance);
  Vec3 before = session.position;
  // Half a second gives 20 units, a speed of 40 a second. Shift triples it, hence the 60 in the
  // next step, and triples the climb with E too: 45 in half a second.
  frame(session, arena, keys({kW}), 0.5f);
  expect_near(minus(session.position, before), {0.0f, 0.0f, 20.0f});
  before = session.position;
  frame(session, arena, keys({kS, kShift}), 0.5f);
  expect_near(minus(session.position, before), {0.0f, 0.0f, -60.0f});
  before = session.position;
  frame(session, arena, keys({kD}), 0.5f);
  expect_near(minus(session.position, before), {-20.0f, 0.0f, 0.0f});
  before = session.position;
  frame(session, arena, keys({kA, kE, kShift}), 0.5f);
  expect_near(minus(session.position, before), {60.0f, 45.0f, 0.0f});

  // The 100 second frames overshoot each limit by far, so the checks see the clamp itself and can
  // ask for exact equality.
  frame(session, arena, keys({kQ}), 100.0f);
  EXPECT_EQ(session.position[1], 2.0f) << "Q stops at a height of 2";
  frame(session, arena, keys({kUp}), 100.0f);
  EXPECT_EQ(session.fly_pitch, 84.0f);
  frame(session, arena, keys({kDown}), 100.0f);
  EXPECT_EQ(session.fly_pitch, -84.0f);
  // Right adds to the yaw in fly: 90 + 65 = 155. Walk turns the opposite way.
  frame(session, arena, keys({kRight}), 1.0f);
  EXPECT_NEAR(session.fly_yaw, 155.0f, kTolerance);
}

TEST(PreviewCamera, OrbitDistanceAndPitchClamps) {
  const auto arena = empty_arena(10, 6, 10);  // E = 100
  PreviewCameraSession session;
  frame(session, arena);
  expect_near(session.look_target, {50.0f, 1.2f, 30.0f});
  // The starting distance is the session's distance factor times E, here 72 for E = 100.
  EXPECT_NEAR(session.distance, 72.0f, kTolerance);
  EXPECT_NEAR(length(minus(session.position, session.look_target)), 72.0f, 1e-2f);

  const struct {
    HeldKeys held;
    float distance, pitch;
  } clamps[] = {
      {keys({kW, kUp}), 28.0f, 78.0f},
      {keys({kS, kDown}), 220.0f, 8.0f},
      {keys({61}), 28.0f, 8.0f},  // equal, like W
      {keys({45}), 220.0f, 8.0f},  // minus, like S
  };
  // The cases share one session, in order. Each 100 second frame drives its value to a limit
  // whatever came before, but the last two rows hold no arrow key, so their pitch of 8 is the one
  // the second row left.
  for (const auto& c : clamps) {
    frame(session, arena, c.held, 100.0f);
    EXPECT_NEAR(session.distance, c.distance, kTolerance);
    EXPECT_EQ(session.pitch, c.pitch);
    EXPECT_NEAR(length(minus(session.position, session.look_target)), c.distance, 0.05f);
  }
  const float yaw = session.yaw;
  // A lowers the yaw by 58 degrees in a second. Two seconds of right arrow then add 116, which
  // ends 58 above the start.
  frame(session, arena, keys({kA}), 1.0f);
  EXPECT_NEAR(session.yaw, yaw - 58.0f, kTolerance);
  frame(session, arena, keys({kRight}), 2.0f);
  EXPECT_NEAR(session.yaw, yaw + 58.0f, kTolerance);

  // The distance stands at 220 from the last clamp case, so getting 72 back shows that it is
  // worked out afresh from the arena, not restored from the value before.
  session.distance = 0.0f;
  frame(session, arena);
  EXPECT_NEAR(session.distance, 72.0f, kTolerance) << "a distance not above 0 is set again";

  // The factor is read when the pose is first placed, so it has to be set before the first frame.
  // On the same arena it gives 52 in place of 72.
  PreviewCameraSession playtest{.distance_factor = kPlaytestDistanceFactor};
  frame(playtest, arena);
  EXPECT_NEAR(playtest.distance, 52.0f, kTolerance);
}

TEST(PreviewCamera, WalkableWorldPoints) {
  const auto arena = drawn_arena({".x#", "..."}, 10);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The 3 by 2 grid of 10 covers x from 0 up to but not including 30, and z likewise to 20. A
  // point at -0.01 must not be cut toward zero into cell 0, and NaN or infinity must be turned
  // away before any conversion to a cell index.
  const struct {
    float x, z;
    bool walkable;
  } points[] = {
      {5, 5, true},          {0, 0, true},       {15, 5, false} /* blocked */, {25, 5, false},
      {29.99f, 19.99f, true}, {30, 5, false},     {5, 20, false},              {-0.01f, 5, false},
      {5, -0.01f, false},     {nan, 5, false},    {5, inf, false},             {inf, 5, false},
  };
  for (const auto& p : points) EXPECT_EQ(walkable_world(arena, p.x, p.z), p.walkable) << p.x << ", " << p.z;

  // Planes shorter than the grid and a navigation grid narrower than the
  // arena's: the cells they miss are not walkable.
  auto cut = arena;
  // Leaves the word of row 0 only, while the grid still has two rows. (5, 15) lies in row 1, whose
  // word is gone.
  cut.data.navigation.walkable_words.resize(1);
  EXPECT_TRUE(walkable_world(cut, 5, 5));
  EXPECT_FALSE(walkable_world(cut, 5, 15));
  auto narrow = drawn_arena({"....", "...."}, 10);
  // The plane still holds the bit for column 3, because the row's word is unchanged. Only a check
  // against the navigation width can reject x = 35.
  narrow.data.navigation.width = 3;
  EXPECT_TRUE(walkable_world(narrow, 25, 5));
  EXPECT_FALSE(walkable_world(narrow, 35, 5));
}

TEST(PreviewCamera, WalkStartCell) {
  // (0, 3) is walkable but walled in to the east; (2, 2) has the nearest
  // clear run three cells wide and four long toward +x, (6, 2) toward -x;
  // the three open rows leave none along z.
  const auto walled = drawn_arena({"########", "##.....#", "##.....#", ".#.....#", "########"}, 10);
  // A clear run counts four cells ahead of the start, each with open cells on both sides. Toward
  // +x, (2, 2) has columns 3 to 6 ahead. Toward -x, (5, 2) is nearer to (0, 3) but has only
  // columns 4, 3 and 2 ahead, so (6, 2) is chosen.
  const struct {
    std::int32_t dc, dr;
    std::array<std::uint32_t, 2> cell;
  } headings[] = {
      {0, 0, {0, 3}},   // no heading: the nearest walkable cell
      {1, 0, {2, 2}},   // the nearest with a clear run
      {-1, 0, {6, 2}},
      {0, -1, {0, 3}},  // no clear run that way: the nearest
  };
  for (const auto& h : headings) {
    EXPECT_EQ(select_walk_cell(walled, 0, 3, h.dc, h.dr), h.cell) << h.dc << ", " << h.dr;
  }
  // (1, 0) and (0, 1) are equally far from (0, 0), so the answer depends on the search order
  // alone.
  const auto tie = drawn_arena({"#.", ".#"}, 10);
  EXPECT_EQ(select_walk_cell(tie, 0, 0, 0, 0), (std::array<std::uint32_t, 2>{1, 0})) << "rows first on a tie";
  const auto nothing = drawn_arena({"#x#", "###"}, 10);
  // With no usable cell the starting cell comes back unchanged, even though it is not walkable
  // itself. Callers can't take the result as proof of open ground.
  EXPECT_EQ(select_walk_cell(nothing, 2, 1, 1, 0), (std::array<std::uint32_t, 2>{2, 1}));

  // Entering walk from the initial (zero) position on an arena without a
  // walkable cell: column 0, row 0; from beyond the grid: clamped into it.
  PreviewCameraSession session;
  frame(session, nothing, keys({kThree}));
  // The walker stands at the centre of its cell, at an eye height of 0.38 tiles: 3.8 for a tile of
  // 10.
  expect_near(session.position, {5.0f, 3.8f, 5.0f});
  EXPECT_EQ(session.fly_pitch, -10.0f);
  PreviewCameraSession outside{.position = {1e9f, 0.0f, -50.0f}};
  // x = 1e9 is clamped to column 2, with its centre at 25, and z = -50 to row 0, with its centre
  // at 5.
  frame(outside, nothing, keys({kThree}));
  expect_near(outside.position, {25.0f, 3.8f, 5.0f});
  // The heading comes from the fly yaw: facing +x from (0, 3).
  PreviewCameraSession heading{.position = {5.0f, 0.0f, 35.0f}, .fly_yaw = 0.0f};
  frame(heading, walled, keys({kThree}));
  // (5, 35) lies in cell (0, 3), and a yaw of 0 gives the heading (1, 0). That selects (2, 2) as
  // in the table above, with its centre at (25, 25).
  expect_near(heading.position, {25.0f, 3.8f, 25.0f});
}

TEST(PreviewCamera, WalkSlidesAlongWalls) {
  // From the centre of cell (1, 1) a step forward and right at once heads
  // into +x and +z; the walls stop one or both parts.
  const struct {
    const char* name;
    std::initializer_list<std::string_view> rows;
    bool x_moves, z_moves;
  } walls[] = {
      {"open", {"....", "....", "....", "...."}, true, true},
      {"an x wall slides along z", {"..#.", "..#.", "..#.", "..#."}, false, true},
      {"a z wall slides along x", {"....", "....", "####", "...."}, true, false},
      {"a corner stops", {"..#.", "..#.", "####", "...."}, false, false},
  };
  for (const auto& w : walls) {
    SCOPED_TRACE(w.name);
    const auto arena = drawn_arena(w.rows, 10);
    // Four rows are too few for four clear cells ahead, so entering walk falls back to the nearest
    // walkable cell, which is (1, 1) itself. A larger grid could start the walker elsewhere and
    // upset the expected positions.
    PreviewCameraSession session{.position = {15.0f, 0.0f, 15.0f}, .fly_yaw = 90.0f};
    frame(session, arena, keys({kThree}));
    expect_near(session.position, {15.0f, 3.8f, 15.0f});
    // Facing +z, W steps +z and D steps -x; turn right (yaw 45) to head
    // between +x and +z with W alone.
    session.fly_yaw = 45.0f;
    frame(session, arena, keys({kW}), 0.5f);  // 8.75 along the heading
    // The part along each axis is about 6.19, which takes 15 to 21.19, past the cell edge at 20.
    // So the step really enters the walled column or row. A stopped axis keeps its 15 exactly and
    // does not creep up to the wall.
    const float step = 8.75f * std::sqrt(0.5f);
    EXPECT_NEAR(session.position[0], w.x_moves ? 15.0f + step : 15.0f, kTolerance);
    EXPECT_NEAR(session.position[2], w.z_moves ? 15.0f + step : 15.0f, kTolerance);
    EXPECT_NEAR(session.position[1], 3.8f, kTolerance);
  }
}

TEST(PreviewCamera, WalkKeysTurnAndStrafe) {
  const auto arena = drawn_arena({"......", "......", "......", "......", "......", "......"}, 10);
  PreviewCameraSession session{.position = {25.0f, 0.0f, 25.0f}, .fly_yaw = 90.0f};
  frame(session, arena, keys({kThree}));
  frame(session, arena, keys({kLeft}), 1.0f);
  EXPECT_NEAR(session.fly_yaw, 160.0f, kTolerance) << "left turns the walker the other way than the fly camera";
  // Turns back from 160 to 90, so the strafe and the step back below run along single axes.
  frame(session, arena, keys({kRight}), 1.0f);
  // Moves are measured from the position before them, so the test does not rest on the exact cell
  // that entering walk picks.
  Vec3 before = session.position;
  frame(session, arena, keys({kD}), 0.5f);  // facing +z, right is -x
  expect_near(minus(session.position, before), {-8.75f, 0.0f, 0.0f});
  before = session.position;
  frame(session, arena, keys({kS}), 0.5f);
  expect_near(minus(session.position, before), {0.0f, 0.0f, -8.75f});
  frame(session, arena, keys({kDown}), 100.0f);
  EXPECT_EQ(session.fly_pitch, -84.0f);
}

TEST(PreviewCamera, InspectTargetsAndClamps) {
  using L = ad::ArenaModuleLayer;
  // The platform comes first in its table yet loses to the structure, so layer decides before
  // order does. The target height, 0.58 tiles, is the same whether a module or the grid centre is
  // chosen.
  const struct {
    const char* name;
    std::initializer_list<ad::ArenaModule> modules;
    float x, z;
  } targets[] = {
      {"the first structure", {module_at(L::Platform, 1, 2), module_at(L::Structures, 30, 40)}, 30, 40},
      {"else the first that is no boundary", {module_at(L::Boundary, 1, 2), module_at(L::Cover, 7, 8)}, 7, 8},
      {"else the grid centre", {module_at(L::Boundary, 1, 2)}, 50, 30},
      {"without modules the grid centre", {}, 50, 30},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    auto arena = empty_arena(10, 6, 10);
    arena.data.modules = t.modules;
    // Setting the mode directly works because a new session has no pose placed yet: its first
    // frame places the one for that mode, with no number key pressed.
    PreviewCameraSession session{.mode = Mode::Inspect};
    frame(session, arena);
    expect_near(session.look_target, {t.x, 5.8f, t.z});
    EXPECT_EQ(session.yaw, -138.0f);
    EXPECT_EQ(session.pitch, 18.0f);
    EXPECT_NEAR(length(minus(session.position, session.look_target)), 31.5f, 1e-2f);
  }

  const auto arena = empty_arena(10, 6, 10);
  PreviewCameraSession session{.mode = Mode::Inspect};
  frame(session, arena);
  const struct {
    HeldKeys held;
    float distance, pitch;
  } clamps[] = {{keys({kW, kUp}), 13.5f, 72.0f}, {keys({kS, kDown}), 70.0f, 4.0f}};
  // Inspect has limits of its own, tighter than orbit's in distance: 13.5 to 70, with a pitch from
  // 4 to 72.
  for (const auto& c : clamps) {
    frame(session, arena, c.held, 100.0f);
    EXPECT_NEAR(session.distance, c.distance, kTolerance);
    EXPECT_EQ(session.pitch, c.pitch);
  }
}

// The default arena with a relay underpass whose route runs along (0.6, 0.8)
// in six samples, with a hard choke between two modules added to the module
// table and one enclosure index past it.
struct UnderpassArena {
  ad::PreparedArena arena = default_arena();
  UnderpassArena() {
    auto& modules = arena.data.modules;
    // Taken before the modules are added, so the enclosure list can name them by index however
    // long the default table is.
    const auto first_added = static_cast<std::uint32_t>(modules.size());
    auto turned = module_at(ad::ArenaModuleLayer::Cover, 104, 180);
    // At the arena's tile of 24 the turned footprint is 24 by 48, so its centre is (104 + 12, 180
    // + 24) = (116, 204). Ignoring the turn would give (128, 192) and move the choke.
    turned.footprint_width_cells = 2;  // one quarter turn: 1 x 2 cells on the grid
    turned.rotation_quarter_turns = 1;
    auto square = module_at(ad::ArenaModuleLayer::Cover, 120, 190);
    square.rotation_quarter_turns = 2;
    modules.push_back(turned);
    modules.push_back(square);
    ad::ArenaRelayUnderpass underpass;
    // Six samples 10 units apart at a height of -4, from (100, 200) to (130, 240).
    for (std::int32_t i = 0; i < 6; ++i) underpass.route_samples.push_back({"s", 100 + 6 * i, -4, 200 + 8 * i});
    underpass.relay_world_x = 115;
    underpass.relay_world_y = -4;
    underpass.relay_world_z = 220;
    underpass.archetype = ad::UnderpassArchetype::HardChoke;
    // The last index lies past the module table and has to be skipped, neither read nor counted in
    // the choke's average.
    underpass.enclosure_module_indices = {first_added, first_added + 1, 1'000'000};
    arena.data.relay_underpasses.push_back(underpass);
  }
  ad::ArenaRelayUnderpass& underpass() { return arena.data.relay_underpasses.front(); }
};

struct Pose {
  Vec3 position, look_target;
};

// Uses a new session each time, so the result is the mode's own starting pose and nothing carries
// over from an earlier view.
Pose placed(const ad::PreparedArena& arena, Mode mode) {
  PreviewCameraSession session{.mode = mode};
  frame(session, arena);
  return {session.position, session.look_target};
}

TEST(PreviewCamera, UnderpassViews) {
  UnderpassArena fixture;
  // View A stands 2 units back along the route from sample 2, (112, 216), and looks at it: 112 - 2
  // * 0.6 = 110.8. View B mirrors this from beyond sample 3. The relay view stands 44 back along
  // the route and 38 to its side: 115 - 44 * 0.6 - 38 * 0.8 = 58.2. The choke view stands 120
  // beyond the nearer end: 100 - 120 * 0.6 = 28.
  const struct {
    Mode mode;
    Pose pose;
  } views[] = {
      {Mode::UnderpassA, {{110.8f, 10.0f, 214.4f}, {112.0f, 6.0f, 216.0f}}},
      {Mode::UnderpassB, {{119.2f, 10.0f, 225.6f}, {118.0f, 6.0f, 224.0f}}},
      {Mode::UnderpassRelay, {{58.2f, 20.0f, 207.6f}, {115.0f, 11.0f, 220.0f}}},
      // Centres (116, 204) and (132, 202) put the choke at 236.8 along the
      // route, K = (110.08, 213.44); the first sample is the nearer end.
      {Mode::UnderpassChoke, {{28.0f, 88.0f, 104.0f}, {110.08f, 30.0f, 213.44f}}},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(qorv_game_product::tooling::camera_mode_name(v.mode));
    const Pose pose = placed(fixture.arena, v.mode);
    expect_near(pose.position, v.pose.position);
    expect_near(pose.look_target, v.pose.look_target);
  }

  // Modules moved up the route put the choke at 260, nearer the last sample
  // (130, 240): the camera stands beyond that end, K = (124, 232).
  auto& modules = fixture.arena.data.modules;
  const auto& enclosure = fixture.underpass().enclosure_module_indices;
  // Along (0.6, 0.8) the new centres lie at 260.8 and 259.2, on average 260. The route runs from
  // 220 to 270, so the choke is now 10 from the last sample and 40 from the first, and the camera
  // changes ends: 130 + 120 * 0.6 = 202.
  modules[enclosure[0]].world_x = 124;  // centre (136, 224)
  modules[enclosure[0]].world_z = 200;
  modules[enclosure[1]].world_x = 124;  // centre (136, 222)
  modules[enclosure[1]].world_z = 210;
  const Pose far_end = placed(fixture.arena, Mode::UnderpassChoke);
  expect_near(far_end.position, {202.0f, 88.0f, 336.0f});
  expect_near(far_end.look_target, {124.0f, 30.0f, 232.0f});

  // Six samples allow the indices 0 to 5, so 6 is the first one that must be refused.
  EXPECT_FALSE(underpass_pose(fixture.underpass().route_samples, 0, 1, 6)) << "a look index past the route";
}

TEST(PreviewCamera, UnderpassViewsFallBackToTheInspectPose) {
  const auto plain = default_arena();  // no relay underpass
  const auto inspect = placed(plain, Mode::Inspect);
  const auto& first_structure =
      *std::ranges::find(plain.data.modules, ad::ArenaModuleLayer::Structures, &ad::ArenaModule::layer);
  // Compared exactly: the module's whole-number position is used as it stands, without moving to
  // the footprint's centre, and the height is 0.58 of the 24-unit tile.
  EXPECT_EQ(inspect.look_target, (Vec3{static_cast<float>(first_structure.world_x), 0.58f * 24.0f,
                                       static_cast<float>(first_structure.world_z)}));

  UnderpassArena short_route;
  short_route.underpass().route_samples.resize(3);
  UnderpassArena open_flank;
  open_flank.underpass().archetype = ad::UnderpassArchetype::OpenFlank;
  UnderpassArena one_inside;
  // Removes one real module. What remains is the other one and the index past the table, so a
  // count of list entries would still say two where only one centre exists.
  one_inside.underpass().enclosure_module_indices.erase(one_inside.underpass().enclosure_module_indices.begin());
  const struct {
    const char* name;
    // The table points at the fixtures above, so they have to outlive the loop.
    const ad::PreparedArena* arena;
    std::initializer_list<Mode> fallen_back;
  } cases[] = {
      {"no underpass", &plain, {Mode::UnderpassA, Mode::UnderpassB, Mode::UnderpassRelay, Mode::UnderpassChoke}},
      {"three samples", &short_route.arena,
       {Mode::UnderpassA, Mode::UnderpassB, Mode::UnderpassRelay, Mode::UnderpassChoke}},
      {"open flank", &open_flank.arena, {Mode::UnderpassChoke}},
      {"one enclosure module in the table", &one_inside.arena, {Mode::UnderpassChoke}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Mode mode : c.fallen_back) {
      SCOPED_TRACE(qorv_game_product::tooling::camera_mode_name(mode));
      const Pose pose = placed(*c.arena, mode);
      // Exact equality is right here: a fallback takes the same path as the inspect mode, so even
      // its rounding must agree.
      EXPECT_EQ(pose.position, inspect.position);
      EXPECT_EQ(pose.look_target, inspect.look_target);
    }
  }
  EXPECT_NE(placed(open_flank.arena, Mode::UnderpassA).position, inspect.position) << "the end views need no choke";
}

TEST(PreviewCamera, CelestialViewLooksAtTheSecondBodyWhenThereAreTwo) {
  auto arena = empty_arena(10, 6, 10);
  // Indexed by the number of bodies, so the loop tests one sky of each size and ends once it has
  // met both a single body and a pair.
  bool seen[3] = {};
  for (std::int64_t seed = 1; seed < 400 && !(seen[1] && seen[2]); ++seed) {
    const auto sky = qorv_celestial::compile_map_seed(seed);
    if (seen[sky.bodies.size()]) continue;
    seen[sky.bodies.size()] = true;
    SCOPED_TRACE(seed);
    // The view works out its sky from this seed, so it has to match the one compiled above for the
    // bodies to agree.
    arena.data.artifact.presentation_seed = seed;
    PreviewCameraSession session{.mode = Mode::Celestial};
    frame(session, arena);
    expect_near(session.position, {50.0f, 72.0f, 30.0f});
    const auto& body = sky.bodies.size() >= 2 ? sky.bodies[1] : sky.bodies[0];
    const Vec3 look = minus(session.look_target, session.position);
    constexpr float kDegrees = 57.29578f;
    // The arcsine gives the elevation only because the look direction has length 1.
    EXPECT_NEAR(std::asin(look[1]) * kDegrees, body.elevation, 1e-2f);
    const float yaw = std::atan2(look[2], look[0]) * kDegrees;
    // Azimuth and yaw run in opposite senses, with azimuth 0 at yaw 90. The remainder removes
    // whole turns: for an azimuth of 300, 90 - 300 = -210, while the arctangent gives 150, and the
    // difference of 360 folds to 0.
    EXPECT_NEAR(std::remainder(yaw - (90.0f - body.azimuth), 360.0f), 0.0f, 1e-2f);
  }
  EXPECT_TRUE(seen[1] && seen[2]) << "skies of one and of two bodies";
}

TEST(PreviewCamera, MaterialDetailPoseAndLens) {
  auto arena = empty_arena(10, 6, 10);
  PreviewCameraSession centre{.mode = Mode::MaterialDetail};
  const Camera camera = frame(centre, arena);
  EXPECT_EQ(camera.field_of_view_degrees, 48.0f);
  expect_near(centre.look_target, {50.0f, 1.2f, 30.0f});
  expect_near(centre.position, {35.5f, 5.8f, 20.0f});

  // The cover module comes first but is passed over for the structure. The eye keeps its offset of
  // -14.5 in x and -10 in z from whichever target is used.
  arena.data.modules = {module_at(ad::ArenaModuleLayer::Cover, 3, 4),
                        module_at(ad::ArenaModuleLayer::Structures, 60, 70)};
  PreviewCameraSession structure{.mode = Mode::MaterialDetail};
  frame(structure, arena);
  expect_near(structure.look_target, {60.0f, 2.0f, 70.0f});
  expect_near(structure.position, {45.5f, 5.8f, 60.0f});

  // With a tile size of 0 the eye falls on the target: the camera is refused.
  PreviewCameraSession flat{.mode = Mode::MaterialDetail};
  const auto refused = flat.update(empty_arena(10, 6, 0), {}, 0.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPreviewCameraError);
}

TEST(PreviewCamera, FixedViewsHoldTheirPoseUnderMovementKeys) {
  // Uses the arena with the underpass because without one the underpass modes would show the
  // inspect pose, and the test would not reach their own.
  UnderpassArena fixture;
  const HeldKeys moving = keys({kW, kA, kE, kUp, kLeft, kShift, 61});
  for (const Mode mode : {Mode::Celestial, Mode::UnderpassA, Mode::UnderpassB, Mode::UnderpassRelay,
                          Mode::UnderpassChoke, Mode::MaterialDetail}) {
    SCOPED_TRACE(qorv_game_product::tooling::camera_mode_name(mode));
    PreviewCameraSession session{.mode = mode};
    const Camera placed_camera = frame(session, fixture.arena);
    // One second with movement, turn and zoom keys held, compared as a whole camera, so the lens
    // and planes must hold still as well as the pose.
    EXPECT_EQ(frame(session, fixture.arena, moving, 1.0f), placed_camera);
  }
}

TEST(PreviewCamera, WalkingTheDefaultArenaStaysOnWalkableGround) {
  const auto arena = default_arena();
  PreviewCameraSession session;
  frame(session, arena);
  frame(session, arena, keys({kThree}));
  ASSERT_EQ(session.mode, Mode::Walk);
  EXPECT_TRUE(walkable_world(arena, session.position[0], session.position[2]));
  const HeldKeys strides[] = {keys({kW}), keys({kW, kD}), keys({kLeft, kW}), keys({kS, kA}), keys({kRight, kW})};
  float travelled = 0.0f;
  for (int i = 0; i < 400; ++i) {
    const Vec3 before = session.position;
    // Each stride lasts 40 frames, or 4 seconds, and the list of five is run through twice in 400
    // frames. Turning while walking sends the walker at walls from many angles.
    frame(session, arena, strides[(i / 40) % 5], 0.1f);
    travelled += length(minus(session.position, before));
    ASSERT_TRUE(walkable_world(arena, session.position[0], session.position[2])) << "frame " << i;
    // Exact equality over all the frames requires the height to be set from the tile size, not
    // built up from steps that could drift.
    ASSERT_EQ(session.position[1], 0.38f * 24.0f);
  }
  // A walker that never moved would pass every check in the loop, so this asks for more than one
  // tile of travel in total.
  EXPECT_GT(travelled, 24.0f) << "the walker went somewhere";
}

}  // namespace
}  // namespace preview_camera_test
