/*
 * Takes a headless session from its command line to an exit status. The entry point parses the
 * arguments and gives them to a HeadlessRun, which saves the environment, hooks signals, creates
 * the console, starts the application and hands control to the drive loop. The loop calls back
 * into the functions below, which share one HeadlessLoopContext: clearing state->running ends the
 * loop, and exit_status separates a failure from a wanted stop. Set-up that fails early undoes
 * what it has done so far; once the console exists, shut_down does the whole teardown.
 */
#include "qorv_headless/headless_host.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "qorv_headless/control.h"
#include "qorv_headless/environment_scope.h"
#include "qorv_headless/loop_timing.h"
#include "qorv_headless/signal_scope.h"
#include "qorv_headless/telemetry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/collision_contract_report.h"
#include "qorv_native/final_resource_telemetry.h"
#include "qorv_native/udp_transport.h"
#include "qorv_server/launch.h"

namespace qorv_headless {
namespace {

constexpr std::uint32_t kProduct = 2;
constexpr const char* kJoinTicketVariable = "QORV_HEADLESS_CLIENT_JOIN_TICKET_FILE";
constexpr const char* kPacketKeyVariable = "QORV_HEADLESS_CLIENT_PACKET_KEY_FILE";

// Unset and empty variables both come back as "", so callers test the first character and need no
// null check. The text belongs to the environment and must not be kept across a change to that
// variable.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Only the exact text "1" turns a flag on; "true", "01" and "1 " all leave it off.
bool environment_flag(const char* name) { return std::string_view(environment(name)) == "1"; }

const char* or_null(const char* text) { return text[0] != '\0' ? text : nullptr; }

// The destination needs limit + 1 bytes, because the terminator lands at destination[limit] when
// the text fills the limit. Longer text is cut without a report, so callers check lengths first
// where a cut would matter.
void copy_text(char* destination, std::size_t limit, const char* text) {
  const std::size_t n = strnlen(text, limit);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// Accepts digits only, with no sign or spaces, so "4294967295" passes while "4294967296" and "-1"
// fail. The length check also ensures that an accepted seed fits when copy_text stores it.
bool decimal_u32(const char* text) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || n > kPilotSeedBytes) return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return value <= 0xFFFFFFFFull;
}

bool known_weapon_policy(const char* text) {
  return qorv_server::launch::decode_weapon_policy(text).has_value();
}

bool known_lobby_scenario(const char* text) {
  return qorv_server::launch::decode_lobby_scenario(text).has_value();
}

// The launch environment of the logic.
bool establish_launch_environment(const HeadlessCommandLine& line) {
  // Has to run after headlessEnvironmentIsolate, which would remove these variables again. After
  // the first failed setenv the later ones are skipped; the caller then restores the saved
  // environment, which also clears the ones already set.
  bool ok = ::setenv("QORV_HEADLESS", "1", 1) == 0;
  if (line.network_pilot_metrics) ok = ok && ::setenv("QORV_NETWORK_PILOT_METRICS", "1", 1) == 0;
  if (line.teammate_label_acceptance) ok = ok && ::setenv("QORV_TEAMMATE_LABEL_ACCEPTANCE", "1", 1) == 0;
  if (!line.immutable()) {
    ok = ok && ::setenv("QORV_SERVER_NAME", line.server_name, 1) == 0;
    if (line.runtime_arena_path[0] != '\0') ok = ok && ::setenv("QORV_RUNTIME_ARENA", line.runtime_arena_path, 1) == 0;
  }
  return ok;
}

// Most flags come from the command line, but a few are read from the environment. In an immutable
// run those variables have already been removed, so their flags can be set only where the command
// line offers them too.
std::uint32_t launch_flags(const HeadlessCommandLine& l) {
  namespace f = qorv_server::launch::flags;
  std::uint32_t flags = 0;
  if (l.transport_chosen) flags |= f::kTransportExplicit;
  if (l.client_admission) flags |= f::kClientAdmission;
  if (l.network_pilot_metrics) flags |= f::kNetworkPilotMetrics;
  if (l.teammate_label_acceptance) flags |= f::kTeammateLabelAcceptance;
  if (l.quick_play_rotation_acceptance) flags |= f::kQuickPlayRotationAcceptance;
  if (l.immutable()) flags |= f::kCommunityConfig;
  if (l.sealed_package) flags |= f::kSealedPackage;
  if (l.validate_only) flags |= f::kValidateOnly;
  if (environment_flag("QORV_ROCKET_SMOKE")) flags |= f::kRocketSmoke;
  if (l.weapon_event_logs || environment_flag("QORV_WEAPON_EVENT_LOGS")) flags |= f::kWeaponEventLogs;
  if (l.pilot_seed_present) flags |= f::kScriptedPilot;
  if (l.pilot_start_present) flags |= f::kScriptedPilotStart;
  if (l.weapon_rotation_acceptance) flags |= f::kWeaponRotationAcceptance;
  if (environment_flag("QORV_BOT_PARITY_ACCEPTANCE")) flags |= f::kBotParityAcceptance;
  if (l.deployable_lifecycle_acceptance) flags |= f::kDeployableLifecycleAcceptance;
  return flags;
}

// Everything one run owns; torn down in the fixed order of the shutdown
// sequence.
class HeadlessRun {
 public:
  HeadlessRun(const void* descriptor, const void* entry, HeadlessCommandLine& line)
      : descriptor_(descriptor), entry_(entry), line_(line) {}

