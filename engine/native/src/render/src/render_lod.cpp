/*
 * Picks a level-of-detail tier from camera distance and breaks meshes into index ranges that can
 * be enabled or culled one by one. Selection sorts a class into fixed, distance-based or unknown,
 * and only distance classes are measured against thresholds, optionally with hysteresis around the
 * previous tier. The range functions share one order of preference: an active override, then
 * component ranges, then clusters, then the whole mesh. Nothing is stored between calls, so the
 * caller has to pass the previous tier back in.
 */
#include "qorv_native/render_lod.h"

#include <cmath>
#include <limits>

#include "qorv_native/render_visibility.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

struct ClassThresholds {
  float nearThreshold;
  float farThreshold;
};

// The distance classes' thresholds; zero for the others.
ClassThresholds thresholds_of(std::uint32_t lodClass) {
  switch (lodClass) {
    case lod_class::kMapSurface: return {480.0f, 960.0f};
    case lod_class::kMapHero: return {600.0f, 1440.0f};
    case lod_class::kPowerRoute: return {360.0f, 960.0f};
    case lod_class::kShip: return {450.0f, 1000.0f};
    case lod_class::kRocket: return {300.0f, 800.0f};
    case lod_class::kMapDetail: return {360.0f, 720.0f};
    default: return {0.0f, 0.0f};
  }
}

bool fixed_class(std::uint32_t lodClass) {
  return lodClass == lod_class::kSky || lodClass == lod_class::kEffect || lodClass == lod_class::kFixed;
}

// The range test relies on the numeric order of the class constants; kMapDetail is tested
// separately.
bool distance_class(std::uint32_t lodClass) {
  return (lodClass >= lod_class::kMapSurface && lodClass <= lod_class::kRocket) || lodClass == lod_class::kMapDetail;
}

// The state of a selection that could not be made.
RenderLodState fallback_state(std::uint32_t lodClass) {
  RenderLodState state;
  const ClassThresholds t = thresholds_of(lodClass);
  state.nearThreshold = t.nearThreshold;
  state.farThreshold = t.farThreshold;
  state.fixed = fixed_class(lodClass) ? 1 : 0;
  state.detail = lodClass == lod_class::kMapDetail ? 1 : 0;
  state.undetermined = 1;
  state.fallback = 1;
  return state;
}

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool coarser(std::uint32_t previous) { return previous == lod_tier::kReduced || previous == lod_tier::kCoarse; }

}  // namespace

