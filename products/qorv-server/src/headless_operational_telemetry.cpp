/*
 * Accumulates fixed-step timing and suspension counters, update by update, and turns them, with a
 * host sample and the state of the running lane, into key=value log lines. record_update writes
 * the counters; the publish methods are const, so publishing resets nothing.
 * publish_headless_telemetry picks the lane, the matching publish method builds a health, a
 * network and a queue line, and write_lines checks all three before logging the first. Lane
 * counters are first mapped to NetworkFigures and QueueFigures, so the lanes print the same keys.
 * A final sample of an official lane may add a rejection line.
 */
#include "qorv_server/headless_operational_telemetry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "qorv_server/source_admission.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_server {

namespace headless_operational_telemetry {

std::uint64_t seconds_to_nanoseconds(double seconds) {
  // Zero, negative, NaN and infinite inputs all become 0, so an unusable reading shows as no
  // backlog rather than a huge one. 0.0125 s becomes 12500000 ns.
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  // nearbyint follows the default rounding mode: nearest, ties to even.
  const double ns = std::nearbyint(seconds * 1e9);
  return veva_varu::numeric::f64_to_usize_saturating(ns);
}

}  // namespace headless_operational_telemetry

// Folds one update into the running counters. was_suspended is the state before this update and is
// compared with report.suspended to find the two edges, entering and leaving suspension. Backlog
// and simulation debt are taken from suspended updates too; tick and work figures are taken only
// from updates that are not suspended.
void HeadlessOperationalTelemetry::record_update(std::uint64_t duration_ns, bool was_suspended,
                                                 const RuntimeUpdateReport& report,
                                                 double pre_service_backlog_seconds) {
  using headless_operational_telemetry::seconds_to_nanoseconds;
  using veva_varu::saturating_add;
  // Saturating, so a counter that reaches its maximum stays there instead of wrapping back to a
  // small value.
  const auto bump = [](std::uint64_t& counter, std::uint64_t by = 1) { counter = saturating_add(counter, by); };

  bump(update_count);
  pre_service_backlog_current_ns = seconds_to_nanoseconds(pre_service_backlog_seconds);
  pre_service_backlog_max_ns = std::max(pre_service_backlog_max_ns, pre_service_backlog_current_ns);
  simulation_debt_current_ns = seconds_to_nanoseconds(report.simulation_debt_seconds);
  simulation_debt_max_ns = std::max(simulation_debt_max_ns, simulation_debt_current_ns);
  suspended_now = report.suspended;

  // A suspended update ends here, so its duration and ticks never reach the work histogram.
  // suspension_count grows only on the edge: three suspended updates in a row, the first after a
  // running one, add 1 to it and 3 to suspended_update_count.
  if (suspended_now) {
    if (!was_suspended) bump(suspension_count);
    bump(suspended_update_count);
    return;
  }
  if (was_suspended) {
    bump(resume_count);
    // Uses the debt stored above from this same report, the first one after the suspension, so
    // that assignment has to stay ahead of this block.
    resume_debt_max_ns = std::max(resume_debt_max_ns, simulation_debt_current_ns);
  }
  // Clamped before the comparison: 300 ticks are recorded as 255, where a plain narrowing would
  // leave 44.
  const std::uint8_t ticks_u8 = veva_varu::saturating_cast<std::uint8_t>(report.ticks);
  max_ticks_per_update = std::max(max_ticks_per_update, ticks_u8);
  if (report.ticks > 1) {
    bump(catch_up_update_count);
    // The first tick of an update is normal and only the rest are catch-up: 4 ticks add 1 to the
    // update count and 3 to the tick count.
    bump(catch_up_tick_count, report.ticks - 1);
  }
  // Must come before the division below, which would otherwise divide by zero.
  if (report.ticks == 0) return;

  // Only the duration of the whole update is known, so each of its ticks gets an equal share as
  // its sample, rounded down: 10000003 ns over 4 ticks is 2500000 ns each. One slow tick among
  // fast ones is therefore averaged away.
  const std::uint64_t work = duration_ns / report.ticks;
  for (std::uint32_t tick = 0; tick < report.ticks; ++tick) {
    bump(simulation_tick_count);
    bump(work_sample_count);
    work_max_ns = std::max(work_max_ns, work);
    bool missed = false;
    // The last bucket ends at kWorkBucketCount * kWorkBucketNs - 1. Longer work would index past
    // the array, so it is only counted, though work_max_ns above still keeps its value. It is
    // taken as a missed deadline without a comparison, which needs the step budget to lie within
    // the histogram's range.
    if (work > kWorkBucketCount * kWorkBucketNs - 1) {
      bump(histogram_overflow_count);
      missed = true;
    } else {
      bump(work_histogram[work / kWorkBucketNs]);
      // Work exactly equal to the budget is on time.
      missed = work > kFixedStepBudgetNs;
    }
    if (missed) {
      // Relies on missed meaning that work has passed the budget; otherwise this unsigned
      // subtraction would wrap to a huge overrun.
      const std::uint64_t overrun = work - kFixedStepBudgetNs;
      bump(deadline_miss_count);
      bump(overrun_total_ns, overrun);
      overrun_max_ns = std::max(overrun_max_ns, overrun);
    }
  }
}

}  // namespace qorv_server

