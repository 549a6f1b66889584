/*
 * Moves decoded 16-bit PCM into OpenAL buffers in bounded steps, then shares the finished buffers
 * under a reference count. A promotion is begun from a preparation view, stepped until it returns
 * 0 and then viewed; a resident record wraps that view and holds a reference on an owner supplied
 * by the caller. Uploading and handing out buffers require the device's context to be the current
 * one. Two constant tables at the end expose the functions through C entry points.
 */
#include "qorv_native/audio_promotion.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace qorv_native {

namespace {

constexpr std::uint64_t kMostChunkBytes = 2147483647;

bool current(const AudioPromotionDevice* device);

}  // namespace

struct AudioPromotionDevice {
  ALCcontext* context = nullptr;
  std::uint64_t references = 1;
};

// The samples are borrowed: pcm points at the view's memory, which must stay alive until the last
// step. The record owns the AL buffers named in its trailing array.
struct AudioPromotion {
  const std::int16_t* pcm = nullptr;
  std::uint64_t pcmBytes = 0;
  std::uint64_t chunkBytes = 0;
  std::uint64_t chunkCount = 0;
  std::uint64_t uploaded = 0;  // buffers so far
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t mode = 0;
  bool cancelled = false;
  // Declared with one entry but allocated with room for chunkCount, so it must stay the last
  // member.
  std::uint32_t buffers[1];  // chunkCount entries
};

// Nothing here counts a reference on the device or copies the buffer array, which still belongs to
// the promotion. Both must outlive this record; the one thing it retains is owner.
struct ResidentAudioResources {
  std::uint64_t references = 1;
  AudioPromotionDevice* device = nullptr;
  AudioPromotionView view;
  void* owner = nullptr;
  AudioOwnerFunction ownerRelease = nullptr;
};

namespace {

bool current(const AudioPromotionDevice* device) {
  return device != nullptr && device->context != nullptr && alcGetCurrentContext() == device->context;
}

}  // namespace

AudioPromotionDevice* createAudioPromotionDeviceForContext(void* alcContext) {
  auto* context = static_cast<ALCcontext*>(alcContext);
  if (context == nullptr || alcGetCurrentContext() != context) return nullptr;
  return new (std::nothrow) AudioPromotionDevice{context, 1};
}

std::uint32_t audioPromotionBegin(AudioPromotionDevice* device, const AudioPreparationView* view, std::uint32_t mode,
                                  std::uint64_t residentBudget, std::uint64_t recordBudget,
                                  std::uint64_t uploadBytesPerStep, AudioPromotion** out) {
  if (out == nullptr) return 3;
  *out = nullptr;
  if (!current(device)) return 4;
  if (view == nullptr || view->samples == nullptr || view->sampleCount == 0 ||
      (view->channels != 1 && view->channels != 2) || view->sampleRate == 0) {
    return 3;
  }
  if (mode != 1 && mode != 2) return 3;
  if (view->sampleCount % view->channels != 0) return 3;
  // Each sample takes two bytes, so this keeps the doubling below from wrapping.
  if (view->sampleCount > std::numeric_limits<std::uint64_t>::max() / 2) return 5;
  const std::uint64_t pcmBytes = view->sampleCount * 2;
  if (residentBudget < pcmBytes) return 5;
  std::uint64_t chunk = std::min(uploadBytesPerStep, kMostChunkBytes);
  if (mode == 2) chunk = std::min(chunk, kQueuedChunkBytes);
  const std::uint64_t frame = std::uint64_t{view->channels} * 2;
  if (chunk < frame) return 5;
  // Cutting on whole frames keeps left and right together. A stereo frame is 4 bytes, so a limit
  // of 10 becomes 8; 20 bytes of PCM then need (20 + 7) / 8 = 3 chunks of 8, 8 and 4.
  chunk -= chunk % frame;
  // Mode 1 needs the entire sound in one buffer, so it fails with 5 when a single step cannot
  // carry it; mode 2 may split it.
  if (mode == 1) {
    if (chunk < pcmBytes) return 5;
    chunk = pcmBytes;
  }
  const std::uint64_t chunks = (pcmBytes + chunk - 1) / chunk;
  const std::uint64_t record = kAudioPromotionRecordBytes + 4 * chunks;
  if (record > recordBudget) return 5;
  void* memory = std::calloc(1, sizeof(AudioPromotion) + 4 * chunks);
  if (memory == nullptr) return 2;
  auto* promotion = new (memory) AudioPromotion;
  promotion->pcm = view->samples;
  promotion->pcmBytes = pcmBytes;
  promotion->chunkBytes = chunk;
  promotion->chunkCount = chunks;
  promotion->channels = view->channels;
  promotion->sampleRate = view->sampleRate;
  promotion->mode = mode;
  *out = promotion;
  return 0;
}

