/*
 * Turns a frame's list of visible entities into instance records grouped by what can be drawn
 * together. Preparing a plan runs three steps in order: the opaque pass picks a detail level per
 * entity and collects opaque instances, the transparent pass appends the others from far to near,
 * and the layout step writes the records so that each group is one contiguous run. The passes
 * share the plan's fixed arrays, and running out of room fails the whole preparation. Chosen tiers
 * stay in the plan until the separate commit call writes them to the entities, which works once
 * per successful preparation.
 */
#include "qorv_native/basic_submission_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_item_traversal.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "veva_varu/numeric.h"

namespace qorv_native {

// The size is fixed: a further name without a larger bound does not compile, and a missing one
// leaves a null pointer at the end.
const char* const kBasicSubmissionStatNames[29] = {
    "instanceCandidates",   "instanceSubmitted",    "instancedObjects",
    "instanceGroups",       "attachmentCandidates", "attachmentSubmitted",
    "attachmentInstanced",  "attachmentGroups",     "attachmentInstanceBytes",
    "singletonDraws",       "opaqueGroups",         "transparentDraws",
    "transparentSortViolations", "materialBinds",   "instanceBytes",
    "instanceBufferGrowths", "lod0",                "lod1",
    "lod2",                 "lodTransitions",       "lodHysteresisRetains",
    "lodForced0",           "lodFallbacks",         "lodAutoFallbacks",
    "lodComponentCulled",   "clusterCandidates",    "clustersVisible",
    "clustersCulled",       "clusteredComponents"};

namespace {

namespace num = veva_varu::numeric;

constexpr std::uint64_t kInstanceBytes = sizeof(BasicInstance);

// An item ready to be expanded into ranges.
struct DrawableItem {
  Entity* entity = nullptr;
  RenderResources* resources = nullptr;
  // Borrowed. Scratch entries and transparent candidates keep this pointer until the layout step
  // copies the 16 floats, so it must outlive the pass that found it.
  const float* transform = nullptr;
  RenderModelView view;
  std::uint8_t mirrored = 0;
  std::uint8_t attachment = 0;
  bool main = false;  // the entity's own model
  // Breaks ties between transparent items at equal depth.
  std::uint64_t itemKey = 0;
};

// Fills `out` for an item the plan can draw; false for one it skips (missing
// resources or transform, degenerate transform, an unusable model or
// material slot).
bool drawable(const RenderItem& item, const BasicPlanEntityState& state, DrawableItem* out) {
  Entity* entity = item.entity;
  if (entity == nullptr) return false;
  // Attachments bring their own resources; the entity's own model uses those of the tier chosen
  // for this frame.
  RenderResources* resources =
      item.attachment != 0 ? item.resources : basicPlanResourcesForTier(entity, state.lod.tier);
  if (resources == nullptr || item.transform == nullptr) return false;
  const std::uint32_t winding = classifyRenderTransformWinding(item.transform);
  // The local variable does not hide the namespace of the same name, because lookup before ::
  // ignores variables.
  if (winding == winding::kDegenerate) return false;
  if (resources->renderView == nullptr && resources->modelData == nullptr) return false;
  if (resources->vertexBuffer.buffer == VK_NULL_HANDLE || resources->indexBuffer.buffer == VK_NULL_HANDLE) return false;
  // Attachments also take their slot from the entity's skinIndex. The range checks must stay ahead
  // of the access to materials[slot].
  const std::int32_t slot = entity->skinIndex;
  if (slot < 0 || slot >= resources->materialCount || slot >= kRenderMaterialSlots ||
      resources->materials[slot].descriptorSet == VK_NULL_HANDLE) {
    return false;
  }
  out->entity = entity;
  out->resources = resources;
  out->transform = item.transform;
  renderResourcesModelView(&out->view, resources);
  out->mirrored = winding == winding::kMirrored ? 1 : 0;
  out->attachment = item.attachment;
  out->main = item.attachment == 0;
  out->itemKey = item.itemId;
  return true;
}

// Treats a float as a whole number: 1.5 to 2.5 matches 2.0. The ends and NaN never match.
bool in_open(float value, float low, float high) { return value > low && value < high; }

// Opaque or transparent by the surface-treatment kind, the alpha and the
// model's material.
bool opaque(const Entity* entity, const RenderModelView& view) {
  const float kind = entity->treatmentKind;
  // The order decides. Kinds 2 and 3 are opaque whatever the alpha; kinds 4 and 5 override the
  // model's material but not the alpha. With alpha 0.5, kind 2 is opaque and kind 4 transparent.
  if (in_open(kind, 1.5f, 2.5f) || in_open(kind, 2.5f, 3.5f)) return true;
  if (!std::isfinite(entity->alpha) || entity->alpha < 1.0f) return false;
  if (in_open(kind, 3.5f, 5.5f)) return true;
  return view.transparent == 0;
}

bool effect_variant(const Entity* entity) {
  return entity->effectPair.present != 0 || entity->lodDither != 0.0f;
}

// Instances may share a group only if all these values agree. The transparent flag is not compared
// here, so callers test it themselves.
bool same_keys(const BasicInstanceGroup& g, bool variant, const RenderResources* resources, std::int32_t slot,
               std::uint8_t mirrored, std::uint32_t firstIndex, std::uint32_t indexCount) {
  return g.effectVariant == (variant ? 1 : 0) && g.resources == resources && g.materialSlot == slot &&
         g.mirrored == mirrored && g.firstIndex == firstIndex && g.indexCount == indexCount;
}

// Builds one frame's plan and is then discarded. It keeps references only, so plan, list and
// camera must outlive it.
class Planner {
 public:
  Planner(BasicSubmissionPlan& plan, const VisibleEntityList& list, const NativeCamera& camera)
      : p_(plan), list_(list), camera_(camera) {}

