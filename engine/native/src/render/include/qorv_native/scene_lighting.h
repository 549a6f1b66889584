#pragma once
// The frame's lights as the shaders read them. The lighting block (448
// bytes) holds up to five global lights (directional, the fourth kind, and
// point or spot lights without a range), the ambient colour, the camera
// position, the scene opacity and the directional shadow data. The local
// lighting block (15,392 bytes) holds a budgeted selection of ranged point
// and spot lights ranked by importance, held between frames with hysteresis
// and faded in and out, binned into a 16 x 16 grid of cells on the
// horizontal plane. Lights are identified by their full 64-bit identity,
// kept beside each 64-byte record. Fixed arrays only; nothing is allocated
// per frame. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct DirectionalShadowFocus;
struct NativeCamera;

namespace native_light_kind {
inline constexpr std::uint32_t kPoint = 0;
inline constexpr std::uint32_t kSpot = 1;
inline constexpr std::uint32_t kDirectional = 2;
inline constexpr std::uint32_t kFourth = 3;
}  // namespace native_light_kind

// The 64-byte record the shaders read (every field 32 bits).
struct NativeLightRecord {
  float position[3] = {};
  float range = 0.0f;
  float color[3] = {};
  float one = 1.0f;
  float direction[3] = {};
  float cone = 0.0f;
  std::uint32_t kind = 0;
  float intensity = 0.0f;
  std::uint32_t auxiliary = 0;    // the light's variant word
  std::uint32_t identityLow = 0;  // the low 32 bits of the identity
};
static_assert(sizeof(NativeLightRecord) == 64);

// A record with the light's whole identity beside it: the frame's light view
// points at the record, which is the first member.
struct NativeLight {
  NativeLightRecord record;
  std::uint64_t identity = 0;
};
static_assert(sizeof(NativeLight) == 72);

inline constexpr std::uint32_t kLightingBlockBytes = 448;
inline constexpr std::uint32_t kLocalLightingBlockBytes = 15392;
inline constexpr std::uint32_t kLocalLightingMaxCandidates = 128;
inline constexpr std::uint32_t kLocalLightingMaxSelected = 64;
inline constexpr std::uint32_t kLocalLightingGrid = 16;

// What one successful selection reports.
struct LocalLightingTelemetry {
  std::uint32_t sourceCount = 0;
  std::uint32_t selectedCount = 0;
  std::uint32_t references = 0;
  std::uint32_t overflow = 0;
  std::uint32_t populatedClusters = 0;
  std::uint32_t sourceBudget = 0;
  std::uint32_t perCluster = 0;
  std::uint32_t bytes = 0;
  std::uint32_t hysteresis = 0;
  std::uint32_t fadeOut = 0;
  std::uint32_t fadeIn = 0;
  float cellSize = 0.0f;
};

// The selection kept between frames (all zero: none).
struct LocalLightingSelection {
  std::uint64_t fingerprint = 0;
  std::uint64_t identities[kLocalLightingMaxSelected] = {};
  std::uint64_t partners[kLocalLightingMaxSelected] = {};
  std::uint8_t transition[kLocalLightingMaxSelected] = {};
  std::uint32_t count = 0;
  std::uint32_t tier = 0;
  std::uint8_t valid = 0;
};

// Budgets of a quality tier: sources and lights per cell.
void localLightingBudget(std::uint32_t tier, std::uint32_t* sourceBudget, std::uint32_t* perCell);

// Fills the 448-byte block: up to five global lights in order, the shadow
// data of the context's shadow pass, the camera position, the ambient
// colour and the scene opacity clamped to [0, 1]. With shadows on it first
// updates the shadow pass's view from the camera, the focus (null: none)
// and the direction of the first directional light copied (else (0.35,
// -0.82, -0.28)). False only without the block, camera or light list.
bool buildLightingUBO(void* uniform, const NativeCamera* camera, const NativeLight* const* lights,
                      std::int32_t lightCount, const ApplicationContext* context, const DirectionalShadowFocus* focus,
                      bool refreshShadowsEveryFrame, float sceneOpacity, double timeSeconds);

// Fills the 15,392-byte block, the telemetry and the selection for the
// quality tier. False (the block zeroed) for a malformed ranged light, more
// than 128 of them, or a repeated identity.
bool buildTransitionedLocalLightingUBO(void* uniform, LocalLightingTelemetry* telemetry,
                                       LocalLightingSelection* selection, const NativeCamera* camera,
                                       const NativeLight* const* lights, std::int32_t lightCount, std::uint32_t tier);

// Forgets the selection; null is ignored.
void resetLocalLightingSelection(LocalLightingSelection* selection);

}  // namespace qorv_native