  // The order is save, isolate, establish, register state, hook signals, create console. Each
  // early exit undoes just the steps already taken, in reverse, so a step added here needs its
  // undo in the exits below it and in shut_down.
  int run() {
    // The pilot variables are read from the caller's environment before anything is changed. An
    // immutable run ignores them altogether.
    if (!line_.immutable() && !parseScriptedPilotEnvironment(&line_)) return 1;
    // Allocation failures give null instead of throwing, since the C entry point is noexcept. The
    // destructor frees whichever of the three were obtained.
    host_ = new (std::nothrow) qorv_native::ApplicationHostContext();
    bindings_ = new (std::nothrow) qorv_native::ContentBindings();
    saved_ = new (std::nothrow) HeadlessSavedEnvironment();
    if (host_ == nullptr || bindings_ == nullptr || saved_ == nullptr) return 1;
    qorvApplicationHostReset(host_);
    if (!qorvApplicationHostReserveRuntime(host_)) return 1;
    // A failed save leaves saved_ empty and the environment untouched, so this exit must not
    // restore: restoring from an empty set would delete the caller's QORV_ variables.
    if (!headlessEnvironmentScopeSave(*saved_)) return release(1);
    // Isolation removes variables one at a time and can fail with some already gone, which is why
    // both failures go through the restore.
    if (line_.immutable()) {
      switch (headlessEnvironmentIsolate()) {
        case IsolationResult::Ok: break;
        case IsolationResult::CopyFailed:
          std::fputs("[headless] failed to isolate immutable configuration environment\n", stderr);
          return restore_and_release(1);
        case IsolationResult::RemoveFailed:
          std::fputs("[headless] failed to remove inherited configuration control\n", stderr);
          return restore_and_release(1);
      }
    }
    if (!establish_launch_environment(line_)) {
      std::fputs("[headless] failed to establish launch environment\n", stderr);
      return restore_and_release(1);
    }
    state_.running = 1;
    state_.mode = line_.mode;
    state_.immutable = line_.immutable() ? 1 : 0;
    // The state is registered before the signal handlers are installed and unregistered only after
    // they are restored, here and in shut_down alike. Keep that nesting, so that no handler is
    // active without a registered state.
    headlessRunStateRegister(&state_);
    if (!runtimeSignalScopeInstall(signals_)) {
      headlessRunStateRegister(nullptr);
      return restore_and_release(1);
    }
    console_ = headlessConsoleCreate();
    if (console_ == nullptr) {
      std::fputs("[headless] failed to allocate console state\n", stderr);
      runtimeSignalScopeRestore(signals_);
      headlessRunStateRegister(nullptr);
      return restore_and_release(1);
    }
    headlessConsoleWrite(console_, "[headless] starting Vortanis headless runtime\n");
    return shut_down(start_and_drive());
  }

