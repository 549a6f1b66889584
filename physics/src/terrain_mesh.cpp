// Static triangle-mesh bodies from height grids.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "physics_context.h"
#include "rigid_body.h"
#include "veva_varu/numeric.h"

namespace halvex {
namespace {

// Each cell gives two triangles, and the triangle count is handed to Bullet as an int: 1073741823
// cells make 2147483646 triangles, which still fits.
constexpr std::int64_t kMaxCells = 1073741823;
// The sample count goes to Bullet as an int too, and the indices are 32-bit, so the last sample
// must stay addressable by them.
constexpr std::int64_t kMaxSamples = 2147483647;

// The arrays of one terrain mesh and Bullet's indexed view over them.
struct OwnedTerrainMeshData {
  float* vertices = nullptr;        // 3 floats per sample
  std::int32_t* indices = nullptr;  // 3 vertex indices per triangle
  btTriangleIndexVertexArray* mesh = nullptr;

  // The mesh only points into the two arrays and does not free them. Deleting null is harmless, so
  // a half-filled object can be deleted at any stage of the build.
  ~OwnedTerrainMeshData() {
    delete mesh;
    delete[] indices;
    delete[] vertices;
  }
};

// A bounding-volume-hierarchy triangle mesh that owns its mesh data.
class OwnedTerrainMeshShape final : public btBvhTriangleMeshShape {
 public:
  // The base constructor builds the tree at once, so the vertices, the indices and the premade box
  // must be complete before this runs. It takes data->mesh from the parameter because data_ is
  // initialised only after the base.
  explicit OwnedTerrainMeshShape(OwnedTerrainMeshData* data)
      : btBvhTriangleMeshShape(data->mesh, /*useQuantizedAabbCompression=*/true, /*buildBvh=*/true), data_(data) {}
  ~OwnedTerrainMeshShape() override { delete data_; }

 private:
  OwnedTerrainMeshData* data_;
};

float to_float(std::int64_t value) { return veva_varu::numeric::i128_to_f32(value); }

bool valid_grid(const float* heights, std::int32_t columns, float spacing, float minimum, float maximum,
                std::int32_t rows) {
  if (heights == nullptr || columns < 2 || rows < 2) return false;
  // A NaN or infinite spacing fails the first test; zero and negative ones fail the second.
  if (!std::isfinite(spacing) || !(spacing > 0.0f)) return false;
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum) return false;
  // The sum is halved later to find the middle height; two limits of 3e38 are finite alone but add
  // up to infinity.
  if (!std::isfinite(minimum + maximum)) return false;
  // Keeps the grid's full width and depth finite without computing an overflowing product. With 5
  // columns the limit is FLT_MAX / 4, about 8.5e37.
  if (spacing > FLT_MAX / to_float(columns - 1) || spacing > FLT_MAX / to_float(rows - 1)) return false;
  const std::int64_t cells = std::int64_t{columns - 1} * (rows - 1);
  const std::int64_t samples = std::int64_t{columns} * rows;
  if (cells > kMaxCells || samples > kMaxSamples) return false;
  // The scan runs only after the counts are accepted. Keeping every height within the limits is
  // what lets the caller's minimum and maximum serve as the mesh's bounding box.
  for (std::int64_t i = 0; i < samples; ++i) {
    const float height = heights[i];
    if (!std::isfinite(height) || height < minimum || height > maximum) return false;
  }
  return true;
}

}  // namespace
}  // namespace halvex

extern "C" HalvexRigidBody* createPhysicsRigidBodyFromHeightfield(PhysicsContext* context, void* user_pointer,
                                                                  int32_t group, int32_t mask, const float* heights,
                                                                  int32_t columns, float spacing,
                                                                  float minimum_height, float maximum_height,
                                                                  int32_t rows) {
  using namespace halvex;
  if (context == nullptr || !valid_grid(heights, columns, spacing, minimum_height, maximum_height, rows)) {
    return nullptr;
  }
  const std::int64_t samples = std::int64_t{columns} * rows;
  const std::int64_t triangles = std::int64_t{columns - 1} * (rows - 1) * 2;
  // 5 columns at spacing 1 have 4 cells across, so x runs from -2 to 2.
  const float half_width = to_float(columns - 1) * spacing * 0.5f;
  const float half_depth = to_float(rows - 1) * spacing * 0.5f;
  const float middle = (minimum_height + maximum_height) * 0.5f;

  auto* data = new (std::nothrow) OwnedTerrainMeshData();
  if (data == nullptr) return nullptr;
  data->vertices = new (std::nothrow) float[samples * 3];
  data->indices = new (std::nothrow) std::int32_t[triangles * 3];
  if (data->vertices == nullptr || data->indices == nullptr) {
    delete data;
    return nullptr;
  }

  // Sample (x, z) sits at (x spacing - half width, height - middle,
  // z spacing - half depth): centred on the body's origin.
  for (std::int32_t z = 0; z < rows; ++z) {
    for (std::int32_t x = 0; x < columns; ++x) {
      const std::int64_t i = std::int64_t{z} * columns + x;
      data->vertices[i * 3 + 0] = to_float(x) * spacing - half_width;
      data->vertices[i * 3 + 1] = heights[i] - middle;
      data->vertices[i * 3 + 2] = to_float(z) * spacing - half_depth;
    }
  }
  // Two triangles per cell: (i, n, i + 1) and (i + 1, n, n + 1), n the sample
  // one row further.
  std::int64_t t = 0;
  for (std::int32_t z = 0; z + 1 < rows; ++z) {
    for (std::int32_t x = 0; x + 1 < columns; ++x) {
      // The product is taken in 64 bits; the cast is exact because the sample count was capped.
      const auto i = static_cast<std::int32_t>(std::int64_t{z} * columns + x);
      const std::int32_t n = i + columns;
      // With 3 columns the first cell has i = 0 and n = 3, giving (0, 3, 1) and (1, 3, 4). On flat
      // ground both windings face +y.
      const std::int32_t corners[6] = {i, n, i + 1, i + 1, n, n + 1};
      for (const std::int32_t corner : corners) data->indices[t++] = corner;
    }
  }

  data->mesh = bullet_new<btTriangleIndexVertexArray>(static_cast<int>(triangles), data->indices,
                                                      static_cast<int>(3 * sizeof(std::int32_t)),
                                                      static_cast<int>(samples), data->vertices,
                                                      static_cast<int>(3 * sizeof(float)));
  if (data->mesh == nullptr) {
    delete data;
    return nullptr;
  }
  // Must come before the shape is built: the shape's constructor takes this box if it is there and
  // otherwise works one out from the triangles.
  data->mesh->setPremadeAabb(btVector3(-half_width, minimum_height - middle, -half_depth),
                             btVector3(half_width, maximum_height - middle, half_depth));
  // Until the shape exists this function must free data itself; afterwards the shape's destructor
  // does, so data must not be deleted again below.
  OwnedTerrainMeshShape* shape = bullet_new<OwnedTerrainMeshShape>(data);
  if (shape == nullptr) {
    delete data;
    return nullptr;
  }
  return body_handle(add_rigid_body(*context, OwnedShape(shape), 0.0f, btVector3(0.0f, 0.0f, 0.0f), false,
                                    user_pointer, group, mask));
}
