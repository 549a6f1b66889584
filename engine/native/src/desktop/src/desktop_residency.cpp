/*
 * Owns what the model and audio promotion devices need from the desktop host and publishes it as a
 * 120-byte descriptor of tables, devices and limits. Creation builds the model device first,
 * lending it the callbacks defined here, then the audio device, then fills the descriptor. Through
 * those callbacks the model device counts owners, waits for the GPU and binds or releases material
 * descriptor sets. Failures seen there set one sticky device-lost mark, which turns away later
 * binds and waits. Destruction releases both devices first and refuses to free the object while
 * owners remain.
 */
#include "qorv_native/desktop_residency.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/audio_preparation.h"
#include "qorv_native/audio_promotion.h"
#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/model_preparation.h"
#include "qorv_native/model_promotion.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

namespace b = qorv_entry_abi::bytes;
namespace limits = desktop_residency_limits;

namespace {

// The last field is the 8-byte audio device pointer at offset 112, which ends at 120.
constexpr std::size_t kDescriptorBytes = 120;
constexpr std::size_t kModelDeviceOffset = 24;
constexpr std::size_t kAudioDeviceOffset = 112;
constexpr std::size_t kReleaseDeviceSlot = 40;  // of either promotion table
constexpr std::uint64_t kVertexRangeBytes = 4;

// A borrowed pointer: lending takes no reference here, so the lender must keep the context alive
// until it lends null or another one.
AudioContext* g_lentAudio = nullptr;

}  // namespace

struct DesktopResidency {
  VulkanDeviceContext* device = nullptr;
  const RendererDeviceServices* services = nullptr;
  PrimaryPass* primary = nullptr;
  AudioContext* audio = nullptr;  // retained
  // Raised and lowered by retainOwner and releaseOwner; while it is not 0, desktopResidencyDestroy
  // keeps this object, because the owners' callbacks carry its address.
  std::uint64_t liveOwners = 0;
  // Once set it is not cleared again: binds and retirements then answer VK_ERROR_DEVICE_LOST
  // without touching Vulkan.
  bool deviceLost = false;
  // Pointers and 64-bit values are stored at multiples of 8, hence the alignment. The bytes live
  // inside the object, so the bootstrap address is good until the residency is deleted.
  alignas(8) std::uint8_t descriptor[kDescriptorBytes] = {};
};

namespace {

// Releases the device a descriptor field still holds through its table's
// release function and clears the field.
void release_held(std::uint8_t* descriptor, std::size_t deviceOffset, std::size_t tableOffset) {
  void* device = b::load_pointer(descriptor, deviceOffset);
  if (device == nullptr) return;
  // Cleared before the release call, so a second pass over the same field finds null and cannot
  // release the device twice.
  b::store_pointer(descriptor, deviceOffset, nullptr);
  const void* table = b::load_pointer(descriptor, tableOffset);
  using Release = void (*)(void*);
  const auto release = table != nullptr ? b::load_function<Release>(table, kReleaseDeviceSlot) : nullptr;
  if (release != nullptr) release(device);
}

// The offsets are a fixed binary layout shared with the reader of the descriptor. Each promotion
// table sits 8 bytes before its device (16 and 24, 104 and 112), and release_held is given those
// same pairs.
void fill_descriptor(DesktopResidency& r, void* modelDevice, void* audioDevice) {
  std::uint8_t* d = r.descriptor;
  b::store_u32(d, 0, 1);
  b::store_u32(d, 4, kDescriptorBytes);
  b::store_pointer(d, 8, qorvModelPreparationApiV1());
  b::store_pointer(d, 16, qorvModelPromotionApiV1());
  b::store_pointer(d, kModelDeviceOffset, modelDevice);
  b::store_u32(d, 32, limits::kWorkers);
  b::store_u32(d, 36, limits::kRequestSlots);
  b::store_u32(d, 40, limits::kLeaseSlots);
  b::store_u32(d, 44, limits::kPromotionsPerFrame);
  b::store_u64(d, 48, limits::kSourceBytes);
  b::store_u64(d, 56, limits::kDeviceBytes);
  b::store_u64(d, 64, limits::kPromotionBytesPerFrame);
  b::store_u64(d, 72, limits::kPromotionNanosecondsPerFrame);
  b::store_u64(d, 80, limits::kFirstUploadBytes);
  b::store_u64(d, 88, limits::kSecondUploadBytes);
  b::store_pointer(d, 96, qorvAudioPreparationApiV1());
  b::store_pointer(d, 104, qorvAudioPromotionApiV1());
  b::store_pointer(d, kAudioDeviceOffset, audioDevice);
}

// The audio promotion device over the context's OpenAL context; null
// without one.
void* audio_promotion_device(AudioContext* audio) {
  return audio != nullptr ? createAudioPromotionDeviceForContext(audioContextOpenAL(audio)) : nullptr;
}

}  // namespace

