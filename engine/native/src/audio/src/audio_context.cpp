#include "qorv_native/audio_context.h"

namespace qorv_native {

AudioContext* createAudioContext() { return nullptr; }

void destroyAudioContext(AudioContext*) {}

}  // namespace qorv_native