// --- Publication ---

namespace qorv_server {
namespace headless_operational_telemetry {
namespace {

// A line of space-separated "key=value" fields after its tag.
class FieldLine {
 public:
  // Reserves ahead so that the many small appends of a long line seldom reallocate.
  explicit FieldLine(std::string_view tag) { text_.reserve(2048); text_ += tag; }
  // Nothing is quoted or escaped, so a value with a space or an equals sign would read as extra
  // fields. Returns the line itself to let calls chain.
  FieldLine& field(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
  }
  FieldLine& field(std::string_view key, std::uint64_t value) {
    // 20 digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run out of
    // room and its error code need not be read.
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return field(key, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  // Fields the lanes without that queue or check always print as 0.
  FieldLine& zeros(std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) field(key, std::string_view("0"));
    return *this;
  }
  // Moves the text out rather than copying it, so this should be the last call on a line.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The head every line shares.
FieldLine head(std::string_view tag, const HeadlessOperationalSampleV1& sample, std::string_view boot_id) {
  // network_line and queue_line start with this head; health_line writes its own, because
  // process_role sits between phase and boot_id.
  FieldLine line(tag);
  line.field("phase", phase_name(sample)).field("boot_id", boot_id).field("uptime_ms", sample.uptime_ms);
  return line;
}

// What the lines read of a trusted-LAN lane; all 0 without one.
struct LaneCounts {
  std::uint64_t active = 0;
  std::uint64_t reconnectable = 0;
};

LaneCounts lane_counts(const trusted_lan::TrustedLanServerRuntime* lane) {
  // A null lane is a normal case: offline runs and the queue line of a client pass one.
  if (lane == nullptr) return {};
  return {lane->human_count(), lane->reconnect_leases.size()};
}

}  // namespace

std::string_view error_text(PublishError error) {
  switch (error) {
    case PublishError::NoLane: return "no lane publishes operational telemetry";
    case PublishError::InvalidBootId: return "boot id must be 32 lower-case hexadecimal characters";
    case PublishError::InvalidLine: return "telemetry line is not a valid log message";
    case PublishError::LogRefused: return "host log refused a telemetry line";
  }
  // Reached by a value that has no case above, so the caller still gets a printable text.
  return "telemetry publication failed";
}

bool well_formed(const HeadlessOperationalSampleV1& sample) {
  namespace os = operational_sample;
  // Version and size are compared exactly, so a record that states another layout is refused. The
  // kind test matters to phase_name, which calls anything but periodic final. The boot id only has
  // to be valid UTF-8 here; validate_boot_id is the stricter test of its format.
  return sample.version == os::kVersion && sample.size == os::kSize &&
         (sample.kind == os::kPeriodic || sample.kind == os::kFinal) && sample.transport_initialized <= 1 &&
         sample.peak_resident_bytes >= sample.resident_bytes && veva_varu::utf8::is_valid(boot_id_of(sample));
}

std::string_view boot_id_of(const HeadlessOperationalSampleV1& sample) {
  // The view covers a fixed number of characters and does not stop at a terminator. It points at
  // the sample's own characters, so it must not outlive them.
  return std::string_view(sample.boot_id, operational_sample::kBootIdBytes);
}

bool validate_boot_id(std::string_view boot_id) {
  // Length and alphabet are both exact, and upper-case digits fail. An accepted id holds no space
  // or equals sign, so it cannot break the key=value lines.
  return boot_id.size() == operational_sample::kBootIdBytes &&
         std::all_of(boot_id.begin(), boot_id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view phase_name(const HeadlessOperationalSampleV1& sample) {
  // Any kind but periodic reads as final, so an unknown value is not noticed here.
  return sample.kind == operational_sample::kPeriodic ? "periodic" : "final";
}

namespace {

// What a lane's network line reports beyond the host's sample; what a lane
// does not count stays 0.
struct NetworkFigures {
  // The designated initializers in official_figures and local_network_line name these members in
  // declaration order, as C++ requires, so reordering them here means reordering those lists too.
  // Members left out there keep their defaults.
  std::uint64_t pump_count = 0, pump_datagrams = 0, pump_bytes = 0;
  std::uint64_t admitted_datagrams = 0, admitted_bytes = 0;
  std::uint64_t rate_limited_datagrams = 0, rate_limited_bytes = 0;
  std::uint64_t datagram_limit_stops = 0, byte_limit_stops = 0, time_limit_stops = 0, pump_errors = 0;
  std::uint64_t drain_limit_stops = 0, undeliverable = 0;
  std::uint64_t max_datagrams = 0, max_bytes = 0, max_elapsed_ns = 0;
  std::uint64_t tracked_endpoints = 0;
  LaneCounts sessions;
  std::uint64_t session_admitted = 0, session_rate_limited = 0, late_authenticated = 0;
  std::uint64_t global_rate = 0, endpoint_rate = 0, new_endpoint_rate = 0, tracking_capacity = 0;
  std::uint64_t decode_failure = 0, authentication_failed = 0, response_suppression = 0;
  std::uint64_t map_admission = 0, stale_input = 0, unexpected_message = 0;
  std::uint64_t rejection_bytes = 0;
  // These defaults describe the trusted LAN profile and also serve a run without a lane; official
  // lanes and official clients replace both strings.
  std::string_view profile = "trusted-lan-v1";
  std::string_view exposure = "not_public";

  // Every rejection the line prints, summed (saturating).
  std::uint64_t rejection_count() const {
    // The list must hold each counter behind a reject_ field that is not a fixed zero, so a new
    // rejection reason has to be added both here and in network_line. rate_limited_datagrams is
    // left out because the line prints it as a pump figure, not under a reject_ key.
    std::uint64_t total = 0;
    for (const std::uint64_t counter :
         {global_rate, endpoint_rate, new_endpoint_rate, tracking_capacity, undeliverable, decode_failure,
          authentication_failed, session_rate_limited, response_suppression, map_admission, stale_input,
          unexpected_message}) {
      total = veva_varu::saturating_add(total, counter);
    }
    return total;
  }
};

std::string network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                         const NetworkFigures& figures) {
  // Names are matched to sample.transport by index, so their order is part of the sample's layout.
  // If kTransportCounters grows without a new name here, the extra entries are empty views and the
  // line gets fields with an empty key; if it shrinks, the list no longer compiles.
  static constexpr std::string_view kTransportKeys[operational_sample::kTransportCounters] = {
      "receive_packets", "receive_bytes",  "receive_no_data", "receive_errors",         "receive_address_errors",
      "send_packets",    "send_bytes",     "send_errors",     "injected_drops",         "injected_reorder_holds",
      "injected_reorder_releases"};

  // The keys and their order are the same for each lane and only the values differ, so one parser
  // can read them all.
  FieldLine line = head("[server-network-v1]", sample, boot_id);
  line.field("transport_initialized", std::uint64_t{sample.transport_initialized});
  for (std::size_t i = 0; i < operational_sample::kTransportCounters; ++i) line.field(kTransportKeys[i], sample.transport[i]);
  // The held datagrams and the transport counters above come from the host's sample, the later
  // values from the lane. session_rate_limited is printed twice, as session_rate_limited_messages
  // and as reject_session_rate_limit, but rejection_count adds it once. The fixed zeros hold the
  // place of fields for which NetworkFigures has no member.
  line.field("fault_held_datagrams", sample.held_datagrams)
      .field("pump_count", figures.pump_count)
      .field("pump_datagrams", figures.pump_datagrams)
      .field("pump_bytes", figures.pump_bytes)
      .field("pump_admitted_datagrams", figures.admitted_datagrams)
      .field("pump_admitted_bytes", figures.admitted_bytes)
      .field("pump_rate_limited_datagrams", figures.rate_limited_datagrams)
      .field("pump_rate_limited_bytes", figures.rate_limited_bytes)
      .zeros({"pump_deadline_dropped_datagrams", "pump_deadline_dropped_bytes"})
      .field("pump_datagram_limit_stops", figures.datagram_limit_stops)
      .field("pump_byte_limit_stops", figures.byte_limit_stops)
      .field("pump_time_limit_stops", figures.time_limit_stops)
      .field("pump_drain_limit_stops", figures.drain_limit_stops)
      .field("pump_errors", figures.pump_errors)
      .field("pump_max_datagrams", figures.max_datagrams)
      .field("pump_max_bytes", figures.max_bytes)
      .field("pump_max_elapsed_ns", figures.max_elapsed_ns)
      .field("tracked_endpoints", figures.tracked_endpoints)
      .field("active_sessions", figures.sessions.active)
      .field("reconnectable_sessions", figures.sessions.reconnectable)
      .field("session_admitted_messages", figures.session_admitted)
      .field("session_rate_limited_messages", figures.session_rate_limited)
      .field("late_authenticated_session_packets", figures.late_authenticated)
      .zeros({"reset_responses_admitted", "reset_responses_suppressed"})
      .field("rejection_count", figures.rejection_count())
      .field("rejection_bytes", figures.rejection_bytes)
      .zeros({"reject_ingress_invalid_endpoint"})
      .field("reject_ingress_global_rate", figures.global_rate)
      .field("reject_ingress_endpoint_rate", figures.endpoint_rate)
      .field("reject_ingress_new_endpoint_rate", figures.new_endpoint_rate)
      .field("reject_ingress_tracking_capacity", figures.tracking_capacity)
      .zeros({"reject_oversize_payload"})
      .field("reject_undeliverable_datagram", figures.undeliverable)
      .field("reject_decode_failure", figures.decode_failure)
      .zeros({"reject_debug_reconnect_identity", "reject_protocol_version", "reject_build_id",
              "reject_malformed_handshake_nonce", "reject_unauthenticated_handshake_refresh",
              "reject_stale_handshake", "reject_session_capacity", "reject_invalid_reconnect_identity",
              "reject_stale_reconnect", "reject_server_draining", "reject_session_identity_entropy",
              "reject_join_ticket"})
      .field("reject_authentication_failed", figures.authentication_failed)
      .field("reject_session_rate_limit", figures.session_rate_limited)
      .field("reject_response_suppression", figures.response_suppression)
      .field("reject_map_admission", figures.map_admission)
      .field("reject_stale_input", figures.stale_input)
      .field("reject_unexpected_message", figures.unexpected_message)
      .field("packet_security_profile", figures.profile)
      .field("public_udp", figures.exposure);
  return line.take();
}

// What a lane's queue line reports; every queue but the disconnected one
// is empty for a lane without it.
struct QueueFigures {
  // local_queue_line fills only this member, so its input and lobby fields print as 0.
  LaneCounts sessions;
  std::uint64_t inputs_current = 0, inputs_peak = 0, inputs_coalesced = 0, inputs_dropped = 0;
  std::uint64_t lobby_current = 0, lobby_peak = 0, lobby_coalesced = 0;
};

std::string queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                       const QueueFigures& figures) {
  FieldLine line = head("[server-queues-v1]", sample, boot_id);
  // The disconnected-session fields have no figures of their own and are printed from
  // sessions.reconnectable, while the new-session fields are fixed zeros.
  line.field("active_sessions", figures.sessions.active)
      .field("reconnectable_sessions", figures.sessions.reconnectable)
      .field("maximum_entries_per_queue", std::uint64_t{24})
      .field("pending_inputs_current", figures.inputs_current)
      .field("pending_inputs_peak", figures.inputs_peak)
      .field("pending_inputs_coalesced", figures.inputs_coalesced)
      .field("pending_inputs_dropped", figures.inputs_dropped)
      .field("pending_lobby_commands_current", figures.lobby_current)
      .field("pending_lobby_commands_peak", figures.lobby_peak)
      .field("pending_lobby_commands_coalesced", figures.lobby_coalesced)
      .zeros({"pending_lobby_commands_dropped", "new_sessions_current", "new_sessions_peak", "new_sessions_coalesced",
              "new_sessions_dropped"})
      .field("disconnected_sessions_current", figures.sessions.reconnectable)
      .field("disconnected_sessions_peak", figures.sessions.reconnectable)
      .zeros({"disconnected_sessions_coalesced", "disconnected_sessions_dropped"});
  return line.take();
}

LaneCounts official_counts(const community_security::OfficialCommunityServerSecurity& admission) {
  // Both counts come from the session table, not from the receive pump, and describe the moment of
  // the call.
  return {admission.sessions.active_count(), admission.sessions.reconnectable_count()};
}

// Maps the receive pump's counters to the shared figures, then adds message sums taken from the
// session table. The lane must already have its pump, since lane.pump is dereferenced at once.
NetworkFigures official_figures(const official_runtime::OfficialServerRuntime& lane,
                                const community_security::OfficialCommunityServerSecurity& admission) {
  using Counter = session::OfficialReceiveCounter;
  using veva_varu::saturating_add;
  const session::OfficialReceiveCounters& counters = lane.pump->counters();
  // Two members join a pair of counters: unexpected_message adds packets refused for lack of a
  // session to those refused for their acknowledgement, and rejection_bytes adds refused bytes to
  // rejected sealed bytes. With 300 refused and 200 sealed bytes, rate_limited_bytes prints 300
  // and rejection_bytes 500.
  NetworkFigures figures{
      .pump_count = counters[Counter::Pumps],
      .pump_datagrams = counters[Counter::Datagrams],
      .pump_bytes = counters[Counter::Bytes],
      .admitted_datagrams = counters[Counter::AdmittedDatagrams],
      .admitted_bytes = counters[Counter::AdmittedBytes],
      .rate_limited_datagrams = counters[Counter::RefusedDatagrams],
      .rate_limited_bytes = counters[Counter::RefusedBytes],
      .datagram_limit_stops = counters[Counter::StopsDatagramLimit],
      .byte_limit_stops = counters[Counter::StopsByteBudget],
      .time_limit_stops = counters[Counter::StopsTimeBudget],
      .pump_errors = counters[Counter::StopsHostError],
      .drain_limit_stops = counters[Counter::StopsDrainLimit],
      .undeliverable = counters[Counter::SkippedDatagrams],
      .max_datagrams = counters[Counter::MostDatagrams],
      .max_bytes = counters[Counter::MostBytes],
      .max_elapsed_ns = counters[Counter::LongestPump],
      .tracked_endpoints = lane.pump->limiter().tracked_count(),
      .sessions = official_counts(admission),
      .late_authenticated = counters[Counter::LeasePackets],
      .global_rate = counters[Counter::GlobalLimit],
      .endpoint_rate = counters[Counter::SourceLimit],
      .new_endpoint_rate = counters[Counter::NewSourceLimit],
      .tracking_capacity = counters[Counter::TableFull],
      .decode_failure = counters[Counter::HandshakesDropped],
      .authentication_failed = counters[Counter::SealedRejected],
      .response_suppression = counters[Counter::AnswersNotSent],
      .map_admission = counters[Counter::RefusedNotAdmitted],
      .stale_input = counters[Counter::RefusedStaleSequence],
      .unexpected_message =
          saturating_add(counters[Counter::RefusedNoSession], counters[Counter::RefusedAcknowledgement]),
      .rejection_bytes = saturating_add(counters[Counter::RefusedBytes], counters[Counter::SealedBytesRejected]),
      .profile = "official-aead-v1",
      .exposure = "protected"};
  // The message sums of the sessions playing now.
  const auto& sessions = admission.sessions;
  // These two sums cover only peers active now and are not running totals: accepted counts of 100
  // and 50 give 150, which falls to 100 once the second peer is no longer active. rejection_count
  // includes session_rate_limited, so it can fall in the same way.
  for (const session::OfficialPeerSnapshot& peer : sessions.peers().entries()) {
    if (peer.state != session::OfficialPeerState::Active) continue;
    const auto* established = sessions.established(peer.generation, peer.slot);
    // A peer listed as active may still have no established entry; it then adds nothing to the
    // sums.
    if (established == nullptr) continue;
    figures.session_admitted = saturating_add(figures.session_admitted, established->accepted_messages);
    figures.session_rate_limited = saturating_add(figures.session_rate_limited, established->rate_refused_messages);
  }
  return figures;
}

}  // namespace

std::string local_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                               const trusted_lan::TrustedLanServerRuntime* lane) {
  // Without a lane these defaults stand: zero counts under the trusted LAN profile, printed beside
  // the transport counters of the sample.
  NetworkFigures figures;
  if (lane != nullptr) {
    const trusted_lan::TrustedLanIngressTelemetry& pump = lane->ingress;
    // transport_faults feeds two figures: 2 faults and 1 stop on a fault give pump_errors 3 and
    // undeliverable 2. rejected_bytes likewise fills both rate_limited_bytes and rejection_bytes.
    // Session rate limits, authentication failures, late packets and suppressed responses are not
    // set here and print as 0.
    figures = NetworkFigures{
        .pump_count = pump.receive_passes,
        .pump_datagrams = pump.datagrams,
        .pump_bytes = pump.bytes,
        .admitted_datagrams = pump.admitted_datagrams,
        .admitted_bytes = pump.admitted_bytes,
        .rate_limited_datagrams = pump.rejected_datagrams,
        .rate_limited_bytes = pump.rejected_bytes,
        .datagram_limit_stops = pump.stops_at_datagram_limit,
        .byte_limit_stops = pump.stops_at_byte_budget,
        .time_limit_stops = pump.stops_at_time_budget,
        .pump_errors = veva_varu::saturating_add(pump.transport_faults, pump.stops_on_transport_fault),
        .drain_limit_stops = pump.stops_at_drain_limit,
        .undeliverable = pump.transport_faults,
        .max_datagrams = pump.max_pass_datagrams,
        .max_bytes = pump.max_pass_bytes,
        .max_elapsed_ns = pump.max_pass_nanoseconds,
        .tracked_endpoints = lane->admission_limiter.tracked_count(),
        .sessions = lane_counts(lane),
        .session_admitted = pump.accepted,
        .global_rate = pump.global_limited,
        .endpoint_rate = pump.source_limited,
        .new_endpoint_rate = pump.new_source_limited,
        .tracking_capacity = pump.source_table_full,
        .decode_failure = pump.undecodable,
        .map_admission = pump.unadmitted_input,
        .stale_input = pump.stale,
        .unexpected_message = pump.unroutable,
        .rejection_bytes = pump.rejected_bytes};
  }
  return network_line(sample, boot_id, figures);
}

std::string client_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                bool official_profile) {
  // No lane is passed in for a client, so the lane counts stay 0 and the live numbers on its line
  // come from the sample. The flag changes only the two profile strings.
  NetworkFigures figures;
  if (official_profile) {
    figures.profile = "official-aead-v1";
    figures.exposure = "protected";
  }
  return network_line(sample, boot_id, figures);
}

std::string local_queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                             const trusted_lan::TrustedLanServerRuntime* lane) {
  // lane may be null; lane_counts then gives zeros, and the line keeps its full set of fields.
  return queue_line(sample, boot_id, QueueFigures{.sessions = lane_counts(lane)});
}

std::string official_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                  const official_runtime::OfficialServerRuntime& lane,
                                  const community_security::OfficialCommunityServerSecurity& admission) {
  // official_figures walks the peer list on each call, so the session sums are as fresh as the
  // line itself.
  return network_line(sample, boot_id, official_figures(lane, admission));
}

