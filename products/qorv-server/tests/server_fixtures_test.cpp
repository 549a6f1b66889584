// The checked-in community fixtures are exactly what their generator writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace server_fixtures_test {
namespace {

// Runs the generator on the source tree with a scratch directory as its output, then compares each
// file it wrote with the checked-in file at the same relative path.
TEST(ServerFixtures, RegeneratingGivesTheCheckedInBytes) {
  qorv_testing::ScratchDirectory dir;
  const auto outcome = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/qorv-server-fixtures " +
                                                  QORV_SOURCE_DIR + " " + dir.path().string());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::filesystem::path checked_in = QORV_TEST_DATA_DIR;
  const auto written = qorv_testing::files_below(dir.path());
  // Pins the number of files, so a generator that succeeds but writes nothing fails here instead
  // of passing through an empty loop. A new fixture changes this number too.
  ASSERT_EQ(written.size(), 7u);
  for (const auto& file : written) {
    const auto relative = std::filesystem::relative(file, dir.path());
    SCOPED_TRACE(relative.string());
    EXPECT_EQ(qorv_testing::read_text(file), qorv_testing::read_text(checked_in / relative));
  }
}

}  // namespace

}  // namespace server_fixtures_test