  bool run() {
    // The clip volume is read only under the same flag, so it stays unbuilt when culling is off.
    if (p_.meshCulling != 0) renderCameraClipVolumeBuild(&volume_, &camera_);
    // Each step needs the one before: the transparent pass reads the tiers and seen marks of the
    // opaque pass, and the layout needs final group counts.
    return opaque_pass() && transparent_pass() && layout();
  }

 private:
  // Prints the capacity line the first time a plan runs out of room.
  bool capacity(std::uint64_t candidates) {
    // The flag lives in the plan and is not reset per frame, so a plan prints this once. The
    // result is always false, so callers can return it directly.
    if (p_.capacityReported == 0) {
      p_.capacityReported = 1;
      std::fprintf(stderr, "Basic instance capacity exceeded: candidates=%zu maxInstances=%d maxGroups=%d\n",
                   static_cast<std::size_t>(candidates), static_cast<int>(kBasicPlanMaxInstances),
                   static_cast<int>(kBasicPlanMaxGroups));
    }
    return false;
  }

  // Chooses the tier for one entity and counts it. Nothing is written to the entity here; only the
  // plan's state changes.
  void decide_lod(BasicPlanEntityState& state, const Entity* entity) {
    RenderLodState lod;
    if (p_.lodSelection != 0) {
      float centre[3] = {0.0f, 0.0f, 0.0f};
      // A radius of -1 tells the selection that no bounding sphere could be computed.
      float radius = -1.0f;
      if (!renderEntityWorldBoundingSphere(entity, centre, &radius)) radius = -1.0f;
      // The earlier tier counts only if it was committed in the frame just before: committed at 41
      // it holds for 42, but not for 43.
      const bool hysteresis = entity->lodCommitted != 0 && entity->lodLastCommittedFrame + 1 == p_.frameIndex;
      renderLodSelect(&lod, entity->lodClass, camera_.eye, centre, entity->lodPresentedTier, hysteresis, radius);
    } else {
      lod.undetermined = 1;
      // With selection off, a change is reported only for an entity whose last committed tier was
      // not kFull.
      lod.changed = entity->lodCommitted != 0 && entity->lodPresentedTier != lod_tier::kFull ? 1 : 0;
    }
    state.lod = lod;
    BasicSubmissionStats& s = p_.stats;
    s.lodTransitions += lod.changed;
    s.lodHysteresisRetains += lod.held;
    s.lodForced0 += lod.undetermined;
    s.lodFallbacks += lod.fallback;
    if (lod.fallback != 0 && entity->lodClass == lod_class::kAuto) ++s.lodAutoFallbacks;
    // Exactly one of these four counters grows per entity, so a culled entity is missing from the
    // tier counts.
    if (lod.cull != 0) {
      ++s.lodComponentCulled;
    } else if (lod.tier == lod_tier::kFull) {
      ++s.lod0;
    } else if (lod.tier == lod_tier::kReduced) {
      ++s.lod1;
    } else {
      ++s.lod2;
    }
  }

