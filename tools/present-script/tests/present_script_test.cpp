// The real present-script program (Game's entry, the desktop host, the
// presentation bridge) on Mesa's software device under the test's virtual X
// server, with the validation layer on, at 320 x 180 and the low tier:
// entities kept, replaced, hidden and shown again; baked terrain written here
// and drawn; refused light identities; lights whose identities share their
// low 32 bits. Runs in build/, whose assets/ is the runtime asset root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_presentation_testing/terrain_writer.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "script_runs.h"

namespace present_script_test {
namespace {

namespace fs = std::filesystem;
namespace qp = qorv_presentation;

const fs::path kGoldens = QORV_PRESENT_SCRIPT_GOLDENS;

using present_script_tests::Finished;
using present_script_tests::lines_with;
using present_script_tests::run_script;

// Both streams are searched because a validation message may land on either. The checks are
// non-fatal, so one call reports both streams.
void expect_no_validation_message(const Finished& r) {
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

// The temporary stream closes at the end of the statement, so the file is complete before the
// program is started on it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A bare JSON member without the frame's braces. Each test joins it to other members with commas
// and adds the braces itself.
constexpr const char* kCamera = R"("camera":{"eye":[0,3.5,8],"target":[0,0,0],"fov":45,"near":0.1,"far":100})";
constexpr const char* kLight =
    R"("lights":[{"id":1,"kind":"directional","direction":[-0.4,-1,-0.3],"colour":[1,1,1],"intensity":2}])";

// Walks two mesh identities through five frames and checks the program's own count of entities for
// each. Position and colour changes reuse an entity. A changed asset under the same id destroys
// the old one and creates another, and a hidden mesh is kept but no longer counted in entities.
TEST(PresentScript, EntitiesAreKeptReplacedHiddenAndShownAgain) {
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "script.json";
  const std::string a = R"({"id":1,"asset":"models/cube.glb","position":[-1,0,0]})";
  const std::string moved = R"({"id":1,"asset":"models/cube.glb","position":[-2,0,0],"colour":"0xFF8040FF"})";
  const std::string hidden = R"({"id":1,"asset":"models/cube.glb","position":[-2,0,0],"visible":false})";
  const std::string b = R"({"id":2,"asset":"models/cube.glb","position":[1,0,0]})";
  const std::string replaced = R"({"id":2,"asset":"models/plane.glb","position":[1,0,0]})";
  const auto frame = [&](const std::string& first, const std::string& second) {
    return std::string("{") + kCamera + "," + kLight + R"(,"meshes":[)" + first + "," + second + "]}";
  };
  // Frame 1 moves and recolours mesh 1, frame 2 turns mesh 2 from a cube into a plane, frame 3
  // hides mesh 1 and frame 4 shows it again. Each step changes one mesh, so a wrong count points
  // to one transition.
  write_text(script, R"({"frames":[)" + frame(a, b) + "," + frame(moved, b) + "," + frame(moved, replaced) + "," +
                         frame(hidden, replaced) + "," + frame(moved, replaced) + "]}");
  const Finished r = run_script(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  const std::vector<std::string> expected = {
      "[present-script] frame=0 entities=2 created=2 reused=0 destroyed=0",
      "[present-script] frame=1 entities=2 created=0 reused=2 destroyed=0",
      "[present-script] frame=2 entities=2 created=1 reused=1 destroyed=1",
      "[present-script] frame=3 entities=1 created=0 reused=2 destroyed=0",
      "[present-script] frame=4 entities=2 created=0 reused=2 destroyed=0"};
  // The whole list is compared, so a missing, extra or reordered frame line fails too. In frame 3,
  // entities=1 beside reused=2 shows the hidden mesh was retained, which is why frame 4 creates
  // nothing.
  EXPECT_EQ(lines_with(r.out, "[present-script] "), expected) << r.out << r.err;
  EXPECT_NE(r.out.find("[runtime-exit] reason=product-exit-request"), std::string::npos) << r.out;
}

// A 24 x 24 terrain of 500 mm cells with a ridge, its per-vertex material a
// warm yellow.
void write_terrain(const fs::path& path) {
  qp::BakedTerrainDescriptor d = qorv_presentation_testing::terrain_grid(24, 24, qp::BakedTerrainMaterialKind::Weights);
  auto heights = std::make_shared<std::vector<std::int32_t>>();
  for (std::uint32_t r = 0; r < 24; ++r) {
    for (std::uint32_t c = 0; c < 24; ++c) {
      // The height depends on the column alone, so the ridge is straight: column 0 gives 0, column
      // 12 gives 12 and column 23 gives 1, or 0, 1800 and 150 mm after scaling.
      const int ridge = 12 - std::abs(static_cast<int>(c) - 12);
      heights->push_back(ridge * 150);
    }
  }
  d.min_height = 0;
  // The declared range has to follow the samples above: the crest at column 12 is 12 * 150 = 1800.
  // Change both together.
  d.max_height = 12 * 150;
  d.heights = heights;
  // Twelve cells of 500 make 6000, which cancels this origin and puts the crest at 0, under the
  // cube that the test hangs at a height of 2.6.
  d.origin = {-6000, -6000};
  d.cell_spacing = 500;
  auto weights = std::make_shared<std::vector<std::uint8_t>>();
  for (std::uint32_t v = 0; v < 24 * 24; ++v) {
    // Four bytes for each vertex, the same everywhere, 24 * 24 * 4 = 2304 in all.
    for (const std::uint8_t byte : {230, 190, 60, 200}) weights->push_back(byte);
  }
  d.material.weights = weights;
  const auto bytes = qorv_presentation_testing::write_terrain_bytes(d);
  ASSERT_TRUE(bytes.has_value());
  // Binary mode keeps the bytes from newline translation on platforms that do it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<std::streamsize>(bytes->size()));
}

TEST(PresentScript, BakedTerrainIsDrawn) {
  qorv_testing::ScratchDirectory dir;
  const fs::path terrain = dir.path() / "ridge.qvbt";
  write_terrain(terrain);
  const fs::path script = dir.path() / "script.json";
  const std::string camera = R"("camera":{"eye":[0,7,10],"target":[0,0,0],"fov":50,"near":0.1,"far":100})";
  // The path goes into the JSON unescaped, so it must hold no quote or backslash.
  const std::string frame = std::string("{") + camera + "," + kLight + R"(,"terrain":[{"id":7,"qvbt":")" +
                            terrain.string() +
                            R"("}],"meshes":[{"id":1,"asset":"models/cube.glb","position":[0,2.6,0],"scale":[0.6,0.6,0.6]}]})";
  write_text(script, R"({"frames":[)" + frame + "," + frame + "," + frame + "]}");
  const Finished r = run_script(script, {{"TESSIVAR_FRAME_EXPORT", "1"},
                                         {"TESSIVAR_CAPTURE_PATH", (dir.path() / "frame.bmp").string()},
                                         {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
                                         {"TESSIVAR_CAPTURE_FPS", "60"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  // The terrain and the cube count as one entity each. Naming the same terrain file again in later
  // frames reuses its entity.
  const std::vector<std::string> expected = {"[present-script] frame=0 entities=2 created=2 reused=0 destroyed=0",
                                             "[present-script] frame=1 entities=2 created=0 reused=2 destroyed=0",
                                             "[present-script] frame=2 entities=2 created=0 reused=2 destroyed=0"};
  EXPECT_EQ(lines_with(r.out, "[present-script] "), expected) << r.out << r.err;

  const fs::path exported = dir.path() / "frame.bmp";
  ASSERT_TRUE(fs::exists(exported)) << r.err;
  const fs::path golden = kGoldens / "ridge-terrain.bmp";
  // Regeneration copies the new picture over the golden before the comparison at the end, so in
  // that mode only the pixel probes below judge the picture.
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::create_directories(kGoldens);
    fs::copy_file(exported, golden, fs::copy_options::overwrite_existing);
  }
  const auto picture = qorv_testing::read_bmp(exported);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);
  // The terrain's warm yellow fills the lower middle of the view; the sky
  // corner is the clear colour.
  const auto corner = qorv_testing::probe_pixel(*picture, 2, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 30) << "corner";
  // Left of the centre and below the middle of the 320 x 180 picture, clear of the cube at x = 0.
  const auto ground = qorv_testing::probe_pixel(*picture, 100, 120);
  EXPECT_GT(ground[0], 60) << int(ground[0]) << "," << int(ground[1]) << "," << int(ground[2]);
  // Red well above blue tells the terrain's own colour from a neutral grey surface that is merely
  // lit.
  EXPECT_GT(ground[0], ground[2] + 30) << int(ground[0]) << "," << int(ground[1]) << "," << int(ground[2]);
  EXPECT_EQ(qorv_testing::golden_mismatch(exported, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/present_script_tests "
                                          "--gtest_filter=PresentScript.BakedTerrainIsDrawn"),
            "");
}

// The two lights differ in position and share only id 5, so the identity alone causes the refusal.
// The run must end before any frame line is printed.
TEST(PresentScript, RepeatedRawLightIdentitiesEndTheRun) {
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "script.json";
  write_text(script, std::string(R"({"frames":[{)") + kCamera + R"(,"rawLights":[
      {"id":5,"kind":"point","position":[0,1,0],"range":4},
      {"id":5,"kind":"point","position":[1,1,0],"range":4}]}]})");
  const Finished r = run_script(script);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("[presentation] duplicate application light identity\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[runtime-exit] reason=presentation-capture-failure"), std::string::npos) << r.out;
  EXPECT_TRUE(lines_with(r.out, "[present-script] ").empty()) << r.out;
}

// The ids are 2^32 + 7 and 2 * 2^32 + 7, so cut to 32 bits both would be 7. Counting two sources
// shows that the full identities are kept apart.
TEST(PresentScript, LightsSharingTheirLowBitsStayTwoSources) {
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "script.json";
  write_text(script, std::string(R"({"frames":[{)") + kCamera + R"(,"lights":[
      {"id":4294967303,"kind":"point","position":[-1,1,0],"range":6,"intensity":3},
      {"id":8589934599,"kind":"point","position":[1,1,0],"range":6,"intensity":3}],
      "meshes":[{"id":1,"asset":"models/cube.glb"}]}]})");
  const Finished r = run_script(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  const std::vector<std::string> lines = lines_with(r.out, "[local-lighting] ");
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // The space after the 2 keeps a count such as 20 from matching.
  EXPECT_NE(lines[0].find(" source=2 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" valid=1"), std::string::npos) << lines[0];
}

}  // namespace

}  // namespace present_script_test
