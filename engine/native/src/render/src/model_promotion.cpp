// Model promotion: stage-by-stage upload of a prepared model into device
// buffers and images, the promotion device shared by every promotion, and
// the table the residency runtime steps.
#include "qorv_native/model_promotion.h"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

#include "qorv_native/transfer_submission.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Carries one prepared model to the GPU in small steps, so a caller can spread the work over many
// frames. Begin checks the model and records pointers to its data; each step then allocates,
// copies or finishes one stage, and the finished buffers and images collect in the upload's device
// data. Once the last stage is finished, one more step binds the material set, and only then do
// the draw, view, bounds and resident size queries answer. A failure or a cancel is final: later
// steps are refused and only destroy remains. Each promotion holds a reference on the shared
// device, which owns the command pool.
constexpr std::int32_t kRefused = -3;
// Has the same value as VK_ERROR_OUT_OF_DEVICE_MEMORY, so status_of reports a stage that could not
// be allocated as out of memory.
constexpr std::int32_t kStageUnavailable = -2;
constexpr std::uint64_t kMostVertices = (std::uint64_t{1} << 58) - 1;  // x 64 bytes fits 64 bits
constexpr std::uint64_t kMostIndices = (std::uint64_t{1} << 62) - 1;   // x 4 bytes
constexpr std::uint32_t kMostMorphVertices = 65536;
constexpr std::uint32_t kMostMorphNodes = 65536;
constexpr std::uint32_t kMostMorphDepth = 64;
constexpr std::uint32_t kHalfFloatProfile = 4;


// Compares the pixel pointer and the layout, never the texels, so two copies of the same picture
// at different addresses count as different textures.
bool same_texture(const PreparedTextureSlot& a, const PreparedTextureSlot& b) {
  return a.pixels == b.pixels && a.byteLength == b.byteLength && a.width == b.width && a.height == b.height &&
         a.mipCount == b.mipCount && a.profile == b.profile;
}

bool morph_valid(const PreparedMorphView& m, std::uint64_t vertexCount) {
  // Without a blob the other fields must be zero too, so later code can test the blob pointer
  // alone to know whether there is morph data.
  if (m.blob == nullptr) {
    return m.blobSize == 0 && m.vertexCount == 0 && m.nodeCount == 0 && m.rankCount == 0 && m.depth == 0 &&
           m.nodeTableOffset == 0;
  }
  if (m.vertexCount != vertexCount || m.vertexCount > kMostMorphVertices || m.nodeCount < 1 ||
      m.nodeCount > kMostMorphNodes || m.rankCount > m.nodeCount || m.depth > kMostMorphDepth) {
    return false;
  }
  // The node table starts after 128 bytes plus four bytes per vertex, rounded up to 16. With 5
  // vertices: 20 + 143 = 163, cut down to 160. With 3 nodes of 32 bytes the blob must then be
  // exactly 256 bytes. Widening to 64 bits first keeps the product from wrapping.
  const std::uint64_t table = (std::uint64_t{m.vertexCount} * 4 + 143) / 16 * 16;
  return m.nodeTableOffset == table && m.blobSize == std::uint64_t{m.nodeCount} * 32 + table;
}

// One past the last stage this model needs. Without a morph blob the end is the morph stage
// itself, so that stage is never entered and no empty buffer is requested.
std::uint32_t stage_end(const ModelUpload& upload) {
  return upload.view.morph.blob != nullptr ? kModelUploadMorphStage + 1 : kModelUploadMorphStage;
}

bool texture_stage(std::uint32_t stage) {
  return stage >= kModelUploadFirstTextureStage && stage < kModelUploadFirstTextureStage + 4;
}

VkFormat texture_format(std::uint32_t profile) {
  return profile == kHalfFloatProfile ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
}

