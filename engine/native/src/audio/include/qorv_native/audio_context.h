#pragma once
// The client's audio context: the default OpenAL device and context with the
// inverse-distance-clamped model, the arena reverb for world sounds and the
// bass-trim filter for engine sounds, reference counted. Audio that cannot
// be opened stays silent: createAudioContext answers null, which callers
// treat as audio being unavailable (not an error). A caller that opened an
// OpenAL context itself (a tool's null back end) can lend it as an audio
// context. Main thread only.
namespace qorv_native {

struct AudioContext;

// The default device's audio context with one reference, made current, or
// null when audio is unavailable. Prints one "[audio-environment]" line for
// the reverb and one for the bass trim.
AudioContext* createAudioContext();

// An audio context with one reference over `alcContext` (an ALCcontext*),
// which the caller opened, keeps current and closes itself after the last
// reference is gone; null for a null context or when allocation fails.
AudioContext* lendAudioContext(void* alcContext);

bool audioContextIsCurrent(const AudioContext* context);

// Adds a reference; false for null or a context that is not current.
bool retainAudioContext(AudioContext* context);

// Drops one reference; the last one deletes the effects and closes the
// device (a lent one is left open). Null is ignored.
void destroyAudioContext(AudioContext* context);

// Deletes the arena reverb's slot and effect; sources made later stay dry.
void destroyArenaReverb(AudioContext* context);

// The OpenAL context (an ALCcontext*) behind the context; null for null.
void* audioContextOpenAL(const AudioContext* context);

// Sets the listener position when a context is current.
void setListenerPosition(float x, float y, float z);

// Tests only: makes the next context's reverb (or bass-trim) set-up meet an
// OpenAL error, so that it takes its fallback.
void injectAudioEffectFailureForTesting(bool reverb, bool bassTrim);

}  // namespace qorv_native
