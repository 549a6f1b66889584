// The real window on a virtual X server: its lines, size, hidden and
// unfocused policies, the clipboard through it and the focus query.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_native/clipboard.h"
#include "qorv_native/platform_activity.h"
#include "qorv_native/window.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "qorv_testing/virtual_screen.h"

namespace window_test {
namespace {

using namespace qorv_native;

// Opens real GLFW windows through initWindow and checks the lines it prints, the size and
// visibility it gives them, and the clipboard that works through them. The tests set their
// environment variables first, because initWindow's result depends on them, and capture stdout
// around that call alone. The clipboard functions take no window: they rely on what initWindow
// binds and releaseWindowBindings drops, so they answer only between the two. Each window is
// therefore released, then destroyed, and the window system ended last.
TEST(Window, AWindowedWindowOfTheRequestedSizeCarriesTheClipboard) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  // A value inherited from the harness would hide the window, which adds a line to the output and
  // makes the GLFW_VISIBLE check below fail.
  environment.unset("TESSIVAR_HIDE_WINDOW");
  environment.unset("QORV_FULLSCREEN");
  testing::internal::CaptureStdout();
  GLFWwindow* window = initWindow("Vortanis Window Test");
  // The capture ends before the ASSERT below, which returns from the test on failure and would
  // otherwise leave stdout captured for the tests that follow.
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(lines, "[display] retinaFramebuffer=on policy=native\n[display] presentation=windowed extent=320x180\n");
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 180);
  EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_TRUE);
  // GLFW_NO_API means that GLFW created no OpenGL context for the window; a Vulkan surface cannot
  // be made on a window that has one.
  EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_CLIENT_API), GLFW_NO_API);

  // 4,096 bytes is the longest text accepted. The same string with one more "q", 4,097 bytes, is
  // refused further down, so the two calls pin the limit from both sides.
  const std::string longest(4096, 'q');
  EXPECT_TRUE(setClipboardText(longest.c_str()));
  // This has to stop the test on null, since building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(getClipboardText(), nullptr);
  EXPECT_EQ(std::string(getClipboardText()), longest);
  EXPECT_TRUE(setClipboardText("ship \xE2\x86\x92 hangar"));
  EXPECT_STREQ(getClipboardText(), "ship \xE2\x86\x92 hangar");
  EXPECT_FALSE(setClipboardText((longest + "q").c_str()));
  // ED A0 80 has the shape of a three-byte sequence but encodes the surrogate U+D800, which UTF-8
  // does not allow. The arrow above, E2 86 92, is a valid three-byte sequence and passes.
  EXPECT_FALSE(setClipboardText("\xED\xA0\x80"));
  EXPECT_STREQ(getClipboardText(), "ship \xE2\x86\x92 hangar") << "a refused text leaves the clipboard";

  // Whether a new window gets the focus is up to the window server, so the query is compared with
  // GLFW's own answer instead of a fixed value.
  EXPECT_EQ(qorvMacOSWindowHasInputFocus(window), glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE);
  releaseWindowBindings(window);
  // The window still exists here: it is the release, not the destruction, that makes the clipboard
  // unavailable.
  EXPECT_EQ(getClipboardText(), nullptr);
  glfwDestroyWindow(window);
  terminateWindowSystem();
}

