/*
 * Checks a terrain baked into integer arrays and turns it into render resources and a placed
 * entity. Validation comes first: it accepts or rejects the description as a whole and derives a
 * summary whose centre the later steps share. Vertices are written relative to that centre and the
 * entity is then moved to it, so the two offsets cancel and the terrain lands at its baked origin.
 * Resources are cached under the digest, so a second request for the same digest takes another
 * reference instead of building again. The vertex and resource steps do not repeat the checks and
 * rely on a validated description.
 */
#include "qorv_native/baked_terrain.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/entity.h"
#include "qorv_native/model_data.h"
#include "qorv_native/render_resources.h"
#include "veva_varu/numeric.h"
#include "veva_varu/sha256.h"

namespace qorv_native {
namespace {

namespace n = veva_varu::numeric;

// A grid of 513 by 513 vertices has 512 * 512 = 262,144 cells and just meets this limit.
constexpr std::uint32_t kMostCells = 262'144;
// At four bytes a texel this limit gives 2,147,483,644 bytes, just under 2^31.
constexpr std::uint64_t kMostTexels = 536'870'911;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Tested before to_f32, so that a value beyond the float range is refused instead of being
// narrowed. NaN and infinity fail as well.
bool fits_f32(long double value) {
  return std::isfinite(value) && std::fabs(value) <= static_cast<long double>(std::numeric_limits<float>::max());
}

long double f80(std::int64_t value) { return n::i64_to_f80(value); }
float to_f32(long double value) { return n::f64_to_f32(static_cast<double>(value)); }

// Modes without a grid must leave all five grid fields empty; a stray pointer or length rejects
// the terrain.
bool zero_grid(const BakedTerrainInfo& i) {
  return i.gridSpacing == 0 && i.gridColumns == 0 && i.gridRows == 0 && i.gridData == nullptr &&
         i.gridDataLength == 0;
}

// A heap image of width x height texels, each from `texel(index)`.
template <typename Texel>
ModelImageData* make_image(std::uint32_t width, std::uint32_t height, Texel texel) {
  // Widening before the multiplication keeps the product of two 32-bit sizes exact, so the limit
  // below is compared with the true texel count.
  const std::uint64_t texels = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || texels > kMostTexels) return nullptr;
  auto* image = static_cast<ModelImageData*>(std::calloc(1, sizeof(ModelImageData)));
  if (image == nullptr) return nullptr;
  image->pixels = static_cast<std::uint8_t*>(std::malloc(texels * 4));
  if (image->pixels == nullptr) {
    std::free(image);
    return nullptr;
  }
  // The callback gets the running texel index and must fill all four bytes, because malloc leaves
  // them uninitialised and the digest below reads them.
  for (std::uint64_t t = 0; t < texels; ++t) texel(t, image->pixels + 4 * t);
  image->byteLength = texels * 4;
  image->width = width;
  image->height = height;
  // The image is keyed by the hash of its pixels alone. The 65 bytes copied are the 64 hex digits
  // of a SHA-256 digest and the terminator.
  const auto digest = veva_varu::sha256::digest(std::span<const std::uint8_t>(image->pixels, image->byteLength));
  const std::string hex = veva_varu::sha256::to_hex(digest);
  std::memcpy(image->key, hex.c_str(), 65);
  return image;
}

ModelImageData* one_texel(const std::uint8_t (&rgba)[4]) {
  return make_image(1, 1, [&](std::uint64_t, std::uint8_t* out) { std::memcpy(out, rgba, 4); });
}

}  // namespace

