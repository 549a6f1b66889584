/*
 * Creates and destroys entities, stores their transform and appearance values, and derives the
 * matrices that place an entity and its attachments. The plain setters only write fields, so a new
 * position, rotation or scale reaches the matrices at the next applyEntityChanges call. Creation
 * and the successful attachment calls run that step themselves, which also picks up any transform
 * values set earlier. Resources held by an entity's levels and attachment slots are given back
 * through one release path, when a slot is cleared or replaced and when the entity is destroyed.
 */
#include "qorv_native/entity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "qorv_native/render_resources.h"

#include "vector3.h"

namespace qorv_native {
namespace {

// Shared lower limit for axis and quaternion lengths, which keeps the later divisions by length
// away from zero.
constexpr float kMinimumAxisLength = 1e-4f;
// The largest |cos| between the forward and up axes: about 1.4 degrees from
// perpendicular.
constexpr float kPerpendicularTolerance = 0.025f;

using vector3::Vec3;
using vector3::load;
using vector3::store;
using vector3::dot;
using vector3::length;
using vector3::cross;
using vector3::scaled;

// The upper 3 x 3 of a column-major matrix times v.
Vec3 rotate3(const float m[16], Vec3 v) {
  // Translation is left out, so a caller that transforms a point must add m[12] to m[14] itself.
  // Any scale in the matrix stays in the result.
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// A rotation quaternion an attachment accepts: finite, length at least 1e-4.
bool usable_quaternion(float w, float x, float y, float z) {
  // Testing the length covers all four components at once, and also rejects finite ones whose
  // squares overflow: 1e20 squared does not fit a float, so the length becomes infinite.
  const float l = std::sqrt(w * w + x * x + y * y + z * z);
  return std::isfinite(l) && l >= kMinimumAxisLength;
}

// The forward (0, 0, 1) and up (0, 1, 0) axes of the normalised quaternion;
// a squared length of 0 or less after the division gives the identity.
void quaternion_axes(float w, float x, float y, float z, Vec3* forward, Vec3* up) {
  // Example: w = y = 0.7071 and x = z = 0, a quarter turn about y, gives forward (1, 0, 0) and
  // leaves up at (0, 1, 0).
  const float l = std::sqrt(w * w + x * x + y * y + z * z);
  w /= l;
  x /= l;
  y /= l;
  z /= l;
  // The negated comparison is also true for NaN, which is what a zero quaternion produces through
  // 0 / 0.
  if (!(w * w + x * x + y * y + z * z > 0.0f)) {
    w = 1.0f;
    x = y = z = 0.0f;
  }
  *forward = {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
  *up = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
}

// Drops one reference: a resident record through its own count, anything
// else through the cache entry of its name, destroyed with the last one.
void release_resources(ApplicationContext* context, RenderResources* resources) {
  if (resources == nullptr) return;
  if (renderResourcesResident(resources)) {
    releaseResidentRenderResources(resources);
    return;
  }
  RenderResourceCacheEntry* entry = getRenderResources(resources->key);
  if (entry == nullptr) return;
  // The last reference removes the cache entry as well as the record; with more holders only the
  // count changes and the record stays alive for them.
  if (entry->referenceCount == 1) {
    deleteRenderResources(entry);
    destroyRenderResources(context, resources);
  } else {
    --entry->referenceCount;
  }
}

// Works on an empty slot too, because releasing null does nothing. The whole slot is reset, so no
// frame or matrix of the former attachment is left behind. The index must already be in range.
void clear_slot(Entity* entity, std::uint32_t index) {
  EntityRenderAttachment& slot = entity->attachments[index];
  release_resources(entity->context, slot.resources);
  slot = EntityRenderAttachment{};
}

// Both axes must have non-zero length, which the caller has checked. They are normalised but not
// made perpendicular, so a small tilt within the tolerance is kept.
void set_frame(EntityRenderAttachment& slot, const float offset[3], Vec3 forward, Vec3 up) {
  std::copy(offset, offset + 3, slot.offset);
  store(slot.forwardAxis, scaled(forward, 1.0f / length(forward)));
  store(slot.upAxis, scaled(up, 1.0f / length(up)));
}

}  // namespace

// Returns null when info is null or the entity cannot be allocated. The caller owns the result and
// gives it back through destroyEntity.
Entity* createEntity(ApplicationContext* context, const EntityCreateInfo* info) {
  if (info == nullptr) return nullptr;
  auto* entity = new (std::nothrow) Entity{};
  if (entity == nullptr) return nullptr;
  entity->context = context;
  std::copy(info->position, info->position + 3, entity->position);
  std::copy(info->rotation, info->rotation + 4, entity->rotation);
  std::copy(info->scale, info->scale + 3, entity->scale);
  std::copy(info->velocity, info->velocity + 3, entity->velocity);
  entity->extra = info->extra;
  entity->skinIndex = info->skinIndex;
  // Classes above 10 fall back to 0 rather than to the nearest valid one, so 11 becomes 0.
  entity->lodClass = info->lodClass <= 10 ? info->lodClass : 0;
  entity->effect = info->effect;
  for (std::uint32_t level = 0; level < kEntityLevels; ++level) {
    if (info->modelPaths[level] != nullptr) {
      entity->resources[level] = createRenderResourcesFromFile(context, info->modelPaths[level]);
    }
  }
  // Only level 0 supplies bounds. The entity takes its own copy, which destroyEntity frees; if
  // that allocation fails, the entity is still returned, without the copy.
  const RenderResources* full = entity->resources[0];
  if (full != nullptr && full->bounds != nullptr && full->boundsCount > 0) {
    entity->bounds = new (std::nothrow) RenderBoundsRecord[full->boundsCount];
    if (entity->bounds != nullptr) {
      std::copy(full->bounds, full->bounds + full->boundsCount, entity->bounds);
      // The entity's count is signed, so the unsigned source count is capped at the largest signed
      // 32-bit value before the cast.
      entity->boundsCount = static_cast<std::int32_t>(std::min<std::uint32_t>(full->boundsCount, 0x7FFF'FFFF));
    }
  }
  // Makes the matrices valid before the caller first sees the entity.
  applyEntityChanges(entity);
  return entity;
}

void destroyEntity(ApplicationContext* context, Entity* entity) {
  if (entity == nullptr) return;
  delete[] entity->bounds;
  for (RenderResources* resources : entity->resources) release_resources(context, resources);
  // Clearing a slot reads the entity's own context and attachments, so this has to come before the
  // entity is deleted.
  for (std::uint32_t index = 0; index < kEntityAttachmentSlots; ++index) clear_slot(entity, index);
  delete entity;
}

void setEntityPosition(Entity* entity, float x, float y, float z) {
  if (entity == nullptr) return;
  entity->position[0] = x;
  entity->position[1] = y;
  entity->position[2] = z;
}

// The order is w, x, y, z. No normalisation is needed here, since applyEntityChanges allows for
// the length.
void setEntityRotation(Entity* entity, float w, float x, float y, float z) {
  if (entity == nullptr) return;
  entity->rotation[0] = w;
  entity->rotation[1] = x;
  entity->rotation[2] = y;
  entity->rotation[3] = z;
}

void setEntityScale(Entity* entity, float x, float y, float z) {
  if (entity == nullptr) return;
  entity->scale[0] = x;
  entity->scale[1] = y;
  entity->scale[2] = z;
}

void setEntityVelocity(Entity* entity, float x, float y, float z) {
  if (entity == nullptr) return;
  entity->velocity[0] = x;
  entity->velocity[1] = y;
  entity->velocity[2] = z;
}

void setEntityAlpha(Entity* entity, float alpha) {
  if (entity != nullptr) entity->alpha = alpha;
}

// Stores clamped weights and turns the selector into a kind. The sum uses the clamped values, so a
// negative weight counts as 0 and cannot cancel a positive one; the derived value also uses the
// clamped first weight, so w0 = 2 gives 0.8.
void setEntitySurfaceTreatment(Entity* entity, float strength, float w0, float w1, float w2, float w3,
                               float parameter, float modeSelector) {
  if (entity == nullptr) return;
  const float weights[4] = {w0, w1, w2, w3};
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    entity->treatmentColor[i] = std::clamp(weights[i], 0.0f, 1.0f);
    sum += entity->treatmentColor[i];
  }
  entity->treatmentIntensity = std::max(0.0f, strength);
  entity->treatmentParameter = parameter;
  entity->treatmentDerived = 0.8f * entity->treatmentColor[0];
  // The thresholds lie halfway between whole numbers, so a float selector is rounded to the
  // nearest mode: 2.0 fails the first two tests, passes 1.5 and gives kind 3. Anything above 3.5
  // gives 5.
  if (modeSelector > 3.5f) {
    entity->treatmentKind = 5.0f;
  } else if (modeSelector > 2.5f) {
    entity->treatmentKind = 4.0f;
  } else if (modeSelector > 1.5f) {
    entity->treatmentKind = 3.0f;
  } else if (modeSelector > 0.5f) {
    entity->treatmentKind = 2.0f;
  } else {
    // With no mode selected, the weights decide: one positive weight is enough for kind 1, and all
    // at zero or below give 0.
    entity->treatmentKind = sum > 0.0f ? 1.0f : 0.0f;
  }
}

void setEntityProceduralMaterial(Entity* entity, float a, float b, float c, float d) {
  if (entity == nullptr) return;
  entity->proceduralMaterial[0] = std::clamp(a, 0.0f, 4096.0f);
  entity->proceduralMaterial[1] = std::clamp(b, 0.0f, 4.0f);
  entity->proceduralMaterial[2] = std::clamp(c, 0.0f, 2.0f);
  entity->proceduralMaterial[3] = std::clamp(d, 0.25f, 4.0f);
}

void resetEntityProceduralMaterial(Entity* entity) {
  if (entity == nullptr) return;
  // These bypass the clamps of setEntityProceduralMaterial, so a changed default should stay
  // within the ranges used there.
  const float defaults[4] = {0.55f, 1.65f, 0.32f, 1.0f};
  std::copy(defaults, defaults + 4, entity->proceduralMaterial);
}

void setEntityProceduralTerrain(Entity* entity, float a, float b, float c, float d) {
  if (entity == nullptr) return;
  entity->proceduralTerrain[0] = std::clamp(a, 0.0f, 1.0f);
  entity->proceduralTerrain[1] = std::clamp(b, 0.25f, 4.0f);
  entity->proceduralTerrain[2] = std::clamp(c, 0.0f, 1.0f);
  // Unlike the other three values, this one is stored without a range limit.
  entity->proceduralTerrain[3] = d;
}

void resetEntityProceduralTerrain(Entity* entity) {
  if (entity == nullptr) return;
  const float defaults[4] = {0.0f, 1.0f, 0.35f, 0.0f};
  std::copy(defaults, defaults + 4, entity->proceduralTerrain);
}

void setEntityDebugColor(Entity* entity, float r, float g, float b, float a) {
  if (entity == nullptr) return;
  const float color[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) entity->debugColor[i] = std::clamp(color[i], 0.0f, 1.0f);
}

void setEntityRenderComponentMask(Entity* entity, std::uint64_t mask) {
  if (entity != nullptr) entity->componentMask = mask;
}

// Loads the resource at path into a slot with the given offset and axes. The axes may have any
// usable length but must be nearly perpendicular. Bad arguments return false with the slot
// untouched, whereas a failed load returns false with the slot already emptied.
bool configureEntityRenderAttachment(Entity* entity, std::uint32_t index, const char* path, const float offset[3],
                                     const float forwardAxis[3], const float upAxis[3]) {
  if (entity == nullptr || index >= kEntityAttachmentSlots || path == nullptr || path[0] == '\0' ||
      offset == nullptr || forwardAxis == nullptr || upAxis == nullptr) {
    return false;
  }
  const Vec3 a = load(forwardAxis);
  const Vec3 b = load(upAxis);
  const float lengthA = length(a);
  const float lengthB = length(b);
  const float cosine = dot(a, b);
  if (!std::isfinite(lengthA) || lengthA < kMinimumAxisLength || !std::isfinite(lengthB) ||
      lengthB < kMinimumAxisLength || !std::isfinite(cosine) || !finite3(offset[0], offset[1], offset[2]) ||
      !(std::fabs(cosine) / (lengthA * lengthB) <= kPerpendicularTolerance)) {
    return false;
  }
  clear_slot(entity, index);
  RenderResources* resources = createRenderResourcesFromFile(entity->context, path);
  if (resources == nullptr) return false;
  EntityRenderAttachment& slot = entity->attachments[index];
  slot.resources = resources;
  set_frame(slot, offset, a, b);
  // Must be set before applyEntityChanges, which skips inactive slots and would leave this one
  // without a world matrix.
  slot.active = 1;
  applyEntityChanges(entity);
  return true;
}

bool configureEntityRenderAttachmentQuaternion(Entity* entity, std::uint32_t index, const char* path, float offsetX,
                                               float offsetY, float offsetZ, float qw, float qx, float qy, float qz) {
  // Checked before the conversion, because quaternion_axes would turn a zero quaternion into the
  // identity instead of failing. The entity, index, path and offset are checked by the call at the
  // end.
  if (!usable_quaternion(qw, qx, qy, qz)) return false;
  Vec3 forward;
  Vec3 up;
  quaternion_axes(qw, qx, qy, qz, &forward, &up);
  const float offset[3] = {offsetX, offsetY, offsetZ};
  const float a[3] = {forward.x, forward.y, forward.z};
  const float b[3] = {up.x, up.y, up.z};
  return configureEntityRenderAttachment(entity, index, path, offset, a, b);
}

bool configureEntityResidentRenderAttachmentQuaternion(Entity* entity, std::uint32_t index,
                                                       RenderResources* residentResources, float offsetX,
                                                       float offsetY, float offsetZ, float qw, float qx, float qy,
                                                       float qz) {
  // The retain comes last in the chain, so a reference is taken only once every other argument has
  // passed and no early return has to give it back.
  if (entity == nullptr || index >= kEntityAttachmentSlots || !finite3(offsetX, offsetY, offsetZ) ||
      !usable_quaternion(qw, qx, qy, qz) || !retainResidentRenderResources(residentResources)) {
    return false;
  }
  // The new reference is already held here, so attaching the record that the slot already contains
  // does not drop its last reference in between.
  clear_slot(entity, index);
  EntityRenderAttachment& slot = entity->attachments[index];
  slot.resources = residentResources;
  // The frame call below refuses an inactive slot, so the flag has to be set first.
  slot.active = 1;
  return setEntityRenderAttachmentFrameQuaternion(entity, index, offsetX, offsetY, offsetZ, qw, qx, qy, qz);
}

// Moves an existing attachment without touching its resources. An empty slot, a non-finite offset
// or an unusable quaternion returns false and changes nothing.
bool setEntityRenderAttachmentFrameQuaternion(Entity* entity, std::uint32_t index, float offsetX, float offsetY,
                                              float offsetZ, float qw, float qx, float qy, float qz) {
  if (entity == nullptr || index >= kEntityAttachmentSlots || !finite3(offsetX, offsetY, offsetZ) ||
      entity->attachments[index].active == 0 || !usable_quaternion(qw, qx, qy, qz)) {
    return false;
  }
  Vec3 forward;
  Vec3 up;
  quaternion_axes(qw, qx, qy, qz, &forward, &up);
  const float offset[3] = {offsetX, offsetY, offsetZ};
  EntityRenderAttachment& slot = entity->attachments[index];
  std::copy(offset, offset + 3, slot.offset);
  // The axes come from a normalised quaternion, so they are stored without the scaling that
  // set_frame applies to caller-supplied axes.
  store(slot.forwardAxis, forward);
  store(slot.upAxis, up);
  applyEntityChanges(entity);
  return true;
}

void clearEntityRenderAttachment(Entity* entity, std::uint32_t index) {
  if (entity == nullptr || index >= kEntityAttachmentSlots) return;
  clear_slot(entity, index);
  applyEntityChanges(entity);
}

// Rebuilds the model matrix from position, rotation and scale, then the world matrix of each
// active slot from it. The order matters, as the slots read the matrix just written.
void applyEntityChanges(Entity* entity) {
  if (entity == nullptr) return;
  Entity& e = *entity;
  const float w = e.rotation[0];
  const float x = e.rotation[1];
  const float y = e.rotation[2];
  const float z = e.rotation[3];
  // 2 / |q|^2, so a quaternion of any length gives its rotation; a zero one
  // gives none.
  const float squared = w * w + x * x + y * y + z * z;
  // Example: w = y = 1 has squared length 2, so s = 1 and the third column becomes (1, 0, 0), the
  // same quarter turn a unit quaternion would give. With s = 0 the columns are the identity.
  const float s = squared > 0.0f ? 2.0f / squared : 0.0f;
  const float columns[3][3] = {
      {1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)},
      {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x)},
      {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y)},
  };
  float* m = e.modelMatrix;
  for (int c = 0; c < 3; ++c) {
    // Each column is multiplied by its own scale factor, so scaling acts along the entity's own
    // axes before the rotation.
    for (int r = 0; r < 3; ++r) m[c * 4 + r] = columns[c][r] * e.scale[c];
    m[c * 4 + 3] = 0.0f;
  }
  m[12] = e.position[0];
  m[13] = e.position[1];
  m[14] = e.position[2];
  m[15] = 1.0f;