std::string official_queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                const official_runtime::OfficialServerRuntime& lane,
                                const community_security::OfficialCommunityServerSecurity& admission) {
  const session::ApplicationIngressCounters& ingress = lane.pump->ingress().counters();
  // Duplicate frames are reported as coalesced and overflowed frames as dropped. The current
  // figures count slots that hold input and lobby records still outstanding, and each peak is the
  // maximum kept by the same set of counters.
  return queue_line(sample, boot_id,
                    QueueFigures{.sessions = official_counts(admission),
                                 .inputs_current = ingress.slots_with_input,
                                 .inputs_peak = ingress.slots_with_input_maximum,
                                 .inputs_coalesced = ingress.duplicate_frames,
                                 .inputs_dropped = ingress.overflowed_frames,
                                 .lobby_current = ingress.lobby_records_outstanding,
                                 .lobby_peak = ingress.lobby_records_maximum,
                                 .lobby_coalesced = ingress.lobby_commands_coalesced});
}

std::string final_rejection_line(const official_runtime::OfficialServerRuntime& lane,
                                 const community_security::OfficialCommunityServerSecurity& admission) {
  // Built from the same mapping as the network line, so totalRejected follows the same sum as
  // rejection_count there. rejected is only the authentication part of that sum.
  const NetworkFigures figures = official_figures(lane, admission);
  const std::uint64_t bytes = lane.pump->counters()[session::OfficialReceiveCounter::SealedBytesRejected];
  // The admission limits are printed beside the counts so that the totals can be read against
  // them. The braces around the burst and rate values make a narrowing conversion a compile error.
  const source_admission::SourceAdmissionPolicy& policy = source_admission::kSourceAdmissionPolicy;
  FieldLine line("[network-rejection-final]");
  line.field("mode", std::string_view("server"))
      .field("reason", std::string_view("authentication_failed"))
      .field("rejected", figures.authentication_failed)
      .field("bytes", bytes)
      .field("evidenceLines", lane.rejection_log_count)
      .field("totalRejected", figures.rejection_count())
      .field("totalBytes", bytes)
      .field("trackedEndpoints", figures.tracked_endpoints)
      .field("maxTrackedEndpoints", policy.tracked_sources)
      .field("globalBurst", std::uint64_t{policy.global.burst})
      .field("globalPerSecond", std::uint64_t{policy.global.rate})
      .field("endpointBurst", std::uint64_t{policy.per_source.burst})
      .field("endpointPerSecond", std::uint64_t{policy.per_source.rate})
      .field("packet_security_profile", figures.profile)
      .field("public_udp", figures.exposure)
      .field("active_sessions", figures.sessions.active)
      .field("reconnectable_sessions", figures.sessions.reconnectable);
  return line.take();
}

