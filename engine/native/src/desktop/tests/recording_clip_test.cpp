// Whole clips with the real encoder: a clip cut off by SIGKILL in the middle
// of recording is still readable up to its last fragment.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "support/mp4_probe.h"

namespace recording_clip_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPartialName = "Vortanis_2026-01-31_23-59-58_a1b2c3.partial.mp4";

TEST(RecordingClip, AClipKilledAfterThreeSecondsLeavesAReadablePartial) {
  qorv_testing::ScratchDirectory library;
  const std::string partial = library / kPartialName;
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_TEST_BIN_DIR) + "/recording-kill-target", "writer", partial};
  qorv_testing::ChildProcess target(options);
  ASSERT_TRUE(target.wait_for_output("[kill-target] seconds=3")) << target.error();
  target.signal(SIGKILL);
  const auto ended = target.wait();
  EXPECT_EQ(ended.signal, SIGKILL);

  // The first fragment (up to the key frame at 2 s) is on disk.
  const auto facts = recording_test::probe_clip(partial);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 360);
  EXPECT_GE(facts.packets, 60);
  EXPECT_GE(facts.duration, 1.9);
  EXPECT_GE(fs::file_size(partial), 65536u);
}

}  // namespace
}  // namespace recording_clip_test
