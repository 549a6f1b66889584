// recording-kill-target LIBRARY
// Records a clip of noisy 640 x 360 frames at 30 a second, offered at the
// pace the recorder asks for in real time, through the recording controller
// into the library folder LIBRARY until it is killed, as a game would until
// the machine pulls the plug: the tests kill it and read what is left. The
// frames carry the clip's own clock (frame n at n / 30 s), so a loaded
// machine makes the clip slower to write, never shorter or gappier. Prints
// "[kill-target] seconds=N" on standard output after each second of frames
// the worker has taken. Exits 2
// when the clip does not start or fails, 3 after a minute nobody killed it.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "qorv_native/gameplay_recording_controller.h"
#include "support/mp4_probe.h"

namespace {

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr std::uint32_t kFps = 30;
constexpr double kMinute = 60.0;

}  // namespace

int main(int argc, char** argv) {
  using namespace qorv_native;
  if (argc != 2) {
    std::fprintf(stderr, "usage: recording-kill-target LIBRARY\n");
    return 2;
  }
  GameplayRecordingEnvironment environment = gameplayRecordingRealEnvironment();
  environment.free_bytes = [](const std::string&) { return std::uint64_t{64} << 30; };
  GameplayRecordingController controller(
      1, [] { return GameplayRecordingWindowSize{double{kWidth}, double{kHeight}, 1.0}; }, argv[1], "Vortanis",
      environment);
  // 720p box, 30 fps, the lower bitrate (4 Mbit/s).
  if (!controller.start(GameplayRecordingConfig{0, kFps, 0, 0, 0, 15})) return 2;

  recording_test::Picture picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4u)};
  std::uint64_t noise = 0x9E3779B97F4A7C15ull;
  const auto begin = std::chrono::steady_clock::now();
  std::uint32_t taken = 0;
  for (;;) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (now > kMinute) return 3;
    if (controller.state() == kRecordingFailed) {
      std::fprintf(stderr, "[kill-target] failed: %s\n", controller.lastError().c_str());
      return 2;
    }
    if (!controller.wantsFrame(now)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    recording_test::fill_noise(picture, noise);
    GameplayRecordingFrame frame;
    frame.pixels = picture.pixels.data();
    frame.width = kWidth;
    frame.height = kHeight;
    frame.row_bytes = std::size_t{kWidth} * 4u;
    frame.time = static_cast<double>(taken) / kFps;
    controller.submitFrame(frame);
    // The worker has encoded it before the next one is read back.
    controller.waitIdle();
    if (++taken % kFps == 0) {
      std::printf("[kill-target] seconds=%u\n", taken / kFps);
      std::fflush(stdout);
    }
  }
}
