// The real Skelvarn listening on loopback with a drain marker and a
// population document, and lan-probe as its clients: the document and how it
// follows the sessions, the drain marker closing and reopening fresh
// placements while reconnects go on, the start-up refusals, the failures
// that stop a running server, and the modes that watch neither file. Also
// the writer's crash safety: a harness that only publishes, killed at random
// moments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_probe_support.h"

namespace worker_files_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorv_testing::ChildProcess;

constexpr const char* kPopulationVariable = "COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH";
constexpr const char* kDrainVariable = "QORV_GAME_SERVER_DRAIN_REQUEST_PATH";
// These lines include their newline, so a search finds only a complete line, not one that is still
// being written or that goes on with other text.
constexpr const char* kActiveLine = "[headless] authoritative population snapshot active interval_ms=2000\n";
constexpr const char* kReadyLine = "[headless] ready. type 'help' for commands.\n";
constexpr const char* kClosedLine = "[headless-lifecycle-v1] fresh_placement=closed reconnect=allowed\n";
constexpr const char* kOpenLine = "[headless-lifecycle-v1] fresh_placement=open reconnect=allowed\n";

// The whole document of `worker` with the counts active/reconnectable/bots/maximum.
std::regex document(const std::string& worker, int active, int reconnectable, int bots, int maximum) {
  // `worker` and the counts are put into the pattern as they stand, so a regex character in the
  // id, such as a dot, would match more than itself. The observation time is checked for shape
  // only. Callers use regex_match, so nothing may stand before or after the object.
  return std::regex("\\{\"schemaVersion\":1,\"workerId\":\"" + worker +
                    "\",\"observedAt\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\","
                    "\"activeHumanSessions\":" +
                    std::to_string(active) + ",\"reconnectableHumanSessions\":" + std::to_string(reconnectable) +
                    ",\"botSlots\":" + std::to_string(bots) + ",\"maximumPlayers\":" + std::to_string(maximum) + "\\}");
}

std::string read_or_empty(const std::string& path) {
  try {
    return qorv_testing::read_text(path);
  } catch (const std::exception&) {
    // A missing file reads as empty text, which matches no document pattern, so a polling caller
    // just tries again.
    return "";
  }
}