// Returns null on a missing device, services or primary pass, or when the model device cannot be
// made. Audio is optional: without a retained context the descriptor's audio device is null and
// creation still succeeds.
DesktopResidency* desktopResidencyCreate(VulkanDeviceContext* device, const RendererDeviceServices* services,
                                         PrimaryPass* primary, AudioContext* audio) {
  if (device == nullptr || services == nullptr || primary == nullptr) return nullptr;
  auto* residency = new (std::nothrow) DesktopResidency{};
  if (residency == nullptr) return nullptr;
  residency->device = device;
  residency->services = services;
  residency->primary = primary;
  // The promotion device records its transfers from a command pool of its
  // own: the application pool is reset every frame.
  const ModelPromotionDeviceDescriptor lent{device,       residency,  &retainOwner,   &releaseOwner,
                                            &retireWork,  &bindMaterial, &releaseMaterial};
  ModelPromotionDevice* model = createModelPromotionDevice(&lent);
  if (model == nullptr) {
    // The audio context has not been retained yet at this point, so the object itself is all there
    // is to give back.
    delete residency;
    return nullptr;
  }
  if (retainAudioContext(audio)) residency->audio = audio;
  fill_descriptor(*residency, model, audio_promotion_device(residency->audio));
  return residency;
}

void* desktopResidencyBootstrap(DesktopResidency* residency) {
  return residency != nullptr ? residency->descriptor : nullptr;
}

// May be called before desktopResidencyDestroy, which calls it again; the cleared device fields
// make the second call do nothing. The tables and limits stay in the descriptor.
void desktopResidencyReleaseBootstrap(DesktopResidency* residency) {
  if (residency == nullptr) return;
  release_held(residency->descriptor, kAudioDeviceOffset, 104);
  release_held(residency->descriptor, kModelDeviceOffset, 16);
}

// False means owners are still live and nothing was freed, though the bootstrap devices are
// already released. The caller keeps the pointer and can try again once the owners are gone.
bool desktopResidencyDestroy(DesktopResidency* residency) {
  if (residency == nullptr) return true;
  desktopResidencyReleaseBootstrap(residency);
  // Read after the devices are released, so owners dropped during that release no longer count.
  if (residency->liveOwners != 0) return false;
  destroyAudioContext(residency->audio);
  delete residency;
  return true;
}

std::uint64_t desktopResidencyLiveOwners(const DesktopResidency* residency) {
  return residency != nullptr ? residency->liveOwners : 0;
}

bool desktopResidencyDeviceLost(const DesktopResidency* residency) {
  return residency != nullptr && residency->deviceLost;
}

void desktopResidencyLendAudioContext(AudioContext* audio) { g_lentAudio = audio; }

AudioContext* desktopResidencyLentAudioContext() { return g_lentAudio; }

void retainOwner(void* residency) {
  if (residency != nullptr) ++static_cast<DesktopResidency*>(residency)->liveOwners;
}

void releaseOwner(void* residency) {
  auto* r = static_cast<DesktopResidency*>(residency);
  // The count stops at 0, since an unsigned wrap would make destruction refuse for good.
  if (r != nullptr && r->liveOwners != 0) --r->liveOwners;
}

