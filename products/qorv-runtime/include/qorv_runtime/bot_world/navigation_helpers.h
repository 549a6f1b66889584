#pragma once
// Small pure functions of the bots' advance: where to recharge, which
// incoming projectile to dodge, how to turn toward a point, where to patrol
// around a defended socket, and how a world position becomes match integers.
// None changes any state. Integer coordinates turn into floats only within
// +-16,777,216, where the conversion is exact; beyond it the data contradicts
// the arena ("bot world composition is inconsistent").
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_simulation/power_grid_topology.h"
#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation {
class PlasmaProjectilePool;
class GuidedProjectilePool;
}  // namespace qorv_simulation

namespace qorv_runtime {

// The largest integer coordinate converted to a float.
inline constexpr std::int64_t kExactFloatCoordinate = 16777216;

// An incoming projectile: a plasma slot 0..99, or 1000 + a rocket slot, and
// the seconds to its closest approach.
struct Threat {
  std::uint32_t id = 0;
  float time = 0.0f;
  bool operator==(const Threat&) const = default;
};

// Planar steering toward a point: the cosine to the ship's forward and the
// signed sideways part, each in -1..1.
struct SteeringCommand {
  float alignment = 0.0f;
  float turn = 0.0f;
  bool operator==(const SteeringCommand&) const = default;
};

// An integer coordinate as a float, or the composition error.
std::expected<float, BotWorldUpdateError> exact_coordinate(std::int64_t value);

namespace energy_recovery {
// The point `tiles` tiles from the root socket toward the arena centre.
std::expected<qorv_simulation_ai::NavigationPoint, BotWorldUpdateError> hangar_approach(
    const qorv_arena_data::PreparedArenaData& arena, std::int32_t root_x, std::int32_t root_z, float tiles);
// The nearest operational structure of the bot's team with energy flowing
// there (a hangar root by its approach point), else the team's own hangar
// approach when energy flows there; none otherwise. Reads the view's arena
// and match.
std::expected<std::optional<EnergyAnchor>, BotWorldUpdateError> select_anchor(const BotTickView& view, float x,
                                                                             float z);
}  // namespace energy_recovery

namespace evasion {
// The enemy plasma round or rocket that comes closest soonest (0.08..1.15 s
// ahead, within the ship's radius + 9); the lowest id on equal times. Reads
// the view's ship, physical world, plasma and guided worlds.
std::expected<std::optional<Threat>, BotWorldUpdateError> select_threat(const BotTickView& view);
// The same over the given pools for a ship of `team` at `ship` whose threat
// radius is `radius`.
std::expected<std::optional<Threat>, BotWorldUpdateError> select_threat_in(
    const qorv_host_api::PhysicsTransform& ship, float radius, qorv_simulation::Team team,
    const qorv_simulation::PlasmaProjectilePool* plasma, const qorv_simulation::GuidedProjectilePool* guided);
}  // namespace evasion

namespace countermeasure {
// The enemy rocket aimed at fleet ship `handle` (of `team`), not diverted,
// whose impact on the ship at `ship` comes soonest, 0.55 to 1.35 s ahead,
// within `radius`; its id is 1000 + its slot; the lower id on equal times.
std::optional<std::uint32_t> select_decoy_threat(const qorv_simulation::GuidedProjectilePool& rockets,
                                                 const qorv_host_api::PhysicsTransform& ship,
                                                 qorv_simulation::Team team, std::uint8_t handle, float radius);
}  // namespace countermeasure

namespace planning {
// Steering of the view's ship from (from_x, from_z) toward (to_x, to_z); the
// ship's forward is its rotated +z axis. None for a degenerate orientation
// or a point 0.1 units away or closer.
std::optional<SteeringCommand> steering(const BotTickView& view, float from_x, float from_z, float to_x, float to_z);
}  // namespace planning

namespace mission_navigation {
// The position of the first neighbour of `socket` (edges in table order)
// whose kind passes `accept`; none when no neighbour does.
std::expected<std::optional<qorv_simulation_ai::NavigationPoint>, BotWorldUpdateError> adjacent_socket(
    const qorv_simulation::PowerGridMatch& match, std::uint16_t socket,
    bool (*accept)(qorv_simulation::PowerGridSocketKind));

struct DefencePatrolInputs {
  const qorv_simulation::PowerGridMatch* match = nullptr;
  const qorv_arena_data::PreparedArenaData* arena = nullptr;
  qorv_simulation::ObjectiveDirective directive{};  // DefendStructure, DefendHangar or ReservePatrol
  std::uint8_t roster_slot = 0;
  std::uint64_t now = 0;
  std::uint32_t period = 0;  // rules word 51
};

// The patrol destination around the defended socket: a frontline point, or
// a ring point of radius 62; none when the ring point is not finite.
std::expected<std::optional<qorv_simulation_ai::NavigationPoint>, BotWorldUpdateError> defence_patrol_target(
    const DefencePatrolInputs& inputs);

// Each coordinate truncated toward zero; 0 for one that is out of range,
// infinite or not a number.
std::pair<std::int32_t, std::int32_t> truncated_world_position(float x, float z);
}  // namespace mission_navigation

}  // namespace qorv_runtime
