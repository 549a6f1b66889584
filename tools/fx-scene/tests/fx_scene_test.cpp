// The real fx-scene product in the desktop host on Mesa's software device
// under the test's virtual X server, validation layer on, at 320 x 180 and
// the low tier: the weapon-effect and explosion capacities, particles on
// their lanes, a beam and a row of tracers compared with an approved
// picture, and an explosion's flash that lights only what lies within its
// range. Runs in build/, whose assets/ is the runtime asset root.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace fx_scene_test {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

Finished run_scene(const fs::path& scene, const Environment& environment = {}) {
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/fx-scene", scene.string()};
  options.directory = QORV_BUILD_DIR;
  qorv_testing::use_test_window(options, 320, 180);
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

std::string line_with(const std::string& text, const std::string& prefix) {
  for (const std::string& l : qorv_testing::ChildProcess::lines(text)) {
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return "";
}

void expect_clean(const Finished& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

constexpr const char* kCamera = R"("camera":{"eye":[0,0,10],"target":[0,0,0]})";

TEST(FxScene, WeaponEffectsBeyondTheQuadCapacity) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{\"frames\":3,") + kCamera +
                        R"(,"entities":[{"id":1,"kind":3,"count":300,"step":[0.01,0,0],"size":0.2}]})");
  const Finished r = run_scene(scene);
  expect_clean(r);
  // 44 of 300 quads are refused every frame.
  EXPECT_EQ(line_with(r.out, "[fx-scene] weapon-fx"), "[fx-scene] weapon-fx used=256 peak=256 capacity=256 rejected=132")
      << r.out;
}

TEST(FxScene, ExplosionsBeyondTheEventCapacity) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{\"frames\":3,") + kCamera +
                        R"(,"entities":[{"id":100,"kind":9,"count":70,"step":[0.1,0,0],"scale":[2,1,1]}]})");
  const Finished r = run_scene(scene, {{"QORV_EXPLOSION_ACCESSIBILITY", "reduced-flash"}});
  expect_clean(r);
  EXPECT_NE(r.out.find("[explosion-fx] accessibility=1 eventCapacity=64\n"), std::string::npos) << r.out;
  EXPECT_EQ(line_with(r.out, "[fx-scene] explosion-fx"),
            "[fx-scene] explosion-fx live=64 peak=64 capacity=64 submitted=64 expired=0 rejected=6")
      << r.out;
}

TEST(FxScene, ParticlesOnBothLanes) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{\"frames\":4,") + kCamera + R"(,"emitters":[
    {"id":1,"capacity":512,"rate":2000,"lifetime":1,"velocityMin":[-1,1,0],"velocityMax":[1,2,0]},
    {"id":2,"shaders":"hangar_materialization","texture":"textures/missing.png","capacity":64,"position":[2,0,0]}]})");
  const Finished r = run_scene(scene);
  expect_clean(r);
  // The unreadable texture is reported and the emitter drawn with white.
  EXPECT_NE(r.err.find("path=\"assets/textures/missing.png\""), std::string::npos) << r.err;
  const std::string particles = line_with(r.out, "[fx-scene] particles");
  EXPECT_NE(particles.find("lane=mixed emitterCandidates=2 capacity=576 "), std::string::npos) << particles;
  EXPECT_NE(particles.find(" compactionEmitters=1 directDraws=1 indirectDraws=1 barrierCommands=3 "
                           "barrierBufferEntries=9 valid=1"),
            std::string::npos)
      << particles;
  EXPECT_EQ(line_with(r.out, "[fx-scene] pfx-cache"), "[fx-scene] pfx-cache pipelines=2 materials=2 capacityRejects=0")
      << r.out;

  const Finished direct = run_scene(scene, {{"QORV_PARTICLE_SUBMISSION", "direct"}});
  expect_clean(direct);
  const std::string line = line_with(direct.out, "[fx-scene] particles");
  EXPECT_NE(line.find("lane=direct "), std::string::npos) << line;
  EXPECT_NE(line.find(" submitted=576 "), std::string::npos) << line;
  EXPECT_NE(line.find(" valid=1"), std::string::npos) << line;
}

