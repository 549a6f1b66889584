// One frame of the server application: the arguments, then the process's
// lane (official, trusted-LAN, trusted headless client, discovery probe or
// offline); the server lanes are measured into the operational telemetry.
#include <cmath>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/official.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_server/headless_client/trusted_client.h"

namespace qorv_server {
namespace {

// Every failure of the soak's publication step.
constexpr std::uint32_t kPowerGridAiPublication = 87;

// The soak's failure line at level 3 under "power-grid-ai", when it is a
// valid log message.
void report_power_grid_ai_failure(qorv_host_api::ProductHost& host, std::string_view head,
                                  const power_grid_ai_acceptance::PowerGridAiPublisherError& error) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, power_grid_ai_acceptance::kCategory,
                           std::string(head) + power_grid_ai_acceptance::message(error));
}

// A client mode's update: its error is logged and ends the update with
// `failure_code`.
std::expected<void, std::uint32_t> headless_client_update(qorv_host_api::ProductHost& host,
                                                          const headless_client::HeadlessResult& updated,
                                                          std::uint32_t failure_code) {
  // Success passes straight through. On failure the detail goes only to the log, and the caller
  // gets nothing but the code it chose for its mode.
  if (updated) return {};
  headless_client::log_headless_client_error(host, updated.error());
  return std::unexpected(failure_code);
}

}  // namespace

// Checks the arguments, then hands the frame to exactly one lane. The order of the tests is the
// precedence when more than one lane is set up, and the offline lane is what remains when none of
// them matches. An error value is the lane's numeric failure code.
std::expected<void, std::uint32_t> ServerApplication::update(qorv_host_api::ProductHost& host, double time_seconds,
                                                             float delta_seconds) {
  // The time is only checked here; the lanes are driven by the delta alone.
  if (!std::isfinite(time_seconds)) return std::unexpected(update_code::kTime);
  // Negative zero compares equal to zero and passes.
  if (!std::isfinite(delta_seconds) || delta_seconds < 0.0f) return std::unexpected(update_code::kDelta);
  if (runs_official_lane()) return update_official_lane(host, delta_seconds);
  if (trusted_lan) return update_trusted_lan(host, delta_seconds);
  // The client modes run no runtime and record no telemetry.
  if (trusted_client) return headless_client_update(host, trusted_client->update(host, delta_seconds),
                                                    startup_code::kTrustedClientUpdate);
  if (official_client) return headless_client_update(host, official_client->update(host, delta_seconds),
                                                     startup_code::kOfficialClientUpdate);
  if (discovery) return headless_client_update(host, discovery->update(host, delta_seconds),
                                               startup_code::kDiscoveryUpdate);
  return update_offline_lane(host, delta_seconds);
}

void log_trusted_runtime_error(qorv_host_api::ProductHost& host, const trusted_lan::TrustedLanServerError& error) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, "trusted-lan",
                           "[trusted-lan-error] " + trusted_lan::message(error));
}

// True only when every part the official lane dereferences is present. The update and the
// population snapshot both rely on this test and then use those parts without checking them again,
// so a part newly used there belongs in this condition too.
bool ServerApplication::runs_official_lane() const {
  return official && security && security->is_official() && maps && admission && runtime &&
         runtime->authority() != nullptr;
}

std::expected<void, std::uint32_t> ServerApplication::update_official_lane(qorv_host_api::ProductHost& host,
                                                                           float delta_seconds) {
  // A copy taken before the update, because the telemetry compares the runtime's state on both
  // sides of it. The same pattern opens the other server lanes.
  const RuntimeLastUpdate before = runtime->last_update();
  const std::uint64_t started = host.monotonic_nanoseconds();
  if (auto updated = official->update(host, *security->official(), *runtime->authority(), delta_seconds, *maps,
                                      *admission);
      !updated) {
    (void)qorv_host_api::log(host, qorv_host_api::kLogError, official_runtime::kCategory,
                             "[official-runtime] update failed: " + updated.error().text);
    // The code comes from the error itself here, whereas the trusted-LAN lane answers with one
    // fixed code. Returning now also leaves the failed frame out of the telemetry.
    return std::unexpected(updated.error().application_code());
  }
  record_lane_update(host, before, started);
  return {};
}

// Shared end of the three server lanes, called only after a successful update. The caller passes
// the state and clock reading it took beforehand; the state afterwards is read here.
void ServerApplication::record_lane_update(qorv_host_api::ProductHost& host, const RuntimeLastUpdate& before,
                                           std::uint64_t started) {
  const std::uint64_t finished = host.monotonic_nanoseconds();
  const RuntimeLastUpdate after = runtime->last_update();
  // The subtraction is unsigned, so a clock reading that went backwards is recorded as 0 instead
  // of wrapping to a huge duration: 1000 to 1600 gives 600, 1000 to 900 gives 0.
  telemetry.record_update(finished >= started ? finished - started : 0, before.suspended,
                          RuntimeUpdateReport{after.ticks_run, after.accumulator_seconds, after.suspended},
                          before.accumulator_seconds);
}

