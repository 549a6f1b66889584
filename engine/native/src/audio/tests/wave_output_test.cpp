// What the listener hears: OpenAL Soft's wave back end writes the mix to a
// file in real time, so a looping cue driven through the reconciler must put
// its tone in the file, and removing the cue must silence it promptly. The
// back end is chosen through a configuration file before OpenAL starts, so
// this test has a program of its own.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "qorv_native/application_audio.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/audio_frame_records.h"
#include "sound_test_support.h"

namespace qorv_native {
namespace wave_output_test {
namespace {

struct OneCue {
  bool present = true;
  static std::uint32_t frame(void* application, void* view) {
    auto* frame = static_cast<AudioFrameView*>(view);
    const bool present = static_cast<OneCue*>(application)->present;
    if (present) {
      AudioCue& cue = frame->cues[0];
      cue = AudioCue{};
      cue.sourceId = 1;
      cue.sourceGeneration = 1;
      std::memcpy(cue.assetName, "tone.wav", 8);
      cue.assetNameLength = 8;
      cue.playing = 1;
      cue.looping = 1;
      cue.relative = 1;
      cue.gain = 1.0f;
      cue.pitch = 1.0f;
    }
    frame->cuesWritten = present ? 1 : 0;
    frame->cuesAvailable = frame->cuesWritten;
    return 0;
  }
};

// Channel 0 of the written mix, and its rate.
std::vector<float> read_mix(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return {};
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mix(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = interleaved[i * static_cast<std::size_t>(info.channels)];
  *rate = info.samplerate;
  return mix;
}

TEST(WaveOutput, ALoopingCueIsHeardAndStopsWhenRemoved) {
  sound_test::reset_audio_environment();
  unsetenv("ALSOFT_DRIVERS");
  const auto folder = sound_test::scratch_folder();
  const std::string output = (folder / "mix.wav").string();
  std::ofstream(folder / "alsoft.conf") << "drivers = wave\n[wave]\nfile = " << output << "\n";
  setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
  std::filesystem::current_path(folder);
  // One second of 440 Hz: a whole number of cycles, so the loop is seamless.
  sound_test::write_wav(folder / "assets/tone.wav", SF_FORMAT_PCM_16, 1, 22050, 440.0, 22050);

  // The file's clock starts when the device opens, so the removal is timed
  // from before the context is created: file time never runs ahead of it.
  const auto opened = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  AudioContext* context = createAudioContext();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(context, nullptr);
  ApplicationAudio* audio = applicationAudioCreate();
  OneCue logic;
  const AudioCallbackTable table{1, 16, &OneCue::frame, nullptr, nullptr, nullptr};
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_TRUE(applicationAudioCapture(audio, &logic, &table));
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  logic.present = false;
  ASSERT_TRUE(applicationAudioCapture(audio, &logic, &table));
  const double removed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  applicationAudioDestroy(audio);
  destroyAudioContext(context);

  int rate = 0;
  const std::vector<float> mix = read_mix(output, &rate);
  ASSERT_GT(rate, 0);
  const auto at = [&](double seconds) { return std::min(mix.size(), static_cast<std::size_t>(seconds * rate)); };

  // The back end renders on its own thread: on a busy machine it falls
  // behind and then catches up, so where the tone lies in the file follows
  // the mixer, not the wall clock. The tone is measured where it was heard,
  // and it must end no later than 0.2 s after the removal.
  std::size_t heard_from = mix.size();
  std::size_t heard_to = 0;
  for (std::size_t i = 0; i < mix.size(); ++i) {
    if (std::fabs(mix[i]) < 1e-3f) continue;
    heard_from = std::min(heard_from, i);
    heard_to = i + 1;
  }
  ASSERT_LT(heard_from, heard_to) << "the tone was never heard";
  EXPECT_LE(heard_to, at(removed + 0.2)) << "heard until " << static_cast<double>(heard_to) / rate << " s, removed at "
                                         << removed << " s";
  EXPECT_GE(mix.size() - heard_to, static_cast<std::size_t>(rate / 4)) << "silence follows the removal";

  // Its pitch, by the rising zero crossings away from the fades at its ends.
  const std::size_t margin = static_cast<std::size_t>(rate / 50);
  const std::size_t from = heard_from + margin;
  const std::size_t to = heard_to > margin ? heard_to - margin : 0;
  ASSERT_GT(to, from + static_cast<std::size_t>(rate / 5)) << "too little of the tone was heard";
  std::size_t crossings = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  float peak = 0.0f;
  for (std::size_t i = from + 1; i < to; ++i) {
    peak = std::max(peak, std::fabs(mix[i]));
    if (mix[i - 1] < 0.0f && mix[i] >= 0.0f) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 2u);
  const double hertz = static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
  EXPECT_NEAR(hertz, 440.0, 5.0);
  EXPECT_GT(peak, 0.05f);
}

}  // namespace
}  // namespace wave_output_test
}  // namespace qorv_native
