#pragma once
// The runtime side of deployable placement, one world per activated arena:
// each player's last deployable control result, the arena query scratch of
// the placement checks and the cache of support lookups. The placement
// constraint checks the arena (bounds, a supporting surface, no obstruction,
// no protected staging area); the operator controls then check the
// operator's range and the spacing between turrets before the match's
// deployable field decides. Positions are integer millimetres, y up.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/deployable_field.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

// Placement constraint codes, handed to the deployable field as its
// pre-check verdict.
enum class PlacementConstraint : std::uint8_t {
  Clear = 0,
  OutsidePlayableArea = 3,
  Obstructed = 5,
  ProtectedStagingArea = 6,
};

// The height a deployable would stand on and, when it is an arena collision
// surface rather than terrain, that surface.
struct PlacementSupport {
  std::int32_t top = 0;  // mm
  std::optional<std::uint32_t> surface;
  bool operator==(const PlacementSupport&) const = default;
};

// One player's last deployable control result. The runtime's own refusals
// use the field's codes of the same meaning: OperatorUnknown (0) for a slot
// that is unbound or has no fleet ship, MatchInactive (2) while the operator
// controls are inactive or, for a cancellation, once the match is complete.
struct DeployableRequestRecord {
  qorv_simulation::OperatorRequestKind kind = qorv_simulation::OperatorRequestKind::Placement;
  std::optional<qorv_simulation::PlacementRejection> refusal;  // none: accepted
  std::int64_t placement = -1;                                 // the placed deployable; -1 when nothing was placed
  std::optional<qorv_simulation::DeployableId> other;          // the replaced one, or the one a cancellation retired
  std::uint32_t revision = 0;
  bool operator==(const DeployableRequestRecord&) const = default;
};

class AuthoritativeDeployableControlWorld {
 public:
  // The world of `arena`: no results, a zeroed query scratch and a support
  // cache with room for 32 entries per socket. Fails with the scratch's
  // allocation error.
  static std::expected<AuthoritativeDeployableControlWorld, qorv_arena_data::collision_query::ArenaCollisionQueryError>
  try_for(const qorv_arena_data::PreparedArenaData& arena);

  // Every result record absent; the scratch and the cache stay.
  void reset() { results.fill(std::nullopt); }

  // Checks a placement at `position` (its y the requested height; replaced by
  // the support top on Clear and on every code after the support step), with
  // `support` when the caller already knows it.
  PlacementConstraint placement_constraint(const qorv_simulation::PowerGridMatch& match,
                                           const qorv_arena_data::PreparedArenaData& arena,
                                           std::array<std::int32_t, 3>& position,
                                           std::optional<PlacementSupport> support);

  // The support under a footprint centred at (x, z) mm: the highest surface
  // of category 1 not above `maximum_top` metres, or the terrain when that is
  // higher; InvalidInput "support surface" when there is neither.
  std::expected<PlacementSupport, qorv_arena_data::collision_query::ArenaCollisionQueryError> support_with_maximum_top(
      const qorv_arena_data::PreparedArenaData& arena, std::int32_t x, std::int32_t z, std::uint32_t half_width,
      std::uint32_t half_depth, float maximum_top);

  std::array<std::optional<DeployableRequestRecord>, kRosterSlots> results{};
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
  // Support lookups by {x, z, half-width, half-depth} (mm); only successful
  // ones are kept.
  std::unordered_map<std::uint64_t, PlacementSupport> support_cache;
};

// Whether a footprint of half-width, height and half-depth (mm) at (x, z) mm
// touches a socket's deployment exclusion or a staging lane of a hangar pad
// (12 m behind to 36 m in front of the pad, 14 m to each side).
bool protected_footprint(const qorv_simulation::PowerGridMatch& match, std::int32_t x, std::int32_t z,
                         std::uint32_t half_width, std::uint32_t height, std::uint32_t half_depth);

// The least squared planar distance (mm^2) from (x, z) to an occupied
// deployable slot, except deployable `excluded`; the largest value without one.
unsigned __int128 nearest_reserved_deployable_distance_squared(const qorv_simulation::PowerGridMatch& match,
                                                               std::optional<qorv_simulation::DeployableId> excluded,
                                                               std::int32_t x, std::int32_t z);

}  // namespace qorv_runtime