  // After a restore the saved set is already empty and the discard does nothing. On other exits it
  // wipes the copies of the caller's values before their memory is freed.
  ~HeadlessRun() {
    if (saved_ != nullptr) headlessEnvironmentScopeDiscard(*saved_);
    delete saved_;
    delete bindings_;
    delete host_;
  }

 private:
  int release(int status) {
    qorvApplicationHostReleaseRuntime(host_);
    return status;
  }

  // Puts the environment back before the runtime is released, the same order as at the end of
  // shut_down.
  int restore_and_release(int status) {
    headlessEnvironmentScopeRestore(*saved_);
    return release(status);
  }

  // Start-up from the client secrets to the drive loop; the status of the run.
  int start_and_drive() {
    // The secrets are passed as file paths in two variables that exist only around the application
    // start. If the second setenv fails, the first variable is removed as well.
    if (line_.client_admission) {
      if (::setenv(kJoinTicketVariable, line_.join_ticket_file, 1) != 0 ||
          ::setenv(kPacketKeyVariable, line_.packet_key_file, 1) != 0) {
        ::unsetenv(kJoinTicketVariable);
        ::unsetenv(kPacketKeyVariable);
        std::fputs("[headless] failed to establish bounded client secret references\n", stderr);
        return 1;
      }
    }
    // The two unsetenv calls that follow run whether or not the start succeeded, and without
    // client admission too. Values inherited from the caller therefore go as well, until shut_down
    // restores them from saved_.
    const int started = headlessApplicationStart(host_, &line_, descriptor_, entry_, bindings_);
    ::unsetenv(kJoinTicketVariable);
    ::unsetenv(kPacketKeyVariable);
    if (!started) return 1;
    // Validation ends once the application has started: no ownership check, worker files or
    // socket. shut_down still stops the host.
    if (line_.validate_only) return 0;

    // Starts at -1 so that a call which succeeds without writing an answer does not pass for
    // ownership.
    std::int32_t owns = -1;
    if (!headlessApplicationOwnsRuntime(host_, &owns) || owns != 1) {
      std::fputs("[headless] runtime did not accept complete ownership\n", stderr);
      return 1;
    }
    if (line_.mode == launch_mode::kOffline) headlessConsoleWrite(console_, "[headless] offline authority mode active\n");
    // running may have been cleared while the application was starting. That counts as a wanted
    // stop, so the status is 0; the same check is made again after the transport is active.
    if (!state_.running) {
      headlessConsoleWrite(console_, "[headless] startup interrupted before readiness\n");
      return 0;
    }
    if (!headlessWorkerFilesStart(&worker_files_, line_, host_, console_)) return 1;
    if (line_.mode != launch_mode::kOffline) {
      if (!headlessApplicationActivateTransport(host_)) {
        // Buffered output is pushed out first, so the bind error follows the lines that led up to
        // it.
        std::fflush(stdout);
        std::fflush(stderr);
        if (line_.community_config) {
          std::fprintf(stderr, "[headless] active community configuration could not bind UDP (status=%d)\n",
                       static_cast<int>(host_->last_status));
        } else {
          std::fprintf(stderr, "[headless] failed to bind listen socket %s:%u (status=%d)\n", line_.listen_address,
                       static_cast<unsigned>(line_.listen_port), static_cast<int>(host_->last_status));
        }
        return 1;
      }
      if (!state_.running) return 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Comes after the transport is active, so a reader that waits for the line can rely on the
    // socket step being done, and the listen line can name the port really bound.
    write_readiness();
    if (line_.mode == launch_mode::kListen || line_.mode == launch_mode::kClient) {
      if (!headlessTelemetryInitialize(&telemetry_)) {
        std::fputs("[headless] failed to initialize bounded network telemetry\n", stderr);
        return 1;
      }
      loop_.telemetry = &telemetry_;
    }

    // An immutable run gets neither console input set-up nor a line editor, though it still writes
    // to the console.
    if (!line_.immutable()) {
      headlessConsoleSetupIo(console_);
      headlessConsoleStartLineEditor(console_);
    }
    headlessCommandsInit(&commands_, console_, &state_, host_);
    headlessLoopTimingInitialize(&timing_);
    loop_.timing = &timing_;
    headlessConsoleWrite(console_, "[headless] ready. type 'help' for commands.\n");
    headlessConsoleDrainLogs(console_, 1, &state_.running);
    headlessConsolePrintPrompt(console_);

    loop_.console = console_;
    loop_.line = &line_;
    loop_.state = &state_;
    loop_.host = host_;
    loop_.commands = &commands_;
    loop_.worker_files = &worker_files_;
    // The callbacks carry a pointer to loop_, and the drive loop polls before its first frame. The
    // fields pollLoop uses (state, console, commands, timing) must therefore be filled in by now.
    const HeadlessHostDriveCallbacks callbacks = headlessServerCallbacks(&loop_);
    const std::int32_t driven = qorvHeadlessHostDriveV1(host_, &callbacks);
    // Drive results 1 and 2 both become exit status 1.
    return driven != 0 || loop_.exit_status != 0 ? 1 : 0;
  }

  void write_readiness() {
    // Tested before the mode, so a community run prints this one line and no address, port or map.
    if (line_.community_config) {
      headlessConsoleWrite(console_, "[headless] immutable community configuration bound exactPackage=%s\n",
                           line_.sealed_package ? "true" : "false");
      return;
    }
    switch (line_.mode) {
      case launch_mode::kDiscover: headlessConsoleWrite(console_, "[headless] LAN discovery probe active\n"); break;
      case launch_mode::kClient:
        headlessConsoleWrite(console_, "[headless] client mode -> %s:%u as %s packet-profile=%s\n", line_.client_host,
                             static_cast<unsigned>(line_.client_port), line_.client_name,
                             line_.client_admission ? "official-aead-v1" : "trusted-lan-v1");
        break;
      case launch_mode::kListen: {
        // The port the lane bound (its join port stands in for an unset
        // listen port); the requested one when no socket was opened.
        const std::uint16_t bound = networkBoundPort();
        headlessConsoleWrite(console_, "[headless] persistent server '%s' bound on %s:%u map=%s\n", line_.server_name,
                             line_.listen_address, static_cast<unsigned>(bound != 0 ? bound : line_.listen_port),
                             line_.runtime_arena_path[0] != '\0' ? line_.runtime_arena_path : "default");
        break;
      }
      default: break;
    }
  }

  // Every exit after the console exists passes through here; each step
  // tolerates a part that never started.
  int shut_down(int status) {
    // status can only be raised to 1 from here on. A failing step does not end the teardown, and a
    // clean teardown does not hide an earlier failure.
    headlessConsoleWrite(console_, "[headless] shutting down\n");
    headlessLoopTimingPrintSummary(&timing_);
    // Reads from the host, so it has to come before the host is stopped.
    headlessTelemetryPublishFinal(&telemetry_, host_);
    headlessWorkerFilesShutdown(&worker_files_);
    if (!qorvApplicationHostStop(host_)) {
      std::fprintf(stderr, "[application-error] phase=shutdown product=%u status=%d\n", kProduct,
                   static_cast<int>(host_->last_status));
      status = 1;
    }
    qorv_native::printFinalRuntimeResourceTelemetry();
    // Drained after the host has stopped, so that lines logged during the stop are still printed
    // before the console is destroyed.
    headlessConsoleDrainLogs(console_, 0, &state_.running);
    headlessConsoleDestroy(console_);
    console_ = nullptr;
    runtimeSignalScopeRestore(signals_);
    headlessRunStateRegister(nullptr);
    // Waits until the host has stopped, so the application keeps its launch environment through
    // its own shutdown.
    if (!headlessEnvironmentScopeRestore(*saved_)) {
      std::fputs("[headless] failed to restore caller environment\n", stderr);
      status = 1;
    }
    // Reserved first in run() and released last here.
    qorvApplicationHostReleaseRuntime(host_);
    // The console is gone by now, so this goes straight to stdout.
    std::fputs("[headless] shutdown complete\n", stdout);
    std::fflush(stdout);
    return status;
  }

  const void* descriptor_;
  const void* entry_;
  // Owned by qorvRunHeadlessV1, which deletes it only after this object is destroyed.
  HeadlessCommandLine& line_;
  qorv_native::ApplicationHostContext* host_ = nullptr;
  qorv_native::ContentBindings* bindings_ = nullptr;
  HeadlessSavedEnvironment* saved_ = nullptr;
  // Registered by address, and loop_ points at it and at its sibling members, so a HeadlessRun
  // must stay where it is during the run.
  HeadlessRunState state_;
  HeadlessTelemetry telemetry_;
  HeadlessLoopTiming timing_;
  HeadlessSavedSignalActions signals_;
  HeadlessConsole* console_ = nullptr;
  HeadlessCommands commands_;
  HeadlessLoopContext loop_;
  HeadlessWorkerFiles worker_files_;
};

// Measures the iteration starting at `frame` and hands a gap to the logic;
// a refused record is reported and the loop goes on.
void publish_loop_gap(HeadlessLoopTiming* timing, const HeadlessLoopFrame& frame) {
  HeadlessLoopGapV1 gap;
  if (!headlessLoopTimingBeginFrameAt(timing, frame.now, frame.clock_status, &gap)) return;
  // A missing publisher is reported in the same way as one that refuses the record.
  if (kTelemetryExports.publish_loop_gap == nullptr || kTelemetryExports.publish_loop_gap(gap) != 0) {
    std::fputs("[server-telemetry-error] reason=headless-loop-gap-publisher-rejected\n", stderr);
  }
}

// running is tested twice because a console command can clear it inside headlessConsolePoll; the
// second test then ends the loop before another frame. The 0 returned reaches the drive loop as a
// stop without error.
std::int32_t pollLoop(void* opaque) {
  auto* c = static_cast<HeadlessLoopContext*>(opaque);
  if (!c->state->running) return 0;
  headlessConsolePoll(c->console, &headlessCommandsHandleLine, c->commands, &c->state->running);
  // The phases follow the drive loop: 0 at frame begin, 1 to 3 after the update, 4 after
  // observing, 5 after the sleep and 6 after polling. The poll before the first frame marks 6
  // before any 0.
  headlessLoopTimingMarkPhase(c->timing, 6);
  return c->state->running ? 1 : 0;
}

std::int32_t beginLoopFrame(void* opaque, const HeadlessLoopFrame* frame, HeadlessLoopDecision* decision) {
  auto* c = static_cast<HeadlessLoopContext*>(opaque);
  publish_loop_gap(c->timing, *frame);
  headlessLoopTimingMarkPhase(c->timing, 0);
  // While paused, only queued steps run, each with the fixed kSingleStepSeconds whatever time has
  // passed. With pending_steps at 2, two passes update and updatedLoop counts down to 0; later
  // passes skip the update. The delta is set on those as well, because the drive loop checks it
  // every time.
  if (c->state->paused) {
    decision->run_update = c->state->pending_steps > 0 ? 1 : 0;
    decision->delta_seconds = kSingleStepSeconds;
  } else {
    decision->run_update = 1;
    decision->delta_seconds = frame->elapsed_seconds;
  }
  return 1;
}

std::int32_t updatedLoop(void* opaque, const HeadlessLoopFrame*, const HeadlessLoopDecision* decision,
                         std::int32_t status) {
  auto* c = static_cast<HeadlessLoopContext*>(opaque);
  // Clearing running and returning -1 makes the drive loop return 1; exit_status records the
  // failure for the run as well.
  if (status != 0) {
    std::fprintf(stderr, "[application-error] phase=update application=headless status=%d\n", status);
    c->exit_status = 1;
    c->state->running = 0;
    return -1;
  }
  // The update's own fixed-step work is not known here.
  headlessLoopTimingRecordFixedWork(c->timing, decision->run_update != 1, 0, 0);
  // The update is a single call as seen from here, so its three phases are marked back to back
  // once it is over.
  for (std::uint32_t phase = 1; phase <= 3; ++phase) headlessLoopTimingMarkPhase(c->timing, phase);
  // Skipped passes leave the counters alone, so simulated_time stands still during a pause. Queued
  // steps are counted down by any update, so steps still pending when the pause ends are used up
  // by normal frames.
  if (decision->run_update == 1) {
    HeadlessRunState& s = *c->state;
    ++s.frames;
    s.last_delta = decision->delta_seconds;
    s.simulated_time += decision->delta_seconds;
    if (s.pending_steps > 0) --s.pending_steps;
  }
  return 1;
}

// A worker file failure ends the loop with -1, an error. If running was cleared elsewhere and
// exit_status is still 0, the answer is 0, a wanted stop.
std::int32_t observeLoop(void* opaque, const HeadlessLoopFrame* frame) {
  auto* c = static_cast<HeadlessLoopContext*>(opaque);
  headlessTelemetryObserveLoop(c->telemetry, c->host);
  if (c->worker_files != nullptr &&
      !headlessWorkerFilesObserve(c->worker_files, c->host, frame->now, c->state->running != 0)) {
    c->exit_status = 1;
    c->state->running = 0;
  }
  headlessLoopTimingMarkPhase(c->timing, 4);
  if (c->state->running) return 1;
  return c->exit_status != 0 ? -1 : 0;
}

void pacedLoop(void* opaque) { headlessLoopTimingMarkPhase(static_cast<HeadlessLoopContext*>(opaque)->timing, 5); }

}  // namespace

// Tests by opening each file, with path taking precedence over parent_path. The result is one of
// the two argument pointers, not a copy, or null if neither opens.
const char* first_readable(const char* path, const char* parent_path) {
  for (const char* candidate : {path, parent_path}) {
    if (std::FILE* file = std::fopen(candidate, "rb")) {
      std::fclose(file);
      return candidate;
    }
  }
  return nullptr;
}

bool isLowerHexRunId(const char* text) {
  return text != nullptr && qorv_server::launch::valid_start_id(text);
}

// Checks everything before the first write, so a failure leaves *line unchanged. Without a seed it
// returns 1 at once, and the other pilot variables are neither checked nor used.
int parseScriptedPilotEnvironment(HeadlessCommandLine* line) {
  const char* seed = std::getenv("QORV_HEADLESS_SCRIPTED_PILOT_SEED");
  if (seed == nullptr) return 1;
  if (!decimal_u32(seed)) {
    std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_SEED must be an unsigned 32-bit decimal integer.\n", stderr);
    return 0;
  }
  const char* policy = std::getenv("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY");
  if (policy == nullptr) policy = "periodic-primary-fire-only";
  if (!known_weapon_policy(policy)) {
    std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY must be movement-only, periodic-primary-fire-only, "
               "rotation-weapons, network-beam-contact or deployable-lifecycle.\n",
               stderr);
    return 0;
  }
  const char* start_file = std::getenv("QORV_HEADLESS_SCRIPTED_PILOT_START_FILE");
  const char* start_id = std::getenv("QORV_HEADLESS_SCRIPTED_PILOT_START_ID");
  // True when exactly one of the two is set; both or neither is fine.
  if ((start_file == nullptr) != (start_id == nullptr)) {
    std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_START_FILE and QORV_HEADLESS_SCRIPTED_PILOT_START_ID must be configured "
               "together.\n",
               stderr);
    return 0;
  }
  if (start_file != nullptr) {
    // The length limit matches the one copy_text uses below, so an accepted path is stored whole.
    if (start_file[0] != '/' || std::strlen(start_file) > kPathBytes) {
      std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_START_FILE must be a bounded absolute POSIX path.\n", stderr);
      return 0;
    }
    if (!isLowerHexRunId(start_id)) {
      std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_START_ID must be 32 lowercase hexadecimal characters.\n", stderr);
      return 0;
    }
  }
  if (line->mode != launch_mode::kClient) {
    std::fputs("QORV_HEADLESS_SCRIPTED_PILOT_SEED requires --client.\n", stderr);
    return 0;
  }
  copy_text(line->pilot_seed, kPilotSeedBytes, seed);
  copy_text(line->pilot_weapon_policy, kPilotPolicyBytes, policy);
  line->pilot_seed_present = true;
  if (start_file != nullptr) {
    copy_text(line->pilot_start_file, kPathBytes, start_file);
    copy_text(line->pilot_start_id, kRunIdBytes, start_id);
    line->pilot_start_present = true;
  }
  return 1;
}