// Starts the buffer or image transfer of the current stage. The sizes multiplied here cannot wrap,
// because beginModelUpload has already bounded the vertex and index counts.
bool allocate_stage(const VulkanDeviceContext* context, ModelUpload* upload) {
  // The stage may use only what finished stages left over: a budget of 100 with 60 resident leaves
  // 40. When the budget is already used up the result is zero, where a plain unsigned subtraction
  // would wrap to a huge number.
  const std::uint64_t budget =
      upload->deviceBudget > upload->residentBytes ? upload->deviceBudget - upload->residentBytes : 0;
  switch (upload->stage) {
    case kModelUploadVertexStage:
      return beginBufferUpload(context, upload->view.vertexCount * 64,
                               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                               upload->chunkBytes, budget, upload->stagingBudget, &upload->buffer);
    case kModelUploadIndexStage:
      return beginBufferUpload(context, upload->view.indexCount * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                               upload->chunkBytes, budget, upload->stagingBudget, &upload->buffer);
    case kModelUploadMorphStage:
      return beginBufferUpload(context, upload->view.morph.blobSize,
                               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               upload->chunkBytes, budget, upload->stagingBudget, &upload->buffer);
    // The remaining stages are the four textures; the stage number less the first texture stage
    // gives the slot.
    default: {
      const PreparedTextureSlot& slot = upload->view.textures[upload->stage - kModelUploadFirstTextureStage];
      return beginImageUpload(context, slot.width, slot.height, slot.mipCount, texture_format(slot.profile),
                              slot.byteLength, upload->chunkBytes, budget, upload->stagingBudget, &upload->image);
    }
  }
}

const void* stage_source(const ModelUpload& upload) {
  switch (upload.stage) {
    case kModelUploadVertexStage: return upload.view.vertices;
    case kModelUploadIndexStage: return upload.view.indices;
    case kModelUploadMorphStage: return upload.view.morph.blob;
    default: return upload.view.textures[upload.stage - kModelUploadFirstTextureStage].pixels;
  }
}

// Moves the finished resource out of the transfer into the upload's device data, which owns it
// from here on, and advances to the next stage. On failure the stage stays where it is and
// stepModelUpload marks the upload as failed.
bool finish_stage(const VulkanDeviceContext* context, ModelUpload* upload) {
  std::uint64_t size = 0;
  bool finished = false;
  if (texture_stage(upload->stage)) {
    const std::uint32_t i = upload->stage - kModelUploadFirstTextureStage;
    finished = finishSampledImageUpload(context, &upload->image, &upload->data.images[i],
                                        &upload->data.imageMemories[i], &upload->data.imageViews[i], &size);
  } else {
    BufferMemory* target = upload->stage == kModelUploadVertexStage  ? &upload->data.vertexBuffer
                           : upload->stage == kModelUploadIndexStage ? &upload->data.indexBuffer
                                                                     : &upload->data.morphBuffer;
    finished = finishBufferUpload(context, &upload->buffer, target, &size);
  }
  if (!finished) return false;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping. A wrapped total would look small and hand later stages more
  // budget than is left.
  upload->residentBytes = size > kMost - upload->residentBytes ? kMost : upload->residentBytes + size;
  // Both flags must be cleared along with the advance: they describe the current stage, and a
  // stale one would make the next stage skip its allocation or its copy.
  upload->stageAllocated = 0;
  upload->stageCopied = 0;
  ++upload->stage;
  return true;
}

}  // namespace

