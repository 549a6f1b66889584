/*
 * Checks and converts the terrain products of an arena document: an optional primary product and
 * an optional list of patches. Validation compares array lengths with the sample grid and returns
 * summed vertex and index counts, leaving the array elements unread. Preparation converts the
 * elements, domains, digests and optional material into typed records, with the primary ahead of
 * the patches. The rules on patch lists, such as the need for a primary and the limit on products,
 * are enforced in validation and not repeated in preparation.
 */
#include "qorv_arena_data/terrain.h"

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/base64.h"
#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena {
namespace {

// Counts the primary and the patches together, which leaves room for at most 31 patches.
constexpr std::size_t kMaximumTerrainProducts = 32;

// One array of the render object: present and of `length` elements.
ArenaResult<void> render_array(const qorv_json::Value& render, const char* key, std::uint64_t length) {
  Entries array;
  ARENA_ASSIGN(array, required_array(render, key));
  if (array.size() != length) return refuse("runtime terrain render array length is invalid");
  return {};
}

// What one product adds to the document totals: one vertex per grid sample and one index per
// element of the triangle array.
struct ProductCounts {
  std::uint64_t vertices = 0;
  std::uint64_t indices = 0;
};

// Takes the render domain's sample counts as the reference and measures the render arrays, the
// collision domain and the collision heights against them. A grid of 65 by 33 samples therefore
// needs 2145 elements in each height and normal array.
ArenaResult<ProductCounts> validate_product(const qorv_json::Value& product) {
  if (!product.is_object()) return refuse("runtime terrain product must be an object");
  qorv_json::Value render;
  qorv_json::Value collision;
  qorv_json::Value render_domain;
  ARENA_ASSIGN(render, required_object(product, "render"));
  ARENA_ASSIGN(collision, required_object(product, "collision"));
  ARENA_ASSIGN(render_domain, required_object(render, "domain"));
  std::uint64_t count_x = 0;
  std::uint64_t count_z = 0;
  ARENA_ASSIGN(count_x, required_positive(render_domain, "sampleCountX"));
  ARENA_ASSIGN(count_z, required_positive(render_domain, "sampleCountZ"));
  std::uint64_t samples = 0;
  // Must come before the length checks, because a wrapped product could match arrays far too short
  // for the grid.
  if (__builtin_mul_overflow(count_x, count_z, &samples)) return refuse("runtime terrain vertex count overflows");
  for (const char* key : {"heightsMillimeters", "normalXSnorm16", "normalYSnorm16", "normalZSnorm16"}) {
    ARENA_TRY(render_array(render, key, samples));
  }
  Entries triangles;
  ARENA_ASSIGN(triangles, required_array(render, "triangleIndices"));
  // Three indices make a triangle, so a remainder would mean an incomplete one. An empty array
  // passes.
  if (triangles.size() % 3 != 0) return refuse("runtime terrain triangle index count is invalid");
  qorv_json::Value collision_domain;
  ARENA_ASSIGN(collision_domain, required_object(collision, "domain"));
  constexpr std::string_view kDisagree = "runtime terrain render and collision domains disagree";
  std::uint64_t collision_x = 0;
  // Zero is readable here but cannot pass, as the render count is known to be positive; it is
  // reported as a disagreement between the domains.
  ARENA_ASSIGN(collision_x, required_nonnegative(collision_domain, "sampleCountX"));
  if (collision_x != count_x) return refuse(kDisagree);
  std::uint64_t collision_z = 0;
  ARENA_ASSIGN(collision_z, required_nonnegative(collision_domain, "sampleCountZ"));
  if (collision_z != count_z) return refuse(kDisagree);
  Entries heights;
  ARENA_ASSIGN(heights, required_array(collision, "heightsMillimeters"));
  // The collision half carries its own heights. Their number must match the render grid, while
  // their values are not compared.
  if (heights.size() != samples) return refuse(kDisagree);
  return ProductCounts{samples, triangles.size()};
}

}  // namespace

