// The server application running the official lane of an "invited-alpha"
// configuration, in-process: the start with its outbox check, the transport,
// the population and fresh-admission switch over the real session table,
// the official telemetry lines driven by the real receive pump, and the
// shutdown that wipes the lane's secrets. The host has real packet crypto
// and the shipped ship and map; the physics world only keeps its bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "official_pump_lane.h"
#include "qorv_server/community_security.h"
#include "qorv_server/headless_operational_telemetry.h"
#include "qorv_server/server_application.h"
#include "qorv_testing/files.h"
#include "sealing_lane_host.h"
#include "server_fixtures.h"
#include "server_launches.h"

namespace official_application_test {
namespace {

using namespace qorv_server;
namespace flags = launch::flags;
namespace fs = std::filesystem;

// The invited-alpha example with its maps under "maps/", its outbox at
// `outbox` and its ports 47123.
std::string invited_configuration(const std::string& outbox) {
  // The edits are made on the example's text, so what the application later reads is still a
  // complete JSON document that goes through the normal decoding.
  std::string text = server_test::source_text("assets/community/invited-alpha.community-server.json");
  // Swaps the first match and throws when there is none. Without the throw, a reworded example
  // would leave its own port or outbox path in place and the tests would run against the wrong
  // settings.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("example lacks " + from);
    text.replace(at, from.size(), to);
  };
  // The new root has to agree with the "maps/" prefix under which ApplicationHost stores each map,
  // or the maps would not be found as resources.
  replace("\"contentRoot\": \"../maps\"", "\"contentRoot\": \"maps\"");
  // The path goes in between the quotes without JSON escaping, so it must not contain a quote or a
  // backslash.
  replace("\"outboxPath\": \"/var/lib/vortanis/battle-results\"", "\"outboxPath\": \"" + outbox + "\"");
  replace("\"udpPort\": 47070", "\"udpPort\": 47123");
  // The key is part of the search text because both ports are 47070 in the example: a search for
  // the number alone would hit whichever comes first.
  replace("\"publicPort\": 47070", "\"publicPort\": 47123");
  return text;
}

// The lane host with what start-up reads: the launch record and the ship as
// content, the configuration and every map it names as resources, the
// join-ticket key as a secret, a wall clock; the transport it was asked to
// bind, and every buffer cleansed.
class ApplicationHost final : public server_test::SealingLaneHost {
 public:
  // Texts by content kind; a kind with no entry is reported as Absent, not as an error.
  std::map<std::uint32_t, std::string> content;
  server_test::MemoryResources resources;
  // Empty until initialize_transport is called, so a test can tell "never bound" from "bound to
  // the wrong address".
  std::optional<qorv_host_api::TransportConfiguration> bound;
  int transports_shut_down = 0;
  // Counts calls, not bytes. The tests only ask that it is above zero, so they do not depend on
  // how many buffers hold secrets.
  int cleansed = 0;