// The clipboard group the desktop host offers the logic: its record, then
// texts both ways through the window by their lengths (never their
// terminators), and what either side refuses.
TEST(Window, TheHostsClipboardGroupCarriesTextBothWaysThroughTheWindow) {
  namespace b = qorv_entry_abi::bytes;
  namespace ws = qorv_entry_abi::window_services;
  // The record is read as raw bytes: two 32-bit words at 0 and 4, then pointers at 8, 16 and 24.
  // That makes 4 + 4 + 3 * 8 = 32 bytes, the size the second word must state, and the pointers
  // call for the alignment of 8.
  alignas(8) std::array<std::uint8_t, 32> record{};
  clipboardHostApi(record.data());
  EXPECT_EQ(b::load_u32(record.data(), 0), 1u);
  EXPECT_EQ(b::load_u32(record.data(), 4), 32u);
  // The pointer at 8 is null, and the calls below likewise pass null as their first argument.
  EXPECT_EQ(b::load_pointer(record.data(), 8), nullptr);
  const auto write = b::load_function<ws::WriteClipboardFunction>(record.data(), 16);
  const auto read = b::load_function<ws::ReadClipboardFunction>(record.data(), 24);
  ASSERT_NE(write, nullptr);
  ASSERT_NE(read, nullptr);
  std::array<char, 4096> buffer{};
  // Starts at a value other than 0, so that the later check for 0 proves that a failed read writes
  // the length.
  std::uint32_t length = 7;
  // Reads into the shared buffer and returns the status with the text. The text is cut by the
  // reported length and is empty unless the status is 0, so bytes left over from an earlier read
  // cannot pass for a result.
  const auto read_back = [&](std::uint32_t capacity) {
    const std::uint32_t status = read(nullptr, buffer.data(), capacity, &length);
    return std::pair{status, std::string(buffer.data(), status == 0 ? length : 0)};
  };

  // No window yet: nothing can be set, and reading says unavailable.
  EXPECT_EQ(write(nullptr, "x", 1), 3u);
  // The statuses differ by direction: without a window a read gives 1 and a write gives 3, while 2
  // stands for refused arguments in both and 0 for success.
  EXPECT_EQ(read_back(4096).first, 1u);
  EXPECT_EQ(length, 0u);

  qorv_testing::ScopedEnvironment environment;
  // The window is never shown, yet the texts below go both ways: the clipboard does not need a
  // visible window.
  environment.set("TESSIVAR_HIDE_WINDOW", "1");
  testing::internal::CaptureStdout();
  GLFWwindow* window = initWindow("Vortanis Clipboard Test");
  (void)testing::internal::GetCapturedStdout();
  ASSERT_NE(window, nullptr);

  // Only the given length goes: the bytes after it are not the text.
  const char* const diagnostics = "QORV-QP-v1 attempt=2 ack=pending and what follows";
  // 28 bytes end in the middle of "pending", after "ack=pen". A write that ran on to the
  // terminator would bring back the whole sentence.
  ASSERT_EQ(write(nullptr, diagnostics, 28), 0u);
  EXPECT_EQ(read_back(4096), (std::pair{0u, std::string("QORV-QP-v1 attempt=2 ack=pen")}));
  const std::string longest(4096, 'q');
  ASSERT_EQ(write(nullptr, longest.data(), 4096), 0u);
  // The text fills the buffer to its last byte, which leaves no room for a terminator; only the
  // length tells where it ends.
  EXPECT_EQ(read_back(4096), (std::pair{0u, longest}));
  // The length counts bytes, not characters: 5 for "ship ", 3 for the arrow and 7 for " hangar"
  // make 15. This text stays on the clipboard for the refusals that follow.
  ASSERT_EQ(write(nullptr, "ship \xE2\x86\x92 hangar", 15), 0u);

  struct Refused {
    const char* name;
    std::string text;
  };
  // The text with a NUL inside needs its explicit length of 4, or the string would stop at "ab".
  // C0 80 is a two-byte spelling of NUL, which UTF-8 forbids because one byte is enough.
  for (const Refused& refused : {Refused{"empty", ""}, Refused{"a NUL inside", std::string("ab\0c", 4)},
                                 Refused{"a surrogate", "\xED\xA0\x80"}, Refused{"an overlong form", "\xC0\x80"},
                                 Refused{"4,097 bytes", std::string(4097, 'q')}}) {
    EXPECT_EQ(write(nullptr, refused.text.data(), static_cast<std::uint32_t>(refused.text.size())), 2u) << refused.name;
  }
  EXPECT_EQ(write(nullptr, nullptr, 1), 2u);
  EXPECT_EQ(read_back(4096), (std::pair{0u, std::string("ship \xE2\x86\x92 hangar")}))
      << "a refused text leaves the clipboard";

  // A capacity the text does not fit, or one out of bounds.
  EXPECT_EQ(read_back(12).first, 2u);
  for (const std::uint32_t capacity : {0u, 4097u}) {
    // Set again in each round, so that the 0 checked below comes from this very call and not from
    // the one before.
    length = 7;
    EXPECT_EQ(read(nullptr, buffer.data(), capacity, &length), 2u) << capacity;
    EXPECT_EQ(length, 0u) << capacity;
  }

  releaseWindowBindings(window);
  // After the release both functions answer as they did before there was a window, 3 and 1.
  EXPECT_EQ(write(nullptr, "x", 1), 3u);
  EXPECT_EQ(read_back(4096).first, 1u);
  glfwDestroyWindow(window);
  terminateWindowSystem();
}

TEST(Window, AHiddenHarnessWindowIsNeverShownAndCanBeSizedExactly) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("TESSIVAR_HIDE_WINDOW", "1");
  environment.set("TESSIVAR_EXACT_WINDOW_SIZE", "1");
  environment.set("TESSIVAR_WINDOW_WIDTH", "256");
  environment.set("TESSIVAR_WINDOW_HEIGHT", "144");
  // Fullscreen is asked for on purpose: the expected lines still say windowed, so hiding the
  // window wins over it.
  environment.set("QORV_FULLSCREEN", "1");
  // With this pair unset, the 256 x 144 expected below can only come from the TESSIVAR_ pair.
  environment.unset("QORV_WINDOW_WIDTH");
  environment.unset("QORV_WINDOW_HEIGHT");
  testing::internal::CaptureStdout();
  GLFWwindow* window = initWindow("");
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(lines,
            "[display] applicationPresentation=accessory policy=hidden-candidate\n"
            "[display] retinaFramebuffer=on policy=native\n"
            "[display] presentation=windowed extent=256x144\n"
            "[display] hiddenExactWindow requested=256x144 actual=256x144\n");
  EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);
  int width = 0;
  int height = 0;
  // This size is in pixels, where glfwGetWindowSize counts in screen coordinates, so it checks the
  // exact extent that would be rendered.
  windowFramebufferSize(window, &width, &height);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 144);
  releaseWindowBindings(window);
  glfwDestroyWindow(window);
  terminateWindowSystem();
}