// Fills the whole state on each path except a null state. The checks run in order: unknown class,
// bad previous tier, fixed class, then distance. Without hysteresis, previousTier is ignored and
// changed stays 0.
void renderLodSelect(RenderLodState* state, std::uint32_t lodClass, const float* camera, const float* centre,
                     std::uint32_t previousTier, bool hysteresis, float radius) {
  if (state == nullptr) return;
  if (!fixed_class(lodClass) && !distance_class(lodClass)) {
    *state = RenderLodState{};
    state->undetermined = 1;
    state->fallback = 1;
    // A previous tier outside the valid set does not count as a change here.
    state->changed = hysteresis && coarser(previousTier) ? 1 : 0;
    return;
  }
  // Rejecting bad tiers here lets the default branch of the hysteresis switch stand for kCoarse.
  if (hysteresis && previousTier > lod_tier::kCoarse) {
    *state = fallback_state(lodClass);
    return;
  }
  if (fixed_class(lodClass)) {
    *state = RenderLodState{};
    state->fixed = 1;
    state->undetermined = 1;
    state->changed = hysteresis && previousTier != lod_tier::kFull ? 1 : 0;
    return;
  }

  // Distance classes.
  const ClassThresholds t = thresholds_of(lodClass);
  // A NaN or infinite radius fails isfinite, and a negative one fails the last test; zero is
  // allowed.
  bool usable = camera != nullptr && centre != nullptr && std::isfinite(radius) && !(radius < 0.0f);
  usable = usable && finite3(camera) && finite3(centre);
  double distance = 0.0;
  if (usable) {
    // Widening before the subtraction keeps the squares of large float coordinates within range.
    const double dx = static_cast<double>(centre[0]) - static_cast<double>(camera[0]);
    const double dy = static_cast<double>(centre[1]) - static_cast<double>(camera[1]);
    const double dz = static_cast<double>(centre[2]) - static_cast<double>(camera[2]);
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    usable = std::isfinite(distance);
  }
  if (!usable) {
    *state = fallback_state(lodClass);
    state->changed = hysteresis && coarser(previousTier) ? 1 : 0;
    return;
  }
  // Distance is measured to the surface of the bounding sphere, and a camera inside it counts as
  // 0. A ship 500 away with radius 50 gives 450, which is still full because the near threshold is
  // inclusive.
  distance -= static_cast<double>(radius);
  if (distance < 0.0) distance = 0.0;
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  if (distance > largest) distance = largest;
  const float d = veva_varu::numeric::f64_to_f32(distance);

  const std::uint32_t raw = d <= t.nearThreshold ? lod_tier::kFull
                            : d <= t.farThreshold ? lod_tier::kReduced
                                                  : lod_tier::kCoarse;
  std::uint32_t tier = raw;
  // Each threshold gets a band of 10 percent either side, and the tier moves only once the far
  // edge of the band is crossed. For a ship the near band is about 405 to 495: at 480 a full ship
  // stays full although the raw tier is reduced, and at 420 a reduced ship stays reduced although
  // the raw tier is full.
  if (hysteresis) {
    const float nearIn = 0.9f * t.nearThreshold;
    const float nearOut = 1.1f * t.nearThreshold;
    const float farIn = 0.9f * t.farThreshold;
    const float farOut = 1.1f * t.farThreshold;
    switch (previousTier) {
      case lod_tier::kFull:
        tier = d > farOut ? lod_tier::kCoarse : d > nearOut ? lod_tier::kReduced : lod_tier::kFull;
        break;
      case lod_tier::kReduced:
        tier = d < nearIn ? lod_tier::kFull : d > farOut ? lod_tier::kCoarse : lod_tier::kReduced;
        break;
      default:
        tier = d < nearIn ? lod_tier::kFull : d >= farIn ? lod_tier::kCoarse : lod_tier::kReduced;
        break;
    }
  }
  *state = RenderLodState{};
  state->tier = tier;
  state->distance = d;
  state->nearThreshold = t.nearThreshold;
  state->farThreshold = t.farThreshold;
  state->detail = lodClass == lod_class::kMapDetail ? 1 : 0;
  state->changed = hysteresis && tier != previousTier ? 1 : 0;
  // Held compares with the raw tier and changed with the previous one, so both can be 1: a full
  // ship at 1050 has raw tier coarse but moves only to reduced, since coarse needs more than about
  // 1100.
  state->held = hysteresis && tier != raw ? 1 : 0;
  state->cull = state->detail != 0 && tier == lod_tier::kCoarse ? 1 : 0;
}

// The mask 0x5FF has bits 0 to 8 and 10 set, so only class 9, named map-detail in the table below,
// is culled, and only at the coarse tier. The bound of 11 also keeps the shift within 32 bits.
bool renderLodTierCullsComponent(std::uint32_t lodClass, std::uint32_t tier) {
  return tier == lod_tier::kCoarse && lodClass < 11 && ((0x5FFu >> lodClass) & 1u) == 0;
}

// Map surfaces use the full tier for shadows at any distance, and an out-of-range tier also falls
// back to full.
std::uint32_t renderLodShadowResourceTier(std::uint32_t lodClass, std::uint32_t tier) {
  return lodClass == lod_class::kMapSurface || tier > lod_tier::kCoarse ? lod_tier::kFull : tier;
}

// The table is indexed by class number, so its order and the bound of 11 must change together with
// the class constants.
const char* renderLodClassName(std::uint32_t lodClass) {
  static constexpr const char* kNames[] = {"auto", "sky",    "map-surface", "map-hero",   "power-route", "ship",
                                           "rocket", "invalid", "effect",   "map-detail", "fixed"};
  return lodClass < 11 ? kNames[lodClass] : "invalid";
}

const char* renderLodTierName(std::uint32_t tier) {
  switch (tier) {
    case lod_tier::kFull: return "full";
    case lod_tier::kReduced: return "reduced";
    case lod_tier::kCoarse: return "coarse";
    default: return "invalid";
  }
}

