// The server application in its two client modes over a recording runtime
// and a host with queued datagrams: the start-up of the trusted headless
// client and of the discovery probe, their transport, update lanes and
// failure codes, the debug controls' statuses, the client's telemetry lines
// and shutdown.
#include "qorv_server/server_application.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lane_host.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "recording_runtime.h"
#include "server_launches.h"

namespace headless_server_application_test {
namespace {

using namespace qorv_server;
using server_test::LaunchFields;
namespace flags = launch::flags;
using qorv_host_api::HostNetworkError;

// A lane host that also serves the launch record, the default arena and the
// shipped ship, records how the transport was opened, may refuse random
// bytes, and takes a sender as the configured peer when both texts match.
class ClientModeHost final : public server_test::LaneHost {
 public:
  // The keys are the content kinds that read_content looks up: 1 the arena, 2 the launch record, 3
  // the ship manifest. The launch record is written from fields here, so changing the fields
  // afterwards has no effect on this host.
  explicit ClientModeHost(const LaunchFields& fields) {
    content[2] = server_test::launch_text(fields);
    content[1] = server_test::source_text(server_test::kDefaultArena);
    content[3] = server_test::source_text(server_test::kShippedManifest);
  }

  std::map<std::uint32_t, std::string> content;
  // One entry for each initialize_transport call, so the size tells how often the application
  // opened the transport.
  std::vector<qorv_host_api::TransportConfiguration> transports;
  // Set it before initialize: both modes need random bytes while they start.
  bool refuse_random = false;

  // A kind with no entry in the map is an ordinary Absent result, not an error. The buffer is
  // cleared first, so an absent kind leaves nothing of an earlier read in it.
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    const auto found = content.find(kind);
    if (found == content.end()) return qorv_host_api::ContentRead::Absent;
    for (const char c : found->second) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }
  // Opens nothing and always succeeds; the stored copy is what the tests inspect.
  std::expected<void, HostNetworkError> initialize_transport(
      const qorv_host_api::TransportConfiguration& configuration) override {
    transports.push_back(configuration);
    return {};
  }
  // The Unavailable kind is what the start-up rows later see logged as "network transport is
  // unavailable". Without the refusal the base host supplies the bytes.
  std::expected<void, HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    if (refuse_random) return std::unexpected(HostNetworkError{HostNetworkError::Kind::Unavailable});
    return LaneHost::secure_random(buffer);
  }
  // No name is resolved: equal endpoints give back the configured address, and a difference in any
  // part that the comparison covers gives AddressMismatch.
  std::expected<qorv_host_api::NetworkAddress, HostNetworkError> resolve_equivalent_peer(
      const qorv_host_api::DatagramEndpoint& configured, const qorv_host_api::DatagramEndpoint& received) override {
    if (configured == received) return configured.address();
    return std::unexpected(HostNetworkError{HostNetworkError::Kind::AddressMismatch});
  }
};

// A client launch with a pilot that has no start gate.
LaunchFields piloted_client() {
  LaunchFields fields = server_test::client_launch();
  // The flag is or-ed in, so the flags of the plain client launch stay set.
  fields.flags |= flags::kScriptedPilot;
  fields.texts[4] = "7";
  fields.texts[5] = "movement-only";
  return fields;
}

// Fields not set here are zero, which is why the telemetry test expects uptime_ms=0. The eleven
// transport counters run from 100 to 110, all different, so a counter printed under the wrong name
// shows up.
HeadlessOperationalSampleV1 sample(std::uint32_t kind) {
  HeadlessOperationalSampleV1 s{};
  s.version = 1;
  s.size = 192;
  s.kind = kind;
  s.transport_initialized = 1;
  std::memcpy(s.boot_id, "0123456789abcdef0123456789abcdef", 32);
  for (std::uint64_t i = 0; i < 11; ++i) s.transport[i] = 100 + i;
  return s;
}
// The same 32 characters that sample() copies into its record; keep the two in step.
constexpr std::string_view kBootId = "0123456789abcdef0123456789abcdef";

class ClientModes : public ::testing::Test {
 protected:
  // Declared before application, so the shared script is reset before the application under test
  // is constructed.
  server_test::RuntimeScript* script = &server_test::reset_runtime_script();
  server_test::RecordedServerApplication application;
};

