#pragma once
// The renderer-owned audio context: the OpenAL device and context with the
// game's distance model and effects, reference counted. The game has no
// sound engine yet, so no context is ever made: createAudioContext answers
// null, which the renderer treats as audio being unavailable (not an error).
// Main thread only.
namespace qorv_native {

struct AudioContext;

// The default device's audio context with one reference, or null when audio
// is unavailable.
AudioContext* createAudioContext();

// Drops one reference; the last one closes the device. Null is ignored.
void destroyAudioContext(AudioContext* context);

}  // namespace qorv_native
