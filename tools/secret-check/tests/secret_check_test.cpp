// Runs the real secret-check program with real variables and files, and
// checks that it (and so every program linked with the native host, services
// and storage libraries) needs no window, audio or GPU library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace secret_check_test {
namespace {

// Runs the built secret-check through a shell command line and compares its exit status and
// printed text, covering secrets given directly in a variable and through a file named by a second
// variable. One check lists the program's shared libraries instead.
const std::string kTool = std::string(QORV_BIN_DIR) + "/secret-check";

// Both variables are unset before the given ones are applied, so a value inherited from the caller
// cannot change a result. Standard error is merged in, which is why expected texts can hold the
// host's diagnostic line.
qorv_testing::CommandOutcome run(const std::string& arguments, const std::string& environment = "") {
  return qorv_testing::run_command("env -u QORV_CHECK_SECRET -u QORV_CHECK_SECRET_FILE " + environment + " " + kTool +
                                   " " + arguments + " 2>&1");
}

TEST(SecretCheck, ReportsTheLengthNeverTheValue) {
  // The spaces around the value are not counted: 15 characters go in and 12 are reported.
  const auto r = run("env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET='  hidden-value '");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok bytes=12\n");
}

TEST(SecretCheck, FromAFileAndItsRefusals) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "ticket";
  qorv_testing::write_text(path, "ticket.payload\n");
  ::chmod(path.c_str(), 0600);
  // The file holds 15 bytes, and the final newline is not counted.
  EXPECT_EQ(run("--kind join-ticket env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET_FILE=" + path).out, "ok bytes=14\n");
  ::chmod(path.c_str(), 0644);
  // Only the mode has changed, now readable by group and others.
  const auto refused = run("--kind join-ticket env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET_FILE=" + path);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "[network-admission] join-ticket file must be a real owner-only regular file\n"
            "error=HostRejected status=3\n");
  EXPECT_EQ(run("--kind packet-key env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET_FILE=" + path).out,
            "[network-admission] packet-key file must be a real owner-only regular file\n"
            "error=HostRejected status=3\n");
}

TEST(SecretCheck, ErrorsAndUsage) {
  const auto unset = run("env:QORV_CHECK_SECRET");
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.out, "error=Unavailable\n");
  EXPECT_EQ(run("env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET=a QORV_CHECK_SECRET_FILE=/x").out,
            "error=HostRejected status=4\n");
  EXPECT_EQ(run("env:lower").out, "error=HostRejected status=4\n");
  // The shell expands this to 4,097 zeros, one character more than 4,096.
  EXPECT_EQ(run("env:QORV_CHECK_SECRET", "QORV_CHECK_SECRET=\"$(printf '%04097d' 0)\"").out, "error=HostRejected status=3\n");
  for (const char* usage : {"", "--kind", "--kind other env:X", "a b"}) {
    EXPECT_EQ(run(usage).status, 2) << usage;
  }
}

// The headless library set: no window, audio, GPU or HTTP client library.
TEST(SecretCheck, NeedsNoWindowAudioGpuOrHttpLibrary) {
  const auto r = qorv_testing::run_command("ldd " + kTool);
  ASSERT_EQ(r.status, 0);
  // Finding the C library proves that ldd really listed dependencies; without it the absences
  // below would prove nothing.
  ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* library : {"glfw", "openal", "vulkan", "libGL", "libX11", "wayland", "libcurl"}) {
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
  }
}

}  // namespace

}  // namespace secret_check_test
