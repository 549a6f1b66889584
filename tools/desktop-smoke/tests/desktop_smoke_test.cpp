// The real desktop-smoke program (Game's entry and desktop host) on Mesa's
// software device under the test's virtual X server, with the validation
// layer on: the harness frame export, signals, typing into the window, the
// product's exit request and update failure, and compositions the host
// refuses. Runs in build/, the runtime asset root's parent.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "qorv_testing/virtual_screen.h"

namespace desktop_smoke_test {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Working directory for the child processes unless a test replaces it, and the place
// MissingInterfaceFontsEndStartUp copies the primary font from.
const std::string kBuild = QORV_BUILD_DIR;
constexpr const char* kWindowTitle = "Vortanis Desktop Smoke";

// The program runs as a copy, away from the packaged layout staged beside
// the programs in build/bin.
const std::string& smoke_program() {
  // Both statics are initialized on the first call, so the tests of one process share a single
  // copy. They live until the process ends, which keeps the returned reference valid for every
  // caller.
  static const qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "desktop-smoke");
  static const std::string path = copy.path();
  return path;
}

// Builds the launch options the tests start from: the program path goes first, then the test's
// arguments. The environment pairs are appended after use_test_window has set up the 640 x 360
// window, and a test may still change the returned options before it starts the child.
qorv_testing::ProcessOptions smoke(const std::vector<std::string>& arguments, const Environment& environment = {}) {
  qorv_testing::ProcessOptions options;
  options.arguments = {smoke_program()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.directory = kBuild;
  qorv_testing::use_test_window(options, 640, 360);
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  return options;
}

// Searches both streams for the bare word, so a single layer message fails the test and the whole
// stream is printed. Call it after wait(), because a message written later would go unseen.
void expect_no_validation_message(const qorv_testing::ChildProcess& child) {
  EXPECT_EQ(child.output().find("Validation"), std::string::npos) << child.output();
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
}

// Compares whole lines, so "frames=6" does not pass for "frames=60". Tests whose expected line
// ends in a varying value search the raw output with find instead.
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : qorv_testing::ChildProcess::lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// The run is bounded by QORV_MAX_FRAMES rather than by the product's --exit-after, so the exit
// reason must be maximum-frame-count. The red clear gives the exported image a known content that
// the pixel probes below can check.
TEST(DesktopSmoke, SixtyFramesExportARedFrame) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::ChildProcess child(smoke({}, {{"QORV_MAX_FRAMES", "60"},
                                              {"TESSIVAR_FRAME_EXPORT", "1"},
                                              {"TESSIVAR_CANDIDATE", "1"},
                                              {"TESSIVAR_DIAGNOSTIC_RED_CLEAR", "1"},
                                              {"TESSIVAR_CAPTURE_PATH", dir / "latest-frame.bmp"},
                                              {"TESSIVAR_CAPTURE_STATUS_PATH", dir / "capture.txt"}}));
  const qorv_testing::ExitStatus exit = child.wait();
  ASSERT_EQ(exit.status, 0) << child.output() << child.error();
  expect_no_validation_message(child);
  const std::string& out = child.output();
  for (const char* line : {"[desktop-host] application=\"qorv-desktop-smoke\" lifecycle=bounded-v1",
                           "[display] presentation=windowed extent=640x360",
                           "[application-v1] application=qorv-desktop-smoke phase=running",
                           "[swapchain] recording generation=1 extent=640x360 image=0",
                           "[runtime] maximum frame count reached frames=60",
                           "[runtime-exit] reason=maximum-frame-count signal=0 senderPid=0 senderUid=0 "
                           "senderPath=\"unavailable\" windowClose=false applicationStatus=0 frames=60",
                           "[runtime] shutdown complete"}) {
    EXPECT_TRUE(has_line(out, line)) << line << " in\n" << out;
  }
  // Shutdown must also be the last thing logged; has_line alone would accept output after it.
  EXPECT_EQ(qorv_testing::ChildProcess::lines(out).back(), "[runtime] shutdown complete");

  const auto bmp = qorv_testing::read_file(dir / "latest-frame.bmp");
  // A BMP with a 14-byte file header and a 40-byte info header starts its pixels at byte 54. At
  // four bytes a pixel, 640 x 360 adds 921,600 bytes, for 921,654 in all.
  EXPECT_EQ(bmp.size(), 54u + 640u * 360u * 4u);
  std::string why;
  const auto image = qorv_testing::read_bmp(dir / "latest-frame.bmp", &why);
  ASSERT_TRUE(image.has_value()) << why;
  // Bytes 22 to 25 hold the height as a little-endian signed number. A negative height means the
  // rows are stored top to bottom, so -360 appears as the bytes 98 FE FF FF in hexadecimal.
  EXPECT_EQ(static_cast<std::int32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24), -360);
  // Three corners and the centre; 639 and 359 are the last valid column and row. Opaque red at
  // each shows that the clear reached the edges of the frame.
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{639u, 0u}, std::pair{320u, 180u}, std::pair{639u, 359u}}) {
    EXPECT_EQ(qorv_testing::probe_pixel(*image, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255}))
        << x << "," << y;
  }
  const std::string status = qorv_testing::read_text(dir / "capture.txt");
  EXPECT_TRUE(has_line(status, "capture passed")) << status;
  EXPECT_TRUE(has_line(status, "frame size: 640x360")) << status;
  EXPECT_TRUE(has_line(status, "capture artifact path: " + (dir / "latest-frame.bmp"))) << status;
}

