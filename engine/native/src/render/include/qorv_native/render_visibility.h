#pragma once
// Conservative visibility: clip volumes (the six normalised planes of a
// view-projection matrix) and the sphere and local-box tests against them,
// which may keep too much but never cull anything visible; the winding of a
// transform; and the per-frame list of entities that survive the camera's
// volume, which the basic submission plan draws from. Invalid or non-finite
// input never culls. Matrices are column-major. Main thread only.
#include <cstdint>

namespace qorv_native {

struct Entity;
struct NativeCamera;

// Planes in the order w + x, w - x, w + y, w - y, near, w - z, each (a, b,
// c, d) with (a, b, c) of unit length; a point p is inside when
// a px + b py + c pz + d >= 0. An invalid volume culls nothing.
struct ClipVolume {
  float planes[6][4] = {};
  std::uint8_t valid = 0;
};

// Depth modes: 1 clips depth to [0, w] (Vulkan's, the camera's and the
// directional shadow view's); any other value to [-w, w].
inline constexpr std::uint32_t kClipDepthZeroToOne = 1;

// Builds the volume of a view-projection matrix; false (and an invalid
// volume) when a plane degenerates or is not finite. Null arguments change
// nothing.
bool renderClipVolumeBuild(ClipVolume* volume, const float* matrix, std::uint32_t depthMode);
// The volume of the camera's projection x view, depth 0 to w. A null camera
// leaves a zeroed, invalid volume.
bool renderCameraClipVolumeBuild(ClipVolume* volume, const NativeCamera* camera);
// False only when the sphere lies outside a plane by more than its radius
// plus a margin of max(0.02 x radius, 0.05).
bool renderSphereIntersectsClipVolume(const ClipVolume* volume, const float* centre, float radius);
// The sphere test of a local box (min x, y, z then max x, y, z) under a
// local-to-world transform.
bool renderLocalAabbIntersectsClipVolume(const ClipVolume* volume, const float* box, const float* transform);
// The entity's world bounding sphere from its full-detail resources' box and
// its model matrix; false without resources with bounds, or for a result
// that is not finite.
bool renderEntityWorldBoundingSphere(const Entity* entity, float* centre, float* radius);
// The sphere test of the entity; kept untested (the flag set) when the
// volume is invalid or the entity has no sphere.
bool renderEntityIntersectsClipVolume(const ClipVolume* volume, const Entity* entity, std::uint8_t* untested);

// Winding of a transform's upper-left 3 x 3: 0 degenerate (a determinant
// that is not finite or at most 1e-6 in magnitude), 1 kept, 2 mirrored.
namespace winding {
inline constexpr std::uint32_t kDegenerate = 0;
inline constexpr std::uint32_t kKept = 1;
inline constexpr std::uint32_t kMirrored = 2;
}  // namespace winding
std::uint32_t classifyRenderTransformWinding(const float* matrix);

// Culling is off only for the mode "off" or "0" (QORV_RENDER_MESH_CULLING);
// a missing value means on.
bool renderMeshCullingEnabledForMode(const char* mode);

// The entities a build is offered; an entry may be null.
struct EntityView {
  Entity* const* entities = nullptr;
  std::int32_t count = 0;
};

// The visible entities of the last successful build, in input order (nulls
// carried), and the statistics of the last build.
struct VisibleEntityList {
  Entity** entries = nullptr;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
  std::uint64_t capacityRejects = 0;  // builds refused for exceeding the capacity, over the list's life
  std::uint64_t candidates = 0;
  std::uint64_t visible = 0;
  std::uint64_t frustumCulled = 0;
  std::uint64_t alwaysVisible = 0;  // kept without a sphere test
  std::uint64_t capacityCopy = 0;
  std::uint64_t rejectsCopy = 0;
  std::uint8_t cullingEnabled = 0;
};

// The entity capacity of the desktop host's list.
inline constexpr std::uint64_t kVisibleEntityCapacity = 8192;

// A capacity of 1 to 2^61 - 1; false when the entry array cannot be made.
bool renderVisibleEntityListInitialize(VisibleEntityList* list, std::uint64_t capacity, bool cullingEnabled);
// Builds the list from every live entity and the camera, once per frame
// after the entities' changes were applied. False for a null list or view,
// a negative count, a missing array, or more entities than the capacity (the
// previous entries stay and the refusal is counted).
bool renderVisibleEntityListBuild(VisibleEntityList* list, const EntityView* view, const NativeCamera* camera);
// Frees the entries and zeroes the list; a second destroy does nothing.
void renderVisibleEntityListDestroy(VisibleEntityList* list);

}  // namespace qorv_native
