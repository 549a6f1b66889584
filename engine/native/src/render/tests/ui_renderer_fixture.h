#pragma once
// What the interface renderer's tests share: an offscreen renderer (no
// device) over the real text engine and the interface font the build ships,
// and its counters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qorv_native/ui_renderer.h"
#include "qorv_native/ui_text.h"

namespace ui_renderer_tests {

struct RendererDeleter {
  void operator()(qorv_native::UiRenderer* renderer) const { qorv_native::destroyUiRenderer(nullptr, renderer); }
};
using RendererPtr = std::unique_ptr<qorv_native::UiRenderer, RendererDeleter>;

inline const std::string kFontDir = QORV_FONT_DIR;

// The text engine with the interface font, and one offscreen renderer.
class OffscreenRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qorv_native::uiTextInitialize((kFontDir + "/InterVariable.ttf").c_str()));
    renderer.reset(qorv_native::createOffscreenUiRenderer(nullptr));
    ASSERT_NE(renderer, nullptr);
  }
  void TearDown() override {
    renderer.reset();
    qorv_native::uiTextShutdown();
  }
  qorv_native::UiRendererTelemetry telemetry() const {
    qorv_native::UiRendererTelemetry t;
    qorv_native::getUiRendererTelemetry(renderer.get(), &t);
    return t;
  }
  RendererPtr renderer;
};

}  // namespace ui_renderer_tests
