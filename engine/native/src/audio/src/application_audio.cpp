#include "qorv_native/application_audio.h"

#include <new>

namespace qorv_native {

struct ApplicationAudio {
  std::uint64_t frames = 0;
};

ApplicationAudio* applicationAudioCreate() { return new (std::nothrow) ApplicationAudio{}; }

void applicationAudioDestroy(ApplicationAudio* reconciler) { delete reconciler; }

bool applicationAudioCapture(ApplicationAudio* reconciler, ApplicationHostContext*) {
  if (reconciler == nullptr) return false;
  ++reconciler->frames;
  return true;
}

std::uint32_t applicationAudioLoadedVoiceCount(const ApplicationAudio*) { return 0; }

}  // namespace qorv_native
