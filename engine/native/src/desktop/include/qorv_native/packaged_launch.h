#pragma once
// The packaged launch: the map catalogue (MapCatalogue.json, Maps/catalogue.txt
// and the arena files in Maps/) and the community client configuration
// (CommunityClientConfig.json) that a packaged game ships beside its
// executable, and the explicit packaged arena of a launch whose catalogue the
// environment names. Option parsing runs the steps; their results are two
// process-wide records, read by the content bindings (the QRN1 launch
// document) and by the launch-plan writer. Main thread only, during option
// parsing, before any window exists (docs/desktop-launch.md).
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Longest path kept by the packaged launch, without its NUL.
inline constexpr std::size_t kPackagedPathBytes = 1023;

// What the catalogue step decided.
struct PackagedCatalogueOutcome {
  bool packaged = false;               // the game counts as packaged for the community step
  const char* defaultArena = nullptr;  // the arena the launch starts on when no --map was given, or null
};

// What runtimeOptionsGetPackagedArenaLaunch hands out; the texts stay valid
// until the next configureRuntimeOptions.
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

// The directory of the running executable, from /proc/self/exe (so a program
// started through PATH finds it too): written into `out` (capacity bytes)
// and true when the canonical executable path has 1 to 1,023 bytes and a "/"
// after its first byte.
bool executableDirectory(char* out, std::size_t capacity);

// Resets both records (configureRuntimeOptions does at its start).
void resetPackagedLaunch();

// The catalogue step of a game-mode launch with the `--map` text (null when
// not given): 0 continue, -1 failed (message printed).
int configurePackagedMapCatalogue(const char* explicitMap, PackagedCatalogueOutcome* out);

// The community step, right after the catalogue step: 0 continue, -1 failed.
int configurePackagedCommunityLaunch(bool packaged);

// The explicit arena of the launch (may be null) when QORV_PACKAGED_MAP_CATALOGUE
// names a catalogue: 1 configured, 0 nothing to do, -1 error (message
// printed).
int configureExplicitArenaLaunch(const char* mapPath);

// 1 with `out` filled when a packaged arena launch is configured; else 0.
int runtimeOptionsGetPackagedArenaLaunch(PackagedArenaLaunch* out);

// True with `out` filled when a community launch is configured.
bool runtimeOptionsGetPackagedCommunityLaunch(PackagedCommunityLaunch* out);

}  // namespace qorv_native
