/*
 * Turns a list of entities into instanced draw groups for a shadow map, and builds the
 * orthographic light matrix for a directional light. Planner works in three steps over one
 * ShadowSubmissionPlan: it collects the index ranges that can cast and lie inside the volume,
 * assigns them to groups with equal draw keys, then writes the instances so that each group is one
 * contiguous run. The accessors give out results only while the plan is marked prepared, so a
 * failed prepare reads as empty. The focus and view functions are separate from the plan and keep
 * no state.
 */
#include "qorv_native/shadow_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "qorv_native/basic_submission_plan.h"
#include "qorv_native/camera.h"
#include "qorv_native/directional_shadow_focus.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_item_traversal.h"
#include "qorv_native/render_lod.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace num = veva_varu::numeric;

constexpr float kCasterAlphaFloor = 0.05f;
constexpr float kFocusMostCoordinate = 1000000.0f;
constexpr float kArenaLookAhead = 420.0f;
// This distance and the far plane below are for the full arena; a focused view scales both by its
// radius over the arena half extent.
constexpr float kEyeDistance = 1450.0f;
constexpr float kFarPlane = 3200.0f;

// A presented tier counts only if it was committed in this very frame; callers fall back to full
// detail for an older one.
bool committed_in(const Entity& entity, std::uint64_t frameIndex) {
  return entity.lodCommitted != 0 && entity.lodLastCommittedFrame == frameIndex;
}

// The resources the entity's own model casts from: those of its shadow
// tier, full detail unless its level was committed in the frame.
RenderResources* caster_resources(const Entity& entity, std::uint64_t frameIndex) {
  const std::uint32_t presented = committed_in(entity, frameIndex) ? entity.lodPresentedTier : lod_tier::kFull;
  return basicPlanResourcesForTier(&entity, renderLodShadowResourceTier(entity.lodClass, presented));
}

bool effect_variant(const Entity& entity) { return entity.effectPair.present != 0 || entity.lodDither != 0.0f; }

// Whether the item can cast: visible enough, not culled at its level, not an
// effect shell, with a usable model and a transform that has a winding.
bool casts(const RenderItem& item, const RenderResources* resources, std::uint64_t frameIndex) {
  const Entity& e = *item.entity;
  // A non-finite alpha is rejected explicitly, since a NaN would slip past the comparison with the
  // floor.
  if (!std::isfinite(e.alpha) || e.alpha <= kCasterAlphaFloor) return false;
  if (committed_in(e, frameIndex) && renderLodTierCullsComponent(e.lodClass, e.lodPresentedTier)) return false;
  // The kind is a number stored as a float, so a window around 3 replaces an exact comparison: 3.0
  // is rejected, while 2.0 and 4.0 go on.
  if (e.treatmentKind > 2.5f && e.treatmentKind < 3.5f) return false;
  if (item.transform == nullptr || resources == nullptr) return false;
  if (resources->renderView == nullptr && resources->modelData == nullptr) return false;
  if (resources->vertexBuffer.buffer == VK_NULL_HANDLE || resources->indexBuffer.buffer == VK_NULL_HANDLE) {
    return false;
  }
  RenderModelView view;
  renderResourcesModelView(&view, resources);
  if (view.indexCount == 0) return false;
  return classifyRenderTransformWinding(item.transform) != winding::kDegenerate;
}

// Does the work of one prepare call. It writes straight into the plan and holds only references
// and pointers, so the entities and the volume must stay alive until run returns.
class Planner {
 public:
  Planner(ShadowSubmissionPlan& plan, Entity* const* entities, std::uint64_t count, const ClipVolume& volume)
      : p_(plan), entities_(entities), count_(count), volume_(volume) {}

  // The order is fixed: group reads the scratch entries that collect wrote, and layout reads the
  // group counts and indices from group. The first failure stops the rest.
  bool run() { return collect() && group() && layout(); }

 private:
  // Prints the message once per plan, because the flag is not reset by a later prepare. It returns
  // false so that callers can pass the failure straight up.
  bool capacity() {
    if (p_.capacityReported == 0) {
      p_.capacityReported = 1;
      std::fprintf(stderr, "Shadow instance capacity exceeded: candidates=%zu maxInstances=%d maxGroups=%d\n",
                   static_cast<std::size_t>(p_.candidateCount), static_cast<int>(kShadowPlanMaxInstances),
                   static_cast<int>(kShadowPlanMaxGroups));
    }
    return false;
  }

