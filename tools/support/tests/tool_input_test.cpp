// Every tool's real program on the inputs that used to abort one or exhaust
// memory: a missing file, a directory, an empty file, an endless device and a
// file one byte over the tool's bound. Each runs under an address-space limit
// far below what reading such inputs whole would take, and must end with the
// agreed status and one line on standard error that names the problem.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_community_contract/join_ticket.h"
#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_server/community_maps.h"
#include "qorv_testing/process.h"
#include "entry_document.h"
#include "scenario_document.h"
#include "script_limit.h"
#include "vevo_daza_dove/document.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace tool_input_test {
namespace {

namespace fs = std::filesystem;
namespace kelmap = qorv_arena_data::kelmap;
namespace community = qorv_community_contract;

// Every tool is a small program; 512 MiB of address space is ample for it and
// far less than reading an endless device whole would take. Sanitizers reserve
// more than that up front, so their builds run without the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kAddressSpaceLimit = 0;
#else
constexpr std::size_t kAddressSpaceLimit = std::size_t{512} << 20;
#endif

const std::string kBin = QORV_BIN_DIR;
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kCommunityConfig =
    std::string(QORV_SOURCE_DIR) + "/assets/community/invited-alpha.community-server.json";
const std::string kSimReplayScript = std::string(QORV_SOURCE_DIR) + "/tools/sim-replay/tests/data/patrol.json";

// One way of giving a tool an input file.
struct ToolInput {
  std::string tool;      // the name it reports under
  std::string command;   // program and arguments, "{}" where the input goes
  std::uint64_t limit;   // the largest input it takes, in bytes
  int empty_status;      // an empty input is read and then refused (1) or used (0)
  // What an input over the limit reports, where the tool hands it to a
  // reader whose own status decides; empty: the tool's "too large".
  std::string over_problem = {};
};

std::vector<ToolInput> tool_inputs(const fs::path& scratch) {
  const std::string out = (scratch / "out").string();
  return {
      {"arena-admit", "arena-admit {}", kelmap::kMaxRuntimeArenaBytes, 1},
      {"arena-admit", "arena-admit --dump {}", kelmap::kMaxRuntimeArenaBytes, 1},
      {"arena-gen", "arena-gen {} " + out, kelmap::kMaxRuntimeArenaBytes, 1},
      {"kelmap-inspect", "kelmap-inspect {}", kelmap::kMaxPackageBytes, 1},
      {"kelmap-pack", "kelmap-pack {} " + out + " --title T --author A", kelmap::kMaxRuntimeArenaBytes, 1},
      {"kelmap-pack", "kelmap-pack " + kArena + " " + out + " --title T --author A --preview {}",
       kelmap::kMaxPreviewBytes, 1},
      {"model-catalogue", "model-catalogue check {}", zeva_rivoz_erazivedi::kMaxCatalogueBytes, 1},
      {"ship-manifest", "ship-manifest canonical {}", vevo_daza_dove::document::kMaxManifestBytes, 1},
      {"ship-manifest", "ship-manifest identity {}", vevo_daza_dove::document::kMaxManifestBytes, 1},
      {"ship-manifest", "ship-manifest check {}", vevo_daza_dove::document::kMaxManifestBytes, 1},
      {"qorv-digest", "qorv-digest {}", zeva_rivoz_erazivedi::kMaxGlbInputBytes, 0},
      {"power-grid", "power-grid topology {}", kelmap::kMaxRuntimeArenaBytes, 1},
      {"power-grid", "power-grid play {}", power_grid_tool::kMaxScenarioBytes, 1},
      {"flight-replay", "flight-replay {}", std::uint64_t{16} << 20, 1},  // its largest control script
      {"nav-probe", "nav-probe {} snap 0 0", kelmap::kMaxRuntimeArenaBytes, 1},
      {"input-snapshot", "input-snapshot {}", qorv_entry_abi::window_services::kInputSnapshotBytes, 1},
      {"input-snapshot", "input-snapshot --recording {}", qorv_entry_abi::window_services::kRecordingSnapshotBytes, 1},
      {"map-transfer", "map-transfer serve {} --host 127.0.0.1", kelmap::kMaxPackageBytes, 1},
      {"combat-probe", "combat-probe charge {}", std::uint64_t{16} << 20, 0},  // its largest charge script
      {"community-config", "community-config config {}",
       community::server_config::CommunityServerConfigCodec::kMaxDocumentBytes, 1},
      {"community-config", "community-config canonical {}",
       community::server_config::CommunityServerConfigCodec::kMaxDocumentBytes, 1},
      {"community-config", "community-config catalogue {}",
       community::package_catalogue::CommunityPackageCatalogueCodec::kMaxDocumentBytes, 1},
      {"community-config", "community-config claims {}",
       community::join_ticket::JoinTicketClaimsCodec::kMaxPayloadBytes, 1},
      {"community-config", "community-config map {}", qorv_server::community_maps::kMaxMapBytes, 1},
      {"community-config", "community-config report {}",
       community::server_config::CommunityServerConfigCodec::kMaxDocumentBytes, 1},
      {"community-stand-in",
       "community-stand-in --port 0 --key-file /dev/null --server {} --link HXNPR6WQ:op-1:Pilot_One",
       community::server_config::CommunityServerConfigCodec::kMaxDocumentBytes, 1},
      {"community-stand-in",
       "community-stand-in --port 0 --key-file {} --server " + kCommunityConfig + " --link HXNPR6WQ:op-1:Pilot_One",
       4096, 1},  // its largest key file
      {"residency-probe", "residency-probe script {}", std::uint64_t{1} << 20, 0},  // its largest script
      {"residency-bytes", "residency-bytes terrain {}", qorv_presentation::kMaxTerrainBytes, 1,
       "status=7: resource bytes are invalid"},
      {"residency-bytes", "residency-bytes model {}", qorv_presentation::kMaxCompiledModelFileBytes, 1,
       "status=1: resource bytes exceed a size limit or could not be allocated"},
      {"sim-replay", "sim-replay {} " + kSimReplayScript, kelmap::kMaxRuntimeArenaBytes, 1},
      {"sim-replay", "sim-replay " + kArena + " {}", sim_replay::kMaxScriptBytes, 1},
      {"replication-map", "replication-map ship {}", replication_map::kMaxEntryBytes, 1},
      {"replication-map", "replication-map projectile {}", replication_map::kMaxEntryBytes, 1},
  };
}

std::string with_input(std::string command, const std::string& input) {
  command.replace(command.find("{}"), 2, input);
  return kBin + "/" + command;
}

class ToolInputs : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("qorv-tool-inputs-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "a-directory");
    std::ofstream(scratch_ / "empty");
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // A sparse file one byte longer than `limit`, made once per limit.
  std::string over(std::uint64_t limit) {
    const fs::path path = scratch_ / ("over-" + std::to_string(limit));
    if (!fs::exists(path)) {
      std::ofstream(path).put('x');
      fs::resize_file(path, limit + 1);
    }
    return path.string();
  }

  fs::path scratch_;
};

TEST_F(ToolInputs, EveryToolNamesTheProblemAndExitsWithItsStatus) {
  for (const ToolInput& tool : tool_inputs(scratch_)) {
    const std::string too_large = "too large (more than " + std::to_string(tool.limit) + " bytes)";
    struct Case {
      std::string input;
      int status;
      std::string problem;  // the end of the one line on standard error; empty: any refusal
    };
    const std::string missing = (scratch_ / "missing").string();
    const std::string directory = (scratch_ / "a-directory").string();
    const std::string over_limit = over(tool.limit);
    const Case cases[] = {
        {missing, 2, missing + ": no such file"},
        {directory, 2, directory + ": is a directory, not a file"},
        {(scratch_ / "empty").string(), tool.empty_status, ""},
        {"/dev/zero", 1, tool.over_problem.empty() ? "/dev/zero: " + too_large : tool.over_problem},
        {over_limit, 1, tool.over_problem.empty() ? over_limit + ": " + too_large : tool.over_problem},
    };
    for (const Case& c : cases) {
      const std::string command = with_input(tool.command, c.input);
      SCOPED_TRACE(command);
      const auto run = qorv_testing::run_captured(command, kAddressSpaceLimit);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, c.status) << run.err;
      if (c.status == 0) {
        EXPECT_EQ(run.err, "");
        continue;
      }
      EXPECT_EQ(run.out, "");
      if (c.problem.empty()) {
        // The tool's own refusal: one line that names the tool.
        EXPECT_TRUE(run.err.starts_with(tool.tool + ": ") || run.err.starts_with("[" + tool.tool + "-error] "))
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      } else {
        EXPECT_EQ(run.err, tool.tool + ": " + c.problem + "\n");
      }
    }
  }
  EXPECT_FALSE(fs::exists(scratch_ / "out")) << "no tool writes its output for a failed input";
}

