// offline-match: the dedicated server's offline lane in this process, driven
// through the same native host functions as Skelvarn (start, residency
// advance, update) with a synthetic clock and no sleep, as fast as the CPU
// allows. The application's own log lines come out unchanged; the run ends
// with one summary line.
//   offline-match [--map FILE] [--ticks N | --until-end]
//                 [--grouping fixed | --grouping random:SEED]
// The soak scenario comes from the usual QORV_ variables. See
// docs/offline-match.md.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "offline_match.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_headless/command_line.h"
#include "qorv_headless/control.h"
#include "qorv_headless/headless_host.h"
#include "qorv_headless/telemetry.h"
#include "qorv_headless/worker_files.h"
#include "qorv_headless_ffi/control.h"
#include "qorv_headless_ffi/population.h"
#include "qorv_headless_ffi/telemetry.h"
#include "qorv_native/application_host.h"
#include "qorv_server/qorv_match_runtime.h"
#include "qorv_server/server_application.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"

const qorv_headless::HeadlessTelemetryExports qorv_headless::kTelemetryExports = {
    &qorvHeadlessPublishOperationalTelemetryV1,
    &qorvHeadlessPublishLoopGapV1,
};

const qorv_headless::HeadlessControlExports qorv_headless::kControlExports = {
    &qorvHeadlessOwnsRuntimeV1,          &qorvHeadlessActivateTransportV1,
    &qorvHeadlessSetFreshAdmissionOpenV1, &qorvHeadlessSetNetworkSuspendedV1,
    &qorvHeadlessDebugKillAllV1,          &qorvHeadlessDebugKillPlayerV1,
    &qorvHeadlessDebugRequestHandshakeV1, &qorvHeadlessDebugSubmitInputV1,
};

const qorv_headless::HeadlessPopulationExports qorv_headless::kPopulationExports = {&qorvHeadlessReadPopulationV1};

