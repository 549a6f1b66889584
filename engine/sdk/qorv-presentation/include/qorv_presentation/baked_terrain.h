#pragma once
// BakedTerrainGeometry: a validated baked terrain grid (heights, normals, the
// fixed two-triangle topology and an optional material), read from its
// "QVBT0001" residency bytes on a residency worker and shared by reference
// count into presentation frames. Its lists are immutable and atomically
// counted, so a geometry built on a worker may be shared on the main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_presentation/residency_status.h"

namespace qorv_presentation {

template <typename T>
using SharedList = std::shared_ptr<const std::vector<T>>;

inline constexpr std::size_t kTerrainHeaderBytes = 132;
inline constexpr std::size_t kMaxTerrainBytes = 67108864;
inline constexpr std::uint64_t kMaxTerrainVertices = 262144;
inline constexpr std::uint64_t kMaxTerrainCells = 262144;

enum class BakedTerrainMaterialKind : std::uint32_t { None = 0, Weights = 1, Textured = 2 };

struct BakedTerrainMaterial {
  BakedTerrainMaterialKind kind = BakedTerrainMaterialKind::None;
  SharedList<std::uint8_t> weights;     // kinds Weights and Textured: 4 bytes per vertex
  std::uint64_t texel_pitch = 0;        // Textured: 1000
  std::uint32_t texture_width = 0;      // Textured: 2 to 4096
  std::uint32_t texture_height = 0;
  SharedList<std::uint8_t> texture;     // Textured: 3 bytes per texel, row by row
};

struct BakedTerrainDescriptor {
  BakedTerrainMaterial material;
  std::array<char, 64> digest{};        // lower-case hexadecimal
  SharedList<std::int32_t> heights;     // one per vertex, row by row
  SharedList<std::int16_t> normal_x;
  SharedList<std::int16_t> normal_y;
  SharedList<std::int16_t> normal_z;
  SharedList<std::uint32_t> indices;    // six per cell
  std::array<std::int64_t, 2> origin{}; // multiples of 1000 when textured
  std::int64_t cell_spacing = 1;        // greater than 0
  std::uint32_t columns = 0;            // at least 2
  std::uint32_t rows = 0;
  std::int32_t min_height = 0;          // the heights' real extremes
  std::int32_t max_height = 0;

  std::uint64_t vertices() const { return std::uint64_t(columns) * rows; }
  std::uint64_t cells() const {
    return columns == 0 || rows == 0 ? 0 : std::uint64_t(columns - 1) * (rows - 1);
  }
};

// True when `indices` holds the fixed topology of a columns × rows grid: for
// the cell at (r, c) with b = r × columns + c, the six indices b, b + columns,
// b + 1, b + 1, b + columns, b + columns + 1.
bool valid_topology(std::span<const std::uint32_t> indices, std::uint32_t columns, std::uint32_t rows);
// True when the descriptor's material meets its kind's rules.
bool valid_material(const BakedTerrainDescriptor& descriptor, std::uint64_t vertices);

class BakedTerrainGeometry {
 public:
  // The descriptor as a geometry, or none when it breaks a rule.
  static std::optional<BakedTerrainGeometry> try_new(BakedTerrainDescriptor descriptor);
  // Reads "QVBT0001" residency bytes, polling `cancel` first and then before
  // each list and once per 1,024 elements.
  static std::expected<BakedTerrainGeometry, ResidencyStatus> from_residency_bytes_cancellable(
      std::span<const std::uint8_t> bytes, Cancellation cancel);

  const BakedTerrainDescriptor& descriptor() const { return descriptor_; }
  std::string_view digest() const { return {descriptor_.digest.data(), descriptor_.digest.size()}; }

 private:
  explicit BakedTerrainGeometry(BakedTerrainDescriptor d) : descriptor_(std::move(d)) {}
  BakedTerrainDescriptor descriptor_;
};

}  // namespace qorv_presentation
