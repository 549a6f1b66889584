// Skelvarn's command line, run as the real program: the first line each
// refusal prints on standard error, the usage text, and the scripted-pilot
// environment it checks before anything starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace skelvarn_command_line_test {
namespace {

using qorv_testing::ChildProcess;
using qorv_testing::ProcessOptions;

// The program path appears here because run() passes SKELVARN_PATH as the first argument and the
// usage text repeats it. Each entry is one printed line without its newline, so the list can be
// compared directly with the split standard error. A change to the program's usage text has to be
// made here too.
const std::vector<std::string> kUsage = {
    std::string("Usage: ") + SKELVARN_PATH +
        " [--listen <address> <port> | --client <host> <port> [name] | --discover | --offline]",
    "       [--server-name <name>] [--players-per-team <1..12>] [--map <runtime-arena.json>]",
    "       [--client-admission <join-ticket-file> <packet-key-file>]  # with --client only",
    "       [--network-pilot-metrics]  # headless acceptance telemetry only",
    "       [--teammate-label-acceptance]  # unsealed registered harness only",
    "       [--quick-play-rotation-acceptance]  # unsealed registered harness only",
    "       [--weapon-event-logs]  # bounded acceptance telemetry",
    "       [--weapon-rotation-acceptance]  # unsealed registered harness only",
    "       [--deployable-lifecycle-acceptance]  # unsealed registered harness only",
    std::string("       ") + SKELVARN_PATH + " --config <community-server.json>  # unsealed development lane",
    std::string("       ") + SKELVARN_PATH + " --package-config <community-server.json> <MapCatalogue.json> <map-root>",
    std::string("       ") + SKELVARN_PATH + " --validate-config <community-server.json>",
};

struct Finished {
  qorv_testing::ExitStatus exit;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs the program to its end and returns its exit status and both output streams as lines.
// `environment` holds changes to the child's environment, where an empty optional removes the
// variable.
Finished run(std::vector<std::string> arguments,
             std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
  ProcessOptions options;
  arguments.insert(arguments.begin(), SKELVARN_PATH);
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  // The pilot variables are checked before anything starts, so one left over in the tester's shell
  // could refuse a run for the wrong reason. Those that the case does not set itself are therefore
  // removed.
  for (const char* name : {"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY",
                           "QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", "QORV_HEADLESS_SCRIPTED_PILOT_START_ID"}) {
    bool given = false;
    // A variable counts as given by its name alone, so a case that sets it keeps its value and no
    // second entry for the same name is added.
    for (const auto& change : options.environment) given = given || change.first == name;
    if (!given) options.environment.emplace_back(name, std::nullopt);
  }
  ChildProcess child(options);
  // The child sees the end of its input at once and cannot sit waiting for a command.
  child.close_input();
  Finished finished;
  // Output is read after the exit, when nothing more can be written to it.
  finished.exit = child.wait();
  finished.out = ChildProcess::lines(child.output());
  finished.err = ChildProcess::lines(child.error());
  return finished;
}

TEST(SkelvarnCommandLine, EachRefusalPrintsItsLineAndExitsWithOne) {
  // `usage` tells whether the usage text follows the refusal. Refusals of a well-known option with
  // a bad value, such as port 70000, which is above 65535, print their line alone. An unknown
  // option or a broken standalone command also prints the usage.
  const struct {
    std::vector<std::string> arguments;
    const char* first_line;
    bool usage;
  } cases[] = {
      {{"--frobnicate"}, "Unknown option: --frobnicate", true},
      {{"--listen", "0.0.0.0", "70000"}, "Invalid listen port: 70000", false},
      {{"--listen", "a", "1", "--offline"}, "Conflicting headless transport mode: --offline", false},
      {{"--validate-config", "x", "--offline"}, "--validate-config is a standalone operation", true},
      {{"--discover", "--players-per-team", "3"}, "--players-per-team is valid only for an unsealed local server", false},
      {{"--client-admission", "a", "b"}, "--client-admission is valid only with --client", false},
      {{"--weapon-event-logs", "--weapon-event-logs"}, "--weapon-event-logs may be selected only once", false},
      {{"--map", "/nonexistent"}, "Map is not readable: /nonexistent", false},
      {{"--client", "h", "1", "-x"}, "Unknown option: -x", true},
      {{"--config", "c.json", "--discover"},
       "--config permits only its unsealed development argument and optional telemetry", true},
      {{"--package-config", "c", "m", "r", "--weapon-event-logs"},
       "--package-config permits only its sealed-package arguments and optional telemetry", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const Finished f = run(c.arguments);
    EXPECT_EQ(f.exit.status, 1);
    // Must be an ASSERT: err[0] and begin() + 1 below are undefined on an empty vector.
    ASSERT_FALSE(f.err.empty());
    EXPECT_EQ(f.err[0], c.first_line);
    if (c.usage) {
      // The comparison covers everything after the refusal, so there must be exactly 13 lines, in
      // order and with nothing behind them.
      EXPECT_EQ(std::vector<std::string>(f.err.begin() + 1, f.err.end()), kUsage);
    } else {
      EXPECT_EQ(f.err.size(), 1u);
    }
    EXPECT_TRUE(f.out.empty());
  }
}

TEST(SkelvarnCommandLine, HelpPrintsTheTwelveUsageLinesAndExitsWithZero) {
  for (const char* option : {"--help", "-h"}) {
    // Help wins over its surroundings: the transport mode before it does not start, and the
    // unknown option after it is not reported. The text goes to standard error here too, although
    // the status is 0.
    const Finished f = run({"--offline", option, "--frobnicate"});
    EXPECT_EQ(f.exit.status, 0);
    EXPECT_EQ(f.err, kUsage);
    EXPECT_TRUE(f.out.empty());
  }
}

TEST(SkelvarnCommandLine, TheScriptedPilotEnvironmentIsCheckedFirst) {
  // A well-formed id, 32 lowercase hexadecimal characters, so the rows that use it fail for their
  // start file and not for the id. The row that tests the id has the same digits in capitals.
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Each row breaks one rule and keeps the settings named in the earlier ones valid. 4294967296 is
  // 2^32, one more than 32 bits hold. The last row uses 4294967295, which is accepted as a number,
  // so what remains to refuse is the missing --client.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    const char* line;
  } cases[] = {
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "4294967296"}},
       "QORV_HEADLESS_SCRIPTED_PILOT_SEED must be an unsigned 32-bit decimal integer."},
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12a"}},
       "QORV_HEADLESS_SCRIPTED_PILOT_SEED must be an unsigned 32-bit decimal integer."},
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12"}, {"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "everything"}},
       "QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY must be movement-only, periodic-primary-fire-only, "
       "rotation-weapons, network-beam-contact or deployable-lifecycle."},
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12"}, {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", id}},
       "QORV_HEADLESS_SCRIPTED_PILOT_START_FILE and QORV_HEADLESS_SCRIPTED_PILOT_START_ID must be configured "
       "together."},
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12"},
        {"QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", "start.signal"},
        {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", id}},
       "QORV_HEADLESS_SCRIPTED_PILOT_START_FILE must be a bounded absolute POSIX path."},
      {{"--client", "h", "1"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12"},
        {"QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", "/tmp/start.signal"},
        {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", "0123456789ABCDEF0123456789ABCDEF"}},
       "QORV_HEADLESS_SCRIPTED_PILOT_START_ID must be 32 lowercase hexadecimal characters."},
      {{"--listen", "127.0.0.1", "47001"},
       {{"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "4294967295"}},
       "QORV_HEADLESS_SCRIPTED_PILOT_SEED requires --client."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The host "h" need not exist, as the refusal comes before any connection is tried.
    const Finished f = run(c.arguments, c.environment);
    EXPECT_EQ(f.exit.status, 1);
    // The whole of standard error is compared: these refusals print one line and never the usage
    // text.
    EXPECT_EQ(f.err, std::vector<std::string>{c.line});
    EXPECT_TRUE(f.out.empty());
  }
}

}  // namespace

}  // namespace skelvarn_command_line_test
