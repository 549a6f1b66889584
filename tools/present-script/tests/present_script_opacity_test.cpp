// The frames' "opacity" member through the real present-script program
// (Game's entry, the desktop host, the bridge and the lighting block) on
// Mesa's software device with the validation layer, at 320 x 180 and the low
// tier: a cube fading out to black and back in is watched by the map-switch
// fade evidence on the presented frames, and an opacity the store refuses
// ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "script_runs.h"

namespace present_script_opacity_test {
namespace {

namespace fs = std::filesystem;

using present_script_tests::Finished;
using present_script_tests::lines_with;

// The GPU cases run paced, at 60 frames a second.
Finished run_script(const fs::path& script, present_script_tests::Environment environment) {
  environment.emplace_back("QORV_TARGET_FRAME_HZ", "60");
  return present_script_tests::run_script(script, environment);
}

// A cube over a plane under one directional light at each opacity.
std::string script_of(const std::vector<std::string>& opacities) {
  std::string frames;
  for (const std::string& opacity : opacities) {
    if (!frames.empty()) frames += ",";
    frames += R"({"opacity":)" + opacity +
              R"(,"camera":{"eye":[0,3.5,8],"target":[0,0,0],"fov":45,"near":0.1,"far":100},)"
              R"("lights":[{"id":1,"kind":"directional","direction":[-0.4,-1,-0.3],"intensity":2}],)"
              R"("meshes":[{"id":1,"asset":"models/cube.glb"},)"
              R"({"id":2,"asset":"models/plane.glb","position":[0,-1,0],"scale":[6,1,6]}]})";
  }
  return R"({"frames":[)" + frames + "]}";
}

TEST(PresentScriptOpacity, AFadeOutAndInPassesTheMapSwitchEvidence) {
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "fade.json";
  std::ofstream(script) << script_of({"1", "1", "0.75", "0.5", "0.25", "0", "0", "0.25", "0.5", "0.75", "1", "1"});
  // A frontend scenario is an acceptance candidate's.
  const Finished r = run_script(script, {{"TESSIVAR_CANDIDATE", "1"}, {"QORV_FRONTEND_SCENARIO", "map-switch-v1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  const std::vector<std::string> lines = lines_with(r.out, "[frontend-render-fade] ");
  const char* phases[] = {"opaque", "fade-out", "black", "fade-in", "restored"};
  ASSERT_EQ(lines.size(), 6u) << r.out;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i].rfind(std::string("[frontend-render-fade] phase=") + phases[i] + " frame=", 0), 0u)
        << lines[i];
    EXPECT_EQ(lines[i].find("submittedInstances=0"), std::string::npos) << lines[i];
  }
  // The bridge's opacity and the lighting block's, as published.
  EXPECT_NE(lines[1].find(" bridgeOpacity=0.750000 uboOpacity=0.750000 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" bridgeOpacity=0.000000 uboOpacity=0.000000 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" bridgeOpacity=0.250000 uboOpacity=0.250000 "), std::string::npos) << lines[3];
  EXPECT_EQ(lines[5].rfind("[frontend-render-fade] passed phases=5 frame=", 0), 0u) << lines[5];
}

TEST(PresentScriptOpacity, AnOpacityOutsideZeroToOneIsRefused) {
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "bright.json";
  std::ofstream(script) << script_of({"1", "1.5"});
  const Finished r = run_script(script, {});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("[present-script] frame=1 refused opacity\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[runtime-exit] reason=application-update-failure"), std::string::npos) << r.out;
  EXPECT_TRUE(lines_with(r.out, "[frontend-render-fade] ").empty()) << "silent without the scenario\n" << r.out;
}

}  // namespace
}  // namespace present_script_opacity_test