// Validates and encodes the launch record, then initializes the content bindings, and only then
// starts the host. Returns 1 once the host runs; after a failed host start, host->last_status
// holds the reason.
int headlessApplicationStart(qorv_native::ApplicationHostContext* host, const HeadlessCommandLine* line,
                             const void* descriptor, const void* entry, qorv_native::ContentBindings* bindings) {
  if (host == nullptr || line == nullptr || bindings == nullptr) return 0;
  const HeadlessCommandLine& l = *line;
  // Immutable listening does not count as local: its record carries no name, address or roster
  // size, and no default arena is looked up for it.
  const bool local_server = l.mode == launch_mode::kListen && !l.immutable();

  const char* lobby = environment("QORV_LOBBY_SCENARIO");
  // An unset or empty scenario passes in every mode; a named one must be known and needs client
  // mode.
  if (lobby[0] != '\0' && !(l.mode == launch_mode::kClient && known_lobby_scenario(lobby))) {
    std::fputs("[headless] invalid lobby acceptance scenario\n", stderr);
    return 0;
  }

  char players[4] = {};
  if (local_server) {
    const int length = std::snprintf(players, sizeof players, "%u", static_cast<unsigned>(l.players_per_team));
    // One or two digits are accepted: 16 gives length 2 and passes, 100 gives 3 and fails. The
    // buffer holds three digits and the terminator.
    if (length < 1 || length > 2) {
      std::fputs("[headless] failed to encode local roster capacity\n", stderr);
      return 0;
    }
  }

  QorvHeadlessLaunchFieldsV1 fields{};
  fields.mode = l.mode;
  fields.flags = launch_flags(l);
  const bool client = l.mode == launch_mode::kClient;
  fields.client_port = client ? l.client_port : 0;
  fields.listen_port = l.mode == launch_mode::kListen ? l.listen_port : 0;
  fields.texts[0] = client ? l.client_host : "";
  fields.texts[1] = client ? l.client_name : "";
  // The address is sent only along with an explicit port; with listen_port 0 it stays empty.
  fields.texts[2] = local_server && l.listen_port != 0 ? l.listen_address : "";
  fields.texts[3] = local_server ? l.server_name : "";
  fields.texts[4] = l.pilot_seed_present ? l.pilot_seed : "";
  fields.texts[5] = l.pilot_seed_present ? l.pilot_weapon_policy : "";
  fields.texts[6] = l.pilot_start_present ? l.pilot_start_id : "";
  fields.texts[7] = lobby;
  fields.texts[8] = players;
  std::uint8_t record[qorv_server::launch::kMaxRecordBytes];
  std::size_t record_size = 0;
  if (qorvHeadlessLaunchEncodeV1(&fields, record, sizeof record, &record_size) != 1) {
    std::fputs("[headless] failed to encode bounded launch configuration\n", stderr);
    return 0;
  }

  const char* ship = first_readable(kShipRuntimePath, kShipRuntimeParentPath);
  qorv_native::ContentBindingsLaunchConfig config;
  // A local lane without --map runs the built-in arena when it is there.
  config.runtime_arena_path = l.runtime_arena_path[0] != '\0' ? l.runtime_arena_path
                              : l.immutable()                 ? nullptr
                                                              : first_readable(kDefaultArenaPath, kDefaultArenaParentPath);
  // If neither location opens, the standard path is passed on anyway, so this config field is
  // never null.
  config.ship_manifest_path = ship != nullptr ? ship : kShipRuntimePath;
  config.scripted_pilot_start_path = or_null(l.pilot_start_file);
  // A validation run takes its configuration from validation_path, and config_path is then
  // ignored. Empty texts become null through or_null.
  config.community_config_path = or_null(l.validate_only ? l.validation_path : l.config_path);
  config.community_map_catalogue_path = or_null(l.catalogue_path);
  config.community_map_root = or_null(l.map_root);
  std::memset(static_cast<void*>(bindings), 0, sizeof *bindings);
  if (!qorvContentBindingsInitialize(bindings, &config)) return 0;
  alignas(8) std::uint8_t table[qorv_native::content_bindings::kSize];
  qorvContentBindingsTable(table, bindings);

  if (!qorvApplicationHostStart(host, descriptor, entry, table, record, static_cast<std::uint32_t>(record_size))) {
    std::fprintf(stderr, "[application-error] phase=start product=%u status=%d\n", kProduct,
                 static_cast<int>(host->last_status));
    return 0;
  }
  std::printf("[application-v1] product=%u phase=running\n", kProduct);
  // stdout is fully buffered when it is not a terminal, so without the flush a process reading a
  // pipe would see this line late.
  std::fflush(stdout);
  return 1;
}