  // Decodes the configuration once itself to learn which map files it names, so the resources
  // follow the configuration's map list. It therefore needs a configuration that decodes, even in
  // tests whose start is to be refused.
  ApplicationHost(const server_test::LaunchFields& launch, const std::string& configuration) {
    content[2] = server_test::launch_text(launch);
    content[3] = server_test::source_text(server_test::kShippedManifest);
    resources.put(1, "", configuration);
    for (const auto& map : server_test::decode_config(configuration).document.gameplay.maps) {
      resources.put(3, "maps/" + map.file, server_test::source_text("assets/maps/" + map.file));
    }
  }

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Cleared before the lookup, so an Absent answer leaves an empty buffer and a Found one is not
    // appended to what an earlier read left there.
    buffer.clear();
    const auto found = content.find(kind);
    if (found == content.end()) return qorv_host_api::ContentRead::Absent;
    for (const char c : found->second) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    return resources.read_resource(request, buffer);
  }
  std::expected<std::uint64_t, qorv_host_api::HostTimeError> unix_seconds() override {
    // The clock stands still at a fixed moment, so anything that depends on the wall time comes
    // out the same on each run.
    return static_cast<std::uint64_t>(official_lane_bench::kNow);
  }
  std::expected<qorv_host_api::SecretValue, qorv_host_api::HostNetworkError> read_secret(
      const qorv_host_api::SecretReference&) override {
    // The reference is ignored: whichever secret is asked for, the answer is the ticket key. The
    // bytes are copied into a fresh allocation because adopt takes over ownership of the buffer it
    // is given.
    const auto key = official_lane_bench::ticket_key();
    auto bytes = std::make_unique<std::uint8_t[]>(key.size());
    std::memcpy(bytes.get(), key.data(), key.size());
    return qorv_host_api::SecretValue::adopt(std::move(bytes), key.size());
  }
  std::expected<void, qorv_host_api::HostNetworkError> initialize_transport(
      const qorv_host_api::TransportConfiguration& configuration) override {
    // Only records the request and reports success. No socket is opened here, so port 47123 need
    // not be free on the machine running the tests.
    bound = configuration;
    return {};
  }
  void shutdown_transport() override { ++transports_shut_down; }
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    // Besides counting, the buffer is really zeroed, so a caller that looks at it afterwards finds
    // it wiped as it would on a real host.
    ++cleansed;
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  }

  std::vector<std::string> messages(std::string_view category) const {
    // Keeps the order of writing and drops other categories, so a test can compare the whole
    // result and thereby also prove that no further line of that category was written.
    std::vector<std::string> out;
    for (const auto& line : lines)
      if (line.category == category) out.push_back(line.message);
    return out;
  }
};

// One sample of the host's process.
HeadlessOperationalSampleV1 sample_of(std::uint32_t kind) {
  // Value-initialised, so each field not set below is zero instead of indeterminate.
  HeadlessOperationalSampleV1 sample{};
  sample.version = operational_sample::kVersion;
  sample.size = operational_sample::kSize;
  sample.kind = kind;
  sample.transport_initialized = 1;
  // Fills the array to its last byte and leaves no terminating zero, so the id has to be read by
  // its length and not as a C string.
  std::memset(sample.boot_id, 'a', sizeof sample.boot_id);
  sample.uptime_ms = 1234;
  return sample;
}
// Handed to publish_headless_telemetry beside the sample, and expected back as boot_id in the
// queues line.
constexpr std::string_view kBootId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Gives each test an empty directory of its own for outboxes, and fails a test that leaves a
// secret unretired.
class OfficialApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when several run at once, in one
    // process or in many.
    root_ = fs::temp_directory_path() / ("official-application-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an aborted run could carry the same name. Its
    // leftovers would spoil the checks on what the start creates.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    // Runs after the test body has returned, when its local host and application are already
    // destroyed. A secret that was dropped without being retired has been reported by then.
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  static server_test::LaunchFields launch_with(std::uint32_t extra = 0) {
    server_test::LaunchFields launch = server_test::configured_launch();
    // Added to the flags of the configured launch, not put in their place; with the default of 0
    // the launch is unchanged.
    launch.flags |= extra;
    return launch;
  }

  fs::path root_;
  // A member, so it exists before SetUp and until after TearDown and thus spans the whole life of
  // every application a test makes.
  session_test::UnretiredSecretWatch watch_;
};

