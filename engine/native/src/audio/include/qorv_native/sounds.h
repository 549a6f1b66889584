#pragma once
// Sound handles over the current audio context: one OpenAL source each, or
// silent when audio is off, the source limit is reached or OpenAL refuses.
// File audio (WAV, MP3) is decoded once and its buffers shared by path;
// resident audio comes from the residency tables. Every operation on a silent
// handle does nothing. Main thread only; the counters are unsynchronised.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct PlayableSound;
struct ResidentAudioResources;

struct SoundOptions {
  std::uint32_t looping = 0;
  std::uint32_t relative = 0;  // position relative to the listener
  float gain = -1.0f;          // negative: 1.0
  std::uint32_t streamed = 0;  // a chain of chunk buffers
  std::uint32_t reverbSend = 0;
  std::uint32_t engine = 0;  // bass trim
  float airAbsorption = 0.0f;  // used when in (0, 10]
};

inline constexpr std::size_t kDefaultSoundSourceLimit = 256;
inline constexpr std::uint64_t kStreamedChunkBytes = 1048576;

// Never null.
PlayableSound* loadSound(const char* path, const SoundOptions& options);
// Null when the streamed flag disagrees with the resident audio's kind or it
// cannot be viewed (its context is not current).
PlayableSound* loadResidentSound(ResidentAudioResources* resident, const SoundOptions& options);
void destroySound(PlayableSound* sound);
void playSound(PlayableSound* sound);
void stopSound(PlayableSound* sound);
bool isSoundPlaying(const PlayableSound* sound);
bool soundHasNativeSource(const PlayableSound* sound);
void setSoundGain(PlayableSound* sound, float gain);  // negative: 0
void setSoundPitch(PlayableSound* sound, float pitch);
void setSoundPosition(PlayableSound* sound, float x, float y, float z);
// Reference max(reference, 0.001), maximum max(maximum, that reference),
// rolloff max(rolloff, 0).
void setSoundSpatialAttenuation(PlayableSound* sound, float reference, float maximum, float rolloff);

// The source id behind a handle (0 when silent); for tests and diagnostics.
std::uint32_t soundSourceId(const PlayableSound* sound);
bool soundReverbSendApplied(const PlayableSound* sound);
bool soundBassTrimApplied(const PlayableSound* sound);

std::size_t getLiveSoundCount();
std::size_t getPeakSoundCount();
std::size_t getLiveSoundSourceCount();
std::size_t getPeakSoundSourceCount();
std::size_t getLiveSilentSoundCount();
std::size_t getPeakSilentSoundCount();
std::size_t getSilentSoundFallbackCount();
std::size_t getSoundSourceLimit();  // QORV_AUDIO_MAX_SOURCES, else 256
std::size_t getSoundResourceEntryCount();

// The source limit a QORV_AUDIO_MAX_SOURCES value gives: a whole unsigned
// decimal number, else 256 (null, empty, a sign, other characters, overflow).
std::size_t parseSoundSourceLimit(const char* value);

}  // namespace qorv_native