  // Calls `keep(range)` for every range of the item that survives the mask
  // and the clip volume, counting clusters; false when a range cannot be
  // read or `keep` fails.
  template <typename Keep>
  bool for_each_range(const DrawableItem& d, Keep keep) {
    const Entity& e = *d.entity;
    const RenderMeshInfo mesh{d.view.indexCount, d.view.clusters, d.view.clusterCount, d.view.ranges,
                              d.view.rangeCount};
    // An index range set on the entity applies to its own model only; attachments ignore it.
    const bool explicitRange = d.main && e.indexRangeActive != 0;
    // If the mask allows the whole mesh, it goes out as one range covering all its indices, which
    // saves instances and groups.
    const bool whole = !explicitRange && renderMeshCanSubmitWholeComponentSet(&mesh, e.componentMask);
    const std::uint64_t count = whole ? 1 : renderMeshRangeCountWithOverride(&mesh, explicitRange);
    bool clustered = false;
    for (std::uint64_t i = 0; i < count; ++i) {
      RenderMeshRange range;
      if (whole) {
        range.indexCount = static_cast<std::uint32_t>(mesh.indexCount);
      } else if (!renderMeshRangeAtWithOverride(&mesh, i, explicitRange, e.indexRangeFirst, e.indexRangeCount,
                                                &range)) {
        return false;
      }
      if (range.hasBounds != 0) {
        ++p_.stats.clusterCandidates;
        clustered = true;
      }
      // The mask is tested first, and a masked range never reaches the clip test. A range without
      // bounds that is dropped here also counts as culled.
      const bool enabled = renderClusterRangeEnabled(&range, e.componentMask);
      if (!enabled || (p_.meshCulling != 0 && !renderClusterRangeIntersectsClipVolume(&range, &volume_, d.transform))) {
        ++p_.stats.clustersCulled;
        continue;
      }
      if (range.hasBounds != 0) ++p_.stats.clustersVisible;
      if (!keep(range)) return false;
    }
    // Counted once per item, however many of its ranges have bounds.
    if (clustered) ++p_.stats.clusteredComponents;
    return true;
  }

  // Notes one instance in arrival order; the layout step later moves it to its group's run.
  bool append_instance(Entity* entity, const float* transform, std::uint64_t group, std::uint8_t attachment,
                       const RenderLodState& lod, std::uint64_t candidates) {
    if (p_.instanceCount >= kBasicPlanMaxInstances) return capacity(candidates);
    // The group index is narrowed to 16 bits, so kBasicPlanMaxGroups must not exceed 65,536.
    p_.scratch[p_.instanceCount++] = {entity, transform, static_cast<std::uint16_t>(group), attachment, lod};
    BasicInstanceGroup& g = p_.groups[group];
    ++g.instanceCount;
    // One attachment is enough to mark the whole group.
    g.attachment |= attachment;
    return true;
  }