// Follows one application through its whole life in the order a server uses it: initialize,
// activate_transport, update, shutdown. The checks after each step hold what that step should have
// changed, and those after the shutdown that nothing of the lane remains.
TEST_F(OfficialApplication, AnInvitedAlphaConfigurationStartsTheOfficialLaneAndRetiresItAtShutdown) {
  const std::string outbox = root_ / "results";
  ApplicationHost host(launch_with(), invited_configuration(outbox));
  ServerApplication application;
  // The failure text is the last line the host logged; the empty check is needed because back() on
  // an empty vector is undefined.
  ASSERT_TRUE(application.initialize(host)) << (host.lines.empty() ? "" : host.lines.back().message);
  ASSERT_TRUE(application.official);
  EXPECT_TRUE(application.runs_official_lane());
  EXPECT_FALSE(application.trusted_lan);
  EXPECT_TRUE(application.owns_runtime());
  // The outbox directory was made for the results, owner-only.
  ASSERT_TRUE(fs::is_directory(outbox));
  // The mask drops the set-id and sticky bits and leaves the nine access bits, which must be
  // exactly 0700: group and others get nothing.
  EXPECT_EQ(fs::status(outbox).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(application.runtime->physical_ship_world(), nullptr) << "the official lane plays a physical world";
  EXPECT_FALSE(application.official->pilot_progress_enabled);
  EXPECT_EQ(application.official->quick_rotation_state, 0u);
  // What new sessions are told: the advertised configuration.
  const auto& fields = application.official->pump->configuration_template();
  EXPECT_EQ(fields.players_per_team, 6);
  EXPECT_EQ(fields.tick_rate, 30);
  EXPECT_EQ(fields.snapshot_rate, 20);
  // A refused start writes its reason and code under this category, so silence here belongs to a
  // successful one.
  EXPECT_TRUE(host.messages("headless-init").empty());

  // The transport binds the configuration's address and port.
  EXPECT_EQ(application.activate_transport(host), control_status::kOk);
  // Both optionals are asserted before they are dereferenced below; a transport that was never
  // asked for then fails the test instead of crashing it.
  ASSERT_TRUE(host.bound);
  ASSERT_TRUE(host.bound->bind_address);
  EXPECT_EQ(*host.bound->bind_address, "0.0.0.0");
  EXPECT_EQ(host.bound->bind_port, 47123);

  // Each update runs the lane and is measured.
  for (int frame = 1; frame <= 3; ++frame) {
    // Three frames of 1/60 s make 0.05 s, which is one and a half ticks at the advertised rate of
    // 30. The count of 3 below therefore follows the calls to update, not the simulation ticks.
    ASSERT_TRUE(application.update(host, frame / 60.0, 1.0f / 60.0f));
  }
  EXPECT_EQ(application.telemetry.update_count, 3u);

  application.shutdown(host);
  EXPECT_FALSE(application.official);
  EXPECT_FALSE(application.security);
  EXPECT_EQ(host.transports_shut_down, 1);
  EXPECT_GT(host.cleansed, 0) << "the join-ticket key and cookie key are wiped";
  // With the security gone there is no session table to switch, and the call must answer with a
  // refusal instead of reaching for it.
  EXPECT_EQ(application.set_fresh_admission_open(false), control_status::kRefused);
}

// Each block has its own host, application and outbox, so log lines and cleanse counts cannot
// carry over from one launch to the next.
TEST_F(OfficialApplication, LaunchFlagsArmTheLaneOrRefuseAsBefore) {
  {
    // Pilot metrics and quick-play rotation acceptance arm the lane; the
    // rotation line is written once.
    ApplicationHost host(launch_with(flags::kNetworkPilotMetrics | flags::kQuickPlayRotationAcceptance),
                         invited_configuration(root_ / "armed"));
    ServerApplication application;
    ASSERT_TRUE(application.initialize(host));
    EXPECT_TRUE(application.official->pilot_progress_enabled);
    // The launch without the flag leaves this state at 0, as the start-up test checks; the flag
    // moves it to 1.
    EXPECT_EQ(application.official->quick_rotation_state, 1u);
    EXPECT_EQ(host.messages("rotation-acceptance-v1"),
              std::vector<std::string>{"[rotation-acceptance-v1] phase=enabled owner=application "
                                       "launch=explicit-unsealed readyPolicy=automatic lane=quick-play "
                                       "playingTicks=60 authority=official"});
    application.shutdown(host);
  }
  {
    // Teammate-label acceptance arms the lane's harness with its line.
    ApplicationHost host(launch_with(flags::kTeammateLabelAcceptance), invited_configuration(root_ / "labels"));
    ServerApplication application;
    // initialize_runtime hands back an error object with a code member, where initialize returns
    // the bare number. That is why the refusals below compare error().code.
    ASSERT_TRUE(application.initialize_runtime(host));
    ASSERT_TRUE(application.official);
    EXPECT_TRUE(application.official->teammate_labels.enabled);
    EXPECT_EQ(host.messages("teammate-labels"),
              std::vector<std::string>{"[teammate-labels] authority acceptance armed"});
    application.shutdown(host);
  }
  {
    // Its refused line is 76, the security retired.
    ApplicationHost host(launch_with(flags::kTeammateLabelAcceptance), invited_configuration(root_ / "labels-refused"));
    host.refuse_logs = 5;
    ServerApplication application;
    const auto started = application.initialize_runtime(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 76u);
    EXPECT_FALSE(application.official);
    // No shutdown is called after the refusal, so the wipe counted here was done by the failing
    // start itself.
    EXPECT_GT(host.cleansed, 0);
  }
  {
    // Without teammate labels the lane's harness stays off.
    ApplicationHost host(launch_with(0), invited_configuration(root_ / "plain"));
    ServerApplication application;
    ASSERT_TRUE(application.initialize_runtime(host));
    EXPECT_FALSE(application.official->teammate_labels.enabled);
    application.shutdown(host);
  }
  {
    // A refused rotation line is 76.
    ApplicationHost host(launch_with(flags::kQuickPlayRotationAcceptance), invited_configuration(root_ / "refused"));
    host.refuse_logs = 5;
    ServerApplication application;
    const auto started = application.initialize_runtime(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 76u);
    // As with the teammate labels, the failing start has to wipe its secrets without a shutdown
    // call.
    EXPECT_GT(host.cleansed, 0);
  }
}

// An outbox the configuration names but the server cannot use refuses the
// start with its reason, rather than losing every result of the run. (A
// relative path never gets this far: the configuration's codec refuses it.)
TEST_F(OfficialApplication, AnUnusableOutboxRefusesTheStartWith45AndItsReason) {
  const std::string file = root_ / "a-file";
  // The temporary stream is closed at the end of the statement, so the file is on disk before any
  // start looks at it.
  std::ofstream(file) << "not a directory";
  const std::string team = root_ / "team-results";
  fs::create_directory(team);
  // Sets the mode outright after the directory exists. Permissions asked for at creation would be
  // cut by the umask, and the group's write bit could be missing.
  fs::permissions(team, fs::perms::owner_all | fs::perms::group_all);
  const struct {
    const char* name;
    std::string path;
    // The full expected line. Its words are joined by hyphens while the path stands as it is: the
    // system's "No such file or directory" appears as "No-such-file-or-directory".
    std::string reason;
  } rows[] = {
      {"a file", file, "[headless-init-error] reason=battle-result-outbox-" + file +
                           "-is-unusable:-battle-result-outbox-must-be-a-real-directory"},
      {"writable by its group", team, "[headless-init-error] reason=battle-result-outbox-" + team +
                                          "-is-unusable:-battle-result-outbox-must-not-be-writable-by-its-group"},
      {"a missing parent", root_ / "missing" / "results",
       "[headless-init-error] reason=battle-result-outbox-" + (root_ / "missing" / "results").string() +
           "-is-unusable:-No-such-file-or-directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host for each row; otherwise the lines of earlier rows would add up and the exact
    // comparison below would fail.
    ApplicationHost host(launch_with(), invited_configuration(row.path));
    ServerApplication application;
    const auto started = application.initialize(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), 45u);
    // Compares the whole list, so the order counts as well: first the reason, then the code, and
    // nothing else.
    EXPECT_EQ(host.messages("headless-init"),
              (std::vector<std::string>{row.reason, "[headless-init-error] code=45"}));
    EXPECT_FALSE(application.official);
    EXPECT_FALSE(application.security);
    EXPECT_GT(host.cleansed, 0) << "the admitted security is retired";
    EXPECT_FALSE(fs::exists(root_ / "missing")) << "no parent is made";
  }
}

// The population and the drain switch read and set the real session table.
TEST_F(OfficialApplication, PopulationAndFreshAdmissionFollowTheSessionTable) {
  ApplicationHost host(launch_with(), invited_configuration(root_ / "results"));
  ServerApplication application;
  ASSERT_TRUE(application.initialize(host));
  // Refers into the application's security, which shutdown destroys, so it must not be used after
  // that call.
  auto& admission = *application.security->official();

  auto empty = application.headless_population_snapshot();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->worker_id, "private-lan-1");
  EXPECT_EQ(empty->active_human_sessions, 0);
  EXPECT_EQ(empty->reconnectable_human_sessions, 0);
  // With nobody connected bots fill every seat: two teams of 6 make 12.
  EXPECT_EQ(empty->bot_slots, 12);
  EXPECT_EQ(empty->maximum_players, 12);

  // Two clients are admitted, but only the first one's peer is kept, as its generation and slot
  // are what the reconnect lease below is asked for.
  const auto first = official_pump_lane::admit_client(host, admission, 1);
  (void)official_pump_lane::admit_client(host, admission, 2);
  ASSERT_TRUE(admission.sessions.begin_reconnect_lease(first.peer.generation, first.peer.slot,
                                                       admission.session_time(host.now)));
  const auto counted = application.headless_population_snapshot();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->active_human_sessions, 1);
  EXPECT_EQ(counted->reconnectable_human_sessions, 1);
  // A seat held for a reconnect counts as a bot slot: 12 seats less the 1 active session give 11,
  // not 10.
  EXPECT_EQ(counted->bot_slots, 11);

  EXPECT_TRUE(admission.sessions.fresh_admission_open());
  EXPECT_EQ(application.set_fresh_admission_open(false), control_status::kOk);
  // Read from the session table itself, so the switch is shown to reach the admission and not
  // merely to return kOk.
  EXPECT_FALSE(admission.sessions.fresh_admission_open());
  EXPECT_EQ(application.set_fresh_admission_open(true), control_status::kOk);
  EXPECT_TRUE(admission.sessions.fresh_admission_open());
  application.shutdown(host);
}

