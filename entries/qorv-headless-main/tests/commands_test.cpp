// The console commands over a real host running the stub application: the
// exact lines of each command, the immutable configuration's refusals, the
// step queue and the wrappers' answers from the application's exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "qorv_headless/commands.h"
#include "qorv_headless/control.h"
#include "qorv_native/udp_transport.h"
#include "qorv_testing/loopback_socket.h"
#include "stub_server_application.h"

namespace qorv_headless {
namespace commands_test {
namespace {

using qorv_headless_testing::journal;
using qorv_headless_testing::StubHost;

// Feeds console lines to the command handler and compares the printed text, the run state and what
// reached the application. A test calls start() first, which builds the stub host and binds the
// commands to it, and then run() for each line. The shared journal works in both directions: tests
// set the statuses the stub's exports answer with, and read back the arguments of the last call.
// It is reset before each test, and the network transport is shut down after it, so neither
// carries over into the next.
class Commands : public testing::Test {
 protected:
  void SetUp() override { journal.reset(); }
  // Runs while stub_ still exists, because googletest calls TearDown before it destroys the
  // fixture's members.
  void TearDown() override { networkShutdown(); }

  // Starts the stub in `mode` and binds the commands to it (no console: the
  // lines go to standard output).
  void start(std::uint32_t mode = launch_mode::kListen, bool immutable = false) {
    stub_.emplace(mode);
    ASSERT_TRUE(stub_->started());
    state_.running = 1;
    // The mode goes to the stub and to the run state alike, since the commands judge the mode by
    // the state and not by asking the application.
    state_.mode = mode;
    state_.immutable = immutable ? 1 : 0;
    // The commands keep the address of state_, so a field changed by a test after this call takes
    // effect with the next command.
    headlessCommandsInit(&commands_, nullptr, &state_, stub_->host());
  }

  // The capture spans a single command, so the text returned holds nothing printed by an earlier
  // one; an empty string means that the command printed nothing.
  std::string run(const std::string& line) {
    testing::internal::CaptureStdout();
    headlessCommandsHandle(&commands_, line.c_str());
    return testing::internal::GetCapturedStdout();
  }

