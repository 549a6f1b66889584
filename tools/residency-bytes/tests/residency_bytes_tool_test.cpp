// Runs the real residency-bytes program on terrain and compiled model files
// written by the test writers: summaries, refusals with their statuses, and
// cancellation at a given poll.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_presentation_testing/compiled_model_writer.h"
#include "qorv_presentation_testing/terrain_writer.h"
#include "qorv_testing/process.h"

namespace residency_bytes_tool_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_presentation;
using qorv_presentation_testing::TextureEntry;

// QORV_BIN_DIR has to be defined by the build as a string literal. The path is joined unquoted
// into the command lines below.
const std::string kTool = std::string(QORV_BIN_DIR) + "/residency-bytes";

// The scratch directory is named by process id, so test processes running side by side keep apart.
// Tests within one process share the path, and SetUp empties it first so that nothing left by an
// earlier process with the same id is read.
class ResidencyBytesTool : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("qorv-residency-bytes-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before the path is handed to the tool. Writing a name again truncates the old
  // file, as SummarisesTerrain does with "t".
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = scratch_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // A sparse file of `size` zero bytes: no disk or memory is spent on it.
  std::string sparse(const std::string& name, std::uint64_t size) {
    const fs::path path = scratch_ / name;
    // The file must exist before resize_file can grow it, so an empty one is created here.
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, size);
    return path.string();
  }

  std::string terrain(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                      BakedTerrainMaterialKind kind) {
    return write(name, *qorv_presentation_testing::write_terrain_bytes(
                           qorv_presentation_testing::terrain_grid(columns, rows, kind)));
  }

  fs::path scratch_;
};

// Sets just these four fields and leaves the rest of the entry at its defaults. The order is slot,
// profile, width, height: texture(3, 4, 8, 4) is slot 3, profile 4, 8 by 4.
TextureEntry texture(std::uint32_t slot, std::uint32_t profile, std::uint32_t width, std::uint32_t height) {
  TextureEntry t;
  t.slot = slot;
  t.profile = profile;
  t.width = width;
  t.height = height;
  return t;
}

// The same digest is expected for all three grids, so it does not vary with their size or
// material. Vertices are columns times rows and cells are one fewer each way: 5 by 3 gives 15
// vertices and 4 * 2 = 8 cells.
TEST_F(ResidencyBytesTool, SummarisesTerrain) {
  const std::string digest = "07e5c3a18f6d4b2907e5c3a18f6d4b2907e5c3a18f6d4b2907e5c3a18f6d4b29";
  struct Case {
    std::uint32_t columns, rows;
    BakedTerrainMaterialKind kind;
    std::string summary;
  };
  const Case cases[] = {
      {2, 2, BakedTerrainMaterialKind::None, "columns=2 rows=2 vertices=4 cells=1 material=none"},
      {5, 3, BakedTerrainMaterialKind::Weights, "columns=5 rows=3 vertices=15 cells=8 material=weights"},
      {4, 4, BakedTerrainMaterialKind::Textured, "columns=4 rows=4 vertices=16 cells=9 material=textured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    const auto run = qorv_testing::run_captured(kTool + " terrain " + terrain("t", c.columns, c.rows, c.kind));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "ok digest=" + digest + " " + c.summary + "\n");
  }
}

TEST_F(ResidencyBytesTool, SummarisesModels) {
  const std::vector<std::uint8_t> glb(20, 7);
  const std::string file = write(
      "m", qorv_presentation_testing::write_compiled_model(glb, {texture(0, 1, 8, 4), texture(3, 4, 8, 4)}));
  const auto run = qorv_testing::run_captured(kTool + " model " + file);
  // Both textures are 8 by 4, which halves through 4 by 2 and 2 by 1 to 1 by 1: four mips and 32 +
  // 8 + 2 + 1 = 43 texels. The terms 172 and 344 are 43 * 4 and 43 * 8, the 20 is the glb, and the
  // whole sum is 600.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok textures=2 model=20 total=" + std::to_string(16 + 20 + 24 + 172 + 24 + 344) +
                         " slots=0,3 mips=4,4\n");
}

