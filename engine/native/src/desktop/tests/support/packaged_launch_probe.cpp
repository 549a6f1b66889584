// packaged-launch-probe GAME-OPTIONS...
// Runs the launcher's option parsing as Game does and prints what the
// packaged launch leaves for the rest of the process: the arena launch that
// becomes the content bindings' launch document and the variables a child
// process inherits. Exit 2 when option parsing fails (its message printed).
// Tests run it as a copy beside the layouts they write.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "qorv_native/packaged_launch.h"
#include "qorv_native/runtime_options.h"

namespace {

const char* shown(const char* text) { return text != nullptr ? text : "(none)"; }

}  // namespace

int main(int argc, char** argv) {
  const int configured = qorv_native::configureRuntimeOptions(argc, argv);
  if (configured < 0) return 2;
  if (configured > 0) return 0;
  qorv_native::PackagedArenaLaunch launch;
  if (qorv_native::runtimeOptionsGetPackagedArenaLaunch(&launch) == 1) {
    std::printf("launch catalogue=%s current=%s flags=%u\n", launch.cataloguePath, shown(launch.currentArena),
                launch.flags);
  } else {
    std::printf("launch none\n");
  }
  for (const char* name : {"QORV_RUNTIME_ARENA", "QORV_PACKAGED_MAP_CATALOGUE", "QORV_PACKAGED_CURRENT_STRICT"}) {
    std::printf("%s=%s\n", name, shown(std::getenv(name)));
  }
  return 0;
}
