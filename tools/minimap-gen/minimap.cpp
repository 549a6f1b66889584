#include "minimap.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/numeric.h"

namespace minimap_gen {
namespace {

using qorv_arena_data::ArenaModuleLayer;
using qorv_arena_data::ArenaSocketKind;

// Colours, 0xRRGGBBAA.
constexpr std::uint32_t kBackground = 0x0A1016FFu;
constexpr std::uint32_t kFloor = 0x111C26FFu;
constexpr std::uint32_t kSectorLine = 0x1C2B38FFu;
constexpr std::uint32_t kPlatform = 0x223240FFu;
constexpr std::uint32_t kRaisedPlatform = 0x2F4456FFu;
constexpr std::uint32_t kDecoration = 0x1A2733FFu;
constexpr std::uint32_t kCover = 0x4C5E6CFFu;
constexpr std::uint32_t kStructure = 0x3B4D5EFFu;
constexpr std::uint32_t kBoundary = 0x7D8E9AFFu;
constexpr std::uint32_t kRelay = 0x5CC8E8FFu;
constexpr std::uint32_t kPowerCore = 0xF2C14EFFu;
constexpr std::uint32_t kUtility = 0x97A6B0FFu;
// A hangar's module and its marker, per team slot: team A, team B, other.
constexpr std::array<std::uint32_t, 3> kHangarModule = {0x0E5A2AFFu, 0x6A1B14FFu, 0x3B4D5EFFu};
constexpr std::array<std::uint32_t, 3> kHangarMarker = {0x0AF238FFu, 0xFF1209FFu, 0xD8E0E6FFu};

// Shapes' radii in quarter pixels.
constexpr std::int64_t kSocketOuter = 14;  // 3.5 pixels
constexpr std::int64_t kRelayInner = 8;    // 2 pixels
constexpr std::int64_t kUtilityRadius = 8;
constexpr std::int64_t kHangarOuter = 20;  // 5 pixels
constexpr std::int64_t kHangarInner = 6;   // 1.5 pixels, the marker's dark core

// A sector of the grid reference is five cells.
constexpr std::uint64_t kSectorCells = 5;
// Beyond this many metres a side the quarter-pixel numerators would leave
// 64 bits.
constexpr std::uint64_t kMaxExtent = std::uint64_t{1} << 40;

// The image positions of a world axis, in quarter pixels times the axis's
// extent: `scale` quarter pixels span the arena from `margin` quarter pixels
// in (times the extent), in the direction of the world axis or against it.
// Pixel k's span is [4k, 4k + 4] quarter pixels, its centre 4k + 2.
struct Axis {
  std::int64_t extent = 0;  // metres
  std::int64_t scale = 0;   // quarter pixels across the arena: 1110 (277.5) or 630 (157.5)
  std::int64_t margin = 45;  // quarter pixels before the arena: 11.25
  bool reversed = false;

  // The numerator of world coordinate `w`, clamped to the arena.
  std::int64_t at(std::int64_t w) const {
    const std::int64_t c = std::clamp<std::int64_t>(w, 0, extent);
    return scale * (reversed ? extent - c : c) + margin * extent;
  }
  std::int64_t centre(int pixel) const { return (4 * std::int64_t{pixel} + 2) * extent; }
  bool spans(int pixel, std::int64_t n) const {
    return 4 * std::int64_t{pixel} * extent <= n && n <= (4 * std::int64_t{pixel} + 4) * extent;
  }
  // The pixel centre's distance from `n`, in quarter pixels.
  double offset(int pixel, std::int64_t n) const {
    return veva_varu::numeric::i64_to_f64(centre(pixel) - n) / veva_varu::numeric::i64_to_f64(extent);
  }
};

class Canvas {
 public:
  Canvas(Side side, std::int64_t extent_x, std::int64_t extent_z)
      : rgba_(static_cast<std::size_t>(kWidth) * kHeight * 4),
        // Across: world z; down: world x. Team A looks from low x (its base at
        // the bottom) towards high x; team B the other way.
        across_{extent_z, 1110, 45, side == Side::TeamB},
        down_{extent_x, 630, 45, side == Side::TeamA} {}

  void fill(std::uint32_t colour) {
    for (int j = 0; j < kHeight; ++j) {
      for (int i = 0; i < kWidth; ++i) put(i, j, colour);
    }
  }

  // Every pixel whose centre lies in the world rectangle (edges included).
  void rectangle(std::int64_t x0, std::int64_t x1, std::int64_t z0, std::int64_t z1, std::uint32_t colour) {
    const auto [c0, c1] = std::minmax({across_.at(z0), across_.at(z1)});
    const auto [r0, r1] = std::minmax({down_.at(x0), down_.at(x1)});
    for (int j = 0; j < kHeight; ++j) {
      const std::int64_t row = down_.centre(j);
      if (row < r0 || row > r1) continue;
      for (int i = 0; i < kWidth; ++i) {
        const std::int64_t column = across_.centre(i);
        if (column >= c0 && column <= c1) put(i, j, colour);
      }
    }
  }

