#include "game_runs.h"

#include <optional>

extern char** environ;

namespace game_tests {

namespace fs = std::filesystem;

qorv_testing::ProcessOptions game_process(std::vector<std::string> arguments, const std::string& directory,
                                          const Environment& environment) {
  qorv_testing::ProcessOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) {
      options.environment.emplace_back(name, std::nullopt);
    }
  }
  // OpenAL Soft's null back end: the runs have sound whatever the machine's
  // audio hardware.
  options.environment.emplace_back("ALSOFT_DRIVERS", "null");
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  return options;
}

void stage_packaged_layout(const fs::path& directory) {
  const fs::path bin = QORV_BIN_DIR;
  fs::create_directories(directory / "Maps");
  for (const std::string& file : {std::string("MapCatalogue.json"), std::string("CommunityClientConfig.json"),
                                  std::string("Maps/catalogue.txt"), "Maps/" + kArenaFile}) {
    fs::copy_file(bin / file, directory / file);
  }
}

}  // namespace game_tests
