// The playtest's start pose: a search of the arena's navigation cells with
// the arena's terrain, support and sweep queries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_game_product/tooling/playtest_start.h"

namespace qorv_game_product::tooling::playtest {
namespace {

namespace cq = qorv_arena_data::collision_query;
using qorv_arena_data::PreparedArenaData;

constexpr float kFootprintHalf = 8.0f;
constexpr float kHeightTolerance = 0.05f;
constexpr std::uint32_t kSupportCategories = 3;
constexpr std::uint32_t kSweepCategories = 15;
constexpr float kObservationDistance = 30.0f;
constexpr float kSweepHalfExtent = 1.25f;
// The ship's hover height above the terrain, and its pilot's eye above that.
constexpr float kHoverHeight = 3.75f;
constexpr float kEyeLift = kHoverHeight + 3.2f;
constexpr float kObservationRise = 10.5f;
constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;

// The cell the default arena starts from, facing -Z.
constexpr std::string_view kDefaultArenaId = "rift-crucible";
constexpr std::uint32_t kDefaultStartRow = 10;
constexpr std::uint32_t kDefaultStartColumn = 17;
constexpr float kDefaultStartYaw = 180.0f;

// A terrain product's sample domain in metres. A negative spacing lays the
// samples out the other way: the domain is the same rectangle.
struct Domain {
  float min_x = 0.0f;
  float min_z = 0.0f;
  float max_x = 0.0f;
  float max_z = 0.0f;

