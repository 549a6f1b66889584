// player-settings FILE get KEY
// player-settings FILE set KEY VALUE
// Reads or writes one entry of a player-settings file with the native host's
// own store. get prints the value, or "absent" and exits 1. set prints
// "written" or "unchanged", or "no-path" (FILE is empty) or "failed" and exits 1.
#include <cstdio>
#include <string_view>

#include "qorv_native/player_preferences.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "player-settings";
constexpr std::string_view kSynopsis = "player-settings FILE get KEY | player-settings FILE set KEY VALUE";

int run(int argc, char** argv) {
  namespace pref = qorv_native::preferences;
  if (argc == 4 && std::string_view(argv[2]) == "get") {
    const char* value = playerPreferencesGet(argv[1], argv[3]);
    if (value == nullptr) {
      std::printf("absent\n");
      return qorv_tool::kExitRefused;
    }
    std::printf("%s\n", value);
    return qorv_tool::kExitOk;
  }
  if (argc == 5 && std::string_view(argv[2]) == "set") {
    switch (playerPreferencesSet(argv[1], argv[3], argv[4])) {
      case pref::kWritten: std::printf("written\n"); return qorv_tool::kExitOk;
      case pref::kUnchanged: std::printf("unchanged\n"); return qorv_tool::kExitOk;
      case pref::kNoPath: std::printf("no-path\n"); return qorv_tool::kExitRefused;
      default: std::printf("failed\n"); return qorv_tool::kExitRefused;
    }
  }
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
