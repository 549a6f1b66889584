// What the frame loop pays on the main thread for the frame export and the
// input: the screenshot thumbnail of a 1080p frame, one frame's copy into the
// publication queue, and one input snapshot built and encoded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_native/desktop_input.h"
#include "qorv_native/frame_publication.h"
#include "qorv_native/tessivar_capture.h"

namespace {

void BM_ScreenshotThumbnail1080p(benchmark::State& state) {
  const std::vector<std::uint8_t> frame(1920 * 1080 * 4, 0x40);
  std::vector<std::uint8_t> thumbnail(qorv_native::kThumbnailBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qorv_native::hostScreenshotThumbnailDownsample(
        frame.data(), frame.size(), 1920, 1080, true, thumbnail.data(), thumbnail.size()));
  }
}
BENCHMARK(BM_ScreenshotThumbnail1080p);

// One accepted enqueue of a 640 x 360 frame; the worker's writing is not
// measured (the loop waits outside the timing until a slot is free).
bool slot_free(qorv_native::FramePublication* queue) {
  std::lock_guard lock(queue->mutex);
  return queue->queued < qorv_native::kFramePublicationSlots;
}

void BM_PublicationEnqueue640x360(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qorv-frame-export-bench";
  std::filesystem::create_directories(dir);
  qorv_native::FramePublication* queue = nullptr;
  if (!qorv_native::framePublicationInitialize(&queue, 640, 360, 0, (dir / "frame.bmp").c_str(), nullptr)) {
    state.SkipWithError("queue");
    return;
  }
  const std::vector<std::uint8_t> frame(640 * 360 * 4, 0x40);
  std::int32_t number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (!slot_free(queue)) std::this_thread::yield();
    state.ResumeTiming();
    benchmark::DoNotOptimize(qorv_native::framePublicationEnqueue(&queue, frame.data(), frame.size(), ++number));
  }
  qorv_native::framePublicationDestroy(&queue);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PublicationEnqueue640x360)->UseRealTime();

void BM_InputSnapshotBuildAndEncode(benchmark::State& state) {
  qorv_native::resetDesktopInputState();
  qorv_native::desktopInputFocus(1);
  for (auto _ : state) {
    qorv_native::desktopInputKey(87, qorv_native::input_action::kPress);
    for (std::uint32_t c = 0; c < 8; ++c) qorv_native::desktopInputCodepoint('a' + c);
    const auto snapshot = qorv_native::buildDesktopInputSnapshot(1920, 1080, nullptr, nullptr);
    const auto record = qorv_entry_abi::desktop_input::encode(snapshot);
    benchmark::DoNotOptimize(record.data());
  }
}
BENCHMARK(BM_InputSnapshotBuildAndEncode);

}  // namespace

BENCHMARK_MAIN();