  bool new_group(const DrawableItem& d, bool transparent, std::uint32_t firstIndex, std::uint32_t indexCount,
                 std::uint64_t candidates) {
    if (p_.groupCount >= kBasicPlanMaxGroups) return capacity(candidates);
    BasicInstanceGroup& g = p_.groups[p_.groupCount++];
    // Group slots are reused from frame to frame, so old counts and flags must be cleared. The
    // values stored next have to be the ones same_keys compares, or later instances would never
    // join.
    g = BasicInstanceGroup{};
    g.resources = d.resources;
    g.materialSlot = d.entity->skinIndex;
    g.mirrored = d.mirrored;
    g.transparent = transparent ? 1 : 0;
    g.effectVariant = effect_variant(d.entity) ? 1 : 0;
    g.firstIndex = firstIndex;
    g.indexCount = indexCount;
    return true;
  }

  bool opaque_pass() {
    RenderItemTraversal walk;
    if (!renderItemTraversalInitialize(&walk, list_.entries, list_.count)) return false;
    RenderItem item;
    // The largest value stands for no entity yet, so the first item always starts a new one.
    std::uint64_t current = std::numeric_limits<std::uint64_t>::max();
    while (renderItemTraversalNext(&walk, &item)) {
      const std::uint64_t position = item.entityIndex;
      if (position != current) {
        current = position;
        // The items of an entity must arrive in one unbroken run. A position that returns after
        // another entity's items is already marked and fails the plan.
        if (position >= kBasicPlanMaxEntities || p_.seen[position] != 0) return false;
        p_.seen[position] = 1;
        p_.entities[position].entity = item.entity;
        // Decided once per entity, before its items are examined, so its model and attachments
        // share one tier and one cull decision.
        decide_lod(p_.entities[position], item.entity);
      }
      const BasicPlanEntityState& state = p_.entities[position];
      if (state.lod.cull != 0) continue;
      DrawableItem d;
      if (!drawable(item, state, &d)) continue;
      // Transparent items are counted here too, which is why the transparent pass does not count
      // them again.
      ++p_.stats.instanceCandidates;
      if (d.attachment != 0) ++p_.stats.attachmentCandidates;
      if (!opaque(d.entity, d.view)) continue;
      const bool variant = effect_variant(d.entity);
      // Each surviving range becomes its own instance: a model with three ranges adds three
      // instances, in up to three groups. Two entities with the same resources, slot, winding,
      // variant and range share a group.
      const bool kept = for_each_range(d, [&](const RenderMeshRange& range) {
        std::uint64_t group = 0;
        // A linear search, so its cost grows with ranges times groups.
        while (group < p_.groupCount &&
               !(p_.groups[group].transparent == 0 && same_keys(p_.groups[group], variant, d.resources,
                                                                d.entity->skinIndex, d.mirrored, range.firstIndex,
                                                                range.indexCount))) {
          ++group;
        }
        if (group == p_.groupCount &&
            !new_group(d, false, range.firstIndex, range.indexCount, p_.stats.instanceCandidates)) {
          return false;
        }
        return append_instance(d.entity, d.transform, group, d.attachment, state.lod, p_.stats.instanceCandidates);
      });
      if (!kept) return false;
    }
    return true;
  }