bool validateBakedTerrainInfo(const BakedTerrainInfo* info, BakedTerrainSummary* summary) {
  if (info == nullptr || summary == nullptr || info->digest == nullptr) return false;
  const BakedTerrainInfo& i = *info;
  // A shorter string fails at its terminator, which is not a hex digit, so the loop never reads
  // past its end.
  for (int c = 0; c < 64; ++c) {
    if (!lower_hex(i.digest[c])) return false;
  }
  if (i.digest[64] != '\0') return false;
  if (i.heights == nullptr || i.normalX == nullptr || i.normalY == nullptr || i.normalZ == nullptr ||
      i.indices == nullptr) {
    return false;
  }
  // At least two columns and rows guarantee one cell and keep the subtractions below from
  // wrapping. The upper bound keeps the 64-bit products exact.
  if (i.columns < 2 || i.rows < 2 || i.columns >= 0x8000'0000u || i.rows >= 0x8000'0000u) return false;
  if (i.cellSize <= 0 || i.maximumHeight < i.minimumHeight) return false;
  const std::uint64_t cells = std::uint64_t{i.columns - 1} * (i.rows - 1);
  const std::uint64_t vertices = std::uint64_t{i.columns} * i.rows;
  if (cells > kMostCells || vertices > kBakedTerrainMaxVertices) return false;
  // Each cell is two triangles, so six indices: 3 by 3 vertices make 9 vertices, 4 cells and 24
  // indices.
  if (i.vertexCount != vertices || i.indexCount != cells * 6) return false;
  switch (i.materialMode) {
    case 0:
      if (i.materialData != nullptr || i.materialDataLength != 0 || !zero_grid(i)) return false;
      break;
    case 1:
      // Four bytes per vertex: the first three become the colours of image 0, the fourth the green
      // channel of image 2.
      if (i.materialData == nullptr || i.materialDataLength != vertices * 4 || !zero_grid(i)) return false;
      break;
    case 2: {
      if (i.materialData == nullptr || i.materialDataLength != vertices * 4) return false;
      // Lengths are in millimetres, so the grid has one sample per metre and its origin lies on a
      // whole metre.
      if (i.gridSpacing != 1000 || i.originX % 1000 != 0 || i.originZ % 1000 != 0) return false;
      if (i.gridColumns < 2 || i.gridColumns > 4096 || i.gridRows < 2 || i.gridRows > 4096) return false;
      const std::uint64_t gridCells = std::uint64_t{i.gridColumns} * i.gridRows;
      if (gridCells > kMostTexels || i.gridData == nullptr || i.gridDataLength != gridCells * 3) return false;
      std::int64_t width = 0;
      std::int64_t depth = 0;
      // cellSize has no upper limit of its own, so the extents are multiplied with an overflow
      // check before they are compared.
      if (__builtin_mul_overflow(i.cellSize, std::int64_t{i.columns - 1}, &width) ||
          __builtin_mul_overflow(i.cellSize, std::int64_t{i.rows - 1}, &depth)) {
        return false;
      }
      // Grid and mesh must cover the same extent. With a cellSize of 2000 and 5 columns the width
      // is 8000, which needs 9 grid columns.
      if (width != std::int64_t{i.gridColumns - 1} * 1000 || depth != std::int64_t{i.gridRows - 1} * 1000) {
        return false;
      }
      for (std::uint64_t g = 0; g < gridCells; ++g) {
        // The third byte of each triple becomes the blue channel of image 1; a single one below
        // 160 rejects the terrain.
        if (i.gridData[3 * g + 2] < 160) return false;
      }
      break;
    }
    default:
      return false;
  }
  std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
  std::int32_t highest = std::numeric_limits<std::int32_t>::min();
  for (std::uint64_t v = 0; v < vertices; ++v) {
    const std::int16_t x = i.normalX[v];
    const std::int16_t y = i.normalY[v];
    const std::int16_t z = i.normalZ[v];
    // Components are later divided by 32767, so -32768 would come out below -1. A zero vector has
    // no direction.
    if (x == -32768 || y == -32768 || z == -32768 || (x == 0 && y == 0 && z == 0)) return false;
    lowest = std::min(lowest, i.heights[v]);
    highest = std::max(highest, i.heights[v]);
  }
  // The stated range must be the exact one: heights from 5 to 90 with a stated maximum of 100 are
  // rejected, since the centre is derived from these two values.
  if (lowest != i.minimumHeight || highest != i.maximumHeight) return false;
  std::uint64_t at = 0;
  for (std::uint32_t r = 0; r + 1 < i.rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < i.columns; ++c) {
      const std::uint64_t b = std::uint64_t{r} * i.columns + c;
      // The one accepted order splits each cell along the same diagonal. With 3 columns the first
      // cell must read 0, 3, 1, 1, 3, 4. The count check above keeps the running position inside
      // the index array.
      const std::uint64_t expected[6] = {b, b + i.columns, b + 1, b + 1, b + i.columns, b + i.columns + 1};
      for (const std::uint64_t e : expected) {
        if (i.indices[at++] != e) return false;
      }
    }
  }
  // Filled locally and copied out after the last check, so a failed call leaves the caller's
  // summary untouched.
  BakedTerrainSummary s;
  // The centre is halfway between the first and last vertex: origin 0, cellSize 500 and 5 columns
  // give 0 + 500 * 4 / 2 = 1000. Working in long double avoids integer overflow in the product and
  // in the height sum.
  s.centreMillimetres[0] = f80(i.originX) + f80(i.cellSize) * f80(i.columns - 1) / 2.0L;
  s.centreMillimetres[1] = (f80(i.minimumHeight) + f80(i.maximumHeight)) / 2.0L;
  s.centreMillimetres[2] = f80(i.originZ) + f80(i.cellSize) * f80(i.rows - 1) / 2.0L;
  const long double metres[6] = {s.centreMillimetres[0] / 1000.0L, s.centreMillimetres[1] / 1000.0L,
                                 s.centreMillimetres[2] / 1000.0L, f80(i.cellSize) / 1000.0L,
                                 f80(i.minimumHeight) / 1000.0L, f80(i.maximumHeight) / 1000.0L};
  for (int k = 0; k < 3; ++k) {
    if (!fits_f32(s.centreMillimetres[k])) return false;
  }
  for (const long double m : metres) {
    if (!fits_f32(m)) return false;
  }
  for (int k = 0; k < 3; ++k) s.centreMetres[k] = to_f32(metres[k]);
  s.cellSizeMetres = to_f32(metres[3]);
  if (!(s.cellSizeMetres > 0.0f)) return false;
  s.minimumHeightMetres = to_f32(metres[4]);
  s.maximumHeightMetres = to_f32(metres[5]);
  s.vertexCount = static_cast<std::uint32_t>(vertices);
  s.indexCount = cells * 6;
  *summary = s;
  return true;
}

