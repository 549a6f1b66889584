/*
 * Checks that a failed headless start is logged as a cleaned reason line followed by a code line,
 * and that a missing reason leaves just the code.
 */
#include "qorv_server/startup_failure.h"

#include <gtest/gtest.h>

#include "server_fixtures.h"

namespace startup_failure_test {
namespace {

using namespace qorv_server;

TEST(StartupFailure, TheReasonLineComesSanitisedBeforeTheCode) {
  server_test::RecordingLog log;
  // The line break ends the reason: what follows it is dropped, and the spaces before it become
  // hyphens.
  startup_failure::write(log, 33, "Configured map harbor is not in the package catalogue\nsecond line");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].category, "headless-init");
  EXPECT_EQ(log.lines[0].message,
            "[headless-init-error] reason=Configured-map-harbor-is-not-in-the-package-catalogue");
  EXPECT_EQ(log.lines[1].message, "[headless-init-error] code=33");
  EXPECT_EQ(log.lines[1].level, startup_failure::kLevel);
}

TEST(StartupFailure, WithoutAReasonOnlyTheCodeAndAnEmptyReasonIsNamed) {
  server_test::RecordingLog log;
  startup_failure::write(log, 11, std::nullopt);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, "[headless-init-error] code=11");
  EXPECT_EQ(startup_failure::reason_line("\r\n"), "[headless-init-error] reason=validation-failed");
  // The prefix "[headless-init-error] reason=" is 29 characters, so a 300-character reason is cut
  // to 240 without counting the prefix.
  EXPECT_EQ(startup_failure::reason_line(std::string(300, 'x')).size(), 29u + 240u);
}

}  // namespace

}  // namespace startup_failure_test