std::expected<void, PublishError> write_final_rejection(
    qorv_host_api::LogSink& log, const official_runtime::OfficialServerRuntime& lane,
    const community_security::OfficialCommunityServerSecurity& admission) {
  // Sealed rejections alone decide whether the line is written: a lane that refused packets only
  // for other reasons, such as a rate limit, logs nothing here and still returns success.
  if (lane.pump->counters()[session::OfficialReceiveCounter::SealedRejected] == 0) return {};
  const std::string line = final_rejection_line(lane, admission);
  // Tested before logging, so that a malformed line is reported as InvalidLine and not as a
  // refusal by the sink.
  if (!qorv_host_api::HostLogMessage::try_new(line)) return std::unexpected(PublishError::InvalidLine);
  if (!qorv_host_api::log(log, qorv_host_api::kLogInfo, "network-rejection", line)) {
    return std::unexpected(PublishError::LogRefused);
  }
  return {};
}

}  // namespace headless_operational_telemetry

// Estimates percentile q, in whole percent, from the histogram: it works out the rank of the
// wanted sample, then adds up the buckets from the shortest work until that rank is reached. With
// no samples the result is 0.
std::uint64_t HeadlessOperationalTelemetry::work_percentile_ns(std::uint32_t q) const {
  if (work_sample_count == 0) return 0;
  // ceil(n * q / 100) without overflow.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(work_sample_count) * q;
  // Adding 99 before dividing rounds up: 3 samples at q 95 give 285 + 99 = 384 and so rank 3,
  // while 200 samples give rank 190. q is meant to be 1 to 100; 0 gives rank 0, which the first
  // bucket meets even when it is empty.
  const auto target = static_cast<std::uint64_t>((scaled + 99) / 100);
  std::uint64_t running = 0;
  for (std::size_t bucket = 0; bucket < kWorkBucketCount; ++bucket) {
    running = veva_varu::saturating_add(running, work_histogram[bucket]);
    // Returns the upper edge of the bucket, so the estimate is rounded up by at most one bucket
    // width and can exceed work_max_ns. A rank reached in bucket 3 returns 4 * kWorkBucketNs.
    if (running >= target) return (bucket + 1) * kWorkBucketNs;
  }
  // The rank lies among samples too long for the histogram. Their single values are not kept, so
  // the maximum stands in as an upper bound.
  return work_max_ns;
}

