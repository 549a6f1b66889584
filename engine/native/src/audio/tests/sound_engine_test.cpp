// The sound engine on OpenAL Soft's null back end, in process: the context's
// effect set-up and its lines, the source limit and silent fallbacks, file
// decoding and upload, the shared buffer cache and the per-source setters.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <string>

#include "qorv_native/audio_context.h"
#include "qorv_native/sounds.h"
#include "sound_test_support.h"

namespace qorv_native {
namespace sound_engine_test {
namespace {

using sound_test::write_wav;

// Only "enabled" gives the wet line with one effect and one slot; "disabled" and "fallback" differ
// in the state word alone. The text must match to the final newline, because the test compares the
// whole of the captured output.
std::string reverb_line(const char* state) {
  const bool on = std::string(state) == "enabled";
  return std::string("[audio-environment] arenaReverb=") + state + " profile=metallic-arena-v1 worldSources=" +
         (on ? "wet" : "dry") + " relativeSources=dry effects=" + (on ? "1" : "0") + " slots=" + (on ? "1" : "0") +
         "\n";
}

// The gains are the same in every state; just the state word and the filter count change.
std::string bass_line(const char* state) {
  return std::string("[audio-environment] engineBassTrim=") + state +
         " profile=engine-low-shelf-v1 gain=1.00 gainLF=0.50 gainHF=1.00 filters=" +
         (std::string(state) == "enabled" ? "1" : "0") + "\n";
}

TEST(AudioContextEffects, OneLineEachForReverbAndBassTrim) {
  struct Case {
    const char* reverbVariable;  // null: unset
    const char* bassVariable;
    bool injectReverb;
    bool injectBass;
    const char* reverb;
    const char* bass;
  };
  // Each variable switches its effect off, so unset, empty, "0" and "false" leave it on, while "1"
  // and "yes" disable it. An injected failure reports "fallback" for that effect and leaves the
  // other enabled.
  const Case cases[] = {
      {nullptr, nullptr, false, false, "enabled", "enabled"},
      {"false", "FALSE", false, false, "enabled", "enabled"},  // "false" in any case keeps them on
      {"0", "", false, false, "enabled", "enabled"},
      {"1", "yes", false, false, "disabled", "disabled"},
      {nullptr, nullptr, true, false, "fallback", "enabled"},
      {nullptr, nullptr, false, true, "enabled", "fallback"},
  };
  for (const Case& c : cases) {
    // Variables and injected failures last for the whole process, so each row clears them first; a
    // null in the table relies on this to mean unset.
    sound_test::reset_audio_environment();
    if (c.reverbVariable != nullptr) setenv("QORV_ARENA_REVERB_DISABLED", c.reverbVariable, 1);
    if (c.bassVariable != nullptr) setenv("QORV_ENGINE_BASS_TRIM_DISABLED", c.bassVariable, 1);
    injectAudioEffectFailureForTesting(c.injectReverb, c.injectBass);
    testing::internal::CaptureStdout();
    AudioContext* context = createAudioContext();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(out, reverb_line(c.reverb) + bass_line(c.bass))
        << (c.reverbVariable ? c.reverbVariable : "unset") << " / " << (c.bassVariable ? c.bassVariable : "unset");
    EXPECT_TRUE(audioContextIsCurrent(context));
    // alGetError reads the current context's error flag, so this check has to come before the
    // context is destroyed.
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "a fallback leaves no error pending";
    destroyAudioContext(context);
    // The only reference is gone, so no context may stay current and the next row opens a new one.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
  }
  sound_test::reset_audio_environment();
}

TEST(AudioContextEffects, ReferencesKeepTheContextOpen) {
  sound_test::reset_audio_environment();
  testing::internal::CaptureStdout();
  AudioContext* context = createAudioContext();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(context, nullptr);
  // There are now two references, so it takes two destroys to close the context.
  ASSERT_TRUE(retainAudioContext(context));
  destroyAudioContext(context);
  EXPECT_TRUE(audioContextIsCurrent(context)) << "one reference is left";
  destroyAudioContext(context);
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  EXPECT_FALSE(retainAudioContext(nullptr));
}

TEST(SoundSourceLimit, ParsesAWholeUnsignedDecimalOrFallsBackTo256) {
  // The whole text must be digits: signs, spaces and trailing letters all give 256. "0" is a real
  // limit and not a fallback, and "007" is read as decimal 7. 18446744073709551615 is the largest
  // 64-bit value; one more overflows and gives 256.
  const std::pair<const char*, std::size_t> rows[] = {
      {nullptr, 256}, {"", 256},  {"0", 0},     {"12", 12}, {"12x", 256}, {"-3", 256}, {"+3", 256},
      {" 3", 256},    {"x", 256}, {"007", 7},   {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 256},
  };
  for (const auto& [value, limit] : rows) EXPECT_EQ(parseSoundSourceLimit(value), limit) << (value ? value : "null");
}

// A null-back-end context for the sound tests, and a scratch folder.
class Sounds : public testing::Test {
 protected:
  void SetUp() override {
    sound_test::reset_audio_environment();
    folder_ = sound_test::scratch_folder();
    // The capture keeps the context's effect lines out of the test output.
    testing::internal::CaptureStdout();
    context_ = createAudioContext();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(context_, nullptr);
    // A tenth of a second of mono sound: 2205 frames at 22,050 Hz.
    tone_ = write_wav(folder_ / "tone.wav", SF_FORMAT_PCM_16, 1, 2205);
  }
  void TearDown() override {
    destroyAudioContext(context_);
    sound_test::reset_audio_environment();
  }
  // Finds the buffer through the source it is attached to, so the sound must have a native source.
  static ALint buffer_property(PlayableSound* sound, ALenum property) {
    ALint buffer = 0;
    alGetSourcei(soundSourceId(sound), AL_BUFFER, &buffer);
    ALint value = 0;
    alGetBufferi(static_cast<ALuint>(buffer), property, &value);
    return value;
  }

