/*
 * Decides which entities a camera may see. The camera's matrices become six normalized planes, an
 * entity's model box becomes a world sphere, and a sphere that lies wholly behind one plane is
 * culled. Input that can't be judged, such as a missing volume or missing bounds, counts as
 * visible, so doubt costs a draw instead of a hole in the picture. A VisibleEntityList owns its
 * pointer array: initialize it once, rebuild it as often as needed, then destroy it.
 */
#include "qorv_native/render_visibility.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_resources.h"

namespace qorv_native {
namespace {

constexpr float kMinimumPlaneLength = 0.000001f;
constexpr float kDegenerateDeterminant = 0.000001f;
// With eight-byte pointers, (2^61 - 1) * 8 is 2^64 - 8, so the array's size in bytes still fits in
// 64 bits.
constexpr std::uint64_t kLargestCapacity = (std::uint64_t{1} << 61) - 1;

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Element `row` of column `column` of a column-major matrix.
float at(const float* m, int row, int column) { return m[column * 4 + row]; }

// a x (b, 1) for the first three rows.
void transform_point(const float* m, const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = at(m, r, 0) * p[0] + at(m, r, 1) * p[1] + at(m, r, 2) * p[2] + at(m, r, 3);
}

// Whether the entity skips the sphere test: surface treatment mode 3.
bool always_visible(const Entity* entity) { return entity->treatmentKind > 2.5f && entity->treatmentKind < 3.5f; }

}  // namespace

// Each plane combines rows of the matrix: x >= -w, the first side, is the same as (row 3 + row 0)
// . p >= 0. The valid flag drops to 0 first and returns to 1 after the sixth plane, because a
// failure midway can leave new and old planes mixed.
bool renderClipVolumeBuild(ClipVolume* volume, const float* matrix, std::uint32_t depthMode) {
  if (volume == nullptr || matrix == nullptr) return false;
  volume->valid = 0;
  float rows[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) rows[r][c] = at(matrix, r, c);
  }
  for (int plane = 0; plane < 6; ++plane) {
    float p[4];
    for (int i = 0; i < 4; ++i) {
      switch (plane) {
        case 0: p[i] = rows[3][i] + rows[0][i]; break;
        case 1: p[i] = rows[3][i] - rows[0][i]; break;
        case 2: p[i] = rows[3][i] + rows[1][i]; break;
        case 3: p[i] = rows[3][i] - rows[1][i]; break;
        // With depth in [0, w] the near test is z >= 0, so row 2 stands alone; with [-w, w] it is
        // z >= -w and needs row 3 added.
        case 4: p[i] = depthMode == kClipDepthZeroToOne ? rows[2][i] : rows[3][i] + rows[2][i]; break;
        default: p[i] = rows[3][i] - rows[2][i]; break;
      }
    }
    // A unit normal makes the plane equation yield a world distance, which the sphere test can
    // compare with a radius.
    const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // The negated comparison also rejects a NaN length.
    if (!(length > kMinimumPlaneLength) || !std::isfinite(length) || !std::isfinite(p[3])) return false;
    for (int i = 0; i < 4; ++i) {
      const float value = p[i] / length;
      if (!std::isfinite(value)) return false;
      volume->planes[plane][i] = value;
    }
  }
  volume->valid = 1;
  return true;
}

bool renderCameraClipVolumeBuild(ClipVolume* volume, const NativeCamera* camera) {
  if (volume == nullptr) return false;
  if (camera == nullptr) {
    *volume = ClipVolume{};
    return false;
  }
  float viewProjection[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += at(camera->projection, r, k) * at(camera->view, k, c);
      viewProjection[c * 4 + r] = sum;
    }
  }
  // The camera's projection maps depth to [0, w].
  return renderClipVolumeBuild(volume, viewProjection, kClipDepthZeroToOne);
}

