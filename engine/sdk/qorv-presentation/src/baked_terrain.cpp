/*
 * Reads baked terrain from its binary form and admits it only when the whole grid is consistent.
 * from_residency_bytes_cancellable checks the header and exact size, reads the arrays in stored
 * order into a descriptor, and passes that to try_new. try_new checks the digest, heights,
 * normals, topology and material, so a descriptor built elsewhere meets the same rules as a loaded
 * one. Decoding can stop early through the Cancellation, with a status distinct from Invalid.
 */
#include "qorv_presentation/baked_terrain.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "qorv_presentation/residency_bytes.h"
#include "veva_varu/utf8.h"

namespace qorv_presentation {
namespace {

constexpr char kBakedTerrainMagic[8] = {'Q', 'V', 'B', 'T', '0', '0', '0', '1'};

template <typename T>
T load(std::span<const std::uint8_t> bytes, std::size_t at) {
  return little_endian::load<T>(bytes.data() + at);
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

template <typename T>
bool has_length(const SharedList<T>& list, std::uint64_t length) {
  // A null list fails even when the expected length is zero, so callers may dereference a list
  // that passed.
  return list != nullptr && list->size() == length;
}

}  // namespace

// Accepts exactly one index order, not just equivalent triangles, so code that derives cells from
// index positions can rely on it.
bool valid_topology(std::span<const std::uint32_t> indices, std::uint32_t columns, std::uint32_t rows) {
  if (columns < 2 || rows < 2) return false;
  // Widening to 64 bits before multiplying keeps large grids from wrapping. Matching the length
  // here also keeps indices[at++] in bounds.
  if (indices.size() != std::uint64_t(columns - 1) * (rows - 1) * 6) return false;
  std::size_t at = 0;
  for (std::uint32_t r = 0; r + 1 < rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < columns; ++c) {
      const std::uint32_t b = r * columns + c;
      // Two triangles share the edge from b + 1 to b + columns. With 3 columns, the cell at row 1,
      // column 0 has b = 3 and must read 3, 6, 4, 4, 6, 7.
      const std::uint32_t expected[6] = {b, b + columns, b + 1, b + 1, b + columns, b + columns + 1};
      for (const std::uint32_t e : expected) {
        if (indices[at++] != e) return false;
      }
    }
  }
  return true;
}

bool valid_material(const BakedTerrainDescriptor& d, std::uint64_t vertices) {
  const BakedTerrainMaterial& m = d.material;
  switch (m.kind) {
    case BakedTerrainMaterialKind::None: return true;
    case BakedTerrainMaterialKind::Weights: return has_length(m.weights, vertices * 4);
    case BakedTerrainMaterialKind::Textured: break;
    // Catches enum values outside the three named kinds.
    default: return false;
  }
  if (!has_length(m.weights, vertices * 4) || m.texel_pitch != 1000) return false;
  // The remainder test also works for negative origins: -2000 passes, while -1500 leaves -500 and
  // fails.
  if (d.origin[0] % 1000 != 0 || d.origin[1] % 1000 != 0) return false;
  if (m.texture_width < 2 || m.texture_width > 4096 || m.texture_height < 2 || m.texture_height > 4096) return false;
  // (columns - 1) × spacing must equal (width - 1) × 1000, and likewise for
  // rows, without overflow.
  __int128 const grid_x = __int128(d.columns - 1) * d.cell_spacing;
  __int128 const grid_y = __int128(d.rows - 1) * d.cell_spacing;
  // Grid and texture must span the same distance. For example, 5 columns at spacing 2000 cover
  // 8000, which needs a texture 9 texels wide, since (9 - 1) × 1000 is 8000.
  if (grid_x != __int128(m.texture_width - 1) * 1000 || grid_y != __int128(m.texture_height - 1) * 1000) return false;
  const std::uint64_t texels = std::uint64_t(m.texture_width) * m.texture_height;
  if (!has_length(m.texture, texels * 3)) return false;
  for (std::uint64_t t = 0; t < texels; ++t) {
    // The third byte of each three-byte texel must be at least 160; a single lower one refuses the
    // terrain.
    if ((*m.texture)[t * 3 + 2] < 160) return false;
  }
  return true;
}

std::optional<BakedTerrainGeometry> BakedTerrainGeometry::try_new(BakedTerrainDescriptor d) {
  for (const char c : d.digest) {
    if (!lower_hex(c)) return std::nullopt;
  }
  if (d.cell_spacing <= 0 || d.columns < 2 || d.rows < 2 || d.max_height < d.min_height) return std::nullopt;
  const std::uint64_t vertices = d.vertices();
  const std::uint64_t cells = d.cells();
  // Bounding both counts first keeps the multiplications and loops below small.
  if (vertices > kMaxTerrainVertices || cells > kMaxTerrainCells) return std::nullopt;
  if (!has_length(d.heights, vertices) || !has_length(d.normal_x, vertices) || !has_length(d.normal_y, vertices) ||
      !has_length(d.normal_z, vertices) || !has_length(d.indices, cells * 6)) {
    return std::nullopt;
  }
  const auto [low, high] = std::minmax_element(d.heights->begin(), d.heights->end());
  // The declared range must be exact, not merely wide enough: heights 3, 7 and 5 need a minimum of
  // 3 and a maximum of 7.
  if (*low != d.min_height || *high != d.max_height) return std::nullopt;
  for (std::uint64_t v = 0; v < vertices; ++v) {
    const std::int16_t x = (*d.normal_x)[v], y = (*d.normal_y)[v], z = (*d.normal_z)[v];
    // Leaving out -32768 keeps each component symmetric around zero, within ±32767. An all-zero
    // normal has no direction.
    if (x == -32768 || y == -32768 || z == -32768 || (x == 0 && y == 0 && z == 0)) return std::nullopt;
  }
  if (!valid_topology(*d.indices, d.columns, d.rows) || !valid_material(d, vertices)) return std::nullopt;
  return BakedTerrainGeometry(std::move(d));
}

std::expected<BakedTerrainGeometry, ResidencyStatus> BakedTerrainGeometry::from_residency_bytes_cancellable(
    std::span<const std::uint8_t> bytes, Cancellation cancel) {
  const auto invalid = std::unexpected(ResidencyStatus::Invalid);
  if (cancel.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
  // The lower bound must hold before any header field is read, because load does no bounds check
  // of its own.
  if (bytes.size() < kTerrainHeaderBytes || bytes.size() > kMaxTerrainBytes) return invalid;
  if (std::memcmp(bytes.data(), kBakedTerrainMagic, sizeof kBakedTerrainMagic) != 0) return invalid;
  const std::string_view digest(reinterpret_cast<const char*>(bytes.data()) + 8, 64);
  if (!veva_varu::utf8::is_valid(digest)) return invalid;
  BakedTerrainDescriptor d;
  d.origin = {load<std::int64_t>(bytes, 72), load<std::int64_t>(bytes, 80)};
  d.cell_spacing = load<std::int64_t>(bytes, 88);
  d.columns = load<std::uint32_t>(bytes, 96);
  d.rows = load<std::uint32_t>(bytes, 100);
  d.min_height = load<std::int32_t>(bytes, 104);
  d.max_height = load<std::int32_t>(bytes, 108);
  const std::uint32_t kind = load<std::uint32_t>(bytes, 112);
  // This eight-byte field starts at offset 116, which is not a multiple of eight; load assembles
  // it byte by byte, so alignment does not matter.
  const std::uint64_t texel_pitch = load<std::uint64_t>(bytes, 116);
  const std::uint32_t texture_width = load<std::uint32_t>(bytes, 124);
  const std::uint32_t texture_height = load<std::uint32_t>(bytes, 128);
  if (d.columns < 2 || d.rows < 2 || kind > 2) return invalid;
  const std::uint64_t vertices = d.vertices();
  const std::uint64_t cells = d.cells();
  if (vertices > kMaxTerrainVertices || cells > kMaxTerrainCells) return invalid;
  std::uint64_t texture_bytes = 0;
  // Only kind 2 uses the texture fields. Other kinds must store zeros there, so leftover values
  // are refused instead of being silently dropped.
  if (kind == 2) {
    if (texture_width < 2 || texture_width > 4096 || texture_height < 2 || texture_height > 4096) return invalid;
    texture_bytes = std::uint64_t(texture_width) * texture_height * 3;
  } else if (texel_pitch != 0 || texture_width != 0 || texture_height != 0) {
    return invalid;
  }
  // Ten bytes are a four-byte height and three two-byte normal components; kinds 1 and 2 add four
  // weight bytes.
  const std::uint64_t per_vertex = kind == 0 ? 10 : 14;
  // Both missing and trailing bytes fail. A 2 by 2 grid of kind 0 needs 4 × 10 + 1 × 24 = 64 bytes
  // after the header.
  if (bytes.size() != kTerrainHeaderBytes + vertices * per_vertex + cells * 24 + texture_bytes) return invalid;

  // The reads below must follow the stored order: heights, the three normal arrays, indices,
  // weights, texture. Swapping nx and ny would still succeed but exchange the components.
  Reader reader(bytes.subspan(kTerrainHeaderBytes), cancel);
  auto heights = reader.array<std::int32_t>(vertices);
  if (!heights) return std::unexpected(heights.error());
  auto nx = reader.array<std::int16_t>(vertices);
  if (!nx) return std::unexpected(nx.error());
  auto ny = reader.array<std::int16_t>(vertices);
  if (!ny) return std::unexpected(ny.error());
  auto nz = reader.array<std::int16_t>(vertices);
  if (!nz) return std::unexpected(nz.error());
  auto indices = reader.array<std::uint32_t>(cells * 6);
  if (!indices) return std::unexpected(indices.error());
  d.material.kind = static_cast<BakedTerrainMaterialKind>(kind);
  if (kind != 0) {
    auto weights = reader.bytes(vertices * 4);
    if (!weights) return std::unexpected(weights.error());
    d.material.weights = std::move(*weights);
  }
  if (kind == 2) {
    auto texture = reader.bytes(texture_bytes);
    if (!texture) return std::unexpected(texture.error());
    d.material.texture = std::move(*texture);
    d.material.texel_pitch = texel_pitch;
    d.material.texture_width = texture_width;
    d.material.texture_height = texture_height;
  }
  std::memcpy(d.digest.data(), digest.data(), digest.size());
  d.heights = std::move(*heights);
  d.normal_x = std::move(*nx);
  d.normal_y = std::move(*ny);
  d.normal_z = std::move(*nz);
  d.indices = std::move(*indices);
  // try_new takes no Cancellation, so this last validation runs to its end once the arrays are
  // read.
  auto geometry = try_new(std::move(d));
  if (!geometry) return invalid;
  return std::move(*geometry);
}

}  // namespace qorv_presentation