// Each launch gets its own host and application, and exactly one of the two client objects must
// exist after the start. The piloted client counts as a client here, not as a third mode.
TEST_F(ClientModes, EachModeStartsItsOwnLaneAndOpensAnUnboundTransport) {
  struct Row {
    const char* name;
    LaunchFields fields;
    bool client;
  };
  for (const Row& row : {Row{"client", server_test::client_launch(), true},
                         Row{"piloted client", piloted_client(), true},
                         Row{"discover", server_test::discover_launch(), false}}) {
    SCOPED_TRACE(row.name);
    // The check on calls below compares the whole list, so calls recorded for an earlier row must
    // be gone.
    script = &server_test::reset_runtime_script();
    ClientModeHost host(row.fields);
    server_test::RecordedServerApplication fresh;
    ASSERT_TRUE(fresh.initialize(host)) << (host.lines.empty() ? "" : host.lines.back().message);
    EXPECT_EQ(fresh.trusted_client != nullptr, row.client);
    EXPECT_EQ(fresh.discovery != nullptr, !row.client);
    // Neither mode builds the trusted LAN lane, yet the application still owns a runtime, which
    // was initialized and nothing more.
    EXPECT_FALSE(fresh.trusted_lan);
    EXPECT_TRUE(fresh.owns_runtime());
    EXPECT_EQ(script->calls, (std::vector<std::string>{"initialize"})) << "a client plays no match";
    // These are the categories in which failed starts log their errors, so both must be empty
    // after a good start.
    EXPECT_TRUE(host.messages("headless-init").empty());
    EXPECT_TRUE(host.messages("headless-client").empty());
    ASSERT_EQ(fresh.activate_transport(host), control_status::kOk);
    ASSERT_EQ(fresh.activate_transport(host), control_status::kOk) << "once open, it stays open";
    ASSERT_EQ(host.transports.size(), 1u);
    // No bind address and port 0 leave the choice of the local endpoint to the system, since a
    // client needs no fixed port.
    EXPECT_FALSE(host.transports[0].bind_address);
    EXPECT_EQ(host.transports[0].bind_port, 0);
    fresh.shutdown(host);
    EXPECT_FALSE(fresh.trusted_client);
    EXPECT_FALSE(fresh.discovery);
  }
}

// A failed start leaves two traces: a client error that names the cause, and an init error that
// carries the code. The same refusal of random bytes gives 57 for the client and 58 for the probe,
// so the code tells the modes apart while the text does not.
TEST_F(ClientModes, ClientStartFailuresAreLoggedAsClientErrorsWithTheirCodes) {
  struct Row {
    const char* name;
    LaunchFields fields;
    bool refuse_random;
    std::uint32_t code;
    std::vector<std::string> client_errors;
  };
  LaunchFields long_host = server_test::client_launch();
  long_host.texts[0] = std::string(64, 'h');  // NetworkAddress takes at most 63 bytes
  LaunchFields official = server_test::client_launch();
  // Only the flag is added. The start then fails on reading the ticket and ends with 62 instead of
  // the 57 of the other client rows.
  official.flags |= flags::kClientAdmission;
  const std::vector<Row> rows = {
      {"client without random bytes", server_test::client_launch(), true, 57,
       {"[headless-client-error] headless client network failed: network transport is unavailable"}},
      {"client host that is no address", long_host, false, 57,
       {"[headless-client-error] invalid headless client configuration"}},
      {"discover without random bytes", server_test::discover_launch(), true, 58,
       {"[headless-client-error] headless client network failed: network transport is unavailable"}},
      {"official client without its join ticket", official, false, 62,
       {"[headless-client-error] official headless client failed: read join ticket"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = &server_test::reset_runtime_script();
    ClientModeHost host(row.fields);
    host.refuse_random = row.refuse_random;
    server_test::RecordedServerApplication fresh;
    const auto started = fresh.initialize(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), row.code);
    // The whole list is compared, so a cause logged twice fails as well.
    EXPECT_EQ(host.messages("headless-client"), row.client_errors);
    const auto init = host.messages("headless-init");
    ASSERT_FALSE(init.empty());
    // Only the last init line is fixed; for the first row it ends in code=57.
    EXPECT_EQ(init.back(), "[headless-init-error] code=" + std::to_string(row.code));
    EXPECT_FALSE(fresh.trusted_client);
    EXPECT_FALSE(fresh.discovery);
    EXPECT_FALSE(fresh.launch) << "a failed start stores nothing";
  }
}

TEST_F(ClientModes, AFailedClientUpdateIsLoggedAndEndsWithItsLanesCodeWithoutTelemetry) {
  struct Row {
    const char* name;
    LaunchFields fields;
    std::uint32_t code;
  };
  for (const Row& row : {Row{"client", server_test::client_launch(), 59},
                         Row{"discover", server_test::discover_launch(), 60}}) {
    SCOPED_TRACE(row.name);
    script = &server_test::reset_runtime_script();
    ClientModeHost host(row.fields);
    server_test::RecordedServerApplication fresh;
    ASSERT_TRUE(fresh.initialize(host));
    // An update with nothing queued succeeds first, which ties the later failure to the queued
    // error alone.
    ASSERT_TRUE(fresh.update(host, 1.0, 0.016f));
    // This inbox entry carries a receive error in place of a datagram.
    host.inbox.push_back({.error = HostNetworkError{HostNetworkError::Kind::NotInitialized}});
    const auto updated = fresh.update(host, 1.0, 0.016f);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), row.code);
    EXPECT_EQ(host.messages("headless-client"),
              (std::vector<std::string>{
                  "[headless-client-error] headless client network failed: network transport is not initialized"}));
    EXPECT_EQ(host.lines.back().level, 3u);
    EXPECT_EQ(fresh.telemetry.update_count, 0u) << "the client modes record no lane telemetry";
    EXPECT_EQ(script->updates, 0) << "no runtime runs";
  }
}