// A table with a nonzero count but a null pointer gives 0 instead of falling through to the next
// kind. A mesh with indices and no tables counts as one range.
std::uint64_t renderMeshRangeCountWithOverride(const RenderMeshInfo* mesh, bool overrideActive) {
  if (mesh == nullptr || mesh->indexCount == 0) return 0;
  if (overrideActive) return 1;
  if (mesh->rangeCount != 0) return mesh->ranges != nullptr ? mesh->rangeCount : 0;
  if (mesh->clusterCount != 0) return mesh->clusters != nullptr ? mesh->clusterCount : 0;
  return 1;
}

// Writes out only on success. An index below the reported count can still fail because of a bad
// record, so callers must check the result.
bool renderMeshRangeAt(const RenderMeshInfo* mesh, std::uint64_t index, RenderMeshRange* out) {
  if (mesh == nullptr || out == nullptr || mesh->indexCount > 0xFFFF'FFFFu) return false;
  RenderMeshRange range;
  if (mesh->rangeCount != 0) {
    if (mesh->ranges == nullptr || index >= mesh->rangeCount) return false;
    if (mesh->clusterCount != 0 && mesh->clusters == nullptr) return false;
    const ComponentRangeRecord& r = mesh->ranges[index];
    // Component numbers must stay below 64 because each selects one bit of a 64-bit mask.
    if (r.indexCount == 0 || r.component >= 64) return false;
    range = {r.firstIndex, r.indexCount, r.bounds, 1, 1, r.component};
  } else if (mesh->clusterCount == 0) {
    if (index != 0) return false;
    range = {0, static_cast<std::uint32_t>(mesh->indexCount), nullptr, 0, 0, 0};
  } else {
    if (mesh->clusters == nullptr || index >= mesh->clusterCount) return false;
    const VisibilityClusterRecord& c = mesh->clusters[index];
    if (c.indexCount == 0) return false;
    range = {c.firstIndex, c.indexCount, c.bounds, 1, 0, 0};
  }
  // Comparing with the remaining indices avoids a sum that could wrap. With 300 indices, a range
  // of 12 starting at 290 is rejected because only 10 remain.
  if (range.firstIndex > mesh->indexCount || range.indexCount > mesh->indexCount - range.firstIndex) return false;
  *out = range;
  return true;
}

bool renderMeshRangeAtWithOverride(const RenderMeshInfo* mesh, std::uint64_t index, bool overrideActive,
                                   std::uint32_t overrideFirstIndex, std::uint32_t overrideIndexCount,
                                   RenderMeshRange* out) {
  if (!overrideActive) return renderMeshRangeAt(mesh, index, out);
  // An override is a single range, so only index 0 exists, and its length must be whole triangles.
  if (mesh == nullptr || out == nullptr || index != 0 || overrideIndexCount == 0 || overrideIndexCount % 3 != 0) {
    return false;
  }
  if (overrideFirstIndex > mesh->indexCount || overrideIndexCount > mesh->indexCount - overrideFirstIndex) {
    return false;
  }
  *out = {overrideFirstIndex, overrideIndexCount, nullptr, 0, 0, 0};
  return true;
}

// Needs a mask with all 64 bits set; a mask that merely covers the components the mesh uses
// returns false.
bool renderMeshCanSubmitWholeComponentSet(const RenderMeshInfo* mesh, std::uint64_t componentMask) {
  return mesh != nullptr && mesh->rangeCount != 0 && componentMask == ~std::uint64_t{0} && mesh->indexCount >= 1 &&
         mesh->indexCount <= 0xFFFF'FFFFu;
}

// An empty mask disables clusters and whole-mesh ranges too; any other mask affects component
// ranges alone.
bool renderClusterRangeEnabled(const RenderMeshRange* range, std::uint64_t componentMask) {
  if (range == nullptr || componentMask == 0) return false;
  if (range->isComponent != 0) return range->component < 64 && ((componentMask >> range->component) & 1u) != 0;
  return true;
}

bool renderClusterRangeIntersectsClipVolume(const RenderMeshRange* range, const ClipVolume* volume,
                                            const float* transform) {
  // Without bounds there is nothing to test, so the range is kept rather than culled.
  if (range == nullptr || range->hasBounds == 0 || range->bounds == nullptr) return true;
  return renderLocalAabbIntersectsClipVolume(volume, range->bounds, transform);
}

}  // namespace qorv_native