// Whether the document at `path` reads `pattern` within `deadline`.
bool reads_within(const std::string& path, const std::regex& pattern, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The check comes before the clock is looked at, so the file is read at least once however short
  // the deadline is.
  do {
    if (std::regex_match(read_or_empty(path), pattern)) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  // The search moves on by the full length of each hit, so matches do not overlap. `line` must not
  // be empty, as the position would then never advance.
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// Adds the two watched paths and a way to start the server to the probe fixture. A test chooses by
// the environment it passes which of the two files, if either, the server is told about; the paths
// alone turn nothing on.
class WorkerFiles : public lan_probe_testing::LanProbe {
 protected:
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Skelvarn with `environment`, listening on a free loopback port unless
  // other arguments are given.
  std::unique_ptr<ChildProcess> serve(Environment environment, std::vector<std::string> arguments = {},
                                      std::string program = SKELVARN_PATH) {
    // Each call picks a new port and overwrites `port_`, so the member always belongs to the
    // server started last.
    port_ = lan_probe_testing::free_port();
    // An empty list stands for the default listening arguments, so a server without any arguments
    // cannot be asked for here.
    if (arguments.empty()) arguments = {"--listen", "127.0.0.1", std::to_string(port_)};
    return qorv_headless_testing::start_server(
        {.program = program, .arguments = arguments, .environment = std::move(environment)}, home_);
  }

  std::string population_ = home_ / "pop.json";
  std::string drain_ = home_ / "drain";
};

TEST_F(WorkerFiles, APopulationDocumentIsRewrittenEveryTwoSecondsAndFollowsTheSessions) {
  auto server = serve({{kPopulationVariable, population_}});
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  const std::string out = server->output();
  const std::size_t active = out.find(kActiveLine);
  ASSERT_NE(active, std::string::npos) << out;
  // The publishing line has to come before the socket is bound: a start whose first publication
  // fails must not have been open to clients.
  EXPECT_LT(active, out.find("[headless] persistent server 'Vortanis LAN War' bound on"));
  EXPECT_TRUE(std::regex_match(qorv_testing::read_text(population_), document("local-headless", 0, 0, 12, 12)))
      << qorv_testing::read_text(population_);
  struct stat status {};
  ASSERT_EQ(::stat(population_.c_str(), &status), 0);
  // The mask keeps the permission bits along with set-user-id, set-group-id and sticky, and drops
  // the file type. Comparing with 0600 therefore also excludes those special bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // Each publication is a new file renamed over the target: count them by
  // their inodes over 5 s.
  ino_t inode = status.st_ino;
  int replaced = 0;
  for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    // The new file exists beside the old one before it is renamed, so two successive documents
    // cannot share an inode and each replacement shows as a change. Polling every 20 ms is far
    // finer than the two-second interval.
    if (::stat(population_.c_str(), &status) == 0 && status.st_ino != inode) {
      inode = status.st_ino;
      ++replaced;
    }
  }
  // A window of 5 s over a 2 s interval holds two or three replacements: changes at 0.5, 2.5 and
  // 4.5 s make three, changes at 1.5 and 3.5 s make two.
  EXPECT_GE(replaced, 2);
  EXPECT_LE(replaced, 3);

  // One seated probe, then silent: active, then held for reconnection.
  auto client = probe("join", {"--silent-after", "1", "--seconds", "9"});
  // The seated player takes one seat from the bots, so 12 becomes 11 and active plus bots remains
  // 12.
  EXPECT_TRUE(reads_within(population_, document("local-headless", 1, 0, 11, 12), 5s))
      << read_or_empty(population_) << client->output();
  EXPECT_TRUE(server->wait_for_output("[network] session timed out client-1; returning slot to AI\n", 15s));
  // After the timeout the seat is counted twice on purpose: a bot plays it, so there are 12 bots
  // again, and it is also held for its former player, so one session is reconnectable.
  EXPECT_TRUE(reads_within(population_, document("local-headless", 0, 1, 12, 12), 3s)) << read_or_empty(population_);
  client->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  // Shutdown leaves the last document in place, still showing the held seat.
  EXPECT_TRUE(std::regex_match(qorv_testing::read_text(population_), document("local-headless", 0, 1, 12, 12)));
  EXPECT_EQ(server->error().find("[headless-population-error]"), std::string::npos) << server->error();
  // Checked only after the server has exited, since a temporary file may properly exist while a
  // publication is under way.
  for (const auto& entry : fs::directory_iterator(home_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("pop.json.tmp."), std::string::npos) << entry.path();
  }
}

TEST_F(WorkerFiles, ADrainMarkerClosesFreshPlacementsWhileATimedOutSeatStillReconnects) {
  auto server = serve({{kDrainVariable, drain_}});
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  // The probe falls silent after 1 s and returns at 9 s. The session has to time out in between
  // and the marker has to be seen before the return, so that the reconnect really happens while
  // placements are closed.
  auto returning = probe("join", {"--inputs", "forward", "--silent-after", "1", "--reconnect-after", "9",
                                  "--seconds", "12"});
  ASSERT_TRUE(server->wait_for_output("[network] session timed out client-1; returning slot to AI\n", 15s))
      << server->output();

  qorv_testing::write_text(drain_, "");
  ASSERT_TRUE(server->wait_for_output(kClosedLine, 5s)) << server->output();
  // A newcomer is tried while the earlier player's seat is still waiting, which shows that the two
  // are treated differently under the same marker.
  auto fresh = probe("join", {"--seconds", "1.5"});
  fresh->wait();
  EXPECT_TRUE(has_line(fresh->output(), "reset reason=SERVER_FULL")) << fresh->output();
  EXPECT_EQ(fresh->output().find("config "), std::string::npos) << fresh->output();
  // The returning client gets its old seat, player 0, back while fresh placements are still
  // closed.
  EXPECT_TRUE(server->wait_for_output("[lobby] client-1 returned to control playerId=0\n", 15s)) << server->output();
  EXPECT_EQ(returning->wait().status, 0) << returning->output();

  fs::remove(drain_);
  ASSERT_TRUE(server->wait_for_output(kOpenLine, 5s)) << server->output();
  auto after = probe("join", {"--seconds", "1.5"});
  after->wait();
  // Receiving a configuration is the sign of an accepted join, the opposite of the refused probe
  // above.
  EXPECT_NE(after->output().find("config "), std::string::npos) << after->output();
  EXPECT_FALSE(has_line(after->output(), "reset reason=SERVER_FULL")) << after->output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  // One line for each change and no more: the marker is watched throughout, but an unchanged state
  // is not announced again.
  EXPECT_EQ(count(server->output(), kClosedLine), 1u);
  EXPECT_EQ(count(server->output(), kOpenLine), 1u);
}

TEST_F(WorkerFiles, AMarkerOrPathThatCannotServeEndsTheStart) {
  qorv_testing::write_text(home_ / "file", "");
  fs::create_directory(home_ / "directory");
  // The link points to a regular file that would serve by itself, so its refusal shows that the
  // path is judged without following the link.
  fs::create_symlink(home_ / "file", home_ / "link");
  const struct {
    const char* variable;
    std::string value;
    const char* line;
  } rows[] = {
      {kPopulationVariable, "/", "[headless-population-error] reason=invalid-or-unsupported-path\n"},
      {kPopulationVariable, home_ / "directory/", "[headless-population-error] reason=invalid-or-unsupported-path\n"},
      {kPopulationVariable, "pop.json", "[headless-population-error] reason=invalid-or-unsupported-path\n"},
      {kDrainVariable, home_ / "link", "[headless-lifecycle-error] reason=invalid-or-unreadable-drain-path\n"},
      {kDrainVariable, home_ / "directory", "[headless-lifecycle-error] reason=invalid-or-unreadable-drain-path\n"},
      {kDrainVariable, "drain", "[headless-lifecycle-error] reason=invalid-or-unreadable-drain-path\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    auto server = serve({{row.variable, row.value}});
    // The server is sent no command, so each row also shows that it gives up without help.
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(server->error().find(row.line), std::string::npos) << server->error();
    EXPECT_EQ(server->output().find(kReadyLine), std::string::npos);
    // A refused start still goes through the normal shutdown, which has to print the last line of
    // the output.
    EXPECT_TRUE(server->output().ends_with("[headless] shutdown complete\n")) << server->output();
  }
  // An application that cannot count its population fails the first
  // publication.
  auto stub = serve({{kPopulationVariable, population_}}, {}, STUB_SERVER_PATH);
  EXPECT_EQ(stub->wait().status, 1);
  EXPECT_NE(stub->error().find("[headless-population-error] reason=initial-durable-publish-failed\n"),
            std::string::npos)
      << stub->error();
  EXPECT_FALSE(fs::exists(population_));
}

TEST_F(WorkerFiles, OnlyAListeningServerWatchesTheMarkerOrPublishes) {
  // Either value would end the start of a listening server, so reaching the ready line proves that
  // these modes do not even check the paths.
  const Environment unusable = {{kDrainVariable, "relative/drain"}, {kPopulationVariable, "/"}};
  // The port is free, so the client run has no server to reach; it still has to become ready and
  // to quit normally.
  const std::uint16_t nobody = lan_probe_testing::free_port();
  const std::vector<std::string> runs[] = {
      {"--offline"},
      {"--client", "127.0.0.1", std::to_string(nobody)},
      {"--discover"},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[0]);
    auto server = serve(unusable, arguments, SKELVARN_PATH);
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    server->write("quit\n");
    EXPECT_EQ(server->wait().status, 0) << server->error();
    EXPECT_EQ(server->error().find("[headless-lifecycle-error]"), std::string::npos) << server->error();
    EXPECT_EQ(server->error().find("[headless-population-error]"), std::string::npos) << server->error();
    EXPECT_EQ(server->output().find(kActiveLine), std::string::npos);
  }
}

TEST_F(WorkerFiles, AMarkerReplacedByADirectoryStopsTheServer) {
  auto server = serve({{kDrainVariable, drain_}});
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  // The start was fine because the marker was absent. The directory appears while the server runs,
  // so the error carries the reason for a failed later read, not the one for an invalid path at
  // the start.
  fs::create_directory(drain_);
  EXPECT_EQ(server->wait(10s).status, 1);
  EXPECT_NE(server->error().find("[headless-lifecycle-error] reason=asynchronous-marker-read-failed\n"),
            std::string::npos)
      << server->error();
  EXPECT_TRUE(server->output().ends_with("[headless] shutdown complete\n")) << server->output();
}

TEST_F(WorkerFiles, AFailedPublicationStopsTheServerWithinTheDeadline) {
  // A directory of its own holds the document, so that it can be swapped for a file without
  // disturbing the rest of the test's home.
  const std::string directory = home_ / "out";
  fs::create_directory(directory);
  auto server = serve({{kPopulationVariable, directory + "/pop.json"}});
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  // The directory is replaced by a file: the next publication cannot open it.
  fs::remove_all(directory);
  qorv_testing::write_text(directory, "");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->wait_for_error("[headless-population-error] reason=publication-deadline-or-write-failed\n", 10s))
      << server->error();
  // The next publication is due within two seconds of the last and fails as soon as it runs, so
  // the error is expected well inside this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 6s);
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_TRUE(server->output().ends_with("[headless] shutdown complete\n")) << server->output();
}

