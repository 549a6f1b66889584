// Runs the real arena-candidate program on the default arena and on refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "veva_varu/sha256.h"

namespace arena_candidate_test {
namespace {

// Runs the built arena-candidate binary as a separate process and checks its exit status, standard
// output and standard error. The tests go through one helper that launches the program, so they
// see just what a caller on the command line sees. Status 0 means success, 1 a refusal named on
// standard output as error=..., and 2 bad usage or an unreadable input explained on standard
// error. Exact output strings are pinned, so a change in baking results or print format shows up
// here.
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";

// The arguments form one string, so callers put the separating spaces in themselves.
qorv_testing::CapturedOutcome candidate(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-candidate " + arguments);
}

// Matches at the start of a line only; a trailing space in the prefix ends a number, so "segment=0
// " does not also count segment=01.
std::size_t lines_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

TEST(ArenaCandidateProgram, PreparesTheDefaultArena) {
  const auto plain = candidate(kArena);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // "ok identity=" is 12 characters long, and the 64 after it are the hex digest.
  const std::string identity = plain.out.substr(12, 64);
  // 17 sockets and 22 edges; 14 modules showing 8 models; a 48 x 32 grid
  // in chunks of 4 x 4 cells.
  EXPECT_EQ(plain.out, "ok identity=5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d edgeSegments=300 "
                       "segments=235 junctions=231 models=8 groups=12 sectors=96 terrain=2 modelSet=ok\n");
  EXPECT_EQ(candidate(kArena + " --expect " + identity).out, plain.out);
  std::string other = identity;
  // Changing just the last digit keeps a well-formed 64-digit identity, so the program reaches the
  // comparison and refuses with status 1. The 63-digit value below is malformed and gives status 2
  // instead.
  other[63] = other[63] == '0' ? '1' : '0';
  const auto mismatch = candidate(kArena + " --expect " + other);
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.out, "error=IdentityMismatch\n");
  EXPECT_EQ(candidate(kArena + " --expect " + identity.substr(1)).status, 2);
}

TEST(ArenaCandidateProgram, PrintsTheDefaultArenasRoutePlan) {
  const auto plan = candidate("--plan " + kArena);
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.err, "");
  EXPECT_GE(lines_starting(plan.out, "edgeSegment edge="), 22u);
  EXPECT_GT(lines_starting(plan.out, "segment index=0 edges="), 0u);
  EXPECT_GT(lines_starting(plan.out, "junction index=0 edges="), 0u);
  // Edges count from 0, so 21 is the last of the 22, and its first piece must be printed exactly
  // once.
  EXPECT_EQ(lines_starting(plan.out, "edgeSegment edge=21 segment=0 "), 1u);
  // A second run must give the same text, so the plan may not depend on anything that varies
  // between processes.
  EXPECT_EQ(candidate("--plan " + kArena).out, plan.out);
  // Every conduit piece, an edge's own or a canonical one, has a length: the
  // cells are long enough for the ends' shortening at the sockets to leave a
  // conduit between them.
  std::istringstream in(plan.out);
  std::size_t pieces = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("edgeSegment ") && !line.starts_with("segment ")) continue;
    const auto at = line.find(" length=");
    // Has to stop the test here, because the next line offsets from this position; " length=" is 8
    // characters.
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GT(std::stod(line.substr(at + 8)), 0.0) << line;
    ++pieces;
  }
  // Keeps the loop from passing on no lines, and needs more pieces than one for each edge.
  EXPECT_GT(pieces, 22u);
}

