#pragma once
// The server's operational telemetry kept by the logic: per-tick fixed-step
// work timing, simulation debt and suspension counters, updated once per
// application update. All counters saturate; times are nanoseconds.
#include <array>
#include <cstdint>

namespace qorv_server {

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
};

namespace headless_operational_telemetry {
// Seconds to whole nanoseconds, rounded to nearest with ties to even;
// negative or non-finite gives 0, too large gives the largest value.
std::uint64_t seconds_to_nanoseconds(double seconds);
}  // namespace headless_operational_telemetry

}  // namespace qorv_server