  // A line one pixel wide across the arena at world x = `x` (every pixel
  // whose span holds it: two where it falls on a pixel edge).
  void line_at_x(std::int64_t x, std::uint32_t colour) {
    const std::int64_t n = down_.at(x);
    const auto [c0, c1] = std::minmax({across_.at(0), across_.at(across_.extent)});
    for (int j = 0; j < kHeight; ++j) {
      if (!down_.spans(j, n)) continue;
      for (int i = 0; i < kWidth; ++i) {
        const std::int64_t column = across_.centre(i);
        if (column >= c0 && column <= c1) put(i, j, colour);
      }
    }
  }
  void line_at_z(std::int64_t z, std::uint32_t colour) {
    const std::int64_t n = across_.at(z);
    const auto [r0, r1] = std::minmax({down_.at(0), down_.at(down_.extent)});
    for (int i = 0; i < kWidth; ++i) {
      if (!across_.spans(i, n)) continue;
      for (int j = 0; j < kHeight; ++j) {
        const std::int64_t row = down_.centre(j);
        if (row >= r0 && row <= r1) put(i, j, colour);
      }
    }
  }

  // Every pixel whose centre lies more than `inner` and at most `outer`
  // quarter pixels from the map pixel of (x, z), clamped to the arena;
  // `inner` below 0 fills the disc.
  void ring(std::int64_t x, std::int64_t z, std::int64_t inner, std::int64_t outer, std::uint32_t colour) {
    const std::int64_t cx = across_.at(z);
    const std::int64_t cy = down_.at(x);
    const double in = veva_varu::numeric::i64_to_f64(inner);
    const double out = veva_varu::numeric::i64_to_f64(outer);
    for (int j = 0; j < kHeight; ++j) {
      const double dy = down_.offset(j, cy);
      if (dy * dy > out * out) continue;
      for (int i = 0; i < kWidth; ++i) {
        const double dx = across_.offset(i, cx);
        const double d2 = dx * dx + dy * dy;
        if (d2 <= out * out && (inner < 0 || d2 > in * in)) put(i, j, colour);
      }
    }
  }

  std::vector<std::uint8_t> take() { return std::move(rgba_); }

 private:
  void put(int i, int j, std::uint32_t colour) {
    std::uint8_t* p = &rgba_[(static_cast<std::size_t>(j) * kWidth + static_cast<std::size_t>(i)) * 4];
    p[0] = static_cast<std::uint8_t>(colour >> 24);
    p[1] = static_cast<std::uint8_t>(colour >> 16);
    p[2] = static_cast<std::uint8_t>(colour >> 8);
    p[3] = static_cast<std::uint8_t>(colour);
  }

