#pragma once
// The packaged launch: the map catalogue and the community client
// configuration that a packaged game ships beside its executable, and the
// explicit arena of a launch. This build is never packaged: the catalogue
// step finds nothing and continues, the community step configures nothing,
// an explicit arena needs no configuration, and both records stay
// unconfigured. Main thread only, during option parsing.
#include <cstdint>

namespace qorv_native {

// What the catalogue step decided.
struct PackagedCatalogueOutcome {
  bool packaged = false;               // the game counts as packaged for the community step
  const char* defaultArena = nullptr;  // the packaged default arena, or null
};

// What runtimeOptionsGetPackagedArenaLaunch hands out.
struct PackagedArenaLaunch {
  const char* cataloguePath = nullptr;
  const char* currentArena = nullptr;  // null when the launch has none
  std::uint32_t flags = 0;             // 1: the launch must start on the current arena
};

// What the launch-plan writer reads of the community launch.
struct PackagedCommunityLaunch {
  const char* baseUrl = nullptr;  // 1 to 1,024 bytes
  const char* source = nullptr;   // "explicit-current-launch" or "packaged-production"
  std::uint32_t schemaVersion = 0;
};

// Resets both records (configureRuntimeOptions does at its start).
void resetPackagedLaunch();

// The catalogue step of a game-mode launch for the program `program` with the
// `--map` text (null when not given): 0 continue, -1 failed (message printed).
int configurePackagedMapCatalogue(const char* program, const char* explicitMap, PackagedCatalogueOutcome* out);

// The community step, right after the catalogue step: 0 continue, -1 failed.
int configurePackagedCommunityLaunch(bool packaged);

// The explicit arena of the launch (may be null): 1 configured, 0 nothing to
// do, -1 error (message printed).
int configureExplicitArenaLaunch(const char* mapPath);

// 1 with `out` filled when a packaged arena launch is configured; else 0.
int runtimeOptionsGetPackagedArenaLaunch(PackagedArenaLaunch* out);

// True with `out` filled when a community launch is configured.
bool runtimeOptionsGetPackagedCommunityLaunch(PackagedCommunityLaunch* out);

}  // namespace qorv_native