  std::filesystem::path folder_;
  AudioContext* context_ = nullptr;
  std::string tone_;
};

TEST_F(Sounds, ZeroSourceLimitSilencesEveryHandleAndReportsOnce) {
  // Set after the fixture has opened the context, and still in force for the loads below.
  setenv("QORV_AUDIO_MAX_SOURCES", "0", 1);
  // The fallback count keeps growing, so it is compared with its value before the loads. The live
  // counts fall again and can be checked directly.
  const std::size_t fallbacks = getSilentSoundFallbackCount();
  testing::internal::CaptureStderr();
  PlayableSound* a = loadSound(tone_.c_str(), {});
  PlayableSound* b = loadSound(tone_.c_str(), {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(soundHasNativeSource(a));
  EXPECT_FALSE(soundHasNativeSource(b));
  EXPECT_EQ(getSilentSoundFallbackCount(), fallbacks + 2);
  EXPECT_EQ(getLiveSilentSoundCount(), 2u);
  const std::string line = "OpenAL source limit reached (0); lower-priority cues will be silent\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last match are at the same place, so two silent loads printed the line once.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once per process";
  playSound(a);  // silent handles ignore every operation
  setSoundGain(a, 0.5f);
  EXPECT_FALSE(isSoundPlaying(a));
  destroySound(a);
  destroySound(b);
  EXPECT_EQ(getLiveSilentSoundCount(), 0u);
  EXPECT_EQ(getLiveSoundCount(), 0u);
}

TEST_F(Sounds, SourceLimitCountsLiveSources) {
  setenv("QORV_AUDIO_MAX_SOURCES", "2", 1);
  // A braced list is evaluated from left to right, so sounds[2] is surely the third load and the
  // one over the limit.
  PlayableSound* sounds[3] = {loadSound(tone_.c_str(), {}), loadSound(tone_.c_str(), {}),
                              loadSound(tone_.c_str(), {})};
  EXPECT_TRUE(soundHasNativeSource(sounds[0]));
  EXPECT_TRUE(soundHasNativeSource(sounds[1]));
  EXPECT_FALSE(soundHasNativeSource(sounds[2]));
  EXPECT_EQ(getLiveSoundSourceCount(), 2u);
  // The refused third load must not raise the peak.
  EXPECT_EQ(getPeakSoundSourceCount(), 2u);
  // The live count drops from 2 to 1, which leaves room for one more load. The handle that was
  // already silent is not upgraded.
  destroySound(sounds[0]);
  PlayableSound* again = loadSound(tone_.c_str(), {});
  EXPECT_TRUE(soundHasNativeSource(again)) << "a freed source is available again";
  destroySound(again);
  destroySound(sounds[1]);
  destroySound(sounds[2]);
  EXPECT_EQ(getLiveSoundSourceCount(), 0u);
}

TEST_F(Sounds, AudioDisabledMakesEveryHandleSilent) {
  for (const char* value : {"1", "true", "TRUE"}) {
    setenv("QORV_AUDIO_DISABLED", value, 1);
    PlayableSound* sound = loadSound(tone_.c_str(), {});
    EXPECT_FALSE(soundHasNativeSource(sound)) << value;
    destroySound(sound);
  }
  // Replaces the "TRUE" left by the loop; a false value in any case must leave audio on.
  setenv("QORV_AUDIO_DISABLED", "False", 1);
  PlayableSound* sound = loadSound(tone_.c_str(), {});
  EXPECT_TRUE(soundHasNativeSource(sound));
  destroySound(sound);
  EXPECT_EQ(getLiveSoundSourceCount(), 0u);
}

TEST_F(Sounds, WavFormats) {
  const std::string stereo24 = write_wav(folder_ / "s24.wav", SF_FORMAT_PCM_24, 2, 1000);
  PlayableSound* sound = loadSound(stereo24.c_str(), {});
  ASSERT_TRUE(soundHasNativeSource(sound));
  EXPECT_EQ(buffer_property(sound, AL_BITS), 16);
  EXPECT_EQ(buffer_property(sound, AL_CHANNELS), 2);
  // 24-bit input is converted to 16-bit, so 1000 stereo frames take 2 * 2 bytes each, 4000 in all.
  EXPECT_EQ(buffer_property(sound, AL_SIZE), 1000 * 4);
  EXPECT_EQ(buffer_property(sound, AL_FREQUENCY), 22050);
  destroySound(sound);

  struct Case {
    std::string path;
    std::string message;
  };
  // Unlike 24-bit PCM, these are refused and not converted: 8-bit samples, three channels and
  // floating point. The message names the path, the bit depth and the channel count.
  const Case refused[] = {
      {write_wav(folder_ / "u8.wav", SF_FORMAT_PCM_U8, 1, 100), "bits=8 channels=1"},
      {write_wav(folder_ / "three.wav", SF_FORMAT_PCM_16, 3, 100), "bits=16 channels=3"},
      {write_wav(folder_ / "float.wav", SF_FORMAT_FLOAT, 1, 100), "bits=32 channels=1"},
  };
  for (const Case& c : refused) {
    testing::internal::CaptureStderr();
    PlayableSound* bad = loadSound(c.path.c_str(), {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(soundHasNativeSource(bad)) << c.path;
    EXPECT_NE(err.find("Unsupported WAV format: " + c.path + " " + c.message), std::string::npos) << err;
    destroySound(bad);
  }
  EXPECT_EQ(getSoundResourceEntryCount(), 0u) << "refused files leave no cache entry";

  // Neither file exists, so the choice between the WAV and MP3 messages can come only from the
  // path. An empty name has a message of its own.
  const std::pair<std::string, std::string> unreadable[] = {
      {(folder_ / "missing.wav").string(), "Error opening WAV file: "},
      {(folder_ / "missing.mp3").string(), "Error decoding MP3 file: "},
      {"", "Cannot load an empty sound filename"},
  };
  for (const auto& [path, message] : unreadable) {
    testing::internal::CaptureStderr();
    // Even a failed load returns a handle to be destroyed.
    PlayableSound* bad = loadSound(path.c_str(), {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(soundHasNativeSource(bad));
    EXPECT_NE(err.find(message), std::string::npos) << err;
    destroySound(bad);
  }
}

TEST_F(Sounds, HandlesShareOneCacheEntryPerPath) {
  PlayableSound* a = loadSound(tone_.c_str(), {});
  PlayableSound* b = loadSound(tone_.c_str(), {});
  EXPECT_EQ(getSoundResourceEntryCount(), 1u);
  ALint bufferA = 0;
  ALint bufferB = 0;
  alGetSourcei(soundSourceId(a), AL_BUFFER, &bufferA);
  alGetSourcei(soundSourceId(b), AL_BUFFER, &bufferB);
  // Both sources play the same OpenAL buffer, so the samples were uploaded once for the two
  // handles.
  EXPECT_EQ(bufferA, bufferB);
  // The second handle still holds the entry, so the entry and its buffer must outlive the first.
  destroySound(a);
  EXPECT_EQ(getSoundResourceEntryCount(), 1u);
  destroySound(b);
  EXPECT_EQ(getSoundResourceEntryCount(), 0u);
  EXPECT_FALSE(alIsBuffer(static_cast<ALuint>(bufferA))) << "the last handle deletes the buffer";

  SoundOptions streamed;
  streamed.streamed = 1;
  // Has to stay alive while the next load runs, because it keeps the unstreamed entry in the
  // cache. The streamed request for the same path then finds an entry it cannot use.
  PlayableSound* whole = loadSound(tone_.c_str(), {});
  PlayableSound* other = loadSound(tone_.c_str(), streamed);
  EXPECT_FALSE(soundHasNativeSource(other)) << "a cached entry of the other kind gives silence";
  destroySound(other);
  destroySound(whole);
}

TEST_F(Sounds, StreamedAudioIsQueuedInMebibyteChunks) {
  // 300,000 stereo 16-bit frames: 1,200,000 bytes, two chunks.
  const std::string track = write_wav(folder_ / "track.wav", SF_FORMAT_PCM_16, 2, 300000);
  SoundOptions options;
  options.streamed = 1;
  PlayableSound* sound = loadSound(track.c_str(), options);
  ASSERT_TRUE(soundHasNativeSource(sound));
  ALint queued = 0;
  alGetSourcei(soundSourceId(sound), AL_BUFFERS_QUEUED, &queued);
  // The first chunk is a full 1,048,576 bytes and the second holds the remaining 151,424.
  EXPECT_EQ(queued, 2);
  destroySound(sound);
  EXPECT_EQ(getSoundResourceEntryCount(), 0u);
}

TEST_F(Sounds, AttenuationClamps) {
  PlayableSound* sound = loadSound(tone_.c_str(), {});
  struct Case {
    float reference, maximum, rolloff;
    float wantReference, wantMaximum, wantRolloff;
  };
  // The reference is raised to at least 0.001, then the maximum to at least that reference, and
  // the rolloff to at least 0. In the last row -1 becomes 0.001, -5 is below that and becomes
  // 0.001 too, and -2 becomes 0.
  const Case cases[] = {
      {0.0f, 50.0f, 1.0f, 0.001f, 50.0f, 1.0f},
      {10.0f, 2.0f, 0.5f, 10.0f, 10.0f, 0.5f},  // a maximum below the reference is raised to it
      {-1.0f, -5.0f, -2.0f, 0.001f, 0.001f, 0.0f},
  };
  for (const Case& c : cases) {
    setSoundSpatialAttenuation(sound, c.reference, c.maximum, c.rolloff);
    ALfloat reference = 0.0f;
    ALfloat maximum = 0.0f;
    ALfloat rolloff = 0.0f;
    alGetSourcef(soundSourceId(sound), AL_REFERENCE_DISTANCE, &reference);
    alGetSourcef(soundSourceId(sound), AL_MAX_DISTANCE, &maximum);
    alGetSourcef(soundSourceId(sound), AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_FLOAT_EQ(reference, c.wantReference);
    EXPECT_FLOAT_EQ(maximum, c.wantMaximum);
    EXPECT_FLOAT_EQ(rolloff, c.wantRolloff);
  }
  setSoundGain(sound, -3.0f);
  // Starts at 1 so that the 0 below has to come from the source. The setter clamps a negative gain
  // to 0, unlike a negative gain in the load options, which gives 1.
  ALfloat gain = 1.0f;
  alGetSourcef(soundSourceId(sound), AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.0f);
  destroySound(sound);
}

TEST_F(Sounds, SourceConfigurationFollowsTheOptions) {
  SoundOptions world;
  world.looping = 1;
  world.reverbSend = 1;
  world.engine = 1;
  world.gain = -1.0f;
  // A copy of world, so it also asks for looping, reverb and the bass trim. The missing reverb
  // send on the second sound can therefore only come from the relative flag.
  SoundOptions relative = world;
  relative.relative = 1;
  relative.gain = 0.25f;
  PlayableSound* a = loadSound(tone_.c_str(), world);
  PlayableSound* b = loadSound(tone_.c_str(), relative);
  EXPECT_TRUE(soundReverbSendApplied(a));
  EXPECT_FALSE(soundReverbSendApplied(b)) << "listener-relative sources stay dry";
  EXPECT_TRUE(soundBassTrimApplied(a));
  EXPECT_TRUE(soundBassTrimApplied(b));
  ALint looping = 0;
  ALfloat gain = 0.0f;
  alGetSourcei(soundSourceId(a), AL_LOOPING, &looping);
  alGetSourcef(soundSourceId(a), AL_GAIN, &gain);
  EXPECT_EQ(looping, AL_TRUE);
  // The -1 in the options did not reach the source, which plays at full gain.
  EXPECT_EQ(gain, 1.0f);
  alGetSourcef(soundSourceId(b), AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.25f);
  // The sound loops, so the short tone cannot run out before its state is read.
  playSound(a);
  EXPECT_TRUE(isSoundPlaying(a));
  stopSound(a);
  EXPECT_FALSE(isSoundPlaying(a));
  destroySound(a);
  destroySound(b);
}

// Uses no fixture, so no context is open. Loading must still return a handle that is not null, and
// destroying it must bring the live count back to 0.
TEST(SoundsWithoutContext, EveryHandleIsSilent) {
  sound_test::reset_audio_environment();
  const auto folder = sound_test::scratch_folder();
  const std::string tone = write_wav(folder / "tone.wav", SF_FORMAT_PCM_16, 1, 100);
  PlayableSound* sound = loadSound(tone.c_str(), {});
  EXPECT_NE(sound, nullptr);
  EXPECT_FALSE(soundHasNativeSource(sound));
  setListenerPosition(1.0f, 2.0f, 3.0f);  // no context: nothing happens
  destroySound(sound);
  EXPECT_EQ(getLiveSoundCount(), 0u);
}

}  // namespace
}  // namespace sound_engine_test
}  // namespace qorv_native
