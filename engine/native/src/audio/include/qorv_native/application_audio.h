#pragma once
// The audio-frame reconciler: each frame it reads the application's audio
// frame (up to 512 cues keyed by source id) through the entry's audio
// callback table and starts, reloads, updates and stops the engine's voices
// to match, asking the logic for each asset's profile and residency and
// reporting each voice's state back. Main thread only, with the audio
// context current (or no context: every sound is then silent).
#include <cstdint>

namespace qorv_native {

struct ApplicationAudio;

inline constexpr std::uint32_t kAudioCueCapacity = 512;
inline constexpr std::uint32_t kAudioVoiceCapacity = 512;

// The reconciler; null when it cannot be allocated.
ApplicationAudio* applicationAudioCreate();
// Stops and destroys every voice's sound and frees the reconciler; null is
// ignored.
void applicationAudioDestroy(ApplicationAudio* reconciler);
// Applies the application's audio frame through `audioTable` (the entry's
// audio callback table) over `application` (its handle): true when the whole
// frame was applied, false when the frame was refused (the voices are then
// unchanged) or processing stopped on a failed callback or a full voice
// table (the cues before it keep their effects). A cue whose sound cannot be
// loaded is reported as having no sound and the others go on.
bool applicationAudioCapture(ApplicationAudio* reconciler, void* application, const void* audioTable);
// Voices that hold a sound handle, silent ones included.
std::uint32_t applicationAudioLoadedVoiceCount(const ApplicationAudio* reconciler);
// The sound handle of the voice of `sourceId`, or null; for tests.
struct PlayableSound;
PlayableSound* applicationAudioVoiceSound(const ApplicationAudio* reconciler, std::uint64_t sourceId);
std::uint32_t applicationAudioVoiceCount(const ApplicationAudio* reconciler);

// Whether the n-th consecutive-or-not capture failure (1-based) is one to
// print: the 1st, 2nd, 4th, 8th and so on.
constexpr bool audioCaptureFailureReported(std::uint64_t failures) {
  return failures != 0 && (failures & (failures - 1)) == 0;
}

}  // namespace qorv_native
