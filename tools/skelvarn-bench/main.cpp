// skelvarn-bench: the cost of the whole dedicated server process with its
// drive loop. Starts the real `Skelvarn --offline` with the 12-per-team soak
// (7200 observed ticks), reads the process's user + system CPU time from
// /proc/<pid>/stat at the armed line and at the completion line (or, when the
// soak ends without one, at the last checkpoint line), divides it by the
// simulated seconds between them, then runs offline-match on the same
// scenario for the tick percentiles. Beside it: the cost of one loop
// iteration that runs no tick (the server's console `status` counts the
// iterations; offline-match's CPU per tick is taken off), the cost of the
// runtime's update that runs no tick, the allocations of a warm 12v12 tick,
// and the CPU of a tick as the server's drive loop runs it (after its 1 ms
// sleeps) beside a tick stepped back to back (all in this process, on the
// real host physics world). Run by `make bench`, never by the tests.
//   skelvarn-bench [--skelvarn FILE] [--offline-match FILE] [--root DIR]
// See docs/performance.md.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_tool/tool_io.h"

extern char** environ;

namespace {

constexpr std::string_view kTool = "skelvarn-bench";
constexpr std::string_view kSynopsis = "skelvarn-bench [--skelvarn FILE] [--offline-match FILE] [--root DIR]";
constexpr const char* kSoakTicks = "7200";

void set_soak_environment() {
  ::setenv("QORV_COMBAT_STRESS", "power-grid-ai-v2", 1);
  ::setenv("QORV_BOT_ONLY", "1", 1);
  ::setenv("QORV_PLAYERS_PER_TEAM", "12", 1);
  ::setenv("QORV_COMBAT_STRESS_SEED", "24024", 1);
  ::setenv("QORV_COMBAT_STRESS_TICKS", kSoakTicks, 1);
}

// utime + stime of `pid` in seconds, from /proc/<pid>/stat (fields 14 and
// 15, after the parenthesised command name).
std::optional<double> process_cpu_seconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  const std::string_view stat(buffer, n);
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields from the state (field 3) on.
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(close + 2)) {
    if (c == ' ' || c == '\n') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return std::nullopt;
  const double ticks = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                           std::strtoull(fields[12].c_str(), nullptr, 10));
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::uint64_t> field_value(const std::string& line, std::string_view key) {
  const auto at = line.find(" " + std::string(key) + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(line.c_str() + at + key.size() + 2, nullptr, 10);
}

struct CpuReading {
  std::uint64_t tick = 0;
  double cpu = 0.0;
};

// The process's CPU time and the console's count of updates and simulated
// seconds at one `status` answer.
struct StatusReading {
  double cpu = 0.0;
  std::uint64_t updates = 0;
  double simulated_seconds = 0.0;
};

// "Status: running | ticks=<updates> | sim_time=<s>s | ..."
std::optional<StatusReading> status_reading(const std::string& line, double cpu) {
  const auto updates = line.find("ticks=");
  const auto simulated = line.find("sim_time=");
  if (updates == std::string::npos || simulated == std::string::npos) return std::nullopt;
  return StatusReading{cpu, std::strtoull(line.c_str() + updates + 6, nullptr, 10),
                       std::strtod(line.c_str() + simulated + 9, nullptr)};
}

// What the server run measured.
struct ServerFigures {
  double cpu_per_simulated_second = 0.0;
  std::optional<StatusReading> first_status;
  std::optional<StatusReading> last_status;
};

// The server's CPU per simulated second over the soak window, or the
// problem.
int measure_server(const std::string& skelvarn, ServerFigures& figures) {
  int pipe_fds[2];
  int input_fds[2];
  if (::pipe(pipe_fds) != 0) return qorv_tool::fail(kTool, "cannot create a pipe", 2);
  if (::pipe(input_fds) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return qorv_tool::fail(kTool, "cannot create a pipe", 2);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addclose(&actions, input_fds[0]);
  posix_spawn_file_actions_addclose(&actions, input_fds[1]);
  const char* const arguments[] = {skelvarn.c_str(), "--offline", nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, skelvarn.c_str(), &actions, nullptr, const_cast<char* const*>(arguments),
                                    environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ::close(input_fds[0]);
  const int console = input_fds[1];
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    ::close(console);
    return qorv_tool::fail(kTool, skelvarn + ": cannot be started", 2);
  }
  // The server answers at its next console poll; a server that has gone
  // leaves the request unanswered.
  const auto ask_status = [console] { (void)!::write(console, "status\n", 7); };
  bool stop_after_status = false;
  std::FILE* out = ::fdopen(pipe_fds[0], "r");
  std::optional<CpuReading> armed;
  std::optional<CpuReading> last;
  bool complete = false;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const bool is_armed = line.starts_with("[power-grid-ai] armed ");
    const bool is_checkpoint = line.starts_with("[power-grid-ai] checkpoint ");
    const bool is_complete = line.starts_with("[power-grid-ai] complete ");
    if (line.starts_with("Status: ")) {
      if (const auto cpu = process_cpu_seconds(pid)) {
        if (const auto reading = status_reading(line, *cpu)) {
          (figures.first_status ? figures.last_status : figures.first_status) = reading;
        }
      }
      if (stop_after_status) ::kill(pid, SIGTERM);
    }
    if (is_armed || is_checkpoint || is_complete) {
      ask_status();
      if (const auto cpu = process_cpu_seconds(pid)) {
        const CpuReading reading{is_armed ? 0 : field_value(line, "tick").value_or(0), *cpu};
        if (is_armed) {
          armed = reading;
        } else {
          last = reading;
        }
      }
    }
    line.clear();
    if (is_complete) {
      complete = true;
      stop_after_status = true;
    }
  }
  std::fclose(out);
  ::close(console);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!armed || !last || last->tick == 0) {
    return qorv_tool::fail(kTool, "the server printed no armed and checkpoint lines to measure between", 1);
  }
  std::fprintf(stderr, "%s: server measured from the armed line to %s tick %llu\n", kTool.data(),
               complete ? "the completion at" : "the last checkpoint at",
               static_cast<unsigned long long>(last->tick));
  figures.cpu_per_simulated_second = (last->cpu - armed->cpu) / (static_cast<double>(last->tick) / 60.0);
  return 0;
}