// Joins the process figures of the sample with the counters of this object. Counts and maxima keep
// building from one publication to the next, while the fields named current hold the values of the
// last recorded update. Each percentile scans the histogram anew.
std::string HeadlessOperationalTelemetry::health_line(const HeadlessOperationalSampleV1& sample,
                                                      std::string_view boot_id, std::string_view process_role) const {
  using headless_operational_telemetry::FieldLine;
  FieldLine line("[server-health-v1]");
  line.field("phase", headless_operational_telemetry::phase_name(sample))
      .field("process_role", process_role)
      .field("boot_id", boot_id)
      .field("uptime_ms", sample.uptime_ms)
      .field("outer_loop_count", sample.outer_loop_count)
      .field("cpu_ns", sample.process_cpu_ns)
      .field("cpu_utilisation_permille", sample.cpu_utilisation_permille)
      .field("rss_bytes", sample.resident_bytes)
      .field("peak_rss_bytes", sample.peak_resident_bytes)
      .field("telemetry_active", std::uint64_t{1})
      .field("update_count", update_count)
      .field("simulation_tick_count", simulation_tick_count)
      .field("fixed_step_budget_ns", kFixedStepBudgetNs)
      .field("fixed_step_work_sample_count", work_sample_count)
      .field("fixed_step_work_p95_ns", work_percentile_ns(95))
      .field("fixed_step_work_p99_ns", work_percentile_ns(99))
      .field("fixed_step_work_max_ns", work_max_ns)
      .field("fixed_step_work_histogram_overflow_count", histogram_overflow_count)
      .field("fixed_step_deadline_miss_count", deadline_miss_count)
      .field("fixed_step_overrun_total_ns", overrun_total_ns)
      .field("fixed_step_overrun_max_ns", overrun_max_ns)
      .field("pre_service_backlog_current_ns", pre_service_backlog_current_ns)
      .field("pre_service_backlog_max_ns", pre_service_backlog_max_ns)
      .field("simulation_debt_current_ns", simulation_debt_current_ns)
      .field("simulation_debt_max_ns", simulation_debt_max_ns)
      .field("catch_up_update_count", catch_up_update_count)
      .field("catch_up_tick_count", catch_up_tick_count)
      .field("max_ticks_per_update", std::uint64_t{max_ticks_per_update})
      .field("fixed_step_suspension_count", suspension_count)
      .field("fixed_step_suspended_update_count", suspended_update_count)
      .field("fixed_step_resume_count", resume_count)
      .field("fixed_step_resume_debt_max_ns", resume_debt_max_ns)
      .field("fixed_step_suspended", std::uint64_t{suspended_now ? 1u : 0u});
  return line.take();
}

