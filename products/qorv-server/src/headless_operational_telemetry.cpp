#include "qorv_server/headless_operational_telemetry.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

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