namespace {

constexpr std::string_view kTool = "offline-match";
constexpr std::string_view kSynopsis =
    "offline-match [--map FILE] [--ticks N | --until-end] [--grouping fixed | --grouping random:SEED]";
constexpr std::uint64_t kTickNanoseconds = 16'666'667;
// Ticks the match runs on after its outcome with --until-end.
constexpr std::uint64_t kTicksAfterOutcome = 600;
// Zero-delta updates that publish the soak's rows still pending at the stop.
constexpr int kFlushUpdates = 4;

offline_match::Options g_options;

std::uint64_t steady_nanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

double process_cpu_seconds() {
  struct timespec t {};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

float update_delta(std::uint32_t ticks) {
  switch (ticks) {
    case 0: return 0.0f;
    case 1: return 1.0f / 60.0f;
    default: return 2.0f / 60.0f;
  }
}

// The running application behind the host, with what a run reads of it
// between updates.
struct Lane {
  qorv_server::ServerApplication* application = nullptr;

  const qorv_runtime::QorvRuntime* runtime() const {
    const auto* match_runtime = dynamic_cast<const qorv_server::QorvMatchRuntime*>(application->runtime.get());
    return match_runtime != nullptr ? &match_runtime->runtime() : nullptr;
  }
  std::uint64_t tick() const { return application->runtime->last_update().tick; }
  std::uint32_t ticks_run() const { return application->runtime->last_update().ticks_run; }
  // The offline lane runs every tick active; the soak's emulated lobby only
  // once it plays.
  bool round_running() const {
    const auto& soak = application->power_grid_ai;
    return !soak || (soak->lifecycle() && soak->lifecycle()->state == 2);
  }
  bool match_complete() const {
    const auto* r = runtime();
    return r != nullptr && r->match() != nullptr && r->match()->outcome().complete;
  }
  // The match's resolved duration in fixed ticks; 0 without a match.
  std::uint64_t duration_fixed_ticks() const {
    const auto* r = runtime();
    if (r == nullptr || r->match() == nullptr) return 0;
    const auto& match = *r->match();
    const std::uint64_t rate = match.rules().strategic_ticks_per_second;
    const std::uint64_t strategic = match.network().topology().match_duration_ticks();
    return rate == 0 ? 0 : (strategic * 60 + rate - 1) / rate;
  }
  bool soak_finished() const {
    const auto* r = runtime();
    const auto* observer = r != nullptr ? r->power_grid_ai_acceptance() : nullptr;
    return observer != nullptr && observer->completed() && application->power_grid_ai->pending_rows() == 0;
  }
  bool soak() const { return application->power_grid_ai.has_value(); }
  std::uint32_t soak_ticks() const { return application->power_grid_ai->ticks(); }
};

class Run {
 public:
  Run(qorv_native::ApplicationHostContext& host, const offline_match::Options& options)
      : host_(host), options_(options), draws_(options.grouping.seed) {
    samples_.reserve(1u << 16);
  }

  // 0 finished, 1 the application failed or the match missed its bound.
  int drive(Lane lane) {
    lane_ = lane;
    if (!options_.ticks && !options_.until_end && !lane_.soak()) {
      qorv_tool::fail(kTool, "give --ticks N or --until-end; no soak scenario runs to an end of its own", 2);
      return 2;
    }
    const double cpu_start = process_cpu_seconds();
    int status = loop();
    if (status == 0) status = flush();
    const double cpu = process_cpu_seconds() - cpu_start;
    const auto p = offline_match::percentiles(samples_);
    std::fflush(stdout);
    std::printf("%s\n", offline_match::summary_line(lane_.tick(), lane_.match_complete(), cpu, p).c_str());
    std::fflush(stdout);
    return status;
  }

 private:
  // One update over `ticks` fixed ticks of synthetic time; false when the
  // application failed (it has logged why).
  bool update(std::uint32_t ticks) {
    now_ += kTickNanoseconds * ticks;
    ++frame_;
    const bool running = lane_.round_running();
    const std::uint64_t started = steady_nanoseconds();
    std::uint32_t status = qorvApplicationSessionAdvanceResidency(&host_.session, now_, frame_);
    if (status == 0 &&
        !qorvApplicationHostUpdate(&host_, veva_varu::numeric::usize_to_f64(now_) / 1e9, update_delta(ticks))) {
      status = host_.last_status;
    }
    const std::uint64_t finished = steady_nanoseconds();
    if (status != 0) {
      std::fprintf(stderr, "[application-error] phase=update application=headless status=%u\n", status);
      return false;
    }
    const std::uint32_t ran = lane_.ticks_run();
    if (running && ran > 0) {
      for (std::uint32_t i = 0; i < ran; ++i) samples_.push_back((finished - started) / ran);
      if (!first_running_) first_running_ = lane_.tick() - ran;
    }
    return true;
  }

  // The width of the next update, never past a tick bound.
  std::uint32_t next_width() {
    std::uint32_t width = options_.grouping.random ? draws_.next() : 1;
    if (options_.ticks) {
      const std::uint64_t left = *options_.ticks - lane_.tick();
      if (width > left) width = static_cast<std::uint32_t>(left);
    }
    return width;
  }

  int loop() {
    std::uint64_t outcome_tick = 0;
    bool outcome = false;
    for (;;) {
      const std::uint64_t tick = lane_.tick();
      if (options_.ticks && tick >= *options_.ticks) return 0;
      if (options_.until_end) {
        if (!outcome && lane_.match_complete()) {
          outcome = true;
          outcome_tick = tick;
          std::printf("[offline-match] outcome tick=%llu roundTicks=%llu durationTicks=%llu\n",
                      static_cast<unsigned long long>(tick),
                      static_cast<unsigned long long>(first_running_ ? tick - *first_running_ : 0),
                      static_cast<unsigned long long>(lane_.duration_fixed_ticks()));
        }
        if (outcome && tick >= outcome_tick + kTicksAfterOutcome) return 0;
        // The time-out ends a match after its resolved duration of
        // strategic ticks, two fixed ticks each.
        const std::uint64_t bound = lane_.duration_fixed_ticks();
        if (!outcome && first_running_ && bound != 0 && tick - *first_running_ > bound) {
          std::fprintf(stderr, "%s: the match reached no outcome within %llu ticks of the round's start\n",
                       kTool.data(), static_cast<unsigned long long>(bound));
          return 1;
        }
      }
      if (!options_.ticks && !options_.until_end) {
        if (lane_.soak_finished()) return 0;
        // The window opens within the lobby's longest wait; a soak that
        // has not ended long after that never will.
        const std::uint64_t bound = 2ull * qorv_server::power_grid_ai_acceptance::HeadlessLifecycle::kWaitingTicks +
                                    lane_.soak_ticks();
        if (tick > bound) {
          std::fprintf(stderr, "%s: the soak did not end within %llu ticks\n", kTool.data(),
                       static_cast<unsigned long long>(bound));
          return 1;
        }
      }
      if (!update(next_width())) return 1;
    }
  }

  // Publishes the soak's rows that wait for later updates.
  int flush() {
    for (int i = 0; i < kFlushUpdates && lane_.soak() && lane_.application->power_grid_ai->pending_rows() > 0; ++i) {
      if (!update(0)) return 1;
    }
    return 0;
  }

  qorv_native::ApplicationHostContext& host_;
  const offline_match::Options& options_;
  offline_match::TickDraws draws_;
  Lane lane_;
  std::vector<std::uint64_t> samples_;
  std::optional<std::uint64_t> first_running_;
  std::uint64_t now_ = 1'000'000'000;  // the synthetic clock, in ns
  std::uint64_t frame_ = 0;
};

// The native host's run function for the entry table: starts the offline
// lane as Skelvarn --offline does and drives it.
std::int32_t run_offline(const void* descriptor, const void* entry, std::int32_t, const char* const*) noexcept {
  auto* host = new (std::nothrow) qorv_native::ApplicationHostContext();
  auto* bindings = new (std::nothrow) qorv_native::ContentBindings();
  auto* line = new (std::nothrow) qorv_headless::HeadlessCommandLine();
  if (host == nullptr || bindings == nullptr || line == nullptr) return 2;
  int status = 1;
  qorvApplicationHostReset(host);
  if (qorvApplicationHostReserveRuntime(host)) {
    line->mode = qorv_headless::launch_mode::kOffline;
    line->transport_chosen = true;
    if (g_options.map) {
      std::strncpy(line->runtime_arena_path, g_options.map->c_str(), qorv_headless::kPathBytes);
    }
    const bool environment = ::setenv("QORV_HEADLESS", "1", 1) == 0 &&
                             ::setenv("QORV_SERVER_NAME", line->server_name, 1) == 0 &&
                             (!g_options.map || ::setenv("QORV_RUNTIME_ARENA", line->runtime_arena_path, 1) == 0);
    std::int32_t owns = -1;
    if (environment && qorv_headless::parseScriptedPilotEnvironment(line) &&
        qorv_headless::headlessApplicationStart(host, line, descriptor, entry, bindings) &&
        qorv_headless::headlessApplicationOwnsRuntime(host, &owns) && owns == 1) {
      Lane lane{std::launder(static_cast<qorv_server::ServerApplication*>(host->application))};
      Run run(*host, g_options);
      status = run.drive(lane);
    } else if (owns != 1 && host->application != nullptr) {
      std::fputs("[headless] runtime did not accept complete ownership\n", stderr);
    }
    if (!qorvApplicationHostStop(host)) status = 1;
    qorvApplicationHostReleaseRuntime(host);
  }
  delete line;
  delete bindings;
  delete host;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = offline_match::parse_options(arguments);
    if (!parsed.options) {
      qorv_tool::fail(kTool, parsed.problem, qorv_tool::kExitUsage);
      return qorv_tool::usage(kSynopsis);
    }
    if (parsed.options->map && parsed.options->map->size() > qorv_headless::kPathBytes) {
      return qorv_tool::fail(kTool, "--map path is too long", qorv_tool::kExitUsage);
    }
    g_options = *parsed.options;
    const std::vector<std::string> program{std::string(kTool)};
    qorv_entry_abi::EntryConstructor constructor;
    return qorv_entry_abi::run_product_entry<qorv_server::ServerApplication>(
        program, qorv_entry_abi::kHeadlessDescriptor, constructor, nullptr, nullptr, &run_offline);
  });
}
