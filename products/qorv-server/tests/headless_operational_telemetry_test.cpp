// The logic's operational telemetry: what one update records, the work
// percentiles, and the health, network and queue lines it publishes from a
// host's sample, with and without a trusted-LAN lane.
#include "qorv_server/headless_operational_telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "lane_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace headless_operational_telemetry_test {
namespace {

using qorv_server::HeadlessOperationalTelemetry;
using qorv_server::RuntimeUpdateReport;
using qorv_server::headless_operational_telemetry::seconds_to_nanoseconds;
namespace telemetry = qorv_server::headless_operational_telemetry;

// Feeds updates with chosen work times into HeadlessOperationalTelemetry and reads back its
// counters, percentiles and published lines. record_update builds up the state, and health_line
// prints it together with a host's sample. The network and queue lines take their numbers from the
// sample and an optional lane instead. publish_local writes the three lines to a host in a fixed
// order and refuses a bad boot id before the first. The opening case gives one update 30 ms of
// work for three ticks, which is recorded as three samples of 10 ms.
TEST(OperationalTelemetry, ThreeTicksInThirtyMillisecondsAreOneCatchUp) {
  HeadlessOperationalTelemetry t;
  t.record_update(30'000'000, false, {3, 0.004, false}, 0.025);
  EXPECT_EQ(t.update_count, 1u);
  EXPECT_EQ(t.simulation_tick_count, 3u);
  EXPECT_EQ(t.work_sample_count, 3u);
  // Buckets are 250,000 ns wide, so 10,000,000 / 250,000 lands in bucket 40, once for each tick.
  EXPECT_EQ(t.work_histogram[40], 3u);
  EXPECT_EQ(t.catch_up_update_count, 1u);
  // Only the ticks beyond the first count as catch-up: 3 - 1 = 2.
  EXPECT_EQ(t.catch_up_tick_count, 2u);
  EXPECT_EQ(t.max_ticks_per_update, 3);
  // The deadline is held against the 10 ms of one tick, not the 30 ms of the update.
  EXPECT_EQ(t.deadline_miss_count, 0u);
  // Debt comes from the report's 0.004 s and the backlog from the last argument's 0.025 s. The two
  // are kept apart, both converted to nanoseconds.
  EXPECT_EQ(t.simulation_debt_current_ns, 4'000'000u);
  EXPECT_EQ(t.pre_service_backlog_max_ns, 25'000'000u);
}

TEST(OperationalTelemetry, SeventyMillisecondTickOverflowsAndOverruns) {
  HeadlessOperationalTelemetry t;
  t.record_update(70'000'000, false, {1, 0.0, false}, 0.0);
  EXPECT_EQ(t.histogram_overflow_count, 1u);
  EXPECT_EQ(t.deadline_miss_count, 1u);
  // The overrun is the work beyond the step budget: 70,000,000 - 16,666,667 = 53,333,333. With a
  // single miss, the total and the maximum agree.
  EXPECT_EQ(t.overrun_total_ns, 53'333'333u);
  EXPECT_EQ(t.overrun_max_ns, 53'333'333u);
  EXPECT_EQ(t.work_max_ns, 70'000'000u);
  // A sample past the histogram's range is counted as overflow alone and is not put into the last
  // bucket.
  for (const auto bucket : t.work_histogram) EXPECT_EQ(bucket, 0u);
}

TEST(OperationalTelemetry, DeadlineEdgeAndBucketEdges) {
  HeadlessOperationalTelemetry t;
  t.record_update(16'666'667, false, {1, 0.0, false}, 0.0);  // exactly the budget: on time
  EXPECT_EQ(t.deadline_miss_count, 0u);
  t.record_update(16'666'668, false, {1, 0.0, false}, 0.0);  // one ns over
  EXPECT_EQ(t.deadline_miss_count, 1u);
  EXPECT_EQ(t.overrun_total_ns, 1u);
  t.record_update(63'999'999, false, {1, 0.0, false}, 0.0);  // the last bucket
  // 63,999,999 / 250,000 rounds down to 255, and 256 buckets of 250,000 ns end at 64,000,000.
  EXPECT_EQ(t.work_histogram[255], 1u);
  EXPECT_EQ(t.histogram_overflow_count, 0u);
  // The first value outside the buckets, because each bucket excludes its upper edge.
  t.record_update(64'000'000, false, {1, 0.0, false}, 0.0);
  EXPECT_EQ(t.histogram_overflow_count, 1u);
}

TEST(OperationalTelemetry, SuspensionAndResume) {
  HeadlessOperationalTelemetry t;
  t.record_update(1'000, false, {2, 0.5, true}, 0.1);  // suspends: no ticks recorded
  // The second argument says that the loop was already suspended before the update. This one stays
  // suspended, so it adds a suspended update but no new suspension.
  t.record_update(1'000, true, {0, 0.6, true}, 0.5);
  EXPECT_EQ(t.suspension_count, 1u);
  EXPECT_EQ(t.suspended_update_count, 2u);
  // The two ticks reported by the suspending update are left out as well.
  EXPECT_EQ(t.simulation_tick_count, 0u);
  EXPECT_TRUE(t.suspended_now);
  // Suspended before and not after makes this the resume. It is not counted among the suspended
  // updates, which stay at two.
  t.record_update(1'000, true, {0, 0.25, false}, 0.6);
  EXPECT_EQ(t.resume_count, 1u);
  // Resume debt is the 0.25 s left in the report, not the 0.6 s backlog passed beside it.
  EXPECT_EQ(t.resume_debt_max_ns, 250'000'000u);
  EXPECT_FALSE(t.suspended_now);
  EXPECT_EQ(t.update_count, 3u);
  // The second update reported 0.6 s of debt, and the maximum keeps it although the debt has since
  // fallen to 0.25 s.
  EXPECT_EQ(t.simulation_debt_max_ns, 600'000'000u);
}

TEST(OperationalTelemetry, SecondsToNanoseconds) {
  struct Row {
    double seconds;
    std::uint64_t ns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Negative values, NaN and both infinities give 0, so infinity does not saturate. Halves round
  // to the even neighbour: 1.5 ns and 2.5 ns both become 2. 1e10 s is 1e19 ns and still fits in 64
  // bits, while 1e20 s is clamped to the maximum.
  for (const Row& r : {Row{0.0, 0}, Row{-0.0, 0}, Row{-1.0, 0}, Row{std::nan(""), 0}, Row{inf, 0}, Row{-inf, 0},
                       Row{1.5e-9, 2}, Row{2.5e-9, 2}, Row{0.004, 4'000'000}, Row{1e10, 10'000'000'000'000'000'000u},
                       Row{1e20, std::numeric_limits<std::uint64_t>::max()}}) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(seconds_to_nanoseconds(r.seconds), r.ns);
  }
}

// Percentiles walk the buckets to ceil(n * q / 100) and print the bucket's
// upper edge; past the buckets they print the maximum.
TEST(OperationalTelemetry, WorkPercentiles) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> work;  // ns per tick, ticks
    std::uint64_t p95;
    std::uint64_t p99;
  };
  // With 95 fast and 5 slow samples, rank 95 is the last fast one, in bucket 0 with upper edge
  // 250,000. Rank 99 is slow: 2,600,000 falls in bucket 10, whose upper edge is 2,750,000. One
  // fast sample fewer moves rank 95 into the slow group too. With 90 samples in the buckets, rank
  // 95 lies past them and gives the 70 ms maximum.
  const std::vector<Row> rows = {
      {"no samples", {}, 0, 0},
      {"20 samples in bucket 3", {{800'000, 20}}, 1'000'000, 1'000'000},
      {"95 fast, 5 slow", {{100'000, 95}, {2'600'000, 5}}, 250'000, 2'750'000},
      {"94 fast, 6 slow", {{100'000, 94}, {2'600'000, 6}}, 2'750'000, 2'750'000},
      {"one sample on a bucket edge", {{250'000, 1}}, 500'000, 500'000},
      {"the rest above 64 ms", {{100'000, 90}, {70'000'000, 10}}, 70'000'000, 70'000'000},
      {"one above 64 ms in 100", {{100'000, 99}, {90'000'000, 1}}, 250'000, 250'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessOperationalTelemetry t;
    for (const auto& [work, ticks] : row.work) {
      // One tick per update keeps the whole work time as one sample; several ticks in one update
      // would share it.
      for (std::uint32_t i = 0; i < ticks; ++i) t.record_update(work, false, {1, 0.0, false}, 0.0);
    }
    EXPECT_EQ(t.work_percentile_ns(95), row.p95);
    EXPECT_EQ(t.work_percentile_ns(99), row.p99);
  }
}

// Builds a well-formed sample that callers then bend one field at a time. The peak is kept at or
// above the resident bytes, as the record check demands, and the kind is periodic unless the
// caller asks for another.
HeadlessOperationalSampleV1 sample(std::uint32_t kind = qorv_server::operational_sample::kPeriodic) {
  HeadlessOperationalSampleV1 s{};
  s.version = 1;
  s.size = 192;
  s.kind = kind;
  s.transport_initialized = 1;
  // Copies the 32 characters without the literal's terminator.
  std::memcpy(s.boot_id, "0123456789abcdef0123456789abcdef", 32);
  s.uptime_ms = 10'001;
  s.outer_loop_count = 9'000;
  s.process_cpu_ns = 123'456'789;
  s.cpu_utilisation_permille = 1'250;
  s.resident_bytes = 50'000'000;
  s.peak_resident_bytes = 60'000'000;
  // Gives the transport counters the values 100 to 110 in order, so a swapped pair shows up in the
  // network line.
  for (std::uint64_t i = 0; i < 11; ++i) s.transport[i] = 100 + i;
  s.held_datagrams = 1;
  return s;
}

// The line's "key=value" fields by key; "tag" holds the first word.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream words(line);
  std::string word;
  // The first word has no equals sign, so it is taken before the loop that insists on one.
  words >> out["tag"];
  while (words >> word) {
    const std::size_t equals = word.find('=');
    EXPECT_NE(equals, std::string::npos) << word;
    // A repeated key would otherwise vanish in the map, with the later value replacing the earlier
    // one.
    EXPECT_EQ(out.count(word.substr(0, equals)), 0u) << "repeated key " << word;
    out[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return out;
}

TEST(OperationalTelemetry, TheHealthLineCarriesTheSampleAndTheCounters) {
  HeadlessOperationalTelemetry t;
  t.record_update(30'000'000, false, {3, 0.004, false}, 0.025);
  // This 70 ms update ends suspended, so its tick and its work are left out: the line below still
  // shows three samples and a maximum of 10 ms.
  t.record_update(70'000'000, false, {1, 0.0, true}, 0.0);
  const auto s = sample(qorv_server::operational_sample::kFinal);
  const std::string line = t.health_line(s, telemetry::boot_id_of(s), "authoritative-server");
  // Percentiles print a bucket's upper edge and the maximum is exact, so 10,250,000 for p95 and
  // p99 stands above the 10,000,000 maximum.
  EXPECT_TRUE(line.starts_with("[server-health-v1] phase=final process_role=authoritative-server "
                               "boot_id=0123456789abcdef0123456789abcdef uptime_ms=10001 outer_loop_count=9000 "
                               "cpu_ns=123456789 cpu_utilisation_permille=1250 rss_bytes=50000000 "
                               "peak_rss_bytes=60000000 telemetry_active=1 update_count=2 simulation_tick_count=3 "
                               "fixed_step_budget_ns=16666667 fixed_step_work_sample_count=3 "
                               "fixed_step_work_p95_ns=10250000 fixed_step_work_p99_ns=10250000 "
                               "fixed_step_work_max_ns=10000000 "))
      << line;
  // The suspending update records no tick.
  EXPECT_TRUE(line.ends_with(" catch_up_update_count=1 catch_up_tick_count=2 max_ticks_per_update=3 "
                             "fixed_step_suspension_count=1 fixed_step_suspended_update_count=1 "
                             "fixed_step_resume_count=0 fixed_step_resume_debt_max_ns=0 fixed_step_suspended=1"))
      << line;
  // The count includes the tag entry, so the line has 33 key=value pairs. A field added to the
  // health line must raise this number.
  EXPECT_EQ(fields(line).size(), 34u);
}

TEST(OperationalTelemetry, SampleRecordRules) {
  struct Row {
    const char* name;
    void (*change)(HeadlessOperationalSampleV1&);
    bool well_formed;
  };
  // The boot id is held here only to being text. The byte 0xc3 opens a two-byte UTF-8 sequence,
  // and in the last position nothing can follow it, so the record is malformed. An upper-case
  // letter passes this check and fails validate_boot_id.
  const Row rows[] = {
      {"as built", [](HeadlessOperationalSampleV1&) {}, true},
      {"final", [](HeadlessOperationalSampleV1& s) { s.kind = 2; }, true},
      {"version 2", [](HeadlessOperationalSampleV1& s) { s.version = 2; }, false},
      {"size 191", [](HeadlessOperationalSampleV1& s) { s.size = 191; }, false},
      {"kind 0", [](HeadlessOperationalSampleV1& s) { s.kind = 0; }, false},
      {"kind 3", [](HeadlessOperationalSampleV1& s) { s.kind = 3; }, false},
      {"transport flag 2", [](HeadlessOperationalSampleV1& s) { s.transport_initialized = 2; }, false},
      {"peak below resident", [](HeadlessOperationalSampleV1& s) { s.peak_resident_bytes = s.resident_bytes - 1; },
       false},
      {"peak equal to resident", [](HeadlessOperationalSampleV1& s) { s.peak_resident_bytes = s.resident_bytes; },
       true},
      {"boot id not UTF-8", [](HeadlessOperationalSampleV1& s) { s.boot_id[31] = '\xc3'; }, false},
      // Well formed, but refused later as a boot id.
      {"upper-case boot id", [](HeadlessOperationalSampleV1& s) { s.boot_id[0] = 'A'; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = sample();
    row.change(s);
    EXPECT_EQ(telemetry::well_formed(s), row.well_formed);
  }
  EXPECT_TRUE(telemetry::validate_boot_id("0123456789abcdef0123456789abcdef"));
  // The refused ids are, in turn, upper case, 31 characters, 33 characters, a letter beyond f, and
  // empty. A valid id is exactly 32 lower-case hex digits.
  for (const char* id : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                         "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg", ""}) {
    EXPECT_FALSE(telemetry::validate_boot_id(id)) << id;
  }
}

// The offline authority publishes its three lines without a lane: every
// lane counter 0, the transport counters from the sample.
TEST(OperationalTelemetry, TheOfflineLinesHaveNoLaneCounters) {
  server_test::LaneHost host;
  HeadlessOperationalTelemetry t;
  const auto s = sample();
  ASSERT_TRUE(t.publish_local(host, s, telemetry::boot_id_of(s), nullptr));
  // Stops the test on a wrong count, since the checks below index the three lines.
  ASSERT_EQ(host.lines.size(), 3u);
  const char* categories[] = {"server-health", "server-network", "server-queues"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.lines[i].category, categories[i]);
    EXPECT_EQ(host.lines[i].level, 1u);
  }
  EXPECT_EQ(host.lines[1].message,
            "[server-network-v1] phase=periodic boot_id=0123456789abcdef0123456789abcdef uptime_ms=10001 "
            "transport_initialized=1 receive_packets=100 receive_bytes=101 receive_no_data=102 receive_errors=103"
            " receive_address_errors=104 send_packets=105 send_bytes=106 send_errors=107 injected_drops=108 "
            "injected_reorder_holds=109 injected_reorder_releases=110 fault_held_datagrams=1 pump_count=0 "
            "pump_datagrams=0 pump_bytes=0 pump_admitted_datagrams=0 pump_admitted_bytes=0 "
            "pump_rate_limited_datagrams=0 pump_rate_limited_bytes=0 pump_deadline_dropped_datagrams=0 "
            "pump_deadline_dropped_bytes=0 pump_datagram_limit_stops=0 pump_byte_limit_stops=0 "
            "pump_time_limit_stops=0 pump_drain_limit_stops=0 pump_errors=0 pump_max_datagrams=0 pump_max_bytes=0 "
            "pump_max_elapsed_ns=0 "
            "tracked_endpoints=0 active_sessions=0 reconnectable_sessions=0 session_admitted_messages=0 "
            "session_rate_limited_messages=0 late_authenticated_session_packets=0 reset_responses_admitted=0 "
            "reset_responses_suppressed=0 rejection_count=0 rejection_bytes=0 reject_ingress_invalid_endpoint=0 "
            "reject_ingress_global_rate=0 reject_ingress_endpoint_rate=0 reject_ingress_new_endpoint_rate=0 "
            "reject_ingress_tracking_capacity=0 reject_oversize_payload=0 reject_undeliverable_datagram=0 "
            "reject_decode_failure=0 "
            "reject_debug_reconnect_identity=0 reject_protocol_version=0 reject_build_id=0 "
            "reject_malformed_handshake_nonce=0 reject_unauthenticated_handshake_refresh=0 "
            "reject_stale_handshake=0 reject_session_capacity=0 reject_invalid_reconnect_identity=0 "
            "reject_stale_reconnect=0 reject_server_draining=0 reject_session_identity_entropy=0 "
            "reject_join_ticket=0 reject_authentication_failed=0 reject_session_rate_limit=0 "
            "reject_response_suppression=0 reject_map_admission=0 reject_stale_input=0 "
            "reject_unexpected_message=0 packet_security_profile=trusted-lan-v1 public_udp=not_public");
  // The queue limit of 24 is printed even without a lane, while the session and queue counts are
  // 0.
  EXPECT_EQ(host.lines[2].message,
            "[server-queues-v1] phase=periodic boot_id=0123456789abcdef0123456789abcdef uptime_ms=10001 "
            "active_sessions=0 reconnectable_sessions=0 maximum_entries_per_queue=24 pending_inputs_current=0 "
            "pending_inputs_peak=0 pending_inputs_coalesced=0 pending_inputs_dropped=0 "
            "pending_lobby_commands_current=0 pending_lobby_commands_peak=0 pending_lobby_commands_coalesced=0 "
            "pending_lobby_commands_dropped=0 new_sessions_current=0 new_sessions_peak=0 new_sessions_coalesced=0 "
            "new_sessions_dropped=0 disconnected_sessions_current=0 disconnected_sessions_peak=0 "
            "disconnected_sessions_coalesced=0 disconnected_sessions_dropped=0");
}

// With a trusted-LAN lane the network and queue lines read its pump, limiter,
// sessions and rejections.
TEST(OperationalTelemetry, TheLaneLinesReadTheTrustedLanLane) {
  namespace lan = qorv_server::trusted_lan;
  server_test::LaneHost host;
  const auto& arena = qorv_runtime::testing::rift_crucible();
  auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  // The offer is dereferenced for the policy, so a failed one has to stop the test here.
  ASSERT_TRUE(offer);
  qorv_server::server_admission::ServerConfigurationPolicy policy{
      .map_offer = *offer,
      .players_per_team = 6,
      .server_name = *qorv_protocol::ProtocolText<128>::try_new("Vortanis LAN War"),
      .phase = *qorv_protocol::ProtocolText<32>::try_new("lobby"),
      .profile_key = std::nullopt};
  auto lane = lan::TrustedLanServerRuntime::create(host, {.configuration = policy, .join_port = 47070});
  ASSERT_TRUE(lane);
  // A reference, so the values set below land in the lane that the lines are made from.
  lan::TrustedLanIngressTelemetry& in = lane->ingress;
  // The counters get mostly different numbers, so a line that reads the wrong one fails. The
  // pump's rate-limited count is checked against rejected_datagrams, 16, and not against the four
  // limiter counters, which add up to 10.
  in.receive_passes = 11;
  in.datagrams = 12;
  in.bytes = 13;
  in.admitted_datagrams = 14;
  in.admitted_bytes = 15;
  in.rejected_datagrams = 16;
  in.rejected_bytes = 17;
  in.stops_at_datagram_limit = 18;
  in.stops_at_byte_budget = 19;
  in.stops_at_time_budget = 20;
  in.transport_faults = 21;
  // pump_errors is the sum of the two fault counters, 21 + 1 = 22, while
  // reject_undeliverable_datagram shows the 21 alone.
  in.stops_on_transport_fault = 1;
  in.stops_at_drain_limit = 27;
  in.max_pass_datagrams = 23;
  in.max_pass_bytes = 24;
  in.max_pass_nanoseconds = 25;
  in.global_limited = 1;
  in.source_limited = 2;
  in.new_source_limited = 3;
  in.source_table_full = 4;
  in.undecodable = 5;
  in.unadmitted_input = 6;
  in.stale = 7;
  // Any other rejection added to this maximum would wrap, so the expected rejection_count shows
  // that the total saturates.
  in.unroutable = std::numeric_limits<std::uint64_t>::max();
  in.accepted = 26;
  // Two leases become the two reconnectable sessions, and the local peer alone makes the one
  // active session.
  lane->reconnect_leases.emplace_back();
  lane->reconnect_leases.emplace_back();
  lane->local_peer.emplace();

  const auto s = sample();
  const std::string line = telemetry::local_network_line(s, telemetry::boot_id_of(s), &*lane);
  const auto f = fields(line);
  // Zeros are listed as well where the lane leaves a field at 0, such as the deadline drops and
  // failed authentications.
  const std::map<std::string, std::string> expected = {
      {"pump_count", "11"},
      {"pump_datagrams", "12"},
      {"pump_bytes", "13"},
      {"pump_admitted_datagrams", "14"},
      {"pump_admitted_bytes", "15"},
      {"pump_rate_limited_datagrams", "16"},
      {"pump_rate_limited_bytes", "17"},
      {"pump_deadline_dropped_datagrams", "0"},
      {"pump_datagram_limit_stops", "18"},
      {"pump_byte_limit_stops", "19"},
      {"pump_time_limit_stops", "20"},
      {"pump_drain_limit_stops", "27"},
      {"pump_errors", "22"},
      {"pump_max_datagrams", "23"},
      {"pump_max_bytes", "24"},
      {"pump_max_elapsed_ns", "25"},
      {"tracked_endpoints", "0"},
      {"active_sessions", "1"},  // the local player
      {"reconnectable_sessions", "2"},
      {"session_admitted_messages", "26"},
      {"rejection_count", "18446744073709551615"},  // saturated
      {"rejection_bytes", "17"},
      {"reject_ingress_global_rate", "1"},
      {"reject_ingress_endpoint_rate", "2"},
      {"reject_ingress_new_endpoint_rate", "3"},
      {"reject_ingress_tracking_capacity", "4"},
      {"reject_undeliverable_datagram", "21"},
      {"reject_decode_failure", "5"},
      {"reject_map_admission", "6"},
      {"reject_stale_input", "7"},
      {"reject_unexpected_message", "18446744073709551615"},
      {"reject_authentication_failed", "0"},
  };
  // at throws for a key that the line lacks, so a renamed field fails the test instead of
  // comparing as empty.
  for (const auto& [key, value] : expected) EXPECT_EQ(f.at(key), value) << key;

  const auto queues = fields(telemetry::local_queue_line(s, telemetry::boot_id_of(s), &*lane));
  EXPECT_EQ(queues.at("active_sessions"), "1");
  EXPECT_EQ(queues.at("reconnectable_sessions"), "2");
  // The queue line counts the same two leases as disconnected sessions, for both current and peak.
  // The local player is active but does not appear among the new sessions.
  EXPECT_EQ(queues.at("disconnected_sessions_current"), "2");
  EXPECT_EQ(queues.at("disconnected_sessions_peak"), "2");
  EXPECT_EQ(queues.at("new_sessions_current"), "0");
}

// Nothing is written for a bad boot id; a refused write ends the set.
TEST(OperationalTelemetry, APublicationFailsBeforeItsFirstLineOrStopsAtTheRefusal) {
  HeadlessOperationalTelemetry t;
  auto s = sample();
  {
    server_test::LaneHost host;
    // Upper case keeps the sample well formed, so it is the stricter boot id check that refuses
    // it.
    s.boot_id[3] = 'F';
    EXPECT_EQ(t.publish_local(host, s, telemetry::boot_id_of(s), nullptr).error(), telemetry::PublishError::InvalidBootId);
    EXPECT_TRUE(host.lines.empty());
  }
  // Restores a valid boot id, so that the next failure can come only from the host's log.
  s = sample();
  {
    server_test::LaneHost host;
    host.refuse_logs = 3;
    // A refusal by the host has its own error, distinct from that of a bad id, and the lines list
    // stays empty in both cases.
    EXPECT_EQ(t.publish_local(host, s, telemetry::boot_id_of(s), nullptr).error(), telemetry::PublishError::LogRefused);
    EXPECT_TRUE(host.lines.empty());
  }
}

}  // namespace

}  // namespace headless_operational_telemetry_test
