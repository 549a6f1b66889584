#pragma once
// Model promotion: a prepared model (one geometry of 64-byte vertices and
// 32-bit indices, four texture slots with complete mip chains, an optional
// morph blob, its material, metadata and render bounds) becomes device-local
// buffers and images a few bytes per call, under the byte budgets the
// residency runtime gives, and then gets its material descriptor set. The
// residency runtime steps each promotion once per frame through
// qorvModelPromotionApiV1 until it completes, then wraps it as resident
// render resources (qorvResidentRenderApiV1).
//
// Every promotion of a device records its transfers from the device's own
// command pool, which nothing else resets: the application pool is reset
// every frame, while a promotion's transfer may stay in flight across
// frames. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/buffer_upload.h"
#include "qorv_native/image_upload.h"
#include "qorv_native/model_data.h"
#include "qorv_native/model_preparation.h"

namespace qorv_native {

struct VulkanDeviceContext;

// The device side of a finished model. Entry i of the texture slot map is the
// lowest-numbered slot equal to slot i (same pixels, length, size, mip count
// and profile); only slots that map to themselves own an image.
struct ModelDeviceData {
  BufferMemory vertexBuffer;
  BufferMemory indexBuffer;
  BufferMemory morphBuffer;  // empty without a morph blob
  std::uint64_t morphBlobSize = 0;
  VkImage images[4] = {};
  VkDeviceMemory imageMemories[4] = {};
  VkImageView imageViews[4] = {};
  std::uint32_t textureSlotMap[4] = {};
};

// What a model upload reads, copied from the preparation at begin.
struct ModelUploadView {
  const float* vertices = nullptr;
  std::uint64_t vertexCount = 0;
  const std::uint32_t* indices = nullptr;
  std::uint64_t indexCount = 0;
  PreparedTextureSlot textures[4];
  PreparedMorphView morph;
};

inline constexpr std::uint32_t kModelUploadVertexStage = 0;
inline constexpr std::uint32_t kModelUploadIndexStage = 1;
inline constexpr std::uint32_t kModelUploadFirstTextureStage = 2;  // stages 2 to 5: texture slots 0 to 3
inline constexpr std::uint32_t kModelUploadMorphStage = 6;

// One model's upload, stage after stage: 0 the vertex buffer, 1 the index
// buffer, 2 to 5 the texture slots, 6 the morph buffer (only with a morph
// blob). Zeroed when idle.
struct ModelUpload {
  ModelUploadView view;
  ModelDeviceData data;
  std::uint64_t residentBytes = 0;  // the allocation sizes of finished stages
  BufferUpload buffer;              // reused by the buffer stages
  ImageUpload image;                // reused by the texture stages
  std::uint64_t deviceBudget = 0;
  std::uint64_t stagingBudget = 0;
  std::uint64_t chunkBytes = 0;
  std::uint32_t stage = 0;
  std::uint8_t begun = 0;
  std::uint8_t stageAllocated = 0;
  std::uint8_t stageCopied = 0;
  std::uint8_t cancelled = 0;
  std::uint8_t failed = 0;
};

// Starts an upload of `view`: false (the record untouched) unless the record
// is idle, staging budget >= chunk >= 4, the device budget is non-zero, the
// counts are in range, the morph fields describe a well-formed blob (or are
// all zero without one) and every texture slot is complete with a profile of
// at most 3 (4, the 16-bit float chains, when the staging budget and the
// chunk are both at least 8 bytes).
bool beginModelUpload(const ModelUploadView* view, std::uint64_t deviceBudget, std::uint64_t stagingBudget,
                      std::uint64_t chunkBytes, ModelUpload* upload);

// One bounded unit of work (an allocation, a fence poll, a chunk copy of at
// most the chunk and `allowance`, or a finish): 1 more to do, 0 complete, -3
// refused or a failed finish, -2 a stage that could not be allocated (budget
// or memory), or the Vulkan error of a transfer. Failures are final.
std::int32_t stepModelUpload(const VulkanDeviceContext* context, VkCommandPool pool, ModelUpload* upload,
                             std::uint64_t allowance, std::uint64_t* bytesSubmitted);

// Marks the upload cancelled and polls the current stage's transfer once: 1
// while it is in flight (call again), 0 when nothing is, or its error.
std::int32_t cancelModelUpload(const VulkanDeviceContext* context, VkCommandPool pool, ModelUpload* upload);

// Destroys both stage uploads and the device data and zeroes the record;
// refused (false) while a transfer is in flight.
bool destroyModelUpload(const VulkanDeviceContext* context, ModelUpload* upload);

// Begun, neither cancelled nor failed, and past its last stage.
bool modelUploadComplete(const ModelUpload* upload);

// True while the buffer or image stage has a transfer in flight.
bool modelUploadInFlight(const ModelUpload* upload);

// Destroys the four views, images and memories and the three buffers.
void destroyModelDeviceData(const VulkanDeviceContext* context, ModelDeviceData* data);

// ---- The promotion device ----------------------------------------------------------

using ModelPromotionOwnerFunction = void (*)(void* owner);
// Waits until the device is idle.
using ModelPromotionRetireWorkFunction = VkResult (*)(void* owner);
// Allocates and writes the material descriptor set of finished device data:
// 0, -3 for unusable data, or the allocation's Vulkan result.
using ModelPromotionBindMaterialFunction = std::int32_t (*)(void* owner, const ModelDeviceData* data,
                                                            VkDescriptorSet* out);
// Returns the set to its pool.
using ModelPromotionReleaseMaterialFunction = std::int32_t (*)(void* owner, VkDescriptorSet* set);

// What the desktop host lends the device. Every field is required; the
// device makes its own command pool on the context's graphics queue family.
struct ModelPromotionDeviceDescriptor {
  const VulkanDeviceContext* allocationContext = nullptr;  // must have a device
  void* owner = nullptr;
  ModelPromotionOwnerFunction retainOwner = nullptr;
  ModelPromotionOwnerFunction releaseOwner = nullptr;
  ModelPromotionRetireWorkFunction retireWork = nullptr;
  ModelPromotionBindMaterialFunction bindMaterial = nullptr;
  ModelPromotionReleaseMaterialFunction releaseMaterial = nullptr;
};

// Reference-counted: its creator holds one reference (dropped by
// modelPromotionReleaseDevice) and every promotion one; the last release
// destroys the command pool, frees the device and then calls the owner's
// release once.
struct ModelPromotionDevice {
  const VulkanDeviceContext* allocationContext = nullptr;
  VkCommandPool commandPool = VK_NULL_HANDLE;  // the device's own
  void* owner = nullptr;
  ModelPromotionOwnerFunction retainOwner = nullptr;
  ModelPromotionOwnerFunction releaseOwner = nullptr;
  ModelPromotionRetireWorkFunction retireWork = nullptr;
  ModelPromotionBindMaterialFunction bindMaterial = nullptr;
  ModelPromotionReleaseMaterialFunction releaseMaterial = nullptr;
  std::uint64_t referenceCount = 0;
};

// Null when a field is missing or the command pool cannot be made; on
// success the owner has been retained once.
ModelPromotionDevice* createModelPromotionDevice(const ModelPromotionDeviceDescriptor* descriptor);

struct ModelPromotion {
  ModelPromotionDevice* device = nullptr;
  ModelUpload upload;
  VkDescriptorSet materialSet = VK_NULL_HANDLE;  // null until bound
  PreparedMaterial material;
  ModelMaterialConstants materialConstants;  // the first 48 bytes of the material, as the plans read them
  PreparedMetadata metadata;
  RenderBoundsRecord renderBounds;
};

// Statuses of the promotion operations.
namespace model_promotion_status {
inline constexpr std::uint32_t kDone = 0;
inline constexpr std::uint32_t kPending = 1;
inline constexpr std::uint32_t kOutOfMemory = 2;
inline constexpr std::uint32_t kInvalid = 3;
inline constexpr std::uint32_t kFailed = 4;
}  // namespace model_promotion_status

// The table operations (see ModelPromotionApiV1).
std::uint32_t modelPromotionBegin(ModelPromotionDevice* device, const ModelPreparation* preparation,
                                  std::uint64_t deviceBudget, std::uint64_t stagingBudget, std::uint64_t chunkBytes,
                                  ModelPromotion** out);
std::uint32_t modelPromotionStep(ModelPromotionDevice* device, ModelPromotion* promotion, std::uint64_t allowance,
                                 std::uint64_t* bytesSubmitted);
std::uint32_t modelPromotionCancel(ModelPromotionDevice* device, ModelPromotion* promotion);
void modelPromotionDestroy(ModelPromotionDevice* device, ModelPromotion* promotion);
void modelPromotionReleaseDevice(ModelPromotionDevice* device);
std::uint64_t modelPromotionResidentBytes(ModelPromotionDevice* device, ModelPromotion* promotion);

// What a draw of a finished promotion binds.
struct ModelPromotionDrawBinding {
  VkBuffer vertexBuffer = VK_NULL_HANDLE;
  VkBuffer indexBuffer = VK_NULL_HANDLE;
  VkDescriptorSet materialSet = VK_NULL_HANDLE;
  const ModelMaterialConstants* material = nullptr;
  std::uint32_t indexCount = 0;
  std::uint32_t morphRankCount = 0;
};

// What the plans read of a finished promotion.
struct ModelPromotionRenderView {
  std::uint64_t indexCount = 0;
  std::uint64_t vertexCount = 0;
  const ModelMaterialConstants* material = nullptr;
  std::uint8_t blend = 0;  // the material's alpha mode is blend
  const PreparedMetadata* metadata = nullptr;
};

// Each answers false (the output zeroed) for a missing argument, a promotion
// of another device, or one that is not complete and bound.
bool modelPromotionDrawBinding(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                               ModelPromotionDrawBinding* out);
bool modelPromotionRenderView(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                              ModelPromotionRenderView* out);
bool modelPromotionRenderBounds(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                                RenderBoundsRecord* out);

// The table the desktop residency lends the residency runtime, with the
// promotion device as its context. Statuses: 0 done (begin: started; step:
// complete and bound; cancel: nothing in flight), 1 pending, 2 out of memory
// or budget, 3 invalid argument or state, 4 any other failure.
struct ModelPromotionApiV1 {
  std::uint32_t version = 1;
  std::uint32_t size = 56;
  std::uint32_t (*begin)(ModelPromotionDevice*, const ModelPreparation*, std::uint64_t, std::uint64_t, std::uint64_t,
                         ModelPromotion**) = nullptr;
  std::uint32_t (*step)(ModelPromotionDevice*, ModelPromotion*, std::uint64_t, std::uint64_t*) = nullptr;
  std::uint32_t (*cancel)(ModelPromotionDevice*, ModelPromotion*) = nullptr;
  void (*destroy)(ModelPromotionDevice*, ModelPromotion*) = nullptr;
  void (*releaseDevice)(ModelPromotionDevice*) = nullptr;
  std::uint64_t (*residentBytes)(ModelPromotionDevice*, ModelPromotion*) = nullptr;
};
static_assert(sizeof(ModelPromotionApiV1) == 56);

}  // namespace qorv_native

extern "C" const qorv_native::ModelPromotionApiV1* qorvModelPromotionApiV1();
