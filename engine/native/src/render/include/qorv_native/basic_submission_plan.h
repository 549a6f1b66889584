#pragma once
// The basic submission plan: the frame's visible entity list turned into the
// draw work of the basic instance renderer. It chooses each entity's level of
// detail, expands every entity and attachment into index ranges of its
// render resources, culls ranges, merges opaque work into instance groups,
// sorts transparent work back to front, and writes the 208-byte instance
// records in group order. Committing writes the chosen levels back into the
// entities, so that the next frame's selection can hold them with
// hysteresis. Pure CPU work over one block made at creation: no Vulkan call
// and no allocation per frame. Main thread only.
#include <cstdint>

#include "qorv_native/render_lod.h"

namespace qorv_native {

struct Entity;
struct NativeCamera;
struct RenderResources;
struct VisibleEntityList;

inline constexpr std::uint32_t kBasicPlanMaxInstances = 8192;
inline constexpr std::uint32_t kBasicPlanMaxGroups = 8192;
inline constexpr std::uint32_t kBasicPlanMaxEntities = 8192;
inline constexpr std::uint32_t kBasicPlanLightingBytes = 448;

// The per-instance vertex data of the basic pipeline.
struct BasicInstance {
  float world[16] = {};               // the item's world transform
  float treatmentColor[4] = {};       // 64
  float treatmentParameters[4] = {};  // 80: intensity, parameter, derived, kind
  float proceduralMaterial[4] = {};   // 96
  float proceduralTerrain[4] = {};    // 112
  float debugColor[4] = {};           // 128: the tint the lit model is multiplied by, by its alpha
  float alpha = 0.0f;                 // 144
  float lodTier = 0.0f;               // 148
  float winding = 0.0f;               // 152: -1 mirrored, 1 otherwise
  float dither = 0.0f;                // 156
  float effect[6] = {};               // 160: effect parameters
  float effectSet = 0.0f;             // 184: 0, 1 or 2, which set was written
  float reserved0 = 0.0f;             // 188
  float morph[2] = {};                // 192: component count and fraction
  float reserved1[2] = {};            // 200
};
static_assert(sizeof(BasicInstance) == 208);

struct BasicInstanceGroup {
  RenderResources* resources = nullptr;
  std::int32_t materialSlot = 0;
  std::uint8_t mirrored = 0;
  std::uint8_t transparent = 0;
  std::uint8_t effectVariant = 0;
  std::uint8_t attachment = 0;  // any of its instances is an attachment
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  std::uint32_t firstInstance = 0;
  std::uint32_t instanceCount = 0;
};
static_assert(sizeof(BasicInstanceGroup) == 32);

// One transparent range waiting for its place in the back-to-front order.
struct TransparentCandidate {
  Entity* entity = nullptr;
  RenderResources* resources = nullptr;
  const float* transform = nullptr;
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  std::uint8_t attachment = 0;
  std::uint8_t mirrored = 0;
  float depthKey = 0.0f;      // the negated view depth of the item's origin: larger is farther
  std::uint64_t itemKey = 0;  // list position x 5 + the item's number within its entity
  RenderLodState lod;
};

// The counters of the last prepare, in the order the performance report
// prints them.
struct BasicSubmissionStats {
  std::uint64_t instanceCandidates = 0;
  std::uint64_t instanceSubmitted = 0;
  std::uint64_t instancedObjects = 0;
  std::uint64_t instanceGroups = 0;
  std::uint64_t attachmentCandidates = 0;
  std::uint64_t attachmentSubmitted = 0;
  std::uint64_t attachmentInstanced = 0;
  std::uint64_t attachmentGroups = 0;
  std::uint64_t attachmentInstanceBytes = 0;
  std::uint64_t singletonDraws = 0;
  std::uint64_t opaqueGroups = 0;
  std::uint64_t transparentDraws = 0;
  std::uint64_t transparentSortViolations = 0;
  std::uint64_t materialBinds = 0;
  std::uint64_t instanceBytes = 0;
  std::uint64_t instanceBufferGrowths = 0;
  std::uint64_t lod0 = 0;
  std::uint64_t lod1 = 0;
  std::uint64_t lod2 = 0;
  std::uint64_t lodTransitions = 0;
  std::uint64_t lodHysteresisRetains = 0;
  std::uint64_t lodForced0 = 0;
  std::uint64_t lodFallbacks = 0;
  std::uint64_t lodAutoFallbacks = 0;
  std::uint64_t lodComponentCulled = 0;
  std::uint64_t clusterCandidates = 0;
  std::uint64_t clustersVisible = 0;
  std::uint64_t clustersCulled = 0;
  std::uint64_t clusteredComponents = 0;
};
static_assert(sizeof(BasicSubmissionStats) == 29 * 8);

// The counters' names, in their order.
extern const char* const kBasicSubmissionStatNames[29];

// One instance as appended, before the final layout.
struct BasicPlanInstanceScratch {
  Entity* entity = nullptr;
  const float* transform = nullptr;
  std::uint16_t group = 0;
  std::uint8_t attachment = 0;
  RenderLodState lod;
};

// What the plan decided for one visible-list position.
struct BasicPlanEntityState {
  Entity* entity = nullptr;
  RenderLodState lod;
};

struct BasicSubmissionPlan {
  float frame[32] = {};  // the camera's view then projection matrix
  std::uint8_t lighting[kBasicPlanLightingBytes] = {};
  BasicInstance instances[kBasicPlanMaxInstances];
  BasicInstanceGroup groups[kBasicPlanMaxGroups];
  std::uint32_t groupFill[kBasicPlanMaxGroups] = {};
  BasicPlanInstanceScratch scratch[kBasicPlanMaxInstances];
  BasicPlanEntityState entities[kBasicPlanMaxEntities];
  std::uint8_t seen[kBasicPlanMaxEntities] = {};
  TransparentCandidate transparent[kBasicPlanMaxInstances];
  std::uint64_t instanceCount = 0;
  std::uint64_t groupCount = 0;
  BasicSubmissionStats stats;
  std::uint64_t frameIndex = 0;  // advanced at every prepare; 0 means never
  std::uint8_t lodSelection = 0;
  std::uint8_t lodResourceTelemetry = 0;
  std::uint8_t meshCulling = 0;
  std::uint8_t capacityReported = 0;  // the capacity line is printed once per plan
  std::uint8_t prepared = 0;
  std::uint8_t committed = 0;
};

// A zeroed plan with its three switches; null when it cannot be allocated.
BasicSubmissionPlan* basicSubmissionPlanCreate(bool lodSelection, bool lodResourceTelemetry, bool meshCulling);
// Null is ignored.
void basicSubmissionPlanDestroy(BasicSubmissionPlan* plan);
// Plans the frame of `list` seen through `camera` with the 448-byte
// lighting block; false (and unprepared) for an invalid list, a duplicate or
// out-of-range position, a range that cannot be read, or a full capacity,
// whose first hit prints "Basic instance capacity exceeded: candidates=<n>
// maxInstances=8192 maxGroups=8192" on standard error once per plan.
bool basicSubmissionPlanPrepare(BasicSubmissionPlan* plan, const VisibleEntityList* list,
                                const NativeCamera* camera, const void* lighting);
// Writes the chosen levels back into the entities (presented tier, frame,
// committed), once per prepare; with the resource telemetry on prints
// "[render-lod-resource] ..." for entities whose level changed or that were
// never committed and have coarser resources.
bool basicSubmissionPlanCommitPresentationState(BasicSubmissionPlan* plan);

// Accessors; zero or null for a null plan.
const float* basicSubmissionPlanFrame(const BasicSubmissionPlan* plan);
const void* basicSubmissionPlanLighting(const BasicSubmissionPlan* plan);
const BasicInstance* basicSubmissionPlanInstances(const BasicSubmissionPlan* plan);
std::uint64_t basicSubmissionPlanInstanceCount(const BasicSubmissionPlan* plan);
const BasicInstanceGroup* basicSubmissionPlanGroups(const BasicSubmissionPlan* plan);
std::uint64_t basicSubmissionPlanGroupCount(const BasicSubmissionPlan* plan);
void basicSubmissionPlanStats(const BasicSubmissionPlan* plan, BasicSubmissionStats* out);
std::uint64_t basicSubmissionPlanFrameIndex(const BasicSubmissionPlan* plan);

// The resources a level of detail draws for the entity's own model: the
// coarser ones of the tier when present, else the next finer.
RenderResources* basicPlanResourcesForTier(const Entity* entity, std::uint32_t tier);
// The morph pair (component count, fraction) an instance of `resources`
// carries: the entity's target and weight when they are its full-detail
// resources with at most 65,536 and at least that many morph components and
// the weight lies in [0, 1]; else false, leaving `out` alone.
bool basicPlanInstanceMorph(const Entity* entity, const RenderResources* resources, float out[2]);

// The back-to-front order: farther (larger depth key) first, then the
// smaller item key, then the smaller first index; negative, 0 or positive.
int compareTransparentCandidates(const TransparentCandidate* a, const TransparentCandidate* b);

}  // namespace qorv_native
