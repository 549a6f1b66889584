// Runs the real player-settings program on real files.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace player_settings_tool_test {
namespace {

// Arguments go to the shell unquoted, so callers quote values with blanks themselves. Standard
// error is dropped and only the printed word is compared.
qorv_testing::CommandOutcome run(const std::string& arguments) {
  return qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/player-settings " + arguments + " 2>/dev/null");
}

// The steps build on one file and must stay in this order: absent, written, unchanged, read back.
// Each run is a new process, so a value can only come back through the file.
TEST(PlayerSettingsTool, SetAndGet) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "Vortanis/player-settings.ini";
  EXPECT_EQ(run(file + " get alpha").out, "absent\n");
  EXPECT_EQ(run(file + " get alpha").status, 1);
  auto r = run(file + " set alpha 'first value'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "written\n");
  r = run(file + " set alpha 'first value'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "unchanged\n");
  r = run(file + " get alpha");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "first value\n");
  EXPECT_EQ(qorv_testing::read_text(file), "schema=1\nalpha=first value\n");
}

// A refused key prints "failed", while an empty path prints "no-path" for set but plain "absent"
// for get.
TEST(PlayerSettingsTool, RefusalsAndUsage) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "player-settings.ini";
  auto r = run(file + " set Alpha x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "failed\n");
  r = run("'' set alpha x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no-path\n");
  EXPECT_EQ(run("'' get alpha").out, "absent\n");
  // The second entry is a file name with no verb. "f get a b" has the argument count of set but
  // the wrong verb.
  for (const char* usage : {"", file.c_str(), "f get", "f set k", "f del k", "f get a b"}) {
    EXPECT_EQ(run(usage).status, 2) << usage;
  }
}

}  // namespace

}  // namespace player_settings_tool_test
