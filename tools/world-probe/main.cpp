// world-probe SCRIPT: runs the game's world presentation over a scripted
// relay and host and prints what it presents (docs/world-probe.md).
#include <cstdio>

#include "probe.h"
#include "qorv_tool/tool_io.h"
#include "script.h"

namespace {

constexpr std::string_view kTool = "world-probe";
constexpr std::size_t kScriptLimit = 4u << 20;

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    if (argc != 2) return qorv_tool::usage("world-probe SCRIPT");
    const auto text = qorv_tool::read_bounded_text(argv[1], kScriptLimit);
    if (!text) return qorv_tool::report(kTool, text.error());
    const auto script = world_probe::parse_script(*text);
    if (!script) return qorv_tool::fail(kTool, world_probe::message(script.error()), qorv_tool::kExitRefused);
    world_probe::Output out;
    const int status = world_probe::run_script(*script, out);
    std::fwrite(out.text().data(), 1, out.text().size(), stdout);
    return status;
  });
}