  // Declared before the commands and so destroyed after them, which keeps the host alive for as
  // long as they point to it.
  std::optional<StubHost> stub_;
  HeadlessRunState state_;
  HeadlessCommands commands_;
};

TEST_F(Commands, HelpListsEveryCommandAndOnlyTheReadOnlyOnesWhenImmutable) {
  start();
  EXPECT_EQ(run("help"),
            "Commands:\n"
            "  help               Show this list\n"
            "  status             Display simulation stats\n"
            "  pause              Pause the simulation loop\n"
            "  resume             Resume realtime simulation\n"
            "  step [n]           Advance N frames while paused (default 1)\n"
            "  net-send <addr> <port> <text>\n"
            "  net-handshake <addr> <port> [name]\n"
            "  net-input <addr> <port> <clientId> [flags]\n"
            "  net-suspend/resume Test session recovery without exiting\n"
            "  kill <playerId|all> Server-only: eliminate ships\n"
            "  quit/exit          Terminate the headless runtime\n");
  // The flag is switched on after the commands were bound, and the next help already follows it.
  // The upper-case word shows that command names match in either case.
  state_.immutable = 1;
  EXPECT_EQ(run("HELP"),
            "Commands:\n"
            "  help               Show this list\n"
            "  status             Display simulation stats\n"
            "  quit/exit          Terminate the headless runtime\n");
}

TEST_F(Commands, ImmutableConfigurationRefusesEveryMutatingCommand) {
  start(launch_mode::kListen, true);
  for (const char* command : {"pause", "resume", "step", "net-send", "net-handshake", "net-input", "net-suspend",
                              "net-resume", "kill"}) {
    // The same three words follow each command, whether or not they suit it: the refusal comes
    // before the arguments are looked at, so no usage line appears.
    EXPECT_EQ(run(std::string(command) + " 1 2 3"),
              "Command '" + std::string(command) + "' is disabled by immutable community configuration.\n");
  }
  // Matching ignores case, but the message repeats the word as it was typed.
  EXPECT_EQ(run("Pause"), "Command 'Pause' is disabled by immutable community configuration.\n");
  EXPECT_EQ(state_.paused, 0);
  // The rate is the reciprocal of the last delta; with a delta of zero it is shown as 0.0 instead
  // of being divided.
  EXPECT_EQ(run("status"), "Status: running | ticks=0 | sim_time=0.00s | last_dt=0.0000s (0.0 fps)\n");
  run("quit");
  EXPECT_EQ(state_.running, 0);
}

TEST_F(Commands, StatusPauseResumeAndTheStepQueue) {
  start();
  state_.frames = 42;
  state_.simulated_time = 0.7;
  state_.last_delta = 0.016;
  // 1 / 0.016 gives the 62.5 frames per second.
  EXPECT_EQ(run("status"), "Status: running | ticks=42 | sim_time=0.70s | last_dt=0.0160s (62.5 fps)\n");
  EXPECT_EQ(run("resume"), "Simulation already running\n");
  EXPECT_EQ(run("pause"), "Simulation paused\n");
  EXPECT_EQ(run("PAUSE"), "Simulation already paused\n");
  EXPECT_EQ(run("step"), "Queued 1 frame; total pending=1\n");
  // Steps add up: the one still waiting and these three make four.
  EXPECT_EQ(run("step 3"), "Queued 3 frames; total pending=4\n");
  EXPECT_EQ(run("status"),
            "Status: paused | ticks=42 | sim_time=0.70s | last_dt=0.0160s (62.5 fps)\nPending step frames: 4\n");
  // 4 + 2147483647 doesn't fit a 32-bit signed integer, so the total stops at 2147483647 while the
  // line still names the number asked for.
  EXPECT_EQ(run("step 2147483647"), "Queued 2147483647 frames; total pending=2147483647\n");
  // Resuming empties the queue, so old steps can't run at some later pause.
  EXPECT_EQ(run("resume"), "Simulation resumed\n");
  EXPECT_EQ(state_.pending_steps, 0);
  // Stepping a running simulation pauses it first; the total of 2 confirms that the queue was
  // emptied by the resume.
  EXPECT_EQ(run("Step 2"), "Simulation paused to process step request.\nQueued 2 frames; total pending=2\n");
  // The word must consist of digits alone and lie from 1 to 2147483647, so a plus sign is refused
  // as well as the first number above the range.
  for (const char* bad : {"step 0", "step -1", "step 3x", "step 2147483648", "step +2"}) {
    EXPECT_EQ(run(bad), "Usage: step [n] -- n must be a positive integer\n") << bad;
  }
  // Still the two frames queued by "Step 2": a refused step leaves the queue as it was.
  EXPECT_EQ(state_.pending_steps, 2);
  EXPECT_EQ(run("frobnicate now"), "Unknown command: frobnicate\n");
  EXPECT_EQ(run(""), "");
}

TEST_F(Commands, KillReachesTheExportsOnlyInServerMode) {
  start(launch_mode::kOffline);
  EXPECT_EQ(run("KILL all"), "[network] kill commands available only in server mode\n");
  stub_.reset();
  start(launch_mode::kListen);
  EXPECT_EQ(run("kill"), "Usage: kill <playerId|all>\n");
  // After a reset the stub answers with a failure. The line prints the wrapper's -1, while the
  // status given by the export, 4, stays in the host's last_status.
  EXPECT_EQ(run("kill 99"), "qorvHeadlessDebugKillPlayer failed: -1\n");
  EXPECT_EQ(journal.last_killed_player, 99u);
  EXPECT_EQ(stub_->host()->last_status, 4u);
  EXPECT_EQ(run("kill abc"), "Invalid player id: abc\n");
  // A negative number is refused as text and not wrapped round to a huge unsigned id.
  EXPECT_EQ(run("kill -1"), "Invalid player id: -1\n");
  journal.kill_player_status = 0;
  journal.kill_player_destroyed = 1;
  EXPECT_EQ(run("kill 3"), "[network] kill playerId=3 success\n");
  // A status of 0 isn't enough: the export must also report exactly one ship destroyed, so 0
  // counts as a failure.
  journal.kill_player_destroyed = 0;
  EXPECT_EQ(run("kill 4"), "qorvHeadlessDebugKillPlayer failed: -1\n");
  journal.kill_player_destroyed = 2;  // not an answer the export may give
  EXPECT_EQ(run("kill 4"), "qorvHeadlessDebugKillPlayer failed: -1\n");
  // The word "all" matches in either case, and the command gets as far as the export, whose status
  // is still the failing one.
  EXPECT_EQ(run("kill ALL"), "qorvHeadlessDebugKillAll failed: -1\n");
  journal.kill_all_status = 0;
  journal.kill_all_count = 12;
  EXPECT_EQ(run("kill all"), "[network] kill-all executed (12 ships affected)\n");
  // A negative count is treated as a failure even though the status says success.
  journal.kill_all_count = -3;
  EXPECT_EQ(run("kill all"), "qorvHeadlessDebugKillAll failed: -1\n");
}

TEST_F(Commands, NetworkCommandsCheckTheirWordsAndPassTheRestOfTheLine) {
  start(launch_mode::kClient);
  EXPECT_EQ(run("net-handshake 127.0.0.1"), "Usage: net-handshake <addr> <port> [name]\n");
  EXPECT_EQ(run("net-handshake 127.0.0.1 0"), "Invalid port: 0\n");
  EXPECT_EQ(run("net-handshake 127.0.0.1 47000"), "qorvHeadlessDebugRequestHandshake failed: -2\n");
  // The call was made even though it failed, and it shows the name used when none is typed.
  EXPECT_EQ(journal.last_handshake, "127.0.0.1 47000 DebugClient");
  journal.handshake_status = 0;
  // The spaces before the name are skipped and the rest of the line is taken whole, so a name may
  // contain spaces.
  EXPECT_EQ(run("net-handshake 127.0.0.1 47000   Red Five"),
            "[network] handshake sent/requested for 127.0.0.1:47000 as Red Five\n");
  EXPECT_EQ(journal.last_handshake, "127.0.0.1 47000 Red Five");

  EXPECT_EQ(run("net-input 127.0.0.1 47000"),
            "Usage: net-input <addr> <port> <clientId> [flags]\n"
            "  flags: comma/space separated tokens (thrust, fire, yaw_left, yaw_right, forward, reverse, left, right, "
            "boost, node)\n");
  EXPECT_EQ(run("net-input 127.0.0.1 65536 c1"), "Invalid port: 65536\n");
  journal.input_status = 0;
  // Without flags the input is still sent, and the line describes it as idle.
  EXPECT_EQ(run("net-input 127.0.0.1 47000 c1"), "[network] input sent to 127.0.0.1:47000 for c1 (idle)\n");
  EXPECT_EQ(run("net-input 127.0.0.1 47000 c1 thrust, fire yaw_left"),
            "[network] input sent to 127.0.0.1:47000 for c1 (thrust, fire yaw_left)\n");
  // The flags reach the export as one unsplit string, with the comma and spaces as typed.
  EXPECT_EQ(journal.last_input, "127.0.0.1 47000 c1 thrust, fire yaw_left");
  journal.input_status = 4;
  EXPECT_EQ(run("net-input 127.0.0.1 47000 c1 fire"), "qorvHeadlessDebugSubmitInput failed: -2\n");

  EXPECT_EQ(run("net-suspend"), "[network] debug suspension failed\n");
  journal.suspend_status = 0;
  EXPECT_EQ(run("net-suspend"), "[network] debug suspension requested\n");
  // Suspend and resume share one export, which gets 1 for the first and 0 for the second; one
  // status therefore serves both commands.
  EXPECT_EQ(journal.last_suspended, 1u);
  EXPECT_EQ(run("net-resume"), "[network] debug resume requested\n");
  EXPECT_EQ(journal.last_suspended, 0u);
}

TEST_F(Commands, NetSendSendsTheTextAsOneDatagram) {
  start();
  qorv_testing::LoopbackSocket peer;
  ASSERT_TRUE(peer.bound());
  const std::string port = std::to_string(peer.port());
  EXPECT_EQ(run("net-send 127.0.0.1 " + port), "Usage: net-send <addr> <port> <text>\n");
  EXPECT_EQ(run("net-send 127.0.0.1 port hello"), "Invalid port: port\n");
  // The transport opens on first use and says so itself.
  const std::string sent = run("net-send 127.0.0.1 " + port + "   hello  there");
  // The local port differs from run to run, so the text is checked by its beginning and its end.
  EXPECT_TRUE(sent.starts_with("[network] Bound UDP socket to 0.0.0.0:")) << sent;
  // "hello", two spaces and "there" make 5 + 2 + 5 = 12 bytes: the spaces before the text are
  // dropped, those inside it are kept, and no terminator is counted.
  EXPECT_TRUE(sent.ends_with("\n[network] sent 12 bytes to 127.0.0.1:" + port + "\n")) << sent;
  const auto received = peer.receive(5000);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->first, "hello  there");
  EXPECT_EQ(networkIsInitialized(), 1);
}

TEST_F(Commands, WrappersRefuseAHostWithoutARunningApplication) {
  qorv_native::ApplicationHostContext idle{};
  // 7 is no answer of the wrapper, so the -1 read below must have been written by the refused
  // call.
  std::int32_t out = 7;
  EXPECT_EQ(headlessApplicationOwnsRuntime(&idle, &out), 0);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(headlessApplicationDebugKillAll(nullptr, &out), 0);
  EXPECT_EQ(out, -1);
  start();
  EXPECT_EQ(headlessApplicationSetNetworkSuspended(stub_->host(), 2), 0);
  EXPECT_EQ(journal.last_suspended, 2u);  // refused before the call
  // The return value tells whether the call worked, and the answer itself comes back through the
  // pointer.
  EXPECT_EQ(headlessApplicationOwnsRuntime(stub_->host(), &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(headlessApplicationActivateTransport(stub_->host()), 1);
  EXPECT_EQ(stub_->host()->last_status, 0u);
}

}  // namespace
}  // namespace commands_test
}  // namespace qorv_headless
