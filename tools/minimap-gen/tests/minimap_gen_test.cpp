// The minimap pictures: where a small arena made here lands on each side's
// picture (sockets, hangars, module footprints turned a quarter, the grid
// reference's sectors, points beyond the grid); team B's picture is team A's
// turned half a turn; and the real program over the shipped arenas, whose
// checked-in pictures are its output byte for byte, twice the same, and its
// refusals of bad command lines and bad arenas.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minimap.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace minimap_gen_test {
namespace {

namespace fs = std::filesystem;
using minimap_gen::kHeight;
using minimap_gen::kWidth;
using minimap_gen::Side;

const std::string kTool = std::string(QORV_BIN_DIR) + "/minimap-gen";
const fs::path kSource = QORV_SOURCE_DIR;

// The colours docs/minimap-gen.md lists.
constexpr std::uint32_t kBackground = 0x0A1016FFu;
constexpr std::uint32_t kFloor = 0x111C26FFu;
constexpr std::uint32_t kSectorLine = 0x1C2B38FFu;
constexpr std::uint32_t kCover = 0x4C5E6CFFu;
constexpr std::uint32_t kRelay = 0x5CC8E8FFu;
constexpr std::uint32_t kPowerCore = 0xF2C14EFFu;
constexpr std::uint32_t kUtility = 0x97A6B0FFu;
constexpr std::uint32_t kTeamBHangar = 0x6A1B14FFu;
constexpr std::uint32_t kTeamBMarker = 0xFF1209FFu;

std::uint32_t pixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether `b` is `a` turned half a turn about the picture's centre.
::testing::AssertionResult half_turn(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (pixel(b, x, y) != pixel(a, kWidth - 1 - x, kHeight - 1 - y)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A PNG's RGBA pixels; its size must be the picture's.
std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& png) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* data = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (data == nullptr) throw std::runtime_error("not a PNG");
  std::vector<std::uint8_t> rgba(data, data + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(data);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_EQ(channels, 4);
  return rgba;
}

// A 100 m (x) by 60 m (z) arena of 10 m cells; team A's picture maps z
// across (11.25 + 277.5 z / 60) and x down (11.25 + 157.5 (1 - x / 100)).
qorv_arena_data::PreparedArenaData small_arena() {
  qorv_arena_data::PreparedArenaData arena;
  arena.grid_width = 10;
  arena.grid_height = 6;
  arena.tile_size = 10;
  const auto socket = [&](qorv_arena_data::ArenaSocketKind kind, int x, int z) {
    qorv_arena_data::ArenaSocket s;
    s.index = static_cast<std::uint32_t>(arena.sockets.size());
    s.kind = kind;
    s.world_x = x;
    s.world_z = z;
    arena.sockets.push_back(s);
  };
  socket(qorv_arena_data::ArenaSocketKind::PowerCore, 40, 30);  // (150, 105.75)
  socket(qorv_arena_data::ArenaSocketKind::Relay, 70, 15);      // (80.625, 58.5)
  socket(qorv_arena_data::ArenaSocketKind::Utility, -500, 60);  // beyond the grid: (288.75, 168.75)
  socket(qorv_arena_data::ArenaSocketKind::HangarRoot, 90, 30);
  // A cover module of 2 by 1 cells turned a quarter: 10 m along x, 20 m
  // along z from (0, 0): pixels 11.25 to 103.75 across, 153 to 168.75 down.
  qorv_arena_data::ArenaModule cover;
  cover.layer = qorv_arena_data::ArenaModuleLayer::Cover;
  cover.footprint_width_cells = 2;
  cover.footprint_height_cells = 1;
  cover.rotation_quarter_turns = 1;
  arena.modules.push_back(cover);
  // Team B's hangar: its module (1 by 1 cells at (80, 0)) and its marker at
  // the objective (90, 30): (150, 27).
  qorv_arena_data::ArenaModule shell;
  shell.index = 1;
  shell.layer = qorv_arena_data::ArenaModuleLayer::Structures;
  shell.footprint_width_cells = 1;
  shell.footprint_height_cells = 1;
  shell.world_x = 80;
  arena.modules.push_back(shell);
  qorv_arena_data::ArenaHangar hangar;
  hangar.team_slot = "team-b";
  hangar.module_index = 1;
  hangar.root_socket_index = 3;
  hangar.compiled_objective_world_x = 90;
  hangar.compiled_objective_world_z = 30;
  arena.hangars.push_back(hangar);
  return arena;
}

TEST(MinimapDrawing, EachThingLandsAtItsMapPixelOnEachSide) {
  const qorv_arena_data::PreparedArenaData arena = small_arena();
  const auto a = minimap_gen::draw(arena, Side::TeamA);
  const auto b = minimap_gen::draw(arena, Side::TeamB);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(a->size(), std::size_t{kWidth} * kHeight * 4);

  struct Row {
    const char* what;
    int x, y;  // on team A's picture; team B's is at (299 - x, 179 - y)
    std::uint32_t colour;
  };
  const Row rows[] = {
      {"margin", 5, 5, kBackground},
      {"margin below the arena", 150, 170, kBackground},
      {"floor", 200, 130, kFloor},
      {"the power core's centre", 150, 105, kPowerCore},
      {"the power core's edge", 147, 105, kPowerCore},
      {"beyond the power core", 145, 105, kFloor},
      {"inside the relay's ring", 80, 58, kFloor},
      {"the relay's ring", 83, 58, kRelay},
      {"the utility beyond the grid, at its corner", 288, 168, kUtility},
      {"the cover module turned a quarter", 50, 160, kCover},
      {"past the cover module's 10 m along x", 50, 150, kFloor},
      {"past the cover module's 20 m along z", 108, 160, kFloor},
      {"team B's hangar marker", 150, 24, kTeamBMarker},
      {"team B's hangar marker's core", 150, 27, kTeamBHangar},
      {"team B's hangar module", 40, 35, kTeamBHangar},
      // Sectors are 50 m: x = 50 falls on the edge between rows 89 and 90,
      // z = 50 inside column 242.
      {"sector line at x = 50, above", 30, 89, kSectorLine},
      {"sector line at x = 50, below", 30, 90, kSectorLine},
      {"beside the sector line", 30, 88, kFloor},
      {"sector line at z = 50", 242, 120, kSectorLine},
      {"beside it", 241, 120, kFloor},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pixel(*a, row.x, row.y), row.colour) << "team A, " << row.what;
    EXPECT_EQ(pixel(*b, kWidth - 1 - row.x, kHeight - 1 - row.y), row.colour) << "team B, " << row.what;
  }
  EXPECT_TRUE(half_turn(*a, *b));
}

TEST(MinimapDrawing, AGridWithoutExtentIsRefused) {
  qorv_arena_data::PreparedArenaData arena = small_arena();
  arena.tile_size = 0;
  const auto refused = minimap_gen::draw(arena, Side::TeamA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the arena grid has no extent");
  arena.tile_size = 1'000'000;
  arena.grid_width = 4'000'000;
  EXPECT_EQ(minimap_gen::draw(arena, Side::TeamB).error(), "the arena grid is larger than the minimap can draw");
}

// A scratch folder of this test, emptied first.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("minimap-gen-test-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<fs::path> shipped_arenas() {
  std::vector<fs::path> arenas;
  for (const fs::path& file : qorv_testing::files_below(kSource / "assets" / "maps")) {
    if (file.filename().string().ends_with(".runtime-arena.json")) arenas.push_back(file);
  }
  return arenas;
}

TEST(MinimapGen, TheShippedPicturesAreTheProgramsOutputAndTwoRunsAgree) {
  const std::vector<fs::path> arenas = shipped_arenas();
  ASSERT_FALSE(arenas.empty());
  const fs::path first = scratch("first");
  const fs::path second = scratch("second");
  for (const fs::path& arena : arenas) {
    SCOPED_TRACE(arena.string());
    const std::string id = arena.filename().string().substr(0, arena.filename().string().find('.'));
    for (const fs::path& out : {first, second}) {
      const auto run = qorv_testing::run_captured(kTool + " " + arena.string() + " " + out.string());
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, (out / (id + "-team-a.png")).string() + "\n" + (out / (id + "-team-b.png")).string() + "\n");
    }
    for (const std::string side : {"team-a", "team-b"}) {
      const std::string name = id + "-" + side + ".png";
      const auto written = qorv_testing::read_file(first / name);
      EXPECT_EQ(written, qorv_testing::read_file(second / name)) << name << ": two runs differ";
      EXPECT_EQ(written, qorv_testing::read_file(kSource / "assets" / "ui" / "minimaps" / name))
          << "regenerate with: build/bin/minimap-gen " << arena.string() << " assets/ui/minimaps";
    }
  }
  fs::remove_all(first);
  fs::remove_all(second);
}