// The tools that write a folder of files: a folder that cannot be made or
// written ends with status 2 and a line naming the file.
TEST_F(ToolInputs, WritersNameTheFileTheyCannotWrite) {
  const std::string blocked = (scratch_ / "empty").string();
  for (const std::string tool : {"primitive-models", "ship-gen"}) {
    SCOPED_TRACE(tool);
    for (const std::string& out_dir : {blocked, std::string("/dev/zero")}) {
      const auto run = qorv_testing::run_captured(kBin + "/" + tool + " " + out_dir, kAddressSpaceLimit);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.starts_with(tool + ": " + out_dir + "/")) << run.err;
      EXPECT_NE(run.err.find(": cannot be written: "), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    const auto made = qorv_testing::run_captured(kBin + "/" + tool + " " + (scratch_ / "new" / tool).string(),
                                                 kAddressSpaceLimit);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(fs::is_directory(scratch_ / "new" / tool));
  }
}

TEST_F(ToolInputs, DigestHashesEveryReadableFileAndReportsTheOthers) {
  const std::string empty = (scratch_ / "empty").string();
  const std::string missing = (scratch_ / "missing").string();
  const std::string over_limit = over(zeva_rivoz_erazivedi::kMaxGlbInputBytes);
  const auto run = qorv_testing::run_captured(kBin + "/qorv-digest " + empty + " " + over_limit + " " + missing +
                                                  " " + empty,
                                              kAddressSpaceLimit);
  EXPECT_EQ(run.status, 2) << "the worst failure decides";
  const std::string line =
      "file=" + empty + " bytes=0 sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
  EXPECT_EQ(run.out, line + line);
  EXPECT_EQ(run.err, "qorv-digest: " + over_limit + ": too large (more than 536870912 bytes)\n" + "qorv-digest: " +
                         missing + ": no such file\n");
}

}  // namespace

}  // namespace tool_input_test
