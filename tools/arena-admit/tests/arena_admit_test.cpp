// Runs the real arena-admit program on real files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_testing/files.h"
#include "veva_varu/sha256.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run(const std::string& arguments) {
  const std::string command = std::string(QORV_BIN_DIR) + "/arena-admit " + arguments + " 2>/dev/null";
  Outcome result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.out += buffer.data();
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string temp_file(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("arena-admit-test-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(ArenaAdmit, PrintsTheIdentityAndCountsOfTheDefaultArena) {
  const std::string path = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
  const std::string bytes = qorv_testing::read_text(path);
  const Outcome r = run(path);
  EXPECT_EQ(r.status, 0);
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  ASSERT_TRUE(arena);
  const std::string expected = "arena_id=rift-crucible artifact_sha256=" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)) +
                               " modules=" + std::to_string(arena->module_count) +
                               " collision_boxes=" + std::to_string(arena->collision_box_count) +
                               " sockets=" + std::to_string(arena->socket_count) + " edges=" + std::to_string(arena->edge_count) +
                               " hangars=2 zones=" + std::to_string(arena->zone_count) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(ArenaAdmit, ReportsTheRefusalAndExitsOne) {
  const Outcome schema = run(temp_file("schema.json", R"({"schemaVersion":2})"));
  EXPECT_EQ(schema.status, 1);
  EXPECT_EQ(schema.out, "kind=ValidationFailed message=\"runtime arena is missing a required top-level field\"\n");
  const Outcome malformed = run(temp_file("malformed.json", "{"));
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.out, "kind=InvalidJson message=\"runtime arena JSON is malformed\"\n");
}

TEST(ArenaAdmit, DumpCountsTheOptionalTables) {
  const std::string path = std::string(QORV_SOURCE_DIR) + "/arena-data/tests/data/full.runtime-arena.json";
  const Outcome r = run("--dump " + path);
  EXPECT_EQ(r.status, 0);
  const auto second_line = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(second_line,
            "terrain_products=3 terrain_vertices=189 terrain_indices=876 relay_underpasses=2 underpass_lights=3 "
            "infrastructure_products=2 infrastructure_components=10 destruction_components=4 camera_volumes=2\n");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), run(path).out);
}

TEST(ArenaAdmit, UsageAndUnreadableFilesExitTwo) {
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--dump").status, 2);
  EXPECT_EQ(run("--list x").status, 2);
  EXPECT_EQ(run("/nonexistent/arena.json").status, 2);
}

}  // namespace