// Every arena shipped under assets/maps bakes every terrain product it has;
// the bytes written are the ones the locator names.
TEST(ArenaCandidateProgram, EveryDefaultArenaBakesItsTerrain) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("arena-candidate-qvbt-" + std::to_string(::getpid()));
  std::size_t baked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QORV_SOURCE_DIR) + "/assets/maps")) {
    if (!entry.path().string().ends_with(".runtime-arena.json")) continue;
    // The product count is not known here, so the loop asks until the program answers
    // InvalidRequest. With two products, 0 and 1 bake and 2 ends the loop. Product 0 may not be
    // refused, so an arena without terrain fails.
    for (int product = 0;; ++product) {
      const std::string out = (dir / ("product-" + std::to_string(product))).string();
      const auto run = candidate("--qvbt " + entry.path().string() + " " + std::to_string(product) + " " + out);
      SCOPED_TRACE(entry.path().string() + " " + std::to_string(product));
      if (product > 0 && run.out == "error=InvalidRequest\n") {
        EXPECT_EQ(run.status, 1);
        break;
      }
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      // Hashes the file on disk, so the printed locator and size are checked against what was
      // really written.
      const auto bytes = qorv_testing::read_file(out);
      EXPECT_EQ(run.out, "locator=terrain/" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)) +
                             ".qvbterrain bytes=" + std::to_string(bytes.size()) + "\n");
      ++baked;
    }
  }
  // Fails if the directory scan matched no arena at all.
  EXPECT_GE(baked, 1u);
  std::filesystem::remove_all(dir);
}

TEST(ArenaCandidateProgram, PrintsTheSkyOfASeed) {
  const auto none = candidate("--celestial");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out,
            "[celestial-environment] id=celestial/map-seed-2087-v8 compiler=celestial-environment-compiler-v8 "
            "seed=2087 family=rocky starSeed=758660 nebulaSeed=3062698 bodySeed=5785652 primaryRadius=0.1560531 "
            "primaryAzimuth=-1.7227726 primaryElevation=11.580858 ringOuter=0 ringInclination=28.089409 "
            "sunRadius=0.022333233 sunAzimuth=-150.9195 sunElevation=21.380337 "
            "secondaryBodies=rocky:0.039300628:28.723673:21.764776 previewLayerMask=15 previewProfileCode=0\n");
  // Seeds wrap modulo 10000000: -1 becomes 9999999, and 10000000 gives the same sky as 0.
  EXPECT_TRUE(candidate("--celestial -1").out.starts_with("[celestial-environment] id=celestial/map-seed-9999999-v8 "));
  EXPECT_EQ(candidate("--celestial 10000000").out, candidate("--celestial 0").out);
  EXPECT_NE(candidate("--celestial 0").out.find(" family=gas-giant "), std::string::npos);
}

TEST(ArenaCandidateProgram, RefusalsAndUsage) {
  const std::filesystem::path bad =
      std::filesystem::temp_directory_path() / ("arena-candidate-test-" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program runs.
  std::ofstream(bad) << "{not json";
  for (const std::string mode : {"--plan ", "--qvbt ", ""}) {
    // The --qvbt mode also needs a product and an output path; without them it would stop at usage
    // with status 2 before reading the document.
    const auto refused = candidate(mode + bad.string() + (mode == "--qvbt " ? " 0 unwritten.qvbterrain" : ""));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "error=Admission(InvalidJson)\n");
  }
  std::filesystem::remove(bad);

  // The file was just removed, so the same path now stands for an unreadable input: status 2 and
  // no output, unlike the refusal of bad content.
  const auto missing = candidate("--plan " + bad.string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("arena-candidate: ")) << missing.err;

  for (const char* arguments : {"", "--celestial 12x", "--celestial 1 2", "--plan", "--bogus x", "--qvbt a.json -1 out",
                                "--qvbt a.json 0"}) {
    SCOPED_TRACE(arguments);
    const auto usage = candidate(arguments);
    EXPECT_EQ(usage.status, 2);
    // Status 2 also covers unreadable files, so the "usage: " prefix is what shows that the
    // arguments themselves were rejected.
    EXPECT_TRUE(usage.err.starts_with("usage: arena-candidate ")) << usage.err;
  }
}

}  // namespace

}  // namespace arena_candidate_test
