// The local energy flow and its rate text.
#include "qorv_game_product/match_ui/power.h"

#include <algorithm>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/power_field.h"

namespace qorv_game_product::match_ui::power {
namespace {

// A friendly node supplies a ship inside 480 units, at full rate inside 240.
constexpr std::uint64_t kSupplyReachSquared = 230'400;
constexpr std::uint64_t kFullSupplySquared = 57'600;
constexpr std::int32_t kFullSupply = 250;
constexpr std::uint64_t kSupplyFalloff = 691'200;
// A drained supplier farther than the hostile structure bottoms out here.
constexpr std::int32_t kContestedFloor = -50;
// A powered home hangar keeps a ship within 180 units charging at least this.
constexpr std::uint64_t kHangarReachSquared = 32'400;
constexpr std::int32_t kHangarFloor = 125;

bool on_team(qorv_protocol::ReplicatedTeam owner, std::uint8_t team) {
  return static_cast<std::uint8_t>(owner) == team;
}

struct Supplier {
  std::uint64_t distance_squared = 0;
  std::int32_t base = 0;
};

// The nearest powered node of `team` inside the supply reach.
std::optional<Supplier> friendly_supplier(const qorv_arena_data::PreparedArenaData& arena,
                                          std::span<const qorv_protocol::StrategicSocketState> lanes,
                                          std::uint8_t team, std::int32_t x, std::int32_t z) {
  std::optional<std::uint64_t> nearest;
  for (const auto& socket : arena.sockets) {
    if (socket.index >= lanes.size()) continue;
    const auto& lane = lanes[socket.index];
    if (!on_team(lane.owner, team) || !lane.powered) continue;
    const std::uint64_t d2 = power_field::planar_distance_squared(x, z, socket.world_x, socket.world_z);
    // Sockets are listed by index, so the first of equal distances is the lower.
    if (d2 < kSupplyReachSquared && (!nearest || d2 < *nearest)) nearest = d2;
  }
  if (!nearest) return std::nullopt;
  const std::int32_t base =
      *nearest <= kFullSupplySquared
          ? kFullSupply
          : std::max<std::int32_t>(1, static_cast<std::int32_t>((kSupplyReachSquared - *nearest) * 1000 / kSupplyFalloff));
  return Supplier{*nearest, base};
}

// Whether a powered home hangar with a standing core is within reach.
bool near_home_hangar(const qorv_arena_data::PreparedArenaData& arena, const qorv_protocol::StrategicState& strategic,
                      std::span<const qorv_protocol::StrategicSocketState> lanes, std::uint8_t team, std::int32_t x,
                      std::int32_t z) {
  for (const auto& hangar : arena.hangars) {
    const std::uint32_t lane = arena_presentation::module_scene::hangar_lane(hangar.team_slot, hangar.index);
    const std::uint32_t root = hangar.root_socket_index;
    if (lane > 1 || root >= arena.sockets.size() || root >= lanes.size()) continue;
    const auto& status = strategic.hangars()[lane];
    if (!on_team(status.owner, team) || status.health == 0) continue;
    if (!on_team(lanes[root].owner, team) || !lanes[root].powered) continue;
    const auto& socket = arena.sockets[root];
    if (power_field::planar_distance_squared(x, z, socket.world_x, socket.world_z) <= kHangarReachSquared) return true;
  }
  return false;
}

}  // namespace

LocalEnergyFlow local_energy_flow(const MatchUi& ui, const qorv_arena_data::PreparedArenaData& arena,
                                  const std::int32_t x, const std::int32_t z) {
  const std::uint8_t team = ui.viewer_team().value_or(kNoTeam);
  if (!ui.strategic_state) return {};
  const auto& strategic = *ui.strategic_state;
  const auto lanes = power_field::socket_lanes(strategic);
  const std::int32_t wx = x / 100;
  const std::int32_t wz = z / 100;

  const auto supplier = team != kNoTeam ? friendly_supplier(arena, lanes, team, wx, wz) : std::nullopt;
  const auto field = power_field::hostile_power_field(arena.sockets, strategic, team, wx, wz);
  LocalEnergyFlow out{0, supplier.has_value(), field.has_value()};
  if (supplier && field) {
    const std::int32_t base = supplier->base;
    const std::int32_t drained = base - static_cast<std::int32_t>(field->drain);
    out.flow = supplier->distance_squared > field->distance_squared ? std::max(drained, kContestedFloor)
                                                                    : std::max({1, base / 2, drained});
  } else if (supplier) {
    out.flow = supplier->base;
  } else if (field) {
    out.flow = -static_cast<std::int32_t>(field->drain);
  }
  if (team != kNoTeam && near_home_hangar(arena, strategic, lanes, team, wx, wz)) {
    out.flow = std::max(out.flow, kHangarFloor);
  }
  return out;
}

std::string signed_energy_rate(const std::int64_t rate) {
  if (rate == 0) return "0.00";
  // The magnitude in unsigned arithmetic, so the most negative rate reads too.
  const std::uint64_t magnitude = rate < 0 ? 0 - static_cast<std::uint64_t>(rate) : static_cast<std::uint64_t>(rate);
  return (rate > 0 ? "+" : "-") + std::to_string(magnitude / 1000) + "." + two_digits(magnitude % 1000 / 10);
}

}  // namespace qorv_game_product::match_ui::power
