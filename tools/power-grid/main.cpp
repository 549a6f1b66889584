// power-grid: the match rules record and power-grid topologies.
//   power-grid rules          the default rules record as 480 lower-case hex digits
//   power-grid topology FILE  validates the topology of a runtime arena document
//                             (admitted first) or of a topology spec, and prints
//                             ok sockets=N edges=N duration=T
// A refusal is one line "power-grid: <text>" on standard error (exit 1); a
// wrong command line or an unreadable file exits 2. See docs/power-grid.md.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_tool/tool_io.h"
#include "topology_document.h"
#include "veva_varu/hex.h"

namespace {

constexpr std::string_view kTool = "power-grid";
constexpr std::string_view kSynopsis = "power-grid rules | power-grid topology FILE";

using qorv_simulation::kDefaultMatchRules;

int print_rules() {
  const auto bytes = qorv_simulation::encode_match_rules(kDefaultMatchRules);
  std::printf("%s\n", veva_varu::hex::encode(bytes).c_str());
  return qorv_tool::kExitOk;
}

int print_topology(const char* path) {
  // A description is never larger than a runtime arena document may be.
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  auto document = power_grid_tool::read_topology_document(*bytes);
  if (!document) return qorv_tool::fail(kTool, document.error(), qorv_tool::kExitRefused);

  std::expected<qorv_simulation::PowerGridTopology, std::string> topology = std::unexpected(std::string());
  if (document->runtime_arena) {
    const auto arena = qorv_arena_data::arena::prepare(*bytes);
    if (!arena) return qorv_tool::fail(kTool, arena.error().message, qorv_tool::kExitRefused);
    auto prepared = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
    if (!prepared) return qorv_tool::fail(kTool, message(prepared.error()), qorv_tool::kExitRefused);
    topology = std::move(*prepared);
  } else {
    auto validated = std::move(document->spec).validate(kDefaultMatchRules);
    if (!validated) return qorv_tool::fail(kTool, message(validated.error()), qorv_tool::kExitRefused);
    topology = std::move(*validated);
  }
  std::printf("ok sockets=%zu edges=%zu duration=%u\n", topology->sockets().size(), topology->edges().size(),
              topology->match_duration_ticks());
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "rules" && argc == 2) return print_rules();
    if (command == "topology" && argc == 3) return print_topology(argv[2]);
    return qorv_tool::usage(kSynopsis);
  });
}
