// Runs the built replication-map program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/process.h"

namespace replication_map_test {
namespace {

namespace fs = std::filesystem;

// QORV_BIN_DIR must be defined by the build as a string literal naming the directory that holds
// the program.
const std::string kTool = std::string(QORV_BIN_DIR) + "/replication-map";

// A ship entry with every key; `extra` replaces or adds members.
std::string ship_json(const std::string& extra = "") {
  // Holds the 25 required keys and leaves out the four optional ones. The closing brace is added
  // after `extra`, which therefore has to start with a comma. Naming a key already present here
  // makes the tool refuse the file as having a repeated key.
  std::string json = R"({"player_id": 3, "active": true, "position": [0.005, -0.005, 1.235],
    "rotation": [-1, 0.5, 0, 2], "velocity": [1.234, -1.235, 0], "shield": -5, "armor": 150,
    "energy": 2, "energy_capacity": 3, "cannon_pitch_radians": -0.0031, "beam_length": 400,
    "beam_permille": 250, "plasma_charge_permille": 640, "combat_counters": [1, 2, 3, 4, 5],
    "materialization_elapsed_ticks": 300, "materialization_queued": false, "control_flag": false,
    "beam_flag_1": false, "beam_flag_2": false, "flight_flag": false, "cell_charge": [9, 9, 9],
    "cell_capacity": 9, "ordnance_energy": 0, "ordnance_count": 0, "ordnance_code": 0)";
  return json + extra + "}";
}

// The process id in the name keeps test processes running at the same time apart. Calls within one
// process reuse the name, which works because each call removes its file before returning.
qorv_testing::CapturedOutcome run_with_file(const std::string& command, const std::string& contents) {
  const fs::path file = fs::temp_directory_path() / ("replication-map-" + std::to_string(::getpid()) + ".json");
  // The temporary stream is closed at the end of this statement, so the contents are on file
  // before the tool starts.
  std::ofstream(file, std::ios::binary) << contents;
  auto outcome = qorv_testing::run_captured(kTool + " " + command + " " + file.string());
  fs::remove(file);
  return outcome;
}

TEST(ReplicationMapTool, ShipLineCarriesEveryWireKey) {
  const auto outcome = run_with_file("ship", ship_json());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Pins the rounding and the limits. At a scale of 100 halves go upwards: 0.005 gives x=1, -0.005
  // gives y=0 and -1.235 gives vy=-123. Rotation 2 is held at 32767, shield -5 at 0 and armor 150
  // at 1000. Energy 2 of 3 is cut down to 666, and the fourth combat counter does not appear: p
  // shows the fifth.
  EXPECT_EQ(outcome.out,
            "i=3 sf=1 v=true x=1 y=0 z=124 qw=-32767 qx=16384 qy=0 qz=32767 vx=123 vy=-123 vz=0 s=0 a=1000 e=666 r=0 "
            "m=0x2002dff pc=none ps=false bb=250 bl=30000 o=0x3e8fa3e8 k=1 d=2 f=3 p=5 u=none uc=none\n");
}

TEST(ReplicationMapTool, OptionalsAndCollisionImpact) {
  const auto outcome = run_with_file(
      "ship", ship_json(R"(, "plasma_state": true, "beam_count": 2, "guided_payload": 1,
        "collision_impact": {"sequence": 5, "impulse": [-1.25, 0, 3]})"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The first and third impulse components appear times ten, with -12.5 going up to -12. The
  // spaces around each searched token make it match whole, so 5:-12:300 would not pass.
  EXPECT_NE(outcome.out.find(" r=5:-12:30 "), std::string::npos) << outcome.out;
  // The base document holds the charge 640 as well, yet the plain ship line shows pc=none; it
  // appears once the optional members are given.
  EXPECT_NE(outcome.out.find(" pc=640 ps=true "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find(" m=0x2302dff "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find(" o=0x2003e8fa3e8 "), std::string::npos) << outcome.out;
}

// Walks through the refusals stage by stage. Mapping errors are expected on standard output, the
// others on the error stream. Exit status 1 means the entry was refused, and 2 means the file
// could not be read or the command line was wrong.
TEST(ReplicationMapTool, PublisherErrorsAndRefusals) {
  // Sequence 0 is a valid integer to the JSON reader, so this document gets through it and is
  // refused by the mapping.
  auto outcome = run_with_file("ship", ship_json(R"(, "collision_impact": {"sequence": 0, "impulse": [1, 0, 1]})"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "error: ship collision impact is outside the compact sequenced wire range\n");

  outcome = run_with_file("ship", ship_json(R"(, "nope": 1)"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("\"nope\": unknown key"), std::string::npos) << outcome.err;

  outcome = run_with_file("ship", R"({"player_id": 3})");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("missing"), std::string::npos) << outcome.err;

  // 300 is a valid number but lies outside the field's type, so the reader refuses it before
  // mapping.
  outcome = run_with_file("ship", ship_json(R"(, "beam_count": 300)"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("\"beam_count\": expected an integer in 0..=255"), std::string::npos) << outcome.err;

  outcome = run_with_file("ship", "[1");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("replication-map: "), std::string::npos);

  outcome = qorv_testing::run_captured(kTool + " ship /nonexistent/entry.json");
  EXPECT_EQ(outcome.status, 2);
  outcome = qorv_testing::run_captured(kTool + " ship");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("usage: "), std::string::npos);
}

TEST(ReplicationMapTool, Projectile) {
  // The text ends right after the pool_index key, so each case completes it with a number and the
  // closing brace.
  const std::string base = R"({"position": [1, 2, 655.35], "velocity": [-0.005, 0, 0], "charge_permille": 500,
    "kind": 2, "owner_present": true, "owner": 7, "state": 1, "pool_index": )";
  auto outcome = run_with_file("projectile", base + "71}");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // For kind 2, pool index 71 gives identity 1071 and is the last one accepted, as 72 is refused
  // below. 655.35 becomes 65535, the largest 16-bit value, and -0.005 rounds up to 0.
  EXPECT_EQ(outcome.out, "i=1071 k=2 o=7 m=2 x=100 y=200 z=65535 vx=0 vy=0 vz=0 c=500\n");
  outcome = run_with_file("projectile", base + "72}");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "error: projectile identity is outside the fixed pool namespace for its kind\n");
}

TEST(ReplicationMapTool, Rotation) {
  auto outcome = qorv_testing::run_captured(kTool + " rotation -1 1 0.5 -3");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // 0.5 times 32767 is 16383.5, which rounds to 16384, and -3 is held at -32767.
  EXPECT_EQ(outcome.out, "-32767 32767 16384 -32767\n");
  // "nan" parses as a float, so the quantizer refuses it with status 1; "one" below fails the
  // parse itself and gives 2.
  outcome = qorv_testing::run_captured(kTool + " rotation nan 0 0 0");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "error: runtime snapshot ship rotation is not finite\n");
  outcome = qorv_testing::run_captured(kTool + " rotation one 0 0 0");
  EXPECT_EQ(outcome.status, 2);
}

}  // namespace

}  // namespace replication_map_test
