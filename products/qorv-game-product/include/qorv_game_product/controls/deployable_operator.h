#pragma once
// The deployable operator: the client's mirror of the turret placement rules.
// The live controls steer a placement cursor over the arena, set the local
// ship's position and the operator mode, and each frame ask for the support
// height under the cursor, the placement verdict and the operator view that
// the match interface draws and the placement preview shows. The authority
// decides; this only tells the operator beforehand whether, and why not.
//
// Units: cursor, ship and turret positions are integer millimetres (x, z on
// the ground, y up); sockets, staging pads and the grid are whole units
// (1 unit = 1000 mm); yaw is thousandths of a degree. A socket supports a
// turret while it is operational, which is its powered flag.
#include <cstdint>
#include <optional>

#include "qorv_arena_data/collision_query/query_types.h"
#include "qorv_arena_data/collision_query/scratch.h"

namespace qorv_protocol {
class StrategicState;
struct StrategicDeployable;
struct StrategicSocketState;
class StrategicActorId;
}  // namespace qorv_protocol
namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product::game_controls::deployable_operator {

// Placement verdicts.
inline constexpr std::uint8_t kVerdictUnavailable = 0;
inline constexpr std::uint8_t kVerdictOutsideArena = 1;
inline constexpr std::uint8_t kVerdictOutOfRange = 2;       // beyond 180 units of the ship
inline constexpr std::uint8_t kVerdictTooClose = 3;         // within 96 units of another turret
inline constexpr std::uint8_t kVerdictNoNode = 4;           // no supporting grid node
inline constexpr std::uint8_t kVerdictObstructed = 5;
inline constexpr std::uint8_t kVerdictProtected = 6;        // a staging lane or bay exclusion
inline constexpr std::uint8_t kVerdictPersonalCapacity = 7; // and nothing of one's own to relocate
inline constexpr std::uint8_t kVerdictTeamCapacity = 8;
inline constexpr std::uint8_t kVerdictCoolingDown = 9;      // the turret to relocate
inline constexpr std::uint8_t kVerdictClear = 10;

inline constexpr std::uint8_t kPersonalLimit = 3;
inline constexpr std::uint8_t kTeamLimit = 18;
inline constexpr std::uint8_t kNoRequest = 0xff;  // the pending request's marker when none is

// The authority's answer to the last placement request, as the live
// controls keep it; kind 1..20.
struct PlacementFeedback {
  std::uint8_t kind = 0;
  std::uint32_t sequence = 0;
  bool operator==(const PlacementFeedback&) const = default;
};

// What the operator panel and the placement preview show.
struct OperatorView {
  std::optional<PlacementFeedback> feedback;
  std::uint32_t pending = 0;  // 1 while a request is pending; the preview is held meanwhile
  std::uint32_t pending_sequence = 0;
  std::uint16_t node_found = 0;
  std::uint16_t node_socket = 0;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
  std::int32_t cursor_z = 0;
  std::int32_t yaw = 0;
  std::uint32_t build_ticks = 0;
  std::uint32_t range = 0;
  std::uint32_t recharge_ticks = 0;
  std::uint16_t service = 0;  // permille
  std::uint8_t active = 0;
  std::uint8_t configuration = 0;  // 0 cannon, 1 laser, 2 ballistic, 3 EMP
  std::uint8_t verdict = 0;
  std::uint8_t personal_count = 0;
  std::uint8_t personal_limit = kPersonalLimit;
  std::uint8_t team_count = 0;
  std::uint8_t team_limit = kTeamLimit;
  bool operator==(const OperatorView&) const = default;
};

struct PlacementRequest {
  std::uint32_t sequence = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t yaw = 0;
  std::uint16_t supporting_socket = 0;
  std::uint8_t configuration = 0;
  // The pending request: 0 a new turret, 1 one replacing the operator's own,
  // 2 a recall; kNoRequest while none is pending.
  std::uint8_t marker = kNoRequest;
  bool operator==(const PlacementRequest&) const = default;
};

struct SupportingNode {
  std::uint16_t socket = 0;
  std::uint16_t service = 0;  // permille
  bool operator==(const SupportingNode&) const = default;
};

// Per-configuration constants.
struct ConfigurationWork {
  std::uint32_t range = 0;
  std::uint32_t build = 0;
  std::uint32_t recharge = 0;
};
ConfigurationWork configuration_work(std::uint8_t configuration);

struct DeployableOperatorControl {
  std::optional<PlacementFeedback> feedback;
  OperatorView view;
  std::uint32_t support_box_present = 0;
  std::uint32_t support_box = 0;
  PlacementRequest request;
  std::optional<qorv_arena_data::collision_query::ArenaCollisionQueryScratch> collision;
  const qorv_arena_data::PreparedArenaData* collision_arena = nullptr;  // what `collision` was made for
  std::uint32_t ship_present = 0;
  std::int32_t ship_x = 0;
  std::int32_t ship_z = 0;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
  std::int32_t cursor_z = 0;
  std::int32_t cursor_yaw = 0;
  std::uint32_t last_request_sequence = 0;
  std::uint8_t active = 0;
  std::uint8_t configuration = 0;

  // How many turrets name `player` as their operator; 0 when inactive or
  // without a state.
  static std::uint8_t personal_count(bool active, std::uint8_t player, const qorv_protocol::StrategicState* strategic);
  // The nearest operational socket of the player's team within 480 units
  // of (x, z), with its service there.
  static std::optional<SupportingNode> supporting_node(std::int32_t x, std::int32_t z, bool active,
                                                       std::uint8_t player,
                                                       const qorv_protocol::StrategicState* strategic,
                                                       const qorv_arena_data::PreparedArenaData* arena);
  // Keeps the collision scratch when it belongs to `arena`, else makes one;
  // false when it cannot be made.
  bool ensure_collision(const qorv_arena_data::PreparedArenaData& arena);
  // The cursor's height from the support and terrain under its footprint.
  void update_support_height(const qorv_arena_data::PreparedArenaData* arena);
  // The placement verdict at the cursor.
  std::uint8_t preview(bool active, std::uint8_t player, const qorv_protocol::StrategicState* strategic,
                       const qorv_arena_data::PreparedArenaData* arena);
  // Rewrites `view`.
  void publish_surface(bool active, std::uint8_t player, const qorv_protocol::StrategicState* strategic,
                       const qorv_arena_data::PreparedArenaData* arena);
};

namespace placement {

// The player an actor id names: "player-" and a decimal that fits 8 bits
// (one leading "+" allowed); none otherwise.
std::optional<std::uint8_t> actor_player(const qorv_protocol::StrategicActorId& actor);
// Whether a socket is operational: its powered flag.
bool operational(const qorv_protocol::StrategicSocketState& socket);
// The team (1 or 2) of the first ship that names `player`; none when it has none.
std::optional<std::uint8_t> local_team(std::uint8_t player, const qorv_protocol::StrategicState& strategic);
// The first turret (table order) whose operator is `player`.
const qorv_protocol::StrategicDeployable* operator_deployable(std::uint8_t player,
                                                             const qorv_protocol::StrategicState& strategic);
// Whether any turret (but the relocated one) stands within 96 units of (x, z).
bool deployable_too_close(const qorv_protocol::StrategicState& strategic, bool relocating, std::uint64_t relocated_id,
                          std::int32_t x, std::int32_t z);
// Whether any turret (but the relocated one) overlaps the footprint whose
// base stands at (x, y, z). Spacing is checked first, so this decides only
// for turrets the spacing leaves out.
bool footprint_overlaps(const qorv_protocol::StrategicState& strategic, bool relocating, std::uint64_t relocated_id,
                        std::int32_t x, std::int32_t y, std::int32_t z);
// Whether the footprint at (x, z) falls in a bay's exclusion or a staging lane.
bool protected_footprint(const qorv_arena_data::PreparedArenaData& arena, std::int32_t x, std::int32_t z);
// The footprint's box in whole units, starting above the support height.
qorv_arena_data::collision_query::IntegerAabb placement_aabb(std::int32_t x, std::int32_t y, std::int32_t z);

}  // namespace placement

}  // namespace qorv_game_product::game_controls::deployable_operator
