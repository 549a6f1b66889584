// power-grid: the match rules record, power-grid topologies and scripted
// matches.
//   power-grid rules            the default rules record as 480 lower-case hex digits
//   power-grid topology FILE    validates the topology of a runtime arena document
//                               (admitted first) or of a topology description, and
//                               prints ok sockets=N edges=N duration=T
//   power-grid play [--objectives] SCENARIO
//                               plays a scenario's commands and ticks on a match and
//                               prints each command's answer, the event ring and the
//                               outcome; with --objectives then both teams' sorted
//                               objective lists and their fingerprints
// A refusal is one line "power-grid: <text>" on standard error (exit 1); a
// wrong command line or an unreadable file exits 2. See docs/power-grid.md.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_tool/tool_io.h"
#include "scenario_document.h"
#include "scenario_play.h"
#include "topology_source.h"
#include "veva_varu/hex.h"

namespace {

constexpr std::string_view kTool = "power-grid";
constexpr std::string_view kSynopsis =
    "power-grid rules | power-grid topology FILE | power-grid play [--objectives] SCENARIO";

// Scripted matches have the largest fleet, team A on side A.
constexpr std::uint64_t kPlayFleetCapacity = 24;

using qorv_simulation::kDefaultMatchRules;

int print_rules() {
  const auto bytes = qorv_simulation::encode_match_rules(kDefaultMatchRules);
  std::printf("%s\n", veva_varu::hex::encode(bytes).c_str());
  return qorv_tool::kExitOk;
}

int report(const power_grid_tool::TopologyFailure& failure) {
  if (failure.read) return qorv_tool::report(kTool, *failure.read);
  return qorv_tool::fail(kTool, failure.refusal, qorv_tool::kExitRefused);
}

int print_topology(const char* path) {
  const auto topology = power_grid_tool::load_topology(path);
  if (!topology) return report(topology.error());
  std::printf("ok sockets=%zu edges=%zu duration=%u\n", topology->sockets().size(), topology->edges().size(),
              topology->match_duration_ticks());
  return qorv_tool::kExitOk;
}

int play(const char* path, bool objectives) {
  const auto bytes = qorv_tool::read_bounded_text(path, power_grid_tool::kMaxScenarioBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto scenario = power_grid_tool::read_scenario_document(*bytes);
  if (!scenario) return qorv_tool::fail(kTool, scenario.error(), qorv_tool::kExitRefused);
  // A relative topology name is taken from the scenario's folder.
  const std::filesystem::path topology_path = std::filesystem::path(path).parent_path() / scenario->topology;
  auto topology = power_grid_tool::load_topology(topology_path);
  if (!topology) return report(topology.error());
  auto match = qorv_simulation::PowerGridMatch::create(std::move(*topology), kDefaultMatchRules,
                                                       qorv_simulation::SideAssignment::Normal, kPlayFleetCapacity);
  if (!match) return qorv_tool::fail(kTool, message(match.error()), qorv_tool::kExitRefused);
  auto printed = power_grid_tool::play_scenario(*match, *scenario);
  if (!printed) return qorv_tool::fail(kTool, printed.error(), qorv_tool::kExitRefused);
  if (objectives) {
    const auto lines = power_grid_tool::objective_lines(*match);
    if (!lines) return qorv_tool::fail(kTool, lines.error(), qorv_tool::kExitRefused);
    *printed += *lines;
  }
  std::fwrite(printed->data(), 1, printed->size(), stdout);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "rules" && argc == 2) return print_rules();
    if (command == "topology" && argc == 3) return print_topology(argv[2]);
    if (command == "play" && argc == 3) return play(argv[2], false);
    if (command == "play" && argc == 4 && std::string_view(argv[2]) == "--objectives") return play(argv[3], true);
    return qorv_tool::usage(kSynopsis);
  });
}
