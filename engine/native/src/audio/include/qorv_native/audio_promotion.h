#pragma once
// Promotion of prepared sounds into OpenAL buffers on the main thread, and
// the resident-audio records the residency runtime makes over a finished
// promotion. A promotion uploads its PCM as one buffer (mode 1) or as a chain
// of chunk buffers of at most 256 KiB (mode 2), one chunk per step within
// the step's byte allowance. Every operation needs the device's OpenAL
// context current; reference counts are plain integers. Main thread only.
#include <cstdint>

#include "qorv_native/audio_preparation.h"

namespace qorv_native {

struct AudioPromotionDevice;
struct AudioPromotion;
struct ResidentAudioResources;

// What `view` writes: the buffer ids, their count and the mode.
struct AudioPromotionView {
  const std::uint32_t* buffers = nullptr;
  std::uint64_t count = 0;
  std::uint32_t mode = 0;
};

inline constexpr std::uint64_t kAudioPromotionRecordBytes = 56;  // plus 4 per chunk
inline constexpr std::uint64_t kQueuedChunkBytes = 262144;
inline constexpr std::uint64_t kResidentAudioResourcesBytes = 56;

// A device over the OpenAL context `alcContext` (an ALCcontext*), with one
// reference; null when the context is absent or not current.
AudioPromotionDevice* createAudioPromotionDeviceForContext(void* alcContext);

// 0 begun; 2 out of memory; 3 invalid argument; 4 context not current; 5
// over a budget.
std::uint32_t audioPromotionBegin(AudioPromotionDevice* device, const AudioPreparationView* view, std::uint32_t mode,
                                  std::uint64_t residentBudget, std::uint64_t recordBudget,
                                  std::uint64_t uploadBytesPerStep, AudioPromotion** out);
// 0 complete; 1 more to do (nothing done when the allowance is below the
// next chunk); 3 invalid or cancelled; 4 context or OpenAL failure.
std::uint32_t audioPromotionStep(AudioPromotionDevice* device, AudioPromotion* promotion, std::uint64_t allowance,
                                 std::uint64_t* uploaded);
std::uint32_t audioPromotionCancel(AudioPromotionDevice* device, AudioPromotion* promotion);
void audioPromotionDestroy(AudioPromotionDevice* device, AudioPromotion* promotion);
void audioPromotionReleaseDevice(AudioPromotionDevice* device);
// 0, 3 cancelled or not complete, 4 context not current.
std::uint32_t audioPromotionView(AudioPromotionDevice* device, AudioPromotion* promotion, AudioPromotionView* out);

using AudioOwnerFunction = void (*)(void* owner);
std::uint64_t residentAudioAllocationBytes();
// 0 created (the owner retained once); 2 a record budget below 56 bytes or
// no memory; 3 anything missing, a context not current or an unusable
// promotion.
std::uint32_t residentAudioCreate(AudioPromotionDevice* device, AudioPromotion* promotion, std::uint64_t recordBudget,
                                  void* owner, AudioOwnerFunction ownerRetain, AudioOwnerFunction ownerRelease,
                                  ResidentAudioResources** out);
std::uint32_t retainResidentAudio(ResidentAudioResources* resources);  // 0, or 1 refused
// The buffers of the resident audio: 0, 3 for a null argument, 4 when its
// device's context is not current.
std::uint32_t viewResidentAudio(const ResidentAudioResources* resources, AudioPromotionView* out);
// The last release frees the record, then calls the owner's release once.
void releaseResidentAudio(ResidentAudioResources* resources);

}  // namespace qorv_native

extern "C" const void* qorvAudioPromotionApiV1();  // {1, 56}: begin, step, cancel, destroy, releaseDevice, view
extern "C" const void* qorvResidentAudioApiV1();   // {1, 40}: allocationBytes, create, retain, release
