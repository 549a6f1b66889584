// Runs the real arena-frame program on the shipped default arena.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace arena_frame_test {
namespace {

const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";

qorv_testing::CapturedOutcome arena_frame(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-frame " + arguments);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(ArenaFrameProgram, PrintsTheLoadingFrame) {
  const auto loading = arena_frame("--loading");
  ASSERT_EQ(loading.status, 0) << loading.err;
  EXPECT_EQ(loading.out,
            "text id=1 rect=240,320,800,40 color=0x55D9D0FF size=24 line=32 weight=400 align=1 text=PREPARING ARENA\n"
            "text id=2 rect=240,365,800,40 color=0x86A0A6FF size=24 line=32 weight=400 align=1 text=ESC TO QUIT\n");
}

TEST(ArenaFrameProgram, RefusesWhatItCannotRead) {
  EXPECT_EQ(arena_frame("").status, 2);
  EXPECT_EQ(arena_frame("/nonexistent/arena.json").status, 2);
  EXPECT_EQ(arena_frame(kArena + " --focus 1 2").status, 2);
  EXPECT_EQ(arena_frame(kArena + " --focus 1 2 x").status, 2);
}

TEST(ArenaFrameProgram, PublishesTheDefaultArena) {
  const auto frame = arena_frame(kArena);
  ASSERT_EQ(frame.status, 0) << frame.err;
  const auto modules = lines_starting(frame.out, "mesh id=0x1");
  EXPECT_EQ(modules.size(), 14u);
  // Without a focus no module is visible yet.
  for (const auto& line : modules) EXPECT_TRUE(line.ends_with(" visible=0")) << line;

  // Each hangar module shows all but its team panels and is followed by its
  // overlay, which shows only those.
  std::istringstream in(frame.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::size_t hangars = 0;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i].find(" mask=0xFFFFFFEFFFFC03FF ") == std::string::npos) continue;
    ++hangars;
    EXPECT_TRUE(all[i].starts_with("mesh id=0x1")) << all[i];
    EXPECT_TRUE(all[i + 1].starts_with("mesh id=0x400000000000000")) << all[i + 1];
    EXPECT_NE(all[i + 1].find(" mask=0x000000100003FC00 "), std::string::npos) << all[i + 1];
    // The overlay is the same mesh but for its identity and part mask.
    const auto body = [](const std::string& line) {
      const auto from = line.find(" model=");
      return line.substr(from, line.find(" mask=") - from);
    };
    EXPECT_EQ(body(all[i]), body(all[i + 1]));
  }
  EXPECT_EQ(hangars, 2u);
  EXPECT_EQ(lines_starting(frame.out, "mesh id=0x4000000000000001 ").size(), 1u);
  EXPECT_EQ(lines_starting(frame.out, "mesh id=0x4000000000000002 ").size(), 1u);

  EXPECT_EQ(lines_starting(frame.out, "mesh id=0x8000000000000000 model=models/modules/space-skybox.glb ").size(), 1u);
  // Conduits long enough to draw, numbered by their segment from 0x2000000000000001.
  const auto conduits = lines_starting(frame.out, "mesh id=0x20000000000");
  EXPECT_FALSE(conduits.empty());
  for (const auto& line : conduits) EXPECT_NE(line.find(" model=models/modules/power-conduit.glb "), std::string::npos);
  EXPECT_EQ(lines_starting(frame.out, "light id=0x9000000000000001 kind=2 ").size(), 1u);
  EXPECT_EQ(lines_starting(frame.out, "light id=0x9000000000000002 kind=3 ").size(), 1u);
  EXPECT_EQ(lines_starting(frame.out, "light id=0xA").size(), 30u);
  EXPECT_EQ(lines_starting(frame.out, "terrain id=0x0000000000000001").size(), 1u);
  EXPECT_EQ(lines_starting(frame.out, "practical-lights compiled=30 dropped=0").size(), 1u);
  // The same arena gives the same frame.
  EXPECT_EQ(arena_frame(kArena).out, frame.out);
}

// Each module stands centred on its turned footprint, whose lower corner is
// the module's world position.
TEST(ArenaFrameProgram, ModulesStandOnTheirFootprintCorners) {
  const auto arena = qorv_arena_data::arena::prepare(qorv_testing::read_text(kArena));
  ASSERT_TRUE(arena);
  const auto frame = arena_frame(kArena);
  ASSERT_EQ(frame.status, 0) << frame.err;
  const auto& data = arena->data;
  for (const auto& module : data.modules) {
    const bool odd = (module.rotation_quarter_turns & 1u) != 0;
    const std::int64_t across = odd ? module.footprint_height_cells : module.footprint_width_cells;
    const std::int64_t along = odd ? module.footprint_width_cells : module.footprint_height_cells;
    // Twice the centre, in whole units, then halved into the printed float.
    const auto half = [](std::int64_t twice) {
      return twice % 2 == 0 ? std::to_string(twice / 2) : std::to_string(twice / 2) + ".5";
    };
    char id[32];
    std::snprintf(id, sizeof id, "mesh id=0x%016llX ", 0x1000000000000001ull + module.index);
    const auto lines = lines_starting(frame.out, id);
    ASSERT_EQ(lines.size(), 1u) << id;
    const std::string pos = " pos=" + half(2 * std::int64_t{module.world_x} + across * data.tile_size) + "," +
                            std::to_string(module.world_y) + "," +
                            half(2 * std::int64_t{module.world_z} + along * data.tile_size) + " ";
    EXPECT_NE(lines[0].find(pos), std::string::npos) << lines[0] << " wants" << pos;
  }
}

TEST(ArenaFrameProgram, AFocusShowsTheModulesAroundIt) {
  const auto frame = arena_frame(kArena + " --focus 96 0 64");
  ASSERT_EQ(frame.status, 0) << frame.err;
  std::size_t visible = 0;
  for (const auto& line : lines_starting(frame.out, "mesh id=0x1")) visible += line.ends_with(" visible=1") ? 1 : 0;
  EXPECT_GT(visible, 0u);
}

}  // namespace

}  // namespace arena_frame_test
