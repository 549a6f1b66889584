// Directional shadows through the real present-script program (Game's entry,
// the desktop host, the presentation bridge) on Mesa's software device under
// the test's virtual X server, validation layer on, at 320 x 180 with the
// frame rate capped: a cube held over a wide plane under one sun at the high
// tier darkens the floor beneath it; with QORV_SHADOWS=off, or at the low
// tier, the same floor is lit alike; a script's shadow focus sizes the
// shadow's volume around it. Runs in build/, whose assets/ is the runtime
// asset root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "script_runs.h"

namespace present_script_shadow_test {
namespace {

namespace fs = std::filesystem;
using present_script_tests::Environment;

const fs::path kGoldens = QORV_PRESENT_SCRIPT_GOLDENS;

using present_script_tests::Finished;

// A 20-metre cube 15 metres over a 120-metre plane, the sun slanting down
// from behind the camera's left; the camera looks down at the plane.
std::string script(const std::string& extra = "") {
  const std::string frame =
      R"({"camera":{"eye":[0,70,90],"target":[0,0,10],"fov":45,"near":1,"far":400},)"
      R"("lights":[{"id":1,"kind":"directional","direction":[0.5,-1,0.2],"colour":[1,1,1],"intensity":2}],)"
      R"("meshes":[{"id":1,"asset":"models/plane.glb","scale":[12,1,12],"colour":"0xC8C8C8FF"},)"
      R"({"id":2,"asset":"models/cube.glb","position":[0,25,0],"scale":[20,20,20]}])" +
      extra + "}";
  return R"({"frames":[)" + frame + "," + frame + "," + frame + "," + frame + "]}";
}

Finished run(const qorv_testing::ScratchDirectory& dir, const std::string& text, const Environment& environment) {
  const fs::path path = dir.path() / "script.json";
  qorv_testing::write_text(path, text);
  Environment all = {{"QORV_TARGET_FRAME_HZ", "30"},
                     {"TESSIVAR_FRAME_EXPORT", "1"},
                     {"TESSIVAR_CAPTURE_PATH", (dir.path() / "frame.bmp").string()},
                     {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
                     {"TESSIVAR_CAPTURE_FPS", "60"}};
  all.insert(all.end(), environment.begin(), environment.end());
  return present_script_tests::run_script(path, all);
}

void expect_clean(const Finished& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

int brightness(const qorv_testing::RgbaImage& picture, int x, int y) {
  const auto p = qorv_testing::probe_pixel(picture, x, y);
  return p[0] + p[1] + p[2];
}

// The floor's brightness in the cube's shadow (below and to the right of
// the cube, away from the sun) and in open light to the lower left.
struct Probes {
  int shaded = 0;
  int lit = 0;
};

Probes probes(const fs::path& exported) {
  const auto picture = qorv_testing::read_bmp(exported);
  EXPECT_TRUE(picture.has_value()) << exported;
  if (!picture) return {};
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 180u);
  return Probes{brightness(*picture, 185, 84), brightness(*picture, 60, 140)};
}

constexpr const char* kVolumeLine =
    "[shadow-volume] mode=arena radiusMetres=1100.000000 resolution=2048 minimumBias=0.000800000 "
    "slopeBias=0.002200000\n";

TEST(PresentScriptShadows, ACubeShadowsTheFloorAtTheHighTier) {
  qorv_testing::ScratchDirectory dir;
  const Finished r = run(dir, script(), {{"QORV_RENDER_QUALITY", "high"}});
  expect_clean(r);
  EXPECT_NE(r.out.find("[renderer] shadow submission=planned-vertex-instanced capacity=8192 stride=144 "
                       "bytes=1179648 cpuPlan=vulkan-call-free\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kVolumeLine), std::string::npos) << r.out;
  const fs::path exported = dir.path() / "frame.bmp";
  const Probes p = probes(exported);
  EXPECT_LT(p.shaded * 4, p.lit * 3) << "shaded " << p.shaded << " lit " << p.lit;
  const fs::path golden = kGoldens / "cube-shadow-high.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::copy_file(exported, golden, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(qorv_testing::golden_mismatch(exported, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/present_script_tests "
                                          "--gtest_filter=PresentScriptShadows.ACubeShadowsTheFloorAtTheHighTier"),
            "");
}

TEST(PresentScriptShadows, WithoutShadowsTheFloorIsLitAlike) {
  const Environment cases[] = {{{"QORV_RENDER_QUALITY", "high"}, {"QORV_SHADOWS", "off"}},
                               {{"QORV_RENDER_QUALITY", "low"}}};
  for (const Environment& environment : cases) {
    qorv_testing::ScratchDirectory dir;
    const Finished r = run(dir, script(), environment);
    expect_clean(r);
    EXPECT_EQ(r.out.find("[shadow-volume]"), std::string::npos) << r.out;
    const Probes p = probes(dir.path() / "frame.bmp");
    EXPECT_GT(p.lit, 60) << environment.back().second;
    EXPECT_NEAR(p.shaded, p.lit, 12) << environment.back().second;
  }
}

TEST(PresentScriptShadows, AShadowFocusSizesTheVolume) {
  qorv_testing::ScratchDirectory dir;
  const Finished r = run(dir, script(R"(,"shadowFocus":{"centre":[0,12,0],"radius":80})"),
                         {{"QORV_RENDER_QUALITY", "high"}});
  expect_clean(r);
  EXPECT_NE(r.out.find("[shadow-volume] mode=asset radiusMetres=80.000000 resolution=2048 minimumBias="),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kVolumeLine), std::string::npos) << r.out;
  const Probes p = probes(dir.path() / "frame.bmp");
  EXPECT_LT(p.shaded * 4, p.lit * 3) << "shaded " << p.shaded << " lit " << p.lit;

  // A focus the store refuses ends the update.
  const Finished refused =
      run(dir, script(R"(,"shadowFocus":{"centre":[0,0,0],"radius":1200})"), {{"QORV_RENDER_QUALITY", "low"}});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("[present-script] frame=0 refused shadowFocus"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace present_script_shadow_test