namespace {

// Checks the three lines of a publication, then writes them in order under
// "server-health", "server-network" and "server-queues".
std::expected<void, headless_operational_telemetry::PublishError> write_lines(qorv_host_api::LogSink& log,
                                                                             const std::string (&lines)[3]) {
  using headless_operational_telemetry::PublishError;
  // Indexed like lines, so a caller must pass health, network and queues in that order. The array
  // reference in the signature fixes their number at compile time.
  static constexpr std::string_view kCategories[] = {"server-health", "server-network", "server-queues"};
  // All lines pass this check before one is written, so an invalid third line does not leave two
  // others in the log.
  for (const std::string& line : lines) {
    if (!qorv_host_api::HostLogMessage::try_new(line)) return std::unexpected(PublishError::InvalidLine);
  }
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (!qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategories[i], lines[i])) {
      // A refusal stops the loop but undoes nothing: if the second line is refused, the health
      // line has already been logged.
      return std::unexpected(PublishError::LogRefused);
    }
  }
  return {};
}

}  // namespace

std::expected<void, headless_operational_telemetry::PublishError> HeadlessOperationalTelemetry::publish_local(
    qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
    const trusted_lan::TrustedLanServerRuntime* lane) const {
  using headless_operational_telemetry::PublishError;
  // Checked before a line is built, because the id goes unescaped into all three.
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  // The order must match kCategories in write_lines. A null lane is accepted and gives zero lane
  // figures under the trusted LAN profile.
  const std::string lines[] = {health_line(sample, boot_id, "authoritative-server"),
                               headless_operational_telemetry::local_network_line(sample, boot_id, lane),
                               headless_operational_telemetry::local_queue_line(sample, boot_id, lane)};
  return write_lines(log, lines);
}

