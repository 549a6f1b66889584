#pragma once
// The desktop residency: the model promotion device and the tables through
// which the logic's residency runtime prepares and promotes models and sounds
// into the renderer and the audio engine, lent to the logic once at session
// start as a 120-byte residency descriptor (docs/residency.md). The model
// promotion device calls back into it to retire work, to bind and release
// promoted materials, and to count itself as a live owner; the run loop may
// free the residency only once no owner is left. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct AudioContext;
struct DesktopResidency;
struct ModelDeviceData;
struct PrimaryPass;
struct RendererDeviceServices;
struct VulkanDeviceContext;

// The residency descriptor's worker, slot and byte settings of the desktop
// build.
namespace desktop_residency_limits {
inline constexpr std::uint32_t kWorkers = 2;
inline constexpr std::uint32_t kRequestSlots = 2048;
inline constexpr std::uint32_t kLeaseSlots = 2048;
inline constexpr std::uint32_t kPromotionsPerFrame = 16;
inline constexpr std::uint64_t kSourceBytes = 805306368;              // 768 MiB
inline constexpr std::uint64_t kDeviceBytes = 536870912;              // 512 MiB
inline constexpr std::uint64_t kPromotionBytesPerFrame = 4194304;     // 4 MiB
inline constexpr std::uint64_t kPromotionNanosecondsPerFrame = 1000000;
inline constexpr std::uint64_t kFirstUploadBytes = 1048576;           // 1 MiB
inline constexpr std::uint64_t kSecondUploadBytes = 262144;           // 256 KiB
}  // namespace desktop_residency_limits

// Null for a missing device context, services or primary pass, or when the
// residency or its model promotion device cannot be made. The audio context
// (null: no audio promotion) is retained until the residency is freed.
DesktopResidency* desktopResidencyCreate(VulkanDeviceContext* device, const RendererDeviceServices* services,
                                         PrimaryPass* primary, AudioContext* audio);
// The descriptor the session's install-residency step receives (the logic
// clears the device fields it takes over); null for null.
void* desktopResidencyBootstrap(DesktopResidency* residency);
// After the session start: releases the devices the logic did not take, the
// audio promotion device first; a second call releases nothing more.
void desktopResidencyReleaseBootstrap(DesktopResidency* residency);
// Releases any device still held, then frees the residency when no owner is
// live and gives true; otherwise false, keeping it (a model promotion device
// still refers to it). Null gives true.
bool desktopResidencyDestroy(DesktopResidency* residency);

// Model promotion devices that still refer to the residency.
std::uint64_t desktopResidencyLiveOwners(const DesktopResidency* residency);
// True once a device retirement or a material release failed: the device is
// treated as lost and the run loop ends the run at its next check.
bool desktopResidencyDeviceLost(const DesktopResidency* residency);

// An audio context the next host runs use for residency when their
// application context has none (a tool's own OpenAL null back end); null
// withdraws it. The host runs neither retain nor destroy the lender's
// reference.
void desktopResidencyLendAudioContext(AudioContext* audio);
AudioContext* desktopResidencyLentAudioContext();

// The owner functions the model promotion device calls, with the residency
// as context.
void retainOwner(void* residency);
void releaseOwner(void* residency);
// Waits until the device is idle. Success and device loss return the
// device's result; any other failure prints "[residency] device retirement
// failed: <result>", marks the device lost and is returned. Once lost, it
// answers VK_ERROR_DEVICE_LOST without waiting.
VkResult retireWork(void* residency);
// Allocates a material set from the primary pass and writes it: bindings 0
// to 3 the base colour, normal, metallic-roughness and emissive views chosen
// through the data's texture slot map, the application sampler, binding 4
// the morph buffer over its blob size (without one, 4 bytes of the vertex
// buffer). -3 without a residency, data or output, without a vertex buffer,
// or for a map entry above 3 or naming a missing view (no set allocated);
// VK_ERROR_DEVICE_LOST once the device is lost; else 0 or the allocation's
// result.
std::int32_t bindMaterial(void* residency, const ModelDeviceData* data, VkDescriptorSet* out);
// Returns the set to the primary pass: 0. A refusal prints "[residency]
// material descriptor retirement failed", marks the device lost and is
// returned.
std::int32_t releaseMaterial(void* residency, VkDescriptorSet* set);

// What bindMaterial writes, from the pieces of a model's device data: the
// four uploaded views, the slot map, the morph buffer with its blob size
// (VK_NULL_HANDLE and 0 without one) and the vertex buffer.
struct MaterialBinding {
  VkImageView views[4] = {};
  std::uint32_t slotMap[4] = {};
  VkBuffer morphBuffer = VK_NULL_HANDLE;
  std::uint64_t morphBytes = 0;
  VkBuffer vertexBuffer = VK_NULL_HANDLE;
};
std::int32_t desktopResidencyBindMaterial(DesktopResidency* residency, const MaterialBinding& binding,
                                          VkDescriptorSet* out);

}  // namespace qorv_native