// Gathers the primary and the patches into one list so that both go through the same checks. A
// document with neither succeeds with a product count of zero.
ArenaResult<TerrainProductSummary> validate_terrain_products(const qorv_json::Value& document) {
  std::vector<qorv_json::Value> products;
  // The limit applied to the patches below keeps the list within this reservation, so the pushes
  // do not reallocate.
  products.reserve(kMaximumTerrainProducts);
  const std::optional<qorv_json::Value> primary = document.find("terrainGeometry");
  if (primary) products.push_back(*primary);
  if (const std::optional<qorv_json::Value> patches = document.find("terrainGeometryPatches")) {
    if (!patches->is_array()) return refuse("runtime arena optional array field is invalid");
    // A document without patches has to omit the member; an empty list is refused.
    if (patches->items().empty()) return refuse("runtime terrain patch list must not be empty");
    if (!primary) return refuse("runtime terrain patches require a primary product");
    // Exactly one product is in the list at this point, because a missing primary was refused just
    // above, so the subtraction gives 31 and cannot wrap.
    if (patches->items().size() > kMaximumTerrainProducts - products.size()) {
      return refuse("runtime terrain product count exceeds the safe range");
    }
    for (const qorv_json::Value patch : patches->items()) products.push_back(patch);
  }
  TerrainProductSummary summary;
  for (const qorv_json::Value& product : products) {
    ProductCounts counts;
    ARENA_ASSIGN(counts, validate_product(product));
    // The builtin stores the wrapped sum even when it reports overflow, so the summary must not be
    // used after a failure; returning the error discards it.
    if (__builtin_add_overflow(summary.vertex_count, counts.vertices, &summary.vertex_count)) {
      return refuse("runtime terrain vertex count overflows");
    }
    if (__builtin_add_overflow(summary.index_count, counts.indices, &summary.index_count)) {
      return refuse("runtime terrain index count overflows");
    }
  }
  summary.product_count = products.size();
  return summary;
}

}  // namespace arena