TEST_F(WorkerFiles, AnApplicationThatStopsAnsweringStopsTheServer) {
  const struct {
    const char* behaviour;
    Environment environment;
    bool touch_marker;
    const char* line;
  } rows[] = {
      {"population-then-refuse", {{kPopulationVariable, population_}}, false,
       "[headless-population-error] reason=authoritative-source-rejected\n"},
      {"admission-then-refuse", {{kDrainVariable, drain_}}, true,
       "[headless-lifecycle-error] reason=drain-state-rejected\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.behaviour);
    // The table is constant, so the row's environment is copied before the stub's behaviour is
    // added to it.
    Environment environment = row.environment;
    environment.emplace_back("HEADLESS_STUB_BEHAVIOUR", row.behaviour);
    auto server = serve(environment, {}, STUB_SERVER_PATH);
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    // The marker is written only once the server is ready, so that the start succeeds and the
    // refusal meets a later change of drain state. The population row needs no trigger, as
    // publications recur by themselves.
    if (row.touch_marker) qorv_testing::write_text(drain_, "");
    EXPECT_TRUE(server->wait_for_error(row.line, 10s)) << server->error();
    EXPECT_EQ(server->wait().status, 1);
    // Closing is announced only once the application has accepted it, so a refused drain state
    // must leave no such line.
    EXPECT_EQ(server->output().find(kClosedLine), std::string::npos);
    EXPECT_TRUE(server->output().ends_with("[headless] shutdown complete\n")) << server->output();
  }
}

// A process killed while it publishes leaves the target absent or whole, and
// the next start removes the temporary file it may have left.
TEST(PopulationCrashSafety, AKilledWriterNeverLeavesAPartialDocument) {
  qorv_testing::ScratchDirectory dir;
  const std::string target = dir / "pop.json";
  // The active and bot counts may be any numbers, because the kill can land after any of the
  // harness's publications. What matters is that the text is complete from the first brace to the
  // last.
  const std::regex whole("\\{\"schemaVersion\":1,\"workerId\":\"local-headless\",\"observedAt\":\"[0-9T:Z-]{20}\","
                         "\"activeHumanSessions\":([0-9]+),\"reconnectableHumanSessions\":0,\"botSlots\":([0-9]+),"
                         "\"maximumPlayers\":24\\}");
  const auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      n += entry.path().filename().string().starts_with("pop.json.tmp.") ? 1 : 0;
    }
    return n;
  };
  std::mt19937 random(std::random_device{}());
  // The delay is in microseconds, 0 to 20 ms, spread so that over 50 runs the kills land at
  // different steps of a publication.
  std::uniform_int_distribution<int> delay(0, 20'000);
  std::size_t left_behind = 0;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    qorv_testing::ProcessOptions publishing;
    publishing.arguments = {POPULATION_HARNESS_PATH, target, "publish"};
    ChildProcess harness(publishing);
    ASSERT_TRUE(harness.wait_for_output("publishing\n")) << harness.error();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    harness.signal(SIGKILL);
    EXPECT_EQ(harness.wait().signal, SIGKILL);
    // An early kill may come before the first rename, so an absent target is accepted. Later runs
    // find the document of an earlier run there, which has to stay whole too.
    if (fs::exists(target)) {
      EXPECT_TRUE(std::regex_match(qorv_testing::read_text(target), whole)) << qorv_testing::read_text(target);
    }
    // Leftovers are counted before the next start, which removes them; counted after it, the sum
    // would always be 0.
    left_behind += temporaries();

    qorv_testing::ProcessOptions starting;
    starting.arguments = {POPULATION_HARNESS_PATH, target, "start"};
    ChildProcess next(starting);
    EXPECT_EQ(next.wait().status, 0) << next.error();
    EXPECT_EQ(temporaries(), 0u);
  }
  RecordProperty("temporaries_left_by_kills", static_cast<int>(left_behind));
  // Some kills landed between a temporary file's creation and its rename.
  EXPECT_GT(left_behind, 0u);
}

