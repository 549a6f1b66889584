// Runs the real kelmap-inspect program on real packages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "veva_varu/sha256.h"

namespace kelmap_inspect_test {
namespace {

const std::string kPackage = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap";

// The arguments go into the command line unquoted, so a path with a space in it would split in
// two.
qorv_testing::CapturedOutcome inspect(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/kelmap-inspect " + arguments);
}

// The process id in the name keeps test processes running at the same time apart. The stream is a
// temporary that is flushed and closed at the end of its statement, so the bytes are on disk
// before the path is handed to the program.
std::string temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const auto path =
      std::filesystem::temp_directory_path() / ("kelmap-inspect-test-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

class KelMapInspect : public testing::Test {
 protected:
  // Members are initialised in the order they are declared: the hash below reads bytes_, and
  // success_ reads both hashes, so this order has to stay.
  const std::vector<std::uint8_t> bytes_ = qorv_testing::read_file(kPackage);
  const std::string package_sha256_ = veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes_));
  // The artifact identity is the SHA-256 of the stored runtime arena, which
  // `unzip -p` extracts independently of our reader.
  const std::string artifact_sha256_ = veva_varu::sha256::to_hex(veva_varu::sha256::digest(
      qorv_testing::run_command("unzip -p '" + kPackage + "' runtime-arena.json").out));
  const std::string success_ = "map_id=rift-crucible package_sha256=" + package_sha256_ +
                               " artifact_sha256=" + artifact_sha256_ + "\n";
};

TEST_F(KelMapInspect, PrintsTheIdentitiesOfTheDefaultPackage) {
  const auto plain = inspect(kPackage);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, success_);
  EXPECT_EQ(plain.err, "");
  // Pinning the correct size and both correct hashes must not change the output, only add checks.
  const auto pinned = inspect(kPackage + " --byte-count " + std::to_string(bytes_.size()) + " --artifact-sha256 " +
                              artifact_sha256_ + " --package-sha256 " + package_sha256_);
  EXPECT_EQ(pinned.status, 0);
  EXPECT_EQ(pinned.out, success_);
}

TEST_F(KelMapInspect, ReportsTheRefusalKindAndMessageOnStandardErrorAndExitsOne) {
  // Sixty-four zeros are well-formed hex, so they pass argument parsing and are refused by
  // admission as a mismatch, with exit 1 and not the usage status 2.
  const std::string zero_hash(64, '0');
  struct Row {
    std::string arguments;
    std::string line;
  };
  // A single byte after the end of the archive. The row pins no size or hash, so the refusal has
  // to come from the ZIP form itself.
  std::vector<std::uint8_t> trailing = bytes_;
  trailing.push_back(0);
  // The first three rows give a good package and one wrong expectation each; the last two give bad
  // bytes and no expectation. An empty file falls under the same kind, 4, as a package outside its
  // size bounds.
  const std::vector<Row> rows = {
      {kPackage + " --byte-count 7",
       "kind=18 message=\"portable map package byte count does not match its expected identity\"\n"},
      {kPackage + " --package-sha256 " + zero_hash,
       "kind=22 message=\"portable map package hash does not match its expected identity\"\n"},
      {kPackage + " --artifact-sha256 " + zero_hash,
       "kind=21 message=\"portable map artifact hash does not match its expected identity\"\n"},
      {temp_file("trailing.kelmap", trailing), "kind=5 message=\"portable map archive is not canonical stored ZIP\"\n"},
      {temp_file("empty.kelmap", {}), "kind=4 message=\"portable map package exceeds its bounded format\"\n"},
  };
  for (const auto& row : rows) {
    const auto outcome = inspect(row.arguments);
    EXPECT_EQ(outcome.status, 1) << row.arguments;
    EXPECT_EQ(outcome.out, "") << row.arguments;
    EXPECT_EQ(outcome.err, "kelmap-inspect: " + row.line) << row.arguments;
  }
}

TEST_F(KelMapInspect, BadArgumentsAndUnreadableFilesExitTwo) {
  // In order: no file, a file that cannot be opened, a signed count, a count one above the 32-bit
  // maximum, a hash in upper case, a hash that is too short, an unknown option and a second file.
  for (const std::string& arguments :
       {std::string(), std::string("/nonexistent/map.kelmap"), kPackage + " --byte-count -1",
        kPackage + " --byte-count 4294967296", kPackage + " --package-sha256 " + std::string(64, 'A'),
        kPackage + " --artifact-sha256 abc", kPackage + " --verbose", kPackage + " " + kPackage}) {
    const auto outcome = inspect(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_EQ(outcome.out, "") << arguments;
    // Only the presence of a message is checked, since a usage error and a read error word it
    // differently.
    EXPECT_FALSE(outcome.err.empty()) << arguments;
  }
}

}  // namespace

}  // namespace kelmap_inspect_test
