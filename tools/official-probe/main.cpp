// official-probe: both ends of the official lane without Skelvarn's match,
// for tests and operators. `serve` runs the lane of a community
// configuration (receive pump, bot-only runtime, lobby and snapshot
// publishers) and prints what happens on it; `join` is a scripted client of
// that lane with one join ticket. See docs/official-probe.md.
//
//   official-probe serve CONFIG [--seconds S]
//   official-probe join HOST PORT --ticket T --packet-key HEX [--map ARENA.json]...
//       [--sc HEX24|none] [--ready] [--inputs] [--seconds S] [--silent-after S]
//       [--fault replay|other-port|foreign-token|repeat-hello]
//
// Exit 0 after a complete run, 1 after a failure, 2 for a usage error or an
// unreadable file.
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.h"
#include "join.h"
#include "qorv_tool/tool_io.h"
#include "serve.h"

int main(int argc, char** argv) {
  return qorv_tool::run_guarded("official-probe", [&]() -> int {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = official_probe::parse_command(arguments);
    if (!parsed.command) {
      qorv_tool::fail("official-probe", parsed.problem, qorv_tool::kExitUsage);
      return qorv_tool::usage(official_probe::kSynopsis);
    }
    if (const auto* serve = std::get_if<official_probe::ServeOptions>(&*parsed.command)) {
      return official_probe::serve(*serve);
    }
    return official_probe::join(std::get<official_probe::JoinOptions>(*parsed.command));
  });
}
