#pragma once
// AttackLanePolicy: where the bots of one attack squad stand around a target:
// the two-row assault formation before an enemy hangar, candidate cells from
// which a structure can be shot, the firing envelope, the approach to a
// disabled hangar and the staging point before an attack. Pure functions of
// planar points in world units; results bit-exact across builds. A point
// whose x or z would not be finite is reported as absent.
#include <cstdint>
#include <optional>

#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation_ai::AttackLanePolicy {

// The largest squad the assault formation places.
inline constexpr std::uint8_t kMaxAssaultSquad = 12;

// The place of `member` (0..count-1) of a squad of `count` (1..12) in front of
// `anchor`, facing along `lane` (x, z; any length but 0): one row of up to six
// in slots 19 apart at depth 4, or from seven members even ones in front and
// odd ones in a back row at depth 12, staggered by a quarter of a slot.
std::optional<NavigationPoint> hangar_assault(std::int32_t lane_x, std::int32_t lane_z, std::uint8_t member,
                                              std::uint8_t count, NavigationPoint anchor);

// Whether `member` is the one member of the squad assigned to the pair of
// points: the choice rotates as a and b move across tiles of `tile` units.
bool assigned_to_member(std::uint32_t tile, std::uint8_t member, std::uint8_t count, NavigationPoint a,
                        NavigationPoint b);

// The centre of the cell to try at `attempt` (0 first) when looking for a
// place to shoot from: the seed cell lies three quarters of `reach` from
// `from` toward `to`, shifted sideways by the lateral slot in whole tiles;
// later attempts spiral over the rings around it out to ceil(reach / tile)
// and then stay on the last cell. Absent for a tile of 0.
std::optional<NavigationPoint> breach_cell_candidate(std::uint32_t tile, std::uint32_t reach, std::uint8_t lateral,
                                                     std::uint32_t attempt, NavigationPoint from, NavigationPoint to);

// Whether `position` is within `reach` less a margin (a tenth of a tile, at
// least 4) of `target`.
bool inside_firing_envelope(std::uint32_t tile, std::uint32_t reach, NavigationPoint position,
                            NavigationPoint target);

// The point `distance` from `from` toward `to`.
std::optional<NavigationPoint> hangar_capture_approach(std::uint32_t distance, NavigationPoint from,
                                                       NavigationPoint to);

// A fifth of `spread` from `from` toward `to`, shifted sideways by the
// lateral slot (8 % of the spread per slot, at most a fifth of it).
std::optional<NavigationPoint> staging(std::uint32_t spread, std::uint8_t lateral, NavigationPoint from,
                                       NavigationPoint to);

// 0, 1, -1, 2, -2, ... for n = 0, 1, 2, 3, 4, ...
std::int32_t lateral_index(std::uint8_t n);

}  // namespace qorv_simulation_ai::AttackLanePolicy