struct Percentiles {
  std::uint64_t p50 = 0, p99 = 0, max = 0;
  double cpu_per_tick = 0.0;
};

int measure_ticks(const std::string& offline_match, Percentiles& p) {
  const std::string command = "'" + offline_match + "' </dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return qorv_tool::fail(kTool, offline_match + ": cannot be started", 2);
  std::string summary;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.starts_with("offline-match ticks=")) summary = line;
    line.clear();
  }
  ::pclose(out);
  const auto p50 = field_value(summary, "p50TickNs");
  const auto p99 = field_value(summary, "p99TickNs");
  const auto max = field_value(summary, "maxTickNs");
  if (!p50 || !p99 || !max) return qorv_tool::fail(kTool, "offline-match printed no summary line", 1);
  const auto ticks = field_value(summary, "ticks");
  const auto cpu_at = summary.find(" cpuSeconds=");
  const double cpu = cpu_at == std::string::npos ? 0.0 : std::strtod(summary.c_str() + cpu_at + 12, nullptr);
  p = {(*p50 + 500) / 1000, (*p99 + 500) / 1000, (*max + 500) / 1000,
       ticks && *ticks != 0 ? cpu / static_cast<double>(*ticks) : 0.0};
  return 0;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct InProcessFigures {
  double idle_update_ns = 0.0;
  double allocations_per_warm_tick = 0.0;
  double paced_tick_us = 0.0;  // mean thread CPU of a tick after the loop's sleeps
  double paced_tick_p99_us = 0.0;
  double back_to_back_tick_us = 0.0;  // the same, ticks stepped back to back
  double back_to_back_tick_p99_us = 0.0;
  std::uint64_t ticks_each = 0;
};