std::expected<void, headless_operational_telemetry::PublishError> HeadlessOperationalTelemetry::publish_client(
    qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
    bool official_profile) const {
  using headless_operational_telemetry::PublishError;
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  // A client logs the same three lines as a server, told apart by the role in the health line. Its
  // queue line is built without a lane and so shows no sessions.
  const std::string lines[] = {health_line(sample, boot_id, "headless-client"),
                               headless_operational_telemetry::client_network_line(sample, boot_id, official_profile),
                               headless_operational_telemetry::local_queue_line(sample, boot_id, nullptr)};
  return write_lines(log, lines);
}

std::expected<void, headless_operational_telemetry::PublishError> HeadlessOperationalTelemetry::publish_official(
    qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
    const official_runtime::OfficialServerRuntime& lane,
    const community_security::OfficialCommunityServerSecurity& admission) const {
  using headless_operational_telemetry::PublishError;
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  // The network and queue lines take their session counts from the same admission object, so the
  // two agree as long as it does not change in between.
  const std::string lines[] = {health_line(sample, boot_id, "authoritative-server"),
                               headless_operational_telemetry::official_network_line(sample, boot_id, lane, admission),
                               headless_operational_telemetry::official_queue_line(sample, boot_id, lane, admission)};
  // The rejection line may follow only when all three lines were accepted; a failure here is
  // returned as it is.
  if (auto written = write_lines(log, lines); !written) return written;
  // A periodic sample ends here. For a final one the result is that of the rejection line, so the
  // call can fail although the three lines are already logged.
  if (sample.kind != operational_sample::kFinal) return {};
  return headless_operational_telemetry::write_final_rejection(log, lane, admission);
}

