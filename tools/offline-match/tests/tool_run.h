#pragma once
// Running offline-match (or its unoptimised twin) as a process for a test,
// as Skelvarn's process tests start the server: a scratch home, no inherited
// "QORV_" variable, the checkout root as working directory.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace offline_match_testing {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline const std::string kTool = std::string(QORV_BIN_DIR) + "/offline-match";

// The default soak (7200 observed ticks), seed 24024.
inline const Environment kSoak = {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"},
                                  {"QORV_BOT_ONLY", "1"},
                                  {"QORV_PLAYERS_PER_TEAM", "12"},
                                  {"QORV_COMBAT_STRESS_SEED", "24024"}};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolRun run(const std::string& program, std::vector<std::string> arguments,
                   const Environment& environment = {}) {
  qorv_testing::ScratchDirectory home;
  auto child = qorv_headless_testing::start_server(
      {.program = program, .arguments = std::move(arguments), .environment = environment}, home);
  const auto exit = child->wait(std::chrono::minutes(5));
  return {exit.status, child->output(), child->error()};
}

}  // namespace offline_match_testing