HeadlessHostDriveCallbacks headlessServerCallbacks(HeadlessLoopContext* context) {
  // Positional, so the order must match the struct: poll, loop_frame, updated, observe, paced. The
  // context is kept as a pointer and must outlive the drive.
  return HeadlessHostDriveCallbacks{kDriveCallbacksVersion, kDriveCallbacksSize, context, &pollLoop,
                                    &beginLoopFrame,        &updatedLoop,        &observeLoop, &pacedLoop};
}

}  // namespace qorv_headless

extern "C" std::int32_t qorvRunHeadlessV1(const void* descriptor, const void* entry, std::int32_t count,
                                          const char* const* arguments) noexcept {
  // Handled before the arguments are checked, so a report request bypasses both command-line
  // parsing and the run.
  if (qorv_native::collisionContractReportRequested(count, arguments)) {
    return qorv_native::collisionContractReportRun(count, arguments);
  }
  if (count <= 0 || arguments == nullptr) return 1;
  qorv_headless::BrokenPipeIgnored broken_pipe;
  auto* line = new (std::nothrow) qorv_headless::HeadlessCommandLine();
  if (line == nullptr) return 1;
  int status = 1;
  switch (qorv_headless::parse_command_line(count, arguments, *line)) {
    case qorv_headless::CommandLineOutcome::Help: status = 0; break;
    case qorv_headless::CommandLineOutcome::Failed: status = 1; break;
    case qorv_headless::CommandLineOutcome::Run: {
      // The inner scope destroys run before line is deleted, which matters because run holds a
      // reference to *line.
      qorv_headless::HeadlessRun run(descriptor, entry, *line);
      status = run.run();
      break;
    }
  }
  delete line;
  return status;
}