  bool transparent_pass() {
    // Taken before any transparent group is added, so it counts the opaque ones alone.
    p_.stats.opaqueGroups = p_.groupCount;
    RenderItemTraversal walk;
    if (!renderItemTraversalInitialize(&walk, list_.entries, list_.count)) return false;
    RenderItem item;
    std::uint64_t candidates = 0;
    const float* view = camera_.view;
    while (renderItemTraversalNext(&walk, &item)) {
      const std::uint64_t position = item.entityIndex;
      if (position >= kBasicPlanMaxEntities || p_.seen[position] == 0) continue;
      const BasicPlanEntityState& state = p_.entities[position];
      if (state.lod.cull != 0) continue;
      DrawableItem d;
      if (!drawable(item, state, &d) || opaque(d.entity, d.view)) continue;
      const float* t = d.transform;
      // The negated view-space z of the item's origin, with the view matrix stored by columns.
      // With an identity view, an item at z = -5 gets key 5 and one at z = -2 gets 2, so the
      // farther has the larger key.
      float key = -(view[2] * t[12] + view[6] * t[13] + view[10] * t[14] + view[14]);
      // A NaN key would break the strict ordering std::sort requires. The replacement puts such
      // items last.
      if (!std::isfinite(key)) key = -std::numeric_limits<float>::max();
      const bool kept = for_each_range(d, [&](const RenderMeshRange& range) {
        // Candidates may only use the room the opaque instances left. instanceCount never passes
        // the limit, so the subtraction cannot wrap.
        if (candidates >= kBasicPlanMaxInstances - p_.instanceCount) return capacity(p_.stats.instanceCandidates);
        TransparentCandidate& c = p_.transparent[candidates++];
        c = TransparentCandidate{};
        c.entity = d.entity;
        c.resources = d.resources;
        c.transform = d.transform;
        c.firstIndex = range.firstIndex;
        c.indexCount = range.indexCount;
        c.attachment = d.attachment;
        c.mirrored = d.mirrored;
        c.depthKey = key;
        c.itemKey = d.itemKey;
        c.lod = state.lod;
        return true;
      });
      if (!kept) return false;
    }

    TransparentCandidate* sorted = p_.transparent;
    // std::sort is not stable, so candidates equal in depth, item and first index have no fixed
    // order.
    std::sort(sorted, sorted + candidates, [](const TransparentCandidate& a, const TransparentCandidate& b) {
      return compareTransparentCandidates(&a, &b) < 0;
    });
    std::uint64_t created = 0;
    for (std::uint64_t i = 0; i < candidates; ++i) {
      const TransparentCandidate& c = sorted[i];
      if (i > 0) {
        const TransparentCandidate& previous = sorted[i - 1];
        // Checks the sorted result by depth and item key; it stays at zero as long as the
        // comparator orders by these two first.
        if (c.depthKey > previous.depthKey || (c.depthKey == previous.depthKey && c.itemKey < previous.itemKey)) {
          ++p_.stats.transparentSortViolations;
        }
      }
      const bool variant = effect_variant(c.entity);
      // Only the last group may be joined, because merging with an earlier one would break the
      // depth order. A run of A, A, B, A gives three groups.
      const bool joins = p_.groupCount > 0 && p_.groups[p_.groupCount - 1].transparent != 0 &&
                         same_keys(p_.groups[p_.groupCount - 1], variant, c.resources, c.entity->skinIndex,
                                   c.mirrored, c.firstIndex, c.indexCount);
      if (!joins) {
        // new_group reads only the entity, resources and mirrored fields, so the others keep their
        // defaults.
        DrawableItem d;
        d.entity = c.entity;
        d.resources = c.resources;
        d.mirrored = c.mirrored;
        if (!new_group(d, true, c.firstIndex, c.indexCount, list_.count)) return false;
        ++created;
      }
      if (!append_instance(c.entity, c.transform, p_.groupCount - 1, c.attachment, c.lod, list_.count)) return false;
    }
    p_.stats.transparentDraws = created;
    return true;
  }

