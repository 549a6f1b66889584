// Whole clips through the recording controller with the real encoder (no
// window, no GPU: frames are handed over as the frame loop hands them):
// three seconds at 30 fps saved and read back by ffprobe, and a clip cut
// off by SIGKILL whose partial file is readable and recovered by the next
// start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "qorv_native/gameplay_recording_controller.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "support/mp4_probe.h"

namespace recording_clip_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_native;

// 720p box, 30 fps, the lower bitrate, game audio asked for (kept, not
// written), 15 minutes at most.
constexpr GameplayRecordingConfig kThirtyFps{0, 30, 0, 1, 0, 15};

GameplayRecordingEnvironment roomy_environment() {
  GameplayRecordingEnvironment environment = gameplayRecordingRealEnvironment();
  environment.free_bytes = [](const std::string&) { return std::uint64_t{64} << 30; };
  environment.read_variable = [](const char*) { return std::optional<std::string>{}; };
  return environment;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(RecordingClip, NinetyFramesAtThirtyASecondAreSavedAsThreeSecondsOfH264) {
  qorv_testing::ScratchDirectory home;
  const fs::path library = home.path() / "Videos" / "Vortanis" / "Recordings";
  GameplayRecordingController controller(
      1, [] { return GameplayRecordingWindowSize{640.0, 360.0, 1.0}; }, library.string(), "Vortanis",
      roomy_environment());
  ASSERT_TRUE(controller.isSupported());

  testing::internal::CaptureStderr();
  ASSERT_TRUE(controller.start(kThirtyFps));
  // A frame loop at 30 Hz: every frame is wanted.
  double now = 50.0;
  for (std::uint32_t i = 0; i < 90; ++i, now += 1.0 / 30.0) {
    ASSERT_TRUE(controller.wantsFrame(now)) << "frame " << i;
    const recording_test::Picture picture = recording_test::gradient_picture(640, 360, i);
    GameplayRecordingFrame frame;
    frame.pixels = picture.pixels.data();
    frame.width = 640;
    frame.height = 360;
    frame.row_bytes = 640 * 4;
    frame.time = now;
    controller.submitFrame(frame);
    controller.waitIdle();
  }
  EXPECT_EQ(controller.state(), kRecordingActive);
  ASSERT_TRUE(controller.stop());
  controller.waitIdle();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(controller.state(), kRecordingIdle) << controller.lastError();
  const fs::path clip = controller.lastPath();
  EXPECT_TRUE(std::regex_match(clip.filename().string(),
                               std::regex(R"(Vortanis_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_[0-9A-Fa-f]{6}\.mp4)")))
      << clip;
  EXPECT_EQ(entries_of(library), std::vector<fs::path>{clip}) << "no partial file is left";
  struct stat folder {};
  ASSERT_EQ(::stat(library.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  EXPECT_TRUE(has(log, "[recording] event=start_requested resolution=0 fps=30 quality=0 audio=1 maxMinutes=15\n"))
      << log;
  EXPECT_TRUE(has(log, "[recording] event=recording_started path=")) << log;
  EXPECT_TRUE(has(log, "output=640x360 fit=swscale-crop\n")) << log;
  EXPECT_TRUE(has(log, "[recording] event=clip_saved duration=2.967 ")) << log;
  EXPECT_TRUE(has(log, " videoSubmitted=90 videoDropped=0 audioSubmitted=0 audioDropped=0 ")) << log;
  EXPECT_TRUE(has(log, "normalizedAudioPeakDbfs=-inf file=")) << log;

  const auto facts = recording_test::probe_clip(clip.string());
  ASSERT_TRUE(facts.read) << clip;
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.profile, "High");
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 360);
  EXPECT_EQ(facts.packets, 90);
  EXPECT_NEAR(facts.duration, 3.0, 0.1);
}

TEST(RecordingClip, AClipKilledMidRecordingLeavesAPartialTheNextStartRecovers) {
  qorv_testing::ScratchDirectory library;
  {
    qorv_testing::ProcessOptions options;
    options.arguments = {std::string(QORV_TEST_BIN_DIR) + "/recording-kill-target", library.path().string()};
    qorv_testing::ChildProcess target(options);
    // Four seconds of frames in: the encoder's lookahead runs on its own
    // thread, so on a loaded machine the key frame that closes the first
    // 2 s fragment can still be inside the encoder a second after it was
    // handed over.
    ASSERT_TRUE(target.wait_for_output("[kill-target] seconds=4")) << target.error();
    target.signal(SIGKILL);
    EXPECT_EQ(target.wait().signal, SIGKILL);
  }
  const auto left = entries_of(library.path());
  ASSERT_EQ(left.size(), 1u);
  const fs::path partial = left.front();
  const std::string name = partial.filename().string();
  ASSERT_TRUE(name.ends_with(".partial.mp4")) << name;

  // The first fragment (2 s, or up to the key frame at 2 s) is on disk; the
  // frames' real-time clock decides which comes first.
  const auto facts = recording_test::probe_clip(partial.string());
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 360);
  EXPECT_GE(facts.packets, 50);
  EXPECT_GE(facts.duration, 1.9);
  const auto bytes = fs::file_size(partial);
  ASSERT_GE(bytes, kRecordingRecoverableBytes);

  GameplayRecordingController controller(
      1, [] { return GameplayRecordingWindowSize{640.0, 360.0, 1.0}; }, library.path().string(), "Vortanis",
      roomy_environment());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(controller.start(kThirtyFps));
  controller.waitIdle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "[recording] event=partial_recovered bytes=" + std::to_string(bytes) + "\n")) << log;
  const fs::path recovered =
      library.path() / (name.substr(0, name.size() - std::string(".partial.mp4").size()) + "-Recovered.mp4");
  EXPECT_EQ(fs::path(controller.lastPath()), recovered);
  EXPECT_FALSE(fs::exists(partial));
  ASSERT_TRUE(fs::exists(recovered));
  EXPECT_EQ(fs::file_size(recovered), bytes);
  EXPECT_EQ(recording_test::probe_clip(recovered.string()).packets, facts.packets);

  // Stopped before a frame: nothing new in the library.
  ASSERT_TRUE(controller.stop());
  controller.waitIdle();
  EXPECT_EQ(controller.state(), kRecordingIdle);
  EXPECT_EQ(entries_of(library.path()), std::vector<fs::path>{recovered});
}

}  // namespace
}  // namespace recording_clip_test
