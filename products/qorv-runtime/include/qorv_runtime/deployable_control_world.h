#pragma once
// The runtime side of placing deployable turrets: the geometric and fairness
// rules a placement must pass before the deployable field takes the request
// (inside the arena's grid, on a supporting surface near the requested
// height, clear of arena geometry and of the sockets' and hangars' protected
// areas, within the operator's range and apart from every other turret), the
// operators' placement requests with each player's last request record, and
// the bots' search for a good place near a friendly powered socket. Positions are integer millimetres
// (y up), angles thousandths of a degree; arithmetic on positions is exact.
// Nothing allocates per request except the support cache's growth.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/deployable_control_action.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/deployable_tuning.h"
#include "qorv_simulation/team.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

using MillimetrePosition = std::array<std::int32_t, 3>;  // x, y (up), z

// The height a deployable would stand on, and the arena surface that carries
// it (none when the terrain does).
struct PlacementSupport {
  std::int32_t top = 0;  // mm
  std::optional<std::uint32_t> surface;
  friend bool operator==(const PlacementSupport&, const PlacementSupport&) = default;
};

struct BotPlacementSupportKey {
  std::int32_t x = 0;  // mm
  std::int32_t z = 0;
  std::uint32_t half_width = 0;
  std::uint32_t half_depth = 0;
  friend bool operator==(const BotPlacementSupportKey&, const BotPlacementSupportKey&) = default;
};

struct BotPlacementSupportKeyHash {
  std::size_t operator()(const BotPlacementSupportKey& key) const;
};

// The supports the bots' searches found, by footprint; only found supports
// are kept, and none is ever removed while the control world lives. Its room
// is fixed when it is made (a bot's search visits 32 places around a socket,
// so 32 per arena socket hold every place), and nothing allocates after
// that; once full, a new place is simply not remembered.
class BotPlacementSupportCache {
 public:
  explicit BotPlacementSupportCache(std::size_t capacity = 0);

  // Inserts or overwrites the entry of `key`; nothing when the cache is full.
  void insert(const BotPlacementSupportKey& key, const PlacementSupport& support);
  std::optional<PlacementSupport> find(const BotPlacementSupportKey& key) const;
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    BotPlacementSupportKey key;
    PlacementSupport support;
    bool used = false;
  };
  // The slot of `key`, or the free slot where it would go (linear probing
  // over a table at most half full).
  std::size_t probe(const BotPlacementSupportKey& key) const;

  std::vector<Entry> table_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Places remembered per arena socket.
inline constexpr std::size_t kSupportPlacesPerSocket = 32;

// The verdict of the placement constraint, handed on to the deployable
// field's request as its runtime verdict.
enum class PlacementConstraint : std::uint8_t {
  Clear = 0,
  OutsidePlayableArea = 3,   // the footprint leaves the grid
  Obstructed = 5,            // no support near the height, arena geometry in the way, out of range, too close
  ProtectedStagingArea = 6,  // a socket's deployment exclusion or a hangar staging lane
};
// Runtime verdicts of the operators' requests beyond the constraint's.
inline constexpr std::uint8_t kVerdictMatchComplete = 1;
inline constexpr std::uint8_t kVerdictOperatorInactive = 2;

// A footprint in millimetres.
struct PlacementFootprint {
  std::uint32_t half_width = 0;   // x
  std::uint32_t height = 0;
  std::uint32_t half_depth = 0;   // z
};

// The bots' search result: where (y = the support top), facing, on which
// socket, and the configuration the bot asked for.
struct DeployablePlacementProposal {
  MillimetrePosition position{};
  std::int32_t yaw = 0;
  std::uint16_t socket = 0;
  qorv_simulation::DeployableConfiguration configuration = qorv_simulation::DeployableConfiguration::Cannon;
  friend bool operator==(const DeployablePlacementProposal&, const DeployablePlacementProposal&) = default;
};

// The runtime's record of one player's last deployable request: the placed
// deployable (-1 when nothing was placed), the refusal (none: accepted), the
// replaced or cancelled deployable and the request's revision.
struct DeployableRequestRecord {
  qorv_simulation::OperatorRequestKind kind = qorv_simulation::OperatorRequestKind::Placement;
  std::optional<qorv_simulation::PlacementRejection> refusal;
  std::int64_t placement = -1;
  std::optional<qorv_simulation::DeployableId> other;
  std::uint32_t revision = 0;
  friend bool operator==(const DeployableRequestRecord&, const DeployableRequestRecord&) = default;
};

class AuthoritativeDeployableControlWorld {
 public:
  // A control world for `arena`, or the query scratch's allocation error.
  static qorv_arena_data::collision_query::ArenaQueryResult<AuthoritativeDeployableControlWorld> try_for(
      const qorv_arena_data::PreparedArenaData& arena);

  // Every player's request record absent; the scratch and support cache stay.
  void reset();

