#pragma once
// Entities: the native renderer's record of one drawn model instance: its
// transform, its look (alpha, surface treatment, procedural material and
// terrain parameters, debug colour, effect blocks), the render resources of
// its three levels of detail, a level-of-detail class, a component mask and
// up to four render attachments (further models fixed to it at a local
// frame). The scene reconciliation creates, updates and destroys them from
// the logic's mesh records; setters only store values, and
// applyEntityChanges, run for every entity once per frame before the visible
// list is built, makes the model matrix and the attachments' world matrices
// current. Matrices are column-major; quaternions are w, x, y, z. Main
// thread only.
#include <cstdint>

#include "qorv_native/model_data.h"

namespace qorv_native {

struct ApplicationContext;
struct RenderResources;

inline constexpr std::uint32_t kEntityAttachmentSlots = 4;

// Levels of detail an entity holds resources for: full, reduced, coarse.
inline constexpr std::uint32_t kEntityLevels = 3;

// Effect block 1: kind (0 none, 1 to 8 weapon effects, 9 to 12 explosion
// events), colour and intensity, size and length.
struct EntityEffect {
  std::int32_t kind = 0;
  float color[4] = {};
  float size = 0.0f;
  float length = 0.0f;
};

// Effect block 2: four parameters, a count and a value.
struct EntityEffectCounted {
  std::uint8_t present = 0;
  float parameters[4] = {};
  std::uint16_t count = 0;
  float value = 0.0f;
};

// Effect block 3: four parameters and two values.
struct EntityEffectPair {
  std::uint8_t present = 0;
  float parameters[4] = {};
  float values[2] = {};
};

struct EntityRenderAttachment {
  std::uint8_t active = 0;
  RenderResources* resources = nullptr;  // from a model file through the cache, or a retained resident record
  float offset[3] = {};       // origin in the entity's local space
  float forwardAxis[3] = {};  // unit
  float upAxis[3] = {};       // unit
  float worldMatrix[16] = {};
};

struct EntityCreateInfo {
  const char* modelPaths[kEntityLevels] = {};  // full, reduced, coarse; each may be null
  float position[3] = {};
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float velocity[3] = {};
  float extra = 0.0f;  // must be 0
  std::int32_t skinIndex = 0;
  std::uint32_t lodClass = 0;  // values above 10 leave class 0
  EntityEffect effect;
};

struct Entity {
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float position[3] = {};
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float velocity[3] = {};
  float alpha = 1.0f;
  // Surface treatment: colour (the material's four weights), intensity,
  // second parameter, 0.8 x the colour's first channel, kind (0 to 5).
  float treatmentColor[4] = {};
  float treatmentIntensity = 0.0f;
  float treatmentParameter = 0.0f;
  float treatmentDerived = 0.0f;
  float treatmentKind = 0.0f;
  float proceduralMaterial[4] = {0.55f, 1.65f, 0.32f, 1.0f};
  float proceduralTerrain[4] = {0.0f, 1.0f, 0.35f, 0.0f};
  float debugColor[4] = {};
  EntityEffect effect;
  EntityEffectCounted effectCounted;
  EntityEffectPair effectPair;
  float lodDither = 0.0f;  // 0 when none
  std::uint32_t morphTarget = 0;
  float morphWeight = 0.0f;
  float modelMatrix[16] = {};
  RenderBoundsRecord* bounds = nullptr;  // a copy of the full-level resources' bounds
  std::int32_t boundsCount = 0;
  RenderResources* resources[kEntityLevels] = {};  // full, reduced, coarse
  EntityRenderAttachment attachments[kEntityAttachmentSlots];
  ApplicationContext* context = nullptr;
  std::int32_t skinIndex = 0;  // the material slot drawn
  std::uint32_t lodClass = 0;
  // What the last committed plan presented: the next selection's hysteresis
  // runs from it when it was committed in the frame just before. The scene
  // reconciliation clears the flag when the class changes.
  std::uint32_t lodPresentedTier = 0;
  std::uint64_t lodLastCommittedFrame = 0;
  std::uint8_t lodCommitted = 0;
  std::uint64_t componentMask = ~std::uint64_t{0};
  // An explicit index range that replaces the model's ranges for the
  // entity's own item.
  std::uint8_t indexRangeActive = 0;
  std::uint32_t indexRangeFirst = 0;
  std::uint32_t indexRangeCount = 0;
  float extra = 0.0f;  // from the create record
};

// A new entity; null when it cannot be allocated. Each model path is
// resolved through the render-resource cache (a path without resources
// leaves that level empty); the full level's bounds are copied.
Entity* createEntity(ApplicationContext* context, const EntityCreateInfo* info);
// Releases the levels' resources and every attachment, and frees the entity.
// Null is ignored.
void destroyEntity(ApplicationContext* context, Entity* entity);

// Stored unchanged; they take effect at the next applyEntityChanges.
void setEntityPosition(Entity* entity, float x, float y, float z);
void setEntityRotation(Entity* entity, float w, float x, float y, float z);
void setEntityScale(Entity* entity, float x, float y, float z);
void setEntityVelocity(Entity* entity, float x, float y, float z);
void setEntityAlpha(Entity* entity, float alpha);
// Weights clamped to [0, 1], intensity max(0, strength), the parameter kept;
// the kind from the mode selector (above 3.5: 5, 2.5: 4, 1.5: 3, 0.5: 2,
// else 1 with any weight and 0 without).
void setEntitySurfaceTreatment(Entity* entity, float strength, float w0, float w1, float w2, float w3,
                               float parameter, float modeSelector);
// Clamped to [0, 4096], [0, 4], [0, 2], [0.25, 4].
void setEntityProceduralMaterial(Entity* entity, float a, float b, float c, float d);
void resetEntityProceduralMaterial(Entity* entity);
// Clamped to [0, 1], [0.25, 4], [0, 1]; the fourth kept.
void setEntityProceduralTerrain(Entity* entity, float a, float b, float c, float d);
void resetEntityProceduralTerrain(Entity* entity);
// Each clamped to [0, 1].
void setEntityDebugColor(Entity* entity, float r, float g, float b, float a);
void setEntityRenderComponentMask(Entity* entity, std::uint64_t mask);

// Attaches the model at `path` to slot `index` (0 to 3) at `offset` with the
// unit forward axis A and up axis B, which must be non-zero, finite and
// within about 1.4 degrees of perpendicular (|cos| at most 0.025). A failed
// check leaves the slot as it was; once checked, the slot's old resources
// are released, and a model that cannot be resolved leaves it empty.
bool configureEntityRenderAttachment(Entity* entity, std::uint32_t index, const char* path, const float offset[3],
                                     const float forwardAxis[3], const float upAxis[3]);
// The same with the frame of a quaternion (length at least 1e-4, finite):
// A = R(q) (0, 0, 1), B = R(q) (0, 1, 0).
bool configureEntityRenderAttachmentQuaternion(Entity* entity, std::uint32_t index, const char* path, float offsetX,
                                               float offsetY, float offsetZ, float qw, float qx, float qy, float qz);
// The same with a resident record, which is retained.
bool configureEntityResidentRenderAttachmentQuaternion(Entity* entity, std::uint32_t index,
                                                       RenderResources* residentResources, float offsetX,
                                                       float offsetY, float offsetZ, float qw, float qx, float qy,
                                                       float qz);
// Moves an active attachment to a new frame.
bool setEntityRenderAttachmentFrameQuaternion(Entity* entity, std::uint32_t index, float offsetX, float offsetY,
                                              float offsetZ, float qw, float qx, float qy, float qz);
// Empties slot `index` and re-applies the entity; other indices are ignored.
void clearEntityRenderAttachment(Entity* entity, std::uint32_t index);

// The model matrix T R S (R from the rotation quaternion, normalised) and
// the world matrix of every active attachment.
void applyEntityChanges(Entity* entity);

}  // namespace qorv_native
