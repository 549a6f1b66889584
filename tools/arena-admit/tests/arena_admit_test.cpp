// Runs the real arena-admit program on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "veva_varu/sha256.h"

namespace arena_admit_test {
namespace {

// The arguments are pasted unquoted into a command line, so spaces separate them: "--list x"
// reaches the program as two arguments, and a path containing a space would be split.
qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-admit " + arguments);
}

// The process id keeps test processes running side by side from sharing a file. Within one
// process, a repeated name overwrites the earlier file.
std::string temp_file(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("arena-admit-test-" + std::to_string(::getpid()) + "-" + name);
  // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
  // and the file closed before the program is run on it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(ArenaAdmit, PrintsTheIdentityAndCountsOfTheDefaultArena) {
  const std::string path = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
  const std::string bytes = qorv_testing::read_text(path);
  const auto r = run(path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  ASSERT_TRUE(arena);
  // The digest is taken from the file's raw bytes, not from the prepared arena, so it checks the
  // identity independently. Most counts come from the same library the program uses, so they check
  // that each value is printed under its right label.
  const std::string expected = "arena_id=rift-crucible artifact_sha256=" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)) +
                               " modules=" + std::to_string(arena->module_count) +
                               " collision_boxes=" + std::to_string(arena->collision_box_count) +
                               " sockets=" + std::to_string(arena->socket_count) + " edges=" + std::to_string(arena->edge_count) +
                               " hangars=2 zones=" + std::to_string(arena->zone_count) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(ArenaAdmit, ReportsTheRefusalOnStandardErrorAndExitsOne) {
  // This is well-formed JSON that lacks required fields, so it gets past parsing and is refused by
  // validation; the lone brace below fails in the parser and gives the other kind.
  const auto schema = run(temp_file("schema.json", R"({"schemaVersion":2})"));
  EXPECT_EQ(schema.status, 1);
  EXPECT_EQ(schema.out, "");
  EXPECT_EQ(schema.err,
            "arena-admit: kind=ValidationFailed message=\"runtime arena is missing a required top-level field\"\n");
  const auto malformed = run(temp_file("malformed.json", "{"));
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.out, "");
  EXPECT_EQ(malformed.err, "arena-admit: kind=InvalidJson message=\"runtime arena JSON is malformed\"\n");
}

TEST(ArenaAdmit, DumpCountsTheOptionalTables) {
  const std::string path = std::string(QORV_SOURCE_DIR) + "/arena-data/tests/data/full.runtime-arena.json";
  const auto r = run("--dump " + path);
  EXPECT_EQ(r.status, 0);
  const auto second_line = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(second_line,
            "terrain_products=3 terrain_vertices=189 terrain_indices=876 relay_underpasses=2 underpass_lights=3 "
            "infrastructure_products=2 infrastructure_components=10 destruction_components=4 camera_volumes=2\n");
  // The length includes the line feed, so the first line with --dump must equal the entire output
  // without it, byte for byte.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), run(path).out);
}

TEST(ArenaAdmit, UsageAndUnreadableFilesExitTwo) {
  // Three ways to fail the argument check: no file at all, --dump with no file after it, which
  // must not be taken for a file name, and two arguments of which the first is not --dump.
  for (const char* arguments : {"", "--dump", "--list x"}) {
    const auto r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.err, "usage: arena-admit [--dump] FILE\n") << arguments;
  }
  // A file that cannot be read exits 2 like a usage error, which keeps status 1 for documents that
  // were refused.
  const auto missing = run("/nonexistent/arena.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "arena-admit: /nonexistent/arena.json: no such file\n");
}

}  // namespace

}  // namespace arena_admit_test