// Swapchain stress replaces the swapchain on frames 30 and 90; each
// generation brings its own frame export, which goes on exporting.
TEST(DesktopSmoke, SwapchainStressReplacesTheExportWithItsGeneration) {
  qorv_testing::ScratchDirectory dir;
  // 95 frames leave a few after the second replacement at frame 90, so generation 3 also gets to
  // record and export.
  qorv_testing::ChildProcess child(smoke({}, {{"QORV_MAX_FRAMES", "95"},
                                              {"QORV_SWAPCHAIN_STRESS", "1"},
                                              {"TESSIVAR_FRAME_EXPORT", "1"},
                                              {"TESSIVAR_CAPTURE_PATH", dir / "latest-frame.bmp"},
                                              {"TESSIVAR_CAPTURE_STATUS_PATH", dir / "capture.txt"}}));
  ASSERT_EQ(child.wait().status, 0) << child.output() << child.error();
  expect_no_validation_message(child);
  const std::string& out = child.output();
  // These are beginnings of lines: the image count and image index that follow vary between runs,
  // so the loop uses find rather than has_line.
  for (const char* line : {"[swapchain] stress replacement requested generation=2 profile=renderer-stress-v1",
                           "[swapchain] recreated generation=2 extent=640x360 images=",
                           "[swapchain] recording generation=2 extent=640x360 image=",
                           "[swapchain] stress replacement requested generation=3 profile=renderer-stress-v1",
                           "[swapchain] recording generation=3 extent=640x360 image="}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  // Counts the closing line of each publication queue; rfind with position 0 is a starts-with
  // test. The space after "failures=0" ends the number.
  std::size_t queues = 0;
  for (const std::string& line : qorv_testing::ChildProcess::lines(out)) {
    if (line.rfind("[capture-publication-final] ", 0) == 0) {
      ++queues;
      EXPECT_NE(line.find(" failures=0 "), std::string::npos) << line;
    }
  }
  // The first swapchain and its two replacements make three generations.
  EXPECT_EQ(queues, 3u) << "one publication queue per generation";
  EXPECT_TRUE(has_line(qorv_testing::read_text(dir / "capture.txt"), "capture passed"));
}

// The window is mapped at the asked size, typing reaches the product, and an
// interrupt from this process ends the run cleanly with this process as the
// sender.
TEST(DesktopSmoke, TypingAndAnInterrupt) {
  qorv_testing::ChildProcess child(smoke({}));
  // The product starts with its focus flag false, so its first update with focus logs this line.
  // Waiting for it ensures that the window exists and has focus before the X tools look it up by
  // title.
  ASSERT_TRUE(child.wait_for_output(" focused=1 keys=none text=\"\"\n")) << child.output();
  // Asks the X server itself instead of trusting the program's log. The newline in each pattern
  // ends the number, so a width of 6400 would not match 640.
  const auto window = qorv_testing::run_command(std::string("xwininfo -name '") + kWindowTitle + "'");
  ASSERT_EQ(window.status, 0) << window.out;
  EXPECT_NE(window.out.find("  Width: 640\n"), std::string::npos) << window.out;
  EXPECT_NE(window.out.find("  Height: 360\n"), std::string::npos) << window.out;
  EXPECT_NE(window.out.find("  Map State: IsViewable\n"), std::string::npos) << window.out;

  // Both --sync options make xdotool wait, first for a window with this title and then for its
  // focus, so no character is typed too early. The 30 ms delay spreads the keystrokes over several
  // frames.
  ASSERT_EQ(qorv_testing::run_command(std::string("xdotool search --sync --name '") + kWindowTitle +
                                      "' windowfocus --sync type --delay 30 'vortanis'")
                .status,
            0);
  // Whatever frames the characters fall into, they arrive in order.
  const auto typed = [&child] {
    // Joins the text of all product lines so far. Lines logged only for a key or focus change have
    // empty text and add nothing.
    std::string text;
    for (const std::string& line : qorv_testing::ChildProcess::lines(child.output())) {
      const std::size_t at = line.find(" text=\"");
      if (line.rfind("[desktop-smoke] ", 0) == 0 && at != std::string::npos && line.back() == '"') {
        // The marker before the text is 7 characters long and the closing quote is one more, hence
        // 7 and 8. For a line ending in text="vo", at lies 10 before the end and the length is 10
        // - 8 = 2.
        text += line.substr(at + 7, line.size() - at - 8);
      }
    }
    return text;
  };
  // Stops once the eight characters of "vortanis" are in, or when a wait fails. A failed wait is
  // not reported here; the comparison below then fails and prints the output.
  while (typed().size() < 8 && child.wait_for_output(" text=\"")) {
  }
  EXPECT_EQ(typed(), "vortanis") << child.output();

  child.signal(SIGINT);
  const qorv_testing::ExitStatus exit = child.wait();
  EXPECT_EQ(exit.status, 0) << child.error();
  expect_no_validation_message(child);
  // readlink writes no terminating zero. The zeroed buffer and the byte held back keep the path a
  // valid C string, and the length check below rejects a failed call, which returns -1.
  char self[1024] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  // Signal 2 is SIGINT, and the sender fields must name this test process. The text stops at
  // "frames=" because the number of frames depends on timing.
  const std::string expected = "[runtime-exit] reason=signal signal=2 senderPid=" + std::to_string(::getpid()) +
                               " senderUid=" + std::to_string(::getuid()) + " senderPath=\"" + self +
                               "\" windowClose=false applicationStatus=0 frames=";
  EXPECT_NE(child.output().find(expected), std::string::npos) << expected << "\nin\n" << child.output();
  EXPECT_TRUE(has_line(child.output(), "[runtime] shutdown complete"));
}

// At four frames a second a tap of R (press and release sent at once) lands
// between two frames: the product still sees R held for a frame, then
// released, and the typed "r" with it.
TEST(DesktopSmoke, AKeyTappedBetweenSlowFramesReachesTheProduct) {
  // Four frames a second leave about 250 ms between updates, long enough for the press and the
  // release to fall into one gap.
  qorv_testing::ChildProcess child(smoke({}, {{"QORV_TARGET_FRAME_HZ", "4"}}));
  ASSERT_TRUE(child.wait_for_output(" focused=1 keys=none text=\"\"\n")) << child.output();
  ASSERT_EQ(qorv_testing::run_command(std::string("xdotool search --sync --name '") + kWindowTitle +
                                      "' windowfocus --sync key r")
                .status,
            0);
  // 82 is the ASCII code of capital R, while the text is the lowercase "r" because no shift was
  // held. Key and character must appear in the same line, hence in the same update.
  ASSERT_TRUE(child.wait_for_output(" focused=1 keys=82 text=\"r\"\n")) << child.output();
  // The release carries no text and is logged because the held keys changed. A failure here is not
  // fatal, so the child is still interrupted and waited for.
  EXPECT_TRUE(child.wait_for_output(" focused=1 keys=none text=\"\"\n")) << child.output();
  child.signal(SIGINT);
  EXPECT_EQ(child.wait().status, 0) << child.error();
  expect_no_validation_message(child);
}

// The host's default window (1,920 x 1,080) on a 1280 x 720 screen opens
// fitted to it, and the swapchain follows the window it got.
TEST(DesktopSmoke, TheDefaultWindowFitsASmallScreen) {
  // Declared before the child, so it is destroyed after it and the screen outlasts the program
  // drawing on it.
  qorv_testing::VirtualScreen screen(1280, 720);
  qorv_testing::ProcessOptions options = smoke({});
  // Entries without a value take the 640 x 360 request out of the child's environment, which
  // leaves the host to its own default size.
  options.environment.emplace_back("QORV_WINDOW_WIDTH", std::nullopt);
  options.environment.emplace_back("QORV_WINDOW_HEIGHT", std::nullopt);
  options.environment.emplace_back("DISPLAY", screen.display());
  qorv_testing::ChildProcess child(options);
  ASSERT_TRUE(child.wait_for_output(" focused=1 keys=none text=\"\"\n")) << child.output() << child.error();
  // The -display option is needed because xwininfo would otherwise look on the display of this
  // process, where the window is not.
  const auto window =
      qorv_testing::run_command("xwininfo -display " + screen.display() + " -name '" + kWindowTitle + "'");
  ASSERT_EQ(window.status, 0) << window.out;
  EXPECT_NE(window.out.find("  Width: 1280\n"), std::string::npos) << window.out;
  EXPECT_NE(window.out.find("  Height: 720\n"), std::string::npos) << window.out;
  EXPECT_NE(window.out.find("  Map State: IsViewable\n"), std::string::npos) << window.out;
  child.signal(SIGINT);
  EXPECT_EQ(child.wait().status, 0) << child.error();
  expect_no_validation_message(child);
  for (const char* line : {"[display] windowFitted requested=1920x1080 workArea=1280x720 extent=1280x720",
                           "[display] presentation=windowed extent=1280x720"}) {
    EXPECT_TRUE(has_line(child.output(), line)) << line << " in\n" << child.output();
  }
  // The space after 720 ends the extent; the image index that follows is left open.
  EXPECT_NE(child.output().find("[swapchain] recording generation=1 extent=1280x720 "), std::string::npos)
      << child.output();
}

// Covers the two ways the product itself ends a run. The fifth update asks for the exit and the
// third returns an error, and both still count, so the logs say frames=5 and frames=3. Shutdown
// must complete after a failure too.
TEST(DesktopSmoke, ExitRequestAndUpdateFailure) {
  qorv_testing::ChildProcess exitAfter(smoke({"--exit-after", "5"}));
  EXPECT_EQ(exitAfter.wait().status, 0) << exitAfter.error();
  EXPECT_TRUE(has_line(exitAfter.output(),
                       "[runtime-exit] reason=product-exit-request signal=0 senderPid=0 senderUid=0 "
                       "senderPath=\"unavailable\" windowClose=false applicationStatus=0 frames=5"))
      << exitAfter.output();
  expect_no_validation_message(exitAfter);

  qorv_testing::ChildProcess failing(smoke({"--fail-update-at", "3"}));
  EXPECT_EQ(failing.wait().status, 1) << "a failed application is no clean exit";
  EXPECT_TRUE(has_line(failing.error(), "[application-error] phase=update application=qorv-desktop-smoke status=4"))
      << failing.error();
  EXPECT_TRUE(has_line(failing.output(),
                       "[runtime-exit] reason=application-update-failure signal=0 senderPid=0 senderUid=0 "
                       "senderPath=\"unavailable\" windowClose=false applicationStatus=1 frames=3"))
      << failing.output();
  EXPECT_TRUE(has_line(failing.output(), "[runtime] shutdown complete"));
  expect_no_validation_message(failing);
}

// Each row passes the tool's own option parsing, so the refusal comes from the host. A wrong
// command line also exits with 2, which is why the error text is compared as well. The exact match
// on the output shows that nothing followed the host's opening line, not even a display line.
TEST(DesktopSmoke, RefusedCompositionsOpenNoWindow) {
  const std::vector<std::vector<std::string>> rows = {
      {"--stages", "2,7"},                                   // no post-process stage
      {"--stages", "2,7,6"},                                 // out of order
      {"--stages", "2,6,7,8"},                               // a stage that does not exist
      {"--shader-locator", "shaders/../basic.vert.spv"},     // a ".." segment
      {"--shader-locator", "/shaders/basic.vert.spv"},       // an absolute locator
  };
  for (const auto& row : rows) {
    qorv_testing::ChildProcess child(smoke(row));
    EXPECT_EQ(child.wait().status, 2) << row[1];
    EXPECT_EQ(child.error(), "Application supplied an invalid render composition\n") << row[1];
    EXPECT_EQ(child.output(), "[desktop-host] application=\"qorv-desktop-smoke\" lifecycle=bounded-v1\n") << row[1];
  }
}

TEST(DesktopSmoke, MissingInterfaceFontsEndStartUp) {
  // A working folder holding no fonts, then the primary font alone.
  qorv_testing::ScratchDirectory dir;
  const std::filesystem::path fonts = dir.path() / "assets" / "fonts";
  // The order of the rows matters: both runs share one folder, and the font copied for the second
  // row stays there. With the rows swapped, the run meant to find no fonts would find the primary
  // one.
  const std::vector<std::pair<bool, std::string>> rows = {
      {false, "[ui-text] required primary UI font could not be initialized\n"},
      {true, "[ui-text] required packaged fallback fonts could not be initialized\n"},
  };
  for (const auto& [primary, line] : rows) {
    if (primary) {
      std::filesystem::create_directories(fonts);
      std::filesystem::copy_file(kBuild + "/assets/fonts/InterVariable.ttf", fonts / "InterVariable.ttf");
    }
    qorv_testing::ProcessOptions options = smoke({});
    // Replaces the build directory set by smoke(), so the program looks for its assets under the
    // scratch folder.
    options.directory = dir.path();
    qorv_testing::ChildProcess child(options);
    EXPECT_EQ(child.wait().status, 2) << line;
    EXPECT_EQ(child.error(), line);
  }
}

}  // namespace

}  // namespace desktop_smoke_test