TEST(MinimapGen, TheShippedTeamBPictureIsTeamAsTurnedHalfATurn) {
  const auto a = decoded(qorv_testing::read_file(kSource / "assets/ui/minimaps/rift-crucible-team-a.png"));
  const auto b = decoded(qorv_testing::read_file(kSource / "assets/ui/minimaps/rift-crucible-team-b.png"));
  EXPECT_TRUE(half_turn(a, b));
  // Team A's base lies at low x, at the bottom of its picture: its hangar
  // marker (84, 396) centred at (154.3, 157.2), team B's (1068, 396) at
  // (154.3, 22.8); three pixels towards the middle both are marker.
  EXPECT_EQ(pixel(a, 154, 154), 0x0AF238FFu);
  EXPECT_EQ(pixel(a, 154, 25), kTeamBMarker);
}

TEST(MinimapGen, BadCommandLinesAndArenasAreRefused) {
  const fs::path dir = scratch("refusals");
  const std::string rift = (kSource / "assets/maps/rift-crucible.runtime-arena.json").string();
  std::string text = qorv_testing::read_text(rift);
  const std::string id = "\"arenaId\":\"rift-crucible\"";
  ASSERT_NE(text.find(id), std::string::npos);
  text.replace(text.find(id), id.size(), "\"arenaId\":\"maps/rift\"");
  std::ofstream(dir / "nested.json") << text;
  std::ofstream(dir / "broken.json") << "{\"arenaId\":";
  std::ofstream(dir / "empty.json") << "{}";

  struct Row {
    std::string arguments;
    int status;
    std::string error;  // the start of standard error
  };
  const std::string d = dir.string();
  const Row rows[] = {
      {"", 2, "usage: minimap-gen ARENA.json OUT-DIR"},
      {rift, 2, "usage: minimap-gen ARENA.json OUT-DIR"},
      {rift + " " + d + " extra", 2, "usage: minimap-gen ARENA.json OUT-DIR"},
      {d + "/missing.json " + d, 2, "minimap-gen: " + d + "/missing.json: "},
      {d + " " + d, 2, "minimap-gen: " + d + ": "},
      {d + "/broken.json " + d, 1, "minimap-gen: " + d + "/broken.json: "},
      {d + "/empty.json " + d, 1, "minimap-gen: " + d + "/empty.json: "},
      {d + "/nested.json " + d, 1, "minimap-gen: " + d + "/nested.json: the arena id \"maps/rift\" holds a '/'"},
      {rift + " " + d + "/absent", 2, "minimap-gen: " + d + "/absent/rift-crucible-team-a.png: cannot be written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const auto run = qorv_testing::run_captured(kTool + " " + row.arguments);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_TRUE(run.err.starts_with(row.error)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Nothing was written by a refused run.
  EXPECT_FALSE(fs::exists(dir / "rift-crucible-team-a.png"));
  EXPECT_FALSE(fs::exists(dir / "maps"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace minimap_gen_test