bool beginModelUpload(const ModelUploadView* view, std::uint64_t deviceBudget, std::uint64_t stagingBudget,
                      std::uint64_t chunkBytes, ModelUpload* upload) {
  // An upload that has already begun is refused, since the reset below would drop the handles it
  // holds. destroyModelUpload makes it ready for another begin.
  if (view == nullptr || upload == nullptr || upload->begun != 0 || chunkBytes < 4 || stagingBudget < chunkBytes ||
      deviceBudget == 0) {
    return false;
  }
  if (view->vertices == nullptr || view->vertexCount < 1 || view->vertexCount > kMostVertices ||
      view->indices == nullptr || view->indexCount < 1 || view->indexCount > kMostIndices ||
      !morph_valid(view->morph, view->vertexCount)) {
    return false;
  }
  // A half-float RGBA texel takes 8 bytes, so that profile is accepted only when a chunk and the
  // staging budget can each hold a whole one. With 4-byte chunks the highest profile accepted is
  // 3.
  const std::uint32_t mostProfile = stagingBudget >= 8 && chunkBytes >= 8 ? kHalfFloatProfile : 3;
  for (const PreparedTextureSlot& slot : view->textures) {
    if (slot.pixels == nullptr || slot.byteLength == 0 || slot.width == 0 || slot.height == 0 || slot.mipCount == 0 ||
        slot.profile > mostProfile) {
      return false;
    }
  }
  *upload = ModelUpload{};
  // Copies the pointers and counts, not the model data. The vertices, indices, texels and morph
  // blob must stay readable until their stages have been copied.
  upload->view = *view;
  upload->deviceBudget = deviceBudget;
  upload->stagingBudget = stagingBudget;
  upload->chunkBytes = chunkBytes;
  upload->stage = kModelUploadVertexStage;
  upload->begun = 1;
  upload->data.morphBlobSize = view->morph.blobSize;
  // Maps each slot to the first slot with the same texture, so a shared texture is uploaded once.
  // Slots holding A, B, A, B map to 0, 1, 0, 1, and the stages of slots 2 and 3 are skipped. Their
  // images stay null, so a reader must go through the map to find the image.
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint32_t first = i;
    for (std::uint32_t j = 0; j < i; ++j) {
      if (same_texture(view->textures[j], view->textures[i])) {
        first = j;
        break;
      }
    }
    upload->data.textureSlotMap[i] = first;
  }
  return true;
}

// Failed and cancelled are tested as well as the stage, because either can be set after the last
// stage has finished, for instance when binding the material fails.
bool modelUploadComplete(const ModelUpload* upload) {
  return upload != nullptr && upload->begun != 0 && upload->cancelled == 0 && upload->failed == 0 &&
         upload->stage == stage_end(*upload);
}

// A transfer counts as pending for as long as its fence handle is held, even if the GPU has
// already signalled it. The handle goes away only when the transfer is retired.
bool modelUploadInFlight(const ModelUpload* upload) {
  return upload != nullptr &&
         (upload->buffer.inFlight.fence != VK_NULL_HANDLE || upload->image.inFlight.fence != VK_NULL_HANDLE);
}

// Does at most one piece of work per call and returns 1 while more remains, 0 at the end and a
// negative value on failure. A stage therefore takes at least three calls: one to allocate, one or
// more to copy, one to finish.
std::int32_t stepModelUpload(const VulkanDeviceContext* context, VkCommandPool pool, ModelUpload* upload,
                             std::uint64_t allowance, std::uint64_t* bytesSubmitted) {
  if (bytesSubmitted == nullptr || context == nullptr || upload == nullptr) return kRefused;
  *bytesSubmitted = 0;
  if (upload->begun == 0 || upload->cancelled != 0 || upload->failed != 0) return kRefused;
  const std::uint32_t end = stage_end(*upload);
  if (upload->stage == end) return 0;
  if (upload->stage > end) return kRefused;
  if (texture_stage(upload->stage)) {
    const std::uint32_t i = upload->stage - kModelUploadFirstTextureStage;
    // A slot that repeats an earlier texture costs one call and no memory. This has to come before
    // the allocation, or the duplicate would get an image of its own.
    if (upload->data.textureSlotMap[i] != i) {
      ++upload->stage;
      return upload->stage == end ? 0 : 1;
    }
  }
  if (upload->stageAllocated == 0) {
    // Failure is permanent rather than retried. stageAllocated stays 0, so a later cancel finds no
    // running transfer to stop.
    if (!allocate_stage(context, upload)) {
      upload->failed = 1;
      return kStageUnavailable;
    }
    upload->stageAllocated = 1;
    return 1;
  }
  if (upload->stageCopied == 0) {
    const void* source = stage_source(*upload);
    const std::int32_t result =
        texture_stage(upload->stage)
            ? stepImageUpload(context, pool, &upload->image, source, allowance, bytesSubmitted)
            : stepBufferUpload(context, pool, &upload->buffer, source, allowance, bytesSubmitted);
    // Zero means this stage's copy is complete, not the whole upload, so the caller still gets 1
    // and the next call finishes the stage.
    if (result == 0) {
      upload->stageCopied = 1;
      return 1;
    }
    if (result < 0) {
      upload->failed = 1;
      return result;
    }
    return 1;
  }
  if (!finish_stage(context, upload)) {
    upload->failed = 1;
    return kRefused;
  }
  // Finishing has advanced the stage, so this compares the new stage with the end. Zero comes back
  // in the same call that finishes the last resource.
  return upload->stage == end ? 0 : 1;
}