// Writes 16 floats per vertex, row by row, so the buffer must hold columns * rows * 16 floats. An
// empty grid succeeds without writing. A position outside the float range stops the work and
// leaves the earlier vertices written.
bool writeBakedTerrainVertices(const BakedTerrainInfo* info, const BakedTerrainSummary* summary, float* vertices) {
  if (info == nullptr || summary == nullptr || vertices == nullptr) return false;
  const BakedTerrainInfo& i = *info;
  if (i.columns == 0 || i.rows == 0) return true;
  if (i.heights == nullptr || i.normalX == nullptr || i.normalY == nullptr || i.normalZ == nullptr) return false;
  // Both spans are at least 1 for a validated terrain; the mode 0 texture coordinates divide by
  // them.
  const long double columnsSpan = f80(i.columns - 1);
  const long double rowsSpan = f80(i.rows - 1);
  float* out = vertices;
  for (std::uint32_t r = 0; r < i.rows; ++r) {
    for (std::uint32_t c = 0; c < i.columns; ++c) {
      const std::uint64_t v = std::uint64_t{r} * i.columns + c;
      // The subtraction happens in long double before narrowing, so small offsets survive a
      // distant origin. Origin 0, cellSize 500 and 5 columns give x from -1.0 to 1.0.
      const long double x = (f80(i.originX) + f80(i.cellSize) * f80(c) - summary->centreMillimetres[0]) / 1000.0L;
      const long double y = (f80(i.heights[v]) - summary->centreMillimetres[1]) / 1000.0L;
      const long double z = (f80(i.originZ) + f80(i.cellSize) * f80(r) - summary->centreMillimetres[2]) / 1000.0L;
      if (!fits_f32(x) || !fits_f32(y) || !fits_f32(z)) return false;
      out[0] = to_f32(x);
      out[1] = to_f32(y);
      out[2] = to_f32(z);
      out[3] = to_f32(f80(i.normalX[v]) / 32767.0L);
      out[4] = to_f32(f80(i.normalY[v]) / 32767.0L);
      out[5] = to_f32(f80(i.normalZ[v]) / 32767.0L);
      if (i.materialMode != 0) {
        // The material images have one texel per vertex, so each vertex samples the centre of its
        // own: column 0 of 4 gives 0.125. Without a material the coordinates run from 0 to 1 edge
        // to edge.
        out[6] = to_f32((f80(c) + 0.5L) / f80(i.columns));
        out[7] = to_f32((f80(r) + 0.5L) / f80(i.rows));
      } else {
        out[6] = to_f32(f80(c) / columnsSpan);
        out[7] = to_f32(f80(r) / rowsSpan);
      }
      // These eight floats are the same for each vertex and fill the stride of 16.
      const float tail[8] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
      std::memcpy(out + 8, tail, sizeof tail);
      out += 16;
    }
  }
  return true;
}