std::uint32_t audioPromotionStep(AudioPromotionDevice* device, AudioPromotion* promotion, std::uint64_t allowance,
                                 std::uint64_t* uploaded) {
  if (uploaded == nullptr) return 3;
  *uploaded = 0;
  if (promotion == nullptr || promotion->cancelled) return 3;
  if (!current(device)) return 4;
  if (promotion->uploaded == promotion->chunkCount) return 0;
  const std::uint64_t offset = promotion->uploaded * promotion->chunkBytes;
  const std::uint64_t next = std::min(promotion->pcmBytes - offset, promotion->chunkBytes);
  // Too small an allowance also returns 1, but with *uploaded left at 0, which tells it apart from
  // progress. A chunk is not split to fit.
  if (allowance < next) return 1;
  // Drops an error left by earlier calls, which would otherwise be blamed on alGenBuffers.
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  if (alGetError() != AL_NO_ERROR) return 4;
  alBufferData(buffer, promotion->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
               reinterpret_cast<const std::uint8_t*>(promotion->pcm) + offset, static_cast<ALsizei>(next),
               static_cast<ALsizei>(promotion->sampleRate));
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    alGetError();
    return 4;
  }
  // The count moves only after a good upload, so a failed step keeps the earlier buffers and the
  // next call tries the same chunk again.
  promotion->buffers[promotion->uploaded++] = buffer;
  *uploaded = next;
  return promotion->uploaded == promotion->chunkCount ? 0 : 1;
}

// Only marks the promotion: later steps and views return 3, while buffers and memory stay until
// audioPromotionDestroy.
std::uint32_t audioPromotionCancel(AudioPromotionDevice*, AudioPromotion* promotion) {
  if (promotion == nullptr) return 3;
  promotion->cancelled = true;
  return 0;
}

// Deletes the buffers uploaded so far, complete or not. A view taken from the promotion dangles
// afterwards.
void audioPromotionDestroy(AudioPromotionDevice*, AudioPromotion* promotion) {
  if (promotion == nullptr) return;
  if (promotion->uploaded != 0) {
    alDeleteBuffers(static_cast<ALsizei>(promotion->uploaded), promotion->buffers);
    alGetError();
  }
  promotion->~AudioPromotion();
  std::free(promotion);
}

void audioPromotionReleaseDevice(AudioPromotionDevice* device) {
  if (device != nullptr && --device->references == 0) delete device;
}

std::uint32_t audioPromotionView(AudioPromotionDevice* device, AudioPromotion* promotion, AudioPromotionView* out) {
  if (out == nullptr) return 3;
  if (!current(device)) return 4;
  if (promotion == nullptr || promotion->cancelled || promotion->uploaded != promotion->chunkCount) return 3;
  *out = {promotion->buffers, promotion->chunkCount, promotion->mode};
  return 0;
}

std::uint64_t residentAudioAllocationBytes() { return kResidentAudioResourcesBytes; }