  for (EntityRenderAttachment& slot : e.attachments) {
    if (slot.active == 0) continue;
    const Vec3 a = load(slot.forwardAxis);
    const Vec3 b = load(slot.upAxis);
    // Up cross forward gives +x for the default axes (0, 1, 0) and (0, 0, 1). The result is
    // normalised because the axes may be slightly off perpendicular, which makes it shorter than
    // 1; parallel axes give a zero side instead of a division by zero.
    Vec3 side = cross(b, a);
    const float sideLength = length(side);
    side = sideLength != 0.0f ? scaled(side, 1.0f / sideLength) : Vec3{0.0f, 0.0f, 0.0f};
    // The axes pass through the scaled model matrix, so an attachment inherits the entity's scale
    // as well as its rotation.
    const Vec3 axes[3] = {rotate3(m, side), rotate3(m, b), rotate3(m, a)};
    float* out = slot.worldMatrix;
    for (int c = 0; c < 3; ++c) {
      out[c * 4 + 0] = axes[c].x;
      out[c * 4 + 1] = axes[c].y;
      out[c * 4 + 2] = axes[c].z;
      out[c * 4 + 3] = 0.0f;
    }
    // The offset is in the entity's local space. With no rotation, scale 2 and position x = 10, an
    // offset of 1 along x ends up at 12.
    const Vec3 origin = rotate3(m, load(slot.offset));
    out[12] = origin.x + m[12];
    out[13] = origin.y + m[13];
    out[14] = origin.z + m[14];
    out[15] = 1.0f;
  }
}

}  // namespace qorv_native
