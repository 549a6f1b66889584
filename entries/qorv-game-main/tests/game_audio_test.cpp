// Game's sound on Mesa's software device, with OpenAL Soft writing the mix
// to a WAV file through its wave back end: the audio context's effect lines,
// the soundtrack catalogue and the title theme starting from the soundtrack
// in build/assets/sounds/music/, and sound in the written mix; the arena
// reverb switched off, audio switched off altogether, and a run without an
// audio device. Runs in build/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace qorv_game_main_game_audio_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReverbLine =
    "[audio-environment] arenaReverb=enabled profile=metallic-arena-v1 worldSources=wet relativeSources=dry "
    "effects=1 slots=1\n";
constexpr const char* kCatalogueLine = "[music] event=catalogue_ready tracks=15 schema=1\n";
constexpr const char* kTitleLine =
    "[music] event=track_started track=vortanis-dub title=Vortanis (Dub) situation=title reason=initial\n";

struct AudioRun {
  int status = -1;
  std::string out;
  std::string err;
  game_tests::Mix mix;
};

// Game in build/ for `frames` frames at 320 x 180, low tier, its mix written
// to a WAV file in a scratch folder; without `device`, OpenAL Soft offers no
// back end, so no device opens (and there is no mix).
AudioRun run_game(const game_tests::Environment& extra, const std::string& frames, bool device = true) {
  qorv_testing::ScratchDirectory home;
  const fs::path mix_file = home.path() / "mix.wav";
  game_tests::Environment environment{
      {"HOME", home.path().string()}, {"QORV_MAX_FRAMES", frames}, {"QORV_RENDER_QUALITY", "low"}};
  for (const auto& variable : extra) environment.push_back(variable);
  if (!device) environment.emplace_back("ALSOFT_DRIVERS", "none");
  qorv_testing::ProcessOptions options = game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "320", "--window-height", "180"}, QORV_BUILD_DIR,
      environment);
  if (device) game_tests::write_mix_to(options, home.path(), mix_file);
  qorv_testing::ChildProcess child(options);
  AudioRun run;
  // Up to the GPU case's minute: on a loaded machine the software device
  // can take longer than a child's usual deadline.
  run.status = child.wait(std::chrono::seconds(55)).status;
  run.out = child.output();
  run.err = child.error();
  run.mix = game_tests::read_mix(mix_file);
  return run;
}

using game_tests::audible;

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

constexpr const char* kExitLine =
    "[runtime-exit] reason=maximum-frame-count signal=0 senderPid=0 senderUid=0 senderPath=\"unavailable\" "
    "windowClose=false applicationStatus=0 frames=";

TEST(GameAudio, TheTitleThemePlaysIntoTheMix) {
  const AudioRun run = run_game({}, "300");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, kReverbLine)) << run.out;
  EXPECT_TRUE(has(run.out, "[audio-environment] engineBassTrim=enabled")) << run.out;
  EXPECT_TRUE(has(run.out, kCatalogueLine)) << run.out;
  ASSERT_TRUE(has(run.out, kTitleLine)) << run.out << run.err;
  // The theme's resident sound reached the host's voice: had the host found
  // no sound for it, the deck would have been dropped and another track
  // started.
  EXPECT_EQ(run.out.find("event=track_started"), run.out.rfind("event=track_started")) << run.out;
  EXPECT_TRUE(has(run.out, std::string(kExitLine) + "300\n")) << run.out;
  EXPECT_FALSE(has(run.err, "[application-error] phase=audio-capture")) << run.err;
  EXPECT_FALSE(has(run.err, "[audio-residency] status=failed")) << run.err;
  // The theme is heard: a tenth of a second of sound at the least.
  ASSERT_GT(run.mix.rate, 0);
  EXPECT_GT(audible(run.mix.channel), static_cast<std::size_t>(run.mix.rate / 10)) << run.mix.channel.size() << " samples";
}

TEST(GameAudio, TheArenaReverbCanBeSwitchedOff) {
  const AudioRun run = run_game({{"QORV_ARENA_REVERB_DISABLED", "1"}}, "30");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "[audio-environment] arenaReverb=disabled")) << run.out;
  EXPECT_FALSE(has(run.out, "arenaReverb=enabled")) << run.out;
  EXPECT_TRUE(has(run.out, kCatalogueLine)) << run.out;
}

TEST(GameAudio, AudioSwitchedOffIsASilentRun) {
  const AudioRun run = run_game({{"QORV_AUDIO_DISABLED", "1"}}, "300");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(has(run.out, "[audio-environment]")) << run.out;
  EXPECT_FALSE(has(run.out, "event=track_started")) << run.out;
  EXPECT_TRUE(has(run.out, std::string(kExitLine) + "300\n")) << run.out;
  EXPECT_EQ(audible(run.mix.channel), 0u);
}

// The lines of `text` that contain `part`.
std::size_t count_lines(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& line : qorv_testing::ChildProcess::lines(text)) count += line.find(part) != std::string::npos;
  return count;
}

// No audio device: the host says so once, the sounds one line between them
// (not one a sound), and the game runs its frames to the end.
TEST(GameAudio, WithoutAnAudioDeviceOneLineSaysTheGameRunsWithoutSound) {
  const AudioRun run = run_game({}, "300", false);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, std::string(kExitLine) + "300\n")) << run.out;
  EXPECT_EQ(count_lines(run.err, "Error opening OpenAL device; audio will remain silent"), 1u) << run.err;
  const std::string all = run.out + run.err;
  EXPECT_EQ(count_lines(all, "[audio-residency]"), 1u) << run.err;
  EXPECT_EQ(count_lines(run.err, "[audio-residency] status=no-device sounds=34 no audio device: the game runs without "
                                 "sound"),
            1u)
      << run.err;
  EXPECT_FALSE(has(run.err, "[application-error]")) << run.err;
}

}  // namespace

}  // namespace qorv_game_main_game_audio_test
