// recording-kill-target writer PATH
// Records noisy 640 x 360 frames at 30 a second, paced in real time, into
// PATH until it is killed, as a game would until the machine pulls the
// plug: the tests kill it and read what is left. Prints "[kill-target]
// seconds=N" on standard output after each second of frames taken. Exits 2
// on a usage or writer error, 3 after a minute nobody killed it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "qorv_native/recording_writer.h"
#include "support/mp4_probe.h"

namespace {

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kLastFrame = 60 * kFps;

int record_with_writer(const char* path) {
  namespace recording = qorv_native::recording;
  std::string error;
  auto writer = recording::open_video_writer(recording::WriterSettings{path, kWidth, kHeight, kFps, 4'000'000}, error);
  if (writer == nullptr || !writer->start(error)) {
    std::fprintf(stderr, "[kill-target] %s\n", error.c_str());
    return 2;
  }
  recording_test::Picture picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4u)};
  std::uint64_t noise = 0x9E3779B97F4A7C15ull;
  const auto begin = std::chrono::steady_clock::now();
  std::uint32_t taken = 0;
  for (std::uint32_t frame = 0; frame < kLastFrame; ++frame) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(std::int64_t{frame} * 1'000'000 / kFps));
    recording_test::fill_noise(picture, noise);
    const recording::SourceImage image{picture.pixels.data(), kWidth, kHeight, std::size_t{kWidth} * 4u, true};
    if (!writer->append(image, recording::CropRect{0, 0, kWidth, kHeight}, frame / double{kFps})) continue;
    if (++taken % kFps == 0) {
      std::printf("[kill-target] seconds=%u\n", taken / kFps);
      std::fflush(stdout);
    }
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "writer") == 0) return record_with_writer(argv[2]);
  std::fprintf(stderr, "usage: recording-kill-target writer PATH\n");
  return 2;
}