double monotonic_raw_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Mean and 99th percentile of `samples` (seconds), in microseconds.
std::pair<double, double> mean_and_p99_us(std::vector<double>& samples) {
  if (samples.empty()) return {0.0, 0.0};
  double sum = 0.0;
  for (const double s : samples) sum += s;
  std::sort(samples.begin(), samples.end());
  return {sum * 1e6 / static_cast<double>(samples.size()), samples[samples.size() * 99 / 100] * 1e6};
}

// The 12v12 bot match in this process on the real host physics world: 1,800
// ticks to warm it, then the allocations of 600 ticks and the CPU of 100,000
// updates that run no tick (a delta of zero).
int measure_in_process(InProcessFigures& figures) {
  using namespace qorv_runtime;
  constexpr std::uint64_t kWarmTicks = 1800;
  constexpr std::uint64_t kCountedTicks = 600;
  constexpr std::uint64_t kIdleUpdates = 100000;
  AuthoritySetup setup;
  setup.players_per_team = 12;
  auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!created) return qorv_tool::fail(kTool, "the in-process match cannot be created", 1);
  QorvRuntime& runtime = **created;
  testing::HalvexHost host;
  if (!runtime.start_physical_ship_world(host.physics())) {
    return qorv_tool::fail(kTool, "the in-process match's physical world cannot start", 1);
  }
  DirectServerLobbyHook direct;
  const auto tick = [&](float delta) { return runtime.update_internal(host.physics(), delta, LobbyHook(direct)); };
  for (std::uint64_t t = 0; t < kWarmTicks; ++t) {
    if (!tick(1.0f / 60.0f)) return qorv_tool::fail(kTool, "a warm-up tick of the in-process match failed", 1);
  }
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t t = 0; t < kCountedTicks; ++t) {
    if (!tick(1.0f / 60.0f)) return qorv_tool::fail(kTool, "a tick of the in-process match failed", 1);
  }
  figures.allocations_per_warm_tick =
      static_cast<double>(qorv_testing::allocation_count() - before) / static_cast<double>(kCountedTicks);
  const std::uint64_t ticked = runtime.tick();
  const double cpu_before = thread_cpu_seconds();
  for (std::uint64_t u = 0; u < kIdleUpdates; ++u) {
    if (!tick(0.0f)) return qorv_tool::fail(kTool, "an update of the in-process match failed", 1);
  }
  const double cpu = thread_cpu_seconds() - cpu_before;
  if (runtime.tick() != ticked) return qorv_tool::fail(kTool, "an update with a zero delta ran a tick", 1);
  figures.idle_update_ns = cpu * 1e9 / static_cast<double>(kIdleUpdates);

  // The tick as the server's drive loop runs it beside the tick stepped back
  // to back, in alternating rounds of a simulated second each so that both
  // see the same stretch of the match and the same machine. The paced rounds
  // do what each loop iteration does around the runtime: read the clock,
  // update by the elapsed time, sleep 1 ms; a tick comes due about every
  // sixteenth iteration, after its sleeps, with whatever caches the sleeps
  // left it. Each update that ran ticks counts its thread CPU per tick.
  constexpr std::uint64_t kRounds = 30;
  constexpr std::uint64_t kTicksPerRound = 60;
  std::vector<double> paced;
  std::vector<double> back_to_back;
  paced.reserve(kRounds * kTicksPerRound + 16);
  back_to_back.reserve(kRounds * kTicksPerRound);
  const timespec sleep_1ms{0, 1'000'000};
  for (std::uint64_t round = 0; round < kRounds; ++round) {
    for (std::uint64_t t = 0; t < kTicksPerRound; ++t) {
      const double before_tick = thread_cpu_seconds();
      if (!tick(1.0f / 60.0f)) return qorv_tool::fail(kTool, "a tick of the in-process match failed", 1);
      back_to_back.push_back(thread_cpu_seconds() - before_tick);
    }
    const std::uint64_t until = runtime.tick() + kTicksPerRound;
    double previous = monotonic_raw_seconds();
    while (runtime.tick() < until) {
      const double now = monotonic_raw_seconds();
      const auto delta = static_cast<float>(now - previous);
      previous = now;
      const std::uint64_t ticks_before = runtime.tick();
      const double before_update = thread_cpu_seconds();
      if (!tick(delta)) return qorv_tool::fail(kTool, "a paced update of the in-process match failed", 1);
      const double update_cpu = thread_cpu_seconds() - before_update;
      const std::uint64_t ran = runtime.tick() - ticks_before;
      for (std::uint64_t k = 0; k < ran; ++k) paced.push_back(update_cpu / static_cast<double>(ran));
      ::nanosleep(&sleep_1ms, nullptr);
    }
  }
  figures.ticks_each = back_to_back.size();
  std::tie(figures.paced_tick_us, figures.paced_tick_p99_us) = mean_and_p99_us(paced);
  std::tie(figures.back_to_back_tick_us, figures.back_to_back_tick_p99_us) = mean_and_p99_us(back_to_back);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    std::string skelvarn = SKELVARN_PATH;
    std::string offline_match = OFFLINE_MATCH_PATH;
    std::string root = QORV_SOURCE_DIR;
    for (int i = 1; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
      if (option == "--skelvarn") {
        skelvarn = argv[++i];
      } else if (option == "--offline-match") {
        offline_match = argv[++i];
      } else if (option == "--root") {
        root = argv[++i];
      } else {
        return qorv_tool::usage(kSynopsis);
      }
    }
    // Both programs find the built-in arena and ship from the checkout root.
    if (::chdir(root.c_str()) != 0) return qorv_tool::fail(kTool, root + ": cannot change into it", 2);
    set_soak_environment();
    ::signal(SIGPIPE, SIG_IGN);  // a server that has ended cannot take its status request
    ServerFigures server;
    if (const int status = measure_server(skelvarn, server); status != 0) return status;
    Percentiles p;
    if (const int status = measure_ticks(offline_match, p); status != 0) return status;
    InProcessFigures in_process;
    if (const int status = measure_in_process(in_process); status != 0) return status;
    std::printf("skelvarn-bench cpuSecondsPerSimulatedSecond=%.4f p50TickUs=%llu p99TickUs=%llu maxTickUs=%llu "
                "goalCpu=0.035 goalP99Us=400\n",
                server.cpu_per_simulated_second, static_cast<unsigned long long>(p.p50),
                static_cast<unsigned long long>(p.p99), static_cast<unsigned long long>(p.max));
    // Every iteration pays the loop (its sleep, console poll and an update);
    // the iterations that ran a tick also pay the tick, taken off at
    // offline-match's CPU per tick.
    double idle_iteration_us = 0.0;
    std::uint64_t iterations = 0;
    if (server.first_status && server.last_status && server.last_status->updates > server.first_status->updates) {
      const StatusReading& a = *server.first_status;
      const StatusReading& b = *server.last_status;
      iterations = b.updates - a.updates;
      const double ticks = (b.simulated_seconds - a.simulated_seconds) * 60.0;
      idle_iteration_us = (b.cpu - a.cpu - ticks * p.cpu_per_tick) * 1e6 / static_cast<double>(iterations);
    } else {
      std::fprintf(stderr, "%s: the server answered no two status requests; no iteration figure\n", kTool.data());
    }
    std::printf("skelvarn-bench idleIterationUs=%.2f iterations=%llu idleUpdateNs=%.0f warmTickAllocations=%.3f\n",
                idle_iteration_us, static_cast<unsigned long long>(iterations), in_process.idle_update_ns,
                in_process.allocations_per_warm_tick);
    std::printf("skelvarn-bench pacedTickUs=%.1f pacedTickP99Us=%.0f backToBackTickUs=%.1f backToBackTickP99Us=%.0f "
                "pacedOverBackToBack=%.2f ticks=%llu\n",
                in_process.paced_tick_us, in_process.paced_tick_p99_us, in_process.back_to_back_tick_us,
                in_process.back_to_back_tick_p99_us,
                in_process.back_to_back_tick_us > 0.0 ? in_process.paced_tick_us / in_process.back_to_back_tick_us
                                                       : 0.0,
                static_cast<unsigned long long>(in_process.ticks_each));
    return 0;
  });
}
