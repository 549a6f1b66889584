// world-probe [--assets DIR] SCRIPT: runs the game's world presentation over
// a scripted relay and host and prints what it presents (docs/world-probe.md).
// DIR is the runtime asset root the default ship and arenas are read from
// ("assets" by default).
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "probe.h"
#include "qorv_tool/tool_io.h"
#include "script.h"

namespace {

constexpr std::string_view kTool = "world-probe";
constexpr std::size_t kScriptLimit = 4u << 20;

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::filesystem::path assets = "assets";
    int at = 1;
    if (argc == 4 && std::string_view(argv[1]) == "--assets") {
      assets = argv[2];
      at = 3;
    }
    if (argc != at + 1 || std::string_view(argv[at]).starts_with("-")) {
      return qorv_tool::usage("world-probe [--assets DIR] SCRIPT");
    }
    const auto text = qorv_tool::read_bounded_text(argv[at], kScriptLimit);
    if (!text) return qorv_tool::report(kTool, text.error());
    const auto script = world_probe::parse_script(*text);
    if (!script) return qorv_tool::fail(kTool, world_probe::message(script.error()), qorv_tool::kExitRefused);
    world_probe::Output out;
    const int status = world_probe::run_script(*script, out, assets);
    std::fwrite(out.text().data(), 1, out.text().size(), stdout);
    return status;
  });
}
