// The real render-policy program: quality over device facts (with the
// request names start-up reads), levels of detail, the camera's projection,
// a real settings.ini read and saved, and usage errors.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace render_policy_test {
namespace {

// Runs the built render-policy program as a child process and compares its exit status and output
// with fixed text, so a change in the printed format fails here just as a changed decision does.
// Every test goes through this helper, which drops any inherited QORV_RENDER_QUALITY before
// applying the assignments in `environment`, so the caller's shell cannot sway a result and a test
// can still set its own value. The tests do not depend on each other, but the steps inside the
// settings test do: each works on the file the earlier ones left.
qorv_testing::CapturedOutcome policy(const std::string& arguments, const std::string& environment = "") {
  return qorv_testing::run_captured("env -u QORV_RENDER_QUALITY " + environment + " " + std::string(QORV_BIN_DIR) +
                                    "/render-policy " + arguments);
}

// Ends in a space so that rows can append more options directly. The memory is 16 GiB, yet these
// facts alone do not fix the automatic tier: it is ultra at 1920x1080 and balanced in the
// 4096x2560 row.
const std::string kBigDevice =
    "--max2d 16384 --local-bytes 17179869184 --hdr-format 1 --blit 1 --depth-sampled 1 --samplers 16 ";

TEST(RenderPolicyTool, Quality) {
  struct Row {
    std::string arguments;
    std::string out;
  };
  // The bloom sizes follow from the framebuffer, not the scaled scene: each level halves both
  // sides, rounding down, at 8 bytes a pixel. For 1920x1080 the levels are 960x540, 480x270,
  // 240x135 and 120x67, in all 688440 pixels or 5507520 bytes. The 2560x1440 row has 1280x720 and
  // 640x360, which gives 9216000, although its scene is only 2304x1296 at scale 0.900.
  const Row rows[] = {
      {"--request auto " + kBigDevice + "--framebuffer 1920x1080",
       "requested=balanced automatic=ultra tier=ultra hdr=1 bloom=pyramid bloomLevels=4 bloomBytes=5507520 "
       "shadowMapSize=4096 features=0x000001ff fallback=0x00000000 sceneScale=1.000 sceneExtent=1920x1080\n"},
      {"--request high " + kBigDevice + "--framebuffer 2560x1440",
       "requested=high automatic=ultra tier=high hdr=1 bloom=pyramid bloomLevels=2 bloomBytes=9216000 "
       "shadowMapSize=2048 features=0x000001ff fallback=0x00000000 sceneScale=0.900 sceneExtent=2304x1296\n"},
      {"--request medium " + kBigDevice + "--framebuffer 4096x2560 --shadows-off",
       "requested=balanced automatic=balanced tier=balanced hdr=1 bloom=off bloomLevels=0 bloomBytes=0 "
       "shadowMapSize=1 features=0x00000001 fallback=0x00000000 sceneScale=1.000 sceneExtent=4096x2560\n"},
      {"--request ultra --max2d 16384 --local-bytes 1610612736 --hdr-format 1 --blit 0 --depth-sampled 1 "
       "--samplers 16 --framebuffer 1920x1080",
       "requested=ultra automatic=balanced tier=balanced hdr=1 bloom=off bloomLevels=0 bloomBytes=0 "
       "shadowMapSize=1 features=0x00000001 fallback=0x00000010 sceneScale=1.000 sceneExtent=1920x1080\n"},
      {"--request ultra " + kBigDevice + "--framebuffer 3840x2160 --editor --bloom-off",
       "requested=ultra automatic=ultra tier=ultra hdr=1 bloom=off bloomLevels=0 bloomBytes=0 shadowMapSize=4096 "
       "features=0x000001fb fallback=0x00000040 sceneScale=0.500 sceneExtent=1920x1080\n"},
      {"--request low --max2d 4096 --local-bytes 0 --hdr-format 0 --blit 0 --depth-sampled 0 --samplers 0 "
       "--framebuffer 640x360",
       "requested=low automatic=low tier=low hdr=0 bloom=off bloomLevels=0 bloomBytes=0 shadowMapSize=1 "
       "features=0x00000000 fallback=0x00000000 sceneScale=1.000 sceneExtent=640x360\n"},
  };
  for (const Row& row : rows) {
    const auto r = policy("quality " + row.arguments);
    EXPECT_EQ(r.status, 0) << row.arguments << "\n" << r.err;
    EXPECT_EQ(r.out, row.out) << row.arguments;
    // A recognised request, including medium, which is reported as balanced, must print no
    // warning.
    EXPECT_EQ(r.err, "");
  }
}

TEST(RenderPolicyTool, AnUnknownRequestRunsBalanced) {
  // Request names are case-sensitive: the capital letter makes this unknown, although ultra is
  // accepted. The result is balanced even though the automatic choice is ultra.
  const auto r = policy("quality --request Ultra " + kBigDevice + "--framebuffer 1920x1080");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[render-quality] unknown QORV_RENDER_QUALITY=Ultra; using balanced\n");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("requested=balanced automatic=ultra tier=balanced hdr=1 bloom=off ", 0), 0u) << r.out;
}

TEST(RenderPolicyTool, LevelsOfDetail) {
  struct Row {
    std::string arguments;
    std::string out;
  };
  // Class 5 leaves tier 0 just past 450, the limit itself still counting as near. With
  // --hysteresis, 490 stays in tier 0 and reports held=1. Without that option changed stays 0 even
  // when the tier differs from --previous, as the 450.01 row shows.
  const Row rows[] = {
      {"--class 5 --distance 450 --previous 0", "tier=0 changed=0 held=0 fallback=0 cull=0\n"},
      {"--class 5 --distance 450.01 --previous 0", "tier=1 changed=0 held=0 fallback=0 cull=0\n"},
      {"--class 5 --distance 490 --previous 0 --hysteresis", "tier=0 changed=0 held=1 fallback=0 cull=0\n"},
      {"--class 5 --distance 899 --previous 2 --hysteresis", "tier=1 changed=1 held=0 fallback=0 cull=0\n"},
      {"--class 9 --distance 800 --previous 0", "tier=2 changed=0 held=0 fallback=0 cull=1\n"},
      {"--class 8 --distance 5 --previous 3 --hysteresis", "tier=0 changed=0 held=0 fallback=1 cull=0\n"},
      {"--class 11 --distance 5 --previous 1 --hysteresis", "tier=0 changed=1 held=0 fallback=1 cull=0\n"},
  };
  for (const Row& row : rows) {
    const auto r = policy("lod " + row.arguments);
    EXPECT_EQ(r.status, 0) << row.arguments;
    EXPECT_EQ(r.out, row.out) << row.arguments;
  }
}

TEST(RenderPolicyTool, CameraProjection) {
  auto r = policy("camera");
  EXPECT_EQ(r.status, 0);
  // Sixteen values, column by column. The defaults work out as a 45 degree field of view, aspect
  // 1, near 0.1 and far 100: 1/tan(22.5) is 2.4142137, 100/(0.1-100) is -1.001001 and
  // 0.1*100/(0.1-100) is -0.1001001. The second scale is negative because Y is flipped for
  // Vulkan's clip space.
  EXPECT_EQ(r.out, "2.4142137 0 0 0 0 -2.4142137 0 0 0 0 -1.001001 -1 0 0 -0.1001001 0\n");
  r = policy("camera --fov 90 --aspect 2 --near 1 --far 1001");
  // 1/tan(45) is 1, divided by aspect 2 for X; both depth terms are 1001/(1-1001), which is
  // -1.001.
  EXPECT_EQ(r.out, "0.5 0 0 0 0 -1 0 0 0 0 -1.001 -1 0 0 -1.001 0\n");
  // Refused lens values keep the defaults.
  r = policy("camera --aspect -1 --near 0 --far 5");
  // The far value of 5 is dropped along with the bad ones; had it been used with near 0.1, the
  // depth term would be about -1.0204.
  EXPECT_EQ(r.out, "2.4142137 0 0 0 0 -2.4142137 0 0 0 0 -1.001001 -1 0 0 -0.1001001 0\n");
}

TEST(RenderPolicyTool, SettingsFile) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "Vortanis/settings.ini";
  auto r = policy("settings " + file);
  // Nothing has been saved yet, so valid=0 and the default source is reported.
  EXPECT_EQ(r.out, "quality=0 camera=0 valid=0 source=adaptive-default\n");
  r = policy("settings " + file + " --save 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[graphics-settings] saved quality=high applies=next-launch\nsaved=1\n");
  EXPECT_EQ(qorv_testing::read_text(file), "schema=2\ngraphics_quality=high\ncamera_view=chase\n");
  r = policy("settings " + file + " --save 3");
  // Saving the value already stored gives 2 instead of 1, prints no "saved quality" line and still
  // exits 0.
  EXPECT_EQ(r.out, "saved=2\n");
  EXPECT_EQ(r.status, 0);
  // Written with CRLF line ends to check that the carriage return does not become part of a value.
  qorv_testing::write_text(file, "schema=2\r\ngraphics_quality=medium\r\ncamera_view=tactical-top-down\r\n");
  EXPECT_EQ(policy("settings " + file).out, "quality=2 camera=1 valid=1 source=saved\n");
  r = policy("settings " + file + " --save 3", "QORV_RENDER_QUALITY=low");
  // While the environment names a quality, a save yields 3 and exit status 1.
  EXPECT_EQ(r.out, "saved=3\n");
  EXPECT_EQ(r.status, 1);
  // The environment replaces only the quality; the camera view still comes from the file.
  EXPECT_EQ(policy("settings " + file, "QORV_RENDER_QUALITY=low").out, "quality=1 camera=1 valid=1 source=environment\n");
  // 5 parses as a number, so this is a refused save with status 1, not a usage error with status
  // 2.
  r = policy("settings " + file + " --save 5");
  EXPECT_EQ(r.out, "saved=0\n");
  EXPECT_EQ(r.status, 1);
  // The quotes pass an empty path as a real argument; leaving the path out altogether is a usage
  // error.
  EXPECT_EQ(policy("settings ''").out, "quality=0 camera=0 valid=0 source=isolated-adaptive\n");
}