// Sets the flag first, so that even if stopping the transfer fails no later step can submit more
// work. Resources of finished stages are kept until destroyModelUpload.
std::int32_t cancelModelUpload(const VulkanDeviceContext* context, VkCommandPool pool, ModelUpload* upload) {
  if (context == nullptr || upload == nullptr) return kRefused;
  upload->cancelled = 1;
  if (upload->stageAllocated == 0) return 0;
  return texture_stage(upload->stage) ? cancelImageUpload(context, pool, &upload->image)
                                      : cancelBufferUpload(context, pool, &upload->buffer);
}

// Destroys each view before its image and each image before its memory, the order in which they
// depend on one another. Slots that were skipped or never reached hold null and are passed over.
// The GPU must have finished with the resources.
void destroyModelDeviceData(const VulkanDeviceContext* context, ModelDeviceData* data) {
  if (context == nullptr || data == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    if (data->imageViews[i] != VK_NULL_HANDLE) vkDestroyImageView(context->device, data->imageViews[i], nullptr);
    if (data->images[i] != VK_NULL_HANDLE) vkDestroyImage(context->device, data->images[i], nullptr);
    releaseVulkanMemory(context->device, &data->imageMemories[i]);
    data->imageViews[i] = VK_NULL_HANDLE;
    data->images[i] = VK_NULL_HANDLE;
  }
  destroyBufferMemory(context, &data->vertexBuffer);
  destroyBufferMemory(context, &data->indexBuffer);
  destroyBufferMemory(context, &data->morphBuffer);
}

bool destroyModelUpload(const VulkanDeviceContext* context, ModelUpload* upload) {
  // Refuses while a transfer is pending, because the GPU may still be reading the staging memory
  // or writing the target. Nothing has been released when this returns false.
  if (context == nullptr || upload == nullptr || modelUploadInFlight(upload)) return false;
  destroyBufferUpload(context, &upload->buffer);
  destroyImageUpload(context, &upload->image);
  destroyModelDeviceData(context, &upload->data);
  *upload = ModelUpload{};
  // The reset above also clears begun, so the same object can go through beginModelUpload again.
  return true;
}

// ---- The promotion device ----------------------------------------------------------------