// Malformed arguments give 1, well-formed ones that fit no trusted client's server give 4, and a
// handshake that goes out gives 0. In the two refusing groups nothing may be sent.
TEST_F(ClientModes, TheDebugHandshakeAnswersByItsArgumentsAndTheClient) {
  ClientModeHost host(server_test::client_launch());
  ASSERT_TRUE(application.initialize(host));
  ClientModeHost probe_host(server_test::discover_launch());
  server_test::RecordedServerApplication prober;
  ASSERT_TRUE(prober.initialize(probe_host));
  struct Row {
    const char* name;
    ServerApplication* app;
    std::string address;
    std::uint16_t port;
    std::string name_text;
    std::uint32_t status;
    bool sent;
  };
  // An address of 128 bytes is malformed, but one of 64 bytes passes that check and gives 4, since
  // a NetworkAddress holds at most 63 and so no configured server can equal it. The name literal
  // with \x7f is split in two because the hex escape would otherwise swallow the following b. The
  // last row shows that the name need not match anything.
  const std::vector<Row> rows = {
      {"control character in the address", &application, "127.0.0.1\t", 47070, "debug", 1, false},
      {"control character in the name", &application, "127.0.0.1", 47070, "de\x7f" "bug", 1, false},
      {"empty name", &application, "127.0.0.1", 47070, "", 1, false},
      {"address of 128 bytes", &application, std::string(128, 'a'), 47070, "debug", 1, false},
      {"no trusted client", &prober, "127.0.0.1", 47070, "debug", 4, false},
      {"another port", &application, "127.0.0.1", 47071, "debug", 4, false},
      {"port 0", &application, "127.0.0.1", 0, "debug", 4, false},
      {"another address", &application, "127.0.0.2", 47070, "debug", 4, false},
      {"an address of 64 bytes", &application, std::string(64, 'a'), 47070, "debug", 4, false},
      {"the client's server", &application, "127.0.0.1", 47070, "another-name", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops what earlier calls sent, so the count below belongs to this row.
    host.sent.clear();
    // The row for the prober also passes host, not probe_host, so a datagram it wrongly sent would
    // be counted below.
    EXPECT_EQ(row.app->debug_request_handshake(host, row.address, row.port, row.name_text), row.status);
    ASSERT_EQ(host.sent.size(), row.sent ? 1u : 0u);
    if (row.sent) {
      EXPECT_EQ(host.sent[0].address, "127.0.0.1");
      EXPECT_EQ(host.sent[0].port, 47070);
    }
  }
  // The endpoint is the one that just succeeded, so only the refused send can change the status.
  host.refuse_sends_to = 47070;
  EXPECT_EQ(application.debug_request_handshake(host, "127.0.0.1", 47070, "debug"), control_status::kRefused)
      << "a send the host refuses";
}

TEST_F(ClientModes, DebugInputAndSuspensionReachOnlyTheTrustedClient) {
  ClientModeHost host(server_test::client_launch());
  ASSERT_TRUE(application.initialize(host));
  ASSERT_TRUE(application.update(host, 1.0, 0.016f));
  // The first update may have sent datagrams of its own; from here on, an empty list speaks for
  // the calls that follow.
  host.sent.clear();
  EXPECT_EQ(application.debug_submit_client_input(host, "127.0.0.1", 47070, "client-1", "fire thrust"), 13u)
      << "no session admits the client yet";
  EXPECT_TRUE(host.sent.empty());

  EXPECT_EQ(application.set_network_suspended(true), control_status::kOk);
  EXPECT_TRUE(application.trusted_client->suspended());
  // The last argument is 1.5 instead of the usual 0.016, so the silence is not just the result of
  // a very short step.
  ASSERT_TRUE(application.update(host, 1.0, 1.5f));
  EXPECT_TRUE(host.sent.empty()) << "a suspended client sends nothing";
  EXPECT_EQ(application.set_network_suspended(false), control_status::kOk);
  EXPECT_FALSE(application.trusted_client->suspended());

  ClientModeHost probe_host(server_test::discover_launch());
  server_test::RecordedServerApplication prober;
  ASSERT_TRUE(prober.initialize(probe_host));
  // The probe has no trusted client to suspend, and input to it gets the same 13 as input to a
  // client that is not yet admitted.
  EXPECT_EQ(prober.set_network_suspended(true), control_status::kRefused);
  EXPECT_EQ(prober.debug_submit_client_input(probe_host, "127.0.0.1", 47070, "client-1", "fire"), 13u);
}

TEST_F(ClientModes, TheTrustedClientPublishesClientLinesAndTheProbeNone) {
  ClientModeHost host(server_test::client_launch());
  ASSERT_TRUE(application.initialize(host));
  // Start-up lines are dropped so that indexes 0 to 2 hold the published lines in their order.
  host.lines.clear();
  ASSERT_TRUE(publish_headless_telemetry(application, host, kBootId, sample(operational_sample::kFinal)));
  ASSERT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(host.lines[0].category, "server-health");
  EXPECT_EQ(host.lines[1].category, "server-network");
  EXPECT_EQ(host.lines[2].category, "server-queues");
  EXPECT_TRUE(host.lines[0].message.starts_with("[server-health-v1] phase=final process_role=headless-client boot_id="))
      << host.lines[0].message;
  const std::string& network = host.lines[1].message;
  // The 100 is the first transport counter set by sample(), and phase=final follows from the
  // kFinal kind.
  EXPECT_TRUE(network.starts_with("[server-network-v1] phase=final boot_id=" + std::string(kBootId) +
                                  " uptime_ms=0 transport_initialized=1 receive_packets=100 "))
      << network;
  // The spaces on both sides make each match a whole field: " pump_count=0 " matches neither a
  // longer number nor a longer name that ends the same way. These server-side counts stay 0 for a
  // client.
  for (const std::string_view field :
       {" pump_count=0 ", " tracked_endpoints=0 ", " active_sessions=0 ", " reconnectable_sessions=0 ",
        " session_admitted_messages=0 ", " rejection_count=0 "}) {
    EXPECT_NE(network.find(field), std::string::npos) << field;
  }
  EXPECT_TRUE(network.ends_with(" packet_security_profile=trusted-lan-v1 public_udp=not_public")) << network;
  const std::string& queues = host.lines[2].message;
  EXPECT_NE(queues.find(" active_sessions=0 reconnectable_sessions=0 maximum_entries_per_queue=24 "),
            std::string::npos)
      << queues;
  EXPECT_TRUE(queues.ends_with(" disconnected_sessions_current=0 disconnected_sessions_peak=0 "
                               "disconnected_sessions_coalesced=0 disconnected_sessions_dropped=0"))
      << queues;

  ClientModeHost probe_host(server_test::discover_launch());
  server_test::RecordedServerApplication prober;
  ASSERT_TRUE(prober.initialize(probe_host));
  // A probe has no lane to report on, so publishing returns an error instead of lines filled with
  // zeros.
  EXPECT_EQ(publish_headless_telemetry(prober, probe_host, kBootId, sample(operational_sample::kPeriodic)),
            std::unexpected(headless_operational_telemetry::PublishError::NoLane));
}

TEST_F(ClientModes, ShutdownRetiresThePilotBeforeTheClientGoes) {
  ClientModeHost host(piloted_client());
  ASSERT_TRUE(application.initialize(host));
  // Taken without a category, so the armed line must be the only message of the whole start.
  const auto armed = host.messages();
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_TRUE(armed[0].starts_with("[headless-scripted-pilot-v1] phase=armed enabled=1 ")) << armed[0];
  application.shutdown(host);
  const auto lines = host.messages();
  // Shutdown adds exactly one line, the pilot's final one, and the client is gone afterwards.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("[headless-scripted-pilot-v1] phase=final enabled=1 ")) << lines[1];
  EXPECT_FALSE(application.trusted_client);
  application.shutdown(host);
  EXPECT_EQ(host.messages().size(), 2u) << "a second shutdown finds nothing to retire";
}

}  // namespace
}  // namespace headless_server_application_test