TEST(FxScene, ABeamAndARowOfTracersMatchTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{\"frames\":3,") + kCamera + R"(,"entities":[
    {"id":1,"kind":7,"position":[-4,1.5,0],"velocity":[1,0,0],"scale":[1,1,8],"size":0.3,"colour":[0.2,0.6,1],"intensity":2},
    {"id":10,"kind":1,"count":5,"position":[-3,-1.5,0],"step":[1.5,0,0],"velocity":[0,8,0],"length":1.5,"size":0.2,"colour":[1,0.5,0.1],"intensity":3}]})");
  const Finished r = run_scene(scene, {{"TESSIVAR_FRAME_EXPORT", "1"},
                                       {"TESSIVAR_CAPTURE_PATH", (dir.path() / "frame.bmp").string()},
                                       {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
                                       {"TESSIVAR_CAPTURE_FPS", "60"}});
  expect_clean(r);
  EXPECT_EQ(line_with(r.out, "[fx-scene] weapon-fx"), "[fx-scene] weapon-fx used=10 peak=10 capacity=256 rejected=0");
  const fs::path frame = dir.path() / "frame.bmp";
  const fs::path golden = fs::path(QORV_FX_SCENE_GOLDENS) / "beam-and-tracers.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/fx_scene_tests "
                                          "--gtest_filter=FxScene.ABeamAndARowOfTracersMatchTheApprovedPicture"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  // The corner is dark; the beam across the upper half is blue; a tracer
  // below the middle is orange.
  const auto corner = qorv_testing::probe_pixel(*picture, 2, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 30);
  const auto beam = qorv_testing::probe_pixel(*picture, 160, 66);
  EXPECT_GT(beam[2], beam[0]) << int(beam[0]) << "," << int(beam[1]) << "," << int(beam[2]);
  EXPECT_GT(beam[2], 60);
  const auto tracer = qorv_testing::probe_pixel(*picture, 160, 120);
  EXPECT_GT(tracer[0], tracer[2]) << int(tracer[0]) << "," << int(tracer[1]) << "," << int(tracer[2]);
}

// An explosion's flash is a point light with a range of 1: beside a cube it
// lights the cube's near face, and the sky sphere, a far wall and the cube's
// far side look exactly as they do without it. The frame is the first, in
// which the explosion appears at full strength (its age is 0), so the
// picture does not depend on the machine's speed.
TEST(FxScene, AFlashLightsOnlyWhatLiesWithinItsRange) {
  qorv_testing::ScratchDirectory dir;
  const std::string scenery = R"({"frames":1,"camera":{"eye":[0,1.5,6],"target":[0,0,0]},"entities":[
    {"id":1,"model":"models/modules/space-skybox.glb","scale":[60,60,60]},
    {"id":2,"model":"models/cube.glb"},
    {"id":3,"model":"models/cube.glb","position":[-5,0,-12],"scale":[8,8,0.5]})";
  const auto picture = [&](const std::string& name, const std::string& entities) {
    const fs::path scene = dir.path() / (name + ".json");
    write_text(scene, scenery + entities + "]}");
    const fs::path frame = dir.path() / (name + ".bmp");
    const Finished r = run_scene(scene, {{"TESSIVAR_FRAME_EXPORT", "1"},
                                         {"TESSIVAR_CAPTURE_PATH", frame.string()},
                                         {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / (name + ".txt")).string()},
                                         {"TESSIVAR_CAPTURE_FPS", "60"}});
    expect_clean(r);
    return frame;
  };
  // A profile-3 explosion (the brightest flash, magenta) 0.3 in front of the
  // cube's face and 0.4 beside its right edge.
  const fs::path lit = picture("flash", R"(,{"id":10,"kind":12,"position":[0.9,0.2,0.8],"scale":[0.25,1,1]})");
  const fs::path dark = picture("dark", "");

  const fs::path golden = fs::path(QORV_FX_SCENE_GOLDENS) / "flash-beside-a-cube.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(lit, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(lit, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/fx_scene_tests "
                                          "--gtest_filter=FxScene.AFlashLightsOnlyWhatLiesWithinItsRange"),
            "");
  const auto with = qorv_testing::read_bmp(lit);
  const auto without = qorv_testing::read_bmp(dark);
  ASSERT_TRUE(with.has_value());
  ASSERT_TRUE(without.has_value());
  const auto rgb = [](const std::array<std::uint8_t, 4>& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  };
  // Out of range: two corners of the sky, the wall, the far side of the
  // cube's face.
  for (const auto& [x, y] : {std::pair{300u, 20u}, {20u, 160u}, {110u, 60u}, {150u, 95u}}) {
    const auto a = qorv_testing::probe_pixel(*with, x, y);
    const auto b = qorv_testing::probe_pixel(*without, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 2) << x << "," << y << ": " << rgb(a) << " against " << rgb(b);
  }
  // The near part of the face turns the flash's magenta.
  const auto near_face = qorv_testing::probe_pixel(*with, 170, 90);
  const auto unlit = qorv_testing::probe_pixel(*without, 170, 90);
  EXPECT_GE(near_face[0], unlit[0] + 60) << rgb(near_face) << " against " << rgb(unlit);
  EXPECT_GE(near_face[2], unlit[2] + 60) << rgb(near_face) << " against " << rgb(unlit);
  EXPECT_GT(near_face[0], near_face[1] + 40) << rgb(near_face);
}

}  // namespace

}  // namespace fx_scene_test