ModelPromotionDevice* createModelPromotionDevice(const ModelPromotionDeviceDescriptor* descriptor) {
  if (descriptor == nullptr || descriptor->allocationContext == nullptr ||
      descriptor->allocationContext->device == VK_NULL_HANDLE || descriptor->owner == nullptr ||
      descriptor->retainOwner == nullptr || descriptor->releaseOwner == nullptr || descriptor->retireWork == nullptr ||
      descriptor->bindMaterial == nullptr || descriptor->releaseMaterial == nullptr) {
    return nullptr;
  }
  // Only the pointer is kept, so the context has to outlive the device: stepping, destroying
  // promotions and the final release all go through it.
  const VulkanDeviceContext* context = descriptor->allocationContext;
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Tells the driver that command buffers from this pool are short-lived, which fits one-off
  // copies.
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  info.queueFamilyIndex = context->graphicsQueueFamilyIndex;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (vkCreateCommandPool(context->device, &info, nullptr, &pool) != VK_SUCCESS) return nullptr;
  auto* device = new (std::nothrow) ModelPromotionDevice{};
  if (device == nullptr) {
    vkDestroyCommandPool(context->device, pool, nullptr);
    return nullptr;
  }
  device->allocationContext = context;
  device->commandPool = pool;
  device->owner = descriptor->owner;
  device->retainOwner = descriptor->retainOwner;
  device->releaseOwner = descriptor->releaseOwner;
  device->retireWork = descriptor->retireWork;
  device->bindMaterial = descriptor->bindMaterial;
  device->releaseMaterial = descriptor->releaseMaterial;
  // This first reference belongs to the creator and is given back through
  // modelPromotionReleaseDevice. Promotions add their own on top.
  device->referenceCount = 1;
  // The owner is retained last, once nothing can fail any more, so the early returns above have no
  // reference to give back.
  device->retainOwner(device->owner);
  return device;
}

namespace {

// Drops one reference and tears the device down with the last one. The creator may release first:
// a live promotion keeps the device and its command pool until it is destroyed too.
void release_device(ModelPromotionDevice* device) {
  if (device == nullptr || device->referenceCount == 0 || --device->referenceCount != 0) return;
  vkDestroyCommandPool(device->allocationContext->device, device->commandPool, nullptr);
  // The owner and its release function are copied out because the delete frees the object holding
  // them. The owner goes last, so it is still retained while the pool is being destroyed.
  void* owner = device->owner;
  const ModelPromotionOwnerFunction release = device->releaseOwner;
  delete device;
  release(owner);
}

std::uint32_t status_of(std::int32_t result) {
  switch (result) {
    // A finished upload still reports pending, because the material set has yet to be bound;
    // modelPromotionStep returns kDone itself after that.
    case 0:
    case 1: return model_promotion_status::kPending;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_FRAGMENTED_POOL:
    case VK_ERROR_OUT_OF_POOL_MEMORY: return model_promotion_status::kOutOfMemory;
    case kRefused: return model_promotion_status::kInvalid;
    default: return model_promotion_status::kFailed;
  }
}

// The single test behind the queries below. It also rejects a promotion that belongs to another
// device.
bool bound(const ModelPromotionDevice* device, const ModelPromotion* promotion) {
  return device != nullptr && promotion != nullptr && promotion->device == device &&
         modelUploadComplete(&promotion->upload) && promotion->materialSet != VK_NULL_HANDLE;
}

}  // namespace

