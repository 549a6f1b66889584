// The determinism of the whole default soak (seed 24024, 7200 observed
// ticks): every checkpoint and sample line and the completion line agree
// between two processes, between update groupings, with the build compiled
// at -O0, with the committed golden file, and at tick 600 with the real
// Skelvarn process (the soak's own tests compare Skelvarn's whole soak for
// every pinned seed). Every run must exit cleanly at its completion line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"
#include "soak_evidence.h"
#include "tool_run.h"

namespace offline_match_determinism_test {
namespace {

using offline_match_testing::kSoak;
using offline_match_testing::kTool;
using offline_match_testing::run;
using offline_match_testing::ToolRun;

const std::string kUnoptimizedTool = std::string(QORV_BIN_DIR) + "/offline-match-O0";
const std::string kGolden =
    std::string(QORV_SOURCE_DIR) + "/tools/offline-match/tests/data/rift-crucible-24024-7200.digests";

// A whole soak's evidence lines; the run must end with status 0 after its
// completion line and the tool's summary.
std::string soak_digests(const std::string& program, std::vector<std::string> arguments = {}) {
  const ToolRun r = run(program, std::move(arguments), kSoak);
  EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
  const std::string lines = qorv_headless_testing::soak_evidence_lines(r.out);
  EXPECT_NE(lines.find("[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=7200 final=1 "),
            std::string::npos)
      << r.err;
  EXPECT_NE(lines.find("[power-grid-ai] complete tick=7200 stateHash="), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\noffline-match ticks="), std::string::npos) << r.err;
  return lines;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OfflineMatchDeterminism, TwoProcessesPrintTheSameEvidenceThroughTheCompletion) {
  const std::string first = soak_digests(kTool);
  const std::string second = soak_digests(kTool);
  EXPECT_EQ(first, second);
}

TEST(OfflineMatchDeterminism, UpdateGroupingChangesNoDigest) {
  const std::string fixed = soak_digests(kTool, {"--grouping", "fixed"});
  EXPECT_EQ(soak_digests(kTool, {"--grouping", "random:1"}), fixed);
  EXPECT_EQ(soak_digests(kTool, {"--grouping", "random:2"}), fixed);
}

TEST(OfflineMatchDeterminism, TheUnoptimisedBuildPrintsTheSameEvidenceThroughTheCompletion) {
  EXPECT_EQ(soak_digests(kUnoptimizedTool), soak_digests(kTool));
}

// The real server, paced by its own clock, reaches the same tick-600 state.
TEST(OfflineMatchDeterminism, SkelvarnOfflinePrintsTheSameTick600Hash) {
  const std::string offline = soak_digests(kTool);
  const std::string sample = "[power-grid-ai] sample tick=600 stateHash=";
  const auto at = offline.find(sample);
  ASSERT_NE(at, std::string::npos);
  const std::string expected = offline.substr(at, offline.find('\n', at) - at + 1);

  qorv_testing::ScratchDirectory home;
  auto server = qorv_headless_testing::start_server({.arguments = {"--offline"}, .environment = kSoak}, home);
  ASSERT_TRUE(server->wait_for_output(sample, std::chrono::minutes(3))) << server->error();
  ASSERT_TRUE(server->wait_for_output("\n", std::chrono::seconds(30)));
  server->signal(SIGTERM);
  server->wait(std::chrono::minutes(1));
  EXPECT_NE(server->output().find(expected), std::string::npos) << "offline-match: " << expected;
}

// Regenerate deliberately, and say so in the commit message.
TEST(OfflineMatchDeterminism, TheDigestsEqualTheGoldenFile) {
  const std::string digests = soak_digests(kTool);
  EXPECT_EQ(digests, read_file(kGolden))
      << "The soak's digests differ from " << kGolden << ". When the change of state is intended, regenerate it:\n"
      << "  cd " << QORV_SOURCE_DIR
      << " && env QORV_COMBAT_STRESS=power-grid-ai-v2 QORV_BOT_ONLY=1 QORV_PLAYERS_PER_TEAM=12 "
         "QORV_COMBAT_STRESS_SEED=24024 "
      << kTool << " | grep -E '^\\[power-grid-ai\\] (checkpoint|sample|complete) ' > " << kGolden;
}

}  // namespace

}  // namespace offline_match_determinism_test
