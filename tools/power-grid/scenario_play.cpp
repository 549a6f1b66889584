/*
 * Plays a scenario on a match and turns the results into text. play_scenario walks a tick counter,
 * hands each due command through to_command to the match, records its command_line, then advances
 * the match by one tick. After the last tick it appends event_json for the stored events and one
 * outcome_line. objective_lines is a separate step that reads the match as it stands, so it shows
 * the end of a play only when called after play_scenario. Refusals and failed ticks come back as
 * error text.
 */
#include "scenario_play.h"

#include <cstdio>

#include "qorv_simulation_ai/team_director.h"

namespace power_grid_tool {
namespace {

using namespace qorv_simulation;

std::string_view team_text(Team team) {
  switch (team) {
    case Team::A: return "team-a";
    case Team::B: return "team-b";
    default: return "neutral";
  }
}

std::string_view reason_text(MatchEndReason reason) {
  switch (reason) {
    case MatchEndReason::HangarCaptured: return "hangar-captured";
    case MatchEndReason::TimeRanOut: return "time-ran-out";
    default: return "not-ended";
  }
}

// A JSON string: quotation mark, backslash and control characters escaped;
// the text is valid UTF-8 (the scenario reader checked it).
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A sequence given in the scenario wins, even one the match will reject; `next` only fills in for
// a missing one. Payload fields are copied whatever the kind.
MatchCommand to_command(const ScenarioCommand& c, std::uint64_t next) {
  MatchCommand command;
  command.actor = c.actor;
  command.sequence = c.sequence.value_or(next);
  command.kind = c.kind;
  command.position = c.position;
  command.amount = c.amount;
  command.structure = c.structure;
  command.socket = c.socket;
  command.damage = c.damage;
  command.hangar = c.hangar;
  command.team = c.team;
  return command;
}

}  // namespace

std::string command_line(std::size_t index,
                         const std::expected<MatchCommandOutcome, MatchCommandRejection>& result) {
  std::string line = "command " + std::to_string(index);
  if (result) return line + " ok " + debug_string(*result);
  line += " rejected ";
  append_string(line, message(result.error()));
  return line;
}

std::string event_json(const MatchEvent& event, const PowerGridFleet& fleet) {
  std::string out = "{\"tick\":" + std::to_string(event.tick) + ",\"sequence\":" + std::to_string(event.sequence) +
                    ",\"absorbedDamage\":" + std::to_string(event.absorbed_damage) + ",\"hangarIndex\":";
  out += event.target.tag == EventTargetTag::Hangar ? std::to_string(event.target.hangar) : "null";
  out += ",\"socketIndex\":";
  out += event.target.tag == EventTargetTag::Socket ? std::to_string(event.target.socket) : "null";
  out += ",\"kind\":\"" + std::string(name(event.kind)) + "\",\"team\":\"" + std::string(team_text(event.team)) +
         "\",\"actorId\":";
  // An event without an actor, or with a handle the fleet cannot resolve, prints null.
  const auto ship = event.actor_present ? fleet.ship_by_handle(event.actor) : std::nullopt;
  if (ship) {
    append_string(out, ship->actor_id);
  } else {
    out += "null";
  }
  return out + "}";
}

std::string outcome_line(const MatchOutcome& outcome) {
  return "outcome complete=" + std::to_string(outcome.complete ? 1 : 0) + " winner=" +
         std::string(team_text(outcome.winner)) + " reason=" + std::string(reason_text(outcome.end_reason)) +
         " captured_by=" + std::string(team_text(outcome.captured_by));
}

std::expected<std::string, std::string> objective_lines(const PowerGridMatch& match) {
  const auto& topology = match.network().topology();
  // Room for one record per socket and two per hangar: 17 sockets and 2 hangars give 21. Both
  // teams share the buffer, so team A's records are printed and fingerprinted before team B is
  // projected.
  auto buffer = PowerGridObjectiveBuffer::create(topology.sockets().size() + 2 * topology.hangars().size());
  if (!buffer) return std::unexpected(message(buffer.error()));
  std::string out;
  for (const Team team : {Team::A, Team::B}) {
    const auto records = match.project_objectives(team, *buffer);
    if (!records) return std::unexpected(message(records.error()));
    const std::string name(team_text(team));
    for (const PowerGridObjective& o : *records) {
      out += "objective " + name + " " + std::to_string(o.priority) + " " + std::to_string(o.target) + " " +
             std::to_string(o.cut_weight) + " " + std::to_string(o.cut_class) + " " +
             std::to_string(static_cast<unsigned>(o.kind)) + "\n";
    }
    char fingerprint[32];
    std::snprintf(fingerprint, sizeof fingerprint, "0x%016llX",
                  static_cast<unsigned long long>(qorv_simulation_ai::candidate_fingerprint(*records)));
    out += "fingerprint " + name + " " + fingerprint + "\n";
  }
  return out;
}

std::expected<std::string, std::string> play_scenario(PowerGridMatch& match, const Scenario& scenario) {
  std::string out;
  std::size_t next = 0;
  for (std::uint64_t tick = 0;; ++tick) {
    // Relies on commands sorted by tick: an entry with an earlier tick than the counter would
    // never match and would hold back all that follow. The next sequence is read again for each
    // command because an accepted one changes it.
    for (; next < scenario.commands.size() && scenario.commands[next].tick == tick; ++next) {
      const auto result = match.apply(to_command(scenario.commands[next], match.next_sequence()));
      out += command_line(next, result) + "\n";
    }
    // Checked after the commands, so those at the final tick still run but no tick follows them.
    // With ticks=2 the order is commands 0, tick, commands 1, tick, commands 2.
    if (tick == scenario.ticks) break;
    // A complete match ignores ticks: go straight to the next command.
    if (match.outcome().complete) {
      // One less than the goal, because `continue` still runs ++tick. In a match that is over,
      // with a command at 9400 and ticks=9500, the counter is set to 9399, applies the command at
      // 9400, then goes to 9499 and stops at 9500. The goal is always past the current tick, so
      // the counter never moves back.
      tick = (next < scenario.commands.size() ? scenario.commands[next].tick : scenario.ticks) - 1;
      continue;
    }
    const auto ticked = match.advance_tick_with_deployable_collisions({});
    if (!ticked) {
      return std::unexpected("strategic tick " + std::to_string(match.tick()) + " failed: " +
                             std::string(message(ticked.error())));
    }
  }
  const MatchEventRuns runs = match.events();
  for (const auto run : {runs.first, runs.second}) {
    for (const MatchEvent& event : run) out += event_json(event, match.fleet()) + "\n";
  }
  return out + outcome_line(match.outcome()) + "\n";
}

}  // namespace power_grid_tool