std::uint32_t modelPromotionBegin(ModelPromotionDevice* device, const ModelPreparation* preparation,
                                  std::uint64_t deviceBudget, std::uint64_t stagingBudget, std::uint64_t chunkBytes,
                                  ModelPromotion** out) {
  using namespace model_promotion_status;
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  if (device == nullptr || preparation == nullptr ||
      device->referenceCount == std::numeric_limits<std::uint64_t>::max()) {
    return kInvalid;
  }
  // A promotion holds one vertex buffer, one index buffer and one material, so a preparation with
  // several geometries, or none, is refused.
  if (modelPreparationGeometryCount(preparation) != 1) return kInvalid;
  PreparedGeometry geometry;
  ModelUploadView view;
  if (modelPreparationGeometryAt(preparation, 0, &geometry) != 0 ||
      modelPreparationMorph(preparation, &view.morph) != 0) {
    return kInvalid;
  }
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    if (modelPreparationTextureAt(preparation, slot, &view.textures[slot]) != 0) return kInvalid;
  }
  // The draw binding carries a 32-bit index count. Checking here lets modelPromotionDrawBinding
  // narrow the value without losing bits.
  if (geometry.indexCount > std::numeric_limits<std::uint32_t>::max()) return kInvalid;
  view.vertices = geometry.vertices;
  view.vertexCount = geometry.vertexCount;
  view.indices = geometry.indices;
  view.indexCount = geometry.indexCount;

  auto* promotion = new (std::nothrow) ModelPromotion{};
  if (promotion == nullptr) return kOutOfMemory;
  // Until beginModelUpload succeeds the promotion holds no GPU resources and no device reference,
  // so deleting it is the whole cleanup.
  if (modelPreparationMaterialAt(preparation, 0, &promotion->material) != 0 ||
      modelPreparationMetadataAt(preparation, 0, &promotion->metadata) != 0 ||
      modelPreparationRenderBounds(preparation, &promotion->renderBounds) != 0 ||
      !beginModelUpload(&view, deviceBudget, stagingBudget, chunkBytes, &promotion->upload)) {
    delete promotion;
    return kInvalid;
  }
  const PreparedMaterial& m = promotion->material;
  ModelMaterialConstants& constants = promotion->materialConstants;
  std::memcpy(constants.baseColorFactor, m.baseColorFactor, sizeof constants.baseColorFactor);
  constants.metallicFactor = m.metallicFactor;
  constants.roughnessFactor = m.roughnessFactor;
  constants.normalScale = m.normalScale;
  constants.materialProfile = m.materialProfile;
  std::memcpy(constants.emissiveFactor, m.emissiveFactor, sizeof constants.emissiveFactor);
  constants.emissiveStrength = m.emissiveStrength;
  promotion->device = device;
  // Taken after the last failure path, so an unsuccessful begin leaves the count alone.
  // modelPromotionDestroy gives it back.
  ++device->referenceCount;
  *out = promotion;
  return kDone;
}

// Moves the upload on by one step or, once it is complete, binds the material in a call of its own
// that submits no bytes. Further calls after kDone return kDone again without rebinding.
std::uint32_t modelPromotionStep(ModelPromotionDevice* device, ModelPromotion* promotion, std::uint64_t allowance,
                                 std::uint64_t* bytesSubmitted) {
  using namespace model_promotion_status;
  if (bytesSubmitted == nullptr || device == nullptr || promotion == nullptr || promotion->device != device) {
    return kInvalid;
  }
  *bytesSubmitted = 0;
  ModelUpload& upload = promotion->upload;
  if (modelUploadComplete(&upload)) {
    if (promotion->materialSet != VK_NULL_HANDLE) return kDone;
    const std::int32_t result = device->bindMaterial(device->owner, &upload.data, &promotion->materialSet);
    if (result != 0) {
      // Marking the upload as failed makes modelUploadComplete false, so the next step is refused
      // as kInvalid instead of trying to bind again. The set is cleared so that destroy does not
      // release a handle that was never properly made.
      upload.failed = 1;
      promotion->materialSet = VK_NULL_HANDLE;
      return status_of(result);
    }
    if (promotion->materialSet == VK_NULL_HANDLE) {
      upload.failed = 1;
      return kInvalid;
    }
    return kDone;
  }
  return status_of(stepModelUpload(device->allocationContext, device->commandPool, &upload, allowance, bytesSubmitted));
}

std::uint32_t modelPromotionCancel(ModelPromotionDevice* device, ModelPromotion* promotion) {
  using namespace model_promotion_status;
  if (device == nullptr || promotion == nullptr || promotion->device != device) return kInvalid;
  // A cancelled promotion no longer counts as bound, even if it was complete before, so the
  // queries stop answering. It still has to be destroyed.
  const std::int32_t result = cancelModelUpload(device->allocationContext, device->commandPool, &promotion->upload);
  if (result == 0) return kDone;
  return status_of(result);
}