namespace prepared {

using namespace tables;

// Shared by the render and collision halves, which gives both the same field widths. Positions and
// spacing are read as 64-bit values and sample counts as unsigned 32-bit.
ArenaResult<ArenaTerrainDomain> prepare_terrain_domain(const qorv_json::Value& domain) {
  ArenaTerrainDomain out;
  ARENA_ASSIGN(out.origin_x_millimeters, required_i64(domain, "originXMillimeters"));
  ARENA_ASSIGN(out.origin_z_millimeters, required_i64(domain, "originZMillimeters"));
  ARENA_ASSIGN(out.sample_spacing_millimeters, required_i64(domain, "sampleSpacingMillimeters"));
  ARENA_ASSIGN(out.sample_count_x, required_u32(domain, "sampleCountX"));
  ARENA_ASSIGN(out.sample_count_z, required_u32(domain, "sampleCountZ"));
  return out;
}

// Distinguishes three outcomes: an absent material is a success holding an empty optional, a
// malformed one is an error, and a valid one is a filled optional.
ArenaResult<std::optional<ArenaTerrainMaterial>> prepare_terrain_material(const std::optional<qorv_json::Value>& material) {
  if (!material) return std::optional<ArenaTerrainMaterial>();
  if (!material->is_object()) return refuse("runtime terrain material must be an object");
  ArenaTerrainMaterial out;
  std::string_view base;
  ARENA_ASSIGN(base, required_string(*material, "baseColorRoughnessRgba8Base64"));
  ARENA_ASSIGN(out.base_color_roughness_rgba8, decode_base64(base));
  std::string_view version;
  ARENA_ASSIGN(version, required_string(*material, "materialVersion"));
  // Version 1 returns before the normal and detail members are read, so if a version 1 material
  // carries them they are ignored and the matching fields keep their initial state.
  if (version == "terrain-material-v1") {
    out.version = ArenaTerrainMaterial::Version::Version1;
    return std::optional<ArenaTerrainMaterial>(std::move(out));
  }
  // From here on the material is version 2, for which the normal data and the three detail members
  // are all required.
  if (version != "terrain-material-v2") return refuse("runtime terrain material version is unsupported");
  out.version = ArenaTerrainMaterial::Version::Version2;
  std::string_view normals;
  ARENA_ASSIGN(normals, required_string(*material, "normalXYAoRgb8Base64"));
  ARENA_ASSIGN(out.normal_xy_ao_rgb8, decode_base64(normals));
  ARENA_ASSIGN(out.detail_sample_spacing_millimeters, required_i64(*material, "detailSampleSpacingMillimeters"));
  ARENA_ASSIGN(out.detail_sample_count_x, required_u32(*material, "detailSampleCountX"));
  ARENA_ASSIGN(out.detail_sample_count_z, required_u32(*material, "detailSampleCountZ"));
  return std::optional<ArenaTerrainMaterial>(std::move(out));
}

// Reads one product member by member and stops at the first error. It does not compare array
// lengths with the sample counts; validate_product does that.
ArenaResult<ArenaTerrainProduct> prepare_terrain_product(const qorv_json::Value& product) {
  if (!product.is_object()) return refuse("runtime terrain product must be an object");
  qorv_json::Value render;
  qorv_json::Value collision;
  ARENA_ASSIGN(render, required_object(product, "render"));
  ARENA_ASSIGN(collision, required_object(product, "collision"));
  ArenaTerrainProduct out;
  ARENA_ASSIGN(out.product_version, required_u32(product, "productVersion"));
  ARENA_ASSIGN(out.kernel_version, required_string(product, "kernelVersion"));
  // The digests are taken as text; no hash is computed at this point.
  ARENA_ASSIGN(out.source_graph_sha256, required_string(product, "sourceGraphSha256"));
  ARENA_ASSIGN(out.render_sha256, required_string(product, "renderSha256"));
  ARENA_ASSIGN(out.collision_sha256, required_string(product, "collisionSha256"));
  qorv_json::Value render_domain;
  ARENA_ASSIGN(render_domain, required_object(render, "domain"));
  ARENA_ASSIGN(out.render.domain, prepare_terrain_domain(render_domain));
  // The material is looked up on the product itself, although it is stored in the render half. A
  // missing member reaches prepare_terrain_material as an empty optional.
  ARENA_ASSIGN(out.render.material, prepare_terrain_material(product.find("material")));
  ARENA_ASSIGN(out.render.heights_millimeters, detail::with_array(render, "heightsMillimeters", prepare_i32_array));
  // Normal components go through the 16-bit reader, while the heights use 32 bits.
  ARENA_ASSIGN(out.render.normal_x_snorm16, detail::with_array(render, "normalXSnorm16", prepare_i16_array));
  ARENA_ASSIGN(out.render.normal_y_snorm16, detail::with_array(render, "normalYSnorm16", prepare_i16_array));
  ARENA_ASSIGN(out.render.normal_z_snorm16, detail::with_array(render, "normalZSnorm16", prepare_i16_array));
  ARENA_ASSIGN(out.render.triangle_indices, detail::with_array(render, "triangleIndices", prepare_u32_array));
  qorv_json::Value collision_domain;
  ARENA_ASSIGN(collision_domain, required_object(collision, "domain"));
  // Converted from the collision object instead of being copied from the render domain, since
  // validation ties the two together by sample counts and not by origin or spacing.
  ARENA_ASSIGN(out.collision.domain, prepare_terrain_domain(collision_domain));
  ARENA_ASSIGN(out.collision.category_bits, required_u32(collision, "categoryBits"));
  ARENA_ASSIGN(out.collision.minimum_height_millimeters, required_i32(collision, "minimumHeightMillimeters"));
  ARENA_ASSIGN(out.collision.maximum_height_millimeters, required_i32(collision, "maximumHeightMillimeters"));
  ARENA_ASSIGN(out.collision.heights_millimeters, detail::with_array(collision, "heightsMillimeters", prepare_i32_array));
  return out;
}

// Converts all products or returns the first error.
ArenaResult<std::vector<ArenaTerrainProduct>> prepare_terrain_products(const qorv_json::Value& document) {
  // Stays empty when the document has no patches, so the capacity and the loop below need no
  // special case.
  Entries patches;
  if (const std::optional<qorv_json::Value> value = document.find("terrainGeometryPatches")) {
    if (!value->is_array()) return refuse("runtime optional array field is invalid");
    patches = value->items();
  }
  const std::optional<qorv_json::Value> primary = document.find("terrainGeometry");
  std::size_t capacity = patches.size();
  // Adds one slot for the primary; an overflowing count is reported as an allocation failure,
  // because no such array could be reserved.
  if (primary && __builtin_add_overflow(capacity, std::size_t{1}, &capacity)) {
    return detail::out_of_memory("prepared terrain product count overflowed");
  }
  std::vector<ArenaTerrainProduct> products;
  // Reserving the full count up front turns an allocation failure of this vector into an
  // ArenaError and spares the pushes below from reallocating.
  ARENA_TRY(detail::reserve(products, capacity, "prepared terrain product allocation failed"));
  // The primary goes in first, so when it is present it has position 0 and patch n has position n
  // + 1, counting patches from zero.
  if (primary) {
    ArenaTerrainProduct product;
    ARENA_ASSIGN(product, prepare_terrain_product(*primary));
    products.push_back(std::move(product));
  }
  for (const qorv_json::Value& patch : patches) {
    ArenaTerrainProduct product;
    ARENA_ASSIGN(product, prepare_terrain_product(patch));
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace prepared
}  // namespace qorv_arena_data
