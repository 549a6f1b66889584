// The real window on a virtual X server: its lines, size, hidden and
// unfocused policies, the clipboard through it and the focus query.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "qorv_native/clipboard.h"
#include "qorv_native/platform_activity.h"
#include "qorv_native/window.h"
#include "qorv_native/window_events.h"
#include "qorv_testing/environment.h"

namespace {

using namespace qorv_native;

TEST(Window, AWindowedWindowOfTheRequestedSizeCarriesTheClipboard) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  environment.unset("TESSIVAR_HIDE_WINDOW");
  environment.unset("QORV_FULLSCREEN");
  testing::internal::CaptureStdout();
  GLFWwindow* window = initWindow("Vortanis Window Test");
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(lines, "[display] retinaFramebuffer=on policy=native\n[display] presentation=windowed extent=320x180\n");
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 180);
  EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_TRUE);
  EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_CLIENT_API), GLFW_NO_API);

  const std::string longest(4096, 'q');
  EXPECT_TRUE(setClipboardText(longest.c_str()));
  ASSERT_NE(getClipboardText(), nullptr);
  EXPECT_EQ(std::string(getClipboardText()), longest);
  EXPECT_TRUE(setClipboardText("ship \xE2\x86\x92 hangar"));
  EXPECT_STREQ(getClipboardText(), "ship \xE2\x86\x92 hangar");
  EXPECT_FALSE(setClipboardText((longest + "q").c_str()));
  EXPECT_FALSE(setClipboardText("\xED\xA0\x80"));
  EXPECT_STREQ(getClipboardText(), "ship \xE2\x86\x92 hangar") << "a refused text leaves the clipboard";

  EXPECT_EQ(qorvMacOSWindowHasInputFocus(window), glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE);
  releaseWindowBindings(window);
  EXPECT_EQ(getClipboardText(), nullptr);
  glfwDestroyWindow(window);
  terminateWindowSystem();
}

TEST(Window, AHiddenHarnessWindowIsNeverShownAndCanBeSizedExactly) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("TESSIVAR_HIDE_WINDOW", "1");
  environment.set("TESSIVAR_EXACT_WINDOW_SIZE", "1");
  environment.set("TESSIVAR_WINDOW_WIDTH", "256");
  environment.set("TESSIVAR_WINDOW_HEIGHT", "144");
  environment.set("QORV_FULLSCREEN", "1");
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
  windowFramebufferSize(window, &width, &height);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 144);
  releaseWindowBindings(window);
  glfwDestroyWindow(window);
  terminateWindowSystem();
}

}  // namespace