void modelPromotionDestroy(ModelPromotionDevice* device, ModelPromotion* promotion) {
  if (device == nullptr || promotion == nullptr || promotion->device != device) return;
  const VulkanDeviceContext* context = device->allocationContext;
  ModelUpload& upload = promotion->upload;
  // destroyModelUpload refuses an upload with a pending transfer, and the promotion is deleted
  // right after it, so pending transfers must be retired first.
  if (modelUploadInFlight(&upload)) {
    device->retireWork(device->owner);
    // The fences are signalled once the device is idle; waiting on them too
    // keeps the transfers' buffers alive should the idle wait have failed.
    for (PendingTransfer* transfer : {&upload.buffer.inFlight, &upload.image.inFlight}) {
      if (transfer->fence == VK_NULL_HANDLE) continue;
      vkWaitForFences(context->device, 1, &transfer->fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max());
      retireCompletedBufferCopy(context->device, device->commandPool, transfer);
    }
  }
  // The material set was bound from the uploaded data, so it is released before the images and
  // buffers behind it are destroyed.
  if (promotion->materialSet != VK_NULL_HANDLE) {
    device->releaseMaterial(device->owner, &promotion->materialSet);
    promotion->materialSet = VK_NULL_HANDLE;
  }
  destroyModelUpload(context, &upload);
  delete promotion;
  // Must come last: this may be the final reference, and the steps above still use the device's
  // context, pool and owner.
  release_device(device);
}

void modelPromotionReleaseDevice(ModelPromotionDevice* device) { release_device(device); }

std::uint64_t modelPromotionResidentBytes(ModelPromotionDevice* device, ModelPromotion* promotion) {
  return bound(device, promotion) ? promotion->upload.residentBytes : 0;
}

bool modelPromotionDrawBinding(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                               ModelPromotionDrawBinding* out) {
  // The output is blanked before the checks, so a caller that ignores a false return sees an empty
  // binding rather than values from an earlier call.
  if (out == nullptr) return false;
  *out = ModelPromotionDrawBinding{};
  if (!bound(device, promotion)) return false;
  const ModelUpload& upload = promotion->upload;
  out->vertexBuffer = upload.data.vertexBuffer.buffer;
  out->indexBuffer = upload.data.indexBuffer.buffer;
  out->materialSet = promotion->materialSet;
  // Points into the promotion, so the binding must not be used after modelPromotionDestroy.
  out->material = &promotion->materialConstants;
  out->indexCount = static_cast<std::uint32_t>(upload.view.indexCount);  // checked to fit at begin
  out->morphRankCount = upload.view.morph.rankCount;
  return true;
}

bool modelPromotionRenderView(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                              ModelPromotionRenderView* out) {
  if (out == nullptr) return false;
  *out = ModelPromotionRenderView{};
  if (!bound(device, promotion)) return false;
  out->indexCount = promotion->upload.view.indexCount;
  out->vertexCount = promotion->upload.view.vertexCount;
  out->material = &promotion->materialConstants;
  // Only alpha mode 2 turns blending on; other values give 0.
  out->blend = promotion->material.alphaMode == 2 ? 1 : 0;
  out->metadata = &promotion->metadata;
  return true;
}

bool modelPromotionRenderBounds(const ModelPromotionDevice* device, const ModelPromotion* promotion,
                                RenderBoundsRecord* out) {
  if (out == nullptr) return false;
  *out = RenderBoundsRecord{};
  if (!bound(device, promotion)) return false;
  *out = promotion->renderBounds;
  return true;
}

namespace {

// The entries are matched by position, so their order has to follow the members of
// ModelPromotionApiV1. The draw binding, render view and bounds queries are not part of the table.
constexpr ModelPromotionApiV1 kPromotionTable{1,
                                              56,
                                              modelPromotionBegin,
                                              modelPromotionStep,
                                              modelPromotionCancel,
                                              modelPromotionDestroy,
                                              modelPromotionReleaseDevice,
                                              modelPromotionResidentBytes};

}  // namespace

}  // namespace qorv_native

// The table has static storage, so the returned pointer stays valid for the life of the program
// and is not the caller's to free. C linkage keeps the symbol name unmangled for lookup.
extern "C" const qorv_native::ModelPromotionApiV1* qorvModelPromotionApiV1() { return &qorv_native::kPromotionTable; }
