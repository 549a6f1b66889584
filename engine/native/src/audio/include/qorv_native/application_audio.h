#pragma once
// The audio-frame reconciler: each frame it reads the application's audio
// frame through the audio callbacks and starts, updates and stops the
// engine's voices to match. There is no sound engine yet: the reconciler is
// made, reads nothing and holds no voice. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationAudio;
struct ApplicationHostContext;

// The reconciler; null when it cannot be allocated.
ApplicationAudio* applicationAudioCreate();
// Stops every voice and frees the reconciler; null is ignored.
void applicationAudioDestroy(ApplicationAudio* reconciler);
// Applies the application's audio frame: true when the whole frame was
// applied.
bool applicationAudioCapture(ApplicationAudio* reconciler, ApplicationHostContext* host);
// Voices that hold a sound.
std::uint32_t applicationAudioLoadedVoiceCount(const ApplicationAudio* reconciler);

}  // namespace qorv_native