std::uint32_t residentAudioCreate(AudioPromotionDevice* device, AudioPromotion* promotion, std::uint64_t recordBudget,
                                  void* owner, AudioOwnerFunction ownerRetain, AudioOwnerFunction ownerRelease,
                                  ResidentAudioResources** out) {
  if (out == nullptr) return 3;
  *out = nullptr;
  if (device == nullptr || promotion == nullptr || owner == nullptr || ownerRetain == nullptr ||
      ownerRelease == nullptr) {
    return 3;
  }
  if (!current(device)) return 3;
  if (recordBudget < kResidentAudioResourcesBytes) return 2;
  AudioPromotionView view;
  if (audioPromotionView(device, promotion, &view) != 0) return 3;
  // Mode 1 is attached as a single buffer, hence exactly one; the upper bound keeps the count
  // within the signed size alSourceQueueBuffers takes.
  if (view.buffers == nullptr || view.count < 1 || view.count > 2147483647u || (view.mode != 1 && view.mode != 2) ||
      (view.mode == 1 && view.count != 1)) {
    return 3;
  }
  auto* resources = new (std::nothrow) ResidentAudioResources{1, device, view, owner, ownerRelease};
  if (resources == nullptr) return 2;
  // Retained after the last failure exit, so no error path has to give the owner back.
  ownerRetain(owner);
  *out = resources;
  return 0;
}

std::uint32_t retainResidentAudio(ResidentAudioResources* resources) {
  // At the maximum count one more reference would wrap to 0, so it is refused.
  if (resources == nullptr || resources->references == std::numeric_limits<std::uint64_t>::max() ||
      !current(resources->device)) {
    return 1;
  }
  ++resources->references;
  return 0;
}

std::uint32_t viewResidentAudio(const ResidentAudioResources* resources, AudioPromotionView* out) {
  if (resources == nullptr || out == nullptr) return 3;
  if (!current(resources->device)) return 4;
  *out = resources->view;
  return 0;
}

void releaseResidentAudio(ResidentAudioResources* resources) {
  if (resources == nullptr || --resources->references != 0) return;
  // Copied out first, because the record is deleted before the owner is released.
  void* owner = resources->owner;
  const AudioOwnerFunction release = resources->ownerRelease;
  delete resources;
  release(owner);
}

}  // namespace qorv_native

namespace {

// Two 4-byte fields and six 8-byte pointers make 56. Swapping two entries would keep that size, so
// the assertion below would not notice a changed order.
struct PromotionTable {
  std::uint32_t version = 1;
  std::uint32_t size = 56;
  decltype(&qorv_native::audioPromotionBegin) begin = &qorv_native::audioPromotionBegin;
  decltype(&qorv_native::audioPromotionStep) step = &qorv_native::audioPromotionStep;
  decltype(&qorv_native::audioPromotionCancel) cancel = &qorv_native::audioPromotionCancel;
  decltype(&qorv_native::audioPromotionDestroy) destroy = &qorv_native::audioPromotionDestroy;
  decltype(&qorv_native::audioPromotionReleaseDevice) releaseDevice = &qorv_native::audioPromotionReleaseDevice;
  decltype(&qorv_native::audioPromotionView) view = &qorv_native::audioPromotionView;
};
static_assert(sizeof(PromotionTable) == 56);

struct ResidentTable {
  std::uint32_t version = 1;
  std::uint32_t size = 40;
  decltype(&qorv_native::residentAudioAllocationBytes) allocationBytes = &qorv_native::residentAudioAllocationBytes;
  decltype(&qorv_native::residentAudioCreate) create = &qorv_native::residentAudioCreate;
  decltype(&qorv_native::retainResidentAudio) retain = &qorv_native::retainResidentAudio;
  decltype(&qorv_native::releaseResidentAudio) release = &qorv_native::releaseResidentAudio;
};
static_assert(sizeof(ResidentTable) == 40);

}  // namespace

extern "C" const void* qorvAudioPromotionApiV1() {
  // Static storage keeps the returned pointer valid for later calls; the caller must not free it.
  static const PromotionTable table;
  return &table;
}

extern "C" const void* qorvResidentAudioApiV1() {
  static const ResidentTable table;
  return &table;
}