// Returns shared resources holding one reference for the caller, or null. A null context is
// accepted here, but a context without a device context is not.
RenderResources* acquireBakedTerrainRenderResources(ApplicationContext* context, const BakedTerrainInfo* info,
                                                    const BakedTerrainSummary* summary) {
  if (info == nullptr || summary == nullptr || info->digest == nullptr) return nullptr;
  if (context != nullptr && context->deviceContext == nullptr) return nullptr;
  char key[80];
  const int written = std::snprintf(key, sizeof key, "baked-terrain-%.64s", info->digest);
  // The prefix has 14 characters and the digest 64, so 78 is the longest valid key and fits the
  // buffer with its terminator.
  if (written <= 0 || written > 78) return nullptr;
  // A hit is decided by the digest alone; the rest of the description is not compared. An entry
  // without resources or with an unusable count gives null and is not rebuilt.
  if (RenderResourceCacheEntry* entry = getRenderResources(key)) {
    if (entry->resources == nullptr || entry->referenceCount < 1 ||
        entry->referenceCount >= std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    ++entry->referenceCount;
    return entry->resources;
  }
  auto* model = static_cast<ModelData*>(std::malloc(sizeof(ModelData)));
  if (model == nullptr) return nullptr;
  // malloc leaves the fields undefined, so they are initialised before any failure can hand the
  // model to destroyModelData.
  initializeModelData(model);
  const BakedTerrainInfo& i = *info;
  model->vertices = static_cast<float*>(std::malloc(std::uint64_t{summary->vertexCount} * 16 * sizeof(float)));
  model->indices = static_cast<std::uint32_t*>(std::malloc(summary->indexCount * sizeof(std::uint32_t)));
  // Failures are gathered in one flag, so a model built halfway is released in a single place
  // below.
  bool ok = model->vertices != nullptr && model->indices != nullptr;
  if (ok) {
    model->vertexCount = summary->vertexCount;
    model->indexCount = summary->indexCount;
    std::memcpy(model->indices, i.indices, summary->indexCount * sizeof(std::uint32_t));
    static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
    static constexpr std::uint8_t kFlatNormal[4] = {128, 128, 255, 255};
    static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    if (i.materialMode == 0) {
      model->images[0] = one_texel(kWhite);
      model->images[2] = one_texel(kWhite);
    } else {
      const std::uint8_t* m = i.materialData;
      model->images[0] = make_image(i.columns, i.rows, [m](std::uint64_t t, std::uint8_t* out) {
        out[0] = m[4 * t];
        out[1] = m[4 * t + 1];
        out[2] = m[4 * t + 2];
        out[3] = 255;
      });
      model->images[2] = make_image(i.columns, i.rows, [m](std::uint64_t t, std::uint8_t* out) {
        // Only green carries the fourth material byte; red and blue stay 0.
        out[0] = 0;
        out[1] = m[4 * t + 3];
        out[2] = 0;
        out[3] = 255;
      });
    }
    if (i.materialMode == 2) {
      const std::uint8_t* g = i.gridData;
      model->images[1] = make_image(i.gridColumns, i.gridRows, [g](std::uint64_t t, std::uint8_t* out) {
        out[0] = g[3 * t];
        out[1] = g[3 * t + 1];
        out[2] = g[3 * t + 2];
        out[3] = 255;
      });
    } else {
      model->images[1] = one_texel(kFlatNormal);
    }
    model->images[3] = one_texel(kBlack);
    // The vertices come last in the chain, so they are written only once all four images exist.
    ok = model->images[0] != nullptr && model->images[1] != nullptr && model->images[2] != nullptr &&
         model->images[3] != nullptr && writeBakedTerrainVertices(info, summary, model->vertices);
  }
  if (!ok) {
    destroyModelData(model);
    return nullptr;
  }
  ModelMaterialConstants& material = model->material;
  if (i.materialMode == 2) {
    material = ModelMaterialConstants{{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 1.0f, 1.0f, 2.0f};
  } else if (i.materialMode == 1) {
    material = ModelMaterialConstants{{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 1.0f, 0.0f, 0.0f};
  } else {
    material = ModelMaterialConstants{{0.1f, 0.095f, 0.085f, 1.0f}, 0.04f, 0.88f, 1.0f, 0.0f};
  }
  // From here on this function neither uses nor frees the model, whatever the result.
  return createRenderResourcesFromData(context, key, model);
}

// Accepts only an entity without resources in slot 0, with an identity transform and no velocity.
// The comparisons are exact, and NaN fails them too. All refusals come before a reference is kept,
// and nothing after the acquire returns false.
bool configureEntityBakedTerrainPresentation(ApplicationContext* context, Entity* entity,
                                             const BakedTerrainInfo* info) {
  if (entity == nullptr || entity->resources[0] != nullptr || entity->extra != 0.0f) return false;
  const float* p = entity->position;
  const float* q = entity->rotation;
  const float* s = entity->scale;
  const float* v = entity->velocity;
  if (p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f || q[0] != 1.0f || q[1] != 0.0f || q[2] != 0.0f || q[3] != 0.0f ||
      s[0] != 1.0f || s[1] != 1.0f || s[2] != 1.0f || v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) {
    return false;
  }
  BakedTerrainSummary summary;
  if (!validateBakedTerrainInfo(info, &summary)) return false;
  RenderResources* resources = acquireBakedTerrainRenderResources(context, info, &summary);
  if (resources == nullptr) return false;
  entity->resources[0] = resources;
  if (resources->bounds != nullptr && resources->boundsCount > 0) {
    // The entity gets its own copy of the bounds. If this allocation fails, the call still
    // succeeds and boundsCount is left as it was.
    entity->bounds = new (std::nothrow) RenderBoundsRecord[resources->boundsCount];
    if (entity->bounds != nullptr) {
      std::memcpy(entity->bounds, resources->bounds, sizeof(RenderBoundsRecord) * resources->boundsCount);
      entity->boundsCount = static_cast<std::int32_t>(std::min<std::uint32_t>(resources->boundsCount, 0x7FFF'FFFF));
    }
  }
  // Adds back the centre that the vertex positions had subtracted.
  setEntityPosition(entity, summary.centreMetres[0], summary.centreMetres[1], summary.centreMetres[2]);
  entity->lodClass = 2;
  entity->treatmentDerived = 0.0f;
  entity->proceduralTerrain[0] = 0.0f;
  entity->proceduralTerrain[2] = 0.0f;
  applyEntityChanges(entity);
  return true;
}

}  // namespace qorv_native
