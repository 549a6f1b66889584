// The operational telemetry and the loop-timing diagnostic of the running
// server: Skelvarn listening on loopback with lan-probe joined, offline and
// validation runs without telemetry, and the stub server where a test needs
// the application to refuse a sample or a gap record.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "lan_probe_support.h"
#include "server_process.h"

namespace qorv_headless_testing {
namespace skelvarn_telemetry_test {
namespace {

using qorv_testing::ChildProcess;
using namespace std::chrono_literals;

// Ends in a bare newline because these runs write to a pipe, not a terminal. The tests wait for it
// before they send a signal or freeze the process, so that neither falls into start-up.
constexpr const char* kReadyLine = "[headless] ready. type 'help' for commands.\n";

// Counts overlapping occurrences too, since the search resumes one character after the last hit.
// The needles used here are whole line tags, which cannot overlap themselves.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The line that begins with `head`, from `from` on; empty when there is none.
std::string line_from(const std::string& text, const std::string& head, std::size_t from = 0) {
  const std::size_t at = text.find(head, from);
  // The head is looked up anywhere in the text, so callers pass a tag that starts its line. When
  // the line has no newline yet, the length computed below is larger than what is left and substr
  // stops at the end of the text.
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

// The value of " key=" in `line`.
std::string value(const std::string& line, const std::string& key) {
  // The space in front and the equals sign behind keep a key from matching inside a longer one:
  // "gap_ns" is not found in "maximum_gap_ns=5". A key at the very start of the line is therefore
  // not found either. The 2 below skips those two characters: in "a boot_id=7f x=1" the match is
  // at 1, so the value starts at 1 + 7 + 2 = 10. A missing key gives an empty string, on which
  // std::stoull throws and so fails the test.
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

// A command answered: the console is polled once per loop iteration (and
// once before the first).
void answered(ChildProcess& process) {
  process.write("status\n");
  // A failed ASSERT returns only from this helper; the calling test is marked as failed but runs
  // on. The macro also requires the helper to return void.
  ASSERT_TRUE(process.wait_for_output("Status: running")) << process.output();
}

// Stops the process for a while inside a measured loop iteration, so that
// it becomes a gap: the second answer comes after the first iteration began,
// and the one after the stop lets the next iteration begin before anything
// else is sent.
void freeze(ChildProcess& process) {
  answered(process);
  answered(process);
  std::this_thread::sleep_for(50ms);
  // SIGSTOP cannot be caught or ignored, so the process has no say in when it halts. sleep_for
  // waits at least the given time, which gives the 150 ms lower bound that the timing test checks
  // in the summary.
  process.signal(SIGSTOP);
  std::this_thread::sleep_for(150ms);
  process.signal(SIGCONT);
  answered(process);
}

// Each test gets a fresh home directory, while the servers started in a loop within one test share
// it. As a fixture member it outlives the process objects, which are locals of the test body.
class SkelvarnTelemetry : public ::testing::Test {
 protected:
  qorv_testing::ScratchDirectory home_;
};

// The one test that waits for the ten-second cadence: a periodic set while
// a probe plays, and one final set at the terminate signal.
TEST_F(SkelvarnTelemetry, AListeningServerPublishesEveryTenSecondsAndOnceAtShutdown) {
  // The port is chosen up front because the server has to listen on the same number the probe is
  // told to join.
  const std::uint16_t port = lan_probe_testing::free_port();
  auto server = start_server({.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, home_);
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  std::smatch startup;
  const std::string& early = server->output();
  ASSERT_TRUE(std::regex_search(early, startup,
                                std::regex("\\[server-runtime-v1\\] phase=startup boot_id=([0-9a-f]{32}) "
                                           "health_interval_ms=10000\n")))
      << early;
  // The match holds iterators into the searched text, so the id is copied out before more output
  // is collected.
  const std::string boot_id = startup[1];

  qorv_testing::ProcessOptions options;
  // Fourteen seconds outlast the ten-second interval, so the probe is still joined when the
  // periodic set is taken; the session counts of 1 below depend on that.
  options.arguments = {lan_probe_testing::kLanProbe, "join", "127.0.0.1", std::to_string(port), "--map",
                       lan_probe_testing::kMap, "--profile-key", lan_probe_testing::profile_key(), "--inputs",
                       "forward", "--seconds", "14"};
  ChildProcess probe(options);

  // The queues line is the last of a set, so its head means that the health and network lines are
  // already out. The second wait is for the newline that completes it.
  ASSERT_TRUE(server->wait_for_output("[server-queues-v1] phase=periodic ", 30s)) << server->output();
  ASSERT_TRUE(server->wait_for_output("\n", 5s));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  // The probe's exit status is not checked, because the server stops while the probe may still
  // have part of its 14 seconds to go.
  probe.wait(30s);
  const std::string& out = server->output();

  const std::string health = line_from(out, "[server-health-v1] phase=periodic ");
  const std::string network = line_from(out, "[server-network-v1] phase=periodic ");
  const std::string queues = line_from(out, "[server-queues-v1] phase=periodic ");
  for (const std::string* line : {&health, &network, &queues}) {
    EXPECT_EQ(value(*line, "boot_id"), boot_id) << *line;
    EXPECT_GE(std::stoull(value(*line, "uptime_ms")), 10'000u) << *line;
  }
  EXPECT_EQ(value(health, "process_role"), "authoritative-server");
  EXPECT_EQ(value(health, "fixed_step_budget_ns"), "16666667");
  EXPECT_EQ(value(health, "telemetry_active"), "1");
  // Ten seconds of 1 ms iterations would be about 10000 updates; asking for more than 1000 leaves
  // a slow machine a factor of ten.
  EXPECT_GT(std::stoull(value(health, "update_count")), 1'000u) << "ten seconds of 1 ms iterations";
  EXPECT_GT(std::stoull(value(health, "rss_bytes")), 0u);
  EXPECT_GT(std::stoull(value(health, "cpu_ns")), 0u);
  EXPECT_EQ(value(network, "transport_initialized"), "1");
  EXPECT_GT(std::stoull(value(network, "receive_packets")), 0u);
  EXPECT_GT(std::stoull(value(network, "send_packets")), 0u);
  EXPECT_GT(std::stoull(value(network, "pump_count")), 0u);
  EXPECT_GT(std::stoull(value(network, "pump_admitted_datagrams")), 0u);
  EXPECT_GT(std::stoull(value(network, "session_admitted_messages")), 0u) << "the probe's inputs";
  EXPECT_EQ(value(network, "active_sessions"), "1");
  EXPECT_EQ(value(network, "tracked_endpoints"), "1");
  // line_from leaves out the newline, so this pins the two fields to the end of the line.
  EXPECT_TRUE(network.ends_with(" packet_security_profile=trusted-lan-v1 public_udp=not_public")) << network;
  EXPECT_EQ(value(queues, "active_sessions"), "1");
  EXPECT_EQ(value(queues, "maximum_entries_per_queue"), "24");

  // Exactly one final set, in order, between the start of the shutdown and
  // its end.
  const std::size_t shutting_down = out.find("[headless] shutting down\n");
  ASSERT_NE(shutting_down, std::string::npos);
  // These counts also support the order checks below: a missing line would give npos, the largest
  // value, which would pass as coming after the start of the shutdown.
  EXPECT_EQ(count(out, "[server-health-v1] phase=final "), 1u);
  EXPECT_EQ(count(out, "[server-network-v1] phase=final "), 1u);
  EXPECT_EQ(count(out, "[server-queues-v1] phase=final "), 1u);
  const std::size_t final_health = out.find("[server-health-v1] phase=final ");
  const std::size_t final_network = out.find("[server-network-v1] phase=final ");
  const std::size_t final_queues = out.find("[server-queues-v1] phase=final ");
  EXPECT_LT(shutting_down, final_health);
  EXPECT_LT(final_health, final_network);
  EXPECT_LT(final_network, final_queues);
  EXPECT_LT(final_queues, out.find("[headless] shutdown complete\n"));
  EXPECT_EQ(value(line_from(out, "[server-health-v1] phase=final "), "boot_id"), boot_id);
  EXPECT_EQ(server->error().find("[server-telemetry-error]"), std::string::npos) << server->error();
}

TEST_F(SkelvarnTelemetry, OfflineAndValidationRunsPublishNoTelemetry) {
  const std::string configuration =
      std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/community-server.json";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--offline"}, std::vector<std::string>{"--validate-config", configuration}}) {
    SCOPED_TRACE(arguments[0]);
    auto server = start_server({.arguments = arguments}, home_);
    server->write("quit\n");
    EXPECT_EQ(server->wait().status, 0) << server->error();
    // The tags are searched without a phase, so a startup, periodic or final line would each fail
    // the test.
    for (const char* tag : {"[server-runtime-v1]", "[server-health-v1]", "[server-network-v1]", "[server-queues-v1]"}) {
      EXPECT_EQ(server->output().find(tag), std::string::npos) << tag;
    }
    EXPECT_EQ(server->error().find("[server-telemetry-error]"), std::string::npos) << server->error();
  }
}

// An application that refuses its samples is reported once per sample and
// the server still stops cleanly, after exactly one final sample.
TEST_F(SkelvarnTelemetry, ARefusedSampleDoesNotStopTheServer) {
  const std::uint16_t port = lan_probe_testing::free_port();
  auto server = start_server({.program = STUB_SERVER_PATH,
                              .arguments = {"--listen", "127.0.0.1", std::to_string(port)},
                              .environment = {{"HEADLESS_STUB_BEHAVIOUR", "refuse-telemetry"}}},
                             home_);
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  server->write("status\n");
  ASSERT_TRUE(server->wait_for_output("Status: running")) << server->output();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  // The run stops well before the first ten-second interval, so the final sample, kind=2, is the
  // only one offered. Comparing the whole error output below then proves one report for one
  // refusal.
  EXPECT_EQ(count(server->output(), "[stub-telemetry] kind=2 "), 1u) << server->output();
  EXPECT_EQ(count(server->output(), "[stub-telemetry] kind=1 "), 0u);
  EXPECT_EQ(server->error(), "[server-telemetry-error] reason=publisher-rejected\n");
}

// Spells out the complete line with its fields in order, so an added, dropped or renamed field
// stops it from matching. The fixed step count and work must be zero, and sequence numbers start
// at 1.
const std::regex kGapLine(
    "\\[headless-outer-loop-gap-v2\\] sequence=[1-9][0-9]* gap_end_ns=[0-9]+ gap_ns=[0-9]+ thread_cpu_valid=[01] "
    "thread_cpu_ns=[0-9]+ process_cpu_valid=[01] process_cpu_ns=[0-9]+ phase_ledger_valid=[01] "
    "owner=(diagnostic|application-update|bridge-apply|network-pump|health|pacing|console|unattributed) "
    "owner_ns=[0-9]+ diagnostic_ns=[0-9]+ application_update_ns=[0-9]+ fixed_work_valid=[01] "
    "fixed_step_count=0 fixed_step_work_ns=0 application_outer_ns=[0-9]+ bridge_apply_ns=[0-9]+ "
    "network_pump_ns=[0-9]+ health_ns=[0-9]+ pacing_ns=[0-9]+ console_ns=[0-9]+ unattributed_ns=[0-9]+ "
    "classification=(outer-loop-work|host-deschedule-or-wait|background-worker-contention|mixed-unclassified)\n");
// The groups are 1 observed, 2 emitted, 3 dropped and 4 the longest gap; the tests read them by
// these numbers.
const std::regex kSummaryLine(
    "\\[headless-outer-loop-gap-summary-v1\\] observed_gap_count=([0-9]+) emitted_gap_count=([0-9]+) "
    "dropped_emission_count=([0-9]+) maximum_gap_ns=([0-9]+) invalid_phase_ledger_count=[0-9]+\n");

TEST_F(SkelvarnTelemetry, TimingDiagnosticsPrintGapsAndASummaryOnlyWhenAskedFor) {
  struct Row {
    std::optional<std::string> variable;
    bool enabled;
  };
  // The "true" row shows that the variable is not read as a general yes: "1" turns the diagnostic
  // on, another non-empty value does not.
  for (const Row& row : {Row{"1", true}, Row{std::nullopt, false}, Row{"true", false}}) {
    SCOPED_TRACE(row.variable.value_or("unset"));
    auto server = start_server(
        {.arguments = {"--offline"}, .environment = {{"QORV_HEADLESS_TIMING_DIAGNOSTICS", row.variable}}}, home_);
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    freeze(*server);
    server->write("quit\n");
    EXPECT_EQ(server->wait().status, 0) << server->error();
    const std::string& out = server->output();
    std::smatch summary;
    EXPECT_EQ(std::regex_search(out, summary, kSummaryLine), row.enabled) << out;
    EXPECT_EQ(out.find("[headless-outer-loop-gap-v2]") != std::string::npos, row.enabled) << out;
    EXPECT_EQ(server->error().find("[server-telemetry-error]"), std::string::npos) << server->error();
    // Without a summary line the match is empty, and the conversions below would throw.
    if (!row.enabled) continue;
    const std::size_t gaps = count(out, "[headless-outer-loop-gap-v2]");
    // The bare tag count is compared with the number of full pattern matches, so a single
    // malformed gap line makes the two differ.
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), kGapLine), std::sregex_iterator()),
              static_cast<std::ptrdiff_t>(gaps))
        << out;
    EXPECT_EQ(std::stoull(summary[2]), gaps);
    // Observed gaps may outnumber the printed ones, since the summary also counts dropped
    // emissions; emitted gaps must equal the printed lines exactly.
    EXPECT_GE(std::stoull(summary[1]), gaps);
    EXPECT_GE(std::stoull(summary[4]), 150'000'000u) << "the frozen iteration";
    // position(0) is an offset from the start of the same text that find searches, so the two can
    // be compared directly.
    EXPECT_LT(summary.position(0), out.find("[headless] shutdown complete\n"));
    EXPECT_GT(summary.position(0), out.find("[headless] shutting down\n"));
  }
}

// A gap record the logic refuses is reported and the loop goes on.
TEST_F(SkelvarnTelemetry, ARefusedGapRecordIsReportedAndTheLoopGoesOn) {
  auto server = start_server({.program = STUB_SERVER_PATH,
                              .arguments = {"--offline"},
                              .environment = {{"HEADLESS_STUB_BEHAVIOUR", "refuse-loop-gap"},
                                              {"QORV_HEADLESS_TIMING_DIAGNOSTICS", "1"}}},
                             home_);
  ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
  // The stub is only asked to take a record once a gap exists, so the freeze is what provokes the
  // refusal awaited next.
  freeze(*server);
  ASSERT_TRUE(server->wait_for_error("[server-telemetry-error] reason=headless-loop-gap-publisher-rejected\n"))
      << server->error();
  answered(*server);  // the loop goes on
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->output().find("[headless-outer-loop-gap-v2]"), std::string::npos);
  std::smatch summary;
  const std::string& out = server->output();
  ASSERT_TRUE(std::regex_search(out, summary, kSummaryLine)) << out;
  // The refused record still counts as emitted although no gap line was printed, so the equality
  // with the printed lines in the test above does not hold here.
  EXPECT_GE(std::stoull(summary[2]), 1u);
}

}  // namespace
}  // namespace skelvarn_telemetry_test
}  // namespace qorv_headless_testing
