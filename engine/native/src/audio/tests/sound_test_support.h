#pragma once
// Test fixtures for the sound engine: WAV files written through libsndfile
// into a scratch folder, and an audio context on OpenAL Soft's null back end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qorv_native/audio_context.h"

namespace qorv_native::sound_test {

// Writes `frames` frames of a sine at `hertz` (every channel alike) in the
// given libsndfile subtype; returns the path.
inline std::string write_wav(const std::filesystem::path& path, int subtype, int channels, int frames,
                             double hertz = 440.0, int rate = 22050) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return path.string();
  std::vector<double> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      samples[static_cast<std::size_t>(i * channels + c)] = 0.5 * std::sin(2.0 * M_PI * hertz * i / rate);
    }
  }
  sf_writef_double(file, samples.data(), frames);
  sf_close(file);
  return path.string();
}

// A scratch folder per test, removed afterwards.
inline std::filesystem::path scratch_folder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const auto folder = std::filesystem::temp_directory_path() / ("qorv-sound-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The process's audio variables cleared and the null back end chosen.
inline void reset_audio_environment() {
  setenv("ALSOFT_DRIVERS", "null", 1);
  for (const char* name : {"QORV_AUDIO_MAX_SOURCES", "QORV_AUDIO_DISABLED", "QORV_ARENA_REVERB_DISABLED",
                           "QORV_ENGINE_BASS_TRIM_DISABLED", "QORV_PERF_LOG"}) {
    unsetenv(name);
  }
  injectAudioEffectFailureForTesting(false, false);
}

}  // namespace qorv_native::sound_test