TEST(RenderPolicyTool, Usage) {
  const std::string facts = "--max2d 1 --local-bytes 1 --hdr-format 1 --blit 1 --depth-sampled 1 --samplers 1 ";
  // Cuts the last option off but keeps the space before it, so the next option can follow
  // directly.
  const std::string noSamplers = facts.substr(0, facts.find("--samplers"));
  // Each quality row is otherwise complete, so only the one mistake can cause the refusal. A class
  // of -1 is refused here, whereas class 11 above is accepted and reported with fallback=1.
  const std::string usages[] = {
      "",
      "dance",
      "quality " + facts + "--framebuffer 1920x1080",
      "quality --request low " + facts + "--framebuffer 1920",
      "quality --request low " + facts + "--framebuffer x",
      "quality --request low " + noSamplers + "--framebuffer 4x4",
      "quality --request low --max2d 1 --local-bytes 1 --hdr-format 2 --blit 1 --depth-sampled 1 --samplers 1 "
      "--framebuffer 4x4",
      "quality --request low --request high " + facts + "--framebuffer 4x4",
      "lod --class 5 --distance 3",
      "lod --class 5 --distance far --previous 0",
      "lod --class -1 --distance 3 --previous 0",
      "camera --fov",
      "camera --fov wide",
      "camera --zoom 2",
      "settings",
      "settings f --save",
      "settings f --save high",
  };
  for (const std::string& arguments : usages) {
    const auto r = policy(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_EQ(r.err.rfind("usage: render-policy ", 0), 0u) << arguments << "\n" << r.err;
  }
}

}  // namespace

}  // namespace render_policy_test