  explicit Domain(const qorv_arena_data::ArenaTerrainDomain& domain) {
    const float spacing = static_cast<float>(domain.sample_spacing_millimeters) / 1000.0f;
    const float origin_x = static_cast<float>(domain.origin_x_millimeters) / 1000.0f;
    const float origin_z = static_cast<float>(domain.origin_z_millimeters) / 1000.0f;
    const auto last = [](std::uint32_t count) { return static_cast<float>(count == 0 ? 0 : count - 1); };
    const float far_x = origin_x + last(domain.sample_count_x) * spacing;
    const float far_z = origin_z + last(domain.sample_count_z) * spacing;
    min_x = std::min(origin_x, far_x);
    max_x = std::max(origin_x, far_x);
    min_z = std::min(origin_z, far_z);
    max_z = std::max(origin_z, far_z);
  }
  float centre_x() const { return (min_x + max_x) / 2.0f; }
  float centre_z() const { return (min_z + max_z) / 2.0f; }
  // The square of half side `margin` around (x, z) lies inside.
  bool holds(float x, float z, float margin) const {
    return x - margin >= min_x && x + margin <= max_x && z - margin >= min_z && z + margin <= max_z;
  }
};

bool cell_bit(const std::vector<std::uint64_t>& words, std::uint32_t words_per_row, std::uint32_t row,
              std::uint32_t column) {
  const std::size_t at = std::size_t{row} * words_per_row + column / 32;
  return at < words.size() && ((words[at] >> (column % 32)) & 1u) != 0;
}

struct Cell {
  float x = 0.0f;
  float z = 0.0f;
  float height = 0.0f;
};

enum class Verdict : std::uint8_t { Passes, Fails, Refused };

// The footprint checks: the cell takes the highest terrain under it, and
// fails without terrain or with a support surface reaching that height.
Verdict ground(const PreparedArenaData& data, cq::ArenaCollisionQueryScratch& scratch, Cell& cell) {
  const auto terrain = scratch.terrain_maximum_height_within(data, cell.x, cell.z, kFootprintHalf, kFootprintHalf);
  if (!terrain) return Verdict::Refused;
  if (!*terrain) return Verdict::Fails;
  cell.height = **terrain;
  cq::ArenaSupportQuery query;
  query.geometry = {cell.x, cell.z, kFootprintHalf, kFootprintHalf};
  query.policy = {kSupportCategories, std::numeric_limits<float>::infinity(), true};
  const auto support = scratch.support_surface_within(data, query);
  if (!support) return Verdict::Refused;
  if (*support && (*support)->top >= cell.height - kHeightTolerance) return Verdict::Fails;
  return Verdict::Passes;
}

// Whether an authored camera volume frames the chase camera of a ship on the
// cell: one that weighs on some point of the cell's footprint at the ship's
// hover height. Such a cell holds the camera to the volume's own framing.
bool framed_by_camera_volume(const PreparedArenaData& data, const Cell& cell) {
  const float y = cell.height + kHoverHeight;
  for (const qorv_arena_data::ArenaCameraVolume& volume : data.camera_volumes) {
    // The footprint's point nearest the volume's centre weighs the most.
    const float x = std::clamp(static_cast<float>(volume.center_x), cell.x - kFootprintHalf, cell.x + kFootprintHalf);
    const float z = std::clamp(static_cast<float>(volume.center_z), cell.z - kFootprintHalf, cell.z + kFootprintHalf);
    if (cq::camera_volume_blend_weight(volume, x, y, z) > 0.0f) return true;
  }
  return false;
}

// The observation checks for a facing: the point behind the cell inside the
// domain and a clear sweep up to it.
Verdict observation(const PreparedArenaData& data, cq::ArenaCollisionQueryScratch& scratch, const Domain& domain,
                    const Cell& cell, float yaw) {
  const float radians = yaw / kDegrees;
  const float behind_x = cell.x - kObservationDistance * std::sin(radians);
  const float behind_z = cell.z - kObservationDistance * std::cos(radians);
  if (!domain.holds(behind_x, behind_z, 0.0f)) return Verdict::Fails;
  const float eye = cell.height + kEyeLift;
  const auto hit = scratch.first_collision_expanded(data, {cell.x, eye, cell.z},
                                                    {behind_x, eye + kObservationRise, behind_z},
                                                    {kSweepHalfExtent, kSweepHalfExtent, kSweepHalfExtent},
                                                    kSweepCategories);
  if (!hit) return Verdict::Refused;
  return *hit ? Verdict::Fails : Verdict::Passes;
}

StartCell chosen(const Cell& cell, float yaw, const std::string& arena_id, std::uint32_t column, std::uint32_t row,
                 const Domain& domain) {
  return StartCell{PlaytestStartRequest{{cell.x, cell.height, cell.z}, yaw, arena_id}, column, row,
                   domain.centre_x(), domain.centre_z()};
}

}  // namespace

std::optional<PlaytestStartRequest> start_pose(const qorv_arena_data::PreparedArena& arena) {
  auto cell = start_cell(arena);
  if (!cell) return std::nullopt;
  return std::move(cell->pose);
}

std::optional<StartCell> start_cell(const qorv_arena_data::PreparedArena& arena, const StartSearch& search) {
  const PreparedArenaData& data = arena.data;
  auto made = cq::ArenaCollisionQueryScratch::try_for(data);
  if (!made) return std::nullopt;
  cq::ArenaCollisionQueryScratch& scratch = *made;
  const qorv_arena_data::ArenaNavigation& navigation = data.navigation;
  const float tile = static_cast<float>(data.tile_size);
  const bool default_arena = arena.arena_id == kDefaultArenaId;

  for (const qorv_arena_data::ArenaTerrainProduct& product : data.terrain_products) {
    const Domain domain(product.render.domain);
    std::optional<StartCell> best;
    float best_distance = 0.0f;
    for (std::uint32_t row = 0; row < navigation.height; ++row) {
      for (std::uint32_t column = 0; column < navigation.width; ++column) {
        if (!cell_bit(navigation.walkable_words, navigation.words_per_row, row, column) ||
            cell_bit(navigation.blocked_words, navigation.words_per_row, row, column)) {
          continue;
        }
        Cell cell{(static_cast<float>(column) + 0.5f) * tile, (static_cast<float>(row) + 0.5f) * tile};
        if (!domain.holds(cell.x, cell.z, kFootprintHalf)) continue;
        const Verdict grounded = ground(data, scratch, cell);
        if (grounded == Verdict::Refused) return std::nullopt;
        if (grounded == Verdict::Fails) continue;
        if (search.outside_camera_volumes && framed_by_camera_volume(data, cell)) continue;

        const float to_x = domain.centre_x() - cell.x;
        const float to_z = domain.centre_z() - cell.z;
        const bool default_start = default_arena && row == kDefaultStartRow && column == kDefaultStartColumn;
        float yaw = default_start ? kDefaultStartYaw : std::atan2(to_x, to_z) * kDegrees;
        if (!std::isfinite(yaw)) yaw = 0.0f;
        const Verdict observed = observation(data, scratch, domain, cell, yaw);
        if (observed == Verdict::Refused) return std::nullopt;
        if (observed == Verdict::Fails) continue;
        if (default_start) return chosen(cell, yaw, arena.arena_id, column, row, domain);

        const float distance = to_x * to_x + to_z * to_z;
        const float best_height = best ? best->pose.position[1] : 0.0f;
        const bool higher = best && cell.height > best_height + kHeightTolerance;
        const bool level =
            best && cell.height <= best_height + kHeightTolerance && cell.height >= best_height - kHeightTolerance;
        if (!best || higher || (level && distance < best_distance)) {
          best = chosen(cell, yaw, arena.arena_id, column, row, domain);
          best_distance = distance;
        }
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

}  // namespace qorv_game_product::tooling::playtest
