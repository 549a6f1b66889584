#pragma once
// Levels of detail and mesh ranges, the two small policies the submission
// plans apply to every entity they draw. A level-of-detail class and the
// distance from the camera to the entity's bounding sphere choose one of
// three tiers (full, reduced, coarse), with hysteresis against the tier the
// entity was last presented at; the tier chooses which of the entity's three
// render resources is drawn, and whether it is drawn at all. A mesh is drawn
// whole, per visibility cluster or per component range; each range can be
// tested against the clip volume and switched by the entity's 64-bit
// component mask, and an override can replace all ranges by one explicit
// index range. Pure functions; main thread only.
#include <cstdint>

#include "qorv_native/model_data.h"

namespace qorv_native {

struct ClipVolume;

// Classes: 0 auto, 1 sky, 2 map-surface, 3 map-hero, 4 power-route, 5 ship,
// 6 rocket, 7 invalid, 8 effect, 9 map-detail, 10 fixed.
namespace lod_class {
inline constexpr std::uint32_t kAuto = 0;
inline constexpr std::uint32_t kSky = 1;
inline constexpr std::uint32_t kMapSurface = 2;
inline constexpr std::uint32_t kMapHero = 3;
inline constexpr std::uint32_t kPowerRoute = 4;
inline constexpr std::uint32_t kShip = 5;
inline constexpr std::uint32_t kRocket = 6;
inline constexpr std::uint32_t kEffect = 8;
inline constexpr std::uint32_t kMapDetail = 9;
inline constexpr std::uint32_t kFixed = 10;
}  // namespace lod_class

// Tiers: 0 full, 1 reduced, 2 coarse.
namespace lod_tier {
inline constexpr std::uint32_t kFull = 0;
inline constexpr std::uint32_t kReduced = 1;
inline constexpr std::uint32_t kCoarse = 2;
}  // namespace lod_tier

// One selection's result.
struct RenderLodState {
  std::uint32_t tier = 0;
  float distance = 0.0f;  // camera to sphere surface; 0 when not computed
  float nearThreshold = 0.0f;
  float farThreshold = 0.0f;
  std::uint8_t fixed = 0;         // the class has no distance tiers
  std::uint8_t detail = 0;        // class 9
  std::uint8_t changed = 0;       // with hysteresis: the tier differs from the previous one
  std::uint8_t held = 0;          // with hysteresis: the tier differs from what the thresholds give
  std::uint8_t undetermined = 0;  // not chosen by distance (full detail forced)
  std::uint8_t fallback = 0;      // the class or the inputs allowed no selection
  std::uint8_t cull = 0;          // a detail class at the coarse tier: not drawn
};

// Selects the tier of an entity of class `lodClass` whose bounding sphere is
// (`centre`, `radius`), seen from `camera`. A nearer tier needs the distance
// below 0.9 x its threshold and a farther one above 1.1 x, except that the
// coarse tier gives way to the reduced one below 0.9 x the far threshold.
void renderLodSelect(RenderLodState* state, std::uint32_t lodClass, const float* camera, const float* centre,
                     std::uint32_t previousTier, bool hysteresis, float radius);
// True when an entity of the class is not drawn at the tier (class 9 at the
// coarse tier).
bool renderLodTierCullsComponent(std::uint32_t lodClass, std::uint32_t tier);
// The tier whose resources the shadow pass draws: map surfaces always full.
std::uint32_t renderLodShadowResourceTier(std::uint32_t lodClass, std::uint32_t tier);
// The class and tier names; "invalid" for other values.
const char* renderLodClassName(std::uint32_t lodClass);
const char* renderLodTierName(std::uint32_t tier);

// What the range functions read of an uploaded mesh.
struct RenderMeshInfo {
  std::uint64_t indexCount = 0;
  const VisibilityClusterRecord* clusters = nullptr;
  std::uint64_t clusterCount = 0;
  const ComponentRangeRecord* ranges = nullptr;
  std::uint64_t rangeCount = 0;
};

// One range of a mesh: its indices, its local box (min x, y, z then max x, y,
// z) when it has one, and the component of a component range.
struct RenderMeshRange {
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  const float* bounds = nullptr;
  std::uint8_t hasBounds = 0;
  std::uint8_t isComponent = 0;
  std::uint32_t component = 0;
};

// The number of ranges: with the override 1 for a mesh with indices; else
// its component ranges, its clusters, or 1 for the whole mesh; 0 for a
// missing mesh, one without indices, or a count without its array.
std::uint64_t renderMeshRangeCountWithOverride(const RenderMeshInfo* mesh, bool overrideActive);
bool renderMeshRangeAt(const RenderMeshInfo* mesh, std::uint64_t index, RenderMeshRange* out);
// With the override only index 0 exists: a non-zero multiple of 3 indices
// inside the mesh.
bool renderMeshRangeAtWithOverride(const RenderMeshInfo* mesh, std::uint64_t index, bool overrideActive,
                                   std::uint32_t overrideFirstIndex, std::uint32_t overrideIndexCount,
                                   RenderMeshRange* out);
// True when a mesh with component ranges may be drawn in one draw: every
// component enabled and an index count of 1 to 4,294,967,295.
bool renderMeshCanSubmitWholeComponentSet(const RenderMeshInfo* mesh, std::uint64_t componentMask);
// False for a zero mask, and for a component range whose bit is clear.
bool renderClusterRangeEnabled(const RenderMeshRange* range, std::uint64_t componentMask);
// The local box test of a range with bounds under `transform`; true without
// bounds.
bool renderClusterRangeIntersectsClipVolume(const RenderMeshRange* range, const ClipVolume* volume,
                                            const float* transform);

}  // namespace qorv_native
