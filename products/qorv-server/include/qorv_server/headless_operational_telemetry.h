#pragma once
// The server's operational telemetry kept by the logic: per-tick fixed-step
// work timing, simulation debt and suspension counters, updated once per
// application update, and the machine-read lines published from the host's
// process sample every ten seconds and at shutdown ("[server-health-v1]",
// "[server-network-v1]", "[server-queues-v1]"). All counters saturate;
// times are nanoseconds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

extern "C" {
// The host's process sample (version 1, size 192), handed to the logic by
// pointer and owned by the caller. `boot_id` is 32 ASCII bytes without a
// terminator; the transport counters are the datagram transport's, in
// this order: receive packets, receive bytes, receive no data, receive
// errors, receive address errors, send packets, send bytes, send errors,
// injected drops, injected reorder holds, injected reorder releases.
struct HeadlessOperationalSampleV1 {
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t kind;                   // 1 periodic, 2 final
  std::uint32_t transport_initialized;  // 0 or 1
  char boot_id[32];
  std::uint64_t uptime_ms;
  std::uint64_t outer_loop_count;
  std::uint64_t process_cpu_ns;  // user plus system
  std::uint64_t cpu_utilisation_permille;
  std::uint64_t resident_bytes;
  std::uint64_t peak_resident_bytes;
  std::uint64_t transport[11];
  std::uint64_t held_datagrams;  // held back by reorder injection
};
}

namespace qorv_server {

namespace trusted_lan {
class TrustedLanServerRuntime;
}
namespace official_runtime {
class OfficialServerRuntime;
}
namespace community_security {
struct OfficialCommunityServerSecurity;
}
class ServerApplication;

namespace operational_sample {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 192;
inline constexpr std::uint32_t kPeriodic = 1;
inline constexpr std::uint32_t kFinal = 2;
inline constexpr std::size_t kBootIdBytes = 32;
inline constexpr std::size_t kTransportCounters = 11;
}  // namespace operational_sample
static_assert(sizeof(HeadlessOperationalSampleV1) == operational_sample::kSize);
static_assert(offsetof(HeadlessOperationalSampleV1, boot_id) == 16);
static_assert(offsetof(HeadlessOperationalSampleV1, uptime_ms) == 48);
static_assert(offsetof(HeadlessOperationalSampleV1, transport) == 96);
static_assert(offsetof(HeadlessOperationalSampleV1, held_datagrams) == 184);

namespace headless_operational_telemetry {
// Seconds to whole nanoseconds, rounded to nearest with ties to even;
// negative or non-finite gives 0, too large gives the largest value.
std::uint64_t seconds_to_nanoseconds(double seconds);

// Why a publication wrote nothing (more) of its lines.
enum class PublishError : std::uint8_t {
  NoLane,         // the application runs nothing that publishes
  InvalidBootId,  // not exactly 32 characters of 0-9 and a-f
  InvalidLine,    // a line the host log would refuse (length, control characters)
  LogRefused,     // the host refused a line; the lines before it were written
};
std::string_view error_text(PublishError error);

// The record rules the export answers 1 for: version 1 and size 192, kind
// 1 or 2, transport flag 0 or 1, a peak not below the resident size, and a
// boot id of UTF-8.
bool well_formed(const HeadlessOperationalSampleV1& sample);
// The record's boot id bytes.
std::string_view boot_id_of(const HeadlessOperationalSampleV1& sample);
// True exactly for 32 characters of 0-9 and a-f.
bool validate_boot_id(std::string_view boot_id);
// "periodic" for kind 1, else "final".
std::string_view phase_name(const HeadlessOperationalSampleV1& sample);
// The network line of the server lanes without official security: the
// sample's transport counters and, with a trusted-LAN runtime, its receive
// pump, source limiter, sessions and rejections (all 0 without one); the
// profile "trusted-lan-v1", not public.
std::string local_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                               const trusted_lan::TrustedLanServerRuntime* lane);
// The network line of a headless client: the sample's transport counters,
// every lane counter 0; "official-aead-v1", "protected" for the official
// client, else "trusted-lan-v1", not public.
std::string client_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                bool official_profile);
// The queue line of the same lanes: their sessions, with the reconnectable
// ones as the disconnected queue; every other queue is empty.
std::string local_queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                             const trusted_lan::TrustedLanServerRuntime* lane);

// The official lane's network line: the local template with the official
// receive pump's counters (pumps, datagrams, bytes, admissions, refusals
// at the source limiter as rate-limited, stops, host errors, the largest
// pump), the limiter's tracked endpoints, the session table's active and
// reconnectable sessions, the admitted and rate-limited message sums of
// the active sessions, packets authenticated under a reconnect lease as
// late packets, and the rejections: source limits, dropped handshakes as
// decode failures, sealed datagrams that did not authenticate, answers
// not sent as response suppression, and refused messages by reason (map
// admission, stale sequence, no session or refused acknowledgement as
// unexpected). rejection_count is their saturating sum, rejection_bytes
// the bytes refused at the limiter plus the unauthenticated bytes; the
// profile "official-aead-v1", "protected".
std::string official_network_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                  const official_runtime::OfficialServerRuntime& lane,
                                  const community_security::OfficialCommunityServerSecurity& admission);