TEST_F(ResidencyBytesTool, RefusalsPrintTheirStatus) {
  std::vector<std::uint8_t> short_terrain(131, 0);
  const std::vector<std::uint8_t> glb(4, 1);
  // 40 * 30 = 1,200 vertices, enough to go past element 1,024. The --cancel-at 3 case needs that
  // second poll inside the heights.
  const std::string big_terrain = terrain("big", 40, 30, BakedTerrainMaterialKind::None);
  const std::string model_file =
      write("model", qorv_presentation_testing::write_compiled_model(glb, {texture(0, 0, 64, 64)}));
  // Files one byte over the readers' bounds get the readers' own answers.
  const std::string huge_model = sparse("huge-model", kMaxCompiledModelFileBytes + 1);
  // Both oversize files are refused, but with different statuses: the model reader answers 1 and
  // the terrain reader 7, as the table below expects.
  const std::string huge_terrain = sparse("huge-terrain", kMaxTerrainBytes + 1);
  struct Case {
    std::string arguments;
    std::string status;
  };
  // Statuses are matched with their full text. The bad-slots model lists slot 2 before slot 1, and
  // the model file given to the terrain command shows that the content is checked against the
  // command.
  const Case cases[] = {
      {"terrain " + write("short", short_terrain), "7: resource bytes are invalid"},
      {"model " + write("bad-slots", qorv_presentation_testing::write_compiled_model(
                                         glb, {texture(2, 0, 1, 1), texture(1, 0, 1, 1)})),
       "7: resource bytes are invalid"},
      {"terrain " + model_file, "7: resource bytes are invalid"},
      // The first poll, then heights at element 0 and 1,024: the third call stops.
      {"terrain " + big_terrain + " --cancel-at 3", "8: resource preparation was cancelled"},
      {"model " + model_file + " --cancel-at 1", "8: resource preparation was cancelled"},
      {"model " + model_file + " --cancel-at 4", "8: resource preparation was cancelled"},
      {"model " + huge_model, "1: resource bytes exceed a size limit or could not be allocated"},
      {"terrain " + huge_terrain, "7: resource bytes are invalid"},
      // The reader polls before it weighs the bytes.
      {"model " + huge_model + " --cancel-at 1", "8: resource preparation was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = qorv_testing::run_captured(kTool + " " + c.arguments);
    // A refusal exits 1 and leaves standard output empty, so a caller never sees a partial
    // summary. Bad command lines exit 2 instead.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "residency-bytes: status=" + c.status + "\n");
  }
  // Cancelling after the last poll changes nothing.
  const auto late = qorv_testing::run_captured(kTool + " model " + model_file + " --cancel-at 9");
  // The same model is cancelled at poll 4 above and finishes here with 9, so its last poll comes
  // before the ninth. The terrain likewise finishes in fewer than 17 polls.
  EXPECT_EQ(late.status, 0) << late.err;
  const auto late_terrain = qorv_testing::run_captured(kTool + " terrain " + big_terrain + " --cancel-at 17");
  EXPECT_EQ(late_terrain.status, 0) << late_terrain.err;
}

TEST_F(ResidencyBytesTool, BadCommandLinesAreUsageErrors) {
  // The terrain file is valid, so where it is named the failure comes from the command word or the
  // option, not from the content. Polls count from 1, which makes 0 as wrong as -1 or x.
  const std::string file = terrain("t", 2, 2, BakedTerrainMaterialKind::None);
  for (const std::string& arguments :
       std::vector<std::string>{"", "terrain", "mesh " + file, "terrain " + file + " --cancel-at 0",
        "terrain " + file + " --cancel-at x", "terrain " + file + " --cancel-at", "terrain " + file + " --stop 3",
        "terrain " + file + " --cancel-at -1"}) {
    SCOPED_TRACE(arguments);
    const auto run = qorv_testing::run_captured(kTool + " " + arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("usage: residency-bytes")) << run.err;
  }
}

}  // namespace

}  // namespace residency_bytes_tool_test
