// The child-process harness on small shell programs: arguments, environment
// changes, working directory, the terminal, waits with a deadline, signals
// and exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace qorv_testing {
namespace child_process_test {
namespace {

using namespace std::chrono_literals;

// With sh -c, the word after the script becomes $0, so "harness" is what a script sees as its own
// name.
ProcessOptions shell(const std::string& script) {
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", script, "harness"};
  return options;
}

TEST(ChildProcess, PassesEnvironmentDirectoryAndArgumentsAndReportsTheExit) {
  ScopedEnvironment env;
  env.set("HARNESS_KEPT", "kept");
  // Set in this process first, so that its absence in the child can only come from the nullopt
  // entry below.
  env.set("HARNESS_REMOVED", "present");
  ScratchDirectory directory;
  // The form ${NAME-absent} gives "absent" only for an unset variable; one that was merely emptied
  // would print nothing, so removal and emptying are told apart.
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
  // The trap is installed before "one" is printed, so a signal sent after any awaited line finds
  // it in place. A shell runs a trap only once its foreground command ends, hence the loop of very
  // short sleeps instead of one long sleep.
  ChildProcess child(shell("trap 'echo term; exit 0' TERM; echo one; read line; echo \"got $line\"; "
                           "echo two; while :; do sleep 0.01; done"));
  EXPECT_TRUE(child.wait_for_output("one"));
  EXPECT_FALSE(child.wait_for_output("one", 50ms));  // a wait starts after the previous match
  child.write("hello\n");
  EXPECT_TRUE(child.wait_for_output("got hello"));
  EXPECT_TRUE(child.wait_for_output("two"));
  child.signal(SIGTERM);
  EXPECT_TRUE(child.wait_for_output("term"));
  // Status 0 comes from the exit in the trap; a child killed by the signal itself would not have
  // exited normally.
  EXPECT_EQ(child.wait().status, 0);
}

TEST(ChildProcess, RunsOnATerminalWhenAsked) {
  // Standard input and output must be the terminal while standard error stays a separate pipe,
  // which is why "piped" can be read on its own below.
  ProcessOptions options = shell("if [ -t 0 ] && [ -t 1 ]; then echo terminal; fi; [ -t 2 ] || echo piped >&2; "
                                 "read line; echo \"read $line\"");
  options.terminal = true;
  ChildProcess child(options);
  EXPECT_TRUE(child.wait_for_output("terminal"));
  // A carriage return is what the Enter key sends; the terminal turns it into the line feed that
  // ends the shell's read.
  child.write("typed\r");
  EXPECT_TRUE(child.wait_for_output("read typed"));
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(child.error(), "piped\n");
}

TEST(ChildProcess, KillsAChildThatOutlivesItsDeadline) {
  // The exec replaces the shell with sleep, so the kill hits the sleeping process itself and
  // leaves no orphan holding the output pipes open.
  ChildProcess child(shell("exec sleep 30"));
  const ExitStatus exit = child.wait(100ms);
  EXPECT_TRUE(exit.timed_out);
  EXPECT_EQ(exit.signal, SIGKILL);
}

// A child's Vulkan validation messages reach this process's standard error,
// where a GPU test's run fails on them, however the child was run and even
// when the test never reads what it wrote.
TEST(ChildProcess, CopiesAChildsValidationMessagesToThisProcesssError) {
  // Covers both streams, a line that has the word Validation but not the form of a message and so
  // must not be copied, and a last message without a line feed, which must still be copied as a
  // full line.
  const std::string script =
      "echo 'frame 1'; echo 'Validation Error: [ VUID-x ] out'; "
      "echo 'Validation Performance Warning: [ y ] err' >&2; echo 'a Validation line' >&2; "
      "printf 'Validation Warning: [ z ] unfinished'";
  const std::string copied =
      "[child-validation] Validation Error: [ VUID-x ] out\n"
      "[child-validation] Validation Performance Warning: [ y ] err\n"
      "[child-validation] Validation Warning: [ z ] unfinished\n";
  // The messages come from two separate streams, whose order relative to each other is not fixed,
  // so both sides are compared as sorted lines.
  const auto sorted = [](const std::string& text) {
    std::vector<std::string> lines = ChildProcess::lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"waited for", [&] { ChildProcess(shell(script)).wait(); }},
      {"never read", [&] {
         // The lines are written, then nothing collects them before the
         // child is killed.
         ScratchDirectory directory;
         const std::filesystem::path written = directory.path() / "written";
         // The marker file is created only after the script has written all its lines, and the
         // child then sleeps on. It is still running when it goes out of scope, with no wait or
         // read having been called.
         ChildProcess child(shell(script + "; : > '" + written.string() + "'; exec sleep 30"));
         // Polls every 10 ms for at most 3000 rounds, about 30 s, so a marker that never appears
         // cannot hang the test.
         for (int i = 0; i < 3000 && !std::filesystem::exists(written); ++i) ::usleep(10'000);
       }},
      {"captured", [&] { (void)run_captured(script); }},
  };
  for (const Case& c : cases) {
    // Each run destroys its child before returning, so whatever is copied as late as the
    // destructor still falls inside the capture.
    testing::internal::CaptureStderr();
    c.run();
    EXPECT_EQ(sorted(testing::internal::GetCapturedStderr()), sorted(copied)) << c.name;
  }
  testing::internal::CaptureStderr();
  (void)run_command(script);  // its standard error is this process's
  const std::string command = testing::internal::GetCapturedStderr();
  // Searches instead of comparing the whole text, because the child's own standard error lands in
  // the same capture beside the copied lines.
  EXPECT_NE(command.find("[child-validation] Validation Error: [ VUID-x ] out\n"), std::string::npos) << command;

  // The word Validation alone is not enough, and the second line shows that the message form may
  // start after other text.
  EXPECT_FALSE(is_validation_message("[render] Validation of the frame record failed"));
  EXPECT_TRUE(is_validation_message("UNASSIGNED-x Validation Information: [ w ] info"));
}

}  // namespace
}  // namespace child_process_test
}  // namespace qorv_testing