  void write_instance(BasicInstance& out, const BasicPlanInstanceScratch& s, const BasicInstanceGroup& g) {
    const Entity& e = *s.entity;
    // The array is reused every frame; the reset clears effect, effectSet and morph values that
    // the branches below may not write.
    out = BasicInstance{};
    std::copy(s.transform, s.transform + 16, out.world);
    std::copy(e.treatmentColor, e.treatmentColor + 4, out.treatmentColor);
    out.treatmentParameters[0] = e.treatmentIntensity;
    out.treatmentParameters[1] = e.treatmentParameter;
    out.treatmentParameters[2] = e.treatmentDerived;
    out.treatmentParameters[3] = e.treatmentKind;
    std::copy(e.proceduralMaterial, e.proceduralMaterial + 4, out.proceduralMaterial);
    std::copy(e.proceduralTerrain, e.proceduralTerrain + 4, out.proceduralTerrain);
    // The entity's colour tints its lit model; the sky's carries its seeds
    // and layer mask to the sky shading, which tints nothing.
    std::copy(e.debugColor, e.debugColor + 4, out.debugColor);
    out.alpha = e.alpha;
    out.lodTier = num::u32_to_f32(s.lod.tier);
    // The sign carries the group's handedness: -1 for mirrored transforms, 1 for the others.
    out.winding = g.mirrored != 0 ? -1.0f : 1.0f;
    out.dither = e.lodDither;
    // The three sources share the same six floats, so the first match wins: kind 3, then the
    // counted effect, then the pair. effectSet tells the last two apart and keeps its default for
    // kind 3.
    if (in_open(e.treatmentKind, 2.5f, 3.5f)) {
      std::copy(e.effect.color, e.effect.color + 4, out.effect);
      out.effect[4] = e.effect.size;
      out.effect[5] = e.effect.length;
    } else if (e.effectCounted.present != 0) {
      std::copy(e.effectCounted.parameters, e.effectCounted.parameters + 4, out.effect);
      out.effect[4] = num::u32_to_f32(e.effectCounted.count);
      out.effect[5] = e.effectCounted.value;
      out.effectSet = 1.0f;
    } else if (e.effectPair.present != 0) {
      std::copy(e.effectPair.parameters, e.effectPair.parameters + 4, out.effect);
      out.effect[4] = e.effectPair.values[0];
      out.effect[5] = e.effectPair.values[1];
      out.effectSet = 2.0f;
    }
    // The result is ignored on purpose of the reset above: if no morph applies, the default values
    // remain.
    basicPlanInstanceMorph(&e, g.resources, out.morph);
  }

  bool layout() {
    std::uint32_t first = 0;
    for (std::uint64_t g = 0; g < p_.groupCount; ++g) {
      // A running sum places the groups back to back: counts 3, 1 and 2 start at 0, 3 and 4.
      p_.groups[g].firstInstance = first;
      first += p_.groups[g].instanceCount;
      p_.groupFill[g] = 0;
    }
    BasicSubmissionStats& s = p_.stats;
    for (std::uint64_t i = 0; i < p_.instanceCount; ++i) {
      const BasicPlanInstanceScratch& scratch = p_.scratch[i];
      const BasicInstanceGroup& g = p_.groups[scratch.group];
      // groupFill is the next free place in each group. Entries are taken in scratch order, so
      // transparent instances keep their depth order inside a group.
      write_instance(p_.instances[g.firstInstance + p_.groupFill[scratch.group]++], scratch, g);
      if (scratch.attachment != 0) {
        ++s.attachmentSubmitted;
        if (g.instanceCount >= 2) ++s.attachmentInstanced;
      }
    }
    s.instanceSubmitted = p_.instanceCount;
    s.instanceGroups = p_.groupCount;
    s.materialBinds = p_.groupCount;
    s.instanceBytes = p_.instanceCount * kInstanceBytes;
    s.attachmentInstanceBytes = s.attachmentSubmitted * kInstanceBytes;
    for (std::uint64_t g = 0; g < p_.groupCount; ++g) {
      const BasicInstanceGroup& group = p_.groups[g];
      if (group.attachment != 0) ++s.attachmentGroups;
      // Counts of 3, 1 and 2 give one singleton draw and five instanced objects.
      if (group.instanceCount < 2) {
        ++s.singletonDraws;
      } else {
        s.instancedObjects += group.instanceCount;
      }
    }
    return true;
  }