// On a 1280 x 720 screen (no window manager: the work area is the screen) a
// window asked for more than fits opens fitted to it, side by side, at the
// corner; one that fits, and a hidden harness window of any size, keep their
// size. The window system's own view of the mapped window agrees.
TEST(Window, AWindowLargerThanTheScreenOpensFittedToItsWorkArea) {
  // Declared outside the loop because the rows share this screen; each one points DISPLAY at it
  // before opening its window.
  qorv_testing::VirtualScreen screen(1280, 720);
  const struct {
    const char* name;
    const char* width;  // QORV_WINDOW_WIDTH and _HEIGHT; null: unset (1,920 x 1,080)
    const char* height;
    bool hidden;
    std::string lines;  // after the retina line
    int expectedWidth;
    int expectedHeight;
  } rows[] = {
      {"the default size", nullptr, nullptr, false,
       "[display] windowFitted requested=1920x1080 workArea=1280x720 extent=1280x720\n"
       "[display] presentation=windowed extent=1280x720\n",
       1280, 720},
      {"too tall only", "1000", "2000", false,
       "[display] windowFitted requested=1000x2000 workArea=1280x720 extent=1000x720\n"
       "[display] presentation=windowed extent=1000x720\n",
       1000, 720},
      {"exactly the screen", "1280", "720", false, "[display] presentation=windowed extent=1280x720\n", 1280, 720},
      {"smaller", "800", "600", false, "[display] presentation=windowed extent=800x600\n", 800, 600},
      {"a hidden harness window", nullptr, nullptr, true, "[display] presentation=windowed extent=1920x1080\n", 1920,
       1080},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qorv_testing::ScopedEnvironment environment;
    environment.set("DISPLAY", screen.display());
    // Each row clears the whole set first, so that neither the surrounding environment nor the row
    // before decides its size; only then are the row's own values set.
    for (const char* name : {"QORV_WINDOW_WIDTH", "QORV_WINDOW_HEIGHT", "TESSIVAR_WINDOW_WIDTH",
                             "TESSIVAR_WINDOW_HEIGHT", "QORV_FULLSCREEN", "TESSIVAR_EXACT_WINDOW_SIZE"}) {
      environment.unset(name);
    }
    if (row.width != nullptr) environment.set("QORV_WINDOW_WIDTH", row.width);
    if (row.height != nullptr) environment.set("QORV_WINDOW_HEIGHT", row.height);
    if (row.hidden) {
      environment.set("TESSIVAR_HIDE_WINDOW", "1");
    } else {
      environment.unset("TESSIVAR_HIDE_WINDOW");
    }
    testing::internal::CaptureStdout();
    GLFWwindow* window = initWindow("Vortanis Fit Test");
    std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_NE(window, nullptr);
    // Hiding prints one line of its own ahead of the others. Cutting up to and including the first
    // newline lets one comparison serve both kinds of row; without a newline, npos + 1 is 0 and
    // nothing is cut.
    if (row.hidden) lines.erase(0, lines.find('\n') + 1);  // the hidden presentation line
    EXPECT_EQ(lines, "[display] retinaFramebuffer=on policy=native\n" + row.lines);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    EXPECT_EQ(width, row.expectedWidth);
    EXPECT_EQ(height, row.expectedHeight);
    if (!row.hidden) {
      // The window server maps and places the window on its own time: on a
      // loaded machine xwininfo may look before it has, so it asks again for
      // up to two seconds.
      const std::string size = "  Width: " + std::to_string(row.expectedWidth) + "\n";
      qorv_testing::CommandOutcome info;
      for (int attempt = 0; attempt < 20; ++attempt) {
        // Keeps GLFW handling the server's events while the test waits for the window to settle.
        glfwPollEvents();
        info = qorv_testing::run_command("xwininfo -display " + screen.display() + " -name 'Vortanis Fit Test'");
        if (info.status == 0 && info.out.find(size) != std::string::npos &&
            info.out.find("  Absolute upper-left X:  0\n") != std::string::npos) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Checks the last answer whether the loop stopped early or ran out of attempts, so a window
      // that never settled fails here with xwininfo's own output.
      ASSERT_EQ(info.status, 0) << info.out;
      EXPECT_NE(info.out.find("  Width: " + std::to_string(row.expectedWidth) + "\n"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("  Height: " + std::to_string(row.expectedHeight) + "\n"), std::string::npos)
          << info.out;
      EXPECT_NE(info.out.find("  Absolute upper-left X:  0\n"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("  Absolute upper-left Y:  0\n"), std::string::npos) << info.out;
    }
    releaseWindowBindings(window);
    glfwDestroyWindow(window);
    terminateWindowSystem();
  }

  // A work area of 0 x 0 counts as unknown and returns the request unchanged, instead of shrinking
  // the window to nothing. The call needs no window, so it can follow the last teardown.
  EXPECT_EQ(fitWindowToWorkArea(1920, 1080, 0, 0), (WindowExtent{1920, 1080})) << "no work area, nothing to fit";
}

}  // namespace

}  // namespace window_test
#undef GLFW_INCLUDE_NONE