// The official lane's queue line. A queue's entries are session slots (24
// at most): pending inputs are the slots holding queued frames now and at
// most at once, frames already queued or older as coalesced and frames
// pushed out of a full ring as dropped; pending lobby commands are the
// lobby records waiting now and at most at once, and commands merged into
// a waiting record as coalesced. The reconnectable sessions are the
// disconnected queue.
std::string official_queue_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                                const official_runtime::OfficialServerRuntime& lane,
                                const community_security::OfficialCommunityServerSecurity& admission);
// "[network-rejection-final] mode=server reason=authentication_failed ...":
// the sealed datagrams that did not authenticate and their bytes, the
// rejection lines the lane wrote, every rejection and its bytes as the
// network line counts them, the tracked endpoints, the source policy and
// the sessions.
std::string final_rejection_line(const official_runtime::OfficialServerRuntime& lane,
                                 const community_security::OfficialCommunityServerSecurity& admission);
// Writes final_rejection_line under "network-rejection" at level 1 when any
// authentication failure was rejected; nothing otherwise.
std::expected<void, PublishError> write_final_rejection(
    qorv_host_api::LogSink& log, const official_runtime::OfficialServerRuntime& lane,
    const community_security::OfficialCommunityServerSecurity& admission);
}  // namespace headless_operational_telemetry

// One 60 Hz tick, the budget of one fixed step (ns).
inline constexpr std::uint64_t kFixedStepBudgetNs = 16'666'667;
// Width of one work-histogram bucket (ns); 256 buckets cover 0..63,999,999.
inline constexpr std::uint64_t kWorkBucketNs = 250'000;
inline constexpr std::size_t kWorkBucketCount = 256;

// What the runtime reports of its last update.
struct RuntimeUpdateReport {
  std::uint32_t ticks = 0;              // fixed ticks run by the update
  double simulation_debt_seconds = 0;   // time still owed to the simulation afterwards
  bool suspended = false;               // fixed stepping suspended afterwards
};

struct HeadlessOperationalTelemetry {
  std::array<std::uint64_t, kWorkBucketCount> work_histogram{};
  std::uint64_t update_count = 0;
  std::uint64_t simulation_tick_count = 0;
  std::uint64_t work_sample_count = 0;
  std::uint64_t work_max_ns = 0;
  std::uint64_t histogram_overflow_count = 0;
  std::uint64_t deadline_miss_count = 0;
  std::uint64_t overrun_total_ns = 0;
  std::uint64_t overrun_max_ns = 0;
  std::uint64_t pre_service_backlog_current_ns = 0;
  std::uint64_t pre_service_backlog_max_ns = 0;
  std::uint64_t simulation_debt_current_ns = 0;
  std::uint64_t simulation_debt_max_ns = 0;
  std::uint64_t catch_up_update_count = 0;
  std::uint64_t catch_up_tick_count = 0;
  std::uint64_t suspension_count = 0;
  std::uint64_t suspended_update_count = 0;
  std::uint64_t resume_count = 0;
  std::uint64_t resume_debt_max_ns = 0;
  std::uint8_t max_ticks_per_update = 0;
  bool suspended_now = false;

  // Records one application update that took `duration_ns`, given whether
  // the runtime was suspended before it, the runtime's report after it and
  // the simulation debt before it (the pre-service backlog, seconds).
  void record_update(std::uint64_t duration_ns, bool was_suspended, const RuntimeUpdateReport& report,
                     double pre_service_backlog_seconds);

  // The q-th percentile (1..100) of the per-tick work: the upper edge of the
  // bucket where the running count reaches ceil(n * q / 100), the maximum
  // when the buckets do not reach it, 0 without samples.
  std::uint64_t work_percentile_ns(std::uint32_t q) const;
  // "[server-health-v1] ..." of `sample` (already checked) and these counters.
  std::string health_line(const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
                          std::string_view process_role) const;
  // The health, network and queue lines of a server lane without official
  // security (`lane` null for the offline authority) under "server-health",
  // "server-network" and "server-queues" at level 1. Every line is checked
  // before the first is written; a refused write ends the publication.
  std::expected<void, headless_operational_telemetry::PublishError> publish_local(
      qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
      const trusted_lan::TrustedLanServerRuntime* lane) const;
  // The lines of a headless client, checked and written as publish_local
  // writes its three: the health line of the role "headless-client", the
  // client network line (the official profile for the official client) and
  // the queue line without sessions.
  std::expected<void, headless_operational_telemetry::PublishError> publish_client(
      qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
      bool official_profile) const;
  // The official lane's health, network and queue lines, checked and
  // written as publish_local writes its three; then, for the final sample,
  // write_final_rejection.
  std::expected<void, headless_operational_telemetry::PublishError> publish_official(
      qorv_host_api::LogSink& log, const HeadlessOperationalSampleV1& sample, std::string_view boot_id,
      const official_runtime::OfficialServerRuntime& lane,
      const community_security::OfficialCommunityServerSecurity& admission) const;
};

// Publishes the sample's lines for the application's lane: the official
// lane's, the trusted-LAN server lane with its runtime, the trusted headless
// client's, the offline authority without a runtime; any other lane (the
// discovery probe among them) cannot publish (NoLane). The boot id is
// checked first.
std::expected<void, headless_operational_telemetry::PublishError> publish_headless_telemetry(
    const ServerApplication& application, qorv_host_api::LogSink& log, std::string_view boot_id,
    const HeadlessOperationalSampleV1& sample);

}  // namespace qorv_server