std::expected<void, headless_operational_telemetry::PublishError> publish_headless_telemetry(
    const ServerApplication& application, qorv_host_api::LogSink& log, std::string_view boot_id,
    const HeadlessOperationalSampleV1& sample) {
  using headless_operational_telemetry::PublishError;
  // The publish methods test the id again for callers that reach them directly; testing it here as
  // well reports a bad id ahead of NoLane.
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  // The first match wins, in this order: official lane, trusted LAN lane, trusted client, official
  // client, offline launch. One call therefore publishes for a single lane even if more than one
  // is set.
  if (application.runs_official_lane()) {
    // Relies on runs_official_lane() being true only when the official lane, the security object
    // and its official part are all present, since each is dereferenced here.
    return application.telemetry.publish_official(log, sample, boot_id, *application.official,
                                                  *application.security->official());
  }
  if (application.trusted_lan) return application.telemetry.publish_local(log, sample, boot_id, &*application.trusted_lan);
  if (application.trusted_client) return application.telemetry.publish_client(log, sample, boot_id, false);
  if (application.official_client) return application.telemetry.publish_client(log, sample, boot_id, true);
  if (application.launch && application.launch->mode == launch::HeadlessLaunchMode::Offline) {
    // An offline run has no lane but still reports its health, with the lane figures at 0.
    return application.telemetry.publish_local(log, sample, boot_id, nullptr);
  }
  // Also covers an application without a launch, or one whose launch mode is not Offline and has
  // no lane object yet. Nothing has been logged at this point.
  return std::unexpected(PublishError::NoLane);
}

}  // namespace qorv_server