// The writer's waits are timed on the monotonic clock. With the wall clock
// stepped an hour either way, the start-up publication still succeeds at
// once, and over a stalled file system it is still given up after 5 s (a
// deadline taken from the wall clock would hold it for an hour). The step
// shows in the document's time.
TEST(PopulationWallClock, AStepOfTheWallClockNeitherFailsNorStretchesTheWaits) {
  qorv_testing::ScratchDirectory dir;
  // Options already set for a sanitizer are kept and one is appended, because the environment
  // entry below replaces the variable for the child.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const auto shifted = [&](const std::string& target, const std::string& mode, long shift) {
    qorv_testing::ProcessOptions options;
    options.arguments = {POPULATION_HARNESS_PATH, target, mode};
    options.environment = {{"LD_PRELOAD", WALL_CLOCK_SHIFT_PATH},
                           {"WALL_CLOCK_SHIFT_SECONDS", std::to_string(shift)},
                           // The shift comes first where a sanitizer's runtime would.
                           {"ASAN_OPTIONS", std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
                                                ":verify_asan_link_order=0"}};
    return std::make_unique<ChildProcess>(options);
  };
  // The time is taken before either stalled child starts, so the lower limit of 5 s at the end
  // holds for both of them.
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<ChildProcess>> stalled;
  // Both stalled children are started first and wait side by side during the loop below, so their
  // five-second waits overlap and the whole test stays under 8 s.
  for (const long shift : {-3600L, 3600L}) stalled.push_back(shifted(dir / "stalled.json", "stall", shift));

  for (const long shift : {-3600L, 3600L}) {
    SCOPED_TRACE(shift);
    // The shift is part of the name, giving pop-3600.json and pop3600.json, so neither run can
    // read the other's document.
    const std::string target = dir / ("pop" + std::to_string(shift) + ".json");
    auto once = shifted(target, "once", shift);
    EXPECT_EQ(once->wait().status, 0) << once->error();
    const std::string text = qorv_testing::read_text(target);
    std::smatch at;
    ASSERT_TRUE(std::regex_search(text, at, std::regex("\"observedAt\":\"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):"
                                                     "([0-9]{2}):([0-9]{2})Z\"")))
        << text;
    struct tm observed {};
    // struct tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    observed.tm_year = std::stoi(at[1]) - 1900;
    observed.tm_mon = std::stoi(at[2]) - 1;
    observed.tm_mday = std::stoi(at[3]);
    observed.tm_hour = std::stoi(at[4]);
    observed.tm_min = std::stoi(at[5]);
    observed.tm_sec = std::stoi(at[6]);
    // timegm reads the fields as UTC, which is what the trailing Z says. This process runs without
    // the shift, so the difference is the child's step, about -3600 or 3600, with 10 s allowed for
    // the child to run.
    EXPECT_NEAR(static_cast<long>(::timegm(&observed) - std::time(nullptr)), shift, 10);
  }
  // Status 1 shows that the harness gave up by itself; the limit of 20 s only keeps a failing test
  // from waiting out the hour.
  for (auto& harness : stalled) EXPECT_EQ(harness->wait(20s).status, 1) << harness->error();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 8s);
}

}  // namespace

}  // namespace worker_files_process_test
