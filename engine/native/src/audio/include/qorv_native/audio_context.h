#pragma once
// The renderer-owned audio context: the OpenAL device and context with the
// game's distance model and effects, reference counted. The game has no
// sound engine yet, so createAudioContext answers null, which the renderer
// treats as audio being unavailable (not an error). A caller that opened an
// OpenAL context itself (a test's or a tool's null back end) can lend it as
// an audio context. Main thread only.
namespace qorv_native {

struct AudioContext;

// The default device's audio context with one reference, or null when audio
// is unavailable.
AudioContext* createAudioContext();

// An audio context with one reference over `alcContext` (an ALCcontext*),
// which the caller opened, keeps current and closes itself after the last
// reference is gone; null for a null context or when allocation fails.
AudioContext* lendAudioContext(void* alcContext);

// Adds a reference; false for null.
bool retainAudioContext(AudioContext* context);

// Drops one reference; the last one closes the device (a lent one is left
// open). Null is ignored.
void destroyAudioContext(AudioContext* context);

// The OpenAL context (an ALCcontext*) behind the context; null for null.
void* audioContextOpenAL(const AudioContext* context);

}  // namespace qorv_native