  // Whether a deployable may stand at `position`: in bounds, on `support`
  // (or, without one, on the highest support at most 2,000 mm above the
  // requested height and at most 2,000 mm below it), outside protected areas
  // and clear of arena geometry over twice the footprint height. From the
  // support step on (Clear included), the position's y is the support top.
  PlacementConstraint placement_constraint(const qorv_simulation::PowerGridMatch& match,
                                           const qorv_arena_data::PreparedArenaData& arena,
                                           MillimetrePosition& position,
                                           const std::optional<PlacementSupport>& support);

  // The highest arena support surface (category 1, top at most
  // `maximum_top` metres) or terrain under the footprint at (x, z); the
  // surface wins ties with the terrain. InvalidInput "support surface" when
  // there is neither.
  qorv_arena_data::collision_query::ArenaQueryResult<PlacementSupport> support_with_maximum_top(
      const qorv_arena_data::PreparedArenaData& arena, std::int32_t x, std::int32_t z, std::uint32_t half_width,
      std::uint32_t half_depth, float maximum_top);

  // A place for a turret of `configuration` operated by fleet ship
  // `operator_handle`: around up to 8 friendly, complete, intact and powered
  // sockets (visited from `rotation`), 32 candidates each on rings of 72 to
  // 216 m, the one least advanced toward the enemy hangar. `reserved` holds
  // up to three pending bot placements to keep clear of (more are ignored).
  // None when the operator may not place or no candidate passes.
  std::optional<DeployablePlacementProposal> placement_proposal(
      const qorv_simulation::PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena,
      std::uint8_t operator_handle, qorv_simulation::DeployableConfiguration configuration, std::uint8_t rotation,
      std::span<const MillimetrePosition> reserved);

  // Operator `player_slot`'s deployable request, flying fleet ship
  // `operator_handle`: a cancellation goes to the field; a placement or
  // relocation passes the constraint, the operator's range and the spacing
  // (excluding the operator's own deployable when it relocates) and then the
  // field's request with the admission quality of its socket. Refused as
  // MatchInactive when the match is complete (a placement reaches the field
  // with that verdict), as OperatorUnknown without such a fleet ship. The
  // record is kept as the player's last and returned.
  const DeployableRequestRecord& apply_operator_request(qorv_simulation::PowerGridMatch& match,
                                                        const qorv_arena_data::PreparedArenaData& arena,
                                                        std::size_t player_slot, std::uint8_t operator_handle,
                                                        const qorv_protocol::DeployableRequest& request);

  // Each player's last deployable request, as the operator controls
  // answered it; the strategic view replicates it and the bots read it.
  std::optional<DeployableRequestRecord>& request_record(std::size_t player_slot) {
    return request_records_.at(player_slot);
  }
  const std::optional<DeployableRequestRecord>& request_record(std::size_t player_slot) const {
    return request_records_.at(player_slot);
  }
  BotPlacementSupportCache& support_cache() { return support_cache_; }
  const BotPlacementSupportCache& support_cache() const { return support_cache_; }

 private:
  AuthoritativeDeployableControlWorld(qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch,
                                      std::size_t support_capacity)
      : scratch_(std::move(scratch)), support_cache_(support_capacity) {}

  std::array<std::optional<DeployableRequestRecord>, kRosterSlots> request_records_{};
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_;
  BotPlacementSupportCache support_cache_;
};

// Whether the footprint at (x, z) touches a socket's deployment exclusion or
// a hangar staging lane (12 m behind to 36 m in front of a pad, 14 m to each
// side, widened by the footprint).
bool protected_footprint(const qorv_simulation::PowerGridMatch& match, std::int32_t x, std::int32_t z,
                         const PlacementFootprint& footprint);

// The least squared planar distance (mm^2) from (x, z) to any occupied
// deployable slot, the one of `excluded` left out when `exclude` is set; the
// largest value when there is none.
unsigned __int128 nearest_reserved_deployable_distance_squared(const qorv_simulation::PowerGridMatch& match,
                                                               bool exclude, qorv_simulation::DeployableId excluded,
                                                               std::int32_t x, std::int32_t z);

// Whether (x, z) is closer than the turret spacing to another deployable
// at `distance_squared` mm^2.
bool within_turret_spacing(const qorv_simulation::DeployableTuning& tuning, unsigned __int128 distance_squared);

// Whether fleet ship `operator_handle` is farther than the operator range
// from (x, z); false when the fleet has no such ship.
bool beyond_operator_range(const qorv_simulation::PowerGridMatch& match, std::uint8_t operator_handle,
                           std::int32_t x, std::int32_t z);

// Live (not destroyed or retired) deployables of `team` on `socket`.
std::uint64_t friendly_supporting_node_load(const qorv_simulation::PowerGridMatch& match, qorv_simulation::Team team,
                                            std::uint16_t socket);

// How far (x, z) lies from `team`'s own hangar root toward the enemy's, as
// the dot product of the root-to-root vector (metres) with the offset from
// the own root (millimetres); none when a root is not a socket.
std::optional<__int128> bot_frontline_progress_millimeter_world(const qorv_simulation::PowerGridMatch& match,
                                                                qorv_simulation::Team team, std::int32_t x,
                                                                std::int32_t z);

}  // namespace qorv_runtime