// Blocks until the device is idle, so that work already submitted no longer uses what is about to
// be retired. A failure other than device loss is returned as it is this once; later calls get
// VK_ERROR_DEVICE_LOST because of the mark.
VkResult retireWork(void* residency) {
  auto* r = static_cast<DesktopResidency*>(residency);
  if (r == nullptr || r->device == nullptr || r->device->device == VK_NULL_HANDLE) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  if (r->deviceLost) return VK_ERROR_DEVICE_LOST;
  const VkResult waited = vkDeviceWaitIdle(r->device->device);
  if (waited == VK_SUCCESS || waited == VK_ERROR_DEVICE_LOST) {
    if (waited == VK_ERROR_DEVICE_LOST) r->deviceLost = true;
    return waited;
  }
  // The run cannot trust the device any more, but it still ends through its
  // own exit path: the loop sees the mark at its next check.
  std::fprintf(stderr, "[residency] device retirement failed: %d\n", static_cast<int>(waited));
  r->deviceLost = true;
  return waited;
}

// All input is checked before a set is allocated, so a -3 answer uses up no descriptor set. An
// allocation error is passed on unchanged.
std::int32_t desktopResidencyBindMaterial(DesktopResidency* residency, const MaterialBinding& binding,
                                          VkDescriptorSet* out) {
  if (residency == nullptr || out == nullptr || binding.vertexBuffer == VK_NULL_HANDLE) return -3;
  if (residency->deviceLost) return VK_ERROR_DEVICE_LOST;
  VkImageView views[4] = {};
  for (int i = 0; i < 4; ++i) {
    // The map picks a source view for each of the four shader slots: with slotMap {0, 0, 2, 3},
    // slots 0 and 1 both use views[0]. The range test must come first because the value indexes
    // the array.
    if (binding.slotMap[i] > 3 || binding.views[binding.slotMap[i]] == VK_NULL_HANDLE) return -3;
    views[i] = binding.views[binding.slotMap[i]];
  }
  const std::int32_t allocated = primaryPassAllocateMaterialDescriptorSet(residency->primary, out);
  if (allocated != 0) return allocated;
  // The buffer binding has to name a real buffer even for a model without morph data, so the
  // vertex buffer fills it with a 4-byte range. That is why a null vertex buffer is refused above.
  const bool morph = binding.morphBuffer != VK_NULL_HANDLE;
  updateBasicPipelineSamplerDescriptorSets(residency->services->device, *out, views[0], views[1], views[2], views[3],
                                           residency->services->applicationSampler,
                                           morph ? binding.morphBuffer : binding.vertexBuffer,
                                           morph ? binding.morphBytes : kVertexRangeBytes);
  return 0;
}

std::int32_t bindMaterial(void* residency, const ModelDeviceData* data, VkDescriptorSet* out) {
  if (residency == nullptr || data == nullptr || out == nullptr) return -3;
  MaterialBinding binding;
  for (int i = 0; i < 4; ++i) {
    binding.views[i] = data->imageViews[i];
    binding.slotMap[i] = data->textureSlotMap[i];
  }
  binding.morphBuffer = data->morphBuffer.buffer;
  binding.morphBytes = data->morphBlobSize;
  binding.vertexBuffer = data->vertexBuffer.buffer;
  return desktopResidencyBindMaterial(static_cast<DesktopResidency*>(residency), binding, out);
}

// A set that cannot be released marks the device lost, so the run takes no further bindings from
// this residency.
std::int32_t releaseMaterial(void* residency, VkDescriptorSet* set) {
  auto* r = static_cast<DesktopResidency*>(residency);
  const std::int32_t released = primaryPassReleaseMaterialDescriptorSet(r != nullptr ? r->primary : nullptr, set);
  if (released == 0) return 0;
  std::fputs("[residency] material descriptor retirement failed\n", stderr);
  if (r != nullptr) r->deviceLost = true;
  return released;
}

}  // namespace qorv_native
