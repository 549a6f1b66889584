#pragma once
// The energy fields of the grid at a planar point (whole metres): the
// friendly field of a team's powered sockets, the hostile field of the
// enemy's operational structures, the emergency supply around a team's own
// hangar root, and the signed flow a ship of the team receives there. Field
// values are milli-units of energy per strategic tick. Integer arithmetic
// only; squared distances are exact for any 32-bit coordinates. These read
// the network and never allocate.
#include <cstdint>
#include <optional>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/planar_position.h"
#include "qorv_simulation/power_grid_network.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

struct FriendlyField {
  std::uint64_t distance_squared = 0;  // metres² to the chosen socket
  std::int32_t field = 0;
  bool operator==(const FriendlyField&) const = default;
};

struct HostileField {
  std::uint64_t distance_squared = 0;  // metres² to the chosen structure
  std::int32_t field = 0;
  bool operator==(const HostileField&) const = default;
};

// The field of the nearest powered socket of `team` strictly inside the
// friendly radius (lower index on ties): full strength inside the full
// radius, falling linearly to the edge; at least 1 while the peak is non-zero.
std::optional<FriendlyField> friendly_field(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                            PlanarPosition point);

// The field `team` suffers from the nearest powered, operational structure of
// the other team within the hostile radius (hangar roots excluded): the base
// drain, growing towards base x multiplier on top of the structure.
std::optional<HostileField> hostile_power_field_at(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                                   PlanarPosition point);

// Whether `point` lies within the emergency radius of a hangar root that
// `team` holds, whose hangar is intact and whose root is powered.
bool hangar_emergency_supply_active(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                    PlanarPosition point);

// The signed flow at `point` for a ship of `team`: positive charges, negative
// drains. A nearer enemy drains at most the contested limit while a friendly
// field is present; a nearer (or equally near) friend keeps the contested
// share; the emergency supply is a floor.
std::int32_t energy_flow_at(const PowerGridNetwork& network, const MatchRules& rules, Team team, PlanarPosition point);

// How many hostile envelopes (circles of the hostile radius around the
// other team's qualifying structures) the segment from `a` to `b` meets;
// saturates at 255.
std::uint8_t hostile_power_envelope_count_between(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                                  PlanarPosition a, PlanarPosition b);

}  // namespace qorv_simulation
