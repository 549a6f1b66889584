#pragma once
// The records the reconciler exchanges with the logic through the audio
// callback table. Every offset is part of the boundary.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct AudioCue {
  std::uint64_t sourceId;
  std::uint64_t sourceGeneration;
  std::uint32_t assetNameLength;  // 1..256
  std::uint32_t playing;
  std::uint32_t looping;
  std::uint32_t relative;
  std::uint32_t hasPosition;  // requires relative = 0
  std::uint32_t hasAttenuation;
  float gain;
  float pitch;
  float position[3];
  float referenceDistance;
  float maximumDistance;
  float rolloffFactor;
  char assetName[256];
};
static_assert(sizeof(AudioCue) == 328 && offsetof(AudioCue, gain) == 40 && offsetof(AudioCue, assetName) == 72);

// The first 40 bytes of the reconciler: what the frame callback fills.
struct AudioFrameView {
  std::uint32_t version;  // 1
  std::uint32_t size;     // 40
  std::uint64_t frameGeneration;
  AudioCue* cues;
  std::uint32_t capacity;
  std::uint32_t cuesWritten;
  std::uint32_t cuesAvailable;
  std::uint32_t passThrough;
};
static_assert(sizeof(AudioFrameView) == 40);

struct AudioCueProfile {
  std::uint32_t version;  // 1
  std::uint32_t size;     // 352
  std::uint32_t assetNameLength;
  std::uint32_t streamed;
  std::uint32_t reverbSend;
  std::uint32_t engine;
  float airAbsorption;  // 0..10
  std::uint32_t diagnosticTagLength;  // 0..64
  char assetName[256];
  char diagnosticTag[64];
};
static_assert(sizeof(AudioCueProfile) == 352);

struct AudioResidencyQuery {
  std::uint32_t version;  // 1
  std::uint32_t size;     // 312
  std::uint64_t frameGeneration;
  std::uint64_t sourceId;
  std::uint64_t sourceGeneration;
  std::uint32_t assetNameLength;
  std::uint32_t status;  // 0 from disk, 1 wait, 2 unavailable, 3 resident
  std::uint64_t residentIdentity;
  std::uint32_t words[2];
  char assetName[256];
};
static_assert(sizeof(AudioResidencyQuery) == 312 && offsetof(AudioResidencyQuery, assetName) == 56);

struct AudioPlaybackReport {
  std::uint32_t version;  // 1
  std::uint32_t size;     // 296
  std::uint64_t frameGeneration;
  std::uint64_t sourceId;
  std::uint64_t sourceGeneration;
  std::uint32_t assetNameLength;
  std::uint32_t state;  // 1 waiting for residency, 2 no sound, 3 loaded
  char assetName[256];
};
static_assert(sizeof(AudioPlaybackReport) == 296);

// The audio callback table: {u32 version, u32 size, frame, profile,
// residency, playback}; 16, 24, 32, or 40 bytes and more.
using AudioFrameCallback = std::uint32_t (*)(void* application, void* frame);
using AudioProfileCallback = std::uint32_t (*)(void* application, void* profile);
using AudioResidencyCallback = std::uint32_t (*)(void* application, void* query, const void* residentApi,
                                                 void** resident);
using AudioPlaybackCallback = std::uint32_t (*)(void* application, void* report);

struct AudioCallbackTable {
  std::uint32_t version;
  std::uint32_t size;
  AudioFrameCallback frame;
  AudioProfileCallback profile;
  AudioResidencyCallback residency;
  AudioPlaybackCallback playback;
};
static_assert(sizeof(AudioCallbackTable) == 40);

}  // namespace qorv_native
