/*
 * Wraps a borrowed OpenAL context pointer in a plain reference count that starts at 1 and is not
 * atomic.
 */
#include "qorv_native/audio_context.h"

#include <cstdint>
#include <new>

namespace qorv_native {

struct AudioContext {
  void* openal = nullptr;  // ALCcontext*
  std::uint64_t references = 1;
};

AudioContext* createAudioContext() { return nullptr; }

AudioContext* lendAudioContext(void* alcContext) {
  if (alcContext == nullptr) return nullptr;
  return new (std::nothrow) AudioContext{alcContext, 1};
}

bool retainAudioContext(AudioContext* context) {
  if (context == nullptr) return false;
  ++context->references;
  return true;
}

// Each successful retain needs one matching call; the last one frees the wrapper and leaves the
// OpenAL context itself alone.
void destroyAudioContext(AudioContext* context) {
  if (context == nullptr || --context->references != 0) return;
  delete context;
}

void* audioContextOpenAL(const AudioContext* context) { return context != nullptr ? context->openal : nullptr; }

}  // namespace qorv_native
