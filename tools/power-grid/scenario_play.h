#pragma once
// Plays a scenario on a match and writes what `power-grid play` prints: one
// line per command, the event ring as compact JSON lines, and the outcome.
#include <expected>
#include <string>

#include "qorv_simulation/power_grid_match.h"
#include "scenario.h"

namespace power_grid_tool {

// Runs `scenario.ticks` strategic ticks on `match`, applying the commands of
// tick T after T ticks, in list order. Returns the printed text, or
// "strategic tick T failed: <text>" when a tick fails.
std::expected<std::string, std::string> play_scenario(qorv_simulation::PowerGridMatch& match, const Scenario& scenario);

// "command I ok <outcome>" or "command I rejected \"<text>\"".
std::string command_line(std::size_t index,
                         const std::expected<qorv_simulation::MatchCommandOutcome,
                                             qorv_simulation::MatchCommandRejection>& result);

// One event as a compact JSON object with the keys tick, sequence,
// absorbedDamage, hangarIndex, socketIndex, kind, team, actorId (the actor's
// id text from `fleet`, or null).
std::string event_json(const qorv_simulation::MatchEvent& event, const qorv_simulation::PowerGridFleet& fleet);

// "outcome complete=C winner=W reason=R captured_by=B".
std::string outcome_line(const qorv_simulation::MatchOutcome& outcome);

// For team A then team B: one line "objective TEAM PRIORITY TARGET
// CUT_WEIGHT CUT_CLASS KIND" per record of the team's sorted objective list
// and "fingerprint TEAM 0x<16 hex digits>" (TEAM team-a or team-b), or the
// projection's refusal.
std::expected<std::string, std::string> objective_lines(const qorv_simulation::PowerGridMatch& match);

}  // namespace power_grid_tool