bool renderSphereIntersectsClipVolume(const ClipVolume* volume, const float* centre, float radius) {
  if (volume == nullptr || volume->valid == 0 || centre == nullptr || !finite3(centre)) return true;
  if (!std::isfinite(radius) || radius < 0.0f) return true;
  const float r = radius == 0.0f ? 0.0f : radius;
  // The slack is 2% of the radius but at least 0.05: radius 1 is culled beyond 1.05 behind a
  // plane, radius 10 beyond 10.2.
  const float margin = std::max(0.02f * r, 0.05f);
  // Planes are tested one at a time, so a sphere outside near a corner can still pass. The error
  // is on the side of keeping it.
  for (const auto& p : volume->planes) {
    if (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3] < -(r + margin)) return false;
  }
  return true;
}

// The box holds its minimum corner, then its maximum. Its world half extents are found first and
// their diagonal becomes the radius: half extents (1, 2, 2) under an identity transform give 3.
bool renderLocalAabbIntersectsClipVolume(const ClipVolume* volume, const float* box, const float* transform) {
  if (box == nullptr || transform == nullptr) return true;
  const float centre[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
  const float half[3] = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f, (box[5] - box[2]) * 0.5f};
  float world[3];
  transform_point(transform, centre, world);
  float extent[3];
  for (int k = 0; k < 3; ++k) {
    // Absolute values make rotated or mirrored axes add up; signed terms could cancel and shrink
    // the extent.
    extent[k] = std::fabs(at(transform, k, 0)) * half[0] + std::fabs(at(transform, k, 1)) * half[1] +
                std::fabs(at(transform, k, 2)) * half[2];
  }
  const float radius = std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
  return renderSphereIntersectsClipVolume(volume, world, radius);
}

// The radius is half the model box's diagonal, widened for displacement and then scaled. Both
// outputs are written together at the end, so a false result leaves the caller's values untouched.
bool renderEntityWorldBoundingSphere(const Entity* entity, float* centre, float* radius) {
  if (entity == nullptr || centre == nullptr || radius == nullptr) return false;
  const RenderResources* resources = entity->resources[0];
  if (resources == nullptr || resources->hasBounds == 0) return false;
  const float* lo = resources->wholeBounds.min;
  const float* hi = resources->wholeBounds.max;
  const float middle[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
  const float half[3] = {(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f};
  float world[3];
  transform_point(entity->modelMatrix, middle, world);
  float r = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  // Displacing surface treatments and procedural terrain reach beyond the
  // model's own box.
  if (entity->treatmentKind > 0.5f) r += 0.5f * std::fabs(entity->treatmentDerived);
  // Added before scaling, so the reach is in model units: a material value of 2 under scale 3 adds
  // 0.8 * 2 * 3 = 4.8 in the world.
  if (entity->proceduralTerrain[0] > 0.001f) r += 0.8f * std::fabs(entity->proceduralMaterial[0]);
  const float* m = entity->modelMatrix;
  float scale = 0.0f;
  for (int c = 0; c < 3; ++c) {
    // A column's length is the scale along that axis, and the largest one keeps the sphere big
    // enough under uneven scaling: scales 1, 2 and 3 with r = 2 give 6. std::max ignores a NaN
    // length here, but the same NaN reaches the world centre and fails the check below.
    scale = std::max(scale, std::sqrt(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] + m[c * 4 + 2] * m[c * 4 + 2]));
  }
  float result = r * scale;
  if (result < 0.0f) result = 0.0f;
  if (!finite3(world) || !std::isfinite(result)) return false;
  std::copy(world, world + 3, centre);
  *radius = result;
  return true;
}

bool renderEntityIntersectsClipVolume(const ClipVolume* volume, const Entity* entity, std::uint8_t* untested) {
  if (untested != nullptr) *untested = 0;
  float centre[3];
  float radius = 0.0f;
  if (volume == nullptr || volume->valid == 0 || !renderEntityWorldBoundingSphere(entity, centre, &radius)) {
    if (untested != nullptr) *untested = 1;
    return true;
  }
  return renderSphereIntersectsClipVolume(volume, centre, radius);
}

// The sign of the upper 3x3 determinant tells whether triangles flip: scale (-1, 1, 1) gives -1
// and is mirrored, while (-1, -1, 1) gives 1 and keeps its winding.
std::uint32_t classifyRenderTransformWinding(const float* matrix) {
  if (matrix == nullptr) return winding::kDegenerate;
  const float* m = matrix;
  const float determinant = at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1)) -
                            at(m, 0, 1) * (at(m, 1, 0) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 0)) +
                            at(m, 0, 2) * (at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0));
  if (!std::isfinite(determinant) || std::fabs(determinant) <= kDegenerateDeterminant) return winding::kDegenerate;
  return determinant < 0.0f ? winding::kMirrored : winding::kKept;
}

