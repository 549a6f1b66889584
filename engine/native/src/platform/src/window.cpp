// The game window: the environment's window policy and its creation through
// GLFW.
#include "qorv_native/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "qorv_native/clipboard.h"
#include "qorv_native/environment_flag.h"
#include "qorv_native/platform_activity.h"

namespace qorv_native {

// Reads the leading digits and ignores what follows them, so "1280px" gives 1280. A null or empty
// text, a sign or a leading blank keeps the current value.
int windowDimensionFromText(const char* text, int current) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return current;
  long value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + (*c - '0');
    // Checking after each digit keeps the sum far from overflow: with the limit at 8192, a long
    // run of nines is given up at its fourth digit, 9999.
    if (value > kMaxWindowDimension) return current;
  }
  return value >= 1 ? static_cast<int>(value) : current;
}

WindowPolicy readWindowPolicy(const char* displayName) {
  WindowPolicy policy;
  policy.hidden = environmentFlagEnabled("TESSIVAR_HIDE_WINDOW");
  policy.disableRetina = environmentFlagEnabled("TESSIVAR_DISABLE_RETINA");
  policy.noFocus = environmentFlagEnabled("TESSIVAR_NO_FOCUS");
  // Hidden wins over fullscreen, so hidden has to be read before this line and the next.
  policy.fullscreen = environmentFlagEnabled("QORV_FULLSCREEN") && !policy.hidden;
  policy.exactSize = policy.hidden && environmentFlagEnabled("TESSIVAR_EXACT_WINDOW_SIZE");
  policy.width = windowDimensionFromText(std::getenv("TESSIVAR_WINDOW_WIDTH"), policy.width);
  policy.height = windowDimensionFromText(std::getenv("TESSIVAR_WINDOW_HEIGHT"), policy.height);
  // The QORV sizes are read last, with the TESSIVAR result as their fallback. A valid one wins,
  // 640 then 1024 giving 1024, while an invalid one changes nothing, 640 then "0" staying 640.
  policy.width = windowDimensionFromText(std::getenv("QORV_WINDOW_WIDTH"), policy.width);
  policy.height = windowDimensionFromText(std::getenv("QORV_WINDOW_HEIGHT"), policy.height);
  const char* title = std::getenv("QORV_WINDOW_TITLE");
  // An empty title counts as unset and falls through to the display name, then to the fixed word.
  if (title != nullptr && title[0] != '\0') {
    policy.title = title;
  } else if (displayName != nullptr && displayName[0] != '\0') {
    policy.title = displayName;
  } else {
    policy.title = "Application";
  }
  return policy;
}

// Each side is cut on its own, so the aspect ratio may change: 1920x1080 in a 1366x728 area
// becomes 1366x728. An area without a positive width and height leaves the size as it was.
WindowExtent fitWindowToWorkArea(int width, int height, int areaWidth, int areaHeight) {
  if (areaWidth <= 0 || areaHeight <= 0) return {width, height};
  return {std::min(width, areaWidth), std::min(height, areaHeight)};
}

namespace {

// The primary monitor's work area, or an empty one when GLFW knows none.
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

WorkArea primaryWorkArea() {
  WorkArea area;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
  }
  return area;
}

// Shrinks a window fitted to `area` once more by its decorations, which the
// window manager reports only for a window that exists, and puts its frame
// at the area's corner.
void placeFittedWindow(GLFWwindow* window, const WorkArea& area, WindowExtent* extent) {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
  // For a 1366x728 area with a 30 pixel title bar and no other borders, a window already cut to
  // 1366x728 shrinks again to 1366x698.
  const WindowExtent framed = fitWindowToWorkArea(extent->width, extent->height, area.width - left - right,
                                                  area.height - top - bottom);
  if (framed != *extent) {
    *extent = framed;
    glfwSetWindowSize(window, extent->width, extent->height);
  }
  // GLFW positions the content area, not the frame, so the left and top borders are added to keep
  // the title bar inside the work area.
  glfwSetWindowPos(window, area.x + left, area.y + top);
}

}  // namespace

void error_callback(int code, const char* description) {
  std::fprintf(stderr, "GLFW Error (%d): %s\n", code, description != nullptr ? description : "");
}

