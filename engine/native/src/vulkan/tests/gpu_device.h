#pragma once
// What the GPU tests share: a small window on the virtual X server, the
// renderer built on it, and one whole frame with an optional extra command
// buffer appended after the display pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_testing/environment.h"

namespace qorv_native_test {

// Windows of the GPU tests are 320 x 180, visible, windowed.
void use_small_window(qorv_testing::ScopedEnvironment& environment);

// The standard output captured since testing::internal::CaptureStdout(),
// which must hold no validation message (the validation layer writes there,
// so a capture would otherwise hide one from the test run).
std::string captured_stdout();

// The renderer of the built-in composition with its frame context and
// frame export, torn down (and the window system ended) on destruction.
struct Renderer {
  qorv_native::ApplicationContext* app = nullptr;
  qorv_native::FrameContext* frame = nullptr;
  qorv_native::TessivarCapture* frameExport = nullptr;
  qorv_native::SwapchainGeneration description;

  // False when anything could not be made.
  bool open();
  ~Renderer();

  // Records `extra` (when given) with the acquired image's index into a
  // command buffer of the application pool and appends it after the display
  // pass; then submits, presents and waits. Empty, or what failed.
  std::string frame_once(const std::function<void(VkCommandBuffer, std::uint32_t imageIndex)>& extra = {});
};

}  // namespace qorv_native_test
