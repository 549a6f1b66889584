#pragma once
// Matches for the tests and benchmarks of the power-grid match: a small grid
// with staging pads, command helpers that take the match's next sequence, a
// full fleet with a full deployable field, and a digest of every field.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_simulation::test_support {

// Side-A root 0 at (0, 0) and side-B root 5 at (1000, 0), 1,000 m apart (a
// 9,000-tick match):
//   2 relay (0, 100) - 0 - 1 relay (100, 0; 3 m exclusion box) - 3 utility (200, 0)
//   - 4 relay (300, 0) - 8 relay (600, 0) - 6 relay (900, 0) - 5 - 7 relay (1000, 100)
// Three pads per hangar, 40 m apart across: side A at x = -50 facing +x,
// side B at x = 1050 facing -x, at y = -40, 0, 40.
PowerGridTopologySpec pad_grid();

PowerGridMatch new_match(PowerGridTopologySpec grid = pad_grid(), const MatchRules& rules = kDefaultMatchRules,
                         std::uint64_t fleet_capacity = 24);

// Command payloads; the sequence is filled in by `apply`.
MatchCommand register_ship(std::string_view actor, Team team, PlanarPosition at);
MatchCommand move_ship(std::string_view actor, Team team, PlanarPosition to);
MatchCommand build(std::string_view actor, Team team, SocketIndex socket,
                   PowerGridStructureKind structure = PowerGridStructureKind::Relay);
MatchCommand damage_socket(std::string_view actor, Team team, SocketIndex socket, std::uint32_t damage);
MatchCommand damage_hangar(std::string_view actor, Team team, std::uint8_t hangar, std::uint32_t damage);
MatchCommand hangar_command(MatchCommandKind kind, std::string_view actor, Team team, std::uint8_t hangar);

// Applies `command` with the match's next sequence.
std::expected<MatchCommandOutcome, MatchCommandRejection> apply(PowerGridMatch& match, MatchCommand command);

// `count` strategic ticks with no collision inputs; false at the first failure.
bool run_ticks(PowerGridMatch& match, int count);

// The events oldest first.
std::vector<MatchEvent> all_events(const PowerGridMatch& match);
std::vector<MatchEventKind> event_kinds(const PowerGridMatch& match);

// Registers `ships` ships "pilot-00", "pilot-01", ... alternately of team A
// and B, each on its team's side of the grid, then places 18 cannons per team
// (three per operator) around the team's hangar root. Panics on a refusal.
void populate(PowerGridMatch& match, std::size_t ships);

// One clear collision input per live deployable, in slot order.
std::span<const DeployableCollisionInput> clear_inputs(const PowerGridMatch& match,
                                                       std::vector<DeployableCollisionInput>& storage);

// SHA-256 (hex) of every field of the match: tick, sequence, scores, pad
// cursors, outcome, captures, designations, the event ring, samples and
// respawn queue, the rules, every deployable slot and memo, every socket,
// edge, distance and hangar of the network, and every ship of the fleet with
// its counters.
std::string state_digest(const PowerGridMatch& match);

}  // namespace qorv_simulation::test_support
