#pragma once
// The two computations behind the directional shadow map. The shadow
// submission plan turns the frame's visible entities into instanced
// shadow-caster draws: each entity and attachment expanded into index ranges
// as the basic plan does, culled against the light's clip volume, grouped
// (every non-mirrored group before every mirrored one) and written as
// 144-byte instance records in group order; pure CPU work over one block
// made at creation, no Vulkan call and no allocation per frame. The
// directional shadow view builds the light's orthographic view-projection
// and the receiver bias pair from the camera, the light direction and an
// optional focus sphere. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ClipVolume;
struct DirectionalShadowFocus;
struct Entity;
struct NativeCamera;
struct RenderResources;

inline constexpr std::uint32_t kShadowPlanMaxInstances = 8192;
inline constexpr std::uint32_t kShadowPlanMaxGroups = 8192;
inline constexpr float kShadowArenaHalfExtent = 1100.0f;  // metres

// The per-instance vertex data of the shadow pipelines (locations 3 to 11).
struct ShadowInstance {
  float world[16] = {};               // the item's world transform
  float treatmentParameters[4] = {};  // 64: intensity, parameter, derived, kind
  float material[4] = {};             // 80: procedural material, or the third effect set's parameters
  float proceduralTerrain[4] = {};    // 96
  float effectValue = 0.0f;           // 112: the third effect set's first value
  float lodTier = 0.0f;               // 116
  float effectSet = 0.0f;             // 120: 1 with the third effect set
  float dither = 0.0f;                // 124
  float morph[2] = {};                // 128: component count and fraction
  float reserved[2] = {};             // 136
};
static_assert(sizeof(ShadowInstance) == 144);

struct ShadowInstanceGroup {
  RenderResources* resources = nullptr;
  std::uint8_t mirrored = 0;
  std::uint8_t effectVariant = 0;  // draws with the fragment program
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  std::uint32_t firstInstance = 0;
  std::uint32_t instanceCount = 0;
};
static_assert(sizeof(ShadowInstanceGroup) == 32);

// The visibility counters of a prepare, in the order the performance report
// prints them.
struct ShadowVisibilityStats {
  std::uint64_t rangeCandidates = 0;
  std::uint64_t visible = 0;
  std::uint64_t volumeCulled = 0;
  std::uint64_t conservative = 0;  // kept without a sphere test
};

// One collected range, before the final layout.
struct ShadowPlanScratch {
  Entity* entity = nullptr;
  RenderResources* resources = nullptr;
  const float* transform = nullptr;
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  std::uint16_t group = 0;
  std::uint8_t mirrored = 0;
};

struct ShadowSubmissionPlan {
  ShadowInstance instances[kShadowPlanMaxInstances];
  ShadowInstanceGroup groups[kShadowPlanMaxGroups];
  std::uint32_t groupFill[kShadowPlanMaxGroups] = {};
  ShadowPlanScratch scratch[kShadowPlanMaxInstances];
  std::uint64_t instanceCount = 0;
  std::uint64_t candidateCount = 0;
  std::uint64_t groupCount = 0;
  ShadowVisibilityStats visibility;
  std::uint64_t frameIndex = 0;  // the presentation frame of the last prepare
  std::uint8_t capacityReported = 0;  // the capacity line is printed once per plan
  std::uint8_t prepared = 0;
  std::uint8_t meshCulling = 0;
};

// A zeroed plan; null when it cannot be allocated.
ShadowSubmissionPlan* shadowSubmissionPlanCreate(bool meshCulling);
// Null is ignored.
void shadowSubmissionPlanDestroy(ShadowSubmissionPlan* plan);
// Plans the casters among `entities` (nulls skipped) inside the light's
// volume; levels of detail count only when committed in `frameIndex`. False
// (and unprepared) without a volume, for a count without an array, a range
// that cannot be read or a full capacity, whose first hit prints "Shadow
// instance capacity exceeded: candidates=<n> maxInstances=8192
// maxGroups=8192" on standard error once per plan.
bool shadowSubmissionPlanPrepare(ShadowSubmissionPlan* plan, Entity* const* entities, std::uint64_t count,
                                 const ClipVolume* volume, std::uint64_t frameIndex);
// Accessors; null or 0 unless the plan is prepared.
const ShadowInstance* shadowSubmissionPlanInstances(const ShadowSubmissionPlan* plan);
std::uint64_t shadowSubmissionPlanInstanceCount(const ShadowSubmissionPlan* plan);
const ShadowInstanceGroup* shadowSubmissionPlanGroups(const ShadowSubmissionPlan* plan);
std::uint64_t shadowSubmissionPlanGroupCount(const ShadowSubmissionPlan* plan);
std::uint64_t shadowSubmissionPlanCandidateCount(const ShadowSubmissionPlan* plan);
// Zeros unless the plan is prepared.
void shadowSubmissionPlanVisibilityStats(const ShadowSubmissionPlan* plan, ShadowVisibilityStats* out);

// Valid when absent or inactive, or with a finite radius of 1 to 1,100 and
// finite centre coordinates of magnitude at most 1,000,000.
bool directionalShadowFocusValid(const DirectionalShadowFocus* focus);
// Both inactive (a null new focus is inactive), or both active with exactly
// equal centre and radius; a NaN anywhere makes them unequal.
bool directionalShadowFocusEqual(const DirectionalShadowFocus* focus, const DirectionalShadowFocus* stored);

struct DirectionalShadowView {
  float lightViewProjection[16] = {};  // column-major; clip depth 0 near to 1 far, y down
  float receiverBias[2] = {};          // minimum, slope
};

// The light's view of the focus sphere, or of the arena's 2,200-metre box
// centred ahead of the camera (its x and z snapped to whole texels of an
// n-texel map so that the map does not shimmer as the camera moves). A
// missing or degenerate direction falls back to (0.35, -0.82, -0.28). False,
// leaving `out` alone, for n of 0, a missing camera, direction or output, an
// invalid active focus, or a centre that is not finite.
bool buildDirectionalShadowView(const NativeCamera* camera, const DirectionalShadowFocus* focus,
                                const float* lightDirection, std::uint32_t resolution, DirectionalShadowView* out);

}  // namespace qorv_native
