#pragma once
// What Game's tests share: the child process options of a Game run (a clean
// QORV_ and TESSIVAR_ environment and the test's own variables) and the
// packaged layout that build stages beside build/bin/Game, copied beside a
// copy of Game.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/process.h"

namespace game_tests {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The file name of the default arena in the packaged layout.
inline const std::string kArenaFile = "rift-crucible.runtime-arena.json";

// `arguments` run in `directory` with every QORV_ and TESSIVAR_ variable of
// this process removed, OpenAL Soft's null audio back end chosen
// (ALSOFT_DRIVERS=null), then `environment` set.
qorv_testing::ProcessOptions game_process(std::vector<std::string> arguments, const std::string& directory,
                                          const Environment& environment);

// Copies build/bin's packaged layout (catalogue, list, arena, community
// configuration) into `directory`.
void stage_packaged_layout(const std::filesystem::path& directory);

}  // namespace game_tests
