// Game's sound on Mesa's software device, with OpenAL Soft writing the mix
// to a WAV file through its wave back end: the audio context's effect lines,
// the soundtrack catalogue and the title theme starting from the soundtrack
// in build/assets/sounds/music/, and sound in the written mix; the arena
// reverb switched off, and audio switched off altogether. Runs in build/.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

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
  // Channel 0 of the written mix and its rate; empty when no file was written.
  std::vector<float> mix;
  int rate = 0;
};

// Game in build/ for `frames` frames at 320 x 180, low tier, its mix written
// to a WAV file in a scratch folder.
AudioRun run_game(const game_tests::Environment& extra, const std::string& frames) {
  qorv_testing::ScratchDirectory home;
  const fs::path mix_file = home.path() / "mix.wav";
  std::ofstream(home.path() / "alsoft.conf") << "drivers = wave\n[wave]\nfile = " << mix_file.string() << "\n";
  game_tests::Environment environment{{"HOME", home.path().string()},
                                      {"QORV_MAX_FRAMES", frames},
                                      {"QORV_RENDER_QUALITY", "low"},
                                      {"ALSOFT_CONF", (home.path() / "alsoft.conf").string()}};
  for (const auto& variable : extra) environment.push_back(variable);
  qorv_testing::ProcessOptions options = game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "320", "--window-height", "180"}, QORV_BUILD_DIR,
      environment);
  // The configuration file chooses the back end.
  options.environment.emplace_back("ALSOFT_DRIVERS", std::nullopt);
  qorv_testing::ChildProcess child(options);
  AudioRun run;
  run.status = child.wait().status;
  run.out = child.output();
  run.err = child.error();
  SF_INFO info{};
  SNDFILE* file = fs::exists(mix_file) ? sf_open(mix_file.c_str(), SFM_READ, &info) : nullptr;
  if (file != nullptr && info.channels > 0) {
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    run.mix.resize(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < run.mix.size(); ++i) {
      run.mix[i] = interleaved[i * static_cast<std::size_t>(info.channels)];
    }
    run.rate = info.samplerate;
  }
  if (file != nullptr) sf_close(file);
  return run;
}

// Samples of the mix that carry sound.
std::size_t audible(const std::vector<float>& mix) {
  std::size_t count = 0;
  for (const float sample : mix) count += std::fabs(sample) > 0.001f ? 1 : 0;
  return count;
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

constexpr const char* kExitLine =
    "[runtime-exit] reason=maximum-frame-count signal=0 senderPid=0 senderUid=0 senderPath=\"unavailable\" "
    "windowClose=false applicationStatus=0 frames=";

TEST(GameAudio, TheTitleThemePlaysIntoTheMix) {
  const AudioRun run = run_game({}, "900");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, kReverbLine)) << run.out;
  EXPECT_TRUE(has(run.out, "[audio-environment] engineBassTrim=enabled")) << run.out;
  EXPECT_TRUE(has(run.out, kCatalogueLine)) << run.out;
  ASSERT_TRUE(has(run.out, kTitleLine)) << run.out << run.err;
  // The theme's resident sound reached the host's voice: had the host found
  // no sound for it, the deck would have been dropped and another track
  // started.
  EXPECT_EQ(run.out.find("event=track_started"), run.out.rfind("event=track_started")) << run.out;
  EXPECT_TRUE(has(run.out, std::string(kExitLine) + "900\n")) << run.out;
  EXPECT_FALSE(has(run.err, "[application-error] phase=audio-capture")) << run.err;
  EXPECT_FALSE(has(run.err, "[audio-residency] status=failed")) << run.err;
  // The theme is heard: a tenth of a second of sound at the least.
  ASSERT_GT(run.rate, 0);
  EXPECT_GT(audible(run.mix), static_cast<std::size_t>(run.rate / 10)) << run.mix.size() << " samples";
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
  EXPECT_EQ(audible(run.mix), 0u);
}

}  // namespace
