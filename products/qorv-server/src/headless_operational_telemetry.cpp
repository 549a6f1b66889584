#include "qorv_server/headless_operational_telemetry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/server_application.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_server {

namespace headless_operational_telemetry {

std::uint64_t seconds_to_nanoseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  // nearbyint follows the default rounding mode: nearest, ties to even.
  const double ns = std::nearbyint(seconds * 1e9);
  return veva_varu::numeric::f64_to_usize_saturating(ns);
}

}  // namespace headless_operational_telemetry

void HeadlessOperationalTelemetry::record_update(std::uint64_t duration_ns, bool was_suspended,
                                                 const RuntimeUpdateReport& report,
                                                 double pre_service_backlog_seconds) {
  using headless_operational_telemetry::seconds_to_nanoseconds;
  using veva_varu::saturating_add;
  const auto bump = [](std::uint64_t& counter, std::uint64_t by = 1) { counter = saturating_add(counter, by); };

  bump(update_count);
  pre_service_backlog_current_ns = seconds_to_nanoseconds(pre_service_backlog_seconds);
  pre_service_backlog_max_ns = std::max(pre_service_backlog_max_ns, pre_service_backlog_current_ns);
  simulation_debt_current_ns = seconds_to_nanoseconds(report.simulation_debt_seconds);
  simulation_debt_max_ns = std::max(simulation_debt_max_ns, simulation_debt_current_ns);
  suspended_now = report.suspended;

  if (suspended_now) {
    if (!was_suspended) bump(suspension_count);
    bump(suspended_update_count);
    return;
  }
  if (was_suspended) {
    bump(resume_count);
    resume_debt_max_ns = std::max(resume_debt_max_ns, simulation_debt_current_ns);
  }
  const std::uint8_t ticks_u8 = veva_varu::saturating_cast<std::uint8_t>(report.ticks);
  max_ticks_per_update = std::max(max_ticks_per_update, ticks_u8);
  if (report.ticks > 1) {
    bump(catch_up_update_count);
    bump(catch_up_tick_count, report.ticks - 1);
  }
  if (report.ticks == 0) return;

  const std::uint64_t work = duration_ns / report.ticks;
  for (std::uint32_t tick = 0; tick < report.ticks; ++tick) {
    bump(simulation_tick_count);
    bump(work_sample_count);
    work_max_ns = std::max(work_max_ns, work);
    bool missed = false;
    if (work > kWorkBucketCount * kWorkBucketNs - 1) {
      bump(histogram_overflow_count);
      missed = true;
    } else {
      bump(work_histogram[work / kWorkBucketNs]);
      missed = work > kFixedStepBudgetNs;
    }
    if (missed) {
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
  explicit FieldLine(std::string_view tag) { text_.reserve(2048); text_ += tag; }
  FieldLine& field(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
  }
  FieldLine& field(std::string_view key, std::uint64_t value) {
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return field(key, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  // Fields the lanes without that queue or check always print as 0.
  FieldLine& zeros(std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) field(key, std::string_view("0"));
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The head every line shares.
FieldLine head(std::string_view tag, const HeadlessOperationalSampleV1& sample, std::string_view boot_id) {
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
  return "telemetry publication failed";
}

bool well_formed(const HeadlessOperationalSampleV1& sample) {
  namespace os = operational_sample;
  return sample.version == os::kVersion && sample.size == os::kSize &&
         (sample.kind == os::kPeriodic || sample.kind == os::kFinal) && sample.transport_initialized <= 1 &&
         sample.peak_resident_bytes >= sample.resident_bytes && veva_varu::utf8::is_valid(boot_id_of(sample));
}

std::string_view boot_id_of(const HeadlessOperationalSampleV1& sample) {
  return std::string_view(sample.boot_id, operational_sample::kBootIdBytes);
}

bool validate_boot_id(std::string_view boot_id) {
  return boot_id.size() == operational_sample::kBootIdBytes &&
         std::all_of(boot_id.begin(), boot_id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view phase_name(const HeadlessOperationalSampleV1& sample) {
  return sample.kind == operational_sample::kPeriodic ? "periodic" : "final";
}

std::string local_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                               const trusted_lan::TrustedLanServerRuntime* lane) {
  using veva_varu::saturating_add;
  const trusted_lan::TrustedLanIngressTelemetry pump = lane != nullptr ? lane->ingress : trusted_lan::TrustedLanIngressTelemetry{};
  const std::uint64_t tracked = lane != nullptr ? lane->admission_limiter.tracked_count() : 0;
  const LaneCounts sessions = lane_counts(lane);
  std::uint64_t rejections = 0;
  for (const std::uint64_t counter : {pump.global_limited, pump.source_limited, pump.new_source_limited,
                                      pump.source_table_full, pump.undecodable, pump.unadmitted_input, pump.stale,
                                      pump.unroutable}) {
    rejections = saturating_add(rejections, counter);
  }
  static constexpr std::string_view kTransportKeys[operational_sample::kTransportCounters] = {
      "receive_packets", "receive_bytes",  "receive_no_data", "receive_errors",         "receive_address_errors",
      "send_packets",    "send_bytes",     "send_errors",     "injected_drops",         "injected_reorder_holds",
      "injected_reorder_releases"};

  FieldLine line = head("[server-network-v1]", sample, boot_id);
  line.field("transport_initialized", std::uint64_t{sample.transport_initialized});
  for (std::size_t i = 0; i < operational_sample::kTransportCounters; ++i) line.field(kTransportKeys[i], sample.transport[i]);
  line.field("fault_held_datagrams", sample.held_datagrams)
      .field("pump_count", pump.receive_passes)
      .field("pump_datagrams", pump.datagrams)
      .field("pump_bytes", pump.bytes)
      .field("pump_admitted_datagrams", pump.admitted_datagrams)
      .field("pump_admitted_bytes", pump.admitted_bytes)
      .field("pump_rate_limited_datagrams", pump.rejected_datagrams)
      .field("pump_rate_limited_bytes", pump.rejected_bytes)
      .zeros({"pump_deadline_dropped_datagrams", "pump_deadline_dropped_bytes"})
      .field("pump_datagram_limit_stops", pump.stops_at_datagram_limit)
      .field("pump_byte_limit_stops", pump.stops_at_byte_budget)
      .field("pump_time_limit_stops", pump.stops_at_time_budget)
      .field("pump_errors", saturating_add(pump.transport_faults, pump.stops_on_transport_fault))
      .field("pump_max_datagrams", std::uint64_t{pump.max_pass_datagrams})
      .field("pump_max_bytes", std::uint64_t{pump.max_pass_bytes})
      .field("pump_max_elapsed_ns", pump.max_pass_nanoseconds)
      .field("tracked_endpoints", tracked)
      .field("active_sessions", sessions.active)
      .field("reconnectable_sessions", sessions.reconnectable)
      .field("session_admitted_messages", pump.accepted)
      .zeros({"session_rate_limited_messages", "late_authenticated_session_packets", "reset_responses_admitted",
              "reset_responses_suppressed"})
      .field("rejection_count", rejections)
      .field("rejection_bytes", pump.rejected_bytes)
      .zeros({"reject_ingress_invalid_endpoint"})
      .field("reject_ingress_global_rate", pump.global_limited)
      .field("reject_ingress_endpoint_rate", pump.source_limited)
      .field("reject_ingress_new_endpoint_rate", pump.new_source_limited)
      .field("reject_ingress_tracking_capacity", pump.source_table_full)
      .zeros({"reject_oversize_payload"})
      .field("reject_decode_failure", pump.undecodable)
      .zeros({"reject_debug_reconnect_identity", "reject_protocol_version", "reject_build_id",
              "reject_malformed_handshake_nonce", "reject_unauthenticated_handshake_refresh",
              "reject_stale_handshake", "reject_session_capacity", "reject_invalid_reconnect_identity",
              "reject_stale_reconnect", "reject_server_draining", "reject_session_identity_entropy",
              "reject_join_ticket", "reject_authentication_failed", "reject_session_rate_limit",
              "reject_response_suppression"})
      .field("reject_map_admission", pump.unadmitted_input)
      .field("reject_stale_input", pump.stale)
      .field("reject_unexpected_message", pump.unroutable)
      .field("packet_security_profile", std::string_view("trusted-lan-v1"))
      .field("public_udp", std::string_view("not_public"));
  return line.take();
}

std::string local_queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                             const trusted_lan::TrustedLanServerRuntime* lane) {
  const LaneCounts sessions = lane_counts(lane);
  FieldLine line = head("[server-queues-v1]", sample, boot_id);
  line.field("active_sessions", sessions.active)
      .field("reconnectable_sessions", sessions.reconnectable)
      .field("maximum_entries_per_queue", std::uint64_t{24})
      .zeros({"pending_inputs_current", "pending_inputs_peak", "pending_inputs_coalesced", "pending_inputs_dropped",
              "pending_lobby_commands_current", "pending_lobby_commands_peak", "pending_lobby_commands_coalesced",
              "pending_lobby_commands_dropped", "new_sessions_current", "new_sessions_peak", "new_sessions_coalesced",
              "new_sessions_dropped"})
      .field("disconnected_sessions_current", sessions.reconnectable)
      .field("disconnected_sessions_peak", sessions.reconnectable)
      .zeros({"disconnected_sessions_coalesced", "disconnected_sessions_dropped"});
  return line.take();
}

}  // namespace headless_operational_telemetry

std::uint64_t HeadlessOperationalTelemetry::work_percentile_ns(std::uint32_t q) const {
  if (work_sample_count == 0) return 0;
  // ceil(n * q / 100) without overflow.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(work_sample_count) * q;
  const auto target = static_cast<std::uint64_t>((scaled + 99) / 100);
  std::uint64_t running = 0;
  for (std::size_t bucket = 0; bucket < kWorkBucketCount; ++bucket) {
    running = veva_varu::saturating_add(running, work_histogram[bucket]);
    if (running >= target) return (bucket + 1) * kWorkBucketNs;
  }
  return work_max_ns;
}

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

std::expected<void, headless_operational_telemetry::PublishError> HeadlessOperationalTelemetry::publish_local(
    qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
    const trusted_lan::TrustedLanServerRuntime* lane) const {
  using headless_operational_telemetry::PublishError;
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  const std::string lines[] = {health_line(sample, boot_id, "authoritative-server"),
                               headless_operational_telemetry::local_network_line(sample, boot_id, lane),
                               headless_operational_telemetry::local_queue_line(sample, boot_id, lane)};
  static constexpr std::string_view kCategories[] = {"server-health", "server-network", "server-queues"};
  for (const std::string& line : lines) {
    if (!qorv_host_api::HostLogMessage::try_new(line)) return std::unexpected(PublishError::InvalidLine);
  }
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (!qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategories[i], lines[i])) {
      return std::unexpected(PublishError::LogRefused);
    }
  }
  return {};
}

std::expected<void, headless_operational_telemetry::PublishError> publish_headless_telemetry(
    const ServerApplication& application, qorv_host_api::LogSink& log, std::string_view boot_id,
    const HeadlessOperationalSampleV1& sample) {
  using headless_operational_telemetry::PublishError;
  if (!headless_operational_telemetry::validate_boot_id(boot_id)) return std::unexpected(PublishError::InvalidBootId);
  if (application.trusted_lan) return application.telemetry.publish_local(log, sample, boot_id, &*application.trusted_lan);
  if (application.launch && application.launch->mode == launch::HeadlessLaunchMode::Offline) {
    return application.telemetry.publish_local(log, sample, boot_id, nullptr);
  }
  return std::unexpected(PublishError::NoLane);
}

}  // namespace qorv_server