bool renderMeshCullingEnabledForMode(const char* mode) {
  return mode == nullptr || (std::strcmp(mode, "off") != 0 && std::strcmp(mode, "0") != 0);
}

// The struct is overwritten without freeing its old array, so a list already in use must be
// destroyed first.
bool renderVisibleEntityListInitialize(VisibleEntityList* list, std::uint64_t capacity, bool cullingEnabled) {
  if (list == nullptr || capacity == 0 || capacity > kLargestCapacity) return false;
  *list = VisibleEntityList{};
  list->entries = static_cast<Entity**>(std::calloc(capacity, sizeof(Entity*)));
  if (list->entries == nullptr) return false;
  list->capacity = capacity;
  list->cullingEnabled = cullingEnabled ? 1 : 0;
  return true;
}

bool renderVisibleEntityListBuild(VisibleEntityList* list, const EntityView* view, const NativeCamera* camera) {
  if (list == nullptr || view == nullptr || view->count < 0) return false;
  const auto count = static_cast<std::uint64_t>(view->count);
  if (count > 0 && view->entities == nullptr) return false;
  // Checked before any write, so the loop below can't run past the array. A rejected build keeps
  // the previous entries and count; callers must go by the return value.
  if (count > list->capacity || list->entries == nullptr) {
    ++list->capacityRejects;
    list->candidates = count;
    list->visible = list->frustumCulled = list->alwaysVisible = 0;
    list->capacityCopy = list->capacity;
    list->rejectsCopy = list->capacityRejects;
    return false;
  }
  list->count = 0;
  list->candidates = count;
  list->visible = list->frustumCulled = list->alwaysVisible = 0;
  list->capacityCopy = list->capacity;
  list->rejectsCopy = list->capacityRejects;

  ClipVolume volume;
  if (list->cullingEnabled != 0) renderCameraClipVolumeBuild(&volume, camera);
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entity* entity = view->entities[i];
    // The flag is tested before valid because the volume isn't built when culling is off.
    if (list->cullingEnabled != 0 && volume.valid != 0) {
      if (entity == nullptr || always_visible(entity)) {
        // Untested entries count here and in visible too: of 10 candidates with 3 culled and 2
        // untested, visible is 7 and alwaysVisible is 2.
        ++list->alwaysVisible;
      } else {
        float centre[3];
        float radius = 0.0f;
        if (!renderEntityWorldBoundingSphere(entity, centre, &radius)) {
          ++list->alwaysVisible;
        } else if (!renderSphereIntersectsClipVolume(&volume, centre, radius)) {
          ++list->frustumCulled;
          continue;
        }
      }
    } else if (list->cullingEnabled != 0 || entity == nullptr || always_visible(entity)) {
      // Without a usable volume everything is kept untested; without culling
      // only the entries that never take the test count as such.
      ++list->alwaysVisible;
    }
    // Input order is preserved, and null entities are kept, so readers of the list must expect
    // null entries.
    list->entries[written++] = entity;
  }
  list->count = written;
  list->visible = written;
  return true;
}

void renderVisibleEntityListDestroy(VisibleEntityList* list) {
  if (list == nullptr) return;
  std::free(list->entries);
  *list = VisibleEntityList{};
}

}  // namespace qorv_native