// Returns null on failure, and every failure after glfwInit has succeeded calls glfwTerminate
// first, so the caller has nothing to undo. On success GLFW stays initialized and the window
// belongs to the caller.
GLFWwindow* initWindow(const char* displayName) {
  WindowPolicy policy = readWindowPolicy(displayName);
  if (policy.hidden) {
    if (!qorvConfigureHiddenMacOSApplicationPresentation()) {
      std::fprintf(stderr, "Failed to select hidden macOS application presentation\n");
      return nullptr;
    }
    std::printf("[display] applicationPresentation=accessory policy=hidden-candidate\n");
  }
  if (glfwInit() != GLFW_TRUE) {
    std::fprintf(stderr, "Failed to initialize GLFW\n");
    return nullptr;
  }
  glfwSetErrorCallback(error_callback);
  // Hints persist between window creations, so they are reset before this policy's own are set.
  glfwDefaultWindowHints();
  // GLFW creates no OpenGL context for the window.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  // The high-density framebuffer hint exists only on macOS; the line still
  // states the policy a harness asked for.
  std::printf("[display] retinaFramebuffer=%s policy=%s\n", policy.disableRetina ? "off" : "on",
              policy.disableRetina ? "candidate-capture" : "native");
  if (policy.hidden) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  if (policy.hidden || policy.noFocus) {
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    // Without this hint the glfwShowWindow call at the end could still give a no-focus window the
    // input focus.
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  }

  int monitorX = 0;
  int monitorY = 0;
  if (policy.fullscreen) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr) {
      std::fprintf(stderr, "Failed to resolve the primary monitor for borderless fullscreen\n");
      glfwTerminate();
      return nullptr;
    }
    glfwGetMonitorPos(monitor, &monitorX, &monitorY);
    // The desktop's current video mode replaces any size asked for, so the window covers the
    // monitor without a mode switch.
    policy.width = mode->width;
    policy.height = mode->height;
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Kept invisible until it has been moved over the monitor; glfwShowWindow at the end reveals
    // it.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  }

  // A shown window that would not fit the work area opens fitted to it.
  WindowExtent extent{policy.width, policy.height};
  WorkArea area;
  if (!policy.fullscreen && !policy.hidden) {
    area = primaryWorkArea();
    extent = fitWindowToWorkArea(policy.width, policy.height, area.width, area.height);
  }
  // Fullscreen and hidden windows skip the fitting above, so this is false for them.
  const bool fitted = extent != WindowExtent{policy.width, policy.height};

  GLFWwindow* window = glfwCreateWindow(extent.width, extent.height, policy.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "Failed to create GLFW window\n");
    glfwTerminate();
    return nullptr;
  }
  if (fitted) {
    placeFittedWindow(window, area, &extent);
    std::printf("[display] windowFitted requested=%dx%d workArea=%dx%d extent=%dx%d\n", policy.width, policy.height,
                area.width, area.height, extent.width, extent.height);
  }
  if (policy.fullscreen) {
    // A null monitor keeps the window in windowed mode and only sets its position and size, which
    // is what makes this borderless rather than exclusive fullscreen.
    glfwSetWindowMonitor(window, nullptr, monitorX, monitorY, policy.width, policy.height, GLFW_DONT_CARE);
    std::printf("[display] presentation=borderless-fullscreen monitor=primary extent=%dx%d\n", policy.width,
                policy.height);
  } else {
    std::printf("[display] presentation=windowed extent=%dx%d\n", extent.width, extent.height);
  }
  if (policy.exactSize) {
    // The window system may not grant the requested size, so it is asked for once more and the
    // size read back is printed beside it.
    glfwSetWindowSize(window, policy.width, policy.height);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    std::printf("[display] hiddenExactWindow requested=%dx%d actual=%dx%d\n", policy.width, policy.height, width,
                height);
  }
  std::fflush(stdout);

  // Bound before the hidden case returns, so a hidden window is handed to the clipboard too.
  bindClipboardWindow(window);
  if (policy.hidden) return window;
  glfwShowWindow(window);
  if (!policy.noFocus) glfwFocusWindow(window);
  return window;
}

}  // namespace qorv_native