  bool collect() {
    RenderItemTraversal walk;
    if (!renderItemTraversalInitialize(&walk, entities_, count_)) return false;
    RenderItem item;
    // Start value that no ordinary entity index equals, so the first item runs the volume test.
    std::uint64_t current = std::numeric_limits<std::uint64_t>::max();
    bool inside = true;
    bool conservative = false;
    while (renderItemTraversalNext(&walk, &item)) {
      if (item.entity == nullptr) continue;
      // The volume test runs once per entity and its result is reused for the following items of
      // that entity, attachments included. With mesh culling off, each entity counts as inside.
      if (item.entityIndex != current) {
        current = item.entityIndex;
        inside = true;
        conservative = false;
        if (p_.meshCulling != 0) {
          std::uint8_t untested = 0;
          inside = renderEntityIntersectsClipVolume(&volume_, item.entity, &untested);
          conservative = untested != 0;
        }
      }
      Entity& e = *item.entity;
      RenderResources* resources = item.attachment != 0 ? item.resources : caster_resources(e, p_.frameIndex);
      // Also guarantees that resources and transform are not null, which ranges relies on.
      if (!casts(item, resources, p_.frameIndex)) continue;
      if (!ranges(item, resources, inside, conservative)) return false;
    }
    return true;
  }

  // Enumerates the item's ranges as the basic plan does and keeps the ones
  // inside the light's volume.
  bool ranges(const RenderItem& item, RenderResources* resources, bool inside, bool conservative) {
    const Entity& e = *item.entity;
    RenderModelView view;
    renderResourcesModelView(&view, resources);
    const RenderMeshInfo mesh{view.indexCount, view.clusters, view.clusterCount, view.ranges, view.rangeCount};
    // The index range override belongs to the entity's own model, so attachments ignore it.
    const bool explicitRange = item.attachment == 0 && e.indexRangeActive != 0;
    const bool whole = !explicitRange && renderMeshCanSubmitWholeComponentSet(&mesh, e.componentMask);
    const std::uint64_t count = whole ? 1 : renderMeshRangeCountWithOverride(&mesh, explicitRange);
    // Counted before culling. After a successful collect, rangeCandidates equals visible plus
    // volumeCulled.
    p_.candidateCount += count;
    p_.visibility.rangeCandidates += count;
    if (!inside) {
      p_.visibility.volumeCulled += count;
      return true;
    }
    const std::uint8_t mirrored = classifyRenderTransformWinding(item.transform) == winding::kMirrored ? 1 : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      RenderMeshRange range;
      if (whole) {
        range.indexCount = static_cast<std::uint32_t>(mesh.indexCount);
      } else if (!renderMeshRangeAtWithOverride(&mesh, i, explicitRange, e.indexRangeFirst, e.indexRangeCount,
                                                &range)) {
        return false;
      }
      // Ranges switched off by the component mask are counted under volumeCulled too, which keeps
      // the totals adding up.
      if (!renderClusterRangeEnabled(&range, e.componentMask) ||
          (p_.meshCulling != 0 && !renderClusterRangeIntersectsClipVolume(&range, &volume_, item.transform))) {
        ++p_.visibility.volumeCulled;
        continue;
      }
      if (p_.instanceCount >= kShadowPlanMaxInstances) return capacity();
      ++p_.visibility.visible;
      // Counts ranges that were kept without a real test: the entity could not be tested and the
      // range has no bounds of its own.
      if (conservative && range.hasBounds == 0) ++p_.visibility.conservative;
      ShadowPlanScratch& s = p_.scratch[p_.instanceCount++];
      s = ShadowPlanScratch{};
      s.entity = item.entity;
      s.resources = resources;
      s.transform = item.transform;
      s.firstIndex = range.firstIndex;
      s.indexCount = range.indexCount;
      s.mirrored = mirrored;
    }
    return true;
  }

  // Every non-mirrored instance first, then every mirrored one, each joining
  // the first group with its keys.
  bool group() {
    // Two sweeps over the scratch entries put the non-mirrored groups ahead of the mirrored ones.
    // Within a sweep, groups appear in the order their first member was collected.
    for (std::uint8_t mirrored = 0; mirrored < 2; ++mirrored) {
      for (std::uint64_t i = 0; i < p_.instanceCount; ++i) {
        ShadowPlanScratch& s = p_.scratch[i];
        if (s.mirrored != mirrored) continue;
        const std::uint8_t variant = effect_variant(*s.entity) ? 1 : 0;
        std::uint64_t g = 0;
        while (g < p_.groupCount && !same_keys(p_.groups[g], s, variant)) ++g;
        if (g == p_.groupCount) {
          if (p_.groupCount >= kShadowPlanMaxGroups) return capacity();
          ShadowInstanceGroup& created = p_.groups[p_.groupCount++];
          created = ShadowInstanceGroup{};
          created.resources = s.resources;
          created.mirrored = mirrored;
          created.effectVariant = variant;
          created.firstIndex = s.firstIndex;
          created.indexCount = s.indexCount;
        }
        ++p_.groups[g].instanceCount;
        // The index is stored in 16 bits, so kShadowPlanMaxGroups must not exceed 65536.
        s.group = static_cast<std::uint16_t>(g);
      }
    }
    return true;
  }

  // All members of a group are drawn with the same geometry and state, so anything that cannot
  // vary per instance has to be compared here.
  static bool same_keys(const ShadowInstanceGroup& g, const ShadowPlanScratch& s, std::uint8_t variant) {
    return g.resources == s.resources && g.mirrored == s.mirrored && g.effectVariant == variant &&
           g.firstIndex == s.firstIndex && g.indexCount == s.indexCount;
  }

  // An effect pair takes the place of the entity's own procedural material. The tier falls back to
  // 0 when no level was committed this frame.
  void write(ShadowInstance& out, const ShadowPlanScratch& s) const {
    const Entity& e = *s.entity;
    out = ShadowInstance{};
    std::copy(s.transform, s.transform + 16, out.world);
    out.treatmentParameters[0] = e.treatmentIntensity;
    out.treatmentParameters[1] = e.treatmentParameter;
    out.treatmentParameters[2] = e.treatmentDerived;
    out.treatmentParameters[3] = e.treatmentKind;
    const bool pair = e.effectPair.present != 0;
    const float* material = pair ? e.effectPair.parameters : e.proceduralMaterial;
    std::copy(material, material + 4, out.material);
    std::copy(e.proceduralTerrain, e.proceduralTerrain + 4, out.proceduralTerrain);
    out.effectValue = pair ? e.effectPair.values[0] : 0.0f;
    out.lodTier = committed_in(e, p_.frameIndex) ? num::u32_to_f32(e.lodPresentedTier) : 0.0f;
    out.effectSet = pair ? 1.0f : 0.0f;
    out.dither = e.lodDither;
    basicPlanInstanceMorph(&e, s.resources, out.morph);
  }

  // Gives each group the running total of the earlier counts as its start, so groups of 3, 2 and 4
  // instances begin at 0, 3 and 5. groupFill then serves as a write cursor per group, which keeps
  // the collected order inside each run.
  bool layout() {
    std::uint32_t first = 0;
    for (std::uint64_t g = 0; g < p_.groupCount; ++g) {
      p_.groups[g].firstInstance = first;
      first += p_.groups[g].instanceCount;
      p_.groupFill[g] = 0;
    }
    for (std::uint64_t i = 0; i < p_.instanceCount; ++i) {
      const ShadowPlanScratch& s = p_.scratch[i];
      write(p_.instances[p_.groups[s.group].firstInstance + p_.groupFill[s.group]++], s);
    }
    return true;
  }

  ShadowSubmissionPlan& p_;
  Entity* const* entities_;
  std::uint64_t count_;
  const ClipVolume& volume_;
};

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The upper limit on the radius keeps a focused view no larger than the arena, so its scale factor
// stays at or below 1.
bool focus_sphere_valid(const DirectionalShadowFocus& f) {
  if (!(std::isfinite(f.radius) && f.radius >= 1.0f && f.radius <= kShadowArenaHalfExtent)) return false;
  for (const float c : f.centre) {
    if (!(std::isfinite(c) && std::fabs(c) <= kFocusMostCoordinate)) return false;
  }
  return true;
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit vector of `v`, or zeros for a zero length.
void normalise(float* v) {
  const float length = std::sqrt(dot3(v, v));
  for (int i = 0; i < 3; ++i) v[i] = length > 0.0f ? v[i] / length : 0.0f;
}

// The output must not be the same array as either input, since it is written while the inputs are
// still being read.
void cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

ShadowSubmissionPlan* shadowSubmissionPlanCreate(bool meshCulling) {
  auto* plan = new (std::nothrow) ShadowSubmissionPlan{};
  if (plan == nullptr) return nullptr;
  plan->meshCulling = meshCulling ? 1 : 0;
  return plan;
}

void shadowSubmissionPlanDestroy(ShadowSubmissionPlan* plan) {
  if (plan == nullptr) return;
  // The bytes are wiped before the destructor runs, so the plan must not gain members that own
  // memory; their pointers would be lost here.
  std::memset(static_cast<void*>(plan), 0, sizeof *plan);
  delete plan;
}

bool shadowSubmissionPlanPrepare(ShadowSubmissionPlan* plan, Entity* const* entities, std::uint64_t count,
                                 const ClipVolume* volume, std::uint64_t frameIndex) {
  if (plan == nullptr) return false;
  // Cleared before any check, so every failure path below leaves the accessors returning null or
  // zero instead of the previous frame's plan.
  plan->prepared = 0;
  if (volume == nullptr || (count > 0 && entities == nullptr)) return false;
  plan->instanceCount = 0;
  plan->candidateCount = 0;
  plan->groupCount = 0;
  plan->visibility = ShadowVisibilityStats{};
  plan->frameIndex = frameIndex;
  // An empty list is a success with no groups; the entity pointer may be null in that case, but
  // the volume is still required.
  if (count > 0) {
    Planner planner(*plan, entities, count, *volume);
    if (!planner.run()) return false;
  }
  plan->prepared = 1;
  return true;
}

// The array belongs to the plan and is overwritten by the next prepare, so callers must not keep
// the pointer across it.
const ShadowInstance* shadowSubmissionPlanInstances(const ShadowSubmissionPlan* plan) {
  return plan != nullptr && plan->prepared != 0 ? plan->instances : nullptr;
}
std::uint64_t shadowSubmissionPlanInstanceCount(const ShadowSubmissionPlan* plan) {
  return plan != nullptr && plan->prepared != 0 ? plan->instanceCount : 0;
}
const ShadowInstanceGroup* shadowSubmissionPlanGroups(const ShadowSubmissionPlan* plan) {
  return plan != nullptr && plan->prepared != 0 ? plan->groups : nullptr;
}
std::uint64_t shadowSubmissionPlanGroupCount(const ShadowSubmissionPlan* plan) {
  return plan != nullptr && plan->prepared != 0 ? plan->groupCount : 0;
}
std::uint64_t shadowSubmissionPlanCandidateCount(const ShadowSubmissionPlan* plan) {
  return plan != nullptr && plan->prepared != 0 ? plan->candidateCount : 0;
}
void shadowSubmissionPlanVisibilityStats(const ShadowSubmissionPlan* plan, ShadowVisibilityStats* out) {
  if (out != nullptr) *out = plan != nullptr && plan->prepared != 0 ? plan->visibility : ShadowVisibilityStats{};
}

bool directionalShadowFocusValid(const DirectionalShadowFocus* focus) {
  return focus == nullptr || focus->active == 0 || focus_sphere_valid(*focus);
}

// Two inactive focuses are equal whatever their other fields hold. Active ones are compared
// exactly, so the smallest change in radius or centre counts as different.
bool directionalShadowFocusEqual(const DirectionalShadowFocus* focus, const DirectionalShadowFocus* stored) {
  const bool active = focus != nullptr && focus->active != 0;
  const bool storedActive = stored != nullptr && stored->active != 0;
  if (!active || !storedActive) return active == storedActive;
  return focus->radius == stored->radius && focus->centre[0] == stored->centre[0] &&
         focus->centre[1] == stored->centre[1] && focus->centre[2] == stored->centre[2];
}

// Writes a column-major orthographic matrix and the receiver bias for either the arena or a focus
// sphere. Every failure returns before out is touched.
bool buildDirectionalShadowView(const NativeCamera* camera, const DirectionalShadowFocus* focus,
                                const float* lightDirection, std::uint32_t resolution, DirectionalShadowView* out) {
  if (resolution == 0 || camera == nullptr || lightDirection == nullptr || out == nullptr) return false;
  const float n = num::u32_to_f32(resolution);
  float centre[3];
  float e = kShadowArenaHalfExtent;
  float s = 1.0f;
  // World size of one map texel: the full width of the view divided by the resolution.
  float texel = 2.0f * kShadowArenaHalfExtent / n;
  const bool asset = focus != nullptr && focus->active != 0;
  if (asset) {
    if (!focus_sphere_valid(*focus)) return false;
    std::copy(focus->centre, focus->centre + 3, centre);
    e = focus->radius;
    s = focus->radius / kShadowArenaHalfExtent;
    texel = 2.0f * focus->radius / n;
  } else {
    for (int i = 0; i < 3; ++i) {
      centre[i] = camera->lookAt != 0 ? camera->target[i] : camera->eye[i] + kArenaLookAhead * camera->forward[i];
    }
    // Moves the centre in whole texels so that small camera movements do not make shadow edges
    // crawl. With a texel of 0.5, 10.3 becomes 10.0 and -0.2 becomes -0.5.
    if (resolution >= 2) {
      centre[0] = std::floor(centre[0] / texel) * texel;
      centre[2] = std::floor(centre[2] / texel) * texel;
    }
  }
  if (!finite3(centre)) return false;

  float d[3] = {lightDirection[0], lightDirection[1], lightDirection[2]};
  // A direction shorter than 0.01 or not finite cannot be normalised usefully, so a fixed, mostly
  // downward light takes its place.
  if (!finite3(d) || dot3(d, d) < 1e-4f) {
    d[0] = 0.35f;
    d[1] = -0.82f;
    d[2] = -0.28f;
  }
  normalise(d);
  float eye[3];
  float f[3];
  for (int i = 0; i < 3; ++i) eye[i] = centre[i] - kEyeDistance * s * d[i];
  for (int i = 0; i < 3; ++i) f[i] = centre[i] - eye[i];
  normalise(f);
  // The up reference switches from Y to Z when the light is within about 8 degrees of vertical,
  // because the cross product with a nearly parallel axis would collapse towards zero.
  const float reference[3] = {0.0f, std::fabs(d[1]) > 0.99f ? 0.0f : 1.0f, std::fabs(d[1]) > 0.99f ? 1.0f : 0.0f};
  float r[3];
  float u[3];
  cross(f, reference, r);
  normalise(r);
  cross(r, f, u);

  // The near plane lies at s and the far plane at 3200 * s, so the centre, 1450 * s from the eye,
  // always lands at depth 1449 / 3199, about 0.453, whatever the focus radius.
  const float depth = kFarPlane * s - s;
  float* m = out->lightViewProjection;
  std::fill(m, m + 16, 0.0f);
  for (int i = 0; i < 3; ++i) {
    m[4 * i + 0] = r[i] / e;
    // The sign is flipped because Vulkan's clip space has Y pointing down; the translation in
    // m[13] carries the same flip and must change with it.
    m[4 * i + 1] = -u[i] / e;
    m[4 * i + 2] = f[i] / depth;
  }
  m[12] = -dot3(r, eye) / e;
  m[13] = dot3(u, eye) / e;
  m[14] = -dot3(f, eye) / depth - s / depth;
  m[15] = 1.0f;
  if (asset) {
    // Converts a fraction of a texel from world units into map depth. Texel size and depth range
    // both grow with the radius, so it cancels out and this bias depends only on the resolution.
    out->receiverBias[0] = 0.35f * texel / depth;
    out->receiverBias[1] = 1.25f * texel / depth;
  } else {
    out->receiverBias[0] = 0.0008f;
    out->receiverBias[1] = 0.0022f;
  }
  return true;
}

}  // namespace qorv_native