  std::vector<std::uint8_t> rgba_;
  Axis across_;
  Axis down_;
};

std::size_t team_index(std::string_view team_slot) {
  if (team_slot == "team-a") return 0;
  if (team_slot == "team-b") return 1;
  return 2;
}

std::uint32_t layer_colour(ArenaModuleLayer layer) {
  switch (layer) {
    case ArenaModuleLayer::Platform: return kPlatform;
    case ArenaModuleLayer::Decoration: return kDecoration;
    case ArenaModuleLayer::Cover: return kCover;
    case ArenaModuleLayer::Structures: return kStructure;
    case ArenaModuleLayer::Boundary: return kBoundary;
  }
  return kStructure;
}

// The world rectangle a module's footprint covers (a quarter turn swaps its
// sides), cut to the arena; none when nothing of it lies inside.
struct Footprint {
  std::int64_t x0, x1, z0, z1;
};
std::optional<Footprint> footprint(const qorv_arena_data::ArenaModule& module, std::uint64_t tile,
                                   std::int64_t extent_x, std::int64_t extent_z) {
  const bool odd = (module.rotation_quarter_turns & 1u) != 0;
  const __int128 across_x = __int128{odd ? module.footprint_height_cells : module.footprint_width_cells} * tile;
  const __int128 across_z = __int128{odd ? module.footprint_width_cells : module.footprint_height_cells} * tile;
  const __int128 x0 = std::max<__int128>(module.world_x, 0);
  const __int128 z0 = std::max<__int128>(module.world_z, 0);
  const __int128 x1 = std::min<__int128>(module.world_x + across_x, extent_x);
  const __int128 z1 = std::min<__int128>(module.world_z + across_z, extent_z);
  if (x1 <= x0 || z1 <= z0) return std::nullopt;
  return Footprint{static_cast<std::int64_t>(x0), static_cast<std::int64_t>(x1), static_cast<std::int64_t>(z0),
                   static_cast<std::int64_t>(z1)};
}

}  // namespace

std::string_view side_name(Side side) { return side == Side::TeamA ? "team-a" : "team-b"; }

std::expected<std::vector<std::uint8_t>, std::string> draw(const qorv_arena_data::PreparedArenaData& arena,
                                                           Side side) {
  const std::uint64_t tile = arena.tile_size;
  const std::uint64_t extent_x = std::uint64_t{arena.grid_width} * tile;
  const std::uint64_t extent_z = std::uint64_t{arena.grid_height} * tile;
  if (extent_x == 0 || extent_z == 0) return std::unexpected("the arena grid has no extent");
  if (extent_x > kMaxExtent || extent_z > kMaxExtent) {
    return std::unexpected("the arena grid is larger than the minimap can draw");
  }
  const auto ex = static_cast<std::int64_t>(extent_x);
  const auto ez = static_cast<std::int64_t>(extent_z);
  Canvas canvas(side, ex, ez);

  canvas.fill(kBackground);
  canvas.rectangle(0, ex, 0, ez, kFloor);

  // Modules, floor layers first; a raised platform lighter, a hangar's
  // module in its team's colour.
  std::vector<std::optional<std::size_t>> hangar_team(arena.modules.size());
  for (const qorv_arena_data::ArenaHangar& hangar : arena.hangars) {
    if (hangar.module_index < hangar_team.size()) hangar_team[hangar.module_index] = team_index(hangar.team_slot);
  }
  constexpr std::array<ArenaModuleLayer, 5> kLayerOrder = {ArenaModuleLayer::Platform, ArenaModuleLayer::Decoration,
                                                           ArenaModuleLayer::Cover, ArenaModuleLayer::Structures,
                                                           ArenaModuleLayer::Boundary};
  for (const ArenaModuleLayer layer : kLayerOrder) {
    // The grid reference's sectors, over the floor and under what stands on
    // it.
    if (layer == ArenaModuleLayer::Cover) {
      const std::uint64_t sector = tile * kSectorCells;
      for (std::uint64_t x = sector; x < extent_x; x += sector) {
        canvas.line_at_x(static_cast<std::int64_t>(x), kSectorLine);
      }
      for (std::uint64_t z = sector; z < extent_z; z += sector) {
        canvas.line_at_z(static_cast<std::int64_t>(z), kSectorLine);
      }
    }
    for (std::size_t m = 0; m < arena.modules.size(); ++m) {
      const qorv_arena_data::ArenaModule& module = arena.modules[m];
      if (module.layer != layer) continue;
      const std::optional<Footprint> area = footprint(module, tile, ex, ez);
      if (!area) continue;
      std::uint32_t colour = layer_colour(layer);
      if (layer == ArenaModuleLayer::Platform && module.world_y > 0) colour = kRaisedPlatform;
      if (hangar_team[m]) colour = kHangarModule[*hangar_team[m]];
      canvas.rectangle(area->x0, area->x1, area->z0, area->z1, colour);
    }
  }

  // Sockets; a hangar's root socket is its hangar's marker.
  for (const qorv_arena_data::ArenaSocket& socket : arena.sockets) {
    switch (socket.kind) {
      case ArenaSocketKind::Relay:
        canvas.ring(socket.world_x, socket.world_z, kRelayInner, kSocketOuter, kRelay);
        break;
      case ArenaSocketKind::PowerCore:
        canvas.ring(socket.world_x, socket.world_z, -1, kSocketOuter, kPowerCore);
        break;
      case ArenaSocketKind::Utility:
        canvas.ring(socket.world_x, socket.world_z, -1, kUtilityRadius, kUtility);
        break;
      case ArenaSocketKind::HangarRoot: break;
    }
  }

  // Hangars at their objective, else at their root socket.
  for (const qorv_arena_data::ArenaHangar& hangar : arena.hangars) {
    std::optional<std::array<std::int64_t, 2>> at;
    if (hangar.compiled_objective_world_x && hangar.compiled_objective_world_z) {
      at = std::array<std::int64_t, 2>{*hangar.compiled_objective_world_x, *hangar.compiled_objective_world_z};
    } else if (hangar.root_socket_index < arena.sockets.size()) {
      const qorv_arena_data::ArenaSocket& root = arena.sockets[hangar.root_socket_index];
      at = std::array<std::int64_t, 2>{root.world_x, root.world_z};
    }
    if (!at) continue;
    const std::size_t team = team_index(hangar.team_slot);
    canvas.ring((*at)[0], (*at)[1], -1, kHangarOuter, kHangarMarker[team]);
    canvas.ring((*at)[0], (*at)[1], -1, kHangarInner, kHangarModule[team]);
  }
  return canvas.take();
}

std::vector<std::uint8_t> png(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* sink = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* begin = static_cast<const std::uint8_t*>(data);
        sink->insert(sink->end(), begin, begin + size);
      },
      &bytes, kWidth, kHeight, 4, rgba.data(), kWidth * 4);
  return bytes;
}

std::string unusable_id(std::string_view id) {
  if (id.empty()) return "the arena id is empty";
  if (id.find('/') != std::string_view::npos) return "the arena id \"" + std::string(id) + "\" holds a '/'";
  if (id.front() == '.') return "the arena id \"" + std::string(id) + "\" begins with '.'";
  return {};
}

}  // namespace minimap_gen