// The telemetry lines of the official lane, from the real pump's counters:
// one session, one forged sealed datagram and one that does not decode.
TEST_F(OfficialApplication, TelemetryWritesTheOfficialLinesAndTheFinalRejection) {
  ApplicationHost host(launch_with(), invited_configuration(root_ / "results"));
  ServerApplication application;
  ASSERT_TRUE(application.initialize(host));
  auto& admission = *application.security->official();
  auto client = official_pump_lane::admit_client(host, admission, 1);
  // An untouched heartbeat goes first and is admitted; the altered one follows from the same port,
  // so both belong to one endpoint and one session.
  host.queue(official_pump_lane::heartbeat(host, client), client.port);
  auto forged = official_pump_lane::heartbeat(host, client);
  forged.back() ^= 0x01;  // the tag no longer authenticates
  host.queue(forged, client.port);
  // A single call takes both datagrams, which is where pump_count=1 in the network line comes
  // from.
  ASSERT_TRUE(application.official->pump->pump(host, admission, {}));
  const auto& counters = application.official->pump->counters();
  ASSERT_EQ(counters[session::OfficialReceiveCounter::SealedRejected], 1u);
  const std::uint64_t forged_bytes = counters[session::OfficialReceiveCounter::SealedBytesRejected];
  // The rejected bytes are the full size of the one forged datagram, so the byte totals expected
  // below rest on a checked number.
  ASSERT_EQ(forged_bytes, forged.size());

  // A periodic sample: the three lines, nothing under "network-rejection".
  server_test::RecordingLog periodic;
  ASSERT_TRUE(publish_headless_telemetry(application, periodic, kBootId, sample_of(operational_sample::kPeriodic)));
  ASSERT_EQ(periodic.lines.size(), 3u);
  const std::string& network = periodic.lines[1].message;
  EXPECT_EQ(periodic.lines[1].category, "server-network");
  // The spaces around each piece keep a match honest: " pump_count=1 " fits neither pump_count=10
  // nor a longer name ending in pump_count. Pieces that hold several fields also fix the order of
  // those fields.
  for (const std::string& field : std::vector<std::string>{
           " pump_count=1 ", " tracked_endpoints=1 ", " active_sessions=1 reconnectable_sessions=0 ",
        " session_admitted_messages=1 session_rate_limited_messages=0 late_authenticated_session_packets=0 ",
        " rejection_count=1 rejection_bytes=" + std::to_string(forged_bytes) + " ",
        " reject_authentication_failed=1 reject_session_rate_limit=0 reject_response_suppression=0 ",
        " packet_security_profile=official-aead-v1 public_udp=protected"}) {
    EXPECT_NE(network.find(field), std::string::npos) << field << "\n" << network;
  }
  // The last piece above has no closing space, so this check makes sure that nothing follows it.
  EXPECT_TRUE(network.ends_with("public_udp=protected"));
  const std::string& queues = periodic.lines[2].message;
  EXPECT_TRUE(queues.starts_with("[server-queues-v1] phase=periodic boot_id=" + std::string(kBootId) +
                                 " uptime_ms=1234 active_sessions=1 reconnectable_sessions=0 "
                                 "maximum_entries_per_queue=24 pending_inputs_current=0 pending_inputs_peak=0 "
                                 "pending_inputs_coalesced=0 pending_inputs_dropped=0 "
                                 "pending_lobby_commands_current=0 pending_lobby_commands_peak=0 "
                                 "pending_lobby_commands_coalesced=0 pending_lobby_commands_dropped=0 "
                                 "new_sessions_current=0"))
      << queues;

  // The final sample adds the rejection line.
  application.official->rejection_log_count = 1;
  // A fresh log, so the count of four covers this sample alone: the three lines of a periodic one
  // and the rejection line.
  server_test::RecordingLog final_log;
  ASSERT_TRUE(publish_headless_telemetry(application, final_log, kBootId, sample_of(operational_sample::kFinal)));
  ASSERT_EQ(final_log.lines.size(), 4u);
  EXPECT_EQ(final_log.lines[3].category, "network-rejection");
  // Only one datagram was rejected, so the figures for this reason and the totals over all reasons
  // are the same.
  EXPECT_EQ(final_log.lines[3].message,
            "[network-rejection-final] mode=server reason=authentication_failed rejected=1 bytes=" +
                std::to_string(forged_bytes) + " evidenceLines=1 totalRejected=1 totalBytes=" +
                std::to_string(forged_bytes) +
                " trackedEndpoints=1 maxTrackedEndpoints=128 globalBurst=256 globalPerSecond=1200 endpointBurst=96 "
                "endpointPerSecond=180 packet_security_profile=official-aead-v1 public_udp=protected "
                "active_sessions=1 reconnectable_sessions=0");
  application.shutdown(host);
}

// The counterpart of the test above: the sample is again a final one, but no datagram was pumped,
// so it is the rejection and not the final phase alone that brings the fourth line.
TEST_F(OfficialApplication, WithoutRejectedAuthenticationTheFinalSampleHasThreeLines) {
  ApplicationHost host(launch_with(), invited_configuration(root_ / "results"));
  ServerApplication application;
  ASSERT_TRUE(application.initialize(host));
  server_test::RecordingLog log;
  ASSERT_TRUE(publish_headless_telemetry(application, log, kBootId, sample_of(operational_sample::kFinal)));
  ASSERT_EQ(log.lines.size(), 3u);
  // Shows that the sample was handled as final, so the missing fourth line is not due to a
  // periodic sample.
  EXPECT_TRUE(log.lines[1].message.starts_with("[server-network-v1] phase=final "));
  application.shutdown(host);
}

}  // namespace
}  // namespace official_application_test