std::expected<void, std::uint32_t> ServerApplication::update_trusted_lan(qorv_host_api::ProductHost& host,
                                                                         float delta_seconds) {
  qorv_runtime::QorvRuntime* authority = runtime->authority();
  if (authority == nullptr) return std::unexpected(startup_code::kTrustedLanLane);
  // The network harnesses first, while the round runs; each steps at most
  // once per new runtime tick. A failed harness ends the update, so the
  // lane's own work does not run past it.
  if (trusted_lan->lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning) {
    if (network_ramming && !network_ramming->step(host, *authority)) {
      return std::unexpected(startup_code::kNetworkScenario);
    }
    if (network_beam && !network_beam->step(host, *authority)) return std::unexpected(startup_code::kNetworkScenario);
  }
  // Taken after the network harnesses, so their steps are not part of the measured time; the
  // weapon-rotation pilot below is.
  const RuntimeLastUpdate before = runtime->last_update();
  const std::uint64_t started = host.monotonic_nanoseconds();
  if (weapon_rotation_pilot) {
    // The pilot's command is applied before the lane's update, so it is already in place when that
    // update runs.
    if (auto flown = fly_weapon_rotation_seat(host, *authority, delta_seconds); !flown) return flown;
  }
  // The map rotation is passed on only when admission exists as well, while admission is passed
  // even without maps. Either pointer may therefore be null.
  auto* rotation = admission && maps ? &*maps : nullptr;
  if (auto updated = trusted_lan->update_with_rotation(host, *authority, rotation, admission ? &*admission : nullptr,
                                                        delta_seconds);
      !updated) {
    log_trusted_runtime_error(host, updated.error());
    return std::unexpected(startup_code::kTrustedLanLane);
  }
  record_lane_update(host, before, started);
  return {};
}

// Turns one step of the pilot into a command for the local peer's seat. It needs both admission,
// for the team size, and a local peer; lacking either ends the update. Failures of the pilot and
// of applying its command return different codes, so the exit code tells them apart.
std::expected<void, std::uint32_t> ServerApplication::fly_weapon_rotation_seat(qorv_host_api::ProductHost& host,
                                                                              qorv_runtime::QorvRuntime& authority,
                                                                              float delta_seconds) {
  if (!admission || !trusted_lan->local_peer) return std::unexpected(startup_code::kWeaponRotationPilot);
  const auto controls = weapon_rotation_pilot->advance(host, host, trusted_lan->local_peer->seat,
                                                       admission->players_per_team, delta_seconds);
  if (!controls) {
    headless_client::log_headless_client_error(host, controls.error());
    return std::unexpected(startup_code::kWeaponRotationPilot);
  }
  trusted_lan::RenderedLocalCommand command;
  command.control = headless_client::to_control_state(*controls);
  if (auto applied = trusted_lan->apply_rendered_local_command(host, authority, command); !applied) {
    log_trusted_runtime_error(host, applied.error());
    return std::unexpected(startup_code::kTrustedLanLane);
  }
  return {};
}

// Runs the match without a network lane, optionally watched by the bot parity harness and
// optionally driven by the power-grid soak. The two are independent: the observer is installed on
// the runtime's authority before either way of stepping begins.
std::expected<void, std::uint32_t> ServerApplication::update_offline_lane(qorv_host_api::ProductHost& host,
                                                                          float delta_seconds) {
  const RuntimeLastUpdate before = runtime->last_update();
  const std::uint64_t started = host.monotonic_nanoseconds();
  // The bot parity harness observes every fixed tick: the update runs its
  // due ticks one at a time and advances the harness after each, so what
  // the harness writes depends on the match alone, not on the loop's pace.
  // A failed step ends the update after its tick.
  qorv_runtime::QorvRuntime* authority = bot_parity ? runtime->authority() : nullptr;
  if (bot_parity && authority == nullptr) return std::unexpected(bot_parity_acceptance::kFailureCode);
  bool parity_failed = false;
  // The harness's advance returns true on failure, while the observer returns true to carry on,
  // hence the negation. The flag keeps the failure for the check after the update.
  auto observe_tick = [&] {
    parity_failed = bot_parity->advance(host, *authority);
    return !parity_failed;
  };
  qorv_runtime::TickObserver observer(observe_tick);
  // The observer lives on this stack frame, so the runtime must not keep its address past the
  // return. The destructor clears it on every way out, the early error returns included, and runs
  // before the observer is destroyed because the scope is declared later. Without the harness the
  // pointer is null and nothing is touched.
  struct ObserverScope {
    qorv_runtime::QorvRuntime* runtime;
    ~ObserverScope() {
      if (runtime != nullptr) runtime->set_tick_observer(nullptr);
    }
  } scope{authority};
  if (authority != nullptr) authority->set_tick_observer(&observer);
  // The soak advances the runtime in place of the plain update, so a frame takes only one of the
  // two paths. Publication follows only a step that succeeded, and its failures share one code,
  // while step failures get a code derived from the error.
  if (power_grid_ai) {
    if (auto stepped = power_grid_ai->update_headless_runtime(host, *runtime, delta_seconds); !stepped) {
      report_power_grid_ai_failure(host, "[power-grid-ai] headless update failed: ", stepped.error());
      return std::unexpected(power_grid_ai_acceptance::update_code(stepped.error()));
    }
    if (auto published = power_grid_ai->publish_runtime(host, *runtime); !published) {
      report_power_grid_ai_failure(host, "[power-grid-ai] publication failed: ", published.error());
      return std::unexpected(kPowerGridAiPublication);
    }
  } else if (auto stepped = runtime->update_internal(host, delta_seconds); !stepped) {
    return std::unexpected(runtime_error_code(stepped.error().kind));
  }
  // Checked after stepping, so an error from the update or the soak takes precedence over a parity
  // failure in the same frame. A parity failure also skips the telemetry.
  if (parity_failed) return std::unexpected(bot_parity_acceptance::kFailureCode);
  record_lane_update(host, before, started);
  return {};
}

}  // namespace qorv_server
