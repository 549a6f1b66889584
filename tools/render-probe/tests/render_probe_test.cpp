// The real render-probe program on Mesa's software device under the test's
// virtual X server, with the validation layer on: frames with and without a
// resize, uploads read back, refusals and usage errors. Runs in build/, the
// runtime asset root's parent.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/process.h"

namespace render_probe_test {
namespace {

// Starts the real render-probe program from the build directory and judges it by its exit status,
// its closing result line and selected renderer log lines. The probe helper builds the shell
// command with a fixed 640x360 window and a chosen quality, and the small text helpers pick out
// the lines to compare. Frame tests require zero live allocations and descriptor sets in the last
// line, while upload tests require the data to come back equal. The runs also reject any mention
// of "Validation" in either output stream, apart from the final test, which only inspects the
// linked libraries.
const std::string kBuild = QORV_BUILD_DIR;

// The low tier unless `quality` names another request (empty: none, so
// the device picks); `more` adds environment assignments.
qorv_testing::CapturedOutcome probe(const std::string& arguments, const std::string& quality = "low",
                                    const std::string& more = "") {
  // An empty quality must remove the variable, not set it to an empty string, or a value from the
  // caller's shell would still decide the tier. The assignments that follow work in both forms: as
  // operands of env, or as a shell prefix to the command.
  const std::string request = quality.empty() ? "env -u QORV_RENDER_QUALITY " : "QORV_RENDER_QUALITY=" + quality + " ";
  return qorv_testing::run_captured("cd " + kBuild + " && " + request + more +
                                    " QORV_WINDOW_WIDTH=640 QORV_WINDOW_HEIGHT=360 bin/render-probe " + arguments);
}

// The "[post-process] " lines of a run, in order.
std::string post_process_lines(const std::string& out) {
  std::string lines;
  for (std::size_t at = out.find("[post-process] "); at != std::string::npos;
       at = out.find("[post-process] ", at + 1)) {
    // The copied length includes the newline. If the last line has none, npos + 1 wraps to 0 and
    // the subtraction gives a huge count, which substr cuts at the end of the text.
    lines += out.substr(at, out.find('\n', at) + 1 - at);
  }
  return lines;
}

void expect_no_validation_message(const qorv_testing::CapturedOutcome& r) {
  // The word is searched for anywhere in both streams, so any other log line containing it would
  // fail the test too.
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

std::string last_line(const std::string& text) {
  // The search for a newline starts before the final one, which would otherwise be found first and
  // leave nothing. For "ab\ncd\n", end is 5, the search starts at 4 and finds 2, and the result is
  // "cd\n" with its newline kept. Text of a single line is returned whole.
  const std::size_t end = text.empty() ? 0 : text.size() - 1;
  const std::size_t start = text.rfind('\n', end - (end > 0 ? 1 : 0));
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(RenderProbe, OneHundredTwentyFramesLeaveNothingBehind) {
  const auto r = probe("frames 120");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  // Only the presence of these lines is checked, not their order. Several stop before values that
  // depend on the device.
  for (const char* line :
       {"[renderer-device] candidate=0 compatible=1 ", "[renderer-capabilities] ",
        "[renderer-capability-manifest] schema=renderer-capabilities-v1 ", "[present-mode] policy=visible-game ",
        "[display] presentation=windowed extent=640x360\n",
        "[renderer-frame] slot=0 lifecycle=one-in-flight synchronizationGeneration=1\n", "[gpu] timing=timestamp "}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_EQ(r.out.find("[swapchain] recreated"), std::string::npos);
  EXPECT_EQ(last_line(r.out),
            "render-probe frames=120 generation=1 extent=640x360 liveAllocations=0 liveDescriptorSets=0\n");
  // The shadow pass's and the primary pass's instance renderers report
  // their culling switch.
  EXPECT_EQ(r.err, "[mesh-culling] scope=shadow enabled=1\n[mesh-culling] scope=primary enabled=1\n");
}

TEST(RenderProbe, AResizeRecreatesTheSwapchainAsGenerationTwo) {
  const auto r = probe("frames 30 --resize-at 10 480 270");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  // The text stops at "images=" because the number of swapchain images is up to the driver.
  EXPECT_NE(r.out.find("[swapchain] recreated generation=2 extent=480x270 images="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[render-quality] phase=resize tier=low output=480x270 "), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out),
            "render-probe frames=30 generation=2 extent=480x270 liveAllocations=0 liveDescriptorSets=0\n");
}

TEST(RenderProbe, TheQualityTierAtStartUp) {
  auto r = probe("frames 10");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  const std::size_t line = r.out.find("[render-quality] device=\"");
  ASSERT_NE(line, std::string::npos) << r.out;
  // Cuts out the one device line, so the parts below cannot be matched by text elsewhere in the
  // log.
  const std::string quality = r.out.substr(line, r.out.find('\n', line) - line);
  for (const char* part : {" requested=low source=environment ", " tier=low hdr=swapchain bloom=off ",
                           " shadows=off sceneFormat=ldr ", " framebuffer=640x360 "}) {
    EXPECT_NE(quality.find(part), std::string::npos) << part << " in " << quality;
  }
  // The software device asks for the balanced tier on its own: an HDR scene
  // tone-mapped without bloom.
  r = probe("frames 3", "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" requested=auto source=isolated-adaptive automatic=balanced "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" tier=balanced hdr=fp16 bloom=off "), std::string::npos) << r.out;
  EXPECT_EQ(post_process_lines(r.out),
            "[post-process] generation=1 extent=640x360 bloom=off levels=0 targetBytes=0 prefilterDraws=0 "
            "reconstructionBlits=0 postQualitySpecialization=0\n");
  expect_no_validation_message(r);
}

TEST(RenderProbe, TheHighTierTonemapsWithABloomPyramidThroughAResize) {
  const auto r = probe("frames 40 --resize-at 10 800 450", "high");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  // One line is expected per swapchain generation, so the resize must rebuild the bloom targets at
  // the new size. At 640x360 the levels are 320x180, 160x90 and 80x45: 75600 pixels at 8 bytes
  // each make 604800. At 800x450 they are 400x225, 200x112 and 100x56, with odd sides rounded
  // down: 118000 pixels make 944000.
  EXPECT_EQ(post_process_lines(r.out),
            "[post-process] generation=1 extent=640x360 bloom=pyramid levels=3 targetBytes=604800 prefilterDraws=1 "
            "reconstructionBlits=2 postQualitySpecialization=1\n"
            "[post-process] generation=2 extent=800x450 bloom=pyramid levels=3 targetBytes=944000 prefilterDraws=1 "
            "reconstructionBlits=2 postQualitySpecialization=1\n");
  EXPECT_NE(r.out.find("[swapchain] recreated generation=2 extent=800x450 images="), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out),
            "render-probe frames=40 generation=2 extent=800x450 liveAllocations=0 liveDescriptorSets=0\n");
}

TEST(RenderProbe, ThePostProcessLineOfEachTier) {
  struct Row {
    std::string quality;
    std::string more;
    std::string lines;  // the "[post-process]" lines
  };
  const std::string noBloom =
      "[post-process] generation=1 extent=640x360 bloom=off levels=0 targetBytes=0 prefilterDraws=0 "
      "reconstructionBlits=0 postQualitySpecialization=";
  // Turning bloom off in the high tier clears the bloom figures but keeps specialization 1, so it
  // differs from balanced in that last digit alone. The low tier prints no post-process line at
  // all.
  const Row rows[] = {
      {"balanced", "", noBloom + "0\n"},
      {"high", "QORV_BLOOM=0", noBloom + "1\n"},
      {"low", "", ""},
  };
  for (const Row& row : rows) {
    const auto r = probe("frames 5", row.quality, row.more);
    ASSERT_EQ(r.status, 0) << row.quality << "\n" << r.out << r.err;
    expect_no_validation_message(r);
    EXPECT_EQ(post_process_lines(r.out), row.lines) << row.quality << " " << row.more;
    EXPECT_EQ(last_line(r.out),
              "render-probe frames=5 generation=1 extent=640x360 liveAllocations=0 liveDescriptorSets=0\n");
  }
}

TEST(RenderProbe, UploadsAreReadBackEqual) {
  struct Row {
    std::string arguments;
    std::string result;
  };
  // The smaller of chunk and allowance sets the buffer steps here: 1048576 bytes take 16 steps of
  // 65536, or 53 of 20000. Image bytes are the pixels of all levels times 4: 16+4+1 pixels make
  // 84. With 3 staging pixels, 11 steps fit copies that never cross a row: two for each of four
  // rows, one for each of two rows, and one for the last pixel. The 300x17 chain has 6708 pixels
  // and takes one step for each of its nine levels, although the default staging of 10200 pixels
  // could hold them all.
  const Row rows[] = {
      {"upload --bytes 1048576 --chunk 65536 --allowance 65536", "upload bytes=1048576 steps=16 equal=1\n"},
      {"upload --bytes 1048576 --chunk 65536 --allowance 20000", "upload bytes=1048576 steps=53 equal=1\n"},
      {"upload --bytes 4096", "upload bytes=4096 steps=1 equal=1\n"},
      {"upload-image --width 4 --height 4 --levels 3 --staging-pixels 3", "image-upload bytes=84 steps=11 equal=1\n"},
      {"upload-image --width 300 --height 17 --levels 9", "image-upload bytes=26832 steps=9 equal=1\n"},
  };
  for (const Row& row : rows) {
    const auto r = probe(row.arguments);
    EXPECT_EQ(r.status, 0) << row.arguments << "\n" << r.err;
    expect_no_validation_message(r);
    // The renderer may log before the result, so only the closing line is compared.
    EXPECT_EQ(last_line(r.out), row.result) << row.arguments;
  }
}

TEST(RenderProbe, RefusedUploadsAndUsage) {
  struct Row {
    std::string arguments;
    int status;
    std::string out;  // the last line; empty: nothing on standard output
  };
  // Status 1 means the arguments parsed but the upload was turned down: byte counts of 10 and 3
  // lie within the program's own range, and a 4x4 image has only three levels (4, 2, 1), not four.
  // Status 2 means the command line itself was rejected. With 10 frames the resize index may run
  // from 0 to 9, so 10 is out of range, and an option given twice is an error even when both
  // values agree.
  const Row rows[] = {
      {"upload --bytes 10", 1, "upload refused\n"},
      {"upload --bytes 16 --allowance 3", 1, "upload refused\n"},
      {"upload-image --width 4 --height 4 --levels 4", 1, "image-upload refused\n"},
      {"", 2, ""},
      {"frames 0", 2, ""},
      {"frames 10 --resize-at 10 800 450", 2, ""},
      {"frames 10 --resize-at 2 0 450", 2, ""},
      {"frames x", 2, ""},
      {"upload", 2, ""},
      {"upload --bytes 8 --bytes 8", 2, ""},
      {"upload --chunk 8", 2, ""},
      {"upload-image --width 4 --height 4", 2, ""},
      {"dance", 2, ""},
  };
  for (const Row& row : rows) {
    const auto r = probe(row.arguments);
    EXPECT_EQ(r.status, row.status) << row.arguments << "\n" << r.out << r.err;
    expect_no_validation_message(r);
    // Usage errors are found before the renderer starts, so standard output must be completely
    // empty.
    if (row.out.empty()) {
      EXPECT_EQ(r.out, "") << row.arguments;
      EXPECT_EQ(r.err.rfind("usage: render-probe ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(last_line(r.out), row.out) << row.arguments;
    }
  }
}

// The desktop renderer needs the window and GPU libraries; the headless
// programs (tools/secret-check/tests) need neither.
TEST(RenderProbe, LinksTheWindowAndGpuLibraries) {
  // ldd lists indirect dependencies as well as direct ones, and the names are matched without a
  // version suffix.
  const auto r = qorv_testing::run_command("ldd " + std::string(QORV_BIN_DIR) + "/render-probe");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("libvulkan"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("libglfw"), std::string::npos) << r.out;
}

}  // namespace

}  // namespace render_probe_test