  BasicSubmissionPlan& p_;
  const VisibleEntityList& list_;
  const NativeCamera& camera_;
  ClipVolume volume_;
};

const char* resources_name(const RenderResources* resources) {
  return resources != nullptr && resources->key != nullptr ? resources->key : "none";
}

}  // namespace

// The three switches are fixed for the plan's lifetime. Returns null when memory runs out; the
// caller releases the plan with basicSubmissionPlanDestroy.
BasicSubmissionPlan* basicSubmissionPlanCreate(bool lodSelection, bool lodResourceTelemetry, bool meshCulling) {
  auto* plan = new (std::nothrow) BasicSubmissionPlan{};
  if (plan == nullptr) return nullptr;
  plan->lodSelection = lodSelection ? 1 : 0;
  plan->lodResourceTelemetry = lodResourceTelemetry ? 1 : 0;
  plan->meshCulling = meshCulling ? 1 : 0;
  return plan;
}

void basicSubmissionPlanDestroy(BasicSubmissionPlan* plan) { delete plan; }

bool basicSubmissionPlanPrepare(BasicSubmissionPlan* plan, const VisibleEntityList* list,
                                const NativeCamera* camera, const void* lighting) {
  if (plan == nullptr) return false;
  // Both flags are cleared before the arguments are checked, so after any failed preparation the
  // commit refuses the plan.
  plan->prepared = 0;
  plan->committed = 0;
  if (list == nullptr || camera == nullptr || lighting == nullptr || (list->count > 0 && list->entries == nullptr) ||
      list->count > kBasicPlanMaxEntities || list->count > list->capacity) {
    return false;
  }
  plan->instanceCount = 0;
  plan->groupCount = 0;
  plan->stats = BasicSubmissionStats{};
  // Must be cleared for each frame, because the opaque pass fails on a position already marked.
  std::memset(plan->seen, 0, sizeof plan->seen);
  // Rejected arguments do not advance the index, but a failure in the planner does. The next frame
  // then no longer follows the last committed one, and the earlier tier is not held. Zero is
  // skipped on wrap-around.
  if (++plan->frameIndex == 0) plan->frameIndex = 1;
  // The view matrix fills the first 16 floats, the projection the next 16.
  std::copy(camera->view, camera->view + 16, plan->frame);
  std::copy(camera->projection, camera->projection + 16, plan->frame + 16);
  // The caller's block must provide kBasicPlanLightingBytes readable bytes.
  std::memcpy(plan->lighting, lighting, kBasicPlanLightingBytes);
  Planner planner(*plan, *list, *camera);
  if (!planner.run()) return false;
  plan->prepared = 1;
  return true;
}

// Makes the prepared tiers the entities' presented ones, which the next frame's selection reads.
// The entity pointers come from the preparation, so the entities must still exist.
bool basicSubmissionPlanCommitPresentationState(BasicSubmissionPlan* plan) {
  if (plan == nullptr || plan->prepared == 0 || plan->committed != 0) return false;
  for (std::uint32_t position = 0; position < kBasicPlanMaxEntities; ++position) {
    // Culled entities are marked as seen too, so their tier is committed as well.
    if (plan->seen[position] == 0) continue;
    const BasicPlanEntityState& state = plan->entities[position];
    Entity* entity = state.entity;
    if (entity == nullptr) return false;
    // Reports a first commit or a tier change, and only for entities with a model in slot 1 or 2.
    // It has to run before lodCommitted is set below.
    if (plan->lodResourceTelemetry != 0 && (entity->lodCommitted == 0 || state.lod.changed != 0) &&
        (entity->resources[1] != nullptr || entity->resources[2] != nullptr)) {
      const RenderResources* selected = basicPlanResourcesForTier(entity, state.lod.tier);
      RenderModelView view;
      renderResourcesModelView(&view, selected);
      std::printf("[render-lod-resource] class=%s tier=%s full=%s selected=%s triangles=%zu\n",
                  renderLodClassName(entity->lodClass), renderLodTierName(state.lod.tier),
                  resources_name(entity->resources[0]), resources_name(selected),
                  static_cast<std::size_t>(view.indexCount / 3));
      std::fflush(stdout);
    }
    entity->lodPresentedTier = state.lod.tier;
    entity->lodLastCommittedFrame = plan->frameIndex;
    entity->lodCommitted = 1;
  }
  plan->committed = 1;
  return true;
}

const float* basicSubmissionPlanFrame(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->frame : nullptr;
}
const void* basicSubmissionPlanLighting(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->lighting : nullptr;
}
// The accessors do not look at the prepared flag, so after a failed preparation they can expose a
// partly filled plan. The pointer belongs to the plan, and the next preparation rewrites its
// contents.
const BasicInstance* basicSubmissionPlanInstances(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->instances : nullptr;
}
std::uint64_t basicSubmissionPlanInstanceCount(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->instanceCount : 0;
}
const BasicInstanceGroup* basicSubmissionPlanGroups(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->groups : nullptr;
}
std::uint64_t basicSubmissionPlanGroupCount(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->groupCount : 0;
}
void basicSubmissionPlanStats(const BasicSubmissionPlan* plan, BasicSubmissionStats* out) {
  // A null plan still overwrites the output, with default statistics.
  if (out != nullptr) *out = plan != nullptr ? plan->stats : BasicSubmissionStats{};
}
std::uint64_t basicSubmissionPlanFrameIndex(const BasicSubmissionPlan* plan) {
  return plan != nullptr ? plan->frameIndex : 0;
}

// A missing model falls back to the next finer one: kCoarse tries slots 2, 1 and 0, kReduced 1 and
// 0. Any other tier takes slot 0.
RenderResources* basicPlanResourcesForTier(const Entity* entity, std::uint32_t tier) {
  if (tier == lod_tier::kReduced) return entity->resources[1] != nullptr ? entity->resources[1] : entity->resources[0];
  if (tier == lod_tier::kCoarse) {
    if (entity->resources[2] != nullptr) return entity->resources[2];
    return entity->resources[1] != nullptr ? entity->resources[1] : entity->resources[0];
  }
  return entity->resources[0];
}

// Morphs apply only to the model in slot 0, so attachments and instances using another tier's
// resources get none. Target 0 means no morph; others must lie within activeMorphCount, and the
// weight between 0 and 1. On false the output is left untouched.
bool basicPlanInstanceMorph(const Entity* entity, const RenderResources* resources, float out[2]) {
  const Entity& e = *entity;
  if (resources == nullptr || resources != e.resources[0] || e.morphTarget == 0 ||
      resources->activeMorphCount > 65536 || resources->activeMorphCount < e.morphTarget ||
      !std::isfinite(e.morphWeight) || e.morphWeight < 0.0f || e.morphWeight > 1.0f) {
    return false;
  }
  out[0] = num::u32_to_f32(e.morphTarget);
  out[1] = e.morphWeight;
  return true;
}

// Negative means a is drawn first. The larger depth key wins, then the smaller item key, then the
// smaller first index: depth 5 comes before depth 2. Keys must not be NaN, as it would compare as
// equal to everything.
int compareTransparentCandidates(const TransparentCandidate* a, const TransparentCandidate* b) {
  if (a->depthKey > b->depthKey) return -1;
  if (a->depthKey < b->depthKey) return 1;
  if (a->itemKey < b->itemKey) return -1;
  if (a->itemKey > b->itemKey) return 1;
  if (a->firstIndex < b->firstIndex) return -1;
  if (a->firstIndex > b->firstIndex) return 1;
  return 0;
}

}  // namespace qorv_native
