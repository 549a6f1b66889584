// The child-process harness on small shell programs: arguments, environment
// changes, working directory, the terminal, waits with a deadline, signals
// and exit statuses.
#include <gtest/gtest.h>

#include <signal.h>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace qorv_testing {
namespace {

using namespace std::chrono_literals;

ProcessOptions shell(const std::string& script) {
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", script, "harness"};
  return options;
}

TEST(ChildProcess, PassesEnvironmentDirectoryAndArgumentsAndReportsTheExit) {
  ScopedEnvironment env;
  env.set("HARNESS_KEPT", "kept");
  env.set("HARNESS_REMOVED", "present");
  ScratchDirectory directory;
  ProcessOptions options = shell("echo \"$0 $HARNESS_KEPT ${HARNESS_REMOVED-absent} $HARNESS_SET\"; pwd; "
                                 "echo oops >&2; exit 3");
  options.environment = {{"HARNESS_REMOVED", std::nullopt}, {"HARNESS_SET", "set"}};
  options.directory = directory.path().string();
  ChildProcess child(options);
  const ExitStatus exit = child.wait();
  EXPECT_EQ(exit.status, 3);
  EXPECT_EQ(exit.signal, 0);
  EXPECT_FALSE(exit.timed_out);
  EXPECT_EQ(ChildProcess::lines(child.output()),
            (std::vector<std::string>{"harness kept absent set", directory.path().string()}));
  EXPECT_EQ(child.error(), "oops\n");
}

TEST(ChildProcess, WaitsForLinesInOrderAndDeliversSignals) {
  ChildProcess child(shell("trap 'echo term; exit 0' TERM; echo one; read line; echo \"got $line\"; "
                           "echo two; while :; do sleep 0.01; done"));
  EXPECT_TRUE(child.wait_for_output("one"));
  EXPECT_FALSE(child.wait_for_output("one", 50ms));  // a wait starts after the previous match
  child.write("hello\n");
  EXPECT_TRUE(child.wait_for_output("got hello"));
  EXPECT_TRUE(child.wait_for_output("two"));
  child.signal(SIGTERM);
  EXPECT_TRUE(child.wait_for_output("term"));
  EXPECT_EQ(child.wait().status, 0);
}

TEST(ChildProcess, RunsOnATerminalWhenAsked) {
  ProcessOptions options = shell("if [ -t 0 ] && [ -t 1 ]; then echo terminal; fi; [ -t 2 ] || echo piped >&2; "
                                 "read line; echo \"read $line\"");
  options.terminal = true;
  ChildProcess child(options);
  EXPECT_TRUE(child.wait_for_output("terminal"));
  child.write("typed\r");
  EXPECT_TRUE(child.wait_for_output("read typed"));
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(child.error(), "piped\n");
}

TEST(ChildProcess, KillsAChildThatOutlivesItsDeadline) {
  ChildProcess child(shell("exec sleep 30"));
  const ExitStatus exit = child.wait(100ms);
  EXPECT_TRUE(exit.timed_out);
  EXPECT_EQ(exit.signal, SIGKILL);
}

}  // namespace
}  // namespace qorv_testing
