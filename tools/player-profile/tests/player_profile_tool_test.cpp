// Runs the real player-profile program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace player_profile_tool_test {
namespace {

// Makes any argument one shell word, since profile lines hold | and ; and names hold blanks. A
// quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Keeps the two output streams apart, so the usage test can require an empty standard output. An
// empty argument still arrives, as ''.
qorv_testing::CapturedOutcome run(const std::vector<std::string>& arguments) {
  std::string command = std::string(QORV_BIN_DIR) + "/player-profile";
  for (const std::string& a : arguments) command += " " + quoted(a);
  return qorv_testing::run_captured(command);
}

// Read in binary so the bytes compare exactly. The file must hold the line without a newline of
// its own, because the first test adds the one the program prints.
std::string golden() {
  std::ifstream in(QORV_PROFILE_GOLDEN, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlayerProfileTool, DefaultPrintsTheGoldenLine) {
  const auto r = run({"default"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden() + "\n");
}

TEST(PlayerProfileTool, DecodeReportsTheVerdictAndTheLineWrittenBack) {
  struct Row {
    std::string line;
    std::string verdict;
    std::string written_contains;
  };
  // Origin 2 goes with the default line being written back, so m=20 is lost for version 12, for a
  // missing version number and for the 2,049-byte line, which reports version 0 although it starts
  // with v11. The v3 row keeps ln but comes back as v11 with cf=60 instead of 45.
  const Row rows[] = {
      {golden(), "origin=3 version=11", golden()},
      {"v3|k=11,258,-1|ln=0041|cf=45", "origin=3 version=3", "v11|cf=60|cm=50|ln=0041|"},
      {"v12|m=20", "origin=2 version=12", golden()},
      {"v|m=20", "origin=2 version=0", golden()},
      {"v11|m=20|" + std::string(2040, 'x'), "origin=2 version=0", golden()},
      {"v11|c=pad;k=19", "origin=3 version=11", "|c=|k=0,87,-1;"},
  };
  for (const Row& row : rows) {
    const auto r = run({"decode", row.line});
    EXPECT_EQ(r.status, 0) << row.line;
    const auto newline = r.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, newline), row.verdict) << row.line;
    // The search starts at the first newline, so the verdict line can't satisfy it.
    EXPECT_NE(r.out.find(row.written_contains, newline), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
  }
  // The migrated binding is what the line is written back with.
  EXPECT_NE(run({"decode", "v3|k=11,258,-1"}).out.find(";11,81,-1;"), std::string::npos);
}

TEST(PlayerProfileTool, NamePrintsTheNameAndTheBoundaries) {
  struct Row {
    std::string text;
    std::string out;
  };
  // Boundaries are byte offsets into the text as given, not into the normalized name: the first
  // row has 15 bytes but a 10-character name. A letter with its accent ends at 3 and the CR LF
  // pair at 5. Two regional indicators of 4 bytes pair up to 8, and the third stands alone to 12.
  const Row rows[] = {
      {"  Red \t Leader ", "Red Leader\nboundaries=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"},
      {"e\xCC\x81\r\n", "e\xCC\x81\nboundaries=0,3,5\n"},
      {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xA6\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6\nboundaries=0,8,12\n"},
      {"", "Operator\nboundaries=0\n"},
  };
  for (const Row& row : rows) {
    const auto r = run({"name", row.text});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out) << row.text;
  }
}

// The argument count is part of the match, so a known command with an argument too few or too many
// gets the usage text as well.
TEST(PlayerProfileTool, Usage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"decode"}, {"name"}, {"default", "x"}, {"encode", "x"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: player-profile default"), std::string::npos) << r.err;
  }
}

}  // namespace

}  // namespace player_profile_tool_test
