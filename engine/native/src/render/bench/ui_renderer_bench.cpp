// Rebuilding a warm frame of 500 text commands of one size, weight and
// italic: the interface renderer's per-frame cost when every glyph is
// already resident (the goal is well under 3 ms), and the same frame with
// every text laid out again.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_native/ui_text.h"

namespace {

using namespace qorv_native;

// `relayout`: every text is laid out again each frame, as without the
// layout cache; otherwise unchanged texts come from it.
void text_frame_500(benchmark::State& state, bool relayout) {
  if (!uiTextInitialize((std::string(QORV_FONT_DIR) + "/InterVariable.ttf").c_str())) {
    state.SkipWithError("the interface font cannot be loaded");
    return;
  }
  UiRenderer* renderer = createOffscreenUiRenderer(nullptr);
  std::string text;
  std::vector<UiCommand> commands;
  for (int i = 0; i < 500; ++i) {
    const std::string label = "Pilot " + std::to_string(i) + " ready";
    UiCommand c;
    c.kind = 2;
    c.x = (i % 10) * 64;
    c.y = (i / 10) * 7;
    c.width = 120;
    c.height = 20;
    c.clipWidth = 640;
    c.clipHeight = 360;
    c.color = 0xffffffffu;
    c.opacity = 1.0f;
    c.textOffset = static_cast<std::uint32_t>(text.size());
    c.textLength = static_cast<std::uint32_t>(label.size());
    c.fontSize = 14.0f;
    c.lineHeight = 18.0f;
    c.weight = 500;
    c.lineLimit = 1;
    commands.push_back(c);
    text += label;
  }
  const auto count = static_cast<std::int32_t>(commands.size());
  const auto bytes = static_cast<std::int32_t>(text.size());
  ApplicationFrame frame;
  frame.uiCommands = {commands.data(), count, count, count};
  frame.uiText = {text.data(), bytes, bytes, bytes};
  frame.sceneOpacity = 1.0f;
  frame.uiGeneration = 1;
  if (!syncUiRenderer(renderer, &frame)) state.SkipWithError("the frame was refused");
  for (auto _ : state) {
    ++frame.uiGeneration;
    if (relayout) renderer->layoutCache->clear();
    benchmark::DoNotOptimize(syncUiRenderer(renderer, &frame));
  }
  destroyUiRenderer(nullptr, renderer);
  uiTextShutdown();
}

void WarmTextFrame500(benchmark::State& state) { text_frame_500(state, false); }
void WarmTextFrame500Relayout(benchmark::State& state) { text_frame_500(state, true); }
BENCHMARK(WarmTextFrame500)->Unit(benchmark::kMicrosecond);
BENCHMARK(WarmTextFrame500Relayout)->Unit(benchmark::kMicrosecond);

}  // namespace
