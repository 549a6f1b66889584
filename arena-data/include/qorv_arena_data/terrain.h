#pragma once
// Terrain products: regular grids of height samples for the arena's natural
// ground. The document holds one optional primary product (`terrainGeometry`)
// and optional patches (`terrainGeometryPatches`), at most 32 products in all.
// Each has a render part (heights, per-sample normals, triangles, optional
// material) and a collision part (heights, categories, declared bounds), each
// over its own sample grid. Lengths are millimetres; a reader divides by 1000
// to meet world units.
//
// Sample (x, z) of a domain lies at X = origin_x + x * spacing and
// Z = origin_z + z * spacing; its value in a per-sample array is at position
// z * sample_count_x + x (x varies fastest). Triangle indices address render
// samples by that position.
//
// Admission guarantees: at most 32 products; render sample counts from 1 to
// 2^32 - 1; collision counts equal to the render counts; every per-sample
// array holds exactly X * Z values; the triangle index count is a multiple of
// 3. It does not guarantee equal render and collision origins or spacings, a
// positive spacing, two samples per axis, indices below the sample count,
// minimum <= maximum height, or texel array sizes: readers check what they need.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

struct ArenaTerrainDomain {
  std::int64_t origin_x_millimeters = 0;       // X of sample (0, 0)
  std::int64_t origin_z_millimeters = 0;       // Z of sample (0, 0)
  std::int64_t sample_spacing_millimeters = 0; // along X and along Z; any sign
  std::uint32_t sample_count_x = 0;            // row length
  std::uint32_t sample_count_z = 0;            // number of rows
};

// "terrain-material-v1" carries the base colour only; "terrain-material-v2"
// adds the normal/occlusion texels and the detail grid.
struct ArenaTerrainMaterial {
  enum class Version : std::uint8_t { Version1, Version2 };
  Version version = Version::Version1;
  std::vector<std::uint8_t> base_color_roughness_rgba8;  // 4 bytes per texel
  std::vector<std::uint8_t> normal_xy_ao_rgb8;           // Version2: 3 bytes per texel
  std::int64_t detail_sample_spacing_millimeters = 0;    // Version2
  std::uint32_t detail_sample_count_x = 0;               // Version2
  std::uint32_t detail_sample_count_z = 0;               // Version2
};

struct ArenaTerrainRender {
  std::optional<ArenaTerrainMaterial> material;
  std::vector<std::int32_t> heights_millimeters;  // one per render sample
  std::vector<std::int16_t> normal_x_snorm16;     // signed normalised, one per sample
  std::vector<std::int16_t> normal_y_snorm16;
  std::vector<std::int16_t> normal_z_snorm16;
  std::vector<std::uint32_t> triangle_indices;  // three per triangle
  ArenaTerrainDomain domain;
};

struct ArenaTerrainCollision {
  std::vector<std::int32_t> heights_millimeters;  // one per collision sample
  ArenaTerrainDomain domain;
  std::uint32_t category_bits = 0;  // tested against query masks
  std::int32_t minimum_height_millimeters = 0;  // declared, not checked against the heights
  std::int32_t maximum_height_millimeters = 0;
};

struct ArenaTerrainProduct {
  ArenaTerrainRender render;
  std::string kernel_version;
  std::string source_graph_sha256;  // texts kept as given
  std::string render_sha256;
  std::string collision_sha256;
  ArenaTerrainCollision collision;
  std::uint32_t product_version = 0;
};

// What validation learns of the terrain keys.
struct TerrainProductSummary {
  std::uint64_t product_count = 0;
  std::uint64_t vertex_count = 0;  // sum of the render domains' X * Z
  std::uint64_t index_count = 0;   // sum of the triangle index counts
};

namespace arena {
// Validates the terrain keys of the top-level object; reads no array element.
ArenaResult<TerrainProductSummary> validate_terrain_products(const qorv_json::Value& document);
}  // namespace arena

namespace prepared {
// The primary product first, then the patches in document order.
ArenaResult<std::vector<ArenaTerrainProduct>> prepare_terrain_products(const qorv_json::Value& document);
ArenaResult<ArenaTerrainProduct> prepare_terrain_product(const qorv_json::Value& product);
ArenaResult<ArenaTerrainDomain> prepare_terrain_domain(const qorv_json::Value& domain);
// `material` may be nullopt (the key is absent).
ArenaResult<std::optional<ArenaTerrainMaterial>> prepare_terrain_material(const std::optional<qorv_json::Value>& material);
}  // namespace prepared

}  // namespace qorv_arena_data
